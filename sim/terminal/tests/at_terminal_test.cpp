// The simulated terminal: the three upgrade protocols, its timing and its faults, driven with a
// clock of the test's own; and once on its pseudo terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/clock.h"
#include "sim/pty_terminal.h"

using sim::AtTerminal;
using sim::TerminalConfig;
using sim::TerminalFaults;

namespace {

// The host side of a conversation with the terminal on a clock of its own.
class Host {
 public:
  explicit Host(TerminalConfig config = {}, TerminalFaults faults = {}) : t(std::move(config), std::move(faults)) {}
  // Sends the text and lets `ms` pass; returns what the terminal said meanwhile.
  std::string Send(const std::string& text, int ms = 0) {
    // The text arrives in one piece at the current instant. No time passes until Wait runs, so
    // replies due at once come back even with `ms` 0.
    t.Receive(text.data(), text.size(), now);
    return Wait(ms);
  }
  // Collects what is already waiting, then jumps from one terminal event to the next instead of
  // ticking. Events due exactly at the end of the span still run, so Wait(0) handles whatever is
  // due now.
  std::string Wait(int ms) {
    std::string out = t.TakeOutput();
    const uint64_t end = now + static_cast<uint64_t>(ms);
    for (;;) {
      const uint64_t next = t.NextEventMs();
      if (next > end) break;
      // An event may be overdue, with a time before `now`; the clock must not step back for it.
      now = std::max(now, next);
      t.Advance(now);
      out += t.TakeOutput();
    }
    // The clock moves to the full end even when no event fell there, so quiet spans add up over
    // several calls: 30 ms and then 40 ms make 70 ms of silence.
    now = end;
    return out;
  }
  AtTerminal t;
  // Milliseconds, moved on by Wait and handed to the terminal with each call, so long pauses cost
  // the test no real time.
  uint64_t now = 1000;
};

// An S3 record of `data` at `address`, with its checksum.
std::string SRecord(uint32_t address, const std::string& data) {
  // Builds the raw bytes first and turns them into hex at the end. SRecord(0, "a") has the count
  // 06, four zero address bytes and 61; these sum to 67, whose complement is 98, giving
  // "S306000000006198".
  std::string bytes;
  // The count covers four address bytes, the data and the checksum byte, hence the 5. It has to
  // fit in one byte, so `data` may hold at most 250 bytes.
  bytes.push_back(static_cast<char>(data.size() + 5));
  // The address goes high byte first: 0x1020 becomes 00 00 10 20.
  for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<char>((address >> s) & 0xFF));
  bytes += data;
  unsigned sum = 0;
  for (char c : bytes) sum += static_cast<unsigned char>(c);
  bytes.push_back(static_cast<char>(~sum & 0xFF));
  std::string line = "S3";
  char hex[3];
  for (char c : bytes) {
    // Without the cast a negative char would widen to FFFFFFxx, and the buffer, with room for two
    // digits and the terminator, would keep "FF".
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(c));
    line += hex;
  }
  return line;
}

// The bytes as upper-case hex with their CRC-8 as the last two digits. A `crcDelta` of 1 makes a
// block whose data is intact but whose CRC is wrong.
std::string BlockText(const std::string& bytes, int crcDelta = 0) {
  std::string text;
  char hex[3];
  for (char c : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(c));
    text += hex;
  }
  const uint8_t crc = static_cast<uint8_t>(
      sim::TerminalCrc8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) + crcDelta);
  std::snprintf(hex, sizeof hex, "%02X", crc);
  return text + hex;
}

}  // namespace

// 0xF4 is the usual check value of the CRC-8 with polynomial 0x07 and a zero start value. With
// that start a single zero byte leaves the CRC at 0, so its block text is "0000".
TEST(AtTerminalCrc, Crc8KnownAnswers) {
  const std::string check = "123456789";
  EXPECT_EQ(sim::TerminalCrc8(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xF4);
  EXPECT_EQ(BlockText("abc"), "6162635F");
  EXPECT_EQ(BlockText(std::string(1, '\0')), "0000");
}

TEST(AtTerminalMcu, UpgradesItsMicrocontroller) {
  Host h;
  EXPECT_EQ(h.Send("AT+ESLP=0\r\n"), "\r\nOK\r\n");
  // Echo on: every byte comes back before the answer.
  EXPECT_EQ(h.Send("ATE1\r\n"), "\r\nOK\r\n");
  EXPECT_EQ(h.Send("AT+MCUCMD=16\r\n"), "AT+MCUCMD=16\r\n\r\nMcu_TK653_V1.0.0\r\n\r\nOK\r\n");
  h.Send("ATE0\r\n");
  EXPECT_EQ(h.Send("AT+CSUB\r\n"), "\r\nRevision: TK653R01A01\r\nSubEdition: TK653_EU\r\n\r\nOK\r\n");
  EXPECT_EQ(h.Send("AT+MCUBIN=0,3\r\n"), "\r\nReady OK\r\n");
  // The second record holds 32 bytes at 0x1000, so the third follows it directly at 0x1020.
  const std::string lines[] = {SRecord(0, "Mcu_TK653"), SRecord(0x1000, std::string(32, 'x')), SRecord(0x1020, "end")};
  EXPECT_EQ(h.Send("AT+MCUBIN=1,1," + lines[0] + "\r\n", 10), "\r\n1 OK\r\n");
  EXPECT_EQ(h.Send("AT+MCUBIN=1,2," + lines[1] + "\r\n", 10), "\r\n2 OK\r\n");
  // The last line's acknowledgement, and only after a gap the end of the transfer.
  EXPECT_EQ(h.Send("AT+MCUBIN=1,3," + lines[2] + "\r\n", 10), "\r\n3 OK\r\n");
  EXPECT_EQ(h.Wait(100), "\r\nDownload OK\r\n");
  // Waits 0 ms so that the immediate OK is checked apart from the progress reports, which the next
  // Wait collects.
  EXPECT_EQ(h.Send("AT+MCUBIN=2\r\n", 0), "\r\nOK\r\n");
  const std::string update = h.Wait(600);
  EXPECT_NE(update.find("+MCUBIN:Updated Line3\r\nOK"), std::string::npos) << update;
  // "\r\n+MCUBIN:Update OK\r\n" is 21 characters long, so this also proves that nothing is said
  // after it.
  EXPECT_EQ(update.substr(update.size() - 21), "\r\n+MCUBIN:Update OK\r\n");
  // The wait has to cover both the silence after which a command without a line end is taken and
  // the restart itself. The version then reported has gone from V1.0.0 to V1.0.1.
  const std::string restart = h.Send("AT+MCUCMD=1", 1000);  // sent without a line end
  EXPECT_EQ(restart, "\r\nRDY\r\n\r\nMcuver:TK653_V1.0.1\r\n");
  EXPECT_EQ(h.Send("AT+MCUCMD=14\r\n"), "\r\nOK\r\n");

  const AtTerminal::Held held = h.t.held();
  EXPECT_EQ(held.mcuAnnounced, 3);
  EXPECT_EQ(held.mcuLines, std::vector<std::string>(std::begin(lines), std::end(lines)));
  EXPECT_EQ(held.mcuUpdates, 1);
  EXPECT_EQ(held.restarts, 1);
  EXPECT_EQ(held.commands.back(), "AT+MCUCMD=14");
  // The command sent without a line end was kept as one of its own, not run together with the
  // AT+MCUCMD=14 that followed.
  EXPECT_EQ(held.commands[held.commands.size() - 2], "AT+MCUCMD=1");
}

// A report held back goes out in one write with the one after it.
TEST(AtTerminalMcu, JoinsAReportWithTheNext) {
  TerminalConfig config;
  config.joinFirst = "OK";
  // Counted from 1: the OK to AT+ESLP=0 goes out normally, the OK to AT is held, and it then
  // leaves together with "Ready OK".
  config.joinOccurrence = 2;
  Host h(config);
  EXPECT_EQ(h.Send("AT+ESLP=0\r\n"), "\r\nOK\r\n");
  EXPECT_EQ(h.Send("AT\r\n"), "");
  EXPECT_EQ(h.Send("AT+MCUBIN=0,1\r\n"), "\r\nOK\r\n\r\nReady OK\r\n");
  // Host takes its configuration by value, so changing `config` here leaves `h` as it was.
  config.joinFirst = "1 OK";
  config.joinOccurrence = 1;
  Host last(config);
  last.Send("AT+MCUBIN=0,1\r\n");
  // The held acknowledgement is that of the last line, so the report it joins is the end of the
  // transfer, which comes after a gap.
  EXPECT_EQ(last.Send("AT+MCUBIN=1,1," + SRecord(0, "Mcu_TK653") + "\r\n", 10), "");
  EXPECT_EQ(last.Wait(100), "\r\n1 OK\r\n\r\nDownload OK\r\n");
}

TEST(AtTerminalMcu, RefusesBadOrOutOfOrderLines) {
  // In the first case the bytes 05 00 00 10 00 sum to 15, so the checksum would have to be EA, not
  // 01.
  struct Case {
    const char* name;
    std::string command;
  } cases[] = {
      {"bad checksum", "AT+MCUBIN=1,2,S3050000100001"},
      {"not a record", "AT+MCUBIN=1,2,hello"},
      {"a line skipped", "AT+MCUBIN=1,3," + SRecord(0, "a")},
      {"beyond the count", "AT+MCUBIN=1,5," + SRecord(0, "a")},
      {"no number", "AT+MCUBIN=1,," + SRecord(0, "a")},
  };
  for (const Case& c : cases) {
    Host h;
    h.Send("AT+MCUBIN=0,4\r\n");
    ASSERT_EQ(h.Send("AT+MCUBIN=1,1," + SRecord(0, "a") + "\r\n"), "\r\n1 OK\r\n");
    EXPECT_EQ(h.Send(c.command + "\r\n"), "\r\nError\r\n") << c.name;
    // The line again after a lost acknowledgement is taken in its place.
    EXPECT_EQ(h.Send("AT+MCUBIN=1,1," + SRecord(0, "b") + "\r\n"), "\r\n1 OK\r\n") << c.name;
    // One line is left: the resend replaced the first text, and the refused command stored
    // nothing.
    EXPECT_EQ(h.t.held().mcuLines, std::vector<std::string>{SRecord(0, "b")}) << c.name;
    EXPECT_EQ(h.t.held().refused, 1) << c.name;
  }
}

TEST(AtTerminalBle, ChecksEachBlocksCrc8) {
  Host h;
  h.Send("AT+ESLP=0\r\n");
  EXPECT_EQ(h.Send("AT+BLUENRG=17\r\n"), "\r\nBLE VERSION:TK653_BLE_2.1.0\r\n\r\nOK\r\n");
  // The announcement comes without a line end: taken once the host has been quiet.
  EXPECT_EQ(h.Send("AT+BLEBIN=0,2", 30), "");
  EXPECT_EQ(h.Wait(40), "\r\nReady OK\r\n");
  // 256 and 4 bytes make the 260 of the progress reports; 65 is a quarter of that.
  const std::string a(256, '\x5A'), b = "tail";
  // The CRC is one too high. The refusal leaves block 1 still expected, so the same number is
  // accepted next with the right CRC.
  EXPECT_EQ(h.Send("AT+BLEBIN=1,1," + BlockText(a, 1) + "\r\n"), "\r\nError\r\n");
  EXPECT_EQ(h.Send("AT+BLEBIN=1,1," + BlockText(a) + "\r\n"), "\r\n+BLEBIN:Line1 OK\r\n");
  EXPECT_EQ(h.Send("AT+BLEBIN=1,2," + BlockText(b) + "\r\n", 100), "\r\n+BLEBIN:Line2 OK\r\n\r\nDownload OK\r\n");
  EXPECT_EQ(h.Send("AT+BLEBIN=2\r\n"), "\r\nOK\r\n");
  const std::string update = h.Wait(600);
  EXPECT_NE(update.find("\r\nTransmitted[65/260]\r\n"), std::string::npos) << update;
  EXPECT_NE(update.find("\r\nTransmitted[260/260]\r\nOK\r\n"), std::string::npos) << update;
  EXPECT_EQ(update.substr(update.size() - 21), "\r\n+BLEBIN:Update OK\r\n");
  EXPECT_EQ(h.Send("AT+BLUENRG=17\r\n"), "\r\nBLE VERSION:TK653_BLE_2.1.1\r\n\r\nOK\r\n");
  const AtTerminal::Held held = h.t.held();
  EXPECT_EQ(held.bleBlocks, (std::vector<std::string>{a, b}));
  // Three texts for two blocks: the one refused for its CRC is recorded here too, but not in
  // `bleBlocks`.
  EXPECT_EQ(held.bleBlockTexts.size(), 3u);
  EXPECT_EQ(held.badCrcBlocks, 1);
  EXPECT_EQ(held.bleUpdates, 1);
}

TEST(AtTerminalCan, PackageEndsWhenTheHostFallsQuiet) {
  Host h;
  EXPECT_EQ(h.Send("AT+CANBIN=0\r\n"), "\r\n[CANBIN_INFO]ver:CAN_1.0.0,sn:CN20240305\r\n");
  EXPECT_EQ(h.Send("AT+CANBIN=4\r\n"), "\r\nOK\r\n");
  // Unlike the other two protocols, no line count is announced here, so silence has to mark the
  // end of the package.
  EXPECT_EQ(h.Send("AT+CANBIN=2\r\n"), "\r\n+CANBIN:Ready OK\r\n");
  EXPECT_EQ(h.Send("AT+CANBIN=1,1,:B0001AA\r\n", 200), "\r\n+CANBIN:Update Package OK\r\n");
  // A resend without a line end replaces the line once the host is quiet.
  EXPECT_EQ(h.Send("AT+CANBIN=1,1,:B0001AB", 200), "\r\n+CANBIN:Update Package OK\r\n");
  EXPECT_EQ(h.Send("AT+CANBIN=1,2,:B0002BB\r\n", 300), "\r\n+CANBIN:Update Package OK\r\n");
  // A refused line is a line too: the package is not over while the host still sends.
  EXPECT_EQ(h.Send("AT+CANBIN=1,4,:B0004\r\n", 300), "\r\nError\r\n");
  // The silence after a refused line does not finish the package, however long: 900 ms have passed
  // by now.
  EXPECT_EQ(h.Wait(600), "");
  // Together with the next Wait this brackets the gap: the finish comes more than 300 ms and at
  // most 500 ms after the last good line.
  EXPECT_EQ(h.Send("AT+CANBIN=1,3,:B0003CC\r\n", 300), "\r\n+CANBIN:Update Package OK\r\n");
  EXPECT_EQ(h.Wait(200), "\r\n+CANBIN:Update Package Finish\r\n");
  EXPECT_EQ(h.Send("AT+CANBIN=3\r\n", 1000), "\r\nOK\r\n\r\n+CANBIN:Update Successed\r\n");
  EXPECT_EQ(h.Send("AT+CANBIN=17\r\n"), "\r\n[CANBIN_INFO]ver:CAN_1.0.1,sn:CN20240305\r\n");
  EXPECT_EQ(h.t.held().canLines, (std::vector<std::string>{":B0001AB", ":B0002BB", ":B0003CC"}));
  // What the upgrade program sends besides.
  for (const char* c : {"AT+CANBIN=5", "AT+CANBIN=6", "AT+TEST=17,52,63"})
    EXPECT_EQ(h.Send(std::string(c) + "\r\n"), "\r\nOK\r\n") << c;
}

TEST(AtTerminalFaults, EachFaultChangesWhatTheTerminalSays) {
  struct Case {
    const char* name;
    TerminalFaults faults;
    std::vector<std::pair<std::string, std::string>> exchange;  // sent, then said within 2 s
  };
  // Starts from default faults and lets the lambda change some, so each case spells out just what
  // differs.
  auto faults = [](auto f) {
    TerminalFaults t;
    f(t);
    return t;
  };
  const std::string l1 = SRecord(0, "a"), l2 = SRecord(0, "b");
  // Commands here end in a bare "\r", which the terminal takes as a line end. Cases that announce
  // two lines but send one get no end-of-transfer report; those that announce one get it in the
  // same reply as the acknowledgement.
  std::vector<Case> cases = {
      {"refused line once", faults([](TerminalFaults& f) { f.refuse[1] = 1; }),
       {{"AT+MCUBIN=0,2\r", "\r\nReady OK\r\n"},
        {"AT+MCUBIN=1,1," + l1 + "\r", "\r\nError\r\n"},
        {"AT+MCUBIN=1,1," + l1 + "\r", "\r\n1 OK\r\n"}}},
      {"acknowledgement of our own", faults([](TerminalFaults& f) { f.ackText[1] = "11 OK"; }),
       {{"AT+MCUBIN=0,2\r", "\r\nReady OK\r\n"}, {"AT+MCUBIN=1,1," + l1 + "\r", "\r\n11 OK\r\n"}}},
      {"silent from line 2", faults([](TerminalFaults& f) { f.silences.push_back({"AT+MCUBIN=1", 2}); }),
       {{"AT+MCUBIN=0,2\r", "\r\nReady OK\r\n"},
        {"AT+MCUBIN=1,1," + l1 + "\r", "\r\n1 OK\r\n"},
        {"AT+MCUBIN=1,2," + l2 + "\r", ""},
        {"AT+ESLP=0\r", ""}}},
      {"silent at the second wake-up", faults([](TerminalFaults& f) { f.silences.push_back({"AT+ESLP=0", 2}); }),
       {{"AT+ESLP=0\r", "\r\nOK\r\n"}, {"AT+CSUB\r", "\r\nRevision: TK653R01A01\r\nSubEdition: TK653_EU\r\n\r\nOK\r\n"},
        {"AT+ESLP=0\r", ""}}},
      {"wrong model", faults([](TerminalFaults& f) { f.wrongModel = true; }),
       {{"AT+MCUCMD=16\r", "\r\nMcu_XZ900_V1.0.0\r\n\r\nOK\r\n"},
        {"AT+CSUB\r", "\r\nRevision: TK653R01A01\r\nSubEdition: XZ900_EU\r\n\r\nOK\r\n"},
        {"AT+BLUENRG=17\r", "\r\nBLE VERSION:XZ900_BLE_1.0.0\r\n\r\nOK\r\n"},
        {"AT+CANBIN=0\r", "\r\n[CANBIN_INFO]ver:CAN_1.0.0,sn:XZ00000000\r\n"}}},
      {"refused start", faults([](TerminalFaults& f) { f.refuseStart = true; }),
       {{"AT+MCUBIN=0,2\r", "\r\nERROR\r\n"}, {"AT+BLEBIN=0,2\r", "\r\nERROR\r\n"}, {"AT+CANBIN=2\r", "\r\nERROR\r\n"}}},
      {"bad package", faults([](TerminalFaults& f) { f.badPackage = true; }),
       {{"AT+MCUBIN=0,1\r", "\r\nReady OK\r\n"}, {"AT+MCUBIN=1,1," + l1 + "\r", "\r\n1 OK\r\n\r\nFailed\r\n"}}},
      {"update fails", faults([](TerminalFaults& f) { f.updateFails = true; }),
       {{"AT+MCUBIN=0,1\r", "\r\nReady OK\r\n"},
        {"AT+MCUBIN=1,1," + l1 + "\r", "\r\n1 OK\r\n\r\nDownload OK\r\n"},
        {"AT+MCUBIN=2\r", "\r\nOK\r\n\r\n+MCUBIN:Update Failed\r\n"}}},
      {"CAN ready failed once", faults([](TerminalFaults& f) { f.readyFailed64 = 1; }),
       {{"AT+CANBIN=2\r", "\r\n+CANBIN:Ready Failed:64\r\n"}, {"AT+CANBIN=2\r", "\r\n+CANBIN:Ready OK\r\n"}}},
      {"version unchanged", faults([](TerminalFaults& f) { f.versionUnchanged = true; }),
       {{"AT+CANBIN=2\r", "\r\n+CANBIN:Ready OK\r\n"},
        {"AT+CANBIN=1,1,:B01\r", "\r\n+CANBIN:Update Package OK\r\n\r\n+CANBIN:Update Package Finish\r\n"},
        {"AT+CANBIN=3\r", "\r\nOK\r\n\r\n+CANBIN:Update Successed\r\n"},
        {"AT+CANBIN=17\r", "\r\n[CANBIN_INFO]ver:CAN_1.0.0,sn:CN20240305\r\n"}}},
  };
  for (const Case& c : cases) {
    // A new terminal for each case, but one for its whole exchange: the steps build on each other,
    // as with a fault that strikes once and is gone at the next try.
    Host h({}, c.faults);
    // The comparison is exact, so an empty `said` demands two simulated seconds of silence.
    for (const auto& [sent, said] : c.exchange) EXPECT_EQ(h.Send(sent, 2000), said) << c.name << ": " << sent;
  }
}

TEST(AtTerminalFaults, BootReportAndUpgradeModeBanner) {
  TerminalConfig config;
  config.bootReport = true;
  Host h(config);
  EXPECT_EQ(h.Send("AT+ESLP=0\r", 500), "\r\nOK\r\n\r\nMUPD READY\r\n");
  EXPECT_EQ(h.Send("AT+ESLP=0\r", 500), "\r\nOK\r\n");  // once after power-up
  // This command brings the banner again, although the one after power-up has been spent.
  EXPECT_EQ(h.Send("AT+MCUCMD=98\r", 500), "\r\nOK\r\n\r\nMUPD READY\r\n");
}

// On its pseudo terminal: the port is listed in ComPorts.ini and answers paced at the baud rate.
TEST(PtyTerminal, AnswersOnItsComPort) {
  // Declared before the terminal and so destroyed after it: the terminal's destructor stops its
  // thread and closes its port first.
  sim::ScopedProgramFolder folder;
  sim::TerminalPortOptions options;
  options.comNumber = 9;
  options.baud = 9600;
  sim::PtyTerminal terminal({}, {}, options);
  ASSERT_TRUE(terminal.Start());
  std::string ini;
  {
    FILE* f = std::fopen((folder.native() + "/ComPorts.ini").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[4096];
    ini.assign(buf, std::fread(buf, 1, sizeof buf, f));
    std::fclose(f);
  }
  EXPECT_NE(ini.find("[COM9]"), std::string::npos);
  EXPECT_NE(ini.find("Orvex Modem Device (COM9)"), std::string::npos);
  const int fd = ::open(terminal.port()->linkPath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios tio{};
  ASSERT_EQ(tcgetattr(fd, &tio), 0);
  // In the default line mode the device would echo the terminal's answer back to it as input and
  // turn carriage returns into newlines, spoiling both the text and the byte counts.
  cfmakeraw(&tio);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(::write(fd, "AT+CSUB\r\n", 9), 9);
  std::string got;
  const std::string want = "\r\nRevision: TK653R01A01\r\nSubEdition: TK653_EU\r\n\r\nOK\r\n";
  // The answer may arrive in several pieces, so reads are appended until its full length is there.
  while (got.size() < want.size() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    char buf[256];
    const ssize_t k = ::read(fd, buf, sizeof buf);
    if (k > 0) got.append(buf, static_cast<size_t>(k));
  }
  // The terminal sleeps for ten bit times a byte before it writes: 53 bytes at 9600 baud are 530 /
  // 9600 s, about 55 ms, which alone exceeds the limit below.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(fd);
  EXPECT_EQ(got, want);
  // 9 bytes in and 53 out at 9600 baud take about 65 ms on the line; the pacing's own steps
  // may round that down a little, never to half.
  EXPECT_GE(seconds, 0.045);
  // The counters follow the writes the reader has already seen: wait for them.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Run adds to its output count after the write returns, so the reader can hold the whole answer
  // while the count still lags.
  while ((terminal.bytesIn() < 9u || terminal.bytesOut() < want.size()) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The loop above lets go at 9 or more; the exact comparison also catches surplus bytes, such as
  // an echo.
  EXPECT_EQ(terminal.bytesIn(), 9u);
  EXPECT_EQ(terminal.bytesOut(), want.size());
  EXPECT_EQ(terminal.terminal().held().commands, std::vector<std::string>{"AT+CSUB"});
}
