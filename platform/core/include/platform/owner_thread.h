// Thread rules as checks. A call from the wrong thread is a fault in the caller and fails loudly
// at once (a text on standard error naming the call, then abort), instead of racing quietly.
//
// OwnerThread: calls that belong to one fixed thread (a window's thread). The owner claims it;
// each such call checks; without an owner (never claimed, or released) every thread passes.
//
//   platform::OwnerThread owner_;
//   void OnInit()  { owner_.Claim(); }
//   void Step()    { owner_.Check("CPage::Step"); ... }
//
// SingleUser: calls that one thread at a time may make, while the object may be handed from
// thread to thread between calls (a port opened on a start thread and then used by the window's
// thread). Each call holds a Scope; a second thread entering while the first is inside fails.
//
//   platform::SingleUser user_;
//   int Read() { platform::SingleUser::Scope in(user_, "CPort::Read"); ... }
#pragma once

#include <atomic>
#include <thread>

namespace platform {

namespace thread_rules {
// Writes the broken rule and aborts.
[[noreturn]] void Broken(const char* call, const char* rule);
}  // namespace thread_rules

class OwnerThread {
 public:
  // The calling thread becomes the owner.
  void Claim() { owner_.store(std::this_thread::get_id(), std::memory_order_relaxed); }
  // No owner: the next Claim may come from any thread.
  void Release() { owner_.store(std::thread::id(), std::memory_order_relaxed); }
  // True without an owner or on the owner's thread.
  bool OnOwner() const {
    const std::thread::id owner = owner_.load(std::memory_order_relaxed);
    return owner == std::thread::id() || owner == std::this_thread::get_id();
  }
  // Fails loudly (never returns) when called off the owner's thread; `call` names the call.
  void Check(const char* call) const {
    if (!OnOwner()) thread_rules::Broken(call, "called off its owner's thread");
  }

 private:
  std::atomic<std::thread::id> owner_{};
};

class SingleUser {
 public:
  // Inside the call from construction to destruction; the same thread may nest.
  class Scope {
   public:
    Scope(SingleUser& user, const char* call) : user_(user) { user_.Enter(call); }
    ~Scope() { user_.Leave(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    SingleUser& user_;
  };

 private:
  void Enter(const char* call) {
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id none;
    if (user_.compare_exchange_strong(none, self, std::memory_order_acquire)) {
      depth_ = 1;
    } else if (none == self) {
      ++depth_;
    } else {
      thread_rules::Broken(call, "called while another thread is inside a call of the same object");
    }
  }
  void Leave() {
    if (--depth_ == 0) user_.store(std::thread::id(), std::memory_order_release);
  }

  std::atomic<std::thread::id> user_{};
  int depth_ = 0;  // only the user touches it
};

}  // namespace platform
