// CComPort and CComportClass against the pseudo-terminal harness.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "serial/com_port.h"
#include "serial/comport_class.h"
#include "platform/message.h"
#include "port_test_util.h"

namespace {

using porttest::Collector;

// What the callbacks of a port record report, kept by the record's pUser.
struct Recorder {
  Collector texts;
  Collector sends;  // "count" of each pfnSend call
  std::atomic<int> receives{0};
  // Starts at a value no test injects, so a wait can tell that the error callback has run.
  std::atomic<DWORD> errors{0xFFFFFFFF};
  // Masks are gathered with OR, so an event stays visible after later ones. A test that repeats
  // its steps has to reset it.
  std::atomic<DWORD> modemMask{0};
};

void RecordText(ComPortInfo* info, LPCWSTR text) {
  static_cast<Recorder*>(info->pUser)->texts.Add(CStringA(text).GetString());
}
void RecordSend(ComPortInfo* info, int count, const BYTE*) {
  static_cast<Recorder*>(info->pUser)->sends.Add(std::to_string(count));
}
void RecordReceive(ComPortInfo* info) { ++static_cast<Recorder*>(info->pUser)->receives; }
void RecordError(ComPortInfo* info, DWORD errors) { static_cast<Recorder*>(info->pUser)->errors = errors; }
void RecordModem(ComPortInfo* info, DWORD mask, DWORD) { static_cast<Recorder*>(info->pUser)->modemMask |= mask; }

// Gives the CComPort tests one Recorder, reached by the callbacks through pUser. It is a member of
// the fixture, so it outlives a port declared inside a test body.
class ComPortTest : public ::testing::Test {
 protected:
  // Must run before Open. It sets only the text and send callbacks; a test that needs the receive,
  // error or modem callback sets that one itself after this call.
  void Prepare(CComPort& port, int com, int baud = 115200) {
    ComPortInfo& i = port.m_info;
    i.nPort = com;
    i.nBaud = baud;
    i.nDataBits = 8;
    i.pfnText = RecordText;
    i.pfnSend = RecordSend;
    i.pUser = &rec_;
  }
  sim::ScopedProgramFolder folder_;
  Recorder rec_;
};

TEST_F(ComPortTest, OpensOnceAndClosesQuickly) {
  sim::SimPort dev(3);
  CComPort port;
  Prepare(port, 3);
  ASSERT_EQ(port.Open(), 1);
  // The thread id is kept to show that a second Open leaves the running reader in place instead of
  // starting another.
  const auto reader = port.m_info.hReadThread.get_id();
  EXPECT_EQ(port.Open(), 1) << "a second open changes nothing";
  EXPECT_EQ(port.m_info.hReadThread.get_id(), reader);
  EXPECT_TRUE(dev.PortOpen());
  EXPECT_LT(porttest::RealMsOf([&] { EXPECT_EQ(port.Close(), 1); }), 500);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(dev.PortOpen()) << "the device is let go";
  EXPECT_EQ(port.Close(), 1) << "closing a closed port does nothing";
  BYTE b[4] = {1, 2, 3, 4};
  // A closed port answers 0 to both calls. This differs from the -1 that Write gives for a block
  // too large for the send ring.
  EXPECT_EQ(port.Read(b, 4), 0);
  EXPECT_EQ(port.Write(b, 4), 0);
}

// Covers both ways an open can fail: at the device and at the line settings. The error number is
// printed as eight hex digits, so EBUSY, which is 16 on Linux, reads 00000010.
TEST_F(ComPortTest, OpenOfAMissingOrHeldPortReportsTheSystemError) {
  sim::SimPort dev(5);
  struct Case {
    int com;
    const char* text;
  } cases[] = {
      {40, "Open \\\\.\\COM40 Failed, Error:00000002"},  // not in the directory: ENOENT
      {5, "Open \\\\.\\COM5 Failed, Error:00000010"},    // held by another port: EBUSY
      {-6, "Set COM DCB Failed"},                         // COM6 at a rate the line cannot take
  };
  // The holder stays open through the whole loop, since the COM5 case depends on the port being in
  // use.
  CComPort holder;
  Prepare(holder, 5);
  ASSERT_EQ(holder.Open(), 1);
  // COM6 has to exist, so that its case gets past the device and fails at the settings.
  sim::SimPort other(6);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.com);
    rec_.texts.Clear();
    CComPort port;
    // A negative number marks the settings case: -6 opens COM6 at 12345 baud, while the other
    // cases use 115200.
    Prepare(port, c.com < 0 ? -c.com : c.com, c.com < 0 ? 12345 : 115200);
    EXPECT_EQ(port.Open(), 0);
    EXPECT_FALSE(port.IsOpen());
    ASSERT_FALSE(rec_.texts.Items().empty());
    EXPECT_EQ(rec_.texts.Items().front(), c.text);
    EXPECT_EQ(port.GetLastErrorText(), CString(c.text)) << "the port keeps what it reported";
  }
}

TEST_F(ComPortTest, WaitRxWakesOnArrivalAndEndsOnTimeOutOrClose) {
  sim::SimPort dev(8);
  CComPort port;
  // This runs before Prepare and Open, so no reader is there to bring data and the result must be
  // false.
  EXPECT_FALSE(port.WaitRx(1, 50)) << "a closed port has nothing to wait for";
  Prepare(port, 8);
  ASSERT_EQ(port.Open(), 1);
  porttest::ExpectWaitRxWakesAndEndsOnClose(port, dev);
}

// A block must be smaller than the free space. With 3000 of 3072 bytes held, 72 are free: 71 bytes
// are accepted and 72 are refused with -1.
TEST_F(ComPortTest, RingKeepsOneByteFree) {
  struct Case {
    int held, put, result;
  } cases[] = {{0, 3071, 3071}, {0, 3072, -1}, {3000, 71, 71}, {3000, 72, -1}, {0, 0, 0}};
  static BYTE bytes[kComBufferSize];
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.held << "+" << c.put);
    ComBuffer b;
    CComPort::Buffer_Init(b);
    ASSERT_EQ(CComPort::Buffer_Put(b, bytes, c.held), c.held);
    EXPECT_EQ(CComPort::Buffer_Put(b, bytes, c.put), c.result);
    // A refused block is refused whole. The result -1 counts as 0 here, so the length must still
    // be what was held before.
    EXPECT_EQ(b.length, c.held + std::max(c.result, 0));
  }
  ComBuffer b;
  CComPort::Buffer_Init(b);
  const BYTE abc[] = {'a', 'b', 'c', 'd'};
  CComPort::Buffer_Put(b, abc, 4);
  BYTE out[8] = {};
  EXPECT_EQ(CComPort::Buffer_Get(b, out, 3), 3);
  // Asking for 8 bytes when one is left gives that one. Appending it at out + 3 shows that the
  // first Get moved the rest to the front in order.
  EXPECT_EQ(CComPort::Buffer_Get(b, out + 3, 8), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "abcd");
  EXPECT_EQ(CComPort::Buffer_FreeSpace(b), kComBufferSize);
}

TEST_F(ComPortTest, WriteQueuesWholeBlocksAndSendsThemIn500ByteChunks) {
  sim::SimPort dev(4);
  CComPort port;
  Prepare(port, 4);
  ASSERT_EQ(port.Open(), 1);
  ASSERT_TRUE(rec_.sends.WaitCount(1));
  EXPECT_EQ(rec_.sends.Items()[0], "0") << "the writer announces its start";
  const std::string data = porttest::Payload(1200, 7);
  static BYTE big[kComBufferSize];
  // The refusal must also leave nothing in the ring: the device is expected to receive exactly the
  // 1200 bytes written next.
  EXPECT_EQ(port.Write(big, kComBufferSize), -1) << "a block must be smaller than the free space";
  EXPECT_EQ(port.Write(reinterpret_cast<const BYTE*>(data.data()), 1200), 1200);
  EXPECT_EQ(dev.ReadExactly(1200), data);
  ASSERT_TRUE(rec_.sends.WaitCount(4));
  // The 1200 bytes enter the ring in one step, so the writer finds them together and takes 500,
  // 500 and then the last 200. The leading 0 is the start notice.
  EXPECT_EQ(rec_.sends.Items(), (std::vector<std::string>{"0", "500", "500", "200"}));
  port.Close();
}

TEST_F(ComPortTest, FullReceiveRingStopsReadingWithoutLosingBytes) {
  sim::SimPort dev(6);
  CComPort port;
  Prepare(port, 6);
  // This callback only counts and does not read, so nothing empties the ring and it has to fill
  // up.
  port.m_info.pfnReceive = RecordReceive;
  ASSERT_EQ(port.Open(), 1);
  const std::string data = porttest::Payload(5000, 3);
  ASSERT_TRUE(dev.Write(data));
  // One free byte means 3071 of the 5000 bytes are in the ring. The other 1929 must wait outside
  // it until the reads below make room.
  ASSERT_TRUE(porttest::WaitUntil([&] { return CComPort::Buffer_FreeSpace(port.m_info.recvBuffer) == 1; }));
  // The pause gives the reader time to go on, so the second check would notice if it read past the
  // limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(CComPort::Buffer_FreeSpace(port.m_info.recvBuffer), 1) << "the reader stops at 3071 held bytes";
  EXPECT_EQ(porttest::ReadUntilSize(port, data.size(), 700), data);
  port.Close();
}

// Opens the port with different record values and compares them with what stty reports. Flow 1 is
// XON/XOFF and flow 2 is hardware flow control. Stop codes 0, 1 and 2 stand for 1, 1.5 and 2 stop
// bits.
TEST_F(ComPortTest, LineSettingsFollowTheRecord) {
  struct Case {
    const char* name;
    int baud, flow, stop, parity, rts;
    std::vector<std::string> stty;
    unsigned approximated;
  } cases[] = {
      {"plain 8N1", 115200, 0, 0, 0, 1, {"speed 115200 baud;", "cs8", "-cstopb", "-crtscts", "-ixon", "-ixoff"},
       platform::kLineExact},
      {"XON/XOFF", 9600, 1, 0, 0, 1, {"speed 9600 baud;", "ixon", "ixoff", "start = ^Q;", "stop = ^S;", "-crtscts"},
       platform::kLineDriverXonXoffLimits},
      {"RTS/CTS, two stop bits, odd", 921600, 2, 2, 1, 1, {"speed 921600 baud;", "crtscts", "cstopb", "parodd", "-ixon"},
       platform::kLineExact},
      {"CTS only, 1.5 stop bits", 115200, 2, 1, 0, 0, {"crtscts", "cstopb"},
       platform::kLineRtsCtsForCtsOnly | platform::kLineTwoForOneAndHalfStopBits},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimPort dev(7);
    CComPort port;
    Prepare(port, 7, c.baud);
    port.m_info.nFlowType = c.flow;
    port.m_info.nStopBits = c.stop;
    port.m_info.nParity = c.parity;
    port.m_info.bRTS = c.rts;
    ASSERT_EQ(port.Open(), 1);
    porttest::ExpectStty(dev, c.stty);
    // stty shows crtscts both for full RTS/CTS and for CTS only, and cstopb both for 2 and for 1.5
    // stop bits. The approximation flags are what tells an exact setting from a substitute.
    EXPECT_EQ(port.m_info.hComm.load()->Approximations(), c.approximated);
    port.Close();
  }
}

// Stands in for the window that is told of modem line changes and keeps the texts it receives.
class OwnerWindow : public platform::MessageTarget {
 public:
  // Retire is called here because members are destroyed after the destructor body, so texts still
  // exists at this point.
  ~OwnerWindow() override { Retire(); }
  LRESULT DeliverSend(UINT message, WPARAM wparam, LPARAM) override {
    // The modem status message carries its text as a pointer in wparam.
    if (message == WM_COMPORT_MODEM_STATUS) texts.Add(reinterpret_cast<const char*>(wparam));
    return 0;
  }
  bool DeliverPost(UINT, WPARAM, LPARAM) override { return true; }
  Collector texts;
};

TEST_F(ComPortTest, ModemLineChangesReachTheOwnerWindow) {
  for (bool withOwner : {true, false}) {
    SCOPED_TRACE(withOwner);
    sim::SimPortOptions o;
    // Just CTS starts as on, so clearing the status changes a single line and one event text is
    // expected.
    o.modemStatus = MS_CTS_ON;  // DCD and RING off
    sim::SimPort dev(8, o);
    // Declared before the port and so destroyed after it, which keeps the window alive for as long
    // as the port can send to it.
    OwnerWindow owner;
    CComPort port;
    Prepare(port, 8);
    port.m_info.pfnModem = RecordModem;
    if (withOwner) port.m_hOwnerWnd = owner.Handle();
    rec_.texts.Clear();
    ASSERT_EQ(port.Open(), 1);
    dev.SetModemStatus(0);  // CTS drops
    // The text and m_nCtsState are checked right after this wait without one of their own. The
    // test therefore relies on the port setting both before it calls pfnModem.
    ASSERT_TRUE(porttest::WaitUntil([&] { return (rec_.modemMask & EV_CTS) != 0; }));
    EXPECT_EQ(rec_.texts.Items(), std::vector<std::string>{"EV_CTS MS_CTS_OFF"});
    EXPECT_EQ(port.m_nCtsState, 0);
    if (withOwner) {
      ASSERT_TRUE(owner.texts.WaitCount(1));
      EXPECT_EQ(owner.texts.Items(), std::vector<std::string>{" DCD:0  CTS:0  RI:0"});
    } else {
      EXPECT_TRUE(owner.texts.Items().empty());
    }
    port.Close();
    // Without this reset the second round would find the old EV_CTS bit and stop waiting before
    // its own event came.
    rec_.modemMask = 0;
  }
}

TEST_F(ComPortTest, LineErrorsAreNamedAndPassedOn) {
  sim::SimPort dev(9);
  CComPort port;
  Prepare(port, 9);
  port.m_info.pfnError = RecordError;
  ASSERT_EQ(port.Open(), 1);
  dev.InjectLineErrors(CE_FRAME | CE_OVERRUN);
  ASSERT_TRUE(porttest::WaitUntil([&] { return rec_.errors != 0xFFFFFFFF; }));
  EXPECT_EQ(rec_.errors, static_cast<DWORD>(CE_FRAME | CE_OVERRUN));
  // One report with two error bits gives EV_ERR and then one name for each bit, with CE_OVERRUN
  // first whatever the order in the injected value. The texts must be complete before pfnError
  // runs, since that call ends the wait.
  EXPECT_EQ(rec_.texts.Items(), (std::vector<std::string>{"EV_ERR", "CE_OVERRUN", "CE_FRAME"}));
  port.Close();
}

TEST_F(ComPortTest, SilentOrVanishedDeviceStillClosesAtOnce) {
  for (bool vanish : {false, true}) {
    SCOPED_TRACE(vanish ? "vanished" : "silent");
    sim::SimPort dev(10);
    dev.PauseReading(true);  // the device takes nothing: the writer is stuck in its write
    CComPort port;
    Prepare(port, 10);
    ASSERT_EQ(port.Open(), 1);
    const std::string data = porttest::Payload(3000, 1);
    // Results are ignored because refusals are expected: a 3000-byte block fits only while the
    // ring holds at most 71 bytes. Repeating it keeps data queued behind the blocked write.
    for (int i = 0; i < 60; ++i) port.Write(reinterpret_cast<const BYTE*>(data.data()), 3000);
    if (vanish) dev.Vanish();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The bound lies far below the 8000 ms that Close allows its threads, so a writer that stayed
    // stuck in its write would fail the test.
    EXPECT_LT(porttest::RealMsOf([&] { port.Close(); }), 1000);
    EXPECT_FALSE(port.IsOpen());
  }
}

// A callback that outlasts Close's bound keeps the port alive until it returns: nothing is
// released under a running thread.
TEST_F(ComPortTest, CloseNeverReleasesUnderARunningCallback) {
  porttest::ClockScale fast(100);  // the 8000 ms bound is 80 real ms
  sim::SimPort dev(12);
  struct Slow {
    CComPort* port;
    std::atomic<bool> inside{false};
    // Stays -1 until the callback has read, so a Close that returned too early would show.
    std::atomic<int> readAfterWait{-1};
  } slow;
  CComPort port;
  slow.port = &port;
  Prepare(port, 12);
  port.m_info.pUser = &slow;
  port.m_info.pfnText = nullptr;
  port.m_info.pfnSend = nullptr;
  port.m_info.pfnReceive = [](ComPortInfo* info) {
    auto* s = static_cast<Slow*>(info->pUser);
    s->inside = true;
    // This sleep is in real time and not scaled. Its 300 ms exceed the scaled bound of 80 ms, so
    // Close has to go past its bound while the callback still runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    BYTE buf[16];
    s->readAfterWait = s->port->Read(buf, sizeof buf);  // the rings are still there
  };
  ASSERT_EQ(port.Open(), 1);
  ASSERT_TRUE(dev.Write("wake"));
  ASSERT_TRUE(porttest::WaitUntil([&] { return slow.inside.load(); }));
  const long ms = porttest::RealMsOf([&] { port.Close(); });
  // The four bytes of "wake" were in the ring before the callback began, and they must still be
  // readable after Close has started.
  EXPECT_EQ(slow.readAfterWait, 4);
  // The limit is 200 and not 300 because part of the sleep may be over before Close is called.
  EXPECT_GE(ms, 200) << "Close waited for the callback";
  EXPECT_FALSE(port.IsOpen());
}

// 4 MiB each way at once through the rings and both threads.
TEST_F(ComPortTest, FourMebibytesEachWayArriveCompleteAndInOrder) {
  constexpr size_t kSize = 4 << 20;
  sim::SimPort dev(11);
  const std::string toPort = porttest::Payload(kSize, 11), fromPort = porttest::Payload(kSize, 12);
  porttest::Checksum want, fromDevice, atDevice;
  want.Add(toPort.data(), kSize);
  std::mutex dm;
  dev.OnReceive([&](sim::SimPort&, std::string_view b) {
    // The lock is needed because the test polls atDevice while the device callback may still be
    // adding to it.
    std::lock_guard<std::mutex> lock(dm);
    atDevice.Add(b.data(), b.size());
  });
  struct Sink {
    CComPort* port;
    porttest::Checksum sum;
  } sink;
  CComPort port;
  sink.port = &port;
  Prepare(port, 11, 921600);
  port.m_info.pUser = &sink;
  port.m_info.pfnText = nullptr;
  port.m_info.pfnSend = nullptr;
  // Reads until the ring is empty at each notice, which keeps room for the reader. The sum has no
  // lock: it is touched only here until Close has returned.
  port.m_info.pfnReceive = [](ComPortInfo* info) {
    auto* s = static_cast<Sink*>(info->pUser);
    BYTE buf[kComBufferSize];
    int k;
    while ((k = s->port->Read(buf, sizeof buf)) > 0) s->sum.Add(buf, static_cast<size_t>(k));
  };
  ASSERT_EQ(port.Open(), 1);
  // The device writes from its own thread so that both directions are busy at the same time.
  std::thread device([&] { dev.WriteBursts(toPort, 65536, 0); });
  size_t at = 0;
  while (at < kSize) {
    int n = static_cast<int>(std::min<size_t>(1000, kSize - at));
    // The position moves on only when the whole block was queued. A refused block is offered again
    // unchanged, so no byte is skipped or sent twice.
    if (port.Write(reinterpret_cast<const BYTE*>(fromPort.data() + at), n) == n) at += static_cast<size_t>(n);
    else std::this_thread::yield();
  }
  device.join();
  porttest::Checksum sent;
  sent.Add(fromPort.data(), kSize);
  ASSERT_TRUE(porttest::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(dm);
    return atDevice.bytes >= kSize;
  }, 60000));
  port.Close();  // joins the reader: sink.sum is final
  EXPECT_EQ(sink.sum.bytes, kSize);
  EXPECT_EQ(sink.sum.h, want.h);
  std::lock_guard<std::mutex> lock(dm);
  EXPECT_EQ(atDevice.bytes, kSize);
  EXPECT_EQ(atDevice.h, sent.h);
}

// --- CComportClass ---------------------------------------------------------------------------

class PieceRecorder : public CComportClass {
 public:
  std::vector<int> pieces;
  bool fail = false;

 protected:
  bool WriteWithRetry(const BYTE* bytes, int count) override {
    // The size is noted before the base call, so a piece that fails is counted too.
    // SendTextFailsWhenAPieceCannotBeQueued subtracts it again.
    pieces.push_back(count);
    return CComportClass::WriteWithRetry(bytes, count);
  }
};

class ComportClassTest : public ::testing::Test {
 protected:
  void Open(CComportClass& c, int com) {
    // The text is taken by its length and not up to a terminator. The callback is in place before
    // the port opens, so early input is not missed.
    c.SetLineCallback([this](int* length, char* text) { lines_.Add(std::string(text, static_cast<size_t>(*length))); });
    c.InitPort(com, 115200);
    ASSERT_EQ(c.m_port.Open(), 1);
  }
  sim::ScopedProgramFolder folder_;
  Collector lines_;
};

TEST_F(ComportClassTest, AssemblesReceivedText) {
  // UpToLastCr delivers through the last CR and keeps the rest: "OK" waits, "\r\n" completes
  // "OK\r", and the "\n" leads the next delivery. HoldTrailingCr delivers at once but keeps CRs at
  // the end, so "OK\r" gives "OK" and the CR goes out before "\nX". In the capped case 3000 + 72
  // characters reach the limit of 3072, and the rest of the chunk is dropped.
  struct Case {
    const char* name;
    ComReceiveRule rule;
    std::vector<std::string> chunks;
    std::vector<std::string> deliveries;
  } cases[] = {
      {"OK then CR LF", ComReceiveRule::UpToLastCr, {"OK", "\r\n", "X\r"}, {"OK\r", "\nX\r"}},
      {"echo and reply in one chunk", ComReceiveRule::UpToLastCr, {"AT\r\r\nOK\r\n", "\r"}, {"AT\r\r\nOK\r", "\n\r"}},
      {"no CR waits", ComReceiveRule::UpToLastCr, {"abc", "def", "g\rh"}, {"abcdefg\r"}},
      {"pending text is capped", ComReceiveRule::UpToLastCr, {std::string(3000, 'a'), std::string(100, 'b') + "\r"},
       {std::string(3000, 'a') + std::string(72, 'b')}},
      {"trailing CRs held back", ComReceiveRule::HoldTrailingCr, {"OK\r", "\nX"}, {"OK", "\r\nX"}},
      {"CRs only are held whole", ComReceiveRule::HoldTrailingCr, {"A", "\r\r", "B\r"}, {"A", "\r\rB"}},
  };
  // Each chunk is one read of the port: it is put into the receive ring and the receive
  // notifier runs, as the reader thread does after a read. The device itself stays silent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimPort dev(3);
    CComportClass port;
    port.SetReceiveRule(c.rule);
    lines_.Clear();
    Open(port, 3);
    ComPortInfo& info = port.m_port.m_info;
    for (const auto& chunk : c.chunks) {
      for (size_t at = 0; at < chunk.size(); at += 256) {  // the reader reads at most 256 bytes
        const int n = static_cast<int>(std::min<size_t>(256, chunk.size() - at));
        // The notifier has to empty the ring each time: the capped case puts in 3101 bytes
        // altogether, more than the ring can hold at once.
        ASSERT_EQ(CComPort::Buffer_Put(info.recvBuffer, reinterpret_cast<const BYTE*>(chunk.data() + at), n), n);
        info.pfnReceive(&info);
      }
    }
    port.ClosePort();
    EXPECT_EQ(lines_.Items(), c.deliveries);
  }
}

TEST_F(ComportClassTest, DeliversLinesFromTheDevice) {
  sim::SimPort dev(4);
  CComportClass port;
  Open(port, 4);
  ASSERT_TRUE(dev.Write("O"));
  // The pause makes it likely that "O" and "K\r\n" arrive in separate reads, so the line has to be
  // put together.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_TRUE(dev.Write("K\r\n"));
  // Waiting for the first delivery keeps the second reply from joining it, as one delivery reaches
  // to the last CR present.
  ASSERT_TRUE(lines_.WaitCount(1));
  ASSERT_TRUE(dev.Write("+VER: 2\r\n"));
  ASSERT_TRUE(lines_.WaitCount(2));
  port.ClosePort();
  EXPECT_EQ(lines_.Items(), (std::vector<std::string>{"OK\r", "\n+VER: 2\r"}));
}

// The line end counts towards the pieces: 1600 + 2 characters give 768 + 768 + 66. An empty text
// without a line end still makes one write of 0 bytes.
TEST_F(ComportClassTest, SendsTextInPiecesOf768) {
  struct Case {
    const char* name;
    int length, hex, lineEnd;
    std::vector<int> pieces;
  } cases[] = {
      {"1600 characters with CR LF", 1600, 0, 1, {768, 768, 66}},
      {"exactly 768", 768, 0, 0, {768}},
      {"empty with CR LF", 0, 0, 1, {2}},
      {"empty", 0, 0, 0, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimPort dev(4);
    PieceRecorder port;
    Open(port, 4);
    CString text;
    std::string expected;
    for (int i = 0; i < c.length; ++i) {
      text += static_cast<wchar_t>(L'A' + i % 26);
      expected += static_cast<char>('A' + i % 26);
    }
    if (c.lineEnd) expected += "\r\n";
    EXPECT_TRUE(port.SendText(text, c.hex, c.lineEnd));
    EXPECT_EQ(port.pieces, c.pieces);
    EXPECT_EQ(dev.ReadExactly(expected.size()), expected);
    port.ClosePort();
  }
}

TEST_F(ComportClassTest, SendsHexTextAsBytes) {
  sim::SimPort dev(5);
  PieceRecorder port;
  Open(port, 5);
  // Spaces and line breaks in the hex text are skipped, leaving three bytes. The requested line
  // end adds CR and LF, which makes five.
  EXPECT_TRUE(port.SendText(L"0A 1b\r\nFF", 1, 1));
  EXPECT_EQ(dev.ReadExactly(5), std::string("\x0A\x1B\xFF\r\n", 5));
  // A long hex text goes out in pieces of at least 768 scanned characters, ending on whole bytes.
  CString longHex;
  std::string bytes;
  for (int i = 0; i < 600; ++i) {
    CString h;
    h.Format(L"%02X ", i & 0xFF);
    longHex += h;
    bytes += static_cast<char>(i & 0xFF);
  }
  port.pieces.clear();
  EXPECT_TRUE(port.SendText(longHex, 1, 0));
  // Each byte takes three characters here, so 768 characters hold 256 bytes. The 600 bytes go out
  // as 256 + 256 + 88.
  EXPECT_EQ(port.pieces, (std::vector<int>{256, 256, 88}));
  EXPECT_EQ(dev.ReadExactly(600), bytes);
  // The cases are a letter that is no hex digit, an odd number of digits, and a wide character
  // that must not pass as '0' because its low byte is 0x30.
  for (const wchar_t* bad : {L"0G", L"ABC", L"01 \x0130"}) {
    SCOPED_TRACE(CStringA(bad).GetString());
    EXPECT_FALSE(port.SendText(bad, 1, 1));
  }
  EXPECT_EQ(dev.ReadFor(50), "") << "a bad hex text sends nothing";
  port.ClosePort();
  EXPECT_FALSE(port.SendText(L"AT", 0, 1)) << "closed";
}

TEST_F(ComportClassTest, SendTextFailsWhenAPieceCannotBeQueued) {
  porttest::ClockScale fast(200);  // the 30 s of retries take 150 ms
  sim::SimPort dev(6);
  dev.PauseReading(true);
  PieceRecorder port;
  Open(port, 6);
  CString text(L'x', 768 * 400);
  EXPECT_FALSE(port.SendText(text, 0, 1));
  EXPECT_LT(port.pieces.size(), 400u) << "sending stops at the piece that found no room";
  // The last recorded piece is the one that was refused, so only those before it were queued.
  const size_t queued = 768 * (port.pieces.size() - 1);
  dev.PauseReading(false);
  port.ClosePort();
  std::string got = dev.ReadFor(100);
  // Less may arrive than was queued, since closing the port can discard what was still waiting to
  // be sent.
  EXPECT_LE(got.size(), queued);
  EXPECT_EQ(got, std::string(got.size(), 'x'));
}

TEST_F(ComportClassTest, RunsAt115200WithoutARateAndAsAPlainAtLink) {
  sim::SimPort dev(7);
  CComportClass port;
  // No rate is given here, so the stty check below shows the default of 115200.
  port.InitPort(7);
  ASSERT_EQ(port.m_port.Open(), 1);
  porttest::ExpectStty(dev, {"speed 115200 baud;", "cs8", "-cstopb", "-crtscts", "-ixon", "-ixoff"});
  port.InitPort(7, 9600);  // on an open port: closes it before clearing the record
  EXPECT_FALSE(port.m_port.IsOpen());
  ASSERT_EQ(port.m_port.Open(), 1);
  porttest::ExpectStty(dev, {"speed 9600 baud;"});
}

// 4 MiB of text each way at once: the deliveries put together are the stream, and SendText's
// pieces reach the device whole and in order. SendText waits 2 s whenever the send ring is full,
// so each text here is three pieces, sent once the ring has drained.
TEST_F(ComportClassTest, FourMebibytesOfTextEachWay) {
  constexpr size_t kSize = 4 << 20;
  std::string toPort = porttest::Payload(kSize, 31), fromPort = porttest::Payload(kSize, 32);
  // Puts a CR at every 97th place and maps the other bytes to printable characters from ' ' to
  // 'y'. Lines stay far below the 3072-character cap, and no CR appears elsewhere.
  for (std::string* t : {&toPort, &fromPort})
    for (size_t i = 0; i < kSize; ++i) (*t)[i] = (i % 97 == 96) ? '\r' : static_cast<char>(' ' + (static_cast<unsigned char>((*t)[i]) % 90));
  sim::SimPort dev(8);
  std::mutex dm;
  porttest::Checksum atDevice, delivered;
  dev.OnReceive([&](sim::SimPort&, std::string_view b) {
    std::lock_guard<std::mutex> lock(dm);
    atDevice.Add(b.data(), b.size());
  });
  CComportClass port;
  std::mutex lm;
  port.SetLineCallback([&](int* length, char* text) {
    std::lock_guard<std::mutex> lock(lm);
    delivered.Add(text, static_cast<size_t>(*length));
  });
  port.InitPort(8, 921600);
  ASSERT_EQ(port.m_port.Open(), 1);
  std::thread device([&] { dev.WriteBursts(toPort, 65536, 0); });
  // Three pieces are 2304 characters and fit an empty ring of 3072. The last round has 1024
  // characters left and sends 768 + 256.
  for (size_t at = 0; at < kSize; at += 3 * 768) {
    CString text;
    for (size_t i = at; i < std::min(kSize, at + 3 * 768); ++i) text += static_cast<wchar_t>(fromPort[i]);
    ASSERT_TRUE(porttest::WaitUntil(
        [&] { return CComPort::Buffer_FreeSpace(port.m_port.m_info.sendBuffer) == kComBufferSize; }, 10000));
    ASSERT_TRUE(port.SendText(text, 0, 0));
  }
  device.join();
  ASSERT_TRUE(porttest::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(dm);
    return atDevice.bytes >= kSize;
  }, 60000));
  // Text after the last CR is not delivered. The last CR is at index 4194279, so 4194280
  // characters are expected and 24 must remain in m_szLine.
  const size_t lastCr = toPort.rfind('\r');
  ASSERT_TRUE(porttest::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(lm);
    return delivered.bytes >= lastCr + 1;
  }, 60000));
  port.ClosePort();
  porttest::Checksum wantDelivered, wantAtDevice;
  wantDelivered.Add(toPort.data(), lastCr + 1);
  wantAtDevice.Add(fromPort.data(), kSize);
  EXPECT_EQ(delivered.bytes, lastCr + 1);
  EXPECT_EQ(delivered.h, wantDelivered.h);
  EXPECT_EQ(std::string(port.m_szLine, static_cast<size_t>(port.m_nLineLength)), toPort.substr(lastCr + 1));
  std::lock_guard<std::mutex> lock(dm);
  EXPECT_EQ(atDevice.bytes, kSize);
  EXPECT_EQ(atDevice.h, wantAtDevice.h);
}

// An odd number of digits gives -3 and a character that is no hex digit gives -2, which includes
// the x of "0x12". White space is skipped.
TEST(ComportClassHex, ConvertsBothWays) {
  struct Case {
    const char* text;
    int result;
    std::string bytes;
  } cases[] = {
      {"0A 1b\r\n", 0, "\x0A\x1B"}, {"", 0, ""}, {"0a1", -3, ""}, {"0G", -2, ""}, {"0x12", -2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    BYTE out[16];
    // Starts at -1 so that the test sees the count being written. A failed conversion must set it
    // to 0.
    int count = -1;
    EXPECT_EQ(CComportClass::HexTextToBytes(c.text, out, &count), c.result);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(count)), c.bytes);
  }
  const BYTE b[] = {0x01, 0xAB};
  char text[8];
  char* end = CComportClass::BytesToHexText(b, 2, text);
  EXPECT_STREQ(text, "01 AB ");
  // Each byte becomes two digits and a space, so two bytes fill 6 characters. The returned pointer
  // stands on the terminator, where more text could be appended.
  EXPECT_EQ(end, text + 6);
  EXPECT_EQ(*end, 0);
}

// The global object must exist without any setup and must not have opened a port by itself.
TEST(ComportClassGlobal, ExistsClosed) { EXPECT_FALSE(g_ComportClass.m_port.IsOpen()); }

}  // namespace
