// Wendle's dialog offscreen: the CAN slots upgrade simulated terminals from the .frm file of each
// terminal's serial number, the slots' differences, the failure texts, the settings, and the
// frame slot run from its START against the simulated frame device.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <filesystem>
#include <fstream>

#include "controls/DailyLog.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "sim/frame_device.h"
#include "sim/pty_terminal.h"
#include "sim/simport.h"
#include "util/commonutil.h"
#include "wendle/WendleDlg.h"

using namespace platform::ui;

namespace {

bool WaitFor(const std::function<bool()>& done, int realMs) {
  QElapsedTimer elapsed;
  elapsed.start();
  QTimer tick;
  tick.start(5);
  while (!done()) {
    if (elapsed.elapsed() >= realMs) return false;
    PumpCarriedCalls();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

std::string Text(CWnd& w) {
  CString t;
  w.GetWindowText(t);
  return CStringToStdString(t);
}

constexpr int kVisible[6] = {0, 2, 3, 4, 5, 6};

class WendleDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    platform::SetClockScale(10);
    folder_ = std::make_unique<sim::ScopedProgramFolder>();
    native = folder_->native();
    fw = native + "/firmware";
    std::filesystem::create_directories(fw);
    std::filesystem::create_directories(native + "/LOG");
    previous_ = SetFolderChooser([this](const CString& title, const CString&, CString& chosen) {
      titles.push_back(CStringToStdString(title));
      chosen = CString(fw.c_str());
      return choose;
    });
  }
  void TearDown() override {
    if (dlg) dlg->DestroyWindow();
    dlg.reset();
    terminals.clear();
    SetFolderChooser(previous_);
    platform::SetClockScale(1);
    folder_.reset();
  }
  void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // Terminal k (0..5) on COM 5+k; the slot at visible position k selects it.
  void StartTerminals(int count, sim::TerminalConfig config = {}, sim::TerminalFaults faults = {}) {
    std::string ini = "[SETCAN]\r\n";
    for (int k = 0; k < count; ++k) {
      sim::TerminalConfig c = config;
      sim::TerminalPortOptions o;
      o.comNumber = 5 + k;
      terminals.push_back(std::make_unique<sim::PtyTerminal>(c, faults, o));
      ASSERT_TRUE(terminals.back()->Start());
      const char* keys[7] = {"ComPort", "ComPort2", "ComPort3", "ComPort4", "ComPort5", "ComPort6", "ComPort7"};
      ini += std::string(keys[kVisible[k]]) + "=" + std::to_string(k) + "\r\n";
    }
    WriteFile(native + "/Config.ini", ini);
  }
  void Open() {
    dlg = std::make_unique<CWendleDlg>();
    ASSERT_TRUE(dlg->Create(IDD_WENDLE_DIALOG));
    dlg->ShowWindow(SW_SHOW);
    ProcessEventsFor(20);
  }
  void Load() {
    dlg->m_btnLoad.Click();
    ASSERT_TRUE(dlg->m_btnStartAll.IsWindowEnabled());
  }
  // Slot `index` has ended `runs` runs in all.
  bool Ended(int index, int runs = 1) { return dlg->m_slots[index].endedRuns >= runs; }
  std::string Status(int index) { return Text(dlg->m_stStatus[index]); }
  std::vector<std::string> DataLines(int n, const std::string& tag) {
    std::vector<std::string> lines;
    for (int i = 1; i <= n; ++i) lines.push_back(":B" + tag + std::to_string(1000 + i));
    return lines;
  }
  void WriteFrm(const std::string& name, const std::string& dLine, const std::vector<std::string>& lines) {
    std::string text = dLine + "\r\nV CAN_1.0.0\r\n";
    for (const auto& l : lines) text += l + "\r\n";
    WriteFile(fw + "/" + name, text);
  }

  std::unique_ptr<sim::ScopedProgramFolder> folder_;
  std::string native, fw;
  FolderChooser previous_;
  std::vector<std::string> titles;
  bool choose = true;
  std::vector<std::unique_ptr<sim::PtyTerminal>> terminals;
  std::unique_ptr<CWendleDlg> dlg;
};

TEST_F(WendleDlgTest, StartAllUpgradesSixTerminalsFromTheirOwnFiles) {
  sim::TerminalConfig config;
  StartTerminals(0);
  // Six terminals, each with its own serial number and file.
  std::string ini = "[SETCAN]\r\n";
  const char* keys[7] = {"ComPort", "ComPort2", "ComPort3", "ComPort4", "ComPort5", "ComPort6", "ComPort7"};
  std::vector<std::vector<std::string>> files;
  for (int k = 0; k < 6; ++k) {
    sim::TerminalConfig c;
    c.canSn = "CN2024030" + std::to_string(k);
    c.canFinishIdleMs = 800;
    sim::TerminalPortOptions o;
    o.comNumber = 5 + k;
    terminals.push_back(std::make_unique<sim::PtyTerminal>(c, sim::TerminalFaults{}, o));
    ASSERT_TRUE(terminals.back()->Start());
    ini += std::string(keys[kVisible[k]]) + "=" + std::to_string(k) + "\r\n";
    files.push_back(DataLines(3 + k, "3" + std::to_string(k)));
    WriteFrm("TK653_" + c.canSn + ".frm", "D CAN_1.0.1", files.back());
  }
  WriteFile(fw + "/notes.txt", "CN20240300\r\n");
  WriteFile(native + "/Config.ini", ini);
  Open();
  EXPECT_FALSE(dlg->m_btnStartAll.IsWindowEnabled());
  Load();
  EXPECT_EQ(titles, (std::vector<std::string>{"Please select the processing result storage path"}));
  dlg->m_btnStartAll.Click();
  EXPECT_TRUE(WaitFor([&] {
    for (int i : kVisible)
      if (!Ended(i)) return false;
    return true;
  }, 60000));
  for (int k = 0; k < 6; ++k) {
    const int i = kVisible[k];
    SCOPED_TRACE(i);
    EXPECT_EQ(Status(i), "Success");
    EXPECT_EQ(dlg->m_stStatus[i].GetBkColor(), CWendleDlg::kGreen);
    const auto held = terminals[static_cast<size_t>(k)]->terminal().held();
    EXPECT_EQ(held.canLines, files[static_cast<size_t>(k)]);
    EXPECT_EQ(held.canUpdates, 1);
    EXPECT_EQ(Text(dlg->m_editSn[i]), "CN2024030" + std::to_string(k));
    EXPECT_EQ(Text(dlg->m_editVersion[i]), "CAN_1.0.1");
    EXPECT_FALSE(dlg->m_slots[i].port.m_port.IsOpen());
    EXPECT_EQ(dlg->m_progress[i].GetPos(), static_cast<int>(files[static_cast<size_t>(k)].size()));
    // The pauses before AT+CANBIN=5, =0 and =2: slots 3 to 6 wait 2000 ms before =2.
    EXPECT_EQ(dlg->m_slots[i].pauses, (std::vector<UINT>{2000, 3000, i >= 3 ? 2000u : 1000u}));
    // Time-outs: slot 5 arms 5000 ms with the first line, slot 6 5000 ms after each
    // acknowledged line (the others 3000 ms); then 5000 ms for the new version, 500 ms to end.
    std::vector<UINT> armed;
    if (i == 5) armed.push_back(5000);
    for (size_t n = 1; n < files[static_cast<size_t>(k)].size(); ++n) armed.push_back(i == 6 ? 5000 : 3000);
    armed.push_back(5000);
    armed.push_back(500);
    EXPECT_EQ(dlg->m_slots[i].armed, armed);
    // The command sequence of the protocol, the wake-up first.
    ASSERT_GE(held.commands.size(), 6u);
    EXPECT_EQ(held.commands[0], "AT+ESLP=0");
  }
  // Slot 1's log took every delivery under CAN2, slot 2's under CAN3.
  SYSTEMTIME now;
  GetLocalTime(&now);
  for (const wchar_t* tag : {L"CAN2", L"CAN3", L"CAN7"})
    EXPECT_TRUE(platform::IsFile(DailyLogPath(tag, now))) << CStringToStdString(tag);
  // The settings were written back, the baud keys without their leading blank.
  EXPECT_EQ(GetPrivateProfileInt(L"SETCAN", L"ComPort7", -1, dlg->m_strConfigPath), 5u);
  EXPECT_EQ(GetPrivateProfileInt(L"SETCAN", L"Baudrate", -1, dlg->m_strConfigPath), 5u);
}

TEST_F(WendleDlgTest, SlotDifferences) {
  // Slot 1 and slot 2 on one serial number whose only file is named in capitals: the search
  // finds it, but only a path holding ".frm" is read. Slot 1 then leaves the report
  // unanswered; slot 2 goes on without lines and waits for the package's end.
  StartTerminals(2);
  WriteFrm("T_CN20240305.FRM", "D CAN_1.0.1", DataLines(2, "30"));
  Open();
  Load();
  dlg->m_btnStart[0].Click();
  dlg->m_btnStart[2].Click();
  EXPECT_TRUE(WaitFor([&] { return dlg->m_slots[2].state == 11 && dlg->m_slots[0].state == 2; }, 30000));
  ProcessEventsFor(100);
  EXPECT_EQ(dlg->m_slots[0].state, 2);
  EXPECT_EQ(terminals[0]->terminal().held().commands.back(), "AT+CANBIN=0");
  EXPECT_EQ(terminals[1]->terminal().held().commands.back(), "AT+CANBIN=2");
  EXPECT_TRUE(terminals[1]->terminal().held().canLines.empty());
  EXPECT_EQ(Status(0), "CAN_1.0.0");
  EXPECT_FALSE(dlg->m_btnStart[0].IsWindowEnabled());
  EXPECT_FALSE(dlg->m_btnStart[2].IsWindowEnabled());

  // No file at all: slot 1 says "SN match error", the others "SN  match error", and the next
  // tick ends the run.
  dlg->DestroyWindow();
  dlg.reset();
  std::filesystem::remove(fw + "/T_CN20240305.FRM");
  Open();
  Load();
  std::vector<std::string> seen0, seen2;
  dlg->m_btnStart[0].Click();
  dlg->m_btnStart[2].Click();
  EXPECT_TRUE(WaitFor([&] {
    for (auto [i, seen] : {std::pair{0, &seen0}, std::pair{2, &seen2}}) {
      const std::string s = Status(i);
      if (seen->empty() || seen->back() != s) seen->push_back(s);
    }
    return Ended(0) && Ended(2);
  }, 30000));
  EXPECT_NE(std::find(seen0.begin(), seen0.end(), "SN match error"), seen0.end());
  EXPECT_NE(std::find(seen2.begin(), seen2.end(), "SN  match error"), seen2.end());
  EXPECT_EQ(Status(0), "SN Version match error");
  EXPECT_EQ(Status(2), "SN Version match error");
  EXPECT_EQ(dlg->m_stStatus[0].GetBkColor(), CWendleDlg::kRed);
}

TEST_F(WendleDlgTest, OnlySlotFiveTimesTheFirstLine) {
  // The terminals never acknowledge a data line. Slot 5 arms its line timer with the first
  // line, resends it until its count passes 3 and fails; the other slots wait for the
  // acknowledgement until the state watch ends them.
  sim::TerminalFaults faults;
  faults.silences.push_back({"AT+CANBIN=1", 1});
  StartTerminals(6, {}, faults);
  WriteFrm("A_CN20240305.frm", "D CAN_1.0.1", DataLines(2, "33"));
  Open();
  Load();
  dlg->m_btnStartAll.Click();
  EXPECT_TRUE(WaitFor([&] {
    for (int i : kVisible)
      if (!Ended(i)) return false;
    return true;
  }, 60000));
  EXPECT_EQ(Status(5), "Fail");
  for (int k = 0; k < 6; ++k) {
    const int i = kVisible[k];
    SCOPED_TRACE(i);
    const auto commands = terminals[static_cast<size_t>(k)]->terminal().held().commands;
    const auto lines = std::count_if(commands.begin(), commands.end(),
                                     [](const std::string& c) { return c.rfind("AT+CANBIN=1,1,", 0) == 0; });
    EXPECT_EQ(dlg->m_stStatus[i].GetBkColor(), CWendleDlg::kRed);
    EXPECT_TRUE(dlg->m_btnStart[i].IsWindowEnabled());
    if (i == 5) {
      EXPECT_EQ(lines, 6);  // the line, four counted resends and the one that finds the limit
    } else {
      EXPECT_EQ(lines, 1);
      EXPECT_EQ(Status(i), "Line acknowledgement timeout (state 11)");
    }
  }
}

// Every two reports that the terminal says one after the other, with no command between, reach
// the slot in one read: each is handled as its own report, in order, and the run succeeds.
TEST_F(WendleDlgTest, ReportsThatArriveTogetherAreEachHandled) {
  const struct {
    const char* name;
    std::string first;  // the report held back for the next one
    int occurrence;
  } cases[] = {
      {"the last line's acknowledgement and the package's end", "+CANBIN:Update Package OK", 2},
      {"the update command's OK and its result", "OK", 5},  // slot 1 wakes its terminal twice
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    terminals.clear();
    if (dlg) dlg->DestroyWindow();
    dlg.reset();
    sim::TerminalConfig config;
    config.canNewVersion = "CAN_1.0.1";
    config.joinFirst = c.first;
    config.joinOccurrence = c.occurrence;
    StartTerminals(1, config);
    WriteFrm("A_CN20240305.frm", "D CAN_1.0.1", DataLines(2, "35"));
    Open();
    Load();
    dlg->m_btnStart[0].Click();
    ASSERT_TRUE(WaitFor([&] { return Ended(0); }, 30000));
    EXPECT_EQ(Status(0), "Success");
    EXPECT_EQ(terminals[0]->terminal().held().canUpdates, 1);
  }
}

// A terminal that falls silent in any waiting state: the state watch ends the slot with a
// failure that names the state, and the slot's START runs it again.
TEST_F(WendleDlgTest, SilentTerminalEndsTheSlotInEveryWaitingState) {
  const struct {
    const char* command;
    const char* verdict;
  } cases[] = {
      {"AT+ESLP=0", "Wake up timeout (state 1)"},       {"AT+CANBIN=5", "CAN on timeout (state 5)"},
      {"AT+CANBIN=0", "Version timeout (state 2)"},     {"AT+CANBIN=4", "Upgrade mode timeout (state 4)"},
      {"AT+CANBIN=2", "Ready timeout (state 10)"},      {"AT+CANBIN=1", "Line acknowledgement timeout (state 11)"},
      {"AT+CANBIN=3", "Update timeout (state 12)"},     {"AT+CANBIN=17", "New version timeout (state 13)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    terminals.clear();
    if (dlg) dlg->DestroyWindow();
    dlg.reset();
    sim::TerminalFaults faults;
    faults.silences.push_back({c.command, 1});
    StartTerminals(1, {}, faults);
    WriteFrm("A_CN20240305.frm", "D CAN_1.0.1", DataLines(2, "34"));
    Open();
    Load();
    dlg->m_btnStart[0].Click();
    ASSERT_TRUE(WaitFor([&] { return Ended(0); }, 30000));
    EXPECT_EQ(Status(0), c.verdict);
    EXPECT_EQ(dlg->m_stStatus[0].GetBkColor(), CWendleDlg::kRed);
    EXPECT_EQ(dlg->m_slots[0].state, 0);
    ASSERT_TRUE(dlg->m_btnStart[0].IsWindowEnabled());
    auto wakeUps = [&] {
      const auto commands = terminals[0]->terminal().held().commands;
      return std::count(commands.begin(), commands.end(), "AT+ESLP=0");
    };
    const auto before = wakeUps();
    dlg->m_btnStart[0].Click();
    EXPECT_TRUE(WaitFor([&] { return wakeUps() > before && dlg->m_slots[0].state == 1; }, 10000));
  }
}

TEST_F(WendleDlgTest, SlotTwoAndSixDifferInTheirLateSteps) {
  StartTerminals(0);
  Open();
  for (int i : kVisible) {
    SCOPED_TRACE(i);
    CWendleDlg::Slot& s = dlg->m_slots[i];
    // A second matching report in state 16: slot 2 waits 1000 ms before its success, the
    // others 500 ms.
    s.dLine = "D CAN_1.0.1";
    s.state = 16;
    dlg->CanUpgradeStep(i, "\r\n[CANBIN_INFO]ver:CAN_1.0.1,sn:CN1\r\n");
    EXPECT_EQ(s.state, 16);
    EXPECT_EQ(s.armed, (std::vector<UINT>{i == 2 ? 1000u : 500u}));
    // A restart whose AT+CANBIN=0 cannot be sent (the port is closed): slot 6 does not count it.
    s.state = 11;
    s.restartCount = 0;
    dlg->CanUpgradeStep(i, "\r\n+CANBIN:Update Package Failed\r\n");
    EXPECT_EQ(s.state, 2);
    EXPECT_EQ(s.restartCount, i == 6 ? 0 : 1);
  }
}

TEST_F(WendleDlgTest, TheNewVersionMustBeTheFilesOwn) {
  StartTerminals(0);
  Open();
  const struct {
    int state;
    const char* report;
    int next;
  } cases[] = {
      {13, "[CANBIN_INFO]ver:CAN_1.0.1,sn:CN1", 16},
      {13, "[CANBIN_INFO]ver:CAN_1.0.0,sn:CN1", 17},  // the old one: no second chance
      {13, "[CANBIN_INFO]ver:,sn:CN1", 17},           // empty: names nothing
      {16, "[CANBIN_INFO]ver:CAN_1.0.1,sn:CN1", 16},
      {16, "[CANBIN_INFO]ver:CAN_2.0.0,sn:CN1", 17},
      {13, "[CANBIN_INFO]version CAN_1.0.1", 13},    // not a version report
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    CWendleDlg::Slot& s = dlg->m_slots[0];
    s.dLine = "D CAN_1.0.1";
    s.state = c.state;
    dlg->CanUpgradeStep(0, std::string("\r\n") + c.report + "\r\n");
    EXPECT_EQ(s.state, c.next);
  }
}

TEST_F(WendleDlgTest, FailureTexts) {
  struct Case {
    const char* name;
    sim::TerminalFaults faults;
    const char* dLine;
    std::string last;  // the status the run ends (or stops) with
    bool ends;
  };
  sim::TerminalFaults refuse;
  refuse.refuseStart = true;
  sim::TerminalFaults updateFails;
  updateFails.updateFails = true;
  sim::TerminalFaults unchanged;
  unchanged.versionUnchanged = true;
  const Case cases[] = {
      {"start refused", refuse, "D CAN_1.0.1", "Upgrade file not support", false},
      {"update fails", updateFails, "D CAN_1.0.1", "Fail", true},
      {"the old version after the update", unchanged, "D CAN_1.0.1", "Fail", true},
      {"a version the D line does not name", {}, "D CAN_9.9.9", "Fail", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    terminals.clear();
    if (dlg) dlg->DestroyWindow();
    dlg.reset();
    StartTerminals(1, {}, c.faults);
    WriteFrm("A_CN20240305.frm", c.dLine, DataLines(2, "31"));
    Open();
    Load();
    dlg->m_btnStart[0].Click();
    if (c.ends) {
      EXPECT_TRUE(WaitFor([&] { return Ended(0); }, 30000));
      EXPECT_EQ(dlg->m_stStatus[0].GetBkColor(), CWendleDlg::kRed);
    } else {
      EXPECT_TRUE(WaitFor([&] { return Status(0) == c.last; }, 30000));
      EXPECT_EQ(dlg->m_slots[0].state, 17);
    }
    EXPECT_EQ(Status(0), c.last);
  }
  // A port that does not open.
  terminals.clear();
  dlg->DestroyWindow();
  dlg.reset();
  Open();
  dlg->m_btnStart[0].Click();
  EXPECT_TRUE(WaitFor([&] { return Status(0) == "connect fail!"; }, 5000));
  EXPECT_EQ(dlg->m_stStatus[0].GetBkColor(), CWendleDlg::kRed);
  EXPECT_TRUE(dlg->m_btnStart[0].IsWindowEnabled());
}

TEST_F(WendleDlgTest, ARestartReadsTheFileAfresh) {
  StartTerminals(0);
  const std::vector<std::string> lines = DataLines(3, "32");
  WriteFrm("A_CN20240305.frm", "D CAN_1.0.1", lines);
  Open();
  Load();
  CWendleDlg::Slot& s = dlg->m_slots[0];
  s.lines = lines;
  s.lineIndex = 3;
  s.state = 11;
  dlg->CanUpgradeStep(0, "\r\n+CANBIN:Update Package Failed\r\n");
  EXPECT_EQ(s.state, 2);
  EXPECT_TRUE(s.lines.empty());
  EXPECT_EQ(s.lineIndex, 0);
  EXPECT_EQ(s.restartCount, 1);
  dlg->CanUpgradeStep(0, "\r\n[CANBIN_INFO]ver:CAN_1.0.0,sn:CN20240305\r\n");
  EXPECT_EQ(s.lines, lines);  // once, from the start
}

TEST_F(WendleDlgTest, CancelledFolderDialogOnlyEmptiesTheEdit) {
  StartTerminals(0);
  Open();
  Load();
  choose = false;
  dlg->m_btnLoad.Click();
  EXPECT_EQ(Text(dlg->m_editFolder), "");
  EXPECT_EQ(CStringToStdString(dlg->m_strFolder), fw);
  EXPECT_TRUE(dlg->m_btnStartAll.IsWindowEnabled());
}

TEST_F(WendleDlgTest, FrameSlotRunsFromItsStart) {
  // The frame slot selects the second port; the file is found by the serial number it reads.
  // A data frame's reply has tens of milliseconds: a slower clock than the CAN slots need.
  platform::SetClockScale(2);
  sim::PtyFrameDevice first(5), second(6);
  WriteFile(native + "/Config.ini", "[SETCAN]\r\nComPort2=1\r\n");
  sim::FrameDeviceConfig c;
  WriteFile(fw + "/Dev_20240305.frm", "D SN 20240305\r\nV V 1.2.3f\r\n:B30201AA9F\r\n");
  Open();
  Load();
  EXPECT_FALSE(dlg->m_btnStart[CWendleDlg::kFrameSlot].IsWindowVisible());
  dlg->m_btnStart[CWendleDlg::kFrameSlot].Click();
  EXPECT_TRUE(WaitFor([&] { return Status(1) == "Upgrade file SUCCESS2" && dlg->m_stStatus[1].GetBkColor() == CWendleDlg::kGreen; }, 30000))
      << Status(1);
  EXPECT_EQ(Text(dlg->m_editSn[1]), "20240305");
  EXPECT_EQ(second.device().held().loads, 1);
  EXPECT_EQ(first.device().held().frames.size(), 0u);
  ASSERT_EQ(dlg->m_list.GetItemCount(), 2);
  EXPECT_EQ(CStringToStdString(dlg->m_list.GetItemText(0, 0)), "Load Firmware success2");
  EXPECT_EQ(CStringToStdString(dlg->m_list.GetItemText(1, 2)), "V 1.2.3f");
  EXPECT_EQ(dlg->m_slots[1].vLine, "V V 1.2.3f");
  EXPECT_FALSE(dlg->m_framePort.IsOpen());

  // The operator selects the first port: the next run goes there.
  dlg->m_cmbCom[CWendleDlg::kFrameSlot].SetCurSel(0);
  dlg->m_btnStart[CWendleDlg::kFrameSlot].Click();
  EXPECT_EQ(dlg->m_list.GetItemCount(), 0);  // START clears the rows
  EXPECT_TRUE(WaitFor([&] { return first.device().held().loads == 1 && dlg->m_stStatus[1].GetBkColor() == CWendleDlg::kGreen; }, 30000))
      << Status(1);
  EXPECT_EQ(second.device().held().loads, 1);
  EXPECT_EQ(GetPrivateProfileInt(L"SETCAN", L"ComPort2", -1, dlg->m_strConfigPath), 0u);
}

}  // namespace
