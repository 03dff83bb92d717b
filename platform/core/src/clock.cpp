/*
 * Supplies a process-wide millisecond clock that can run faster or slower than real time, and the
 * Windows time calls on top of it. Readings are computed from an anchor pair and a scale, all
 * guarded by one mutex. Waits go the other way, dividing scaled milliseconds by the scale to get
 * real ones. The calendar functions at the end read the system's wall clock and ignore the scale.
 */
#include "platform/clock.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sys/time.h>
#include <thread>

namespace platform {
namespace {

using Steady = std::chrono::steady_clock;

struct ClockState {
  std::mutex m;
  double scale = 1.0;
  // Scaled time = scaled_at_anchor + (real - real_anchor) * scale.
  Steady::time_point real_anchor = Steady::now();
  double scaled_at_anchor = 0;

  ClockState() {
    if (const char* env = getenv("SUITE_CLOCK_SCALE")) {
      double v = strtod(env, nullptr);
      if (v > 0 && std::isfinite(v)) scale = v;
    }
  }
  // The caller holds m. With scale 10 and a zero anchor, 50 real milliseconds read as 500.
  double scaled_now_locked() const {
    std::chrono::duration<double, std::milli> real = Steady::now() - real_anchor;
    return scaled_at_anchor + real.count() * scale;
  }
};

ClockState& State() {
  static ClockState s;
  return s;
}

}  // namespace

void SetClockScale(double scale) {
  // Written as a negated comparison so that NaN is refused too.
  if (!(scale > 0) || !std::isfinite(scale)) return;
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.m);
  // The time reached so far is banked under the old scale before the new one applies, so the clock
  // does not jump. Going from 1 to 2 at 1000 makes 500 further real milliseconds read 2000.
  s.scaled_at_anchor = s.scaled_now_locked();
  s.real_anchor = Steady::now();
  s.scale = scale;
}

double ClockScale() {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.m);
  return s.scale;
}

uint64_t NowMs() {
  ClockState& s = State();
  std::lock_guard<std::mutex> lock(s.m);
  return static_cast<uint64_t>(s.scaled_now_locked());
}

void SleepMs(uint64_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  double real = static_cast<double>(ms) / ClockScale();
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(real));
}

// Rounds up so that a short wait does not become a zero one: 5 at scale 10 is 0.5, returned as 1.
// Zero and negative values pass through unchanged, keeping "no wait" and "no limit" intact.
int RealMs(int ms) {
  if (ms <= 0) return ms;
  double real = std::ceil(static_cast<double>(ms) / ClockScale());
  if (real < 1) return 1;
  if (real > 2147483647.0) return 2147483647;
  return static_cast<int>(real);
}

}  // namespace platform

// Wraps to 0 after 2^32 scaled milliseconds, about 49.7 days at scale 1; unsigned subtraction
// still gives correct shorter intervals.
DWORD GetTickCount() { return static_cast<DWORD>(platform::NowMs()); }
ULONGLONG GetTickCount64() { return platform::NowMs(); }
void Sleep(DWORD ms) { platform::SleepMs(ms); }

namespace {
void Fill(SYSTEMTIME* t, const struct tm& tm, long usec) {
  t->wYear = static_cast<WORD>(tm.tm_year + 1900);
  t->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  t->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  t->wDay = static_cast<WORD>(tm.tm_mday);
  t->wHour = static_cast<WORD>(tm.tm_hour);
  t->wMinute = static_cast<WORD>(tm.tm_min);
  t->wSecond = static_cast<WORD>(tm.tm_sec);
  t->wMilliseconds = static_cast<WORD>(usec / 1000);
}
}  // namespace

void GetLocalTime(SYSTEMTIME* time) {
  if (!time) return;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  time_t sec = tv.tv_sec;
  localtime_r(&sec, &tm);
  Fill(time, tm, tv.tv_usec);
}

void GetSystemTime(SYSTEMTIME* time) {
  if (!time) return;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  time_t sec = tv.tv_sec;
  gmtime_r(&sec, &tm);
  Fill(time, tm, tv.tv_usec);
}
