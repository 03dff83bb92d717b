// The UART line model on times of the test's own: no clock is read, so every case is exact
// whatever the machine's load.
#include "sim/uart_line.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using sim::UartLine;
using Us = std::chrono::microseconds;

// 100000 baud: a byte every 100 us.
const UartLine::Clock::time_point t0{};
UartLine::Clock::time_point At(long us) { return t0 + Us(us); }

TEST(UartLine, CarriesBytesBackToBackAtItsRate) {
  UartLine line(100000, 1000);
  line.Send(10, At(0));
  struct Case {
    long us;
    size_t arrivedSoFar;
  } cases[] = {{0, 0}, {99, 0}, {100, 1}, {450, 4}, {1000, 10}, {5000, 10}};
  size_t total = 0;
  for (const Case& c : cases) {
    total += line.TakeArrived(At(c.us));
    EXPECT_EQ(total, c.arrivedSoFar) << c.us << " us";
  }
  EXPECT_EQ(line.InFlight(), 0u);
}

// A far end that looks late finds everything that arrived meanwhile: the line kept sending.
TEST(UartLine, ALateLookLosesNoLineTime) {
  UartLine line(100000, 1000);
  line.Send(500, At(0));
  EXPECT_EQ(line.TakeArrived(At(100)), 1u);
  EXPECT_EQ(line.TakeArrived(At(30000)), 299u) << "30 ms late: all that the line carried by then";
  EXPECT_EQ(line.ArrivalOf(1), At(30100));
  EXPECT_EQ(line.ArrivalOf(line.InFlight()), At(50000)) << "the rest still at the line's own pace";
  EXPECT_EQ(line.TakeArrived(At(50000)), 200u);
}

// Bytes sent while others are on their way follow them; on an idle line they start at once, so
// the line never runs ahead of its rate nor saves up time while idle.
TEST(UartLine, NewBytesFollowThoseOnTheirWayAndAnIdleLineSavesNothing) {
  UartLine line(100000, 1000);
  line.Send(10, At(0));
  line.Send(10, At(500));
  EXPECT_EQ(line.ArrivalOf(line.InFlight()), At(2000));
  EXPECT_EQ(line.TakeArrived(At(2000)), 20u);
  line.Send(3, At(9000));  // idle for 7 ms
  EXPECT_EQ(line.TakeArrived(At(9200)), 2u);
  EXPECT_EQ(line.TakeArrived(At(9300)), 1u);
}

// The transmit buffer takes no more than its size of bytes not yet arrived.
TEST(UartLine, TheTransmitBufferBoundsWhatItTakes) {
  UartLine line(100000, 100);
  EXPECT_EQ(line.Room(At(0)), 100u);
  line.Send(100, At(0));
  EXPECT_EQ(line.Room(At(0)), 0u);
  EXPECT_EQ(line.Room(At(2500)), 25u);
  EXPECT_EQ(line.Room(At(20000)), 100u) << "room also before the far end has looked";
  EXPECT_EQ(line.TakeArrived(At(20000)), 100u);
}

}  // namespace
