// The pseudo-terminal harness, driven through the serial handle the port classes build on.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/portdir.h"
#include "platform/serialhandle.h"
#include "sim/simport.h"

namespace {

class SimPortTest : public ::testing::Test {
 protected:
  sim::ScopedProgramFolder folder_;
};

bool OpenRaw(platform::SerialHandle& h, int com, uint32_t baud = 115200) {
  if (!h.Open(platform::ComPortDevicePath(com))) return false;
  platform::LineSettings s;
  s.baud = baud;
  return h.Configure(s);
}

TEST_F(SimPortTest, RegistersItsSlaveAsTheComPort) {
  sim::SimPortOptions o;
  o.friendlyName = L"Orvex Modem Device (COM7)";
  sim::SimPort dev(7, o);
  platform::ComPortEntry e;
  ASSERT_TRUE(platform::FindComPort(7, e));
  EXPECT_EQ(e.devicePath, dev.linkPath());
  EXPECT_EQ(e.friendlyName, CString(L"Orvex Modem Device (COM7)"));
  EXPECT_FALSE(platform::ComPortExists(8));
}

TEST_F(SimPortTest, CarriesBytesBothWays) {
  sim::SimPort dev(3);
  platform::SerialHandle h;
  ASSERT_TRUE(OpenRaw(h, 3));
  ASSERT_EQ(h.WriteAll("AT\r", 3, 1000), 3);
  EXPECT_EQ(dev.ReadExactly(3), "AT\r");
  ASSERT_TRUE(dev.Write(std::string("\r\nOK\r\n\x00\xff", 8)));
  char buf[16] = {};
  EXPECT_EQ(h.ReadTimed(buf, 8, {0, 0, 1000}), 8);
  EXPECT_EQ(std::string(buf, 8), std::string("\r\nOK\r\n\x00\xff", 8));
}

TEST_F(SimPortTest, AnswersScriptedRepliesAndKeepsTheInbox) {
  sim::SimPort dev(4);
  dev.Reply("ATI\r", "Module 1\r\n");
  dev.Reply("AT+ONCE\r", "first\r\n", 0, true);
  platform::SerialHandle h;
  ASSERT_TRUE(OpenRaw(h, 4));
  const char* cmds = "ATI\rAT+ONCE\rAT+ONCE\r";
  ASSERT_EQ(h.WriteAll(cmds, strlen(cmds), 1000), static_cast<long>(strlen(cmds)));
  char buf[64] = {};
  long got = h.ReadTimed(buf, 17, {0, 0, 2000});
  EXPECT_EQ(std::string(buf, static_cast<size_t>(got)), "Module 1\r\nfirst\r\n");
  EXPECT_EQ(dev.ReadUntil("AT+ONCE\rAT+ONCE\r"), cmds);
}

TEST_F(SimPortTest, FaultPlansDropAndCorruptBytes) {
  struct Case {
    const char* name;
    sim::FaultPlan plan;
    std::string expected;
  } cases[] = {
      {"drop every third", {3, 0, 0, false}, "abdegh"},
      {"corrupt every fourth", {0, 4, 0, false}, std::string("abc") + static_cast<char>(~'d') + "efg" + static_cast<char>(~'h') + "i"},
      {"drop the first two", {0, 0, 2, false}, "cdefghi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimPort dev(5);
    platform::SerialHandle h;
    ASSERT_TRUE(OpenRaw(h, 5));
    dev.SetSendFaults(c.plan);
    ASSERT_TRUE(dev.Write("abcdefghi"));
    char buf[16] = {};
    long got = h.ReadTimed(buf, c.expected.size(), {0, 0, 1000});
    EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max(got, 0L))), c.expected);
  }
  sim::SimPort silent(6);
  silent.SetSilent(true);
  platform::SerialHandle h;
  ASSERT_TRUE(OpenRaw(h, 6));
  ASSERT_TRUE(silent.Write("never"));
  char buf[8];
  EXPECT_EQ(h.ReadTimed(buf, 5, {0, 0, 100}), 0);
}

TEST_F(SimPortTest, VanishesAndComesBackThroughTheDirectory) {
  sim::SimPort dev(9);
  platform::SerialHandle h;
  ASSERT_TRUE(OpenRaw(h, 9));
  const std::string first = dev.slavePath();
  dev.Vanish();
  EXPECT_FALSE(platform::ComPortExists(9));
  char buf[8];
  EXPECT_EQ(h.ReadTimed(buf, 4, {0, 0, 1000}), -1) << "an open port sees the device go";
  EXPECT_LT(h.WriteAll("x", 1, 1000), 1);
  h.Close();
  dev.Return();
  ASSERT_TRUE(platform::ComPortExists(9));
  ASSERT_TRUE(OpenRaw(h, 9));
  ASSERT_TRUE(dev.Write("back"));
  EXPECT_EQ(h.ReadTimed(buf, 4, {0, 0, 1000}), 4);
  EXPECT_EQ(std::string(buf, 4), "back");
}

TEST_F(SimPortTest, ExclusiveOpenRefusesASecondHolder) {
  sim::SimPort dev(2);
  platform::SerialHandle a, b;
  EXPECT_FALSE(dev.PortOpen());
  ASSERT_TRUE(a.Open(platform::ComPortDevicePath(2)));
  EXPECT_TRUE(dev.PortOpen()) << "the harness sees the port hold its device";
  EXPECT_FALSE(b.Open(platform::ComPortDevicePath(2)));
  EXPECT_EQ(b.lastError(), EBUSY);
  a.Close();
  EXPECT_TRUE(dev.WaitPortClosed(100));
  EXPECT_TRUE(b.Open(platform::ComPortDevicePath(2)));
}

TEST_F(SimPortTest, SttyShowsTheLineSettings) {
  sim::SimPort dev(11);
  platform::SerialHandle h;
  ASSERT_TRUE(h.Open(platform::ComPortDevicePath(11)));
  platform::LineSettings s;
  s.baud = 57600;
  s.parity = platform::LineSettings::Parity::Odd;  // a pty keeps PARODD, not PARENB
  s.stopBits = platform::LineSettings::StopBits::Two;
  s.xonXoff = true;
  s.xonChar = 0x11;
  s.xoffChar = 0x13;
  ASSERT_TRUE(h.Configure(s));
  const std::string stty = dev.Stty();
  for (const char* want : {"speed 57600 baud", " cs8", " parodd", " cstopb", " -crtscts", " ixon",
                           " ixoff", "start = ^Q", "stop = ^S"})
    EXPECT_NE(stty.find(want), std::string::npos) << want << "\n" << stty;
}

TEST_F(SimPortTest, SimulatesModemLinesAndLineErrors) {
  sim::SimPort dev(12);
  platform::SerialHandle h;
  ASSERT_TRUE(OpenRaw(h, 12));
  DWORD status = 0;
  ASSERT_TRUE(h.ModemStatus(status));
  EXPECT_EQ(status, platform::kMsCtsOn | platform::kMsDsrOn | platform::kMsRlsdOn);
  dev.SetModemStatus(platform::kMsRingOn);
  ASSERT_TRUE(h.ModemStatus(status));
  EXPECT_EQ(status, platform::kMsRingOn);
  EXPECT_EQ(h.TakeLineErrors(), 0u);
  dev.InjectLineErrors(platform::kCeFrame);
  EXPECT_EQ(h.TakeLineErrors(), platform::kCeFrame);
  EXPECT_EQ(h.TakeLineErrors(), 0u) << "errors are cleared by the check";
}

TEST_F(SimPortTest, HandlerSeesEveryByteOfABurst) {
  sim::SimPort dev(13);
  std::mutex m;
  std::string seen;
  dev.OnReceive([&](sim::SimPort& port, std::string_view bytes) {
    std::lock_guard<std::mutex> lock(m);
    seen.append(bytes);
    if (seen.size() == 10000) port.Write("done");
  });
  platform::SerialHandle h;
  ASSERT_TRUE(OpenRaw(h, 13));
  std::string data(10000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  ASSERT_EQ(h.WriteAll(data.data(), data.size(), 5000), 10000);
  char buf[4];
  ASSERT_EQ(h.ReadTimed(buf, 4, {0, 0, 2000}), 4);
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(seen, data);
}

}  // namespace
