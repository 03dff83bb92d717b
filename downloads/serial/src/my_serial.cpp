/*
 * Talks to a serial device in blocking calls: send a command, wait, read the reply and look for an
 * expected text. Most operations open the port on demand, and a failed read or write closes it
 * through Fail, so the next call starts with a fresh open. The retry methods build on this by
 * ignoring single failures and judging only the reply buffer. Writes first discard old input and
 * output, so that a later read does not pick up an earlier answer. ReadNoOpen and WriteNoOpen
 * stand apart: they neither open the port nor close it on an error.
 */
#include "serial/my_serial.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "serial/port_open.h"
#include "util/commonutil.h"

namespace {

// Reads: 10 ms between bytes, 1000 ms plus 10 ms per byte in all; writes: 1000 ms plus 10 ms
// per byte.
const platform::ReadTimeouts kReadTimeouts = {10, 10, 1000};
// The allowance grows with the length: 255 bytes get 1000 + 2550 = 3550 ms.
long write_budget(size_t count) { return 1000 + 10 * static_cast<long>(count); }

}  // namespace

CMySerial::CMySerial() = default;

CMySerial::~CMySerial() { Close(); }

void CMySerial::SetError(DWORD code, const char* format, ...) {
  // Longer messages are cut to 130 characters plus the terminator.
  char text[131];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  m_error.Set(CString(text), code);
}

bool CMySerial::Open() {
  if (m_handle.IsOpen()) return true;
  const platform::LineSettings s = EightBitLine(m_nBaud, platform::LineSettings::Parity::Keep, true, true);
  return OpenConfiguredPort(m_handle, m_nPort, s, m_error, L"Open Comm Fail!", L"Could not setup COMM port") ==
         PortOpenStep::Opened;
}

void CMySerial::Close() {
  // close() releases the descriptor even when it reports an error: it is never retried.
  m_handle.Close();
}

bool CMySerial::Fail(bool write) {
  // The code is taken before Close, which could replace the handle's last error.
  const DWORD code = static_cast<DWORD>(m_handle.lastError());
  SetError(code, write ? "WriteFile Error=%d" : "ReadFile Error=%d", static_cast<int>(code));
  DebugLog("%s", GetErrorText());
  Close();
  // The full message goes to the log, but what remains for the caller is just the code as a
  // number. The result is always false, so callers can return it directly.
  SetError(code, "%d", static_cast<int>(code));
  DebugLog("%s", GetErrorText());
  return false;
}

long CMySerial::ReadOnce(void* buffer, size_t count) { return m_handle.ReadTimed(buffer, count, kReadTimeouts); }

void CMySerial::PurgeRxTx() {
  m_handle.FlushRx();
  m_handle.FlushTx();
}

bool CMySerial::WriteLine(const char* text) {
  if (!Open()) return false;
  const size_t n = std::strlen(text);
  // 253 characters plus CR, LF and the terminator fill the 256-byte buffer exactly.
  if (n > 253) {
    SetError(0, "Line too long");
    return false;
  }
  PurgeRxTx();
  char line[256];
  std::snprintf(line, sizeof line, "%s\r\n", text);
  DebugLog("%s", line);
  const size_t len = n + 2;
  if (m_handle.WriteAll(line, len, write_budget(len)) < 0) return Fail(true);
  return true;
}

bool CMySerial::ReadRaw(char* buffer, int size) {
  if (!Open()) return false;
  if (size < 1) return false;
  // One byte is kept for the terminator, so a size of 1 reads nothing and gives an empty string. A
  // timeout without data is also a success with an empty string.
  long k = ReadOnce(buffer, static_cast<size_t>(size - 1));
  if (k < 0) {
    buffer[0] = 0;
    return Fail(false);
  }
  buffer[k] = 0;
  DebugLog("%s", buffer);
  return true;
}

// A result of 0 can mean no data, a failed open or a failed read; the stored error helps to tell
// them apart.
int CMySerial::ReadRawCount(BYTE* buffer, int count) {
  if (!Open()) return 0;
  long k = ReadOnce(buffer, static_cast<size_t>(count));
  if (k < 0) {
    Fail(false);
    return 0;
  }
  return static_cast<int>(k);
}

bool CMySerial::WriteRaw(const BYTE* bytes, int count) {
  if (!Open()) return false;
  PurgeRxTx();
  if (m_handle.WriteAll(bytes, static_cast<size_t>(count), write_budget(static_cast<size_t>(count))) < 0)
    return Fail(true);
  return true;
}

bool CMySerial::ReadAllText(CString& text, int& count, int limit) {
  if (!Open()) return false;
  CString all;
  int total = 0;
  do {
    // At most 250 of the 260 zeroed bytes are filled, so the chunk is always terminated.
    char chunk[260] = {};
    long k = ReadOnce(chunk, 250);
    // A read error leaves the caller's text and count untouched, because they are assigned only
    // after the loop.
    if (k < 0) return Fail(false);
    // Silence ends the collection. The text so far is still handed over, but the result is false
    // unless the limit was reached.
    if (k == 0 || total + k > limit) break;
    AppendAnsiText(all, chunk);
    total += static_cast<int>(k);
  } while (total < limit);
  text = all;
  count = total;
  DebugLog("%s", CStringA(all.Left(100)).GetString());
  return total >= limit;
}

bool CMySerial::WriteThenRead(const char* command, char* buffer, int size, int delayMs) {
  if (!WriteLine(command)) return false;
  platform::SleepMs(static_cast<uint64_t>(delayMs));
  std::memset(buffer, 0, static_cast<size_t>(size));
  return ReadRaw(buffer, size);
}

bool CMySerial::RetryUntilReply(const char* command, const char* expected, char* buffer, int size, int attempts,
                                int delayMs) {
  for (int i = 0; i < attempts; ++i) {
    if (i > 0) platform::SleepMs(200);
    // The result is ignored on purpose of the loop: a failure closes the port, and the next read
    // or write opens it again.
    WriteLine(command);
    platform::SleepMs(static_cast<uint64_t>(delayMs));
    // Clearing first means that a failed read leaves an empty string, not the reply of the
    // previous attempt.
    std::memset(buffer, 0, static_cast<size_t>(size));
    ReadRaw(buffer, size);
    if (std::strstr(buffer, expected)) return true;
  }
  return false;
}

// Sends the command once and then only listens, which suits commands that must not be repeated.
// Each poll starts with an empty buffer, so the expected text has to arrive whole within one read.
bool CMySerial::WriteThenPoll(const char* command, const char* expected, char* buffer, int size, int polls) {
  if (!WriteLine(command)) return false;
  for (int i = 0; i < polls; ++i) {
    platform::SleepMs(500);
    std::memset(buffer, 0, static_cast<size_t>(size));
    ReadRaw(buffer, size);
    if (std::strstr(buffer, expected)) return true;
  }
  return false;
}

bool CMySerial::RetryUntilReplyTimed(const char* command, const char* expected, char* buffer, int size,
                                     int limitSeconds, int delayMs) {
  const uint64_t start = platform::NowMs() / 1000;
  for (;;) {
    WriteLine(command);
    platform::SleepMs(static_cast<uint64_t>(delayMs));
    std::memset(buffer, 0, static_cast<size_t>(size));
    ReadRaw(buffer, size);
    if (std::strstr(buffer, expected)) return true;
    // Time is compared in whole seconds and only after an attempt, so at least one attempt is
    // made. With a limit of 5, the loop gives up once the difference reaches 6.
    if (platform::NowMs() / 1000 - start > static_cast<uint64_t>(limitSeconds)) return false;
  }
}

bool CMySerial::QueryAllExpected(const CString& command, CString& reply, const CString& expected,
                                 const CString& separator, int attempts, int intervalMs, int delayMs) {
  reply.Empty();
  char cmd[256];
  CStringToAnsi(command, cmd, sizeof cmd);
  CString trimmed = expected;
  // Blank expectations are refused, since an empty text would be found in any reply.
  if (trimmed.Trim().IsEmpty()) return false;
  std::vector<CString> parts;
  SplitText(expected, parts, separator, false);
  for (int i = 0; i < attempts; ++i) {
    if (WriteLine(cmd)) {
      platform::SleepMs(static_cast<uint64_t>(delayMs));
      char buffer[512] = {};
      if (ReadRaw(buffer, sizeof buffer)) {
        // The latest reply is kept even if parts are missing, so the caller can inspect it after a
        // false result.
        reply = CString(buffer);
        bool all = true;
        for (const auto& part : parts)
          if (!std::strstr(buffer, CStringA(part).GetString())) all = false;
        if (all) return true;
      }
    }
    platform::SleepMs(static_cast<uint64_t>(intervalMs));
  }
  return false;
}

void CMySerial::SplitText(const CString& text, std::vector<CString>& parts, const CString& separator,
                          bool skipEmpty) {
  parts.clear();
  auto add = [&](const CString& part) {
    CString t = part;
    // The blank test works on a trimmed copy; the part is stored with its spaces.
    if (skipEmpty && t.Trim().IsEmpty()) return;
    parts.push_back(part);
  };
  if (separator.IsEmpty()) {
    add(text);
    return;
  }
  int p = 0;
  for (;;) {
    int at = text.Find(separator, p);
    if (at > 0) {
      add(text.Mid(p, at - p));
      p = at + separator.GetLength();
    } else {
      // The remainder is added even when empty: "a;b;" split at ";" gives "a", "b" and "".
      add(text.Mid(p));
      return;
    }
  }
}

// Compacts in place and returns the new length. Removing 1 from 1 2 1 3 gives 2 3 and returns 2;
// bytes past that length are leftovers.
int CMySerial::RemoveByte(BYTE value, BYTE* buffer, int length) {
  int out = 0;
  for (int i = 0; i < length; ++i)
    if (buffer[i] != value) buffer[out++] = buffer[i];
  return out;
}

int CMySerial::ReadNoOpen(BYTE* buffer, int count) {
  long k = ReadOnce(buffer, static_cast<size_t>(count));
  return k < 0 ? 0 : static_cast<int>(k);
}

int CMySerial::WriteNoOpen(const BYTE* bytes, int count) {
  // Only output is flushed, so input that has already arrived can still be read.
  m_handle.FlushTx();
  long w = m_handle.WriteAll(bytes, static_cast<size_t>(count), write_budget(static_cast<size_t>(count)));
  return w < 0 ? 0 : static_cast<int>(w);
}

void CMySerial::CStringToAnsi(const CString& text, char* buffer, size_t capacity) {
  if (capacity == 0) return;
  const std::string narrow = CStringToCStringA(text).GetString();
  // Text that does not fit is cut to leave room for the terminator.
  size_t n = std::min(narrow.size(), capacity - 1);
  std::memcpy(buffer, narrow.data(), n);
  buffer[n] = 0;
}

// The caller owns the returned array and frees it with delete[]. A null text gives an empty
// string.
wchar_t* CMySerial::AnsiToNewWide(const char* text) {
  CString wide;
  AppendAnsiText(wide, text ? text : "");
  auto* out = new wchar_t[static_cast<size_t>(wide.GetLength()) + 1];
  std::wmemcpy(out, wide.GetString(), static_cast<size_t>(wide.GetLength()) + 1);
  return out;
}
