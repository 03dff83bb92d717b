// CComThrPort against the pseudo-terminal harness.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/services.h"
#include "port_test_util.h"
#include "serial/com_thr_port.h"

namespace {

using porttest::Collector;

// Fixture for the port tests. It records message boxes in boxes_ instead of showing them and
// answers each with IDOK, so a test can check which boxes came up, or that none did.
class ComThrPortTest : public ::testing::Test {
 protected:
  // The handler captures this, so it must not outlive the fixture. SetMessageBoxHandler hands back
  // the handler it replaces, which TearDown needs.
  void SetUp() override {
    previous_ = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
      boxes_.Add(CStringA(r.text).GetString());
      return IDOK;
    });
  }
  void TearDown() override { platform::SetMessageBoxHandler(previous_); }
  // Only fills in the record and opens nothing. A test that wants other settings changes the
  // fields after this call and before Open; bRTS in particular is set to 1 here.
  void Prepare(CComThrPort& port, int com, uint32_t baud = 115200) {
    port.nPort = com;
    port.nBaud = baud;
    port.nDataBits = 8;
    port.bDTR = 1;
    port.bRTS = 1;
  }
  sim::ScopedProgramFolder folder_;
  Collector boxes_;
  platform::MessageBoxHandler previous_;
};

TEST_F(ComThrPortTest, OpensOnceAndClosesQuickly) {
  sim::SimPort dev(3);
  CComThrPort port;
  Prepare(port, 3);
  ASSERT_TRUE(port.Open());
  // Taken before the second Open, so the comparison shows that a repeated Open returns true and
  // keeps the running reader.
  const auto reader = port.hReadThread.get_id();
  EXPECT_TRUE(port.Open());
  EXPECT_EQ(port.hReadThread.get_id(), reader) << "one pair of threads";
  EXPECT_LT(porttest::RealMsOf([&] { port.Close(); }), 500);
  EXPECT_FALSE(port.IsOpen());
  // A second Close must be harmless, and the closed port then answers Read with 0 and WriteDirect
  // with false.
  port.Close();
  BYTE b[4];
  EXPECT_EQ(port.Read(b, 4), 0);
  EXPECT_FALSE(port.WriteDirect(b, 4));
}

// One thread at a time: the port may be handed from thread to thread between calls (opened on a
// start thread, used by the window's, closed by a third), as the upgrade programs do.
TEST_F(ComThrPortTest, HandedFromThreadToThreadBetweenCalls) {
  sim::SimPort dev(3);
  CComThrPort port;
  Prepare(port, 3);
  std::thread start([&] { ASSERT_TRUE(port.Open()); });
  // Each join orders one thread's calls before the next one's, so the port is handed over and not
  // shared.
  start.join();
  ASSERT_TRUE(dev.Write("abc"));
  ASSERT_TRUE(port.WaitRx(3, 5000));
  BYTE b[4] = {};
  // Four bytes are asked for and three are held: Read returns what there is without waiting for
  // the fourth.
  EXPECT_EQ(port.Read(b, 4), 3);
  std::thread closer([&] { port.Close(); });
  closer.join();
  EXPECT_FALSE(port.IsOpen());
}

TEST_F(ComThrPortTest, OpenFailureNamesThePortAndTheError) {
  CComThrPort port;
  // No simulated port 40 exists, so the failure comes from opening the device. Port 4 below does
  // exist, and there the refused baud rate fails the later configuring step.
  Prepare(port, 40);
  EXPECT_FALSE(port.Open());
  EXPECT_EQ(port.GetLastErrorText(), CString(L"FAIL, Open thr com 40 failed, error:0x2!"));
  sim::SimPort dev(4);
  CComThrPort bad;
  Prepare(bad, 4, 12345);  // no such rate
  EXPECT_FALSE(bad.Open());
  EXPECT_EQ(bad.GetLastErrorText(), CString(L"FAIL, Config com 4 state failed!"));
  EXPECT_FALSE(bad.IsOpen());
  // bad is still in scope here, so its destructor cannot have released the device. Only the failed
  // Open itself can have done so.
  CComThrPort good;
  Prepare(good, 4);
  EXPECT_TRUE(good.Open()) << "the failed open let go of the device";
}

TEST_F(ComThrPortTest, WaitRxWakesOnArrivalAndEndsOnTimeOutOrClose) {
  sim::SimPort dev(6);
  CComThrPort port;
  EXPECT_FALSE(port.WaitRx(1, 50)) << "a closed port has nothing to wait for";
  Prepare(port, 6);
  ASSERT_TRUE(port.Open());
  // The helper closes the port itself, because its last check is that Close ends an endless wait.
  porttest::ExpectWaitRxWakesAndEndsOnClose(port, dev);
}

// A reader that stopped at a full ring goes on once room is made by dropping or clearing, not
// only by a Read.
TEST_F(ComThrPortTest, DropAndClearLetAStoppedReaderGoOn) {
  for (bool clear : {false, true}) {
    sim::SimPort dev(7);
    CComThrPort port;
    Prepare(port, 7);
    ASSERT_TRUE(port.Open());
    ASSERT_TRUE(dev.Write(std::string(5000, 'x')));
    // The ring stops at 3071 of the 5000 bytes, which leaves 1929 outside it. Those fit in one go
    // once the ring is emptied, so the WaitRx below can be met only if the reader resumes.
    ASSERT_TRUE(porttest::WaitUntil([&] { return port.GetRxCount() == 3071; }));
    if (clear) {
      port.ClearRxBuffer();
    } else {
      port.DropRx(3071);
    }
    EXPECT_TRUE(port.WaitRx(5000 - 3071, 3000)) << (clear ? "clear" : "drop");
    port.Close();
  }
}

TEST_F(ComThrPortTest, ReceiveRingOperations) {
  sim::SimPort dev(5);
  CComThrPort port;
  Prepare(port, 5);
  ASSERT_TRUE(port.Open());
  ASSERT_TRUE(dev.Write("abcd"));
  // Bytes reach the ring through the reader thread, so the count must be polled before it is
  // checked.
  ASSERT_TRUE(porttest::WaitUntil([&] { return port.GetRxCount() == 4; }));
  BYTE out[10] = {};
  EXPECT_EQ(port.Read(out, 10), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "abcd");
  EXPECT_EQ(port.GetRxCount(), 0);
  ASSERT_TRUE(dev.Write("123456"));
  ASSERT_TRUE(porttest::WaitUntil([&] { return port.GetRxCount() == 6; }));
  // Dropping 2 of "123456" leaves "3456", which must start at data[0] again: the ring keeps its
  // oldest byte at index 0.
  port.DropRx(2);
  EXPECT_EQ(port.GetRxCount(), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(port.recvBuffer.data), 4), "3456") << "held bytes at the front";
  // Dropping more than is held empties the ring and leaves no negative count.
  port.DropRx(100);
  EXPECT_EQ(port.GetRxCount(), 0);
  ASSERT_TRUE(dev.Write("xy"));
  ASSERT_TRUE(porttest::WaitUntil([&] { return port.GetRxCount() == 2; }));
  port.ClearRxBuffer();
  EXPECT_EQ(port.GetRxCount(), 0);
  port.Close();
}

TEST_F(ComThrPortTest, RefusedAppendShowsItsBoxWithoutHoldingTheRing) {
  ThrComBuffer ring;
  ring.id = 2;
  CComThrPort::Buffer_Init(ring);
  static BYTE bytes[kComBufferSize];
  ASSERT_TRUE(CComThrPort::Buffer_Add(ring, bytes, 3071));
  std::atomic<bool> ringFree{false};
  // Replaces the fixture's handler for this test. The returned handler is ignored on purpose:
  // previous_ still has the one from before SetUp, and TearDown restores that.
  platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest& r) {
    if (ring.mutex.try_lock()) {
      ringFree = true;
      ring.mutex.unlock();
    }
    boxes_.Add(CStringA(r.text).GetString());
    return IDOK;
  });
  // With 3071 bytes held, Buffer_FreeRoom still reports 1, yet one more byte is refused. An append
  // must therefore leave at least one byte free, and a refused one leaves the length unchanged.
  EXPECT_FALSE(CComThrPort::Buffer_Add(ring, bytes, 1));
  EXPECT_EQ(boxes_.Items(), std::vector<std::string>{"FAIL, Buffer 2 thr add data failed!"});
  EXPECT_TRUE(ringFree);
  EXPECT_EQ(ring.length, 3071);
  EXPECT_EQ(CComThrPort::Buffer_FreeRoom(ring), 1);
}

TEST_F(ComThrPortTest, FullRingStopsTheReaderWithoutLosingBytes) {
  sim::SimPort dev(6);
  CComThrPort port;
  Prepare(port, 6);
  ASSERT_TRUE(port.Open());
  const std::string data = porttest::Payload(9000, 5);
  ASSERT_TRUE(dev.Write(data));
  ASSERT_TRUE(porttest::WaitUntil([&] { return port.GetRxCount() == 3071; }));
  // Gives the reader time to go past the limit if it were going to, so the second count check
  // means something.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(port.GetRxCount(), 3071);
  EXPECT_TRUE(boxes_.Items().empty()) << "a full ring is no error: the driver keeps the rest";
  // Each Read of up to 1000 bytes makes room for the reader to fetch more, until all 9000 have
  // passed through the smaller ring in order.
  EXPECT_EQ(porttest::ReadUntilSize(port, data.size(), 1000), data);
  port.Close();
}

TEST_F(ComThrPortTest, LineSettingsFollowTheRecord) {
  struct Case {
    const char* name;
    // Stop value 0 expects one stop bit, 1 expects one and a half, and 2 expects two. Flow 2
    // expects crtscts whether rts is 1 or 0.
    int flow, stop, rts;
    std::vector<std::string> stty;
    // What the port must report when the line can't match the record exactly: 1.5 stop bits, for
    // example, become two (cstopb) and set a flag.
    unsigned approximated;
  } cases[] = {
      {"none", 0, 0, 1, {"speed 115200 baud;", "cs8", "-cstopb", "-crtscts", "-ixon", "-ixoff"}, platform::kLineExact},
      {"XON/XOFF", 1, 0, 1, {"ixon", "ixoff", "start = ^Q;", "stop = ^S;", "-crtscts"},
       platform::kLineDriverXonXoffLimits},
      {"RTS/CTS, two stop bits", 2, 2, 1, {"crtscts", "cstopb", "-ixon", "-ixoff"}, platform::kLineExact},
      {"1.5 stop bits", 0, 1, 1, {"cstopb", "-crtscts"}, platform::kLineTwoForOneAndHalfStopBits},
      {"CTS only", 2, 0, 0, {"crtscts", "-cstopb"}, platform::kLineRtsCtsForCtsOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimPort dev(7);
    CComThrPort port;
    Prepare(port, 7);
    // Set after Prepare, which would overwrite bRTS, and before Open, which applies the settings.
    port.nFlowType = c.flow;
    port.nStopBits = c.stop;
    port.bRTS = c.rts;
    ASSERT_TRUE(port.Open());
    porttest::ExpectStty(dev, c.stty);
    EXPECT_EQ(port.hComm.load()->Approximations(), c.approximated);
    port.Close();
  }
}

struct SendLog {
  Collector counts;
};

TEST_F(ComThrPortTest, WriterSendsTheRingIn1100ByteChunks) {
  sim::SimPort dev(8);
  CComThrPort port;
  Prepare(port, 8);
  SendLog log;
  port.pUser = &log;
  // The callback captures nothing and finds its log through pUser, which must be set before Open
  // starts the threads.
  port.pfnSend = [](CComThrPort* p, int count, const BYTE*) {
    static_cast<SendLog*>(p->pUser)->counts.Add(std::to_string(count));
  };
  ASSERT_TRUE(port.Open());
  const std::string data = porttest::Payload(2500, 9);
  ASSERT_TRUE(CComThrPort::Buffer_Add(port.sendBuffer, reinterpret_cast<const BYTE*>(data.data()), 2500));
  // Adding to the send ring does not wake the writer; this event does.
  port.hWriteRequestEvent->Set();
  EXPECT_EQ(dev.ReadExactly(2500), data);
  // The device can have all the bytes before the last callback is logged, so wait for the count. A
  // report of 0 comes first, then 1100 + 1100 + 300 = 2500.
  ASSERT_TRUE(log.counts.WaitCount(4));
  EXPECT_EQ(log.counts.Items(), (std::vector<std::string>{"0", "1100", "1100", "300"}));
  port.Close();
}

TEST_F(ComThrPortTest, ModemReportNamesEachEvent) {
  sim::SimPortOptions o;
  // CTS and RING are on, RLSD and DSR off, which decides the _ON or _OFF ending of the first four
  // texts below.
  o.modemStatus = MS_CTS_ON | MS_RING_ON;
  sim::SimPort dev(9, o);
  CComThrPort port;
  Prepare(port, 9);
  Collector texts;
  port.pUser = &texts;
  port.pfnText = [](CComThrPort* p, LPCWSTR t) { static_cast<Collector*>(p->pUser)->Add(CStringA(t).GetString()); };
  ASSERT_TRUE(port.Open());
  port.ReportModemStatus(EV_CTS | EV_RLSD | EV_RING | EV_DSR | EV_TXEMPTY | EV_BREAK | EV_ERR | EV_PERR | EV_RX80FULL);
  EXPECT_EQ(texts.Items(), (std::vector<std::string>{"EV_CTS MS_CTS_ON", "EV_RLSD MS_RLSD_OFF", "EV_RING MS_RING_ON",
                                                     "EV_DSR MS_DSR_OFF", "EV_TXEMPTY", "EV_BREAK", "EV_ERR",
                                                     "EV_PERR", "EV_RX80FULL"}));
  texts.Clear();
  // The reader's driver-count check clears line errors too (as ClearCommError does): inject
  // them once it waits for data.
  ASSERT_TRUE(porttest::WaitUntil([&] { return port.bReadPending.load() == 1; }));
  dev.InjectLineErrors(CE_RXOVER | CE_BREAK);
  port.ReportCommErrors();
  EXPECT_EQ(texts.Items(), (std::vector<std::string>{"CE_RXOVER", "CE_BREAK"}));
  port.Close();
}

TEST_F(ComThrPortTest, VanishedDeviceClosesAtOnce) {
  sim::SimPort dev(10);
  CComThrPort port;
  Prepare(port, 10);
  ASSERT_TRUE(port.Open());
  dev.Vanish();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  BYTE b[4] = {};
  EXPECT_FALSE(port.WriteDirect(b, 4));
  // Queueing still succeeds because it only fills memory. The failure shows up later, on the
  // writer thread, as the port's last error text.
  ASSERT_TRUE(CComThrPort::Buffer_Add(port.sendBuffer, b, 4));
  port.hWriteRequestEvent->Set();
  EXPECT_TRUE(porttest::WaitUntil([&] { return !port.GetLastErrorText().IsEmpty(); }));
  EXPECT_EQ(port.GetLastErrorText(), CString(L"FAIL, WriteFile else error"));
  EXPECT_LT(porttest::RealMsOf([&] { port.Close(); }), 1000);
}

TEST_F(ComThrPortTest, FourMebibytesEachWayArriveCompleteAndInOrder) {
  constexpr size_t kSize = 4 << 20;
  sim::SimPort dev(11);
  const std::string toPort = porttest::Payload(kSize, 21), fromPort = porttest::Payload(kSize, 22);
  porttest::Checksum want, sent, atDevice, atPort;
  want.Add(toPort.data(), kSize);
  sent.Add(fromPort.data(), kSize);
  // Guards atDevice, which the receive callback updates while the test polls it.
  std::mutex dm;
  dev.OnReceive([&](sim::SimPort&, std::string_view b) {
    std::lock_guard<std::mutex> lock(dm);
    atDevice.Add(b.data(), b.size());
  });
  CComThrPort port;
  Prepare(port, 11, 921600);
  ASSERT_TRUE(port.Open());
  // Both directions run at once. The device sends far more than the ring holds, so this thread
  // must keep reading while the writer sends 1024 pieces of 4096 bytes.
  std::thread device([&] { dev.WriteBursts(toPort, 65536, 0); });
  std::thread writer([&] {
    for (size_t at = 0; at < kSize; at += 4096)
      ASSERT_TRUE(port.WriteDirect(reinterpret_cast<const BYTE*>(fromPort.data() + at), 4096));
  });
  BYTE buf[kComBufferSize];
  ASSERT_TRUE(porttest::WaitUntil([&] {
    int k;
    while ((k = port.Read(buf, sizeof buf)) > 0) atPort.Add(buf, static_cast<size_t>(k));
    return atPort.bytes >= kSize;
  }, 60000));
  device.join();
  writer.join();
  // WriteDirect returning does not mean the device has received everything, so joining the writer
  // is not enough.
  ASSERT_TRUE(porttest::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(dm);
    return atDevice.bytes >= kSize;
  }, 60000));
  port.Close();
  // The byte count reveals loss or duplication; the checksum depends on order, so it also reveals
  // swapped or altered bytes.
  EXPECT_EQ(atPort.bytes, kSize);
  EXPECT_EQ(atPort.h, want.h);
  std::lock_guard<std::mutex> lock(dm);
  EXPECT_EQ(atDevice.bytes, kSize);
  EXPECT_EQ(atDevice.h, sent.h);
}

}  // namespace
