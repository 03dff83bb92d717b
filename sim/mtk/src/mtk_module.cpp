// The simulated MediaTek module: see sim/mtk_module.h.
#include "sim/mtk_module.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/clock.h"

namespace sim {

MtkModule::MtkModule(MtkModuleConfig config) : config_(std::move(config)), nv_(config_.nvFiles), user_(config_.userFiles) {}

MtkModule::~MtkModule() { Stop(); }

void MtkModule::Start() {
  thread_ = std::thread([this] { Run(); });
  if (!config_.usb || config_.plugInAfterMs < 0) {
    Later([this] { Reenumerate(config_.comNumber); });
  } else {
    Later([this] {
      if (Pause(config_.plugInAfterMs)) Reenumerate(config_.comNumber);
    });
  }
}

void MtkModule::Stop() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(portMutex_);
  port_.reset();
}

void MtkModule::Later(std::function<void()> action) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push_back(std::move(action));
  }
  cv_.notify_all();
}

bool MtkModule::Pause(int ms) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  return !cv_.wait_for(lock, std::chrono::milliseconds(platform::RealMs(ms)), [this] { return stop_; });
}

void MtkModule::Run() {
  for (;;) {
    std::function<void()> action;
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      action = std::move(queue_.front());
      queue_.pop_front();
    }
    action();
  }
}

// The port goes (once the host has let go of it, or after a while) and comes back as `newNumber`.
void MtkModule::Reenumerate(int newNumber) {
  std::unique_ptr<SimPort> old;
  {
    std::lock_guard<std::mutex> lock(portMutex_);
    old = std::move(port_);
  }
  if (old) {
    old->WaitPortClosed(3000);
    old->Vanish();
    com_ = 0;
    if (!Pause(config_.reenumGapMs)) return;
    if (old->number() == newNumber) {
      old->Return();
      com_ = newNumber;
      std::lock_guard<std::mutex> lock(portMutex_);
      port_ = std::move(old);
      return;
    }
    old.reset();
  }
  SimPortOptions options;
  options.folder = config_.folder;
  options.friendlyName = CString(("MediaTek USB Port (COM" + std::to_string(newNumber) + ")").c_str());
  options.usb = config_.usb;
  options.onReceive = [this](SimPort& p, std::string_view received) { Serve(p, received); };
  auto port = std::make_unique<SimPort>(newNumber, options);
  port->SetReceiveBaud(config_.baud);
  com_ = newNumber;
  std::lock_guard<std::mutex> lock(portMutex_);
  port_ = std::move(port);
}

void MtkModule::Serve(SimPort& port, std::string_view received) {
  bytesIn_ += received.size();
  std::lock_guard<std::mutex> lock(mutex_);
  buffer_.append(received);
  for (;;) {
    if (writeLeft_ > 0) {
      size_t n = std::min(writeLeft_, buffer_.size());
      regions_[writeRegion_].append(buffer_, 0, n);
      buffer_.erase(0, n);
      writeLeft_ -= n;
      if (writeLeft_ > 0) return;
      port.Write("BROM:OK " + std::to_string(regions_[writeRegion_].size()) + "\n");
      continue;
    }
    size_t end = buffer_.find_first_of("\r\n");
    if (end == std::string::npos) return;
    bool at = buffer_[end] == '\r';
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    if (line.empty()) continue;
    HandleLine(port, line, at);
  }
}

void MtkModule::HandleLine(SimPort& port, const std::string& line, bool at) {
  commands_.push_back(line);
  commandPorts_.push_back(port.number());
  auto ok = [&port](const std::string& body) { port.Write("\r\n" + body + "\r\nOK\r\n"); };
  if (at || line.rfind("AT", 0) == 0) {
    if (line == "AT+ESLP=0") {
      if (config_.answerSleep) port.Write("\r\nOK\r\n");
    } else if (line == "AT+CSUB") {
      if (config_.answerCsub) ok("+CSUB: V01");
    } else if (line == "AT+MCUCMD=3") {
      port.Write("\r\nOK\r\n");
    } else if (line == "AT+MCUCMD=15") {
      if (++batteryAsked_ > config_.batteryFailures) {
        if (config_.batteryDelayMs > 0) {
          Later([this] {
            if (!Pause(config_.batteryDelayMs)) return;
            std::lock_guard<std::mutex> lock(portMutex_);
            if (port_) port_->Write("\r\nOK\r\n");
          });
        } else {
          port.Write("\r\nOK\r\n");
        }
      }
    } else if (line == "AT+QFCT=36") {
      ok(config_.batterySwitchOff ? "Battery switch is OFF" : "Battery switch is ON");
    } else if (line == "AT+MCUCMD=14") {
      port.Write("\r\nOK\r\n");
      if (config_.usb) Later([this] { Reenumerate(config_.downloadComNumber ? config_.downloadComNumber : config_.comNumber); });
    } else if (line == "AT+EGMR=0,5") {
      port.Write(config_.egmrReply.empty() ? "\r\n+EGMR: \"" + config_.serialNumber + "\"\r\nOK\r\n" : config_.egmrReply);
    } else {
      port.Write("\r\nERROR\r\n");
    }
    return;
  }
  char region[128] = {};
  size_t n = 0;
  if (line.rfind("BROM:CONNECT", 0) == 0) {
    connect_ = line;
    char answer[64];
    std::snprintf(answer, sizeof answer, "BROM:OK %u %u\n", config_.bbChip, config_.extClock);
    port.Write(answer);
  } else if (std::sscanf(line.c_str(), "BROM:WRITE %127s %zu", region, &n) == 2) {
    writeRegion_ = region;
    writeLeft_ = n;
    regions_[writeRegion_];
    if (n == 0) port.Write("BROM:OK " + std::to_string(regions_[writeRegion_].size()) + "\n");
  } else if (line == "BROM:FORMAT") {
    char answer[64];
    std::snprintf(answer, sizeof answer, "BROM:OK %u %u %u\n", config_.formatKind, config_.formatAddress, config_.formatLength);
    port.Write(answer);
  } else if (line == "BROM:DONE") {
    port.Write("BROM:OK\n");
    int number = com_.load();
    if (config_.usb) Later([this, number] { Reenumerate(number); });
  } else if (line == "META:CONNECT" || line == "META:END") {
    port.Write(line == "META:CONNECT" ? "META:OK\n" : "META:OK\n");
  } else if (line.rfind("META:LIST ", 0) == 0) {
    std::string folder = line.substr(10);
    const auto& files = folder == "Z:\\" ? nv_ : user_;
    std::string answer;
    for (const std::string& f : files) answer += "META:FILE " + f + "\n";
    port.Write(answer + "META:END\n");
  } else if (line.rfind("META:DEL ", 0) == 0) {
    std::string name = line.substr(9);
    if (config_.refuseDeleteCode != 0) {
      port.Write("META:ERR " + std::to_string(config_.refuseDeleteCode) + "\n");
      return;
    }
    deleted_.push_back(name);
    for (auto* list : {&nv_, &user_}) list->erase(std::remove(list->begin(), list->end(), name), list->end());
    port.Write("META:OK\n");
  } else {
    port.Write(line.substr(0, 5) + "ERR 1\n");
  }
}

std::vector<std::string> MtkModule::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

int MtkModule::count(const std::string& command) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count(commands_.begin(), commands_.end(), command));
}

std::vector<std::string> MtkModule::commandsOn(int com) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> on;
  for (size_t i = 0; i < commands_.size(); ++i)
    if (commandPorts_[i] == com) on.push_back(commands_[i]);
  return on;
}

std::map<std::string, std::string> MtkModule::regions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return regions_;
}

std::vector<std::string> MtkModule::deleted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deleted_;
}

std::vector<std::string> MtkModule::nvFiles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nv_;
}

std::vector<std::string> MtkModule::userFiles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return user_;
}

std::string MtkModule::connectLine() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connect_;
}

}  // namespace sim
