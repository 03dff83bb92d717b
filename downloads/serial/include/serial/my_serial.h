// CMySerial: a blocking port that sends narrow text lines ended by CR LF and reads short
// replies, with fixed time-outs and a narrow error text. Every I/O operation opens the port
// first if it is closed, and every failure closes it.
#pragma once

#include <vector>

#include "platform/cstring.h"
#include "platform/serialhandle.h"
#include "serial/port_error.h"
#include "platform/wintypes.h"

class CMySerial {
 public:
  CMySerial();
  virtual ~CMySerial();
  CMySerial(const CMySerial&) = delete;
  CMySerial& operator=(const CMySerial&) = delete;

  bool Open();
  void Close();
  bool IsOpen() const { return m_handle.IsOpen(); }
  // At most 253 characters; a longer line is refused (false, nothing sent).
  bool WriteLine(const char* text);
  bool ReadRaw(char* buffer, int size);
  int ReadRawCount(BYTE* buffer, int count);
  bool WriteRaw(const BYTE* bytes, int count);
  bool ReadAllText(CString& text, int& count, int limit);
  bool WriteThenRead(const char* command, char* buffer, int size, int delayMs);
  bool RetryUntilReply(const char* command, const char* expected, char* buffer, int size, int attempts, int delayMs);
  bool WriteThenPoll(const char* command, const char* expected, char* buffer, int size, int polls);
  bool RetryUntilReplyTimed(const char* command, const char* expected, char* buffer, int size, int limitSeconds,
                            int delayMs);
  bool QueryAllExpected(const CString& command, CString& reply, const CString& expected, const CString& separator,
                        int attempts, int intervalMs, int delayMs);
  static void SplitText(const CString& text, std::vector<CString>& parts, const CString& separator, bool skipEmpty);
  static int RemoveByte(BYTE value, BYTE* buffer, int length);
  int ReadNoOpen(BYTE* buffer, int count);
  int WriteNoOpen(const BYTE* bytes, int count);
  void PurgeRxTx();
  // Into a caller's buffer of `capacity` bytes (always terminated).
  static void CStringToAnsi(const CString& text, char* buffer, size_t capacity);
  // A new buffer of the text's length + 1 characters; the caller frees it with delete[].
  static wchar_t* AnsiToNewWide(const char* text);

  const char* GetErrorText() const { return m_error.TextA(); }
  CString GetLastErrorText() const { return m_error.Text(); }
  // The system error code of the last failed read or write (errno).
  DWORD GetLastErrorCode() const { return m_error.Code(); }

  platform::SerialHandle m_handle;
  uint32_t m_nBaud = 0;
  int m_nPort = 0;
  PortError m_error;

 private:
  // At most 130 characters, as the narrow error text always was.
  void SetError(DWORD code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  bool Fail(bool write);
  long ReadOnce(void* buffer, size_t count);
};
