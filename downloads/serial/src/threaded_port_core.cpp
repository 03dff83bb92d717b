#include "serial/threaded_port_core.h"

#include <poll.h>

#include <algorithm>
#include <optional>
#include <chrono>
#include <cstring>

#include "platform/clock.h"
#include "platform/services.h"
#include "serial/port_open.h"

namespace {

// How often the reader looks at the modem lines and error counters of a device whose driver
// cannot tell it of line changes (SerialHandle::LineWatch::Polled).
constexpr int kLineWatchRealMs = 100;
// Close waits this long for the threads before it says so and keeps waiting.
constexpr int kCloseWaitMs = 8000;

}  // namespace

// --- rings ------------------------------------------------------------------------------------

bool ComRing::Init(ComBuffer& b) {
  std::lock_guard<std::mutex> lock(b.mutex);
  b.size = kComBufferSize;
  b.length = 0;
  std::memset(b.data, 0, sizeof b.data);
  return true;
}

int ComRing::FreeSpace(ComBuffer& b) {
  std::lock_guard<std::mutex> lock(b.mutex);
  return b.size - b.length;
}

int ComRing::Length(ComBuffer& b) {
  std::lock_guard<std::mutex> lock(b.mutex);
  return b.length;
}

int ComRing::Put(ComBuffer& b, const BYTE* bytes, int n) {
  std::lock_guard<std::mutex> lock(b.mutex);
  if (n < 0 || n >= b.size - b.length) return -1;
  if (n > 0) std::memcpy(b.data + b.length, bytes, static_cast<size_t>(n));
  b.length += n;
  return n;
}

bool ComRing::Add(ComBuffer& b, const BYTE* bytes, int n) {
  if (Put(b, bytes, n) >= 0) return true;
  // The box waits for the operator: never while holding the ring, or every thread that uses
  // the ring would wait with it.
  CString text;
  text.Format(L"FAIL, Buffer %d thr add data failed!", b.id);
  AfxMessageBox(text);
  return false;
}

int ComRing::Get(ComBuffer& b, BYTE* out, int n) {
  std::lock_guard<std::mutex> lock(b.mutex);
  int k = std::min(std::max(n, 0), b.length);
  if (k > 0) {
    std::memcpy(out, b.data, static_cast<size_t>(k));
    std::memmove(b.data, b.data + k, static_cast<size_t>(b.length - k));
    b.length -= k;
  }
  return k;
}

void ComRing::Drop(ComBuffer& b, int n) {
  std::lock_guard<std::mutex> lock(b.mutex);
  int k = std::min(std::max(n, 0), b.length);
  std::memmove(b.data, b.data + k, static_cast<size_t>(b.length - k));
  b.length -= k;
}

// --- line settings ----------------------------------------------------------------------------

bool LineSettingsFromCodes(const PortLineCodes& c, platform::LineSettings& s) {
  s.baud = c.baud;
  s.dataBits = c.dataBits;
  if (!platform::LineSettings::ParityFromCode(c.parity, s.parity)) return false;
  if (!platform::LineSettings::StopBitsFromCode(c.stopBits, s.stopBits)) return false;
  s.dtr = c.dtr != 0;
  s.rts = c.rts != 0;
  if (c.flowType == 2) {
    // RTS handshaking with rts 1; otherwise CTS output flow alone, which termios lacks.
    s.rts = c.rts == 1;
    s.rtsCts = s.rts;
    s.ctsOnly = !s.rts;
  } else if (c.flowType == 1) {
    s.xonXoff = true;  // the XON and XOFF limits (100, 600) are the driver's own on Linux
    s.xonChar = 0x11;
    s.xoffChar = 0x13;
  }
  return true;
}

// --- open and close ---------------------------------------------------------------------------

ThreadedPortCore::ThreadedPortCore(const ThreadedPortPolicy& policy, ThreadedPortListener& listener,
                                   ThreadedPortState& state)
    : policy_(policy), listener_(listener), state_(&state) {}

ThreadedPortCore::OpenResult ThreadedPortCore::Open(int comNumber) {
  ThreadedPortState& s = *state_;
  platform::SingleUser::Scope in(user_, "ThreadedPortCore::Open");
  if (s.hComm.load()) return {};
  comNumber_ = comNumber;
  handle_ = std::make_unique<platform::SerialHandle>();
  switch (OpenConfiguredPort(*handle_, comNumber, [this](platform::SerialHandle& h) { return listener_.Configure(h); })) {
    case PortOpenStep::Opened: break;
    case PortOpenStep::DeviceFailed: {
      OpenResult r{OpenStep::DeviceFailed, handle_->lastError(), nullptr};
      handle_.reset();
      return r;
    }
    case PortOpenStep::ConfigFailed:
      handle_.reset();
      return {OpenStep::ConfigFailed, 0, nullptr};
  }
  static const struct {
    std::unique_ptr<platform::Event> ThreadedPortState::*event;
    const wchar_t* name;
  } events[] = {
      {&ThreadedPortState::hKillWriteThreadEvent, L"hKillWriteThreadEvent"},
      {&ThreadedPortState::hKillReadThreadEvent, L"hKillReadThreadEvent"},
      {&ThreadedPortState::hWriteRequestEvent, L"hWriteRequestEvent"},
      {&ThreadedPortState::hReadRequestEvent, L"hReadRequestEvent"},
      {&ThreadedPortState::hBreakRequestEvent, L"hBreakRequestEvent"},
  };
  for (const auto& e : events) {
    s.*e.event = std::make_unique<platform::Event>(false, false);
    if ((s.*e.event)->fd() < 0) {
      Release();
      return {OpenStep::EventFailed, 0, e.name};
    }
  }
  s.sendBuffer.id = 1;
  ComRing::Init(s.sendBuffer);
  s.recvBuffer.id = 2;
  ComRing::Init(s.recvBuffer);
  heldErrors_ = 0;
  // Line changes count from the moment of opening. They are watched only when someone hears
  // of them: a port without listeners never wakes while idle.
  const bool lines = handle_->ModemStatus(lastModemStatus_);
  watchLines_ = lines && listener_.WatchLines();
  s.bReadPending = 0;
  readEnded_.Reset();
  writeEnded_.Reset();
  {
    std::lock_guard<std::mutex> lock(s.recvBuffer.mutex);
    readerRunning_ = true;
  }
  s.hComm = handle_.get();
  try {
    s.hReadThread = std::thread([this] { ReadLoop(); });
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(s.recvBuffer.mutex);
      readerRunning_ = false;
    }
    Release();
    return {OpenStep::ReadThreadFailed, 0, nullptr};
  }
  try {
    s.hWriteThread = std::thread([this] { WriteLoop(); });
  } catch (...) {
    s.hKillReadThreadEvent->Set();
    s.hReadThread.join();
    Release();
    return {OpenStep::WriteThreadFailed, 0, nullptr};
  }
  return {};
}

void ThreadedPortCore::Release() {
  ThreadedPortState& s = *state_;
  s.hComm = nullptr;
  handle_.reset();
  s.hKillWriteThreadEvent.reset();
  s.hKillReadThreadEvent.reset();
  s.hWriteRequestEvent.reset();
  s.hReadRequestEvent.reset();
  s.hBreakRequestEvent.reset();
}

bool ThreadedPortCore::Close() {
  ThreadedPortState& s = *state_;
  if (!s.hComm.load()) return true;
  if (OnPortThread()) {
    // A port thread cannot wait for itself; the owner's Close ends the port.
    CStringA text;
    text.Format("%s::Close called on a port thread: ignored\n", policy_.name);
    OutputDebugStringA(text);
    return false;
  }
  platform::SingleUser::Scope in(user_, "ThreadedPortCore::Close");
  s.hKillWriteThreadEvent->Set();
  s.hKillReadThreadEvent->Set();
  // The threads leave their waits at once; only a callback that blocks can hold them. The port
  // is never released under a running thread: past the bound Close says so and keeps waiting.
  platform::Deadline deadline(kCloseWaitMs);
  bool ended = readEnded_.Wait(static_cast<int>(deadline.LeftMs())) &&
               writeEnded_.Wait(static_cast<int>(deadline.LeftMs()));
  if (!ended) {
    CStringA text;
    text.Format("COM%d: a port thread did not end within %d ms; waiting for it\n", comNumber_, kCloseWaitMs);
    OutputDebugStringA(text);
  }
  if (s.hReadThread.joinable()) s.hReadThread.join();
  if (s.hWriteThread.joinable()) s.hWriteThread.join();
  Release();
  return true;
}

// --- owner side -------------------------------------------------------------------------------

// The owner's calls, one thread at a time; the port's own threads (a listener reading what it
// was told of) stand outside the rule.
bool ThreadedPortCore::OnPortThread() const {
  const auto self = std::this_thread::get_id();
  return readerId_.load() == self || writerId_.load() == self;
}

void ThreadedPortCore::WakeReaderForRoom() {
  ThreadedPortState& s = *state_;
  if (s.hComm.load() && !s.bReadPending.load()) s.hReadRequestEvent->Set();
}

void ThreadedPortCore::DropRx(int count) {
  std::optional<platform::SingleUser::Scope> in;
  if (!OnPortThread()) in.emplace(user_, "ThreadedPortCore::DropRx");
  ComRing::Drop(state_->recvBuffer, count);
  WakeReaderForRoom();
}

void ThreadedPortCore::ClearRx() {
  std::optional<platform::SingleUser::Scope> in;
  if (!OnPortThread()) in.emplace(user_, "ThreadedPortCore::ClearRx");
  ComRing::Init(state_->recvBuffer);
  WakeReaderForRoom();
}

int ThreadedPortCore::Read(BYTE* out, int maxCount) {
  std::optional<platform::SingleUser::Scope> in;
  if (!OnPortThread()) in.emplace(user_, "ThreadedPortCore::Read");
  ThreadedPortState& s = *state_;
  if (!s.hComm.load()) return 0;
  int k = ComRing::Get(s.recvBuffer, out, maxCount);
  if (!s.bReadPending.load()) s.hReadRequestEvent->Set();
  return k;
}

int ThreadedPortCore::Write(const BYTE* bytes, int count) {
  std::optional<platform::SingleUser::Scope> in;
  if (!OnPortThread()) in.emplace(user_, "ThreadedPortCore::Write");
  ThreadedPortState& s = *state_;
  if (!s.hComm.load()) return 0;
  int r = ComRing::Put(s.sendBuffer, bytes, count);
  s.hWriteRequestEvent->Set();
  return r;
}

bool ThreadedPortCore::WriteDirect(const BYTE* bytes, DWORD count) {
  platform::SerialHandle* h = state_->hComm.load();
  if (!h) return false;
  return h->WriteAll(bytes, count, -1) >= 0;
}

void ThreadedPortCore::RequestBreak() {
  std::optional<platform::SingleUser::Scope> in;
  if (!OnPortThread()) in.emplace(user_, "ThreadedPortCore::RequestBreak");
  if (state_->hComm.load()) state_->hBreakRequestEvent->Set();
}

bool ThreadedPortCore::WaitRx(int count, int timeoutMs) {
  ComBuffer& ring = state_->recvBuffer;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(platform::RealMs(timeoutMs));
  std::unique_lock<std::mutex> lock(ring.mutex);
  auto ready = [&] { return ring.length >= count || !readerRunning_; };
  if (timeoutMs < 0) {
    rxArrived_.wait(lock, ready);
  } else {
    rxArrived_.wait_until(lock, end, ready);
  }
  return ring.length >= count && readerRunning_;
}

int ThreadedPortCore::DriverRxCount() {
  std::optional<platform::SingleUser::Scope> in;
  if (!OnPortThread()) in.emplace(user_, "ThreadedPortCore::DriverRxCount");
  platform::SerialHandle* h = state_->hComm.load();
  if (!h) return 0;
  int n = h->RxQueued();
  if (n < 0 || h->TakeLineErrors() != 0) return 0;
  return n;
}

DWORD ThreadedPortCore::ModemStatus() {
  DWORD status = 0;
  if (platform::SerialHandle* h = state_->hComm.load()) h->ModemStatus(status);
  return status;
}

DWORD ThreadedPortCore::TakeLineErrors() {
  DWORD errors = heldErrors_.exchange(0);
  if (platform::SerialHandle* h = state_->hComm.load()) errors |= h->TakeLineErrors();
  return errors;
}

// --- threads ----------------------------------------------------------------------------------

void ThreadedPortCore::ReadLoop() {
  // Known as a port thread from its first step (its std::thread is assigned only after it runs).
  readerId_ = std::this_thread::get_id();
  ThreadedPortState& s = *state_;
  platform::SerialHandle* h = s.hComm.load();
  const int killFd = s.hKillReadThreadEvent->fd();
  const int requestFd = s.hReadRequestEvent->fd();
  listener_.ReaderStarted();
  DWORD lastStatus = lastModemStatus_;
  bool watch = watchLines_;
  // Line changes wake the reader where the device can tell of them; elsewhere it looks now and
  // then. The first look comes at once, for changes since Open.
  platform::WakeFd linesChanged;
  const bool polled = watch && (linesChanged.fd() < 0 ||
                                h->StartLineWatch(linesChanged.fd()) == platform::SerialHandle::LineWatch::Polled);
  bool look = watch;
  bool alive = true;
  const int cap = std::min(policy_.readCap, ThreadedPortPolicy::kMaxReadCap);
  BYTE chunk[ThreadedPortPolicy::kMaxReadCap + 1];
  // Never ask for more than the ring can take: it keeps one byte free, so a read of the free
  // space minus one is always accepted and no received byte is lost.
  auto read_size = [&] {
    const int room = ComRing::FreeSpace(s.recvBuffer);
    int n = policy_.readToDriverCount ? DriverRxCount() : 0;
    if (n < 1) n = room;
    return std::min({n, cap, room - 1});
  };
  for (;;) {
    int n = 0;
    if (alive) {
      n = read_size();
      if (n > 0) {
        s.bReadPending = 1;
      } else {
        // Full: say so before looking again, so that a Read making room either is seen here
        // or sees the flag clear and wakes us.
        s.bReadPending = 0;
        n = read_size();
        if (n > 0) s.bReadPending = 1;
      }
    }
    if (!look) {
      struct pollfd fds[4] = {{killFd, POLLIN, 0}, {requestFd, POLLIN, 0}, {linesChanged.fd(), POLLIN, 0},
                              {h->fd(), POLLIN, 0}};
      const nfds_t count = (alive && n > 0) ? 4 : 3;
      int r = ::poll(fds, count, watch && polled ? kLineWatchRealMs : -1);
      if (r < 0) continue;  // EINTR
      if (fds[0].revents & POLLIN) break;
      if (fds[1].revents & POLLIN) s.hReadRequestEvent->Wait(0);
      if (fds[2].revents & POLLIN) {
        linesChanged.Clear();
        look = true;
      }
      if (watch && polled) look = true;
      long k = 0;
      if (count == 4 && fds[3].revents) k = (fds[3].revents & POLLIN) ? h->ReadNow(chunk, static_cast<size_t>(n)) : -1;
      if (k > 0) {
        if (policy_.boxOnRefusedAppend) {
          ComRing::Add(s.recvBuffer, chunk, static_cast<int>(k));
        } else {
          ComRing::Put(s.recvBuffer, chunk, static_cast<int>(k));
        }
        {
          std::lock_guard<std::mutex> lock(s.recvBuffer.mutex);
          rxArrived_.notify_all();
        }
        listener_.Received();
        look = look || watch;  // line errors come with received bytes
      } else if (k < 0) {
        // The device has gone (unplugged, hung up): stop reading and wait for Close.
        alive = false;
        watch = false;
      }
    }
    if (watch && look) {
      look = false;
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
      if (mask) listener_.LineEvents(mask);
    }
    look = false;
  }
  h->StopLineWatch();
  s.bReadPending = 0;
  {
    std::lock_guard<std::mutex> lock(s.recvBuffer.mutex);
    readerRunning_ = false;
    rxArrived_.notify_all();
  }
  readerId_ = std::thread::id();
  readEnded_.Set();
}

void ThreadedPortCore::WriteLoop() {
  writerId_ = std::this_thread::get_id();
  ThreadedPortState& s = *state_;
  platform::SerialHandle* h = s.hComm.load();
  listener_.Sent(0, nullptr);
  const int killFd = s.hKillWriteThreadEvent->fd();
  const int requestFd = s.hWriteRequestEvent->fd();
  const int breakFd = s.hBreakRequestEvent->fd();
  for (;;) {
    struct pollfd fds[3] = {{killFd, POLLIN, 0}, {requestFd, POLLIN, 0}, {breakFd, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) continue;
    if (fds[0].revents & POLLIN) break;
    if (fds[1].revents & POLLIN) {
      s.hWriteRequestEvent->Wait(0);
      if (WriteQueuedData()) break;
    }
    if (fds[2].revents & POLLIN) {
      s.hBreakRequestEvent->Wait(0);
      h->SetBreak(true);
      h->SetBreak(false);
    }
  }
  writerId_ = std::thread::id();
  writeEnded_.Set();
}

// True when Close stopped a write (the writer ends).
bool ThreadedPortCore::WriteQueuedData() {
  ThreadedPortState& s = *state_;
  platform::SerialHandle* h = s.hComm.load();
  const int piece = std::min(policy_.writeChunk, ThreadedPortPolicy::kMaxWriteChunk);
  BYTE chunk[ThreadedPortPolicy::kMaxWriteChunk];
  for (;;) {
    int k = ComRing::Get(s.sendBuffer, chunk, piece);
    if (k <= 0) return false;
    listener_.Sent(k, chunk);
    long w = h->WriteAll(chunk, static_cast<size_t>(k), -1, s.hKillWriteThreadEvent->fd());
    if (w >= k) continue;
    if (w >= 0 && s.hKillWriteThreadEvent->IsSet()) {
      h->FlushTx();
      return true;
    }
    if (w < 0) {
      if (policy_.writeErrorText) error_.Set(policy_.writeErrorText, static_cast<DWORD>(h->lastError()));
      OutputDebugStringA("WriteFile error");
    } else {
      if (policy_.shortWriteText) error_.Set(policy_.shortWriteText);
      OutputDebugStringA("WriteFile result_count != count ");
    }
    return false;
  }
}
