// The simulated module on a pseudo terminal, registered as a COM port in ComPorts.ini.
//
// The port is the pseudo-terminal harness (SimPort): ComPorts.ini names a symbolic link beside
// it that points at the slave side of a pseudo terminal, and the module answers on the harness
// thread. When the module changes mode it waits for the host to close the port (or a short
// while) and the port vanishes; after the re-enumeration gap (on the platform clock) it comes
// back on a new pseudo terminal. With a baud rate set, the module takes the host's bytes no
// faster than the line would carry them (10 bits a byte), so a host's writes are paced. What the
// module says while no host holds the port is lost, as on a real line.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "sim/dmss_module.h"
#include "sim/simport.h"

namespace sim {

struct PtyOptions {
  std::string folder;      // native folder that holds ComPorts.ini (the program folder)
  int comNumber = 7;
  int baud = 0;            // 0: unpaced
  int reenumGapMs = 1500;  // how long the port is absent, platform-clock milliseconds
  int hangupWaitMs = 3000; // real milliseconds to wait for the host to close before vanishing
  std::string friendlyName = "Orvex Modem Device";
};

class PtyModule {
 public:
  PtyModule(ModuleConfig config, PtyOptions options);
  ~PtyModule();
  PtyModule(const PtyModule&) = delete;
  PtyModule& operator=(const PtyModule&) = delete;

  // Registers the port and starts serving it; false when no pseudo terminal could be made.
  bool Start();
  void Stop();

  // The terminal around the module boots it into `next` (its controller was told so over its
  // own port): the port re-enumerates as for a mode change the module asked for itself.
  void SwitchMode(ModuleMode next);

  DmssModule& module() { return module_; }
  // Times the port vanished, and came back.
  int vanished() const { return vanished_.load(); }
  int returned() const { return returned_.load(); }
  bool present() const;
  // True while a host holds the module's port open.
  bool HostHolds() const;
  std::string devicePath() const;  // the link that ComPorts.ini names
  // Bytes the module took from the host.
  uint64_t bytesIn() const { return bytesIn_.load(); }
  // CPU seconds the module's own threads have used (so a benchmark can leave them out).
  double cpuSeconds() const;

 private:
  void Serve(SimPort& port, std::string_view received);
  void Run();
  // Sleeps `ms` on the platform clock; false when stopped meanwhile.
  bool Pause(uint64_t ms);

  DmssModule module_;
  PtyOptions options_;
  std::unique_ptr<SimPort> port_;
  std::thread thread_;  // carries out the mode changes
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool changing_ = false;  // a mode change waits for the host to close the port
  ModuleMode next_ = ModuleMode::Normal;
  std::atomic<int> vanished_{0};
  std::atomic<int> returned_{0};
  std::atomic<uint64_t> bytesIn_{0};
};

}  // namespace sim
