#include "platform/owner_thread.h"

#include <gtest/gtest.h>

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
  owner.Check("Read");  // returns
  OnOtherThread([&] { other = owner.OnOwner(); });
  EXPECT_FALSE(other);
  owner.Release();
  OnOtherThread([&] {
    other = owner.OnOwner();
    owner.Claim();  // the next opener may be another thread
  });
  EXPECT_TRUE(other);
  EXPECT_FALSE(owner.OnOwner());
}

TEST(OwnerThreadDeathTest, ACallOffTheOwnersThreadFailsLoudly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  platform::OwnerThread owner;
  owner.Claim();
  EXPECT_DEATH(OnOtherThread([&] { owner.Check("CComThrPort::Read"); }),
               "thread rule broken: CComThrPort::Read called off its owner's thread");
}

}  // namespace
