/*
 * Gives blocking reads and writes on a serial port that opens itself on first use. A failed
 * transfer closes the port, so the next call begins with a fresh open. m_nPort and m_nBaud must be
 * set before that, and the last error stays in m_nLastError and m_szError.
 */
#include "wendle/MySerial.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "platform/services.h"
#include "serial/port_open.h"

namespace wendle {

namespace {

// Windows time-outs of the port: 10 ms between bytes, 1 ms per byte plus 1 ms in all.
const platform::ReadTimeouts kReadTimeouts = {10, 1, 1};
// Longer frames get a larger budget: 23 bytes give 33.
long WriteBudget(int count) { return 10 + count; }

}  // namespace

CMySerial::~CMySerial() { Close(); }

void CMySerial::SerialDebugLog(const char* format, ...) {
  char text[8192];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  int n = std::snprintf(text, sizeof text, "[%02d:%02d:%02d] ===================================================> \r\n",
                        local.tm_hour, local.tm_min, local.tm_sec);
  va_list ap;
  va_start(ap, format);
  // The message follows the time prefix in the same buffer and is cut when it does not fit into
  // what is left.
  std::vsnprintf(text + n, sizeof text - static_cast<size_t>(n), format, ap);
  va_end(ap);
  OutputDebugStringA(text);
}

void CMySerial::SetError(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(m_szError, sizeof m_szError, format, ap);
  va_end(ap);
}

bool CMySerial::Open() {
  // New values in m_nPort or m_nBaud take effect only after a Close.
  if (m_handle.IsOpen()) return true;
  platform::LineSettings s = EightBitLine(static_cast<uint32_t>(m_nBaud), platform::LineSettings::Parity::Keep, true, true);
  const PortOpenStep step = OpenConfiguredPort(m_handle, m_nPort, s);
  if (step == PortOpenStep::Opened) return true;
  m_nLastError = m_handle.lastError();
  SetError("%s", step == PortOpenStep::DeviceFailed ? "Open Comm Fail!" : "Could Not Setup COMM Port");
  SerialDebugLog("%s", m_szError);
  return false;
}

void CMySerial::Close() {
  // close() gives the descriptor back even when it reports an error, so it is never retried.
  m_handle.Close();
}

void CMySerial::FailAndClose(const char* what) {
  // The code is saved before Close, which could change it. `what` reaches the log, but m_szError
  // ends up holding the "Exception" text.
  m_nLastError = m_handle.lastError();
  SetError("%s=%d", what, m_nLastError);
  SerialDebugLog("%s", m_szError);
  Close();
  SetError("Exception=%d", m_nLastError);
  SerialDebugLog("%s", m_szError);
}

bool CMySerial::Write(const uint8_t* bytes, int count) {
  if (!Open()) return false;
  // Whatever the device said before this frame answers nothing of it.
  m_handle.FlushRx();
  m_handle.FlushTx();
  // An empty write still opens the port and drops what was waiting in both directions.
  if (count <= 0) return true;
  if (m_handle.WriteAll(bytes, static_cast<size_t>(count), WriteBudget(count)) != count) {
    FailAndClose("WriteFile Error");
    return false;
  }
  return true;
}

// Returns 0 both when nothing arrived in time and on failure. A 23-byte read waits about 24 ms in
// all, so callers sleep before it to give the device time to answer.
int CMySerial::Read(uint8_t* buffer, int count) {
  if (!Open()) return 0;
  const long k = m_handle.ReadTimed(buffer, static_cast<size_t>(count), kReadTimeouts);
  if (k < 0) {
    FailAndClose("ReadFile Error");
    return 0;
  }
  return static_cast<int>(k);
}

}  // namespace wendle
