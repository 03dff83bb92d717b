#include "serial/com_thr_port.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/clock.h"
#include "platform/portdir.h"
#include "platform/services.h"

namespace {

constexpr int kReadCap = 512;
constexpr int kWriteChunk = 1100;
constexpr int kCloseWaitMs = 8000;

}  // namespace

CComThrPort::CComThrPort() {
  recvBuffer.id = 2;
  sendBuffer.id = 1;
}

CComThrPort::~CComThrPort() {
  if (IsOpen()) Close();
}

CString CComThrPort::GetLastErrorText() const {
  std::lock_guard<std::mutex> lock(errorMutex_);
  return lastError_;
}

void CComThrPort::SetLastErrorText(const CString& text) {
  std::lock_guard<std::mutex> lock(errorMutex_);
  lastError_ = text;
}

void CComThrPort::Text(LPCWSTR text) {
  if (pfnText) pfnText(this, text);
}

// --- rings ------------------------------------------------------------------------------------

bool CComThrPort::Buffer_Init(ThrComBuffer& b) { return CComPort::Buffer_Init(b); }

bool CComThrPort::Buffer_Add(ThrComBuffer& b, const BYTE* bytes, int count) {
  {
    std::lock_guard<std::mutex> lock(b.mutex);
    if (count >= 0 && count < b.size - b.length) {
      if (count > 0) std::memcpy(b.data + b.length, bytes, static_cast<size_t>(count));
      b.length += count;
      return true;
    }
  }
  // The box waits for the operator: never while holding the ring, or every thread that uses
  // the ring would wait with it.
  CString text;
  text.Format(L"FAIL, Buffer %d thr add data failed!", b.id);
  AfxMessageBox(text);
  return false;
}

int CComThrPort::Buffer_Take(ThrComBuffer& b, BYTE* out, int count) { return CComPort::Buffer_Get(b, out, count); }

int CComThrPort::Buffer_FreeRoom(ThrComBuffer& b) { return CComPort::Buffer_FreeSpace(b); }

int CComThrPort::GetRxCount() {
  std::lock_guard<std::mutex> lock(recvBuffer.mutex);
  return recvBuffer.length;
}

void CComThrPort::DropRx(int count) {
  std::lock_guard<std::mutex> lock(recvBuffer.mutex);
  int k = std::min(std::max(count, 0), recvBuffer.length);
  std::memmove(recvBuffer.data, recvBuffer.data + k, static_cast<size_t>(recvBuffer.length - k));
  recvBuffer.length -= k;
}

void CComThrPort::ClearRxBuffer() {
  std::lock_guard<std::mutex> lock(recvBuffer.mutex);
  recvBuffer.size = kComBufferSize;
  recvBuffer.length = 0;
  std::memset(recvBuffer.data, 0, sizeof recvBuffer.data);
}

bool CComThrPort::WaitRx(int count, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(platform::RealMs(timeoutMs));
  std::unique_lock<std::mutex> lock(recvBuffer.mutex);
  auto ready = [&] { return recvBuffer.length >= count || !readerRunning_.load(); };
  if (timeoutMs < 0) {
    rxArrived_.wait(lock, ready);
  } else {
    rxArrived_.wait_until(lock, end, ready);
  }
  return recvBuffer.length >= count && readerRunning_.load();
}

int CComThrPort::Read(BYTE* out, int count) {
  if (!hComm.load()) return 0;
  int k = Buffer_Take(recvBuffer, out, count);
  if (!bReadPending.load()) hReadRequestEvent->Set();
  return k;
}

int CComThrPort::GetDriverRxCount() {
  platform::SerialHandle* h = hComm.load();
  if (!h) return 0;
  int n = h->RxQueued();
  if (n < 0 || h->TakeLineErrors() != 0) return 0;
  return n;
}

// --- open and close ---------------------------------------------------------------------------

bool CComThrPort::ConfigDcb() {
  platform::SerialHandle* h = handle_.get();
  if (!h) return false;
  platform::LineSettings s;
  s.baud = nBaud;
  s.dataBits = nDataBits;
  if (!platform::LineSettings::ParityFromCode(nParity, s.parity)) return false;
  if (!platform::LineSettings::StopBitsFromCode(nStopBits, s.stopBits)) return false;
  s.dtr = bDTR != 0;
  s.rts = bRTS != 0;
  if (nFlowType == 2) {
    s.rtsCts = true;
    s.rts = bRTS == 1;  // RTS handshaking; otherwise held off
  } else if (nFlowType == 1) {
    s.xonXoff = true;  // the XON and XOFF limits (100, 600) are the driver's own on Linux
    s.xonChar = 0x11;
    s.xoffChar = 0x13;
  }
  return h->Configure(s);
}

bool CComThrPort::Open() {
  if (hComm.load()) return true;
  CString text;
  auto handle = std::make_unique<platform::SerialHandle>();
  if (!handle->Open(platform::ComPortDevicePath(nPort), true)) {
    text.Format(L"FAIL, Open thr com %d failed, error:0x%X!", nPort, handle->lastError());
    SetLastErrorText(text);
    return false;
  }
  handle->FlushRx();
  handle->FlushTx();
  handle_ = std::move(handle);
  if (!ConfigDcb()) {
    text.Format(L"FAIL, Config com %d state failed!", nPort);
    SetLastErrorText(text);
    Release();
    return false;
  }
  struct {
    std::unique_ptr<platform::Event>* event;
    const wchar_t* failure;
  } events[] = {
      {&hKillWriteThreadEvent, L"FAIL, COM:%d, CreateEvent hKillWriteThreadEvent failed!"},
      {&hKillReadThreadEvent, L"FAIL, COM:%d, CreateEvent hKillReadThreadEvent failed!"},
      {&hWriteRequestEvent, L"FAIL, COM:%d, CreateEvent hWriteRequestEvent failed!"},
      {&hReadRequestEvent, L"FAIL, COM:%d, CreateEvent hReadRequestEvent failed!"},
      {&hBreakRequestEvent, L"FAIL, COM:%d, CreateEvent hBreakRequestEvent failed!"},
  };
  for (auto& e : events) {
    *e.event = std::make_unique<platform::Event>(false, false);
    if ((*e.event)->fd() < 0) {
      text.Format(e.failure, nPort);
      SetLastErrorText(text);
      Release();
      return false;
    }
  }
  sendBuffer.id = 1;
  Buffer_Init(sendBuffer);
  recvBuffer.id = 2;
  Buffer_Init(recvBuffer);
  bReadPending = 0;
  readEnded_.Reset();
  writeEnded_.Reset();
  readerRunning_ = true;
  hComm = handle_.get();
  try {
    hReadThread = std::thread([this] { ReadThreadProc(); });
  } catch (...) {
    text.Format(L"FAIL, COM:%d, CreateEvent hReadThread failed!", nPort);
    SetLastErrorText(text);
    readerRunning_ = false;
    Release();
    return false;
  }
  try {
    hWriteThread = std::thread([this] { WriteThreadProc(); });
  } catch (...) {
    text.Format(L"FAIL, COM:%d, CreateEvent hWriteThread failed!", nPort);
    SetLastErrorText(text);
    hKillReadThreadEvent->Set();
    hReadThread.join();
    Release();
    return false;
  }
  return true;
}

void CComThrPort::Release() {
  hComm = nullptr;
  handle_.reset();
  hKillWriteThreadEvent.reset();
  hKillReadThreadEvent.reset();
  hWriteRequestEvent.reset();
  hReadRequestEvent.reset();
  hBreakRequestEvent.reset();
}

void CComThrPort::Close() {
  if (!hComm.load()) return;
  const auto self = std::this_thread::get_id();
  if (hReadThread.get_id() == self || hWriteThread.get_id() == self) {
    OutputDebugStringA("CComThrPort::Close called on a port thread: ignored\n");
    return;
  }
  hKillWriteThreadEvent->Set();
  hKillReadThreadEvent->Set();
  // The handles and rings are released only once both threads have ended.
  platform::Deadline deadline(kCloseWaitMs);
  bool ended = readEnded_.Wait(static_cast<int>(deadline.LeftMs())) &&
               writeEnded_.Wait(static_cast<int>(deadline.LeftMs()));
  if (!ended) {
    CStringA text;
    text.Format("COM%d: a port thread did not end within %d ms; waiting for it\n", nPort, kCloseWaitMs);
    OutputDebugStringA(text);
  }
  if (hReadThread.joinable()) hReadThread.join();
  if (hWriteThread.joinable()) hWriteThread.join();
  Release();
}

bool CComThrPort::WriteDirect(const BYTE* bytes, DWORD count) {
  platform::SerialHandle* h = hComm.load();
  if (!h) return false;
  return h->WriteAll(bytes, count, -1) >= 0;
}

// --- line events ------------------------------------------------------------------------------

void CComThrPort::ReportModemStatus(DWORD mask) {
  DWORD status = 0;
  if (platform::SerialHandle* h = hComm.load()) h->ModemStatus(status);
  if (mask & EV_CTS) Text((status & MS_CTS_ON) ? L"EV_CTS MS_CTS_ON" : L"EV_CTS MS_CTS_OFF");
  if (mask & EV_RLSD) Text((status & MS_RLSD_ON) ? L"EV_RLSD MS_RLSD_ON" : L"EV_RLSD MS_RLSD_OFF");
  if (mask & EV_RING) Text((status & MS_RING_ON) ? L"EV_RING MS_RING_ON" : L"EV_RING MS_RING_OFF");
  if (mask & EV_DSR) Text((status & MS_DSR_ON) ? L"EV_DSR MS_DSR_ON" : L"EV_DSR MS_DSR_OFF");
  ForEachPlainCommEventName(mask, [this](const wchar_t* name) { Text(name); });
  if (pfnModem) pfnModem(this, mask, status);
}

void CComThrPort::ReportCommErrors() {
  DWORD errors = 0;
  if (platform::SerialHandle* h = hComm.load()) errors = h->TakeLineErrors();
  ForEachCommErrorName(errors, [this](const wchar_t* name) { Text(name); });
  if (pfnError) pfnError(this, errors);
}

// --- threads ----------------------------------------------------------------------------------

void CComThrPort::ReadThreadProc() {
  platform::SerialHandle* h = hComm.load();
  const int killFd = hKillReadThreadEvent->fd();
  const int requestFd = hReadRequestEvent->fd();
  bool alive = true;
  BYTE chunk[kReadCap + 1];
  // Reads are sized to what the driver holds, at most 512 bytes, and never more than the ring
  // can take (one byte always stays free), so every byte read is kept.
  auto read_size = [&] {
    int n = GetDriverRxCount();
    const int room = Buffer_FreeRoom(recvBuffer);
    if (n < 1) n = room;
    return std::min({n, kReadCap, room - 1});
  };
  for (;;) {
    int n = 0;
    if (alive) {
      n = read_size();
      if (n > 0) {
        bReadPending = 1;
      } else {
        bReadPending = 0;  // full: a Read that makes room now wakes us
        n = read_size();
        if (n > 0) bReadPending = 1;
      }
    }
    struct pollfd fds[3] = {{killFd, POLLIN, 0}, {requestFd, POLLIN, 0}, {h->fd(), POLLIN, 0}};
    const nfds_t count = (alive && n > 0) ? 3 : 2;
    if (::poll(fds, count, -1) < 0) continue;
    if (fds[0].revents & POLLIN) break;
    if (fds[1].revents & POLLIN) hReadRequestEvent->Wait(0);
    if (count == 3 && fds[2].revents) {
      long k = (fds[2].revents & POLLIN) ? h->ReadNow(chunk, static_cast<size_t>(n)) : -1;
      if (k > 0) {
        Buffer_Add(recvBuffer, chunk, static_cast<int>(k));
        {
          std::lock_guard<std::mutex> lock(recvBuffer.mutex);
          rxArrived_.notify_all();
        }
        if (pfnReceive) pfnReceive(this);
      } else if (k < 0) {
        alive = false;  // the device has gone: wait for Close
      }
    }
  }
  bReadPending = 0;
  {
    std::lock_guard<std::mutex> lock(recvBuffer.mutex);
    readerRunning_ = false;
    rxArrived_.notify_all();
  }
  readEnded_.Set();
}

void CComThrPort::WriteThreadProc() {
  platform::SerialHandle* h = hComm.load();
  if (pfnSend) pfnSend(this, 0, nullptr);
  const int killFd = hKillWriteThreadEvent->fd();
  const int requestFd = hWriteRequestEvent->fd();
  const int breakFd = hBreakRequestEvent->fd();
  for (;;) {
    struct pollfd fds[3] = {{killFd, POLLIN, 0}, {requestFd, POLLIN, 0}, {breakFd, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) continue;
    if (fds[0].revents & POLLIN) break;
    if (fds[1].revents & POLLIN) {
      hWriteRequestEvent->Wait(0);
      if (WriteQueuedData()) break;
    }
    if (fds[2].revents & POLLIN) {
      hBreakRequestEvent->Wait(0);
      h->SetBreak(true);
      h->SetBreak(false);
    }
  }
  writeEnded_.Set();
}

bool CComThrPort::WriteQueuedData() {
  platform::SerialHandle* h = hComm.load();
  BYTE chunk[kWriteChunk + 8];
  for (;;) {
    std::memset(chunk, 0, sizeof chunk);
    int k = Buffer_Take(sendBuffer, chunk, kWriteChunk);
    if (k <= 0) return false;
    if (pfnSend) pfnSend(this, k, chunk);
    long w = h->WriteAll(chunk, static_cast<size_t>(k), -1, hKillWriteThreadEvent->fd());
    if (w >= k) continue;
    if (w >= 0 && hKillWriteThreadEvent->IsSet()) {
      h->FlushTx();
      return true;
    }
    if (w < 0) {
      SetLastErrorText(L"FAIL, WriteFile else error");
      OutputDebugStringA("WriteFile error");
    } else {
      SetLastErrorText(L"FAIL, WriteFile result_count != count");
      OutputDebugStringA("WriteFile result_count != count ");
    }
    return false;
  }
}
