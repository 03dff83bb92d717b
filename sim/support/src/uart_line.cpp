#include "sim/uart_line.h"

#include <algorithm>
#include <cmath>

namespace sim {

UartLine::UartLine(int baud, size_t txBuffer)
    : baud_(baud), txBuffer_(txBuffer), byteTime_(10.0 / static_cast<double>(baud)) {}

// The bytes in flight go back to back and the last arrives at lineFree_: the one j places
// before it arrives j byte times earlier.
size_t UartLine::Pending(Clock::time_point now) const {
  if (inFlight_ == 0 || now >= lineFree_) return 0;
  const double left = std::chrono::duration<double>(lineFree_ - now).count() / byteTime_.count();
  return std::min(inFlight_, static_cast<size_t>(std::ceil(left - 1e-9)));
}

size_t UartLine::Room(Clock::time_point now) const {
  const size_t pending = Pending(now);
  return pending >= txBuffer_ ? 0 : txBuffer_ - pending;
}

void UartLine::Settle(Clock::time_point now) {
  const size_t pending = Pending(now);
  arrived_ += inFlight_ - pending;
  inFlight_ = pending;
}

void UartLine::Send(size_t n, Clock::time_point now) {
  if (n == 0) return;
  Settle(now);
  // An idle line starts at once; a busy one carries the new bytes after those on their way.
  const Clock::time_point start = inFlight_ == 0 ? now : lineFree_;
  inFlight_ += n;
  lineFree_ = start + std::chrono::duration_cast<Clock::duration>(byteTime_ * static_cast<double>(n));
}

size_t UartLine::TakeArrived(Clock::time_point now) {
  Settle(now);
  const size_t arrived = arrived_;
  arrived_ = 0;
  return arrived;
}

UartLine::Clock::time_point UartLine::ArrivalOf(size_t k) const {
  return lineFree_ - std::chrono::duration_cast<Clock::duration>(byteTime_ * static_cast<double>(inFlight_ - k));
}

}  // namespace sim
