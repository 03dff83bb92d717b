// CComThrPort: the download engine's threaded port. A reader thread keeps a receive ring
// filled; a writer thread drains a send ring; WriteDirect writes past both on the caller's
// thread. The owner reads replies from the receive ring.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "serial/com_port.h"
#include "platform/cstring.h"
#include "platform/serialhandle.h"
#include "platform/sync.h"
#include "serial/serial_defs.h"

// The ring of CComPort with the id that names it in a refused append (1 send, 2 receive).
struct ThrComBuffer : ComBuffer {
  int id = 0;
};

class CComThrPort;
typedef void (*ThrReceiveProc)(CComThrPort* port);
typedef void (*ThrSendProc)(CComThrPort* port, int count, const BYTE* bytes);
typedef void (*ThrTextProc)(CComThrPort* port, LPCWSTR text);
typedef void (*ThrModemProc)(CComThrPort* port, DWORD eventMask, DWORD modemStatus);
typedef void (*ThrErrorProc)(CComThrPort* port, DWORD errors);

class CComThrPort {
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

  std::atomic<platform::SerialHandle*> hComm{nullptr};
  std::thread hReadThread, hWriteThread;
  std::unique_ptr<platform::Event> hKillWriteThreadEvent, hKillReadThreadEvent, hWriteRequestEvent,
      hReadRequestEvent, hBreakRequestEvent;
  std::atomic<int> bReadPending{0};
  ThrComBuffer recvBuffer;
  ThrComBuffer sendBuffer;

 private:
  void SetLastErrorText(const CString& text);
  void Text(LPCWSTR text);
  void ReadThreadProc();
  void WriteThreadProc();
  bool WriteQueuedData();
  void Release();

  std::unique_ptr<platform::SerialHandle> handle_;
  platform::Event readEnded_{true, false};
  platform::Event writeEnded_{true, false};
  // Signalled under recvBuffer.mutex when bytes arrive and when the reader ends.
  std::condition_variable rxArrived_;
  std::atomic<bool> readerRunning_{false};
  mutable std::mutex errorMutex_;
  CString lastError_;
};
