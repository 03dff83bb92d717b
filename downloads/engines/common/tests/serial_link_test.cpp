// The download link over both port classes: opening, the held store (look, take, drop, clear),
// waits that end on arrival, at their time-out and when the device goes, and a receive store
// that filled up taking more once room is made.
#include "engines/download_link.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "sim/simport.h"

namespace {

constexpr int kCom = 5;

std::string HeldText(CDownloadLink& link) {
  BYTE* held = nullptr;
  int n = 0;
  link.Held(&held, &n);
  return n > 0 ? std::string(reinterpret_cast<const char*>(held), static_cast<size_t>(n)) : std::string();
}

class SerialLink : public ::testing::TestWithParam<int> {
 protected:
  SerialLink() : dev(kCom), link(MakeSerialLink(GetParam())) { platform::SetClockScale(1); }
  sim::ScopedProgramFolder folder;
  sim::SimPort dev;
  std::unique_ptr<CDownloadLink> link;
};

}  // namespace

TEST_P(SerialLink, OpenFailsWithThePortsOwnText) {
  EXPECT_FALSE(link->Open(9, 115200));
  EXPECT_FALSE(link->IsOpen());
  EXPECT_EQ(link->Error(), GetParam() == 0 ? CString(L"FAIL, Open com port 9 failed!")
                                           : CString(L"FAIL, Open thr com 9 failed, error:0x2!"));
}

TEST_P(SerialLink, HeldBytesAreLookedAtTakenDroppedAndCleared) {
  ASSERT_TRUE(link->Open(kCom, 921600));
  EXPECT_TRUE(link->IsOpen());
  const BYTE request[] = {'p', 'i', 'n', 'g'};
  ASSERT_TRUE(link->Write(request, 4));
  EXPECT_EQ(dev.ReadExactly(4), "ping");

  ASSERT_TRUE(dev.Write("hello world"));
  ASSERT_TRUE(link->WaitHeld(11, 5000));
  EXPECT_EQ(HeldText(*link), "hello world");
  EXPECT_EQ(HeldText(*link), "hello world");  // looking takes nothing
  BYTE five[8] = {};
  EXPECT_EQ(link->Take(five, 5), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(five), 5), "hello");
  link->Drop(1);
  EXPECT_EQ(HeldText(*link), "world");
  link->Clear();
  EXPECT_EQ(HeldText(*link), "");
  ASSERT_TRUE(dev.Write("again"));
  ASSERT_TRUE(link->WaitHeld(5, 5000));
  EXPECT_EQ(HeldText(*link), "again");
  link->Close();
  EXPECT_FALSE(link->IsOpen());
}

TEST_P(SerialLink, AWaitEndsOnArrivalOrAtItsTimeOut) {
  ASSERT_TRUE(link->Open(kCom, 921600));
  EXPECT_FALSE(link->WaitHeld(1, 100));  // nothing comes
  EXPECT_TRUE(link->WaitHeld(0, 0));

  std::thread later([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    dev.Write("0123456789");
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(link->WaitHeld(10, 60000));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30.0);
  later.join();
  EXPECT_EQ(HeldText(*link), "0123456789");

  // The device goes: a wait ends at its time-out rather than never.
  dev.Vanish();
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(link->WaitHeld(100, 200));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30.0);
  link->Close();
}

// A write to a device that has gone fails and says so in the port's own words.
TEST_P(SerialLink, AWriteToAVanishedDeviceFailsWithItsText) {
  ASSERT_TRUE(link->Open(kCom, 921600));
  dev.Vanish();
  const BYTE request[] = {'p', 'i', 'n', 'g'};
  EXPECT_FALSE(link->Write(request, 4));
  EXPECT_EQ(link->Error(), GetParam() == 0 ? CString(L"FATL, WriteFile Error = 5") : CString(L"FAIL, WriteFile else error"));
  link->Close();
}

// More than the threaded port's receive ring holds: once the engine drops what it has looked
// at, the port's reader takes the rest.
TEST_P(SerialLink, AFullStoreTakesMoreOnceRoomIsMade) {
  ASSERT_TRUE(link->Open(kCom, 921600));
  std::string burst(5000, 'x');
  for (size_t i = 0; i < burst.size(); i += 97) burst[i] = 'y';
  ASSERT_TRUE(dev.Write(burst));
  // The threaded port's ring holds at most 3071 bytes: its reader stops once they are in.
  ASSERT_TRUE(link->WaitHeld(3071, 5000));
  std::string got;
  while (got.size() < burst.size()) {
    if (!link->WaitHeld(1, 2000)) break;
    std::string held = HeldText(*link);
    got += held;
    link->Drop(static_cast<int>(held.size()));
  }
  EXPECT_EQ(got.size(), burst.size());
  EXPECT_TRUE(got == burst);

  // The same through Clear (which on the synchronous port also empties the driver's queue).
  ASSERT_TRUE(dev.Write(burst));
  ASSERT_TRUE(link->WaitHeld(3071, 5000));
  link->Clear();
  ASSERT_TRUE(dev.Write("tail"));
  got.clear();
  while (got.size() < 4 || got.compare(got.size() - 4, 4, "tail") != 0) {
    if (!link->WaitHeld(1, 2000)) break;
    std::string held = HeldText(*link);
    got += held;
    link->Drop(static_cast<int>(held.size()));
  }
  EXPECT_EQ(got.substr(got.size() - std::min<size_t>(got.size(), 4)), "tail");
  link->Close();
}

INSTANTIATE_TEST_SUITE_P(CommTypes, SerialLink, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param ? "Threaded" : "Sync"; });

TEST(SerialLinkKinds, OnlyTheTwoCommTypesMakeALink) {
  EXPECT_NE(MakeSerialLink(0), nullptr);
  EXPECT_NE(MakeSerialLink(1), nullptr);
  EXPECT_EQ(MakeSerialLink(2), nullptr);
  EXPECT_EQ(MakeSerialLink(-1), nullptr);
}
