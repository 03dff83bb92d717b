// A link held in memory for the engine's readers: bytes held from the start, and replies handed
// over one per write (each write of a frame or command gets the next reply). PrepareEngineReaders
// sets the process up for them.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "engines/download_link.h"
#include "platform/clock.h"
#include "platform/services.h"

// Once per process: the readers' second-long time-outs pass in milliseconds, and a message box
// is answered at once.
inline void PrepareEngineReaders() {
  static const bool ready = [] {
    platform::SetClockScale(1000);
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return IDOK; });
    return true;
  }();
  (void)ready;
}

class MemoryLink : public CDownloadLink {
 public:
  explicit MemoryLink(std::string held = {}, std::vector<std::string> replies = {}, std::string everyReply = {})
      : held_(std::move(held)), replies_(replies.begin(), replies.end()), everyReply_(std::move(everyReply)) {}
  bool Open(int, uint32_t) override { return open_ = true; }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  bool Write(const BYTE*, int) override {
    if (!replies_.empty()) {
      held_ += replies_.front();
      replies_.pop_front();
    } else {
      held_ += everyReply_;
    }
    return true;
  }
  bool Held(BYTE** bytes, int* count) override {
    *bytes = held_.empty() ? nullptr : reinterpret_cast<BYTE*>(held_.data());
    *count = static_cast<int>(held_.size());
    return true;
  }
  int Take(BYTE* out, int n) override {
    int k = std::min(n, static_cast<int>(held_.size()));
    if (k <= 0) return 0;
    std::memcpy(out, held_.data(), static_cast<size_t>(k));
    held_.erase(0, static_cast<size_t>(k));
    return k;
  }
  void Drop(int n) override { held_.erase(0, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(held_.size())))); }
  void Clear() override { held_.clear(); }
  bool WaitHeld(int count, int) override { return static_cast<int>(held_.size()) >= count; }
  CString Error() const override { return CString(); }

 private:
  std::string held_;
  std::deque<std::string> replies_;
  std::string everyReply_;
  bool open_ = false;
};
