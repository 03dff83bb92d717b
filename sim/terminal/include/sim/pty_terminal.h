// The simulated terminal on a pseudo terminal, registered as a COM port in ComPorts.ini.
//
// The port is the pseudo-terminal harness (SimPort); the terminal takes the host's bytes on the
// harness thread and speaks from a thread of its own, which also runs its timed events on the
// platform clock. With a baud rate the harness takes the host's bytes no faster than the line
// carries them and the terminal's own bytes take their time on the line too (10 bits a byte, real
// time), so a host's exchange is paced in both directions. What the terminal says at different
// times reaches the host in different reads. Several terminals (one per COM
// number) serve a program with several port slots.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/at_terminal.h"
#include "sim/simport.h"

namespace sim {

struct TerminalPortOptions {
  int comNumber = 5;
  int baud = 0;  // 0: unpaced
  std::string friendlyName = "Orvex Modem Device";
  std::string folder;  // native folder of ComPorts.ini; default the program folder
};

class PtyTerminal {
 public:
  PtyTerminal(TerminalConfig config = {}, TerminalFaults faults = {}, TerminalPortOptions options = {});
  ~PtyTerminal();
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  // Registers the port and starts serving it; false when no pseudo terminal could be made.
  bool Start();
  void Stop();

  AtTerminal& terminal() { return terminal_; }
  SimPort* port() { return port_.get(); }
  int comNumber() const { return options_.comNumber; }
  // Bytes the terminal took from the host and said to it.
  uint64_t bytesIn() const { return bytesIn_.load(); }
  uint64_t bytesOut() const { return bytesOut_.load(); }
  // CPU seconds of the harness thread and the terminal's own thread (a benchmark leaves them out).
  double cpuSeconds() const;

 private:
  void Run();
  void WaitHostRead();

  AtTerminal terminal_;
  TerminalPortOptions options_;
  std::unique_ptr<SimPort> port_;
  int slave_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool wake_ = false;
  std::atomic<uint64_t> bytesIn_{0};
  std::atomic<uint64_t> bytesOut_{0};
};

}  // namespace sim
