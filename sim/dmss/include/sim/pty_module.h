// The simulated module on a pseudo terminal, registered as a COM port in ComPorts.ini.
//
// The port is a symbolic link beside ComPorts.ini that points at the slave side of a pseudo
// terminal; ComPorts.ini names the link as the port's device. When the module changes mode it
// waits for the host to close the port (or a short while), closes its pseudo terminal and removes
// the link, so the port is absent; after the re-enumeration gap (on the platform clock) it comes
// back on a new pseudo terminal. With a baud rate set, the module takes the host's bytes no
// faster than the line would carry them (10 bits a byte), so a host's writes are paced.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "sim/dmss_module.h"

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

  DmssModule& module() { return module_; }
  // Times the port vanished, and came back.
  int vanished() const { return vanished_.load(); }
  int returned() const { return returned_.load(); }
  bool present() const { return present_.load(); }
  std::string devicePath() const;  // the link that ComPorts.ini names
  // Bytes the module took from the host, and the real seconds it spent serving them.
  uint64_t bytesIn() const { return bytesIn_.load(); }
  // CPU seconds the module's own thread has used (so a benchmark can leave them out).
  double cpuSeconds() const;

 private:
  bool OpenPty();
  void ClosePty();
  void Run();

  DmssModule module_;
  PtyOptions options_;
  int master_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> vanished_{0};
  std::atomic<int> returned_{0};
  std::atomic<bool> present_{false};
  std::atomic<uint64_t> bytesIn_{0};
};

// Writes (or replaces) the [COMn] section of ComPorts.ini in `folder`, and [Discovery] Auto=0
// when the file is new.
bool RegisterComPort(const std::string& folder, int comNumber, const std::string& device,
                     const std::string& friendlyName);

}  // namespace sim
