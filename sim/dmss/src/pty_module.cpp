// The simulated module on a pseudo terminal: see pty_module.h.
#include "sim/pty_module.h"

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <stdexcept>

#include "platform/clock.h"

namespace sim {

PtyModule::PtyModule(ModuleConfig config, PtyOptions options) : module_(config), options_(std::move(options)) {}

PtyModule::~PtyModule() { Stop(); }

std::string PtyModule::devicePath() const { return port_ ? port_->linkPath() : std::string(); }

bool PtyModule::present() const { return port_ && port_->present(); }

bool PtyModule::HostHolds() const { return port_ && port_->DeviceOpen(); }

bool PtyModule::Start() {
  Stop();
  SimPortOptions o;
  o.folder = options_.folder;
  o.friendlyName = CString((options_.friendlyName + " (COM" + std::to_string(options_.comNumber) + ")").c_str());
  o.hardwareId = L"USB\\VID_2ECC&PID_3017";
  o.usb = true;
  o.holdSlave = false;  // the module must see a host that opens the port without a lock let go
  try {
    port_ = std::make_unique<SimPort>(options_.comNumber, o);
  } catch (const std::exception&) {
    return false;
  }
  port_->SetReceiveBaud(options_.baud);
  port_->OnReceive([this](SimPort& port, std::string_view received) { Serve(port, received); });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
    changing_ = false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void PtyModule::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  port_.reset();
}

double PtyModule::cpuSeconds() const {
  double seconds = port_ ? port_->CpuSeconds() : 0;
  clockid_t id;
  timespec ts{};
  if (thread_.joinable() && pthread_getcpuclockid(const_cast<std::thread&>(thread_).native_handle(), &id) == 0 &&
      clock_gettime(id, &ts) == 0)
    seconds += static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  return seconds;
}

// On the harness thread: the host's bytes in, the module's answer out.
void PtyModule::Serve(SimPort& port, std::string_view received) {
  bytesIn_ += received.size();
  module_.Receive(reinterpret_cast<const uint8_t*>(received.data()), received.size());
  Bytes out = module_.TakeOutput();
  // Nobody holds the port: what the module had to say is lost, as on a real line.
  if (!out.empty() && port.DeviceOpen()) port.Write(out.data(), out.size());
  std::lock_guard<std::mutex> lock(mutex_);
  ModuleMode next;
  if (!changing_ && module_.TakeModeChange(&next)) {
    changing_ = true;
    next_ = next;
    cv_.notify_all();
  }
}

void PtyModule::SwitchMode(ModuleMode next) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (changing_) return;
  changing_ = true;
  next_ = next;
  cv_.notify_all();
}

bool PtyModule::Pause(uint64_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t since = platform::NowMs();
  while (platform::NowMs() - since < ms)
    if (cv_.wait_for(lock, std::chrono::milliseconds(2), [this] { return stop_; })) return false;
  return !stop_;
}

// Carries out the mode changes: the port vanishes once the host has let go of it (or after a
// while, cutting it off) and comes back after the re-enumeration gap.
void PtyModule::Run() {
  for (;;) {
    ModuleMode next;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return stop_ || changing_; });
      if (stop_) return;
      next = next_;
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.hangupWaitMs);
      while (port_->DeviceOpen() && std::chrono::steady_clock::now() < until)
        if (cv_.wait_for(lock, std::chrono::milliseconds(2), [this] { return stop_; })) return;
    }
    port_->Vanish();
    module_.ResetInput();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      changing_ = false;
    }
    const int n = ++vanished_;
    if (module_.config().faults.noComeBackAt == n) {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return stop_; });
      return;
    }
    if (!Pause(static_cast<uint64_t>(options_.reenumGapMs))) return;
    module_.EnterMode(next);
    for (;;) {
      try {
        port_->Return();
        break;
      } catch (const std::exception&) {  // no pseudo terminal to be had just now: try again
        if (!Pause(2)) return;
      }
    }
    ++returned_;
  }
}

}  // namespace sim
