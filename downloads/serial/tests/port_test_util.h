// Shared pieces of the port tests: a program folder per test, the clock scale, waits and checksums.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "sim/simport.h"

namespace porttest {

// Sets the clock scale for one test and puts it back afterwards.
class ClockScale {
 public:
  explicit ClockScale(double scale) : previous_(platform::ClockScale()) { platform::SetClockScale(scale); }
  ~ClockScale() { platform::SetClockScale(previous_); }

 private:
  double previous_;
};

// Waits (real time) until the predicate holds.
inline bool WaitUntil(const std::function<bool()>& pred, int realMs = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Reads from a threaded port, `chunk` bytes at a time, until `size` bytes have come (or the wait
// ends); returns what came.
template <typename Port>
std::string ReadUntilSize(Port& port, size_t size, int chunk) {
  std::string got;
  std::vector<BYTE> buf(static_cast<size_t>(chunk));
  WaitUntil([&] {
    int k = port.Read(buf.data(), chunk);
    got.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(k));
    return got.size() >= size;
  });
  return got;
}

// WaitRx of an open threaded port whose device is `dev`: a time-out with nothing come, a wake on
// arrival long before the time-out, bytes already held, and a wait without time-out that Close
// ends with false. The port is closed afterwards.
template <typename Port>
void ExpectWaitRxWakesAndEndsOnClose(Port& port, sim::SimPort& dev) {
  EXPECT_FALSE(port.WaitRx(1, 30));
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    dev.Write("abc");
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(port.WaitRx(3, 5000));
  const auto took = std::chrono::steady_clock::now() - t0;
  writer.join();
  EXPECT_LT(took, std::chrono::milliseconds(2000)) << "the wait ends when the bytes arrive, not at its time-out";
  EXPECT_TRUE(port.WaitRx(2, 0)) << "bytes already held";
  std::atomic<bool> result{true};
  std::thread waiter([&] { result = port.WaitRx(100, -1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  port.Close();
  waiter.join();
  EXPECT_FALSE(result.load()) << "Close ends a wait without a time-out";
}

// Real milliseconds taken by the call.
inline long RealMsOf(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

// A stream checksum that depends on order (FNV-1a, 64 bit).
struct Checksum {
  uint64_t h = 1469598103934665603ull;
  uint64_t bytes = 0;
  void Add(const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
      h ^= p[i];
      h *= 1099511628211ull;
    }
    bytes += n;
  }
};

// A deterministic pseudo-random payload.
inline std::string Payload(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed | 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

// Texts collected from another thread.
class Collector {
 public:
  void Add(std::string s) {
    std::lock_guard<std::mutex> lock(m_);
    items_.push_back(std::move(s));
    cv_.notify_all();
  }
  std::vector<std::string> Items() const {
    std::lock_guard<std::mutex> lock(m_);
    return items_;
  }
  bool WaitCount(size_t n, int realMs = 3000) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(realMs), [&] { return items_.size() >= n; });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_);
    items_.clear();
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> items_;
};

// Flags of the slave's termios as stty shows them: each wanted word must be in `stty -a`.
inline void ExpectStty(const sim::SimPort& dev, const std::vector<std::string>& wanted) {
  const std::string stty = " " + dev.Stty();
  if (std::getenv("PORT_TEST_SHOW_STTY")) std::printf("%s\n", stty.c_str());
  for (const auto& w : wanted) {
    // match a whole word: " ixon" must not match " ixoff"
    bool found = false;
    for (size_t at = stty.find(w); at != std::string::npos; at = stty.find(w, at + 1)) {
      char before = at > 0 ? stty[at - 1] : ' ';
      char after = at + w.size() < stty.size() ? stty[at + w.size()] : ' ';
      if ((before == ' ' || before == '\n' || before == ';' || w[0] == ' ') &&
          (after == ' ' || after == '\n' || after == ';' || w.back() == ' ')) {
        found = true;
        break;
      }
    }
    EXPECT_TRUE(found) << "stty lacks '" << w << "':\n" << stty;
  }
}

}  // namespace porttest
