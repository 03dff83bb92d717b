#include "platform/owner_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Runs `call` on a thread of its own and waits for it.
template <typename Call>
void OnOtherThread(Call call) {
  std::thread t(call);
  t.join();
}

TEST(OwnerThread, PassesWithoutAnOwnerAndOnTheOwnersThread) {
  platform::OwnerThread owner;
  bool other = false;
  OnOtherThread([&] { other = owner.OnOwner(); });
  EXPECT_TRUE(other) << "never claimed: every thread passes";
  owner.Claim();
  EXPECT_TRUE(owner.OnOwner());
  owner.Check("Step");  // returns
  OnOtherThread([&] { other = owner.OnOwner(); });
  EXPECT_FALSE(other);
  owner.Release();
  OnOtherThread([&] {
    other = owner.OnOwner();
    owner.Claim();
  });
  EXPECT_TRUE(other);
  EXPECT_FALSE(owner.OnOwner());
}

// One thread after the other, and nested calls of one thread, pass.
TEST(SingleUser, HandedFromThreadToThreadBetweenCalls) {
  platform::SingleUser user;
  {
    platform::SingleUser::Scope outer(user, "Close");
    platform::SingleUser::Scope inner(user, "Read");
  }
  OnOtherThread([&] { platform::SingleUser::Scope in(user, "Write"); });
  platform::SingleUser::Scope again(user, "Read");
}

// The first thread holds a call open until the second has come in.
void EnterWhileAnotherIsInside() {
  platform::SingleUser user;
  std::atomic<bool> inside{false};
  std::atomic<bool> leave{false};
  std::thread first([&] {
    platform::SingleUser::Scope in(user, "Read");
    inside = true;
    while (!leave) std::this_thread::yield();
  });
  while (!inside) std::this_thread::yield();
  {
    platform::SingleUser::Scope in(user, "ThreadedPortCore::Close");
  }
  leave = true;
  first.join();
}

TEST(ThreadRulesDeathTest, ACallFromTheWrongThreadFailsLoudly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  platform::OwnerThread owner;
  owner.Claim();
  EXPECT_DEATH(OnOtherThread([&] { owner.Check("CPage::HandleReply"); }),
               "thread rule broken: CPage::HandleReply called off its owner's thread");

  // A second thread comes in while the first is inside a call.
  EXPECT_DEATH(EnterWhileAnotherIsInside(),
               "thread rule broken: ThreadedPortCore::Close called while another thread is inside a call of the same "
               "object");
}

}  // namespace
