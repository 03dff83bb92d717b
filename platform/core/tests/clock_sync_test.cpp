/*
 * Checks the scalable clock and the waiting objects built on it: events, their pollable
 * descriptors and WakeFd. Timing tests change the scale through ScaleGuard and measure real time
 * with steady_clock, which the scale does not touch. Descriptors are probed by poll with a zero
 * timeout, so those checks never block.
 */
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/sync.h"

using namespace platform;

namespace {
struct ScaleGuard {
  // The old scale is read in the initializer, before the body replaces it, and is put back at
  // scope end so that later tests start from it.
  explicit ScaleGuard(double s) : old(ClockScale()) { SetClockScale(s); }
  ~ScaleGuard() { SetClockScale(old); }
  double old;
};
long RealElapsed(std::chrono::steady_clock::time_point t0) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}
}  // namespace

TEST(Clock, ScaleMakesWaitsShorter) {
  ScaleGuard g(20);
  auto t0 = std::chrono::steady_clock::now();
  uint64_t s0 = NowMs();
  SleepMs(1000);  // 50 real ms
  long real = RealElapsed(t0);
  uint64_t scaled = NowMs() - s0;
  EXPECT_GE(real, 45);
  // The upper limit leaves room for a busy machine yet stays below the 1000 ms an unscaled sleep
  // would take.
  EXPECT_LT(real, 600);
  EXPECT_GE(scaled, 1000u);
  EXPECT_EQ(RealMs(1000), 50);
  // 1/20 ms would round down to no wait at all, so a positive time stays at least 1, while zero
  // and negative values pass through unchanged.
  EXPECT_EQ(RealMs(1), 1);
  EXPECT_EQ(RealMs(0), 0);
  EXPECT_EQ(RealMs(-1), -1);
}

TEST(Clock, ChangingTheScaleKeepsTimeMonotonic) {
  uint64_t a = NowMs();
  {
    ScaleGuard g(100);
    SleepMs(100);
  }
  uint64_t b = NowMs();
  // Going back from scale 100 to 1 must not pull the clock below a value already handed out.
  EXPECT_GE(b, a);
  EXPECT_EQ(ClockScale(), 1.0);
  SetClockScale(0);  // ignored
  SetClockScale(-3);
  EXPECT_EQ(ClockScale(), 1.0);
}

TEST(Clock, LocalTimeIsSane) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  EXPECT_GE(st.wYear, 2024);
  EXPECT_GE(st.wMonth, 1);
  EXPECT_LE(st.wMonth, 12);
  EXPECT_LT(st.wMilliseconds, 1000);
}

TEST(Event, ManualAndAutoReset) {
  Event manual(true), autoEv(false);
  EXPECT_FALSE(manual.Wait(0));
  manual.Set();
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));  // stays set
  manual.Reset();
  EXPECT_FALSE(manual.Wait(10));
  autoEv.Set();
  EXPECT_TRUE(autoEv.Wait(0));
  EXPECT_FALSE(autoEv.Wait(0));  // consumed
}

TEST(Event, WakesAnotherThreadAndItsFd) {
  // Manual reset matters here: Wait leaves the event set, so the descriptor is still readable in
  // the poll after the join.
  Event ev(true);
  int fd = ev.fd();
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ev.Set();
  });
  EXPECT_TRUE(ev.Wait(5000));
  t.join();
  EXPECT_EQ(poll(&p, 1, 0), 1);
  ev.Reset();
  EXPECT_EQ(poll(&p, 1, 0), 0);
}

TEST(Event, WaitTimesOutOnTheScaledClock) {
  ScaleGuard g(10);
  Event ev;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(ev.Wait(1000));  // 100 real ms
  long real = RealElapsed(t0);
  EXPECT_GE(real, 90);
  EXPECT_LT(real, 800);
}

TEST(WakeFd, WakesPoll) {
  WakeFd w;
  pollfd p{w.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  w.Wake();
  // Two wakes before a clear merge into one: a single Clear makes the descriptor quiet again.
  w.Wake();
  EXPECT_EQ(poll(&p, 1, 0), 1);
  w.Clear();
  EXPECT_EQ(poll(&p, 1, 0), 0);
}
