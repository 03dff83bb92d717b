// The MCU and BLE machines step by step: what each reply does in each state (one table per
// protocol), the timer steps, the helpers of the replies and the block encoder.
#include <QTimer>

#include <sys/stat.h>

#include <climits>

#include "ostrel_fixture.h"
#include "util/commonutil.h"

using namespace ostrel;

// The tables leave the fields they do not look at to their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// The recorded commands and the tables are std::string, so each text is narrowed before it is
// compared.
std::string Narrow(const CString& text) { return CStringToStdString(text); }

// One row of a reply table: the slot is put into `state`, given `reply` once, and then compared
// with `next`, `sent` and the other expectations. Members with a default can be left out, so a
// short row checks the state, the commands sent and an unchanged status text.
struct ReplyCase {
  const char* name;
  int state;
  std::string reply;
  int next;
  std::vector<std::string> sent;  // "{line N}" / "{block N}" stand for the line or block command
  const wchar_t* status = nullptr;  // null: left as it was ("Ready")
  int timerMs = 0;                  // 0: not looked at; -1: not running
  std::string sub = "TK653_EU";
  // Empty takes the fixture's own file of that protocol. A row that names a path uses only its
  // text, since the model rules look at names: "/x/PB218WKT/a.gbl" turns the step from state 2
  // into the wait of state 4 without such a file on disk.
  std::string path;
  // Counted from 0, while the terminal counts lines from 1: with index 0 the awaited
  // acknowledgement is "1 OK".
  int lineIndex = 0;                // before the reply
  int lineIndexAfter = -1;          // -1: not looked at
};

// Both are declared ahead of the class: RunTable takes a StepsTest, and StepsTest names RunTable
// as a friend so that a free function can reach its protected members.
class StepsTest;
void RunTable(StepsTest& t, bool mcu, const std::vector<ReplyCase>& cases,
              const std::function<std::string(const std::string&)>& expand);

// Drives the dialog's step functions directly on slot 2. No port is involved: replies are passed
// in as text, and a replaced sender records the commands that would have gone out.
class StepsTest : public OstrelFixture {
  friend void RunTable(StepsTest& t, bool mcu, const std::vector<ReplyCase>& cases,
                       const std::function<std::string(const std::string&)>& expand);

 protected:
  void SetUp() override {
    OstrelFixture::SetUp();
    srec = MakeSrec("TK653_mcu.srec", 40);  // header, two data lines, end: 4 lines
    lines = TextLines(ReadAll(srec));
    gbl = MakeFile("TK653_ble.gbl", RandomBytes(513, 3));  // three blocks, the last one byte
    Open();
    // The line end is appended only when the step asked for one, so the tables tell
    // "AT+BLEBIN=0,3" from "AT+BLEBIN=2\r\n". The lambda writes to members of this fixture, which
    // therefore has to outlive the dialog's use of it.
    dlg->SetSender([this](int k, const CString& text, bool lineEnd) {
      sent.push_back(Narrow(text) + (lineEnd ? "\r\n" : ""));
      sentSlot.push_back(k);
      return sendsWork;
    });
  }
  // Slot 2 in `state` as a run of the protocol would have left it there.
  void Prepare(bool mcu, int state, const std::string& sub = "TK653_EU", const std::string& path = "") {
    // A run fills the slot's fields as it passes through the states, so a row that starts in the
    // middle needs them set by hand. The order matters to callers: they change slot 1's mode, the
    // resend count or the status text after this call, as it overwrites or ignores them.
    PortSlot& s = dlg->Slot(2);
    const std::string file = !path.empty() ? path : mcu ? srec : gbl;
    dlg->m_strFilePath = CString(file.c_str());
    s.m_bMcuFile = mcu;
    dlg->Slot(1).m_bMcuFile = mcu;  // the timer table follows slot 1
    dlg->State(2) = state;
    s.m_strSubEdition = sub;
    s.m_strDeviceVersion = mcu ? L"Mcu_TK653_V1.0.0" : L"BLE VERSION:TK653_BLE_2.1.0";
    // From state 9 on the file has already been read. Below that the lines are left alone, because
    // it is the version reply in state 6 that loads the file.
    if (mcu && state >= 9) s.m_lines = lines;
    // The BLE counterpart keeps the path, size and block count instead of the contents: 513 bytes
    // make blocks of 256, 256 and 1, hence 3.
    if (!mcu && state >= 9) {
      s.m_strFilePathA = file;
      s.m_llFileSize = 513;
      s.m_nBlockCount = 3;
    }
  }
  // Builds the expected command for a block counted from 1. Block 3 starts at offset 2 * 256 = 512
  // and holds the single last byte. The text comes from the dialog's own encoder, so these rows
  // prove which block is sent; BlockTextsAndHelpers checks the encoding itself.
  std::string Block(int number) {
    return "AT+BLEBIN=1," + std::to_string(number) + "," +
           COstrelDlg::ReadBlockHexWithCrc(gbl, (number - 1) * 256LL, 513) + "\r\n";
  }
  std::string Line(int number) {
    return "AT+MCUBIN=1," + std::to_string(number) + "," + lines[static_cast<size_t>(number - 1)] + "\r\n";
  }

  std::string srec, gbl;
  std::vector<std::string> lines;
  std::vector<std::string> sent;
  std::vector<int> sentSlot;
  bool sendsWork = true;
};

// Runs the rows one after the other on the same dialog and slot. Everything a row compares is
// therefore reset first, and the run is ended after it, so that a timer or a command of one row
// cannot be counted for the next.
void RunTable(StepsTest& t, bool mcu, const std::vector<ReplyCase>& cases,
              const std::function<std::string(const std::string&)>& expand) {
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    t.sent.clear();
    t.Prepare(mcu, c.state, c.sub, c.path);
    PortSlot& s = t.dlg->Slot(2);
    s.m_nLineIndex = c.lineIndex;
    s.m_stStatus.SetWindowText(L"Ready");
    // With the timer stopped beforehand, a period found after the step was armed by that step, and
    // -1 means that it armed none or stopped it.
    t.dlg->KillSlotTimer(2);
    // The reply reaches the step whole, without the splitting into single reports that a read from
    // a port goes through, so a row with two reports in its text tests one call.
    if (mcu)
      t.dlg->McuUpgradeStep(2, c.reply.c_str());
    else
      t.dlg->BleUpgradeStep(2, c.reply.c_str());
    // A step that pauses goes on when its pause ends.
    WaitFor([&] { return !s.m_driver->paused(); }, 3000);
    EXPECT_EQ(t.dlg->State(2), c.next);
    std::vector<std::string> expected;
    // The placeholders are resolved here, not when the table is built, so a row can name a line or
    // block by number and stay readable.
    for (const std::string& e : c.sent) expected.push_back(expand(e));
    EXPECT_EQ(t.sent, expected);
    EXPECT_EQ(t.Status(2), CString(c.status ? c.status : L"Ready"));
    if (c.timerMs) {
      EXPECT_EQ(t.dlg->TimerMs(2), c.timerMs);
    }
    if (c.lineIndexAfter >= 0) {
      EXPECT_EQ(s.m_nLineIndex, c.lineIndexAfter);
    }
    // Ends whatever the row left running, including a slot still waiting in the middle of a
    // transfer.
    t.dlg->FinishSlot(false, L"Ready", 2);
    t.dlg->State(2) = 0;
  }
}

TEST_F(StepsTest, McuStateByReply) {
  const std::vector<ReplyCase> cases = {
      {"wake-up answered", 2, "\r\nOK\r\n", 6, {"AT+MCUCMD=16\r\n"}},
      {"wake-up, other text", 2, "\r\nERROR\r\n", 2, {}},
      {"boot-loader model waits", 2, "OK", 4, {}, nullptr, 0, "TK653_EU", "/x/PB218WKT/TK653_mcu.srec"},
      {"boot report", 4, "\r\nMUPD READY\r\n", 6, {"AT+MCUCMD=16\r\n"}},
      {"version fits the file", 6, "\r\nMcu_TK653_V1.0.0\r\n\r\nOK\r\n", 7, {"AT+CSUB\r\n"}},
      {"version of another model", 6, "Mcu_XY100_V1\r\nOK", 17, {}, L"MCU Version not support"},
      {"not a version", 6, "OK", 6, {}},
      {"SubEdition", 7, "Revision: TK653R01A01\r\nSubEdition: TK653_EU\r\n\r\nOK", 9, {"AT+ESLP=0\r\n"}},
      {"no capital R", 7, "ok", 7, {}},
      {"model allowed", 9, "OK", 10, {"AT+MCUBIN=0,4\r\n"}, L"Send firmware to device"},
      {"RM27P refused silently", 9, "OK", 17, {}, nullptr, 0, "RM27P_X"},
      {"model refused", 9, "OK", 17, {}, L"Upgrade file not support", 0, "ZZ999_EU"},
      {"no SubEdition read: refused", 9, "OK", 17, {}, L"Upgrade file not support", 0, ""},
      {"Ready OK sends line 1", 10, "Ready OK", 11, {"{line 1}"}},
      {"Ready OK beats ERROR", 10, "Ready OK ERROR", 11, {"{line 1}"}},
      {"announcement refused", 10, "ERROR", 17, {}, L"AT+MCUBIN Not Support"},
      {"ack sends the next line", 11, "\r\n1 OK\r\n", 11, {"{line 2}"}, L"Send: 2", 5000, "TK653_EU", "", 0, 1},
      {"ack of line 11 is not line 1's", 11, "\r\n11 OK\r\n", 11, {}, nullptr, 0, "TK653_EU", "", 0, 0},
      {"last ack waits for Download OK", 11, "4 OK", 11, {}, nullptr, 0, "TK653_EU", "", 3, 4},
      {"Download OK", 11, "Download OK", 12, {"AT+MCUBIN=2\r\n"}, L"Upgrading", -1, "TK653_EU", "", 4},
      {"Error resends the line", 11, "Error", 11, {"{line 1}"}},
      {"Failed", 11, "Failed", 17, {}, L"Upgrade file error!"},
      {"last line written", 12, "+MCUBIN:Updated Line4 OK\r\n+MCUBIN:Update OK", 12, {}, nullptr, -1},
      {"update done", 12, "+MCUBIN:Update OK", 13, {}, nullptr, 1000},
      {"line written", 12, "+MCUBIN:Updated Line2 OK", 12, {}, L"+MCUBIN:Updated Line2 OK", -1},
      {"update failed", 12, "+MCUBIN:Update Failed", 17, {}, L"Upgrade Fail", 3000},
      {"new version asked", 13, "RDY", 14, {"AT+MCUCMD=1\r\n"}},
      {"new version", 14, "Mcuver:TK653_V1.0.1", 15, {}},
      {"closing command", 15, "OK", 16, {"AT+MCUCMD=14\r\n"}},
      {"done", 16, "OK", 16, {}},
      {"idle slot", 0, "OK", 17, {}},
  };
  RunTable(*this, true, cases, [&](const std::string& e) {
    if (e.rfind("{line ", 0) == 0) return Line(std::stoi(e.substr(6)));
    return e;
  });
}

TEST_F(StepsTest, BleStateByReply) {
  // The states are those of the MCU table with other commands. The wake-up answer leads to two
  // commands with a pause between them, which is why RunTable waits before it compares. Refusals
  // in state 9 arm a timer of 200 ms, so the timer step of state 17 soon ends the run. The
  // announcement and the closing command carry no line end here.
  const std::vector<ReplyCase> cases = {
      {"wake-up answered", 2, "\r\nOK\r\n", 6, {"AT+BLUENRG=1\r\n", "AT+BLUENRG=17\r\n"}},
      {"boot-loader model waits", 2, "OK", 4, {}, nullptr, 0, "TK653_EU", "/x/PB218WKT/a.gbl"},
      {"boot report", 4, "MUPD READY", 6, {"AT+BLUENRG=17\r\n"}},
      {"version", 6, "\r\nBLE VERSION:TK653_BLE_2.1.0\r\n\r\nOK\r\n", 7, {"AT+CSUB\r\n"}},
      {"lower-case ble text in state 7", 7, "the Ble chip", 7, {}},
      {"SubEdition", 7, "Revision: TK653R01A01\r\nSubEdition: TK653_EU\r\n\r\nOK", 9, {"AT+ESLP=0\r\n"}},
      {"model allowed", 9, "OK", 10, {"AT+BLEBIN=0,3"}, L"Send firmware to device"},
      {"RM27P refused silently", 9, "OK", 17, {}, nullptr, 200, "RM27P_X"},
      {"model refused", 9, "OK", 17, {}, L"Upgrade file not support", 200, "QQ999_EU", "/x/YY_ble.gbl"},
      {"no SubEdition read: refused", 9, "OK", 17, {}, L"Upgrade file not support", 200, ""},
      {"Ready OK sends block 1", 10, "Ready OK", 11, {"{block 1}"}},
      {"announcement refused", 10, "ERROR", 17, {}, L"Upgrade file not support", -1},
      {"confirmation sends the next block", 11, "+BLEBIN:Line1 OK", 11, {"{block 2}"}, L"Send: 2", 5000, "TK653_EU",
       "", 0, 1},
      {"last confirmation waits", 11, "+BLEBIN:Line3 OK", 11, {}, nullptr, 0, "TK653_EU", "", 2, 3},
      {"Download OK", 11, "Download OK", 12, {"AT+BLEBIN=2\r\n"}, L"Upgrading", 0, "TK653_EU", "", 3},
      {"Error resends the block", 11, "ERROR", 11, {"{block 1}"}},
      {"Failed", 11, "Failed", 17, {}, L"Upgrade file error!", 200},
      {"progress 3 of 4", 12, "Transmitted[3/4]", 12, {}, L"Transmitted[3/4]", -1},
      {"OK re-arms", 12, "OK", 12, {}, nullptr, 5000},
      {"OK within a report", 12, "Transmitted[1/3] OK", 12, {}, L"Transmitted[1/3] OK"},
      {"update done", 12, "+BLEBIN:Update OK", 13, {}, nullptr, 1000},
      {"update failed", 12, "+BLEBIN:Update Failed", 17, {}, L"Upgrade Fail", 200},
      {"new version asked", 13, "x", 14, {"AT+BLUENRG=17\r\n"}},
      {"new version and OK", 14, "BLE VERSION:TK653_BLE_2.1.1\r\n\r\nOK", 15, {}},
      {"closing command", 15, "x", 16, {"AT+MCUCMD=14"}},
      {"no meaning", 3, "OK", 17, {}},
  };
  // "{block " has seven characters, so "{block 2}" leaves "2}" for stoi.
  RunTable(*this, false, cases, [&](const std::string& e) {
    if (e.rfind("{block ", 0) == 0) return Block(std::stoi(e.substr(7)));
    return e;
  });
}

// The rows build on each other: the bar stands at 33 after "1/3", and the three reports that
// follow must leave it there. A zero total, empty brackets and a missing slash are ignored without
// leaving state 12.
TEST_F(StepsTest, ProgressReportsAreReadAsThePartSaysAndBadOnesIgnored) {
  Prepare(false, 12);
  PortSlot& s = dlg->Slot(2);
  // The position is a percentage, so 3 of 4 shows as 75 and 1 of 3 is cut to 33. The last row's
  // count is too large for an integer and has to end at 100, not wrap round.
  s.m_progress.SetRange32(0, 100);
  const struct {
    const char* report;
    int pos;
  } cases[] = {{"Transmitted[3/4]", 75}, {"Transmitted[1/3]", 33}, {"Transmitted[7/0]", 33}, {"Transmitted[]", 33},
               {"Transmitted[5]", 33}, {"Transmitted[99999999999999999999/1]", 100}};
  for (const auto& c : cases) {
    dlg->BleUpgradeStep(2, c.report);
    EXPECT_EQ(s.m_progress.GetPos(), c.pos) << c.report;
    EXPECT_EQ(dlg->State(2), 12);
  }
  // -1 stands for a report that gives no percentage, which keeps it apart from a true 0.
  EXPECT_EQ(TransmittedPercent("Transmitted[0/0]"), -1);
  // All digits of the text are joined into one number, wherever they stand: "1 and 2" gives 12. A
  // reply passed in must therefore hold just one number. Too many digits give INT_MAX instead of
  // overflowing.
  EXPECT_EQ(DigitsAsNumber("+MCUBIN:Updated Line5 OK"), 5);
  EXPECT_EQ(DigitsAsNumber("1 and 2"), 12);
  EXPECT_EQ(DigitsAsNumber("Line 99999999999999999999"), INT_MAX);
}

TEST_F(StepsTest, LongFileCountsAndPathsWork) {
  // More than 65535 lines: the progress range is not cut to 16 bits.
  Prepare(true, 10);
  PortSlot& s = dlg->Slot(2);
  // Cut to 16 bits, 70000 would become 70000 - 65536 = 4464. The lines are replaced after Prepare,
  // which has put in the four of the small file.
  s.m_lines.assign(70000, "S1130000");
  dlg->McuUpgradeStep(2, "Ready OK");
  int lower = -1, upper = -1;
  s.m_progress.GetRange(lower, upper);
  EXPECT_EQ(upper, 70000);
  // A firmware path far longer than 255 bytes is held whole and its blocks are read.
  std::string folder = native;
  // Six folders add 6 * 61 = 366 characters. Each name stays at 60, below the usual limit for one
  // name, and the folders are made one by one because mkdir does not create missing parents.
  for (int i = 0; i < 6; ++i) {
    folder += "/" + std::string(60, static_cast<char>('a' + i));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  }
  const std::string path = folder + "/TK653_long.gbl";
  WriteAll(path, "abc");
  ASSERT_GT(path.size(), 300u);
  // State 6 makes the step itself take over the path and count the blocks; from state 9 on Prepare
  // would have filled in these fields and the checks below would prove nothing.
  Prepare(false, 6, "TK653_EU", path);
  dlg->BleUpgradeStep(2, "BLE VERSION:TK653_BLE_2.1.0\r\nOK");
  EXPECT_EQ(dlg->State(2), 7);
  EXPECT_EQ(s.m_strFilePathA, path);
  EXPECT_EQ(s.m_nBlockCount, 1);
  EXPECT_EQ(COstrelDlg::ReadBlockHexWithCrc(path, 0, 3), "6162635F");
}

TEST_F(StepsTest, BlockTextsAndHelpers) {
  // Each byte becomes two upper-case hex digits and the CRC-8 follows as two more: "abc" is 61 62
  // 63, then 5F. The numbers passed are the offset and the file size.
  EXPECT_EQ(COstrelDlg::ReadBlockHexWithCrc(MakeFile("abc.gbl", "abc"), 0, 3), "6162635F");
  EXPECT_EQ(COstrelDlg::ReadBlockHexWithCrc(MakeFile("zero.gbl", std::string(1, '\0')), 0, 1), "0000");
  const std::string big = MakeFile("b.gbl", RandomBytes(513, 9));
  // A block stops at 256 bytes even if more remain: 256 * 2 digits plus 2 for the CRC are 514. At
  // offset 512 of 513 one byte is left, giving 2 + 2 = 4.
  EXPECT_EQ(COstrelDlg::ReadBlockHexWithCrc(big, 0, 513).size(), 514u);
  EXPECT_EQ(COstrelDlg::ReadBlockHexWithCrc(big, 512, 513).size(), 4u);
  // A file that cannot be opened gives an empty text, which differs from any real block because
  // that has at least its CRC.
  EXPECT_EQ(COstrelDlg::ReadBlockHexWithCrc(native + "/missing.gbl", 0, 3), "");
  const BYTE check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // Nine bytes take 18 digits, so the CRC starts at position 18. F4 is the published check value
  // of plain CRC-8 for the digits 1 to 9.
  EXPECT_EQ(BlockHexWithCrc(check, 9).substr(18), "F4");
  // The model code of this program's .srec header (the hex text, the code's other cases and the
  // acknowledgement are the upgrade core's tables).
  EXPECT_EQ(atupgrade::ModelKey(lines[0], atupgrade::HexReading::BlankEndsPair), "TK6");
  // File names and tokens.
  EXPECT_EQ(FileNameOf(L"C:\\fw\\X_1.gbl"), CString(L"X_1.gbl"));
  EXPECT_EQ(UpToUnderscore("X_1.gbl"), "X");
  // Without an underscore the whole name is kept, extension included.
  EXPECT_EQ(UpToUnderscore("X.gbl"), "X.gbl");
}

TEST_F(StepsTest, ModelRules) {
  // Both checks see every row, and HX426NRA is the one where they differ: refused for MCU, allowed
  // for BLE. The two rows with "Q" show the device version deciding when the SubEdition fits
  // nothing: file "ZZ" is allowed with version "ZZ1" and refused with "YY".
  const struct {
    const char* sub;
    const char* file;
    const char* version;
    ModelVerdict mcu, ble;
  } cases[] = {
      {"RM27P_A", "ZZ", "", ModelVerdict::RefusedSilently, ModelVerdict::RefusedSilently},
      {"TK999_EU", "TK999", "", ModelVerdict::Allowed, ModelVerdict::Allowed},
      {"HX426NRA", "ZZ", "", ModelVerdict::Refused, ModelVerdict::Allowed},
      {"HX421NRA", "ZZ", "", ModelVerdict::Allowed, ModelVerdict::Allowed},
      {"VNE-642 TK642", "ZZ", "", ModelVerdict::Allowed, ModelVerdict::Allowed},
      {"VNE-642", "ZZ", "", ModelVerdict::Refused, ModelVerdict::Refused},
      {"X_KVO TK61B", "ZZ", "", ModelVerdict::Allowed, ModelVerdict::Allowed},
      {"Q", "ZZ", "ZZ1", ModelVerdict::Allowed, ModelVerdict::Allowed},
      {"Q", "ZZ", "YY", ModelVerdict::Refused, ModelVerdict::Refused},
      {"", "", "", ModelVerdict::Refused, ModelVerdict::Refused},  // none read
  };
  for (const auto& c : cases) {
    EXPECT_EQ(McuModelCheck(c.sub, c.file, c.version), c.mcu) << c.sub;
    EXPECT_EQ(BleModelCheck(c.sub, c.file, c.version), c.ble) << c.sub;
  }
}

TEST_F(StepsTest, TimerStepsByState) {
  struct Case {
    bool mcu;
    int state;
    // How often the announcement has already been repeated without a "Ready OK". At 0 the timer
    // step sends it again; at 4 it gives up with "Send timeout".
    int readyResends;
    int next;                       // state afterwards (0: the run ended)
    std::vector<std::string> sent;
    const wchar_t* status;          // null: "Ready"
    int timerMs;                    // -1: not running
    bool mcuTable = false;          // a BLE slot beside an MCU slot 1: the MCU timer table
  };
  // The timer is what moves a silent slot on. It ends the run in states such as 2, repeats the
  // command in 10 and 12, and in 13 and 15 sends the next one without a reply. State 11 differs by
  // protocol: MCU sends the line again, BLE ends the run.
  const std::vector<Case> cases = {
      {true, 2, 0, 0, {}, L"Stop", -1},
      {true, 4, 0, 4, {}, nullptr, -1},
      {true, 10, 0, 10, {"AT+MCUBIN=0,4\r\n"}, nullptr, 200},
      {true, 10, 4, 0, {}, L"Send timeout", -1},
      {true, 11, 0, 11, {"{line 1}"}, nullptr, -1},
      {true, 12, 0, 12, {"AT+MCUBIN=2\r\n"}, nullptr, -1},
      {true, 13, 0, 14, {"AT+MCUCMD=1\r\n"}, nullptr, 200},
      {true, 14, 0, 14, {"AT+MCUCMD=1\r\n"}, nullptr, 1000},
      {true, 15, 0, 16, {"AT+MCUCMD=14\r\n"}, nullptr, 500},
      {true, 16, 0, 0, {}, L"Success", -1},
      {true, 17, 0, 0, {}, L"Fail", -1},
      {false, 9, 0, 0, {}, L"Stop", -1},
      {false, 10, 0, 10, {"AT+BLEBIN=0,3"}, nullptr, 200},
      {false, 10, 4, 0, {}, L"Send timeout", -1},
      {false, 11, 0, 0, {}, L"Send timeout", -1},
      {false, 12, 0, 12, {"AT+BLEBIN=2\r\n"}, nullptr, -1},
      {false, 13, 0, 14, {"AT+BLUENRG=17\r\n"}, nullptr, 200},
      {false, 14, 0, 16, {"AT+MCUCMD=14"}, nullptr, 1000},
      {false, 15, 0, 16, {"AT+MCUCMD=14"}, nullptr, 200},
      {false, 16, 0, 0, {}, L"Success", -1},
      {false, 17, 0, 0, {}, L"Fail", -1},
      // Every command with its line end, in the MCU table's closing steps too.
      {false, 14, 0, 14, {"AT+MCUCMD=14\r\n"}, nullptr, 1000, true},
      {false, 15, 0, 16, {"AT+MCUCMD=14\r\n"}, nullptr, 500, true},
      {false, 13, 0, 14, {"AT+BLUENRG=17\r\n"}, nullptr, 200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mcu ? "MCU " : "BLE ") + std::to_string(c.state) + (c.mcuTable ? " (MCU table)" : ""));
    sent.clear();
    Prepare(c.mcu, c.state);
    // Prepare gives slot 1 the mode of the row, so this has to come after it. Slot 2 stays a BLE
    // slot and still asks for its version with "AT+BLUENRG=17".
    if (c.mcuTable) dlg->Slot(1).m_bMcuFile = TRUE;
    dlg->Slot(2).m_nReadyResends = c.readyResends;
    dlg->Slot(2).m_stStatus.SetWindowText(L"Ready");
    // Long enough not to fire during the row. It also marks the result: a step that forgot the
    // timer would leave 100000, so -1 proves that it was stopped.
    dlg->ArmSlotTimer(2, 100000);
    if (c.mcu || c.mcuTable)
      dlg->McuTimerStep(2);
    else
      dlg->BleTimerStep(2);
    EXPECT_EQ(dlg->State(2), c.next);
    std::vector<std::string> expected;
    for (const std::string& e : c.sent) expected.push_back(e == "{line 1}" ? Line(1) : e);
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(Status(2), CString(c.status ? c.status : L"Ready"));
    EXPECT_EQ(dlg->TimerMs(2), c.timerMs);
    dlg->FinishSlot(false, L"Ready", 2);
  }
  boxes.clear();
  // The slots are numbered 1 to 6, so 7 is the first number out of range: it must end in one
  // message box and not touch a slot.
  dlg->BleTimerStep(7);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], CString(L"Error, show time clock index wrong!"));
}

TEST_F(StepsTest, LineResendsEndAtFiftyAndStartResetsThem) {
  Prepare(true, 11);
  PortSlot& s = dlg->Slot(2);
  // Each "Error" sends the same line again and counts one resend. Fifty are allowed and all go
  // out; the next "Error" moves the slot to 17 with "Send Fail".
  for (int i = 0; i < 50; ++i) dlg->McuUpgradeStep(2, "Error");
  EXPECT_EQ(s.m_nLineResends, 50);
  EXPECT_EQ(dlg->State(2), 11);
  EXPECT_EQ(sent.size(), 50u);
  dlg->McuUpgradeStep(2, "Error");
  EXPECT_EQ(dlg->State(2), 17);
  EXPECT_EQ(Status(2), CString(L"Send Fail"));
  // A new Start counts afresh (and forgets the SubEdition of the terminal before).
  s.m_strSubEdition = "TK653_EU";
  dlg->OnStartSlot(2);
  // Both are checked right after the call, while the port may still be opening: the reset belongs
  // to the start itself, not to its later report.
  EXPECT_EQ(s.m_nLineResends, 0);
  EXPECT_EQ(s.m_strSubEdition, "");
  // The opening of the port is allowed to report back before the run is ended, so the test does
  // not leave a start under way.
  WaitFor([&] { return !s.m_bStarting; }, 10000);
  dlg->FinishSlot(false, L"Stop", 2);
}

}  // namespace
