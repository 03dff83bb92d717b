// CRawComPort: one synchronous port, 8 data bits, no parity, one stop bit and the flow control
// its owner chooses. Reads take what the driver has queued; writes go straight to the driver.
#pragma once

#include "platform/cstring.h"
#include "platform/serialhandle.h"
#include "serial/port_error.h"
#include "platform/wintypes.h"

class CRawComPort {
 public:
  CRawComPort();
  // Closes a port the owner left open: the exclusive hold must not outlive the object.
  ~CRawComPort();
  CRawComPort(const CRawComPort&) = delete;
  CRawComPort& operator=(const CRawComPort&) = delete;

  bool Open();
  void Close();
  bool IsOpen() const { return m_bOpen || m_handle.IsOpen(); }
  bool Write(const BYTE* bytes, DWORD count);
  bool Read(BYTE* buffer, DWORD count, DWORD& got);
  unsigned GetRxCount();
  void PurgeRx();
  CString GetLastErrorText() const { return m_strLastError.Text(); }

  int m_nPort = 0;
  uint32_t m_nBaud = 0;
  // 1 CTS output flow with RTS held on (applied as RTS/CTS, see the handle's Approximations()),
  // 2 XON/XOFF both ways, else none.
  int m_nFlowType = 0;
  bool m_bOpen = false;
  platform::SerialHandle m_handle;
  PortError m_strLastError;
  BYTE m_cXonChar = 0;
  BYTE m_cXoffChar = 0;
};
