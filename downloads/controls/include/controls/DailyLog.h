// The daily log files of the upgrade pages and programs: one file a day and tag in the LOG
// folder beside the program, one record per text. The LOG folder is never made here: without it
// nothing is written.
#pragma once

#include "platform/clock.h"
#include "platform/cstring.h"

// "<program folder>\LOG\<year>_<month>_<day>_<tag>_Log.txt" (no zero padding).
CString DailyLogPath(const CString& tag, const SYSTEMTIME& when);
// "[yyyy/mm/dd hh:mm:ss.mmm]---<text>\r\n"; the text's bytes as they are.
CStringA DailyLogRecord(const char* text, const SYSTEMTIME& when);
// Appends the record of `text` at the local time to the day's file of `tag`. A file that cannot
// be opened drops the record without a word. No lock is taken: callers on different threads
// write under different tags.
void WriteDailyLog(const char* text, const CString& tag);
