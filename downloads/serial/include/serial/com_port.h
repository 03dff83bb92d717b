// CComPort: a serial port with a reader thread that fills a receive ring and a writer thread
// that drains a send ring. Callers put bytes into the send ring (Write), take bytes from the
// receive ring (Read) and are told about received bytes, line events and errors through the
// callbacks of the port record ComPortInfo.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/cstring.h"
#include "platform/message.h"
#include "platform/serialhandle.h"
#include "serial/serial_defs.h"
#include "serial/threaded_port_core.h"

// Sent (blocking) to the owner window after a modem-line change: wParam is the address of the
// narrow text " DCD:%d  CTS:%d  RI:%d", valid during the call; lParam is 0.
#define WM_COMPORT_MODEM_STATUS (WM_USER + 1010)

struct ComPortInfo;
typedef void (*ComTextProc)(ComPortInfo* info, LPCWSTR text);
typedef void (*ComReceiveProc)(ComPortInfo* info);
typedef void (*ComSendProc)(ComPortInfo* info, int count, const BYTE* bytes);
typedef void (*ComModemProc)(ComPortInfo* info, DWORD eventMask, DWORD modemStatus);
typedef void (*ComErrorProc)(ComPortInfo* info, DWORD errors);

// The port record: its user fills the settings and callbacks while the port is closed; the port
// and both threads read them while it is open. The device, threads, events and rings are those
// of the threaded port core.
struct ComPortInfo : ThreadedPortState {
  int32_t nPort = 0;
  int32_t nBaud = 0;
  int32_t nFlowType = 0;  // 0 none, 1 XON/XOFF, 2 RTS/CTS
  int32_t nDataBits = 0;
  int32_t nStopBits = 0;  // 0 one, 1 one and a half, 2 two
  int32_t nParity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  int32_t bDTR = 0;
  int32_t bRTS = 0;       // with flow type 2 the value 1 selects RTS handshaking
  ComTextProc pfnText = nullptr;
  ComReceiveProc pfnReceive = nullptr;
  ComSendProc pfnSend = nullptr;
  ComModemProc pfnModem = nullptr;
  ComErrorProc pfnError = nullptr;
  void* pUser = nullptr;

  // Back to the state of a fresh record (the port must be closed).
  void Clear();
};

class CComPort : private ThreadedPortListener {
 public:
  CComPort();
  virtual ~CComPort();
  CComPort(const CComPort&) = delete;
  CComPort& operator=(const CComPort&) = delete;

  // 1 when open (also when it already was), 0 on failure (reported through pfnText).
  int Open();
  // Stops both threads and releases everything; always 1. Must not be called from a callback.
  int Close();
  bool IsOpen() const { return m_pInfo->hComm.load() != nullptr; }
  // Bytes taken from the receive ring (0 when closed).
  int Read(BYTE* out, int maxCount);
  // Appends the whole block to the send ring: count, -1 when it does not fit, 0 when closed.
  int Write(const BYTE* bytes, int count);
  // Asks the writer thread for a line break.
  void RequestBreak();
  // Waits until the receive ring holds at least `count` bytes, at most `timeoutMs` scaled
  // milliseconds (negative: until Close); false on time-out, a closed port or Close. Useful
  // only without a pfnReceive that empties the ring.
  bool WaitRx(int count, int timeoutMs) { return core_.WaitRx(count, timeoutMs); }
  // The text of the last open failure (also given to pfnText).
  CString GetLastErrorText() const { return core_.error().Text(); }

  static bool Buffer_Init(ComBuffer& buffer);
  static int Buffer_FreeSpace(ComBuffer& buffer);
  // Appends only when n is smaller than the free space (one byte always stays free): n or -1.
  static int Buffer_Put(ComBuffer& buffer, const BYTE* bytes, int n);
  static int Buffer_Get(ComBuffer& buffer, BYTE* out, int n);

  bool ConfigureDcb(platform::SerialHandle& handle, int baud, int flowType);
  void ReportModemStatus(DWORD eventMask);
  void ReportCommErrors();

  HWND m_hOwnerWnd = nullptr;
  int32_t m_nRingState = 0;
  int32_t m_nCtsState = 1;
  int32_t m_nDcdState = 0;
  ComPortInfo m_info;
  ComPortInfo* m_pInfo;

 private:
  void Text(LPCWSTR text);
  // The core's listener.
  bool Configure(platform::SerialHandle& handle) override;
  bool WatchLines() override;
  void ReaderStarted() override;
  void Received() override;
  void Sent(int count, const BYTE* bytes) override;
  void LineEvents(DWORD mask) override;

  ThreadedPortCore core_;
};
