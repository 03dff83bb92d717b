// The pseudo-terminal harness: a simulated serial device that a test or a device simulator
// drives from the far end.
//
// A SimPort owns a pseudo-terminal pair. Its slave device is registered in ComPorts.ini beside
// the program as COMn, through a symlink in the program folder, so the port classes find and
// open it as they would a real port. The far end (the pty master) belongs to the harness:
//
//   sim::ScopedProgramFolder folder;      // a fresh temporary program folder for the test
//   sim::SimPort dev(5);                  // COM5
//   dev.Reply("AT\r", "\r\nOK\r\n");      // a scripted reply whenever "AT\r" has been received
//   ... open COM5 with a port class, talk to it ...
//   EXPECT_EQ(dev.ReadUntil("\r", 1000), "AT+X\r");
//   dev.Vanish();  dev.Return();          // USB re-enumeration: the port goes away and comes back
//
// Received bytes (written by the port) are kept in an inbox that the Read* calls take from, or
// handed to an OnReceive handler (a simulated module) on the harness's own thread. Bytes sent to
// the port can be dropped or corrupted by a fault plan; silence swallows them all.
//
// Waits of the Read* calls are real milliseconds: they bound the test, not the protocol. Delays
// that stand for device behaviour (Reply's delay, WriteBursts' gaps) use the platform clock.
#pragma once

#include <termios.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/cstring.h"
#include "platform/sync.h"
#include "platform/wintypes.h"

namespace sim {

// A temporary program folder for one test: made on construction, set as the program folder
// (ComPorts.ini and the port symlinks live there), removed with everything in it afterwards.
class ScopedProgramFolder {
 public:
  ScopedProgramFolder();
  ~ScopedProgramFolder();
  ScopedProgramFolder(const ScopedProgramFolder&) = delete;
  ScopedProgramFolder& operator=(const ScopedProgramFolder&) = delete;
  const CString& path() const { return path_; }
  std::string native() const;

 private:
  CString path_;
  CString previous_;
};

// Byte faults applied to one direction. Counting is per SimPort and direction, from 1.
struct FaultPlan {
  size_t dropEvery = 0;     // drop every n-th byte (0: never)
  size_t corruptEvery = 0;  // invert every n-th byte that is not dropped (0: never)
  size_t dropNext = 0;      // drop the next n bytes, then carry on
  bool silent = false;      // drop everything
};

class SimPort;

struct SimPortOptions {
  CString friendlyName;  // default "Sim Serial Port (COMn)"
  CString hardwareId;    // optional
  bool usb = false;
  DWORD modemStatus = 0x10 | 0x20 | 0x80;  // CTS, DSR and RLSD on
  std::string folder;    // native folder of ComPorts.ini and the symlink; default the program folder
  // The harness holds the slave open itself, so the far end never sees it closed. Without, it
  // lets go of it once the line is set up and can tell when any host (also one that opens the
  // device without a lock) has it open: see DeviceOpen.
  bool holdSlave = true;
  // The handler of the received bytes (see SimPort::OnReceive), in place before the port is
  // registered: a simulated device that appears while a host looks for it misses no byte the
  // host sends at once.
  std::function<void(SimPort& port, std::string_view received)> onReceive;
};

class SimPort {
 public:
  explicit SimPort(int comNumber, SimPortOptions options = {});
  ~SimPort();
  SimPort(const SimPort&) = delete;
  SimPort& operator=(const SimPort&) = delete;

  int number() const { return number_; }
  // The current slave device (/dev/pts/N) and the symlink named in ComPorts.ini.
  std::string slavePath() const;
  std::string linkPath() const { return link_; }
  bool present() const;

  // --- toward the port (what the device sends) ---
  // Sends bytes, after the fault plan; false if they could not be written within 10 s or the
  // port has vanished.
  bool Write(std::string_view bytes);
  bool Write(const void* bytes, size_t count);
  // Sends the bytes in bursts of `burst` bytes with `gapMs` (platform clock) between them.
  bool WriteBursts(std::string_view bytes, size_t burst, int gapMs);
  void SetSendFaults(const FaultPlan& plan);
  void SetSilent(bool silent);

  // --- from the port (what the device receives) ---
  // Waits up to `realMs` for the first bytes and returns what has come (at most `max`).
  std::string Read(size_t max = SIZE_MAX, int realMs = 1000);
  // Waits until `n` bytes have come (or the time is up) and returns them (fewer on time-out).
  std::string ReadExactly(size_t n, int realMs = 2000);
  // Waits until the inbox holds `marker` and returns everything up to and including it; empty
  // on time-out (the bytes stay in the inbox).
  std::string ReadUntil(std::string_view marker, int realMs = 2000);
  // Collects everything that comes during `realMs`.
  std::string ReadFor(int realMs);
  // Everything received so far, without waiting.
  std::string Take();
  // Received bytes not yet taken.
  size_t Pending() const;
  // While paused the harness reads nothing from the port, so the pseudo terminal's buffer fills
  // and the port's writes stall, as with a device that holds its flow control.
  void PauseReading(bool paused);
  // Faults on the received bytes before they reach the inbox or the handler.
  void SetReceiveFaults(const FaultPlan& plan);
  // With a baud rate the port's bytes travel a UART line (UartLine: the driver's 4 KiB transmit
  // buffer, 10 bits a byte, sent back to back by the wall clock) and are handed over as they
  // arrive, at most a 64-byte receive FIFO at a time, so the port's writes are paced as on a
  // real line and a late wake-up of the harness costs no line time. 0 (the default): as fast
  // as they come.
  void SetReceiveBaud(int baud);
  // Bytes taken from the port (before the receive faults): what went over the line.
  uint64_t BytesReceived() const { return received_.load(); }

  // A handler that gets every received chunk on the harness thread (instead of the inbox). It
  // may call Write to answer. An empty handler returns to the inbox.
  using Handler = std::function<void(SimPort& port, std::string_view received)>;
  void OnReceive(Handler handler);
  // CPU seconds the harness thread has used, over every presence of the device (a simulated
  // module's work runs there, so a benchmark can leave it out of the host's figures).
  double CpuSeconds() const;
  // Scripted replies: whenever the received bytes (since the last match) contain `trigger`, the
  // reply is sent after `delayMs` (platform clock). Replies are tried in the order added; with
  // `once` a reply is used a single time. Works alongside the inbox (matched bytes are kept).
  void Reply(std::string trigger, std::string reply, int delayMs = 0, bool once = false);
  void ClearReplies();

  // --- lines ---
  void SetModemStatus(DWORD status);
  void InjectLineErrors(DWORD errors);
  // The line settings applied to the slave, and `stty -a` of the slave device.
  struct termios Settings() const;
  std::string Stty() const;

  // True while a port holds the device open (the port classes lock it exclusively).
  bool PortOpen() const;
  // Waits up to `realMs` for the port to let go of the device; true when it has.
  bool WaitPortClosed(int realMs = 3000) const;
  // True while anyone holds the slave device open: from the pseudo terminal itself when the
  // harness does not hold the slave (SimPortOptions::holdSlave false), else as PortOpen.
  bool DeviceOpen() const;

  // --- presence ---
  // The device goes: the symlink is removed (the port leaves the directory) and the pseudo
  // terminal is hung up, so an open port sees the device vanish.
  void Vanish();
  // The device comes back on a fresh pseudo terminal under the same symlink and COM number.
  void Return();

 private:
  void open_pty();
  void close_pty();
  void start_pump();
  void stop_pump();
  void pump();
  void pump_loop();
  void deliver(std::string chunk);
  void apply(FaultPlan& plan, size_t& counter, std::string& bytes);
  void register_port();
  void unregister_port();

  int number_;
  SimPortOptions options_;
  std::string link_;
  int master_ = -1;
  int slave_ = -1;  // held open so the master never sees the slave side closed
  std::string slaveName_;
  mutable std::mutex m_;  // inbox, plans, handler, replies, slave name
  std::condition_variable cv_;
  std::string inbox_;
  std::string matchWindow_;
  FaultPlan sendPlan_, recvPlan_;
  size_t sendCount_ = 0, recvCount_ = 0;
  Handler handler_;
  struct ScriptedReply {
    std::string trigger, reply;
    int delayMs;
    bool once;
    bool used;
  };
  std::vector<ScriptedReply> replies_;
  std::mutex writeMutex_;
  std::thread pumpThread_;
  platform::WakeFd stop_;
  std::atomic<bool> running_{false};
  std::atomic<bool> paused_{false};
  platform::WakeFd resume_;
  std::atomic<int> receiveBaud_{0};
  std::atomic<uint64_t> received_{0};
  mutable std::mutex cpuMutex_;  // the pump thread's CPU clock while it runs, and what it used
  clockid_t pumpClock_{};
  bool pumpLive_ = false;
  double pumpCpuDone_ = 0;
};

// Runs a program with an argument vector (no shell) and returns its standard output; used for
// outside checkers such as stty. `status` receives the exit status.
std::string RunCapture(const std::vector<std::string>& argv, int* status = nullptr);

}  // namespace sim
