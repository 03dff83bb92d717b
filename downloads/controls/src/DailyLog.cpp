/*
 * WriteDailyLog reads the clock once and uses that time for both path and record, so a record
 * written around midnight lands in the file of the day it shows.
 */
#include "controls/DailyLog.h"

#include <cstdio>

#include "platform/paths.h"

CString DailyLogPath(const CString& tag, const SYSTEMTIME& when) {
  CString name;
  name.Format(L"\\LOG\\%d_%d_%d_%s_%s", when.wYear, when.wMonth, when.wDay, tag.GetString(), L"Log.txt");
  return platform::ProgramFolder() + name;
}

CStringA DailyLogRecord(const char* text, const SYSTEMTIME& when) {
  CStringA record;
  // A null text still gives a record, with nothing after the dashes.
  record.Format("[%04d/%02d/%02d %02d:%02d:%02d.%03d]---%s\r\n", when.wYear, when.wMonth, when.wDay, when.wHour,
                when.wMinute, when.wSecond, when.wMilliseconds, text ? text : "");
  return record;
}

void WriteDailyLog(const char* text, const CString& tag) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  const CString path = DailyLogPath(tag, now);
  // Appending never truncates; a missing LOG folder makes the open fail.
  FILE* f = platform::OpenFile(path, "ab");
  if (!f) return;
  const CStringA record = DailyLogRecord(text, now);
  // Binary mode writes the record's CR LF unchanged.
  std::fwrite(record.GetString(), 1, static_cast<size_t>(record.GetLength()), f);
  std::fclose(f);
}
