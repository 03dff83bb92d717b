#include "serial/com_port.h"

#include <poll.h>

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/portdir.h"
#include "platform/services.h"

namespace {

// How often the reader looks at the modem lines and error counters of a device that has them
// (Linux has no wait for them that a poll() can join).
constexpr int kLineWatchRealMs = 100;
// Close waits this long for the threads before it says so and keeps waiting.
constexpr int kCloseWaitMs = 8000;

}  // namespace

void ComPortInfo::Clear() {
  nPort = nBaud = nFlowType = nDataBits = nStopBits = nParity = bDTR = bRTS = 0;
  pfnText = nullptr;
  pfnReceive = nullptr;
  pfnSend = nullptr;
  pfnModem = nullptr;
  pfnError = nullptr;
  pUser = nullptr;
  hComm = nullptr;
  bReadPending = 0;
  for (ComBuffer* b : {&recvBuffer, &sendBuffer}) {
    std::lock_guard<std::mutex> lock(b->mutex);
    std::memset(b->data, 0, sizeof b->data);
    b->size = 0;
    b->length = 0;
  }
}

CComPort::CComPort() : m_pInfo(&m_info) {}

CComPort::~CComPort() {
  if (IsOpen()) Close();
}

void CComPort::Text(LPCWSTR text) {
  if (m_pInfo->pfnText) m_pInfo->pfnText(m_pInfo, text);
}

// --- rings ------------------------------------------------------------------------------------

bool CComPort::Buffer_Init(ComBuffer& b) {
  std::lock_guard<std::mutex> lock(b.mutex);
  b.size = kComBufferSize;
  b.length = 0;
  std::memset(b.data, 0, sizeof b.data);
  return true;
}

int CComPort::Buffer_FreeSpace(ComBuffer& b) {
  std::lock_guard<std::mutex> lock(b.mutex);
  return b.size - b.length;
}

int CComPort::Buffer_Put(ComBuffer& b, const BYTE* bytes, int n) {
  std::lock_guard<std::mutex> lock(b.mutex);
  if (n < 0 || n >= b.size - b.length) return -1;
  if (n > 0) std::memcpy(b.data + b.length, bytes, static_cast<size_t>(n));
  b.length += n;
  return n;
}

int CComPort::Buffer_Get(ComBuffer& b, BYTE* out, int n) {
  std::lock_guard<std::mutex> lock(b.mutex);
  int k = std::min(std::max(n, 0), b.length);
  if (k > 0) {
    std::memcpy(out, b.data, static_cast<size_t>(k));
    std::memmove(b.data, b.data + k, static_cast<size_t>(b.length - k));
    b.length -= k;
  }
  return k;
}

// --- open and close ---------------------------------------------------------------------------

bool CComPort::ConfigureDcb(platform::SerialHandle& handle, int baud, int flowType) {
  platform::LineSettings s;
  s.baud = static_cast<uint32_t>(baud);
  s.dataBits = m_pInfo->nDataBits & 0xFF;
  if (!platform::LineSettings::ParityFromCode(m_pInfo->nParity, s.parity)) return false;
  if (!platform::LineSettings::StopBitsFromCode(m_pInfo->nStopBits, s.stopBits)) return false;
  s.dtr = m_pInfo->bDTR != 0;
  s.rts = m_pInfo->bRTS != 0;
  if (flowType == 2) {
    s.rtsCts = true;
    s.rts = m_pInfo->bRTS == 1;
  } else if (flowType == 1) {
    s.xonXoff = true;
    s.xonChar = 0x11;
    s.xoffChar = 0x13;
  }
  return handle.Configure(s);
}

int CComPort::Open() {
  ComPortInfo* p = m_pInfo;
  if (p->hComm.load()) return 1;
  CString name;
  name.Format(L"\\\\.\\COM%d", p->nPort);
  auto handle = std::make_unique<platform::SerialHandle>();
  if (!handle->Open(platform::ComPortDevicePath(p->nPort), true)) {
    CString text;
    text.Format(L"Open %s Failed, Error:%08x", name.GetString(), handle->lastError());
    Text(text);
    return 0;
  }
  handle->FlushRx();
  handle->FlushTx();
  if (!ConfigureDcb(*handle, p->nBaud, p->nFlowType)) {
    Text(L"Set COM DCB Failed");
    return 0;
  }
  struct {
    std::unique_ptr<platform::Event>* event;
    const wchar_t* failure;
  } events[] = {
      {&p->hKillWriteThreadEvent, L"CreateEvent hKillWriteThreadEvent failed"},
      {&p->hKillReadThreadEvent, L"CreateEvent hKillReadThreadEvent failed"},
      {&p->hWriteRequestEvent, L"CreateEvent hWriteRequestEvent failed"},
      {&p->hReadRequestEvent, L"CreateEvent hReadRequestEvent failed"},
      {&p->hBreakRequestEvent, L"CreateEvent hBreakRequestEvent failed"},
  };
  for (auto& e : events) {
    *e.event = std::make_unique<platform::Event>(false, false);
    if ((*e.event)->fd() < 0) {
      Text(e.failure);
      Release();
      return 0;
    }
  }
  Buffer_Init(p->sendBuffer);
  Buffer_Init(p->recvBuffer);
  heldErrors_ = 0;
  // Line changes count from the moment of opening. They are watched only when someone hears
  // of them: a port without listeners (the upgrade pages' port) never wakes while idle.
  const bool listened = p->pfnText || p->pfnModem || p->pfnError || m_hOwnerWnd;
  watchLines_ = handle->ModemStatus(lastModemStatus_) && listened;
  p->bReadPending = 0;
  readEnded_.Reset();
  writeEnded_.Reset();
  handle_ = std::move(handle);
  p->hComm = handle_.get();
  try {
    p->hReadThread = std::thread([this] { ReadThreadProc(); });
  } catch (...) {
    Text(L"CreateEvent hReadThread failed");
    Release();
    return 0;
  }
  try {
    p->hWriteThread = std::thread([this] { WriteThreadProc(); });
  } catch (...) {
    Text(L"CreateEvent hWriteThread failed");
    p->hKillReadThreadEvent->Set();
    p->hReadThread.join();
    Release();
    return 0;
  }
  return 1;
}

void CComPort::Release() {
  ComPortInfo* p = m_pInfo;
  p->hComm = nullptr;
  handle_.reset();
  p->hKillWriteThreadEvent.reset();
  p->hKillReadThreadEvent.reset();
  p->hWriteRequestEvent.reset();
  p->hReadRequestEvent.reset();
  p->hBreakRequestEvent.reset();
}

int CComPort::Close() {
  ComPortInfo* p = m_pInfo;
  if (!p->hComm.load()) return 1;
  const auto self = std::this_thread::get_id();
  if (p->hReadThread.get_id() == self || p->hWriteThread.get_id() == self) {
    // A port thread cannot wait for itself; the owner's Close ends the port.
    OutputDebugStringA("CComPort::Close called on a port thread: ignored\n");
    return 1;
  }
  p->hKillWriteThreadEvent->Set();
  p->hKillReadThreadEvent->Set();
  // The threads leave their waits at once; only a callback that blocks can hold them. The port
  // is never released under a running thread: past the bound Close says so and keeps waiting.
  platform::Deadline deadline(kCloseWaitMs);
  bool ended = readEnded_.Wait(static_cast<int>(deadline.LeftMs())) &&
               writeEnded_.Wait(static_cast<int>(deadline.LeftMs()));
  if (!ended) {
    CStringA text;
    text.Format("COM%d: a port thread did not end within %d ms; waiting for it\n", p->nPort, kCloseWaitMs);
    OutputDebugStringA(text);
  }
  if (p->hReadThread.joinable()) p->hReadThread.join();
  if (p->hWriteThread.joinable()) p->hWriteThread.join();
  Release();
  return 1;
}

int CComPort::Read(BYTE* out, int maxCount) {
  ComPortInfo* p = m_pInfo;
  if (!p->hComm.load()) return 0;
  int k = Buffer_Get(p->recvBuffer, out, maxCount);
  if (!p->bReadPending.load()) p->hReadRequestEvent->Set();
  return k;
}

int CComPort::Write(const BYTE* bytes, int count) {
  ComPortInfo* p = m_pInfo;
  if (!p->hComm.load()) return 0;
  int r = Buffer_Put(p->sendBuffer, bytes, count);
  p->hWriteRequestEvent->Set();
  return r;
}

void CComPort::RequestBreak() {
  if (m_pInfo->hComm.load()) m_pInfo->hBreakRequestEvent->Set();
}

// --- line events ------------------------------------------------------------------------------

void CComPort::ReportModemStatus(DWORD mask) {
  ComPortInfo* p = m_pInfo;
  DWORD status = 0;
  if (platform::SerialHandle* h = p->hComm.load()) h->ModemStatus(status);
  bool changed = false;
  auto line = [&](DWORD ev, DWORD bit, int32_t& state, LPCWSTR on, LPCWSTR off) {
    if (!(mask & ev)) return;
    int32_t v = (status & bit) ? 1 : 0;
    if (v != state) changed = true;
    state = v;
    Text(v ? on : off);
  };
  line(EV_CTS, MS_CTS_ON, m_nCtsState, L"EV_CTS MS_CTS_ON", L"EV_CTS MS_CTS_OFF");
  line(EV_RLSD, MS_RLSD_ON, m_nDcdState, L"EV_RLSD MS_RLSD_ON", L"EV_RLSD MS_RLSD_OFF");
  line(EV_RING, MS_RING_ON, m_nRingState, L"EV_RING MS_RING_ON", L"EV_RING MS_RING_OFF");
  if (changed && m_hOwnerWnd) {
    CStringA text;
    text.Format(" DCD:%d  CTS:%d  RI:%d", m_nDcdState, m_nCtsState, m_nRingState);
    SendMessage(m_hOwnerWnd, WM_COMPORT_MODEM_STATUS, reinterpret_cast<WPARAM>(text.GetString()), 0);
  }
  if (mask & EV_DSR) Text((status & MS_DSR_ON) ? L"EV_DSR MS_DSR_ON" : L"EV_DSR MS_DSR_OFF");
  ForEachPlainCommEventName(mask, [this](const wchar_t* name) { Text(name); });
  if (p->pfnModem) p->pfnModem(p, mask, status);
}

void CComPort::ReportCommErrors() {
  ComPortInfo* p = m_pInfo;
  DWORD errors = heldErrors_;
  heldErrors_ = 0;
  if (platform::SerialHandle* h = p->hComm.load()) errors |= h->TakeLineErrors();
  ForEachCommErrorName(errors, [this](const wchar_t* name) { Text(name); });
  if (p->pfnError) p->pfnError(p, errors);
}

// --- threads ----------------------------------------------------------------------------------

void CComPort::ReadThreadProc() {
  ComPortInfo* p = m_pInfo;
  platform::SerialHandle* h = p->hComm.load();
  const int killFd = p->hKillReadThreadEvent->fd();
  const int requestFd = p->hReadRequestEvent->fd();
  ReportModemStatus(0);
  DWORD lastStatus = lastModemStatus_;
  bool watch = watchLines_;
  bool alive = true;
  BYTE chunk[257];
  for (;;) {
    // Never ask for more than the ring can take: Buffer_Put keeps one byte free, so a read of
    // the free space minus one is always accepted and no received byte is lost.
    int n = 0;
    if (alive) {
      n = std::min(Buffer_FreeSpace(p->recvBuffer) - 1, 256);
      if (n > 0) {
        p->bReadPending = 1;
      } else {
        // Full: say so before looking again, so that a Read making room either is seen here
        // or sees the flag clear and wakes us.
        p->bReadPending = 0;
        n = std::min(Buffer_FreeSpace(p->recvBuffer) - 1, 256);
        if (n > 0) p->bReadPending = 1;
      }
    }
    struct pollfd fds[3] = {{killFd, POLLIN, 0}, {requestFd, POLLIN, 0}, {h->fd(), POLLIN, 0}};
    const nfds_t count = (alive && n > 0) ? 3 : 2;
    int r = ::poll(fds, count, watch ? kLineWatchRealMs : -1);
    if (r < 0) continue;  // EINTR
    if (fds[0].revents & POLLIN) break;
    if (fds[1].revents & POLLIN) p->hReadRequestEvent->Wait(0);
    if (count == 3 && fds[2].revents) {
      long k = (fds[2].revents & POLLIN) ? h->ReadNow(chunk, static_cast<size_t>(n)) : -1;
      if (k > 0) {
        Buffer_Put(p->recvBuffer, chunk, static_cast<int>(k));
        if (p->pfnReceive) p->pfnReceive(p);
        if (p->pfnModem || p->pfnError) {  // the received-character line event
          ReportModemStatus(EV_RXCHAR);
          ReportCommErrors();
        }
      } else if (k < 0) {
        // The device has gone (unplugged, hung up): stop reading and wait for Close.
        alive = false;
        watch = false;
      }
    }
    if (watch) {
      DWORD status = 0;
      if (!h->ModemStatus(status)) {
        watch = false;
        continue;
      }
      DWORD mask = 0;
      const DWORD changed = status ^ lastStatus;
      if (changed & MS_CTS_ON) mask |= EV_CTS;
      if (changed & MS_DSR_ON) mask |= EV_DSR;
      if (changed & MS_RLSD_ON) mask |= EV_RLSD;
      if (changed & MS_RING_ON) mask |= EV_RING;
      lastStatus = status;
      DWORD errors = h->TakeLineErrors();
      if (errors) {
        heldErrors_ |= errors;
        mask |= EV_ERR;
        if (errors & CE_BREAK) mask |= EV_BREAK;
      }
      if (mask) {
        ReportModemStatus(mask);
        ReportCommErrors();
      }
    }
  }
  p->bReadPending = 0;
  readEnded_.Set();
}

void CComPort::WriteThreadProc() {
  ComPortInfo* p = m_pInfo;
  platform::SerialHandle* h = p->hComm.load();
  if (p->pfnSend) p->pfnSend(p, 0, nullptr);
  const int killFd = p->hKillWriteThreadEvent->fd();
  const int requestFd = p->hWriteRequestEvent->fd();
  const int breakFd = p->hBreakRequestEvent->fd();
  for (;;) {
    struct pollfd fds[3] = {{killFd, POLLIN, 0}, {requestFd, POLLIN, 0}, {breakFd, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) continue;
    if (fds[0].revents & POLLIN) break;
    if (fds[1].revents & POLLIN) {
      p->hWriteRequestEvent->Wait(0);
      if (DrainSendBuffer()) break;
    }
    if (fds[2].revents & POLLIN) {
      p->hBreakRequestEvent->Wait(0);
      h->SetBreak(true);
      h->SetBreak(false);
    }
  }
  writeEnded_.Set();
}

bool CComPort::DrainSendBuffer() {
  ComPortInfo* p = m_pInfo;
  platform::SerialHandle* h = p->hComm.load();
  BYTE chunk[500];
  for (;;) {
    int k = Buffer_Get(p->sendBuffer, chunk, static_cast<int>(sizeof chunk));
    if (k <= 0) return false;
    if (p->pfnSend) p->pfnSend(p, k, chunk);
    long w = h->WriteAll(chunk, static_cast<size_t>(k), -1, p->hKillWriteThreadEvent->fd());
    if (w < 0) {
      OutputDebugStringA("WriteFile error");
      return false;
    }
    if (w < k) {
      if (p->hKillWriteThreadEvent->IsSet()) {
        h->FlushTx();
        return true;
      }
      OutputDebugStringA("WriteFile result_count != count ");
      return false;
    }
  }
}
