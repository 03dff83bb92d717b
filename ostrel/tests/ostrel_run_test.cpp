// Ostrel against simulated terminals on pseudo terminals: six slots upgrading at once, silence in
// each waiting state, the settings of [SETMCU], the logo and the verdict colours.
#include <QPainter>

#include <sys/stat.h>

#include "ostrel_fixture.h"
#include "platform/ini.h"
#include "sim/pty_terminal.h"
#include "util/commonutil.h"

using namespace ostrel;

namespace {

constexpr int kFirstCom = 5;

class RunTest : public OstrelFixture {
 protected:
  void SetUp() override {
    OstrelFixture::SetUp();
    // Real time: a BLE slot has 2000 ms from its wake-up to the announcement, 1000 ms of them a
    // pause, and six slots share a busy machine.
  }
  void TearDown() override {
    dlg.reset();
    terminals.clear();
    OstrelFixture::TearDown();
  }
  // One terminal per slot, slot k on COM(kFirstCom + k - 1); slot k selects it.
  void StartTerminals(const std::vector<sim::TerminalFaults>& faults, int baud = 0,
                      const std::vector<sim::TerminalConfig>& configs = {}) {
    std::string config = "[SETMCU]\r\n";
    for (size_t i = 0; i < faults.size(); ++i) {
      sim::TerminalPortOptions options;
      options.comNumber = kFirstCom + static_cast<int>(i);
      options.baud = baud;
      terminals.push_back(std::make_unique<sim::PtyTerminal>(i < configs.size() ? configs[i] : sim::TerminalConfig{},
                                                             faults[i], options));
      ASSERT_TRUE(terminals.back()->Start());
      const std::string suffix = i == 0 ? "" : std::to_string(i + 1);
      config += "ComPort" + suffix + "=" + std::to_string(i) + "\r\n";
    }
    WriteAll(native + "/Config.ini", config);
  }
  void StartSlots(int from, int to) {
    for (int k = from; k <= to; ++k) {
      dlg->Slot(k).m_btnStart.EnableWindow(TRUE);
      dlg->Slot(k).m_btnStart.Click();
    }
  }
  bool WaitIdle(int from, int to, int realMs = 60000) {
    return WaitFor(
        [&] {
          for (int k = from; k <= to; ++k)
            if (dlg->State(k) != 0 || dlg->Slot(k).m_bStarting) return false;
          return true;
        },
        realMs);
  }
  // Each BLE block as the terminal received it, checked by python3-crcmod.
  void ExpectCrcmodAccepts(const sim::AtTerminal::Held& held, size_t blocks) {
    std::string text;
    for (const std::string& t : held.bleBlockTexts) text += t + "\n";
    WriteAll(native + "/blocks.txt", text);
    int status = -1;
    const std::string out = sim::RunCapture({"/usr/bin/python3", "-c",
                                             "import sys, binascii, crcmod.predefined\n"
                                             "crc = crcmod.predefined.mkCrcFun('crc-8')\n"
                                             "n = 0\n"
                                             "for line in open(sys.argv[1]):\n"
                                             "    b = binascii.unhexlify(line.strip())\n"
                                             "    assert crc(b[:-1]) == b[-1], line\n"
                                             "    n += 1\n"
                                             "print(n)\n",
                                             native + "/blocks.txt"},
                                            &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, std::to_string(blocks) + "\n");
  }

  std::vector<std::unique_ptr<sim::PtyTerminal>> terminals;
};

std::vector<std::string> Blocks(const std::string& bytes) {
  std::vector<std::string> out;
  for (size_t at = 0; at < bytes.size(); at += 256) out.push_back(bytes.substr(at, 256));
  return out;
}

TEST_F(RunTest, SixSlotsUpgradeAtOnceThreeMcuAndThreeBle) {
  StartTerminals(std::vector<sim::TerminalFaults>(6));
  const std::string gblBytes = RandomBytes(256 * 5 + 77, 11);
  const std::string gbl = MakeFile("TK653_ble.gbl", gblBytes);
  const std::string srec = MakeSrec("TK653_mcu.srec", 2000);
  Open();
  // The BLE slots first: they keep their copy of the path; the MCU slots read the file named at
  // their version reply, so they start after the second Load.
  Load(gbl);
  StartSlots(4, 6);
  ASSERT_TRUE(WaitFor([&] { return dlg->State(4) >= 10 && dlg->State(5) >= 10 && dlg->State(6) >= 10; }, 20000));
  Load(srec);
  StartSlots(1, 3);
  ASSERT_TRUE(WaitIdle(1, 6));
  platform::ui::ProcessEventsFor(30);
  const std::vector<std::string> lines = TextLines(ReadAll(srec));
  for (int k = 1; k <= 6; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(Status(k), CString(L"Success"));
    EXPECT_EQ(LabelPixel(k), Rgb(kGreen));
    EXPECT_TRUE(dlg->Slot(k).m_btnStart.IsWindowEnabled());
    const sim::AtTerminal::Held held = terminals[static_cast<size_t>(k - 1)]->terminal().held();
    if (k <= 3) {
      EXPECT_EQ(held.mcuAnnounced, static_cast<int>(lines.size()));
      EXPECT_EQ(held.mcuLines, lines);
      EXPECT_EQ(held.mcuUpdates, 1);
      EXPECT_GE(Version(k).Find(L"Mcuver:TK653_V1.0.1"), 0) << CStringToStdString(Version(k));
    } else {
      EXPECT_EQ(held.bleAnnounced, 6);
      EXPECT_EQ(held.bleBlocks, Blocks(gblBytes));
      EXPECT_EQ(held.badCrcBlocks, 0);
      EXPECT_EQ(held.bleUpdates, 1);
      ExpectCrcmodAccepts(held, 6);
    }
  }
  // The step rows of the MCU slots' runs since the last Start.
  EXPECT_GE(dlg->m_list.GetItemCount(), 2);
  const QImage shot = dlg->widget()->grab().toImage();
  mkdir("ostrel", 0755);
  EXPECT_TRUE(shot.save(QStringLiteral("ostrel/six_slots.png")));
}

// One silence per slot; the slot without one upgrades to the end meanwhile.
struct Silent {
  const char* command;
  int from;
  const wchar_t* verdict;
};

class SilenceTest : public RunTest {
 public:
  void Run(bool mcu, const std::vector<Silent>& silences) {
    std::vector<sim::TerminalFaults> faults;
    for (const Silent& s : silences) {
      sim::TerminalFaults f;
      if (s.command) f.silences.push_back({s.command, s.from});
      faults.push_back(f);
    }
    StartTerminals(faults);
    const std::string file = mcu ? MakeSrec("TK653_mcu.srec", 300) : MakeFile("TK653_ble.gbl", RandomBytes(700, 5));
    Open();
    dlg->SetStateTimeoutMs(6000);  // the watch of the states without a timer of the protocol's
    Load(file);
    const int n = static_cast<int>(silences.size());
    StartSlots(1, n);
    ASSERT_TRUE(WaitIdle(1, n, 90000));
    for (int k = 1; k <= n; ++k) {
      EXPECT_EQ(Status(k), CString(silences[static_cast<size_t>(k - 1)].verdict))
          << (silences[static_cast<size_t>(k - 1)].command ? silences[static_cast<size_t>(k - 1)].command : "none");
      EXPECT_FALSE(dlg->Slot(k).m_bPortOpen);
    }
  }
};

TEST_F(SilenceTest, McuSilentInEachWaitingStateEndsThatSlotOnly) {
  Run(true, {{"AT+ESLP=0", 1, L"Stop"},
             {"AT+MCUCMD=16", 1, L"Stop"},
             {"AT+CSUB", 1, L"Stop"},
             {"AT+ESLP=0", 2, L"Stop"},
             {"AT+MCUBIN=0", 1, L"Send timeout"},
             {nullptr, 0, L"Success"}});
}

TEST_F(SilenceTest, McuSilentDuringAndAfterTheTransferEndsWithOurTexts) {
  Run(true, {{"AT+MCUBIN=1", 1, L"Line acknowledgement timeout (state 11)"},
             {"AT+MCUBIN=1", 3, L"Line acknowledgement timeout (state 11)"},
             {"AT+MCUBIN=2", 1, L"Update timeout (state 12)"},
             {"AT+MCUCMD=1", 1, L"New version timeout (state 14)"},
             {nullptr, 0, L"Success"}});
}

TEST_F(SilenceTest, BleSilentInEachWaitingStateEndsThatSlotOnly) {
  Run(false, {{"AT+ESLP=0", 1, L"Stop"},
              {"AT+BLUENRG=17", 1, L"Stop"},
              {"AT+CSUB", 1, L"Stop"},
              {"AT+ESLP=0", 2, L"Stop"},
              {"AT+BLEBIN=0", 1, L"Send timeout"},
              {nullptr, 0, L"Success"}});
}

TEST_F(SilenceTest, BleSilentDuringAndAfterTheTransfer) {
  Run(false, {{"AT+BLEBIN=1", 2, L"Send timeout"},
              {"AT+BLEBIN=2", 1, L"Update timeout (state 12)"},
              {nullptr, 0, L"Success"}});
}

// Every two reports that the terminal says one after the other, with no command between, reach
// the slot in one read: each is handled as its own report, in order, and the run succeeds. One
// slot a pair; the last slot's terminal says each report apart.
TEST_F(RunTest, ReportsThatArriveTogetherAreEachHandled) {
  const std::string srec = MakeSrec("TK653_mcu.srec", 300);
  const std::string lines = std::to_string(TextLines(ReadAll(srec)).size());
  const std::string gbl = MakeFile("TK653_ble.gbl", RandomBytes(700, 5));
  const struct {
    bool mcu;
    std::vector<std::pair<std::string, int>> joins;  // the report held back for the next one
  } runs[] = {
      {true,
       {{lines + " OK", 1}, {"OK", 3}, {"+MCUBIN:Updated Line", 1}, {"+MCUBIN:Updated Line" + lines, 1}, {"RDY", 1},
        {"", 1}}},
      {false, {{"+BLEBIN:Line3 OK", 1}, {"OK", 4}, {"Transmitted[", 1}, {"Transmitted[700/700]", 1}, {"", 1}}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.mcu ? "MCU" : "BLE");
    dlg.reset();
    terminals.clear();
    std::vector<sim::TerminalConfig> configs;
    for (const auto& [first, occurrence] : run.joins) {
      sim::TerminalConfig config;
      config.joinFirst = first;
      config.joinOccurrence = occurrence;
      configs.push_back(config);
    }
    const int n = static_cast<int>(configs.size());
    StartTerminals(std::vector<sim::TerminalFaults>(configs.size()), 0, configs);
    Open();
    dlg->SetStateTimeoutMs(6000);
    Load(run.mcu ? srec : gbl);
    StartSlots(1, n);
    ASSERT_TRUE(WaitIdle(1, n, 90000));
    for (int k = 1; k <= n; ++k) {
      SCOPED_TRACE(run.joins[static_cast<size_t>(k - 1)].first);
      EXPECT_EQ(Status(k), CString(L"Success"));
      const sim::AtTerminal::Held held = terminals[static_cast<size_t>(k - 1)]->terminal().held();
      EXPECT_EQ(held.mcuUpdates + held.bleUpdates, 1);
    }
  }
}

TEST_F(RunTest, FaultsOfTheTerminalEndTheRunWithThePartsTexts) {
  sim::TerminalFaults wrong;
  wrong.wrongModel = true;
  sim::TerminalFaults refused;
  refused.refuse[2] = 1;  // line 2 answered "Error" once, then taken
  sim::TerminalFaults failing;
  failing.updateFails = true;
  StartTerminals({wrong, refused, failing});
  const std::string srec = MakeSrec("TK653_mcu.srec", 300);
  Open();
  Load(srec);
  StartSlots(1, 3);
  ASSERT_TRUE(WaitIdle(1, 3));
  EXPECT_EQ(Status(1), CString(L"Fail"));
  EXPECT_EQ(Status(2), CString(L"Success"));
  EXPECT_EQ(terminals[1]->terminal().held().refused, 1);
  EXPECT_EQ(Status(3), CString(L"Fail"));
  EXPECT_EQ(LabelPixel(1), Rgb(kRed));
}

TEST_F(RunTest, PortThatDoesNotOpenShowsRedThenStop) {
  WriteAll(native + "/Config.ini", "[SETMCU]\r\nComPort=7\r\n");  // no such entry
  MakeFile("TK653_ble.gbl", "abc");
  Open();
  Load(native + "/TK653_ble.gbl");
  dlg->Slot(1).m_btnStart.Click();
  ASSERT_TRUE(WaitFor([&] { return !dlg->Slot(1).m_bStarting; }, 5000));
  platform::ui::ProcessEventsFor(20);
  EXPECT_EQ(LabelPixel(1), Rgb(kRed));
  EXPECT_TRUE(dlg->Slot(1).m_btnStart.IsWindowEnabled());
  ASSERT_TRUE(WaitIdle(1, 1, 5000));
  EXPECT_EQ(Status(1), CString(L"Stop"));
}

TEST_F(RunTest, SlotConfigRoundTrip) {
  for (int i = 0; i < 3; ++i) {
    sim::TerminalPortOptions options;
    options.comNumber = kFirstCom + i;
    terminals.push_back(std::make_unique<sim::PtyTerminal>(sim::TerminalConfig{}, sim::TerminalFaults{}, options));
    ASSERT_TRUE(terminals.back()->Start());
  }
  WriteAll(native + "/Config.ini", "[SETMCU]\r\nComPort=2\r\nComPort4=1\r\nBaudrate=3\r\nBaudrate6=8\r\n");
  Open();
  EXPECT_EQ(dlg->Slot(1).m_nComSel, 2);
  EXPECT_EQ(dlg->Slot(4).m_nComSel, 1);
  EXPECT_EQ(dlg->Slot(2).m_nComSel, 0);
  EXPECT_EQ(dlg->Slot(1).m_nBaudSel, 3);
  EXPECT_EQ(dlg->Slot(6).m_nBaudSel, 8);
  EXPECT_EQ(dlg->Slot(2).m_nBaudSel, 5);
  EXPECT_EQ(dlg->Slot(1).m_cbCom.GetCount(), 3);
  EXPECT_EQ(dlg->Slot(1).m_cbCom.GetCurSel(), 2);
  EXPECT_EQ(dlg->Slot(6).m_cbBaud.GetCurSel(), 8);
  CString text;
  dlg->Slot(1).m_cbCom.GetLBText(2, text);
  EXPECT_EQ(text, CString(L"7"));
  // A changed selection reaches Config.ini at the next Start and is read back.
  dlg->Slot(3).m_cbCom.SetCurSel(1);
  dlg->Slot(5).m_cbBaud.SetCurSel(2);
  dlg->OnStartAll();
  WaitFor([&] { return !dlg->Slot(6).m_bStarting; }, 20000);
  dlg.reset();
  Open();
  EXPECT_EQ(dlg->Slot(3).m_nComSel, 1);
  EXPECT_EQ(dlg->Slot(5).m_nBaudSel, 2);
  EXPECT_EQ(dlg->Slot(1).m_nComSel, 2);
  const std::string ini = ReadAll(native + "/Config.ini");
  EXPECT_NE(ini.find("Baudrate5=2"), std::string::npos) << ini;
  EXPECT_NE(ini.find("ComPort3=1"), std::string::npos) << ini;
  // A missing file gives COM index 0 and baud index 5.
  dlg.reset();
  std::remove((native + "/Config.ini").c_str());
  Open();
  for (int k = 1; k <= kSlots; ++k) {
    EXPECT_EQ(dlg->Slot(k).m_nComSel, 0);
    EXPECT_EQ(dlg->Slot(k).m_nBaudSel, 5);
  }
}

TEST_F(RunTest, DialogAtStartAndLoad) {
  Open();
  CString caption;
  dlg->GetWindowText(caption);
  EXPECT_EQ(caption, CString(L"Ostrel"));
  for (int k = 1; k <= kSlots; ++k) EXPECT_EQ(Status(k), CString(L"Ready"));
  EXPECT_FALSE(dlg->m_btnStartAll.IsWindowEnabled());
  EXPECT_EQ(dlg->m_list.GetColumnCount(), 3);
  chosen = L"";
  const std::string file = MakeFile("a.srec.bin", "x");
  Load(file);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0], CString(L"Download file(*.gbl;*.bin;*.srec)|*.gbl;*.bin;*.srec||"));
  EXPECT_TRUE(dlg->m_btnStartAll.IsWindowEnabled());
  CString shown;
  dlg->m_editFile.GetWindowText(shown);
  EXPECT_EQ(shown, CString(file.c_str()));
  // The logo is painted at the logo control's corner.
  const QImage logo = dlg->m_stLogo.widget()->grab().toImage();
  EXPECT_EQ(logo.pixel(20, 8) & 0xFFFFFF, qRgb(0x1F, 0x4E, 0x9A) & 0xFFFFFF);
  EXPECT_EQ(logo.pixel(30, 14) & 0xFFFFFF, qRgb(0xF5, 0x8A, 0x1F) & 0xFFFFFF);
  EXPECT_TRUE(boxes.empty());
  // Mode by name: ".srec" anywhere, case-sensitive.
  const struct {
    const char* name;
    bool mcu;
  } modes[] = {{"a.srec.bin", true}, {"a.SREC", false}, {"a.gbl", false}};
  for (const auto& m : modes) {
    dlg->m_strFilePath = CString((native + "/" + m.name).c_str());
    dlg->OnStartSlot(2);
    EXPECT_EQ(dlg->Slot(2).m_bMcuFile != FALSE, m.mcu) << m.name;
    WaitFor([&] { return !dlg->Slot(2).m_bStarting; }, 5000);
    dlg->FinishSlot(false, L"Stop", 2);
  }
  // A run ended while its port was still being opened: the late report of the start is ignored.
  dlg->OnStartSlot(3);
  dlg->FinishSlot(false, L"Stop", 3);
  platform::ui::ProcessEventsFor(100);
  EXPECT_EQ(dlg->State(3), 0);
  EXPECT_EQ(Status(3), CString(L"Stop"));
  EXPECT_EQ(dlg->TimerMs(3), -1);
}

}  // namespace
