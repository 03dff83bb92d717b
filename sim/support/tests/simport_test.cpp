// The pseudo-terminal harness, driven through the serial handle the port classes build on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <string>

#include "platform/paths.h"
#include "platform/portdir.h"
#include "platform/serialhandle.h"
#include "sim/simport.h"

namespace {

// Each test gets its own temporary program folder and so its own ComPorts.ini, which lets several
// tests use the same COM number. The folder outlives the ports made in a test body.
class SimPortTest : public ::testing::Test {
 protected:
  sim::ScopedProgramFolder folder_;
};

// False when either the open or the configuration fails; after a failed configuration the handle
// is left as it is.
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
  // The list names the stable link, not the pty slave behind it, which changes when the device
  // returns.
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
  // The length is given because the text holds a zero byte. That byte and 0xff show that the line
  // is raw in this direction.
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
  // The rule for AT+ONCE is used up by the first of the two, so the second gets no answer.
  const char* cmds = "ATI\rAT+ONCE\rAT+ONCE\r";
  ASSERT_EQ(h.WriteAll(cmds, strlen(cmds), 1000), static_cast<long>(strlen(cmds)));
  char buf[64] = {};
  // 17 bytes are the 10 of "Module 1\r\n" and the 7 of "first\r\n".
  long got = h.ReadTimed(buf, 17, {0, 0, 2000});
  EXPECT_EQ(std::string(buf, static_cast<size_t>(got)), "Module 1\r\nfirst\r\n");
  // The marker begins at offset 4 and ends with the last byte, so the read returns all three
  // commands: the replies took nothing from the inbox.
  EXPECT_EQ(dev.ReadUntil("AT+ONCE\rAT+ONCE\r"), cmds);
}

TEST_F(SimPortTest, FaultPlansDropAndCorruptBytes) {
  // The plans give dropEvery, corruptEvery, dropNext and silent in that order. Over nine bytes,
  // every third loses c, f and i, and every fourth inverts d and h.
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
    // A new port for each case, so the byte count starts at zero.
    sim::SimPort dev(5);
    platform::SerialHandle h;
    ASSERT_TRUE(OpenRaw(h, 5));
    dev.SetSendFaults(c.plan);
    ASSERT_TRUE(dev.Write("abcdefghi"));
    char buf[16] = {};
    long got = h.ReadTimed(buf, c.expected.size(), {0, 0, 1000});
    // A failed read gives -1, which as a size would be huge; it is compared as an empty string
    // instead.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max(got, 0L))), c.expected);
  }
  sim::SimPort silent(6);
  silent.SetSilent(true);
  platform::SerialHandle h;
  ASSERT_TRUE(OpenRaw(h, 6));
  // The write succeeds although nothing reaches the host: silence is a fault of the line, not an
  // error for the sender.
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
  // The port is still in ComPorts.ini, but its link no longer leads anywhere.
  EXPECT_FALSE(platform::ComPortExists(9));
  char buf[8];
  // A hangup is an error (-1), unlike a timeout on a quiet line, which returns 0.
  EXPECT_EQ(h.ReadTimed(buf, 4, {0, 0, 1000}), -1) << "an open port sees the device go";
  EXPECT_LT(h.WriteAll("x", 1, 1000), 1);
  h.Close();
  dev.Return();
  ASSERT_TRUE(platform::ComPortExists(9));
  // The handle has to be opened again to reach the new pty; the old descriptor would stay dead.
  ASSERT_TRUE(OpenRaw(h, 9));
  ASSERT_TRUE(dev.Write("back"));
  EXPECT_EQ(h.ReadTimed(buf, 4, {0, 0, 1000}), 4);
  EXPECT_EQ(std::string(buf, 4), "back");
}

TEST_F(SimPortTest, ExclusiveOpenRefusesASecondHolder) {
  sim::SimPort dev(2);
  platform::SerialHandle a, b;
  // The harness holds the slave open itself by default, yet that does not count: only a port's
  // lock does.
  EXPECT_FALSE(dev.PortOpen());
  ASSERT_TRUE(a.Open(platform::ComPortDevicePath(2)));
  EXPECT_TRUE(dev.PortOpen()) << "the harness sees the port hold its device";
  EXPECT_FALSE(b.Open(platform::ComPortDevicePath(2)));
  // The second open fails on the lock, with the error a busy device gives.
  EXPECT_EQ(b.lastError(), EBUSY);
  a.Close();
  EXPECT_TRUE(dev.WaitPortClosed(100));
  // The refused handle can be used again once the lock is free.
  EXPECT_TRUE(b.Open(platform::ComPortDevicePath(2)));
}

TEST_F(SimPortTest, SttyShowsTheLineSettings) {
  sim::SimPort dev(11);
  platform::SerialHandle h;
  ASSERT_TRUE(h.Open(platform::ComPortDevicePath(11)));
  platform::LineSettings s;
  // Away from the 115200 that OpenRaw uses by default, so the speed seen must come from this call.
  s.baud = 57600;
  s.parity = platform::LineSettings::Parity::Odd;  // a pty keeps PARODD, not PARENB
  s.stopBits = platform::LineSettings::StopBits::Two;
  s.xonXoff = true;
  // 0x11 and 0x13 are what stty prints as ^Q and ^S. The harness starts with both characters
  // disabled, so they can only come from Configure.
  s.xonChar = 0x11;
  s.xoffChar = 0x13;
  ASSERT_TRUE(h.Configure(s));
  // Asked while the port is open, so an exclusive hold on the device may send Stty to its second
  // way.
  const std::string stty = dev.Stty();
  // The leading space matters: stty prints a setting that is off as "-ixon", which " ixon" does
  // not match.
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
  // The status a port starts with when its options do not set one.
  EXPECT_EQ(status, platform::kMsCtsOn | platform::kMsDsrOn | platform::kMsRlsdOn);
  dev.SetModemStatus(platform::kMsRingOn);
  ASSERT_TRUE(h.ModemStatus(status));
  // The new status replaces the old one; the three lines from before are off.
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
  // Runs on the pump thread, hence the mutex around `seen`.
  dev.OnReceive([&](sim::SimPort& port, std::string_view bytes) {
    std::lock_guard<std::mutex> lock(m);
    seen.append(bytes);
    // The size equals 10000 once, at the last byte, so "done" is sent once. The handler may call
    // Write because the port's own lock is not held while it runs.
    if (seen.size() == 10000) port.Write("done");
  });
  platform::SerialHandle h;
  ASSERT_TRUE(OpenRaw(h, 13));
  std::string data(10000, '\0');
  // 7 is odd, so i * 7 runs through all 256 byte values, control characters included. A line that
  // translated or swallowed one would show in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  ASSERT_EQ(h.WriteAll(data.data(), data.size(), 5000), 10000);
  char buf[4];
  // "done" tells that the handler has seen the whole burst, so `seen` can be compared without
  // further waiting.
  ASSERT_EQ(h.ReadTimed(buf, 4, {0, 0, 2000}), 4);
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(seen, data);
}

TEST_F(SimPortTest, AHandlerInTheOptionsGetsTheFirstBytes) {
  // A device that appears while a host looks for it: the host writes as soon as the port is
  // listed, and those bytes reach the handler, not the inbox.
  std::mutex m;
  // Declared before the port, so they outlive the pump thread that uses them through the handler.
  std::condition_variable cv;
  std::string seen;
  sim::SimPortOptions o;
  o.onReceive = [&](sim::SimPort&, std::string_view bytes) {
    std::lock_guard<std::mutex> lock(m);
    seen.append(bytes);
    cv.notify_all();
  };
  sim::SimPort dev(14, o);
  platform::SerialHandle h;
  ASSERT_TRUE(OpenRaw(h, 14));
  ASSERT_EQ(h.WriteAll("AT+CSUB\r", 8, 1000), 8);
  std::unique_lock<std::mutex> lock(m);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= 8; }));
  EXPECT_EQ(seen, "AT+CSUB\r");
  // With a handler set, nothing is left in the inbox.
  EXPECT_EQ(dev.Pending(), 0u);
}

TEST_F(SimPortTest, RegistersInTheFolderItIsGiven) {
  const CString other = platform::MakeTempFolder(L"simport");
  ASSERT_FALSE(other.IsEmpty());
  {
    sim::SimPortOptions o;
    o.folder = platform::NativePath(other);
    sim::SimPort dev(6, o);
    // rfind from position 0 tests whether the path starts with the folder.
    EXPECT_EQ(dev.linkPath().rfind(o.folder + "/", 0), 0u);
    EXPECT_FALSE(platform::ComPortExists(6)) << "the program folder's list does not name it";
    // The lookup reads the list in the current program folder, so switching to the other folder
    // makes the port visible.
    platform::SetProgramFolder(other);
    platform::ComPortEntry e;
    EXPECT_TRUE(platform::FindComPort(6, e));
    EXPECT_EQ(e.devicePath, dev.linkPath());
    EXPECT_TRUE(platform::ComPortExists(6));
    platform::SetProgramFolder(folder_.path());
  }
  // The port has been destroyed by now, and its section was removed from the list in its own
  // folder.
  platform::SetProgramFolder(other);
  EXPECT_FALSE(platform::ComPortExists(6)) << "gone from that list with the device";
  platform::SetProgramFolder(folder_.path());
  platform::RemoveTree(other);
}

// 96000 baud carries 9600 bytes a second: 4800 bytes take half a second, less the FIFO.
TEST_F(SimPortTest, PacesWhatItTakesAtTheBaudRate) {
  sim::SimPort dev(14);
  dev.SetReceiveBaud(96000);
  std::mutex m;
  std::condition_variable cv;
  std::string seen;
  // The largest single handover, to check that the pump splits what has arrived.
  size_t largest = 0;
  dev.OnReceive([&](sim::SimPort&, std::string_view bytes) {
    std::lock_guard<std::mutex> lock(m);
    seen.append(bytes);
    largest = std::max(largest, bytes.size());
    cv.notify_all();
  });
  platform::SerialHandle h;
  ASSERT_TRUE(OpenRaw(h, 14));
  std::string data(4800, '\0');
  // Successive bytes differ, so a lost or swapped piece shows in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(h.WriteAll(data.data(), data.size(), 5000), 4800);
  std::unique_lock<std::mutex> lock(m);
  cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= data.size(); });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(seen, data);
  // 4736 / 9600 is about 0.493 s.
  EXPECT_GE(seconds, (4800 - 64) / 9600.0);
  // Paced by the wall clock, a late wake-up is caught up: even a loaded machine stays within a
  // few times the line time (a wrong rate would miss the 5 s wait above altogether).
  EXPECT_LT(seconds, 2.5) << "the pacing keeps up with the line rate";
  EXPECT_LE(largest, 64u) << "no more than the FIFO at a time";
  // The handler needs this mutex. Held across the next write, it would block the pump, and the
  // host's write could stall on a full pty.
  lock.unlock();
  dev.SetReceiveBaud(0);
  ASSERT_EQ(h.WriteAll(data.data(), data.size(), 5000), 4800);
  lock.lock();
  const auto t1 = std::chrono::steady_clock::now();
  // Counts both rounds: 9600 bytes in all.
  cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= 2 * data.size(); });
  EXPECT_EQ(seen.size(), 2 * data.size());
  // Unpaced, the same bytes come faster than the line could have carried them.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count(), (4800 - 64) / 9600.0)
      << "unpaced again";
}

// CPU time of the calling thread alone; called in a handler, that is the pump's.
double ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

TEST_F(SimPortTest, CountsTheCpuOfItsThreadOverEveryPresence) {
  sim::SimPort dev(12);
  dev.OnReceive([](sim::SimPort& port, std::string_view) {
    const double start = ThreadCpu();
    // Burns 50 ms of CPU time, not wall time, so a busy machine makes the test slower but not
    // wrong.
    while (ThreadCpu() - start < 0.05) {
    }
    port.Write("k");
  });
  // A pump that waits uses next to nothing; one that spun would soon exceed this.
  EXPECT_LT(dev.CpuSeconds(), 0.04);
  double before = 0;
  for (int round = 0; round < 2; ++round) {
    platform::SerialHandle h;
    ASSERT_TRUE(OpenRaw(h, 12));
    ASSERT_EQ(h.WriteAll("x", 1, 1000), 1);
    char k = 0;
    // The answer is sent after the burn, so those 50 ms are already on the pump's clock when it
    // arrives.
    ASSERT_EQ(h.ReadTimed(&k, 1, {0, 0, 5000}), 1);
    h.Close();
    const double now = dev.CpuSeconds();
    EXPECT_GE(now - before, 0.05) << "round " << round;
    dev.Vanish();
    // Vanish ends the thread and its clock; the time must have moved into the port's total.
    EXPECT_GE(dev.CpuSeconds(), now) << "kept when the thread ends";
    before = dev.CpuSeconds();
    // The second round runs on a new thread whose clock starts at zero, so the total grows only if
    // the earlier time was kept.
    dev.Return();
  }
}

// Up to 500 checks 2 ms apart, about a second, and one last check at the end.
bool Eventually(const std::function<bool()>& check) {
  for (int i = 0; i < 500; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return check();
}

// Without holding the slave itself the harness sees any host close, also one without a lock.
TEST_F(SimPortTest, SeesTheDeviceOpenAndClosedWhenNotHoldingTheSlave) {
  sim::SimPortOptions o;
  o.holdSlave = false;
  sim::SimPort dev(15, o);
  dev.Reply("ping", "pong");
  EXPECT_FALSE(dev.DeviceOpen());
  for (int round = 0; round < 2; ++round) {
    // A plain open takes no lock, so DeviceOpen sees it and PortOpen does not.
    int fd = ::open(dev.linkPath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(dev.DeviceOpen());
    EXPECT_FALSE(dev.PortOpen()) << "no lock taken";
    ASSERT_EQ(::write(fd, "ping", 4), 4);
    char buf[4] = {};
    pollfd p = {fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    ASSERT_EQ(::read(fd, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "pong");
    // "ping" went into the inbox before "pong" was sent, so it is there without waiting.
    EXPECT_EQ(dev.Take(), "ping");
    ::close(fd);
    EXPECT_TRUE(Eventually([&] { return !dev.DeviceOpen(); }));
    // The second round repeats the checks on the new pty, where the reply rule still holds.
    if (round == 0) {
      dev.Vanish();
      EXPECT_FALSE(dev.DeviceOpen());
      dev.Return();
    }
  }
  // The port classes keep the harness's raw line settings.
  platform::SerialHandle h;
  ASSERT_TRUE(OpenRaw(h, 15));
  EXPECT_TRUE(dev.DeviceOpen());
  EXPECT_TRUE(dev.PortOpen());
  // With echo on, the pty would send the harness's own bytes back to it as if the host had written
  // them.
  EXPECT_EQ(dev.Settings().c_lflag & ECHO, 0u);
  h.Close();
  EXPECT_TRUE(Eventually([&] { return !dev.DeviceOpen(); }));
}

}  // namespace
