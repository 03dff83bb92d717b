// OwnerThread: a thread rule as a check. An object whose calls belong to one thread (the thread
// that opened it, a window's thread) claims that thread and checks each such call; a call from
// any other thread is a fault in the caller and fails loudly at once (a text on standard error
// naming the call, then abort), instead of racing quietly.
//
//   platform::OwnerThread owner_;
//   bool Open()  { owner_.Claim(); ... }
//   int Read()   { owner_.Check("CPort::Read"); ... }
//   void Close() { owner_.Check("CPort::Close"); ...; owner_.Release(); }
//
// Without an owner (never claimed, or released) every thread passes.
#pragma once

#include <atomic>
#include <thread>

namespace platform {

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
    if (!OnOwner()) Broken(call);
  }

 private:
  [[noreturn]] static void Broken(const char* call);

  std::atomic<std::thread::id> owner_{};
};

}  // namespace platform
