// Wendle's blocking serial port of the frame slot: raw bytes with short fixed time-outs (a read
// of n bytes gives up after about n + 1 ms, so callers wait before they read), DTR and RTS
// raised, both queues emptied before every write. Not the main program's port of the same name:
// it lives in Wendle's namespace.
#pragma once

#include <cstdint>
#include <string>

#include "platform/serialhandle.h"
#include "platform/wintypes.h"

namespace wendle {

class CMySerial {
 public:
  CMySerial() = default;
  virtual ~CMySerial();
  CMySerial(const CMySerial&) = delete;
  CMySerial& operator=(const CMySerial&) = delete;

  // True at once when the port is open already.
  bool Open();
  // Open first when closed; false when that or the write fails (the port is then closed).
  bool Write(const uint8_t* bytes, int count);
  // Up to `count` bytes; 0 on failure (the port is then closed).
  int Read(uint8_t* buffer, int count);
  // Releases the port; a closed port stays closed.
  void Close();
  bool IsOpen() const { return m_handle.IsOpen(); }
  // The port as opened (device path), for a run's report.
  std::string DevicePath() const { return m_handle.path(); }

  // "[hh:mm:ss] ===...===> \r\n" and the formatted text, at most 8191 characters, to the debug log.
  static void SerialDebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

  int m_nBaud = 115200;
  int m_nPort = 0;
  char m_szError[131] = {};
  int m_nLastError = 0;

 private:
  void SetError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void FailAndClose(const char* what);

  platform::SerialHandle m_handle;
};

}  // namespace wendle
