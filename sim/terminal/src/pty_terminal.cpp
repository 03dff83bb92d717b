// The simulated terminal on a pseudo terminal: see pty_terminal.h.
#include "sim/pty_terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>

#include "platform/clock.h"
#include "sim/simdevice.h"

namespace sim {

PtyTerminal::PtyTerminal(TerminalConfig config, TerminalFaults faults, TerminalPortOptions options)
    : terminal_(std::move(config), std::move(faults)), options_(std::move(options)) {}

PtyTerminal::~PtyTerminal() { Stop(); }

bool PtyTerminal::Start() {
  Stop();
  port_ = OpenSimulatorPort(options_.comNumber, UsbModemPortOptions(options_.folder, options_.friendlyName, options_.comNumber),
                            options_.baud, [this](SimPort&, std::string_view received) {
                              bytesIn_ += received.size();
                              terminal_.Receive(received.data(), received.size(), platform::NowMs());
                              {
                                std::lock_guard<std::mutex> lock(mutex_);
                                wake_ = true;
                              }
                              cv_.notify_all();
                            });
  if (!port_) return false;
  // A second descriptor of the slave side, to see what the host has not read yet.
  slave_ = ::open(port_->slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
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
  // the host is to read (a test's faster clock shrinks the terminal's pauses, and a loaded machine
  // can keep the host's reader from running for a long while): a timed report waits until the
  // host has taken what came before. Only while a port holds the device: with nobody reading,
  // the bytes wait for the next open, and so may the report.
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::seconds(3);
  auto nextLook = Clock::now();
  int queued = 0;
  while (slave_ >= 0 && ::ioctl(slave_, FIONREAD, &queued) == 0 && queued > 0 && Clock::now() < until) {
    if (Clock::now() >= nextLook) {
      if (!port_->PortOpen()) return;
      nextLook = Clock::now() + std::chrono::milliseconds(10);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (stop_) return;
    cv_.wait_for(lock, std::chrono::microseconds(200));
  }
}

double PtyTerminal::cpuSeconds() const { return SimulatorCpuSeconds(port_.get(), thread_); }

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
