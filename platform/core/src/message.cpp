#include "platform/message.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

struct Entry {
  MessageTarget* target = nullptr;
  std::vector<std::thread::id> in_flight;  // threads delivering to the target right now
};

// Live targets by handle. Handles are numbers that are never reused, so a stale handle cannot
// reach a new window that happens to sit at the old address.
struct Registry {
  std::mutex mutex;
  std::condition_variable done;
  std::unordered_map<HANDLE, Entry> targets;
  uintptr_t next = 0x10000;
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives every static target
  return *r;
}

}  // namespace

// Marks one delivery in flight for its lifetime.
struct Delivery {
  MessageTarget* target = nullptr;
  HANDLE handle;
  explicit Delivery(HANDLE h) : handle(h) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.targets.find(h);
    if (it == r.targets.end() || it->second.target->retired_) return;
    target = it->second.target;
    it->second.in_flight.push_back(std::this_thread::get_id());
  }
  ~Delivery() {
    if (!target) return;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.targets.find(handle);
    if (it != r.targets.end()) {
      auto& v = it->second.in_flight;
      auto pos = std::find(v.begin(), v.end(), std::this_thread::get_id());
      if (pos != v.end()) v.erase(pos);
    }
    r.done.notify_all();
  }
};

MessageTarget::MessageTarget() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.next += 4;
  handle_ = reinterpret_cast<HANDLE>(r.next);
  r.targets[handle_].target = this;
}

MessageTarget::~MessageTarget() { Retire(); }

void MessageTarget::Retire() {
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    if (retired_) return;
    retired_ = true;
  }
  CancelPending();
  std::unique_lock lock(r.mutex);
  const auto me = std::this_thread::get_id();
  r.done.wait(lock, [&] {
    auto it = r.targets.find(handle_);
    if (it == r.targets.end()) return true;
    const auto& v = it->second.in_flight;
    return std::all_of(v.begin(), v.end(), [&](std::thread::id id) { return id == me; });
  });
  r.targets.erase(handle_);
}

}  // namespace platform

LRESULT SendMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  platform::Delivery d(window);
  return d.target ? d.target->DeliverSend(message, wparam, lparam) : 0;
}

BOOL PostMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  platform::Delivery d(window);
  return d.target && d.target->DeliverPost(message, wparam, lparam) ? TRUE : FALSE;
}

BOOL IsWindow(HWND window) {
  platform::Delivery d(window);
  return d.target ? TRUE : FALSE;
}
