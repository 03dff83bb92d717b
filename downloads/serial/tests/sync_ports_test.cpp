// The blocking port classes (CRawComPort, CMySerial, CSyncComPort) and the port enumeration,
// against the pseudo-terminal harness.
#include <gtest/gtest.h>

#include <functional>

#include "platform/services.h"
#include "port_test_util.h"
#include "serial/my_serial.h"
#include "serial/serial_defs.h"
#include "serial/raw_com_port.h"
#include "serial/serial_enum.h"
#include "serial/sync_com_port.h"

namespace {

using porttest::Collector;

// Shared fixture for the port tests. Message boxes raised while a test runs are recorded in boxes_
// and answered with IDOK, so a test can check whether one appeared and no modal box holds it up.
class SyncPortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler captures this and writes to boxes_, so it must not outlive the fixture. The
    // handler it displaces is kept in previous_ for TearDown to put back.
    previous_ = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
      boxes_.Add(CStringA(r.text).GetString());
      return IDOK;
    });
  }
  void TearDown() override { platform::SetMessageBoxHandler(previous_); }
  sim::ScopedProgramFolder folder_;
  Collector boxes_;
  platform::MessageBoxHandler previous_;
};

// --- CRawComPort -------------------------------------------------------------------------------

TEST_F(SyncPortsTest, RawPortFlowTypesSetTheLine) {
  // One row per flow type: the characters to set, fragments expected in the stty output, and the
  // approximation flags the handle must report. Type 2 appears twice to show that the characters
  // come from the port's fields, and type 7 shows that an unlisted value behaves as no flow
  // control.
  struct Case {
    int flow;
    BYTE xon, xoff;
    std::vector<std::string> stty;
    unsigned approximated;
  } cases[] = {
      {0, 0x11, 0x13, {"speed 460800 baud;", "cs8", "-cstopb", "-crtscts", "-ixon", "-ixoff", "start = <undef>;"},
       platform::kLineExact},
      {1, 0x11, 0x13, {"crtscts", "-ixon", "-ixoff"}, platform::kLineRtsCtsForCtsOnly},
      {2, 0x11, 0x13, {"ixon", "ixoff", "start = ^Q;", "stop = ^S;", "-crtscts"}, platform::kLineDriverXonXoffLimits},
      {2, 0x05, 0x06, {"ixon", "ixoff", "start = ^E;", "stop = ^F;"}, platform::kLineDriverXonXoffLimits},
      {7, 0x11, 0x13, {"-crtscts", "-ixon", "-ixoff"}, platform::kLineExact},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flow);
    // The device is declared before the port, so the port is destroyed first. Both are new in each
    // pass, so no line setting carries over from the row before.
    sim::SimPort dev(3);
    CRawComPort port;
    port.m_nPort = 3;
    port.m_nBaud = 460800;
    port.m_nFlowType = c.flow;
    port.m_cXonChar = c.xon;
    port.m_cXoffChar = c.xoff;
    ASSERT_TRUE(port.Open());
    // stty prints a control character as a caret and the character 0x40 above it: 0x11 shows as
    // ^Q, 0x05 as ^E and 0x06 as ^F.
    porttest::ExpectStty(dev, c.stty);
    // DTR is never raised; RTS only with CTS flow (a pty has no lines to show them).
    EXPECT_FALSE(port.m_handle.Applied().dtr);
    EXPECT_EQ(port.m_handle.Applied().rts, c.flow == 1);
    EXPECT_EQ(port.m_handle.Approximations(), c.approximated);
    port.Close();
  }
}

TEST_F(SyncPortsTest, RawPortOpenFailsForAMissingPortAndDoesNotReconfigureWhenOpen) {
  CRawComPort missing;
  // No simulated port 41 is created in this test, so the open has no device to find.
  missing.m_nPort = 41;
  missing.m_nBaud = 115200;
  EXPECT_FALSE(missing.Open());
  EXPECT_EQ(missing.m_strLastError.Text(), CString(L"FAIL, Open com port 41 failed!"));
  EXPECT_FALSE(missing.IsOpen());

  sim::SimPort dev(4);
  CRawComPort port;
  port.m_nPort = 4;
  port.m_nBaud = 115200;
  ASSERT_TRUE(port.Open());
  // Open on a port that is already open returns true without applying the fields again. The rate
  // stays at 115200, so a new rate needs a Close first.
  port.m_nBaud = 9600;
  EXPECT_TRUE(port.Open());
  porttest::ExpectStty(dev, {"speed 115200 baud;"});
}

TEST_F(SyncPortsTest, RawPortReadsWhatIsQueuedAndHonoursLineErrors) {
  sim::SimPort dev(5);
  CRawComPort port;
  port.m_nPort = 5;
  port.m_nBaud = 115200;
  ASSERT_TRUE(port.Open());
  BYTE buf[16];
  // The start value 99 proves that Read itself sets the count to 0 when nothing is queued. The
  // same Read must still return true, since an empty queue is not a failure.
  DWORD got = 99;
  EXPECT_LT(porttest::RealMsOf([&] { EXPECT_TRUE(port.Read(buf, sizeof buf, got)); }), 500);
  EXPECT_EQ(got, 0u) << "an empty queue reads nothing at once";
  ASSERT_TRUE(dev.Write("hello"));
  // Bytes written at the device end reach the port's queue a little later, so the count is polled
  // before anything relies on it.
  ASSERT_TRUE(porttest::WaitUntil([&] { return port.GetRxCount() == 5; }));
  // The injected error is consumed by one status query: the first GetRxCount gives 0 and the
  // second gives 5 again. The order of the two calls therefore matters, and the queued bytes
  // survive the error, as the read of "hello" shows.
  dev.InjectLineErrors(CE_FRAME);
  EXPECT_EQ(port.GetRxCount(), 0u) << "a framing error hides the count";
  EXPECT_EQ(port.GetRxCount(), 5u);
  ASSERT_TRUE(port.Read(buf, sizeof buf, got));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "hello");
  ASSERT_TRUE(port.Write(reinterpret_cast<const BYTE*>("xyz"), 3));
  EXPECT_EQ(dev.ReadExactly(3), "xyz");
}

TEST_F(SyncPortsTest, RawPortXonXoffHoldsAndReleasesOutput) {
  sim::SimPort dev(6);
  CRawComPort port;
  port.m_nPort = 6;
  port.m_nBaud = 115200;
  port.m_nFlowType = 2;
  port.m_cXonChar = 0x11;
  port.m_cXoffChar = 0x13;
  ASSERT_TRUE(port.Open());
  ASSERT_TRUE(dev.Write("\x13"));  // XOFF
  // Gives the terminal time to act on the XOFF. Without the pause the write below could get out
  // before the line is held.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The write waits while the line is held (its budget is 1 ms a byte plus one second).
  std::thread writer([&] { EXPECT_TRUE(port.Write(reinterpret_cast<const BYTE*>("held"), 4)); });
  // Four bytes give the write a budget of about 1004 ms, so these 100 ms of silence leave it
  // plenty of time to finish once XON arrives.
  EXPECT_EQ(dev.ReadFor(100), "") << "output waits after XOFF";
  ASSERT_TRUE(dev.Write("\x11"));  // XON
  EXPECT_EQ(dev.ReadExactly(4), "held");
  // The thread uses port by reference, so it must end before the port is used again here or
  // destroyed.
  writer.join();
  BYTE buf[8];
  DWORD got = 0;
  // The line driver has taken 0x13 and 0x11 out of the input, so the read succeeds with an empty
  // result.
  ASSERT_TRUE(port.Read(buf, sizeof buf, got));
  EXPECT_EQ(got, 0u) << "the flow characters are not data";
}

TEST_F(SyncPortsTest, RawPortObjectLetsGoOfTheDeviceWhenDestroyed) {
  sim::SimPort dev(7);
  {
    // There is no Close in this block on purpose: leaving the scope must release the device
    // through the destructor. While the first object holds it, a second one cannot open the same
    // port.
    CRawComPort port;
    port.m_nPort = 7;
    port.m_nBaud = 115200;
    ASSERT_TRUE(port.Open());
    CRawComPort second;
    second.m_nPort = 7;
    second.m_nBaud = 115200;
    EXPECT_FALSE(second.Open()) << "the device is held exclusively";
  }
  CRawComPort again;
  again.m_nPort = 7;
  again.m_nBaud = 115200;
  EXPECT_TRUE(again.Open());
}

// --- CMySerial ---------------------------------------------------------------------------------

TEST_F(SyncPortsTest, MySerialWritesLinesAndOpensOnDemand) {
  CMySerial missing;
  missing.m_nPort = 42;
  missing.m_nBaud = 115200;
  // WriteLine opens a closed port by itself, so a missing device shows up here as a failed write
  // with the open error as its text.
  EXPECT_FALSE(missing.WriteLine("AT"));
  EXPECT_STREQ(missing.GetErrorText(), "Open Comm Fail!");

  sim::SimPort dev(3);
  CMySerial port;
  port.m_nPort = 3;
  port.m_nBaud = 115200;
  EXPECT_FALSE(port.IsOpen());
  EXPECT_TRUE(port.WriteLine("AT+BLUENRG=4"));
  EXPECT_TRUE(port.IsOpen());
  // The command has 12 characters and WriteLine adds CR and LF, which makes 14 bytes on the wire.
  EXPECT_EQ(dev.ReadExactly(14), "AT+BLUENRG=4\r\n");
  porttest::ExpectStty(dev, {"speed 115200 baud;", "cs8", "-cstopb", "-crtscts", "-ixon", "-ixoff"});
  // An overlong line is refused as a whole. The silence checked next shows that no shortened part
  // of it was sent.
  EXPECT_FALSE(port.WriteLine(std::string(254, 'A').c_str())) << "longer than a line may be";
  EXPECT_EQ(dev.ReadFor(30), "");
}

TEST_F(SyncPortsTest, MySerialFailedWriteClosesAndKeepsTheBareErrorCode) {
  sim::SimPort dev(4);
  CMySerial port;
  port.m_nPort = 4;
  port.m_nBaud = 115200;
  ASSERT_TRUE(port.Open());
  // The port is opened first and the device removed afterwards, so it is the write that fails and
  // not the open. After a failed write CMySerial closes itself, and its error text is just the
  // decimal code.
  dev.Vanish();
  EXPECT_FALSE(port.WriteRaw(reinterpret_cast<const BYTE*>("x"), 1));
  EXPECT_FALSE(port.IsOpen());
  EXPECT_STREQ(port.GetErrorText(), "5");  // EIO
  EXPECT_EQ(port.GetLastErrorCode(), 5u);
}

TEST_F(SyncPortsTest, MySerialReadAllTextStopsAtTheLimit) {
  // Two bursts of 250 give 500 characters and success. Three bursts of 200 would give 600: the
  // call then returns false but still hands back the 400 characters of the first two, so a false
  // result does not mean an empty text.
  struct Case {
    size_t chunk, chunks;
    bool result;
    int count;
  } cases[] = {{250, 2, true, 500}, {200, 3, false, 400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunk);
    sim::SimPort dev(5);
    CMySerial port;
    port.m_nPort = 5;
    port.m_nBaud = 115200;
    ASSERT_TRUE(port.Open());
    const std::string data(c.chunk * c.chunks, 'r');
    // The device writes from its own thread because ReadAllText blocks the caller while the bursts
    // arrive. The thread uses data and dev by reference, hence the join before the pass ends.
    std::thread device([&] { dev.WriteBursts(data, c.chunk, 80); });
    CString text;
    int count = 0;
    EXPECT_EQ(port.ReadAllText(text, count, 500), c.result);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(text.GetLength(), c.count);
    device.join();
  }
}

TEST_F(SyncPortsTest, MySerialCommandHelpers) {
  // Runs the platform clock ten times faster, so the waits and retries of the helpers take about a
  // tenth of their nominal time.
  porttest::ClockScale fast(10);
  sim::SimPort dev(6);
  // The scripted replies are keyed on the command with CR LF, which the helpers add to the text
  // they are given.
  dev.Reply("AT$MYDOWNLOAD=1\r\n", "\r\nOK\r\n");
  dev.Reply("AT+VER\r\n", "\r\nVER 1.2\r\nREADY\r\n");
  CMySerial port;
  port.m_nPort = 6;
  port.m_nBaud = 115200;
  char buf[128];
  // The port was never opened explicitly; the first helper call does it on demand, as WriteLine
  // does.
  EXPECT_TRUE(port.WriteThenRead("AT$MYDOWNLOAD=1", buf, sizeof buf, 100));
  EXPECT_STREQ(buf, "\r\nOK\r\n");
  EXPECT_TRUE(port.RetryUntilReply("AT$MYDOWNLOAD=1", "OK", buf, sizeof buf, 3, 100));
  // No reply is scripted for this command, so both tries run out and the result is false.
  EXPECT_FALSE(port.RetryUntilReply("AT+NONE", "OK", buf, sizeof buf, 2, 50));
  EXPECT_TRUE(port.WriteThenPoll("AT+VER", "READY", buf, sizeof buf, 3));
  EXPECT_TRUE(port.RetryUntilReplyTimed("AT+VER", "VER", buf, sizeof buf, 2, 50));
  CString reply;
  // The expected list is split at the separator and every part must occur in the reply. VER and
  // READY are both there; with VER and BUSY the query fails although VER matches, and a list of
  // blanks alone fails too.
  EXPECT_TRUE(port.QueryAllExpected(L"AT+VER", reply, L"VER|READY", L"|", 2, 50, 100));
  EXPECT_EQ(reply, CString(L"\r\nVER 1.2\r\nREADY\r\n"));
  EXPECT_FALSE(port.QueryAllExpected(L"AT+VER", reply, L"VER|BUSY", L"|", 2, 50, 100));
  EXPECT_FALSE(port.QueryAllExpected(L"AT+VER", reply, L"  ", L"|", 2, 50, 100));
}

// These are static functions that need neither a port nor the fixture.
TEST(MySerialText, SplitAndRemove) {
  // The edge cases of splitting: a separator at the very start stays part of the first piece, two
  // in a row give an empty piece, skipEmpty also drops a piece of blanks only, and an empty
  // separator returns the text whole.
  struct Case {
    const wchar_t *text, *sep;
    bool skipEmpty;
    std::vector<CString> parts;
  } cases[] = {
      {L"OK|READY", L"|", false, {L"OK", L"READY"}},
      {L"|OK", L"|", false, {L"|OK"}},
      {L"A||B", L"|", false, {L"A", L"", L"B"}},
      {L"A| |B", L"|", true, {L"A", L"B"}},
      {L"A|B", L"", false, {L"A|B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(CStringA(c.text).GetString());
    std::vector<CString> parts;
    CMySerial::SplitText(c.text, parts, c.sep, c.skipEmpty);
    EXPECT_EQ(parts, c.parts);
  }
  BYTE b[] = {0x41, 0x0D, 0x42, 0x0D};
  // The bytes are closed up in place and the new length is returned: 41 0D 42 0D becomes 41 42
  // with length 2. What lies behind the new length is not checked.
  EXPECT_EQ(CMySerial::RemoveByte(0x0D, b, 4), 2);
  EXPECT_EQ(b[0], 0x41);
  EXPECT_EQ(b[1], 0x42);
}

// --- CSyncComPort ------------------------------------------------------------------------------

class SyncComPortTest : public SyncPortsTest {
 protected:
  // Opens at 115200 baud; timeout goes straight to Open and sets how long a later ReadBytes waits.
  bool Open(CSyncComPort& port, int com, int timeout = 100) {
    port.m_nPort = com;
    port.m_nBaud = 115200;
    return port.Open(timeout);
  }
};

TEST_F(SyncComPortTest, OpensWithItsLineSettingsAndAFreshAccumulator) {
  CSyncComPort missing;
  EXPECT_FALSE(Open(missing, 43));
  EXPECT_EQ(missing.m_strError.Text(), CString(L"FAIL, Open com port 43 failed!"));
  EXPECT_EQ(missing.m_bOpen, 0);

  sim::SimPort dev(3);
  CSyncComPort port;
  ASSERT_TRUE(Open(port, 3));
  porttest::ExpectStty(dev, {"speed 115200 baud;", "cs8", "-cstopb", "-crtscts", "-ixon", "-ixoff"});
  ASSERT_TRUE(dev.Write("some bytes"));
  ASSERT_TRUE(porttest::WaitUntil([&] { return port.GetRxCount() == 10; }));
  // Moves what the driver holds into the accumulator m_RxBuff. The wait before it makes sure that
  // all ten bytes are there to be taken.
  ASSERT_TRUE(port.Read_Byte_Sync());
  EXPECT_EQ(port.m_RxBuff.Data_Length, 10u);
  port.Close();
  // Close frees the accumulator and the next Open allocates a new one, so a pointer into ucp_Buff
  // must not be kept across a Close.
  EXPECT_EQ(port.m_RxBuff.ucp_Buff, nullptr);
  ASSERT_TRUE(Open(port, 3));
  ASSERT_NE(port.m_RxBuff.ucp_Buff, nullptr);
  EXPECT_EQ(port.m_RxBuff.Data_Length, 0u);
  EXPECT_EQ(port.m_RxBuff.Total_Size, 6144u);
  // The whole block must be zero, not just its start, because the held data is read as
  // NUL-terminated text. Of the 6144 bytes at most 6143 can hold data.
  EXPECT_EQ(std::count(port.m_RxBuff.ucp_Buff, port.m_RxBuff.ucp_Buff + 6144, 0), 6144);
  EXPECT_TRUE(boxes_.Items().empty());
}

TEST_F(SyncComPortTest, ReadTextWaitsForTheReplyToSettle) {
  sim::SimPort dev(4);
  // CSyncComPort ends a command with CR alone, unlike CMySerial with its CR LF, so the reply is
  // keyed on that.
  dev.Reply("ATI\r", "0123456789");
  CSyncComPort port;
  ASSERT_TRUE(Open(port, 4));
  wchar_t text[64] = {};
  int length = 0;
  EXPECT_TRUE(port.QueryAT(L"ATI", text, length, 32));
  EXPECT_STREQ(text, L"0123456789");
  // Fewer bytes than are waiting: the rest stays in the driver.
  ASSERT_TRUE(dev.Write("ABCDEFGHIJ"));
  wchar_t part[8] = {};
  // Of the ten bytes waiting four are taken and six stay queued for the next read. ReadText waits
  // for the count to settle itself, so no polling is needed before it.
  EXPECT_TRUE(port.ReadText(part, length, 4));
  EXPECT_STREQ(part, L"ABCD");
  EXPECT_EQ(port.GetRxCount(), 6u);
}

TEST_F(SyncComPortTest, ReadTextGivesUpOnADeviceThatKeepsSending) {
  // The port samples its count 50 ms apart, here on a clock five times slower: 250 ms real, so
  // bytes the device sends every 5 ms arrive between any two samples however loaded the machine
  // (at 50 ms a late pass of the kernel's terminal buffer let the count settle). The 10 s real
  // of the port's two seconds carry some 2000 bytes: the terminal's 4 KiB never fills.
  constexpr long kSampleRealMs = 250;
  sim::SimPort dev(5);
  CSyncComPort port;
  ASSERT_TRUE(Open(port, 5));
  wchar_t text[4096];
  int length = 0;
  // A run counts only when the device really kept sending: a device thread held off the CPU for
  // most of a sampling interval lets the count settle, so such a run is made again.
  bool conclusive = false;
  for (int attempt = 0; attempt < 10 && !conclusive; ++attempt) {
    // Scoped to one attempt, so the clock is back to its normal pace before the next attempt and
    // before the silent read at the end.
    porttest::ClockScale slow(0.2);
    // Drops bytes left over from an earlier attempt, so the new run starts with an empty queue.
    port.PurgeRx();
    std::atomic<bool> stop{false};
    std::atomic<long> longestGapMs{0};
    std::thread device([&] {
      auto last = std::chrono::steady_clock::now();
      while (!stop) {
        dev.Write("x");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto now = std::chrono::steady_clock::now();
        const long gap = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
        // Only the device thread writes this value, so the separate compare and store cannot lose
        // an update. It is atomic because the main thread reads it.
        if (gap > longestGapMs) longestGapMs = gap;
        last = now;
      }
    });
    // Measured on the slowed platform clock, so the bounds below are in its milliseconds: 1000
    // there is about 5 seconds of real time.
    const uint64_t t0 = platform::NowMs();
    const bool read = port.ReadText(text, length, 4000);
    const uint64_t spent = platform::NowMs() - t0;
    // The flag must be set before the join, as the device loop has no other way to end.
    stop = true;
    device.join();
    // The limit is 250 * 4 / 5 = 200 ms. A longer pause could span nearly a whole sampling
    // interval, and a settled count would then be the machine's doing and not the port's.
    if (longestGapMs >= kSampleRealMs * 4 / 5) continue;
    conclusive = true;
    EXPECT_FALSE(read);
    EXPECT_GE(spent, 1000u);
    EXPECT_LE(spent, 8000u);  // a generous bound: it gives up, it does not hang
  }
  // A machine so loaded that a thread cannot write every few milliseconds cannot show this.
  if (!conclusive) GTEST_SKIP() << "the device thread never kept its pace on this machine";
  // Silence is no better: nothing ever settles.
  port.PurgeRx();
  EXPECT_FALSE(port.ReadText(text, length, 10));
}

TEST_F(SyncComPortTest, QueryTargetFindsATextSplitOverReads) {
  sim::SimPort dev(6);
  // The reply breaks between the O and the K with a pause of 30 ms, so the two letters can arrive
  // in different reads. The search has to cover the accumulated text and not just the latest
  // piece.
  dev.OnReceive([](sim::SimPort& p, std::string_view b) {
    if (b.find("AT+CFUN?") == std::string_view::npos) return;
    p.Write("\r\n+CFUN: 1\r\nO");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    p.Write("K\r\n");
  });
  CSyncComPort port;
  ASSERT_TRUE(Open(port, 6));
  EXPECT_TRUE(port.Query_Tgt_CHAR(L"AT+CFUN?", L"OK", 2));
  // The accumulator keeps a zero byte behind its data, so it can be turned into a string without
  // giving a length. It also still holds the text received before the target.
  EXPECT_NE(std::string(reinterpret_cast<char*>(port.m_RxBuff.ucp_Buff)).find("+CFUN: 1"), std::string::npos);
}

TEST_F(SyncComPortTest, QueryTargetTimesOutWhenTheAccumulatorIsFull) {
  porttest::ClockScale fast(10);
  sim::SimPort dev(7);
  // The reply of 7000 bytes is larger than the 6143 the accumulator can hold, and it contains no
  // "OK". The query must end by its time limit, with the stored length still within bounds.
  dev.Reply("AT+DUMP\r", std::string(7000, 'd'));
  CSyncComPort port;
  ASSERT_TRUE(Open(port, 7));
  EXPECT_FALSE(port.Query_Tgt_CHAR(L"AT+DUMP", L"OK", 3));  // at least two whole seconds
  EXPECT_EQ(port.m_strError.Text(), CString(L"FAIL, Query_Tgt_CHAR, Time out!"));
  EXPECT_LE(port.m_RxBuff.Data_Length, 6143u);
  EXPECT_FALSE(boxes_.Items().empty()) << "the refused append shows the packet buffer's box";
}

TEST_F(SyncComPortTest, BytesBothWaysWithTheReadTimeout) {
  sim::SimPort dev(8);
  CSyncComPort port;
  ASSERT_TRUE(Open(port, 8, 100));
  const BYTE frame[] = {0x7E, 0x01, 0x02, 0x7E};
  ASSERT_TRUE(port.WriteBytes(frame, 4));
  EXPECT_EQ(dev.ReadExactly(4), std::string("\x7E\x01\x02\x7E"));
  ASSERT_TRUE(dev.Write("abc"));
  BYTE buf[16];
  DWORD got = 0;
  // Sixteen bytes are asked for and three come, so the read ends by its 100 ms time-out and still
  // succeeds. The lower bound of 80 ms leaves room for timer tolerance.
  long ms = porttest::RealMsOf([&] { EXPECT_TRUE(port.ReadBytes(buf, 16, got)); });
  EXPECT_EQ(got, 3u);
  EXPECT_GE(ms, 80) << "a read returns after its time-out with what has come";
  EXPECT_TRUE(port.WriteAT(L"AT+X"));
  EXPECT_EQ(dev.ReadExactly(5), "AT+X\r");
}

// --- enumeration -------------------------------------------------------------------------------

TEST_F(SyncPortsTest, EnumeratesTheDirectoryWithDescriptions) {
  sim::SimPortOptions usb;
  usb.friendlyName = L"USB Serial Port (COM3)";
  usb.usb = true;
  sim::SimPortOptions paren;
  // The description loses its "(COMn)" ending only when the first ')' is the last character. Here
  // the first one is at index 7 and the last character at index 14, so the name is kept whole.
  paren.friendlyName = L"Port (A) (COM4)";
  sim::SimPort a(3, usb), b(4, paren);
  std::vector<SerialPortEntry> list;
  Enumerate_Serial_Ports(list, false);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].DevicePath, a.linkPath());
  EXPECT_EQ(list[0].PortName, "");
  EXPECT_EQ(list[0].FriendlyName, "USB Serial Port (COM3)");
  EXPECT_EQ(list[0].Description, "USB Serial Port");
  EXPECT_EQ(list[0].UsbDevice, 1);
  EXPECT_EQ(list[1].Description, "Port (A) (COM4)") << "its first ')' is not its last character";
  EXPECT_EQ(list[1].UsbDevice, 0);

  // Opening COM4 makes it busy, since a port is held exclusively. With true as the second argument
  // the enumeration leaves such ports out.
  CRawComPort holder;
  holder.m_nPort = 4;
  holder.m_nBaud = 115200;
  ASSERT_TRUE(holder.Open());
  // The list still holds two entries from the call before, and one is expected afterwards: the
  // function replaces the contents and does not append.
  Enumerate_Serial_Ports(list, true);
  ASSERT_EQ(list.size(), 1u) << "a busy port is left out";
  EXPECT_EQ(list[0].FriendlyName, "USB Serial Port (COM3)");

  b.Vanish();
  // Busy ports are not filtered here, so the missing entry is due to the device being gone.
  Enumerate_Serial_Ports(list, false);
  EXPECT_EQ(list.size(), 1u);
}

TEST_F(SyncPortsTest, OtherEnumerationWays) {
  std::vector<SerialPortEntry> list;
  // This way needs no device: it lists the fixed names COM1 to COM16, so an entry does not mean
  // that the port exists.
  Enum_Ports_Com_Names(list);
  ASSERT_EQ(list.size(), 16u);
  EXPECT_EQ(list[0].PortName, "COM1");
  EXPECT_EQ(list[15].DevicePath, "\\\\.\\COM16");
  list.clear();
  try {
    Enum_Ports_Registry(list);
    // Reached only when the call returns normally; the expected path is the exception, whose text
    // is checked below.
    FAIL() << "no registry tree";
  } catch (const SerialEnumError& e) {
    EXPECT_STREQ(e.what(), "Could not read from HKLM\\Enum");
  }
}

}  // namespace

namespace {

// A rate the line cannot take makes each class fail its line set-up with its own text, and
// leaves the device free.
TEST_F(SyncPortsTest, LineSetupFailureTexts) {
  sim::SimPort dev(9);
  struct Case {
    const char* name;
    // Each function opens its own port class at a rate the line refuses and returns the error text
    // as a std::string, which stays valid after the port object is gone.
    std::function<std::string()> open;
    const char* text;
  } cases[] = {
      {"CSyncComPort",
       [] {
         CSyncComPort p;
         p.m_nPort = 9;
         p.m_nBaud = 12345;
         EXPECT_FALSE(p.Open(100));
         EXPECT_EQ(p.m_bOpen, 0);
         return std::string(CStringA(p.m_strError.Text()).GetString());
       },
       "FAIL, Could not set comm state!"},
      {"CMySerial",
       [] {
         CMySerial p;
         p.m_nPort = 9;
         p.m_nBaud = 12345;
         EXPECT_FALSE(p.Open());
         EXPECT_FALSE(p.IsOpen());
         return std::string(p.GetErrorText());
       },
       "Could not setup COMM port"},
      {"CRawComPort",
       [] {
         CRawComPort p;
         p.m_nPort = 9;
         p.m_nBaud = 12345;
         EXPECT_FALSE(p.Open());
         EXPECT_FALSE(p.IsOpen());
         return std::string(CStringA(p.m_strLastError.Text()).GetString());
       },
       "FAIL, Set comm state fail!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.open(), c.text);
    // Opening the same port at a valid rate succeeds only if the failed object released it. This
    // object closes at the end of the pass, which leaves the device free for the next class.
    CRawComPort free;
    free.m_nPort = 9;
    free.m_nBaud = 115200;
    EXPECT_TRUE(free.Open()) << "the failed open let go of the device";
  }
}

}  // namespace

namespace {

// A device that has gone makes reads and writes fail with the system's error (EIO).
TEST_F(SyncPortsTest, VanishedDeviceFailureTexts) {
  sim::SimPort dev(10);
  CSyncComPort sync;
  sync.m_nPort = 10;
  sync.m_nBaud = 115200;
  ASSERT_TRUE(sync.Open(50));
  dev.Vanish();
  const BYTE b[2] = {1, 2};
  BYTE in[4];
  // A non-zero start value shows that a failed read resets the count to 0, so a caller that looks
  // only at the count sees no data.
  DWORD got = 7;
  EXPECT_FALSE(sync.WriteBytes(b, 2));
  EXPECT_EQ(sync.m_strError.Text(), CString(L"FATL, WriteFile Error = 5"));
  EXPECT_FALSE(sync.ReadBytes(in, 4, got));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(sync.m_strError.Text(), CString(L"FAIL, ReadFile Error = 5"));
  // The port was not closed by the failures before, unlike CMySerial, so this call still reaches
  // the device and gets code 5. Its text has no "FATL, " in front, which sets it apart from
  // WriteBytes.
  EXPECT_FALSE(sync.WriteAT(L"AT"));
  EXPECT_EQ(sync.m_strError.Text(), CString(L"WriteFile Error = 5"));
  // Closed before the device returns, so that the raw port below can get its exclusive hold on
  // COM10.
  sync.Close();
  dev.Return();

  CRawComPort raw;
  raw.m_nPort = 10;
  raw.m_nBaud = 115200;
  ASSERT_TRUE(raw.Open());
  // The device goes away a second time after the raw port has opened, so that both its write and
  // its read fail on an open handle.
  dev.Vanish();
  EXPECT_FALSE(raw.Write(b, 2));
  EXPECT_EQ(raw.m_strLastError.Text(), CString(L"FATL, WriteFile Error = 5"));
  got = 7;
  EXPECT_FALSE(raw.Read(in, 4, got));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(raw.m_strLastError.Text(), CString(L"FAIL, ReadFile Error = 5"));
}

}  // namespace
