// The simulated MediaTek module on a pseudo terminal: its AT commands in normal mode, the flash
// library's download lines and the META library's file-system lines (the line protocol of
// modlibs/mtk, mtk/mtk_records.h).
//
// In the USB way (dynamic ports) the module is absent until it is plugged in, comes back as its
// download port after the baseband reset ("AT+MCUCMD=14"), and restarts after the flash under
// the same number; over the UART (fixed port) it stays on its one port.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/simport.h"

namespace sim {

struct MtkModuleConfig {
  std::string folder;            // native program folder (ComPorts.ini)
  int comNumber = 9;             // the module's port in normal mode
  bool usb = false;              // the USB way: re-enumeration as described above
  int downloadComNumber = 0;     // USB: the port after the baseband reset (0: comNumber)
  int plugInAfterMs = -1;        // USB: plugged in this long after Start (platform clock); -1 at once
  int reenumGapMs = 600;         // absent this long when it re-enumerates (platform clock)
  std::string serialNumber = "ABCDEFGHIJKLMNO0G";
  std::string egmrReply;         // the whole "AT+EGMR=0,5" reply when set
  bool answerSleep = true;       // "AT+ESLP=0" answered OK
  bool answerCsub = true;
  int batteryFailures = 0;       // "AT+MCUCMD=15" left unanswered this many times
  int batteryDelayMs = 0;        // "AT+MCUCMD=15" answered after this long (platform clock)
  bool batterySwitchOff = true;  // "AT+QFCT=36" says "Battery switch is OFF"
  uint32_t bbChip = 0x6261, extClock = 3;
  unsigned formatKind = 2, formatAddress = 0, formatLength = 0x10;
  std::vector<std::string> nvFiles;    // "Z:\" entries
  std::vector<std::string> userFiles;  // "C:\UFS" entries
  int refuseDeleteCode = 0;            // "META:DEL" answered with this error (0: never)
  int baud = 0;                        // the host's bytes paced as on a line of this rate (0: unpaced)
};

class MtkModule {
 public:
  explicit MtkModule(MtkModuleConfig config);
  ~MtkModule();
  MtkModule(const MtkModule&) = delete;
  MtkModule& operator=(const MtkModule&) = delete;

  void Start();
  void Stop();

  // What the module has received, in order: AT commands (without CR), library lines.
  std::vector<std::string> commands() const;
  int count(const std::string& command) const;
  // The commands that came on COMn.
  std::vector<std::string> commandsOn(int com) const;
  // Bytes of each region the flash wrote, and the names deleted, in order.
  std::map<std::string, std::string> regions() const;
  std::vector<std::string> deleted() const;
  std::vector<std::string> nvFiles() const;
  std::vector<std::string> userFiles() const;
  // The baud code and USB flag of the flash connection.
  std::string connectLine() const;
  // The port the module is on now (0 while it is absent).
  int currentCom() const { return com_.load(); }
  // Bytes the module has received from the host on all its ports.
  uint64_t bytesIn() const { return bytesIn_.load(); }
  const MtkModuleConfig& config() const { return config_; }

 private:
  void Serve(SimPort& port, std::string_view received);
  void HandleLine(SimPort& port, const std::string& line, bool at);
  void Later(std::function<void()> action);
  void Run();
  void Reenumerate(int newNumber);
  bool Pause(int ms);

  MtkModuleConfig config_;
  mutable std::mutex mutex_;  // state below
  std::vector<std::string> commands_;
  std::vector<int> commandPorts_;
  std::map<std::string, std::string> regions_;
  std::vector<std::string> deleted_;
  std::vector<std::string> nv_, user_;
  std::string connect_;
  std::string buffer_;
  std::string writeRegion_;
  size_t writeLeft_ = 0;
  int batteryAsked_ = 0;
  std::atomic<int> com_{0};
  std::atomic<uint64_t> bytesIn_{0};

  std::mutex portMutex_;
  std::unique_ptr<SimPort> port_;
  std::thread thread_;
  std::mutex queueMutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
};

}  // namespace sim
