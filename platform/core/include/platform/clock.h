// The platform clock: every wait of engines, pages and ports uses it.
//
// Tests may run it faster with one scale factor for the process (SetClockScale, or the
// environment variable SUITE_CLOCK_SCALE read at the first use): at scale 10 a wait of 1000 ms
// takes 100 real ms and NowMs() advances ten times faster. The default is 1, real time.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

namespace platform {

void SetClockScale(double scale);  // values <= 0 are ignored
double ClockScale();
// Scaled monotonic milliseconds since an arbitrary start.
uint64_t NowMs();
// Sleeps a scaled duration.
void SleepMs(uint64_t ms);
// A scaled duration in real milliseconds (at least 1 for a positive duration), for poll() and
// condition-variable time-outs; negative stays negative (wait for ever), 0 stays 0.
int RealMs(int ms);

// Measures scaled time from its construction.
class Deadline {
 public:
  explicit Deadline(uint64_t ms) : end_(NowMs() + ms) {}
  bool Expired() const { return NowMs() >= end_; }
  // Scaled milliseconds left, 0 when expired.
  uint64_t LeftMs() const {
    uint64_t now = NowMs();
    return now >= end_ ? 0 : end_ - now;
  }

 private:
  uint64_t end_;
};

}  // namespace platform

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;

DWORD GetTickCount();
ULONGLONG GetTickCount64();
void Sleep(DWORD ms);
void GetLocalTime(SYSTEMTIME* time);
void GetSystemTime(SYSTEMTIME* time);
