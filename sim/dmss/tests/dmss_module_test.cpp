// The simulated module against the protocol's known frames, and its port's re-enumeration.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/portdir.h"
#include "sim/dmss_module.h"
#include "sim/pty_module.h"
#include "sim/simport.h"

using sim::Bytes;
using sim::DmssModule;
using sim::ModuleConfig;
using sim::ModuleMode;

namespace {

// Output left from an earlier call would come back here too, so each test takes the answer after
// every input.
Bytes Feed(DmssModule& m, const Bytes& in) {
  m.Receive(in.data(), in.size());
  return m.TakeOutput();
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

TEST(DmssModuleFrames, KnownFramesAndCrc) {
  // Values are as computed; on the wire the low byte comes first, so 0x954E is seen as 4E 95.
  struct Case {
    Bytes body;
    uint16_t crc;
  } cases[] = {{{0x06}, 0x954E}, {{0x02}, 0xD36A}, {{0x0C}, 0x3A14}, {{0x3A}, 0x6EA1}, {{0x13, 0x0C}, 0x7AD2}};
  for (const Case& c : cases) EXPECT_EQ(sim::Crc16X25(c.body.data(), c.body.size()), c.crc);
  EXPECT_EQ(sim::MakeFrame({0x06}), (Bytes{0x7E, 0x06, 0x4E, 0x95, 0x7E}));
  EXPECT_EQ(sim::MakeFrame({0x3A}, false), (Bytes{0x3A, 0xA1, 0x6E, 0x7E}));
  // Both body bytes need an escape and become four. The total of 8 also holds that neither CRC
  // byte had to be escaped.
  EXPECT_EQ(sim::MakeFrame({0x7E, 0x7D}).size(), 1u + 4u + 2u + 1u);
}

TEST(DmssModuleFrames, ModesAnswerAsTheProtocolSays) {
  ModuleConfig config;
  DmssModule m(config);
  // Normal mode on a DIAG port: an unknown command, then the switch to download mode.
  EXPECT_EQ(Feed(m, {0x7E, 0x0C, 0x14, 0x3A, 0x7E}), (Bytes{0x13, 0x0C, 0xD2, 0x7A, 0x7E}));
  // The same four bytes come back, since this answer has no leading flag.
  EXPECT_EQ(Feed(m, {0x3A, 0xA1, 0x6E, 0x7E}), (Bytes{0x3A, 0xA1, 0x6E, 0x7E}));
  ModuleMode next;
  ASSERT_TRUE(m.TakeModeChange(&next));
  EXPECT_EQ(next, ModuleMode::Download);
  // Without a PtyModule nobody carries out the mode change, so the test does. Until then the
  // module would treat the next frame as a normal-mode one.
  m.EnterMode(next);
  EXPECT_EQ(Feed(m, {0x7E, 0x06, 0x4E, 0x95, 0x7E}), (Bytes{0x7E, 0x02, 0x6A, 0xD3, 0x7E}));
  // A frame with a wrong CRC is counted and not answered.
  EXPECT_TRUE(Feed(m, {0x7E, 0x06, 0x4E, 0x96, 0x7E}).empty());
  EXPECT_EQ(m.held().badCrcFrames, 1);
  // write 32-bit at 0x2A000000, then GO.
  Bytes w{0x0F, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x03, 0x7E, 0x11, 0x22};
  // The data holds a 0x7E, which MakeFrame escapes. The programmer check further down shows that
  // the module restored it and did not take it for the end of the frame.
  EXPECT_EQ(Feed(m, sim::MakeFrame(w)), (Bytes{0x7E, 0x02, 0x6A, 0xD3, 0x7E}));
  EXPECT_EQ(Feed(m, sim::MakeFrame({0x05, 0x2A, 0x00, 0x00, 0x00})), (Bytes{0x7E, 0x02, 0x6A, 0xD3, 0x7E}));
  EXPECT_EQ(m.held().programmer, (Bytes{0x7E, 0x11, 0x22}));
  EXPECT_EQ(m.held().programmerBase, 0x2A000000u);
  ASSERT_TRUE(m.TakeModeChange(&next));
  EXPECT_EQ(next, ModuleMode::Streaming);
}

// Write 32-bit frames counted in the order they come: one refused with a NAK, one kept but not
// answered, and a module that answers none before it holds three (then all of them, in order).
TEST(DmssModuleFrames, Write32FaultsByFrameNumber) {
  const Bytes ack{0x7E, 0x02, 0x6A, 0xD3, 0x7E};
  // Writes one byte, 0xA0 plus its offset, at 0x2A000000 plus that offset, so the stored bytes
  // tell which frames got through.
  auto write = [](uint32_t offset) {
    return sim::MakeFrame({0x0F, 0x2A, 0x00, 0x00, static_cast<uint8_t>(offset), 0x00, 0x01, static_cast<uint8_t>(0xA0 + offset)});
  };
  ModuleConfig config;
  config.startMode = ModuleMode::Download;
  config.faults.nakWrite32At = 2;
  config.faults.silentToWrite32At = 3;
  DmssModule m(config);
  EXPECT_EQ(Feed(m, write(0)), ack);
  EXPECT_EQ(Feed(m, write(1)), sim::MakeFrame({0x03, 0x00, 0x02}));
  // Not answered, yet 0xA2 appears in the stored bytes below: the fault loses the ack, not the
  // data.
  EXPECT_TRUE(Feed(m, write(2)).empty());
  EXPECT_EQ(Feed(m, write(3)), ack);
  EXPECT_EQ(m.held().programmer, (Bytes{0xA0, 0x00, 0xA2, 0xA3}));  // the refused byte was not kept

  ModuleConfig late;
  late.startMode = ModuleMode::Download;
  late.faults.write32AcksFrom = 3;
  DmssModule l(late);
  EXPECT_TRUE(Feed(l, write(0)).empty());
  EXPECT_TRUE(Feed(l, write(1)).empty());
  // The third frame releases all three acks in one output, and the next frame gets just its own.
  EXPECT_EQ(Feed(l, write(2)), (Bytes{0x7E, 0x02, 0x6A, 0xD3, 0x7E, 0x7E, 0x02, 0x6A, 0xD3, 0x7E, 0x7E, 0x02, 0x6A, 0xD3, 0x7E}));
  EXPECT_EQ(Feed(l, write(3)), ack);
}

TEST(DmssModuleAt, NvCommands) {
  ModuleConfig config;
  // AT lines are ignored on a DIAG port, so the port kind has to be set before any command.
  config.portKind = sim::PortKind::Uart;
  DmssModule m(config);
  sim::NvItem item;
  item.kind = 0;
  item.length = 2;
  item.values = {{0x0A, 0x0B}};
  m.SetNvItem(300, item);
  // The first "\r" is the echoed line's own end; the answer brings its own "\r\n" in front.
  EXPECT_EQ(AsText(Feed(m, Text("ATE0\r\n"))), "ATE0\r\r\nOK\r\n");
  EXPECT_EQ(AsText(Feed(m, Text("ATE1\r\n"))), "\r\nOK\r\n");
  EXPECT_EQ(AsText(Feed(m, Text("AT+QNVR=300,0\r"))), "AT+QNVR=300,0\r\r\n+QNVR: \"0A0B\"\r\n\r\nOK\r\n");
  // The answer lists the item, a fixed 0, its kind and its length, but no value.
  EXPECT_EQ(AsText(Feed(m, Text("AT+QNVR=300\r"))), "AT+QNVR=300\r\r\n+QNVR: 300,0,0,2\r\n\r\nOK\r\n");
  EXPECT_EQ(AsText(Feed(m, Text("AT+QNVR=301,0\r"))), "AT+QNVR=301,0\r\r\nERROR\r\n");
  EXPECT_EQ(AsText(Feed(m, Text("AT+QNVW=300,0,\"0C0D\"\r"))), "AT+QNVW=300,0,\"0C0D\"\r\r\nOK\r\n");
  // Read back through the snapshot, so the write reached the store and was not merely answered
  // with OK.
  EXPECT_EQ(m.nvItems()[300].values[0], (Bytes{0x0C, 0x0D}));
  // One byte against the item's length of 2, so the write is refused.
  EXPECT_EQ(AsText(Feed(m, Text("AT+QNVW=300,0,\"0C\"\r"))), "AT+QNVW=300,0,\"0C\"\r\r\nERROR\r\n");
}

TEST(DmssModulePort, VanishesAndComesBackOnAModeChange) {
  platform::SetClockScale(10);
  sim::ScopedProgramFolder folder;
  sim::PtyOptions options;
  options.folder = folder.native();
  options.comNumber = 9;
  options.reenumGapMs = 1000;
  sim::PtyModule dev(ModuleConfig{}, options);
  ASSERT_TRUE(dev.Start());
  EXPECT_TRUE(platform::ComPortExists(9));
  // Non-blocking, so the read loop below can give up after about a second (200 rounds of 5 ms) if
  // no answer comes.
  int fd = open(dev.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);  // held as the port classes hold it
  const unsigned char diagSwitch[] = {0x3A, 0xA1, 0x6E, 0x7E};
  ASSERT_EQ(write(fd, diagSwitch, 4), 4);
  unsigned char echo[8] = {};
  ssize_t got = 0;
  for (int i = 0; i < 200 && got < 4; ++i) {
    // The answer may come in pieces; each read continues behind the bytes already there. A
    // negative result just means another round.
    ssize_t n = read(fd, echo + got, sizeof echo - static_cast<size_t>(got));
    if (n > 0) got += n;
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(got, 4);
  // The module waits for the host to let go of the port before it re-enumerates.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(platform::ComPortExists(9));
  EXPECT_EQ(dev.vanished(), 0);
  // The 200 ms above are well short of the default hangupWaitMs of 3000, so it is this close that
  // lets the port vanish and not the time limit.
  close(fd);
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    gone = !platform::ComPortExists(9);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(gone);
  bool back = false;
  // Starts only after the port was seen gone; otherwise the old port would pass for the new one.
  for (int i = 0; i < 400 && !back; ++i) {
    back = platform::ComPortExists(9);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(back);
  // Run enters the new mode before it brings the port back, so the mode is settled as soon as the
  // port exists. returned() is counted after that and could still lag here.
  EXPECT_EQ(dev.module().mode(), ModuleMode::Download);
  EXPECT_EQ(dev.vanished(), 1);
}
