// The engine under the two threaded port classes (CComPort and CComThrPort): a reader thread
// that keeps a receive ring filled, a writer thread that drains a send ring, their events, and
// an Open and Close that never release the port under a running thread.
//
// Thread rules, checked: Open, Close and the owner's calls (Read, Write, DropRx, ClearRx,
// RequestBreak) come from one thread at a time. The port may be handed from thread to thread
// between calls (opened on a start thread, then used by the window's thread), but a call while
// another thread is inside one fails loudly (platform::SingleUser), so Close never races a use.
// The listener is called on the port threads, whose calls stand outside the rule (a listener
// may read what it was told of). Close from a port thread is refused (a thread cannot wait for
// itself). The rings are guarded by their own mutexes; WriteDirect, RxCount, WaitRx, ModemStatus
// and TakeLineErrors are safe from any thread while the port is open, and Close ends another
// thread's WaitRx.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/cstring.h"
#include "platform/owner_thread.h"
#include "platform/serialhandle.h"
#include "platform/sync.h"
#include "serial/port_error.h"
#include "serial/serial_defs.h"

constexpr int kComBufferSize = 3072;

// A byte queue guarded by its mutex; the data always starts at offset 0. The id names the ring
// in a refused append (1 send, 2 receive).
struct ComBuffer {
  std::mutex mutex;
  BYTE data[kComBufferSize] = {};
  int32_t size = 0;
  int32_t length = 0;
  int id = 0;
};

// The ring operations both threaded port classes publish.
struct ComRing {
  static bool Init(ComBuffer& buffer);
  static int FreeSpace(ComBuffer& buffer);
  static int Length(ComBuffer& buffer);
  // Appends only when n is smaller than the free space (one byte always stays free): n or -1.
  static int Put(ComBuffer& buffer, const BYTE* bytes, int n);
  // As Put, but a refusal shows "FAIL, Buffer %d thr add data failed!" (after letting go of the
  // ring) and drops the bytes.
  static bool Add(ComBuffer& buffer, const BYTE* bytes, int n);
  static int Get(ComBuffer& buffer, BYTE* out, int n);
  // Drops up to n bytes from the front.
  static void Drop(ComBuffer& buffer, int n);
};

// What an open threaded port shows its owner: the device, the threads, the events and the rings.
struct ThreadedPortState {
  // The open device; null while closed.
  std::atomic<platform::SerialHandle*> hComm{nullptr};
  std::thread hReadThread, hWriteThread;
  // Auto-reset events, made by Open and released by Close.
  std::unique_ptr<platform::Event> hKillWriteThreadEvent, hKillReadThreadEvent, hWriteRequestEvent,
      hReadRequestEvent, hBreakRequestEvent;
  std::atomic<int32_t> bReadPending{0};
  ComBuffer recvBuffer;
  ComBuffer sendBuffer;
};

// The line fields of a port record, in the codes of the Windows line settings.
struct PortLineCodes {
  uint32_t baud = 0;
  int dataBits = 8;
  int parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  int stopBits = 0;  // 0 one, 1 one and a half, 2 two
  int flowType = 0;  // 0 none, 1 XON/XOFF, 2 CTS output flow (with RTS handshaking when rts is 1)
  int dtr = 0;
  int rts = 0;
};
// False for a parity or stop-bit code that names nothing.
bool LineSettingsFromCodes(const PortLineCodes& codes, platform::LineSettings& settings);

// How one threaded port class differs.
struct ThreadedPortPolicy {
  const char* name;         // the class, in debug texts
  int readCap;              // the most one read takes (at most kMaxReadCap)
  bool readToDriverCount;   // size each read to what the driver holds
  int writeChunk;           // the writer sends the ring in pieces of this size (at most kMaxWriteChunk)
  bool boxOnRefusedAppend;  // the reader appends with ComRing::Add (else Put)
  // Recorded as the last error when the writer fails (null: not recorded).
  const wchar_t* writeErrorText;
  const wchar_t* shortWriteText;

  static constexpr int kMaxReadCap = 512;
  static constexpr int kMaxWriteChunk = 1100;
};

// What the port class hears. All but Configure run on the port threads.
class ThreadedPortListener {
 public:
  // Applies the line settings to the freshly opened device (owner's thread, in Open).
  virtual bool Configure(platform::SerialHandle& handle) = 0;
  // True when someone hears of line events, so the reader watches the modem lines.
  virtual bool WatchLines() { return false; }
  virtual void ReaderStarted() {}
  // Bytes went into the receive ring.
  virtual void Received() = 0;
  // The writer is about to send `count` bytes; (0, null) once when it starts.
  virtual void Sent(int count, const BYTE* bytes) = 0;
  // The line watch saw modem lines change or line errors (held for TakeLineErrors).
  virtual void LineEvents(DWORD /*mask*/) {}

 protected:
  ~ThreadedPortListener() = default;
};

class ThreadedPortCore {
 public:
  enum class OpenStep { Opened, DeviceFailed, ConfigFailed, EventFailed, ReadThreadFailed, WriteThreadFailed };
  struct OpenResult {
    OpenStep step = OpenStep::Opened;
    int error = 0;                      // DeviceFailed: the errno code
    const wchar_t* eventName = nullptr;  // EventFailed: "hKillWriteThreadEvent", ...
  };

  ThreadedPortCore(const ThreadedPortPolicy& policy, ThreadedPortListener& listener, ThreadedPortState& state);
  ThreadedPortCore(const ThreadedPortCore&) = delete;
  ThreadedPortCore& operator=(const ThreadedPortCore&) = delete;

  // The record the next Open publishes its device, threads and rings in (while closed).
  void Bind(ThreadedPortState& state) { state_ = &state; }
  ThreadedPortState& state() const { return *state_; }

  // Opened also when the port already was.
  OpenResult Open(int comNumber);
  // Stops both threads and releases everything. False (nothing done) on a port thread.
  bool Close();
  bool IsOpen() const { return state_->hComm.load() != nullptr; }
  // The device while open; also during the listener's Configure.
  platform::SerialHandle* handle() const { return handle_.get(); }

  // Bytes taken from the receive ring (0 when closed); a reader stopped by a full ring resumes.
  int Read(BYTE* out, int maxCount);
  // Appends the whole block to the send ring: count, -1 when it does not fit, 0 when closed.
  int Write(const BYTE* bytes, int count);
  // Writes past both rings on the caller's thread; touching neither ring, it may come from a
  // second thread of the owner's beside the one that reads.
  bool WriteDirect(const BYTE* bytes, DWORD count);
  void RequestBreak();
  int RxCount() { return ComRing::Length(state_->recvBuffer); }
  // Making room wakes a reader that stopped at a full ring, as a Read does.
  void DropRx(int count);
  void ClearRx();
  // Waits until the receive ring holds `count` bytes, at most `timeoutMs` scaled ms (negative:
  // until Close). False on time-out, a closed port or a Close that ends the wait. Only a wait on
  // the ring: safe from any thread, so the owner's Close can end another thread's wait.
  bool WaitRx(int count, int timeoutMs);
  // What the driver holds; 0 when closed or when line errors were pending (they are cleared).
  int DriverRxCount();
  // The modem status (0 when closed or without lines).
  DWORD ModemStatus();
  // Line errors held by the line watch and those the device has now; cleared by the call.
  DWORD TakeLineErrors();

  PortError& error() { return error_; }
  const PortError& error() const { return error_; }

 private:
  bool OnPortThread() const;
  void WakeReaderForRoom();
  void ReadLoop();
  void WriteLoop();
  bool WriteQueuedData();
  void Release();

  const ThreadedPortPolicy& policy_;
  ThreadedPortListener& listener_;
  ThreadedPortState* state_;
  int comNumber_ = 0;
  platform::SingleUser user_;  // the owner's calls
  std::atomic<std::thread::id> readerId_{}, writerId_{};  // the port threads while they run
  std::unique_ptr<platform::SerialHandle> handle_;
  platform::Event readEnded_{true, false};
  platform::Event writeEnded_{true, false};
  // Signalled under recvBuffer.mutex when bytes arrive and when the reader ends.
  std::condition_variable rxArrived_;
  bool readerRunning_ = false;  // guarded by recvBuffer.mutex
  std::atomic<DWORD> heldErrors_{0};
  DWORD lastModemStatus_ = 0;
  bool watchLines_ = false;
  PortError error_;
};

// The texts of a line-event report in their order: "EV_CTS MS_CTS_ON", "EV_RLSD ...",
// "EV_RING ...", then `between()`, then "EV_DSR ..." and the events without a line.
template <typename Text, typename Between>
void ForEachLineEventText(DWORD mask, DWORD status, Text&& text, Between&& between) {
  if (mask & EV_CTS) text((status & MS_CTS_ON) ? L"EV_CTS MS_CTS_ON" : L"EV_CTS MS_CTS_OFF");
  if (mask & EV_RLSD) text((status & MS_RLSD_ON) ? L"EV_RLSD MS_RLSD_ON" : L"EV_RLSD MS_RLSD_OFF");
  if (mask & EV_RING) text((status & MS_RING_ON) ? L"EV_RING MS_RING_ON" : L"EV_RING MS_RING_OFF");
  between();
  if (mask & EV_DSR) text((status & MS_DSR_ON) ? L"EV_DSR MS_DSR_ON" : L"EV_DSR MS_DSR_OFF");
  ForEachPlainCommEventName(mask, text);
}
