/*
 * Provides an event that threads can wait on and that can also show its state through an eventfd
 * for poll loops. Changes to the flag are made under the mutex and followed by update_fd_locked,
 * which brings the descriptor into line. WakeFd is a bare eventfd without a flag.
 */
#include "platform/sync.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace platform {

Event::Event(bool manualReset, bool initiallySet) : manual_(manualReset), set_(initiallySet) {}

Event::~Event() {
  if (fd_ >= 0) close(fd_);
}

// Needs m_ held. fd_readable_ records whether a count is pending, so repeated Set calls write
// once.
void Event::update_fd_locked() {
  if (fd_ < 0) return;
  if (set_ && !fd_readable_) {
    uint64_t one = 1;
    if (write(fd_, &one, sizeof(one)) == sizeof(one)) fd_readable_ = true;
  } else if (!set_ && fd_readable_) {
    uint64_t v;
    if (read(fd_, &v, sizeof(v)) == sizeof(v)) fd_readable_ = false;
  }
}

void Event::Set() {
  {
    std::lock_guard<std::mutex> lock(m_);
    set_ = true;
    update_fd_locked();
  }
  // A manual event frees all waiters; an automatic one is used up by a single waiter.
  if (manual_) cv_.notify_all();
  else cv_.notify_one();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(m_);
  set_ = false;
  update_fd_locked();
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(m_);
  return set_;
}

bool Event::Wait(int ms) {
  std::unique_lock<std::mutex> lock(m_);
  auto ready = [this] { return set_; };
  bool ok;
  if (ms < 0) {
    cv_.wait(lock, ready);
    ok = true;
  } else {
    ok = cv_.wait_for(lock, std::chrono::milliseconds(RealMs(ms)), ready);
  }
  // Consumed before the lock is released, so no second waiter sees the same Set.
  if (ok && !manual_) {
    set_ = false;
    update_fd_locked();
  }
  return ok;
}

int Event::fd() {
  std::lock_guard<std::mutex> lock(m_);
  if (fd_ < 0) {
    fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    fd_readable_ = false;
    // Carries over a Set made before the descriptor existed.
    update_fd_locked();
  }
  return fd_;
}

WakeFd::WakeFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeFd::~WakeFd() {
  if (fd_ >= 0) close(fd_);
}

void WakeFd::Wake() {
  uint64_t one = 1;
  ssize_t r = write(fd_, &one, sizeof(one));
  (void)r;
}

void WakeFd::Clear() {
  uint64_t v;
  // One read takes all wakes gathered so far, and returns at once when there are none.
  ssize_t r = read(fd_, &v, sizeof(v));
  (void)r;
}

}  // namespace platform
