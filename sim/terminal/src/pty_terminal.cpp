// The simulated terminal on a pseudo terminal: see pty_terminal.h.
#include "sim/pty_terminal.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>

#include "platform/clock.h"

namespace sim {

PtyTerminal::PtyTerminal(TerminalConfig config, TerminalFaults faults, TerminalPortOptions options)
    : terminal_(std::move(config), std::move(faults)), options_(std::move(options)) {}

PtyTerminal::~PtyTerminal() { Stop(); }

bool PtyTerminal::Start() {
  Stop();
  SimPortOptions o;
  o.folder = options_.folder;
  o.friendlyName = CString((options_.friendlyName + " (COM" + std::to_string(options_.comNumber) + ")").c_str());
  o.hardwareId = L"USB\\VID_2ECC&PID_3017";
  o.usb = true;
  try {
    port_ = std::make_unique<SimPort>(options_.comNumber, o);
  } catch (const std::exception&) {
    return false;
  }
  port_->SetReceiveBaud(options_.baud);
  port_->OnReceive([this](SimPort&, std::string_view received) {
    bytesIn_ += received.size();
    terminal_.Receive(received.data(), received.size(), platform::NowMs());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      wake_ = true;
    }
    cv_.notify_all();
  });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void PtyTerminal::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  port_.reset();
}

double PtyTerminal::cpuSeconds() const {
  double seconds = port_ ? port_->CpuSeconds() : 0;
  clockid_t id;
  timespec ts{};
  if (thread_.joinable() && pthread_getcpuclockid(const_cast<std::thread&>(thread_).native_handle(), &id) == 0 &&
      clock_gettime(id, &ts) == 0)
    seconds += static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  return seconds;
}

// Speaks for the terminal: runs its timed events and writes what it says, each piece after the
// time the line needs to carry it.
void PtyTerminal::Run() {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    terminal_.Advance(platform::NowMs());
    const std::string out = terminal_.TakeOutput();
    if (!out.empty()) {
      if (options_.baud > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(static_cast<double>(out.size()) * 10.0 / options_.baud));
      port_->Write(out);
      bytesOut_ += out.size();
      continue;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (stop_) return;
    if (wake_) {
      wake_ = false;
      continue;
    }
    const uint64_t next = terminal_.NextEventMs();
    if (next == std::numeric_limits<uint64_t>::max()) {
      cv_.wait(lock, [this] { return stop_ || wake_; });
    } else {
      const uint64_t now = platform::NowMs();
      const int left = next > now ? platform::RealMs(static_cast<int>(std::min<uint64_t>(next - now, 60000))) : 0;
      cv_.wait_until(lock, Clock::now() + std::chrono::milliseconds(left), [this] { return stop_ || wake_; });
    }
  }
}

}  // namespace sim
