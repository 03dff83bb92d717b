// Events and wake-ups for the suite's threads. Mutexes are std::mutex.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// A Win32-like event: manual reset (stays set until Reset) or auto reset (one Wait consumes it).
// fd() is readable while the event is set, for poll() loops; it is made on first use.
class Event {
 public:
  explicit Event(bool manualReset = true, bool initiallySet = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits up to `ms` scaled milliseconds (negative: for ever); true when the event was set.
  bool Wait(int ms);
  int fd();

 private:
  void update_fd_locked();
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool manual_;
  bool set_;
  int fd_ = -1;
  bool fd_readable_ = false;
};

// An eventfd to wake a thread blocked in poll(): Wake() makes fd() readable until Clear().
class WakeFd {
 public:
  WakeFd();
  ~WakeFd();
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;
  void Wake();
  void Clear();
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace platform
