// The simulated host-mode target on a pseudo terminal: see pty_lod_target.h.
#include "sim/pty_lod_target.h"

#include <stdexcept>

#include "platform/clock.h"

namespace sim {

// Connects a LodTarget to a SimPort: Start() opens the port and hooks up Serve(), which feeds
// received bytes to the target and writes its answer back before any XOFF pause. Stop() drops the
// port but keeps the target's state.
PtyLodTarget::PtyLodTarget(LodTargetConfig config, PtyLodOptions options)
    : target_(std::move(config)), options_(std::move(options)) {}

PtyLodTarget::~PtyLodTarget() { Stop(); }

bool PtyLodTarget::Start() {
  // Lets go of an earlier port before the same COM number is registered again.
  Stop();
  SimPortOptions o;
  o.folder = options_.folder;
  o.friendlyName = CString(("Host Interface Port (COM" + std::to_string(options_.comNumber) + ")").c_str());
  try {
    port_ = std::make_unique<SimPort>(options_.comNumber, o);
  } catch (const std::exception&) {
    return false;
  }
  port_->SetReceiveBaud(options_.baud);
  port_->OnReceive([this](SimPort& port, std::string_view received) { Serve(port, received); });
  return true;
}

void PtyLodTarget::Stop() { port_.reset(); }

void PtyLodTarget::Serve(SimPort& port, std::string_view received) {
  target_.Receive(reinterpret_cast<const uint8_t*>(received.data()), received.size());
  LodBytes out = target_.TakeOutput();
  if (!out.empty()) port.Write(out.data(), out.size());
  if (options_.xoffEveryBytes == 0) return;
  sinceXoff_ += received.size();
  if (sinceXoff_ < options_.xoffEveryBytes) return;
  // The excess is not carried over, so one large chunk causes a single XOFF.
  sinceXoff_ = 0;
  ++xoffs_;
  port.Write("\x13", 1);
  platform::SleepMs(static_cast<uint64_t>(options_.xoffHoldMs));
  port.Write("\x11", 1);
}

}  // namespace sim
