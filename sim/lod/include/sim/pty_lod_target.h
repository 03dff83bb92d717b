// The simulated host-mode target on a pseudo terminal, registered as a COM port in
// ComPorts.ini beside the program (the SimPort harness). The target answers on the harness
// thread. With a baud rate it takes the host's bytes no faster than the line would carry them;
// with `xoffEveryBytes` it holds the host with XOFF after that many bytes, for `xoffHoldMs`
// (platform clock), and lets it go on with XON, as a target whose receive buffer fills.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "sim/lod_target.h"
#include "sim/simport.h"

namespace sim {

struct PtyLodOptions {
  std::string folder;  // native folder of ComPorts.ini (the program folder)
  int comNumber = 9;
  int baud = 0;        // 0: unpaced
  size_t xoffEveryBytes = 0;
  int xoffHoldMs = 20;
};

class PtyLodTarget {
 public:
  PtyLodTarget(LodTargetConfig config, PtyLodOptions options);
  ~PtyLodTarget();
  PtyLodTarget(const PtyLodTarget&) = delete;
  PtyLodTarget& operator=(const PtyLodTarget&) = delete;

  // Registers the port and starts serving it; false when no pseudo terminal could be made.
  bool Start();
  void Stop();

  LodTarget& target() { return target_; }
  SimPort* port() { return port_.get(); }
  int xoffsSent() const { return xoffs_.load(); }
  double cpuSeconds() const { return port_ ? port_->CpuSeconds() : 0; }

 private:
  void Serve(SimPort& port, std::string_view received);

  LodTarget target_;
  PtyLodOptions options_;
  std::unique_ptr<SimPort> port_;
  size_t sinceXoff_ = 0;
  std::atomic<int> xoffs_{0};
};

}  // namespace sim
