// UartLine: the host's side of a serial line as a UART sees it. Bytes the host writes go into
// the driver's transmit buffer (a few KiB); the UART sends them back to back, one every 10 bit
// times, and the far end has each byte once its last bit is in. The line is never faster than
// its baud rate, and it keeps sending while nobody looks: a far end that looks late finds every
// byte that has arrived meanwhile, so a late wake-up costs no line time.
//
// Pure arithmetic on the times it is given (no clock of its own), so it can be driven by the
// wall clock or by a test.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace sim {

class UartLine {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kDefaultTxBuffer = 4096;  // the kernel's transmit buffer

  explicit UartLine(int baud, size_t txBuffer = kDefaultTxBuffer);

  int baud() const { return baud_; }
  // Bytes the transmit buffer can take at `now` (those sent but not yet arrived included).
  size_t Room(Clock::time_point now) const;
  // `n` bytes enter the transmit buffer at `now`: they follow the bytes still on their way, or
  // start at once on an idle line.
  void Send(size_t n, Clock::time_point now);
  // Bytes that have arrived at the far end by `now` and were not counted before.
  size_t TakeArrived(Clock::time_point now);
  // Bytes sent and not yet arrived.
  size_t InFlight() const { return inFlight_; }
  // When the `k`-th byte still in flight (1: the next one) arrives; only with k <= InFlight().
  Clock::time_point ArrivalOf(size_t k) const;

 private:
  size_t Pending(Clock::time_point now) const;  // in flight at `now`
  void Settle(Clock::time_point now);           // arrivals by `now` move to arrived_

  int baud_;
  size_t txBuffer_;
  std::chrono::duration<double> byteTime_;  // 10 bit times
  size_t inFlight_ = 0;  // back to back, the last arriving at lineFree_
  size_t arrived_ = 0;   // arrived, not yet taken
  Clock::time_point lineFree_{};  // when the last byte in flight arrives
};

}  // namespace sim
