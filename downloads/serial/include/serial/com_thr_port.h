// CComThrPort: the download engine's threaded port. A reader thread keeps a receive ring
// filled; a writer thread drains a send ring; WriteDirect writes past both on the caller's
// thread. The owner reads replies from the receive ring.
#pragma once

#include "platform/cstring.h"
#include "platform/serialhandle.h"
#include "serial/serial_defs.h"
#include "serial/threaded_port_core.h"

// The ring of CComPort; its id names it in a refused append (1 send, 2 receive).
using ThrComBuffer = ComBuffer;

class CComThrPort;
typedef void (*ThrReceiveProc)(CComThrPort* port);
typedef void (*ThrSendProc)(CComThrPort* port, int count, const BYTE* bytes);
typedef void (*ThrTextProc)(CComThrPort* port, LPCWSTR text);
typedef void (*ThrModemProc)(CComThrPort* port, DWORD eventMask, DWORD modemStatus);
typedef void (*ThrErrorProc)(CComThrPort* port, DWORD errors);

// The device, threads, events and rings (hComm, hReadThread, recvBuffer, ...) are the public
// record of the threaded port core.
class CComThrPort : public ThreadedPortState, private ThreadedPortListener {
 public:
  CComThrPort();
  virtual ~CComThrPort();
  CComThrPort(const CComThrPort&) = delete;
  CComThrPort& operator=(const CComThrPort&) = delete;

  bool Open();
  void Close();
  bool IsOpen() const { return hComm.load() != nullptr; }
  bool WriteDirect(const BYTE* bytes, DWORD count);
  int Read(BYTE* out, int count);
  int GetRxCount();
  // Waits until the receive ring holds at least `count` bytes, at most `timeoutMs` scaled
  // milliseconds (negative: until Close). True when the bytes are there; false on time-out, a
  // closed port or a Close that ends the wait.
  bool WaitRx(int count, int timeoutMs);
  void DropRx(int count);
  void ClearRxBuffer();

  static bool Buffer_Init(ThrComBuffer& buffer);
  // Appends when count is smaller than the free room; otherwise shows "FAIL, Buffer %d thr add
  // data failed!" (after letting go of the ring) and drops the bytes.
  static bool Buffer_Add(ThrComBuffer& buffer, const BYTE* bytes, int count);
  static int Buffer_Take(ThrComBuffer& buffer, BYTE* out, int count);
  static int Buffer_FreeRoom(ThrComBuffer& buffer);

  int GetDriverRxCount();
  bool ConfigDcb();
  void ReportModemStatus(DWORD eventMask);
  void ReportCommErrors();

  // The last failure's text; the writer thread also sets it.
  CString GetLastErrorText() const;

  // The port record, filled by the owner while the port is closed.
  int nPort = 0;
  uint32_t nBaud = 0;
  int nFlowType = 0;  // 0 none, 1 XON/XOFF, 2 RTS/CTS
  int nDataBits = 8;
  int nStopBits = 0;  // 0 one, 1 one and a half, 2 two
  int nParity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  int bDTR = 0;
  int bRTS = 0;
  ThrReceiveProc pfnReceive = nullptr;
  ThrSendProc pfnSend = nullptr;
  ThrTextProc pfnText = nullptr;
  ThrModemProc pfnModem = nullptr;
  ThrErrorProc pfnError = nullptr;
  void* pUser = nullptr;

 private:
  void Text(LPCWSTR text);
  // The core's listener.
  bool Configure(platform::SerialHandle& handle) override;
  void Received() override;
  void Sent(int count, const BYTE* bytes) override;

  ThreadedPortCore core_;
};
