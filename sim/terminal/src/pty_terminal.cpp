// The simulated terminal on a pseudo terminal: see pty_terminal.h.
#include "sim/pty_terminal.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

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
  // A second descriptor of the slave side, to see what the host has not read yet.
  slave_ = ::open(port_->slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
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
  if (slave_ >= 0) ::close(slave_);
  slave_ = -1;
  port_.reset();
}

void PtyTerminal::WaitHostRead() {
  // What the terminal says at different times reaches the host in different reads, however slow
  // the host is to read (a test's faster clock shrinks the terminal's pauses): a timed report
  // waits until the host has taken what came before, a while at most (nobody may hold the port).
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  int queued = 0;
  while (slave_ >= 0 && ::ioctl(slave_, FIONREAD, &queued) == 0 && queued > 0 && std::chrono::steady_clock::now() < until) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stop_) return;
    cv_.wait_for(lock, std::chrono::microseconds(200));
  }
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
    // A timed report goes out apart from what the host has not read yet.
    if (terminal_.NextEventMs() <= platform::NowMs()) WaitHostRead();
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
