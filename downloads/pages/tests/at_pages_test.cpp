// The MCU, BLE and CAN pages against the simulated terminal on a pseudo terminal: whole upgrades,
// the terminal's faults, silence in each waiting state, and the frame the pages share (settings,
// the COM list, the daily log, the block reader).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <fstream>
#include <random>
#include <regex>

#include "controls/DailyLog.h"
#include "pages/DownloadsDlgALL.h"
#include "package_libraries.h"
#include "platform/afxdlgs.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/utf.h"
#include "sim/pty_terminal.h"
#include "sim/simport.h"

using namespace platform::ui;

namespace {

// The simulated terminal takes this COM number. PortSettingsComeFromConfigIni expects the list to
// show "5", and ComListShowsNewPortsAndUsbOnOpening adds port 3 and expects it to be listed first,
// so a change here has to reach both tests.
constexpr int kCom = 5;

// Binary mode keeps the "\r\n" pairs that the log pattern and the line comparisons look for. A
// file that cannot be opened reads as an empty string, so an absent log shows up as a failed
// content check and not as an error here.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

// The seed fixes the sequence, so the same size and seed give the same bytes on each run and a
// failure can be repeated. Only the low 8 bits of each generator value are used, and zero bytes
// can occur anywhere in the result.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// Splits at "\n" and drops one "\r" before it. A final line end adds no empty entry, but an empty
// line in the middle is kept: "a\r\n\r\nb\r\n" gives "a", "" and "b". A last line without a line
// end still counts, because `end` then becomes the size of the text and the loop stops after it.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    at = end + 1;
  }
  return out;
}

// Runs the user-interface thread's events until `done` (real milliseconds at most).
bool WaitFor(const std::function<bool()>& done, int realMs) {
  // Measures real time, which the scaled platform clock does not touch: at scale 2 a limit of
  // 30000 here covers 60 s of the pages' time.
  QElapsedTimer elapsed;
  elapsed.start();
  QTimer tick;  // wakes the wait to look again
  tick.start(5);
  while (!done()) {
    // The condition is tested before the limit, so a condition that is already true succeeds even
    // with a limit of 0. The limit itself is only looked at between two rounds of events; the 5 ms
    // timer is what brings the blocking processEvents call back when nothing else happens.
    if (elapsed.elapsed() >= realMs) return false;
    PumpCarriedCalls();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// qRgb sets the alpha byte to 0xFF. It is masked off here and in LabelPixel, so that the two
// compare on red, green and blue alone.
QRgb Rgb(COLORREF c) { return qRgb(GetRValue(c), GetGValue(c), GetBValue(c)) & 0xFFFFFF; }

// Gives each test its own program folder, a doubled clock, and handlers that answer message boxes
// and file dialogs without an operator. A test normally calls StartTerminal, Open and Run in that
// order, then compares what the page shows with what the terminal holds. Starting the terminal
// first means its port already exists when the dialog reads the COM list.
class AtPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    // Fast enough for the 30 s state watch (15 s real), slow enough that the 200 ms windows of
    // the protocols (100 ms real) hold for a few replies on a loaded machine: at five times, 40 ms
    // real, a reply the terminal's thread gave late missed its window.
    platform::SetClockScale(2);
    folder_ = std::make_unique<sim::ScopedProgramFolder>();
    // The folder has to exist before this, as the libraries, Config.ini and the files the tests
    // make all go under its path.
    native = folder_->native();
    InstallPackageLibraries(native);
    WriteAll(native + "/Config.ini", "[SETTING]\r\nDownLoadMode=0\r\n");
    // Answers IDOK at once and keeps the text, so a box cannot hold up the test and can be checked
    // afterwards. This handler and the next capture the fixture, which is why TearDown must put
    // the previous ones back before the fixture is gone.
    previousBox_ = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
      boxes.push_back(r.text);
      return IDOK;
    });
    previousFile_ = platform::SetFileDialogHandler([this](const platform::FileDialogRequest& r) {
      filters.push_back(r.filter);
      return platform::FileDialogAnswer{true, chosen};
    });
  }
  // The dialog goes first, while the terminal, the two handlers and the folder it may still use
  // are in place. The clock returns to scale 1 so that the next test in the process does not
  // inherit this one's speed, whatever scale the test itself had set.
  void TearDown() override {
    dlg.reset();
    terminal.reset();
    platform::SetMessageBoxHandler(previousBox_);
    platform::SetFileDialogHandler(previousFile_);
    platform::SetClockScale(1);
    folder_.reset();
  }

  // A failed ASSERT leaves only this helper, not the test that called it. Assigning to `terminal`
  // builds the new object before the old one is destroyed, so a test that starts a second terminal
  // on the same COM number must reset the first one beforehand, as the looping tests do.
  void StartTerminal(sim::TerminalConfig config = {}, sim::TerminalFaults faults = {}, int baud = 0) {
    sim::TerminalPortOptions options;
    options.comNumber = kCom;
    options.baud = baud;
    terminal = std::make_unique<sim::PtyTerminal>(config, faults, options);
    ASSERT_TRUE(terminal->Start());
  }
  // May be called again in one test: the assignment destroys the previous dialog before Create
  // runs on the new one, which then takes its settings from Config.ini as it stands at that
  // moment. The short run of events lets the window settle before a test looks at it.
  void Open() {
    dlg = std::make_unique<CDownloadsDlgALL>();
    ASSERT_TRUE(dlg->Create(IDD_DOWNLOADS_ALL_DIALOG));
    dlg->ShowWindow(SW_SHOW);
    ProcessEventsFor(20);
  }
  // Exactly one of the four pages is left visible. The list holds base class pointers, so the BB
  // page, which the tests do not drive, can be hidden along with the others.
  void Show(CAtUpgradePage& page) {
    for (CDialogEx* p : std::initializer_list<CDialogEx*>{&dlg->m_dlgBB, &dlg->m_dlgMCU, &dlg->m_dlgBLE, &dlg->m_dlgCAN})
      p->ShowWindow(p == &page ? SW_SHOW : SW_HIDE);
  }
  // Load and Start as the operator does them; waits for the run's end.
  void Run(CAtUpgradePage& page, const std::string& file, int realMs = 30000) {
    // State 0 means idle, so the wait ends when the run has returned there, or at once if Start
    // was refused and the state never left 0. `chosen` must be set before Load is clicked, because
    // the dialog handler answers with it immediately. Running out of time is recorded but does not
    // end the test, so the checks that follow still report the last commands and rows.
    Show(page);
    chosen = CString(file.c_str());
    page.m_btnLoad.Click();
    // Start is disabled until a file has been loaded, so this proves that Load took the answer of
    // the file dialog before the run is begun.
    ASSERT_TRUE(page.m_btnStart.IsWindowEnabled());
    page.m_btnStart.Click();
    EXPECT_TRUE(WaitFor([&] { return page.m_nState == 0; }, realMs)) << "state " << page.m_nState;
    // Handles events still pending after the state fell to 0, so that the label and buttons are
    // final when the caller reads them.
    ProcessEventsFor(20);
  }
  static CString Status(CAtUpgradePage& page) {
    CString text;
    page.m_stStatus.GetWindowText(text);
    return text;
  }
  // The colour of the status label's background on a picture of it.
  static QRgb LabelPixel(CAtUpgradePage& page) {
    const QImage shot = page.m_stStatus.widget()->grab().toImage();
    // The point near the top left corner is taken to show background and not text. Reading the
    // picture catches a label whose stored colour changed without being repainted, which
    // GetBkColor alone would miss.
    return shot.pixel(2, 2) & 0xFFFFFF;
  }
  static std::vector<std::vector<CString>> Rows(CAtUpgradePage& page) {
    std::vector<std::vector<CString>> rows;
    for (int i = 0; i < page.m_list.GetItemCount(); ++i)
      rows.push_back({page.m_list.GetItemText(i, 0), page.m_list.GetItemText(i, 1), page.m_list.GetItemText(i, 2)});
    return rows;
  }
  // The state every finished run must leave, good or bad: verdict text, colour both stored and
  // painted, Start enabled again, and the port closed. The texts after << are built only when the
  // comparison fails, so the extra detail costs nothing on a pass.
  void ExpectVerdict(CAtUpgradePage& page, const wchar_t* text, COLORREF colour) {
    EXPECT_EQ(Status(page), text) << LastCommands() << "rows:\n" << RowsText(page);
    EXPECT_EQ(page.m_stStatus.GetBkColor(), colour);
    EXPECT_EQ(LabelPixel(page), Rgb(colour));
    EXPECT_TRUE(page.m_btnStart.IsWindowEnabled());
    EXPECT_FALSE(terminal && terminal->port()->PortOpen());
  }

  // What the terminal was sent last, and the page's rows: to see where a run went astray.
  std::string LastCommands() {
    if (!terminal) return {};
    const auto commands = terminal->terminal().held().commands;
    std::string out = "last commands:\n";
    // Starts 12 from the end: with 30 commands the loop begins at index 18. The size is unsigned,
    // so without the comparison a run of 5 commands would wrap to a huge index and print nothing.
    // Commands are cut to 40 characters because data lines carry long hex text.
    for (size_t i = commands.size() > 12 ? commands.size() - 12 : 0; i < commands.size(); ++i)
      out += "  " + commands[i].substr(0, 40) + "\n";
    return out;
  }
  static std::string RowsText(CAtUpgradePage& page) {
    std::string out;
    for (const auto& row : Rows(page))
      out += "  " + platform::WideToUtf8(row[0].view()) + " | " + platform::WideToUtf8(row[1].view()) + " | " +
             platform::WideToUtf8(row[2].view()).substr(0, 40) + "\n";
    return out;
  }

  // An MCU image made with srec_cat: `bytes` of data behind an S0 header.
  std::string MakeSrec(const std::string& name, size_t bytes, const std::string& header = "Mcu_TK653_V1.0.1") {
    // The data depends only on `bytes`, as the seed is fixed. image.bin is overwritten by each
    // call, while the finished file keeps its own name. The default header names model TK653 in
    // version 1.0.1, which differs from the 1.0.0 the terminal reports, so tests can tell the two
    // apart.
    WriteAll(native + "/image.bin", RandomBytes(bytes, 7));
    const std::string out = native + "/" + name;
    // Starts at a failing value, so the check below cannot pass unless a real exit status of 0 was
    // stored.
    int status = -1;
    sim::RunCapture({"srec_cat", native + "/image.bin", "-binary", "-offset", "0x08000000", "-header", header, "-o", out,
                     "-Motorola"},
                    &status);
    EXPECT_EQ(status, 0);
    return out;
  }
  std::string MakeFile(const std::string& name, const std::string& bytes) {
    WriteAll(native + "/" + name, bytes);
    return native + "/" + name;
  }
  std::string Frm(const std::string& name, const std::vector<std::string>& data, const std::string& version = "V CAN_1.0.1",
                  const std::string& sn = "D CN20240305 CN20240306") {
    // Builds a complete CAN package: a comment, the serial line, the version line, then the data,
    // each ended by "\r\n". Only the data lines are expected to reach the terminal, so a test
    // compares held().canLines with `data` alone.
    std::string text = "; CAN firmware\r\n" + sn + "\r\n" + version + "\r\n";
    for (const std::string& line : data) text += line + "\r\n";
    return MakeFile(name, text);
  }

  std::string native;
  // The answer for the next file dialog. It stays set until changed, so a second Load without a
  // new value picks the same file again.
  CString chosen;
  // Texts of the message boxes in the order they appeared over the whole test. A test that loops
  // over cases must clear it to judge each case alone.
  std::vector<CString> boxes;
  std::vector<CString> filters;
  std::unique_ptr<sim::PtyTerminal> terminal;
  std::unique_ptr<CDownloadsDlgALL> dlg;

 private:
  // Private, since tests work through `native`. TearDown releases it last, which keeps the path
  // valid for as long as a dialog may read or write there.
  std::unique_ptr<sim::ScopedProgramFolder> folder_;
  platform::MessageBoxHandler previousBox_;
  platform::FileDialogHandler previousFile_;
};

// Three lines, the last one shorter than the others. The number matters elsewhere: the progress
// range must end at 3, and the joined reports case waits for the third "Update Package OK" as the
// last line's acknowledgement.
const std::vector<std::string> kCanLines = {":B0001000102030405", ":B0002060708090A0B", ":B00030C0D0E0F"};

}  // namespace

// --- MCU -------------------------------------------------------------------------------------

TEST_F(AtPagesTest, McuUpgradesTheTerminalFromAnSrecFile) {
  // The pages write a daily log only if this folder exists, and they do not create it. Without
  // this step the log checks at the end would read an empty text.
  platform::CreateFolder(CString((native + "/LOG").c_str()));
  StartTerminal();
  Open();
  DownLoadeMCU& page = dlg->m_dlgMCU;
  const std::string file = MakeSrec("TK653_MCU_V1.0.1.srec", 2000);
  const std::vector<std::string> lines = Lines(ReadAll(file));
  Run(page, file);
  ExpectVerdict(page, L"Success", CAtUpgradePage::kGreen);
  EXPECT_EQ(filters, std::vector<CString>{L"Download file(*.gbl;*.bin;*.srec)|*.gbl;*.bin;*.srec||"});
  const sim::AtTerminal::Held held = terminal->terminal().held();
  EXPECT_EQ(held.mcuLines, lines);
  // Every line of the file counts, the header and closing records included, because the page sends
  // the S-record text as it stands and announces that number beforehand.
  EXPECT_EQ(held.mcuAnnounced, static_cast<int>(lines.size()));
  EXPECT_EQ(held.mcuUpdates, 1);
  EXPECT_GE(held.restarts, 1);
  // The exchange up to the first line, in the terminal's own order.
  const std::vector<std::string> first(held.commands.begin(), held.commands.begin() + 7);
  EXPECT_EQ(first, (std::vector<std::string>{"AT+ESLP=0", "ATE1", "AT+MCUCMD=16", "AT+CSUB", "AT+ESLP=0",
                                             "AT+MCUBIN=0," + std::to_string(lines.size()),
                                             "AT+MCUBIN=1,1," + lines[0]}));
  EXPECT_EQ(held.commands.back(), "AT+MCUCMD=14");
  const auto rows = Rows(page);
  ASSERT_GE(rows.size(), 8u);
  EXPECT_EQ(rows[0], (std::vector<CString>{L"Wake up device", L"Done", L"Wake up success"}));
  EXPECT_EQ(rows[2][0], L"MCU Version");
  // The terminal's own version, not the file's 1.0.1. The version field below must show the same,
  // which proves that it is filled from the reply and not from the loaded file.
  EXPECT_NE(rows[3][2].Find(L"Mcu_TK653_V1.0.0"), -1);
  EXPECT_NE(std::find(rows.begin(), rows.end(), std::vector<CString>{L"Upgraded", L"Done", L"Check MCU"}), rows.end());
  CString version;
  page.m_editVersion.GetWindowText(version);
  EXPECT_NE(version.Find(L"Mcu_TK653_V1.0.0"), -1);
  // Every text the terminal said went to the day's log, one record each.
  SYSTEMTIME today;
  GetLocalTime(&today);
  const std::string log = ReadAll(platform::NativePath(DailyLogPath(L"MCU", today)));
  // `[^\[]*` cannot cross the "[" that opens the next record, so a match means that the version
  // and its OK stand in one record. Had the page logged the reply in pieces, each with its own
  // time stamp, the pattern would not be found.
  const std::regex record(R"(\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3}\]---[^\[]*Mcu_TK653_V1\.0\.0\r\n\r\nOK\r\r\n)");
  EXPECT_TRUE(std::regex_search(log, record)) << log.substr(0, 400);
  EXPECT_NE(log.find("+MCUBIN:Update OK"), std::string::npos);
  // The front element is read only when the check fails, and then the vector is not empty.
  EXPECT_TRUE(boxes.empty()) << platform::WideToUtf8(boxes.front().view());
}

// All four files have the same S-record content, so it is the name's extension that decides. The
// MCU page turns away .bin and .gbl although its dialog filter offers them.
TEST_F(AtPagesTest, PagesRefuseFilesOfAnotherKindAndKeepCounting) {
  StartTerminal();
  Open();
  struct Case {
    CAtUpgradePage* page;
    const char* file;
  } cases[] = {{&dlg->m_dlgMCU, "TK653_MCU.bin"}, {&dlg->m_dlgMCU, "TK653_MCU.gbl"}, {&dlg->m_dlgBLE, "TK653_BLE.bin"},
               {&dlg->m_dlgBLE, "TK653_BLE.srec"}};
  for (const Case& c : cases) {
    boxes.clear();
    Run(*c.page, MakeFile(c.file, "S00600004844521B\n"));
    EXPECT_EQ(boxes, std::vector<CString>{L"The file Error!"}) << c.file;
    EXPECT_EQ(Status(*c.page), L"Ready");
    // One terminal serves all the cases, so an empty list shows that none of the refused runs so
    // far sent anything.
    EXPECT_TRUE(terminal->terminal().held().commands.empty());
    // The elapsed seconds go on until the next run ends.
    EXPECT_TRUE(WaitFor([&] {
      CString t;
      c.page->m_editElapsed.GetWindowText(t);
      // Matches 2 s and above, such as "2 s" or "10 s", but not "0 s" or "1 s". Waiting for a
      // later value shows that the counter is still moving and was not merely set once.
      return std::regex_match(t.GetString(), std::wregex(L"([2-9]|[1-9][0-9]+) s"));
    }, 5000)) << c.file;
  }
}

TEST_F(AtPagesTest, McuFileForTheBootLoaderModelWaitsForItsBanner) {
  // After the banner the exchange up to the announcement has what is left of the 200 ms resend
  // interval: on the real clock, with a banner that comes soon after the command.
  platform::SetClockScale(1);
  sim::TerminalConfig config;
  config.bootReport = false;  // the banner comes only on AT+MCUCMD=98
  config.bootReportMs = 20;
  StartTerminal(config);
  Open();
  DownLoadeMCU& page = dlg->m_dlgMCU;
  Run(page, MakeSrec("PB218WKT_TK653.srec", 300));
  ExpectVerdict(page, L"Success", CAtUpgradePage::kGreen);
  const auto commands = terminal->terminal().held().commands;
  // The upgrade-mode command is repeated until the banner comes, then the version is asked.
  EXPECT_EQ(commands[2], "AT+MCUCMD=98");
  // The number of repeats depends on timing, so it is not fixed: the search begins at the first
  // repeat, index 2, and stops at the first different command. For 98, 98, 16 it lands on the 16.
  const auto after = std::find_if(commands.begin() + 2, commands.end(), [](const std::string& c) { return c != "AT+MCUCMD=98"; });
  ASSERT_NE(after, commands.end());
  EXPECT_EQ(*after, "AT+MCUCMD=16");
}

// One row of the fault tables. `faults` alters a default set of terminal faults, so a row states
// only what differs from a healthy terminal. A "Success" verdict also selects the green label and
// makes the suites compare the transferred data; any other verdict expects red.
struct FaultCase {
  // The defaults let most rows stop after the verdict: an empty file name means the page's
  // ordinary file, and an empty prefix turns the command count off.
  FaultCase(const char* n, std::function<void(sim::TerminalFaults&)> f, const wchar_t* v, std::string fileName = {},
            std::string prefix = {}, int times = 0)
      : name(n), faults(std::move(f)), verdict(v), file(std::move(fileName)), countPrefix(std::move(prefix)),
        count(times) {}
  const char* name;
  std::function<void(sim::TerminalFaults&)> faults;
  const wchar_t* verdict;
  std::string file;         // default: the page's ordinary file
  std::string countPrefix;  // commands starting so ...
  int count;                // ... came this often
};

// rfind with position 0 tests only the start of the command, so it works as "begins with". First
// sends and resends count alike: a line refused without end and given 50 resends is expected 51
// times.
void ExpectCount(const FaultCase& c, const std::vector<std::string>& commands) {
  if (c.countPrefix.empty()) return;
  EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                          [&](const std::string& command) { return command.rfind(c.countPrefix, 0) == 0; }),
            c.count)
      << c.countPrefix;
}

// googletest finds this by argument type and prints the name. Without it a failing case would be
// shown as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Joins the common fixture with googletest's parameter interface, so each row runs as a test of
// its own with a fresh folder, terminal and dialog.
class McuFaults : public AtPagesTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(McuFaults, EndWithTheirText) {
  sim::TerminalFaults faults;
  GetParam().faults(faults);
  StartTerminal({}, faults);
  Open();
  DownLoadeMCU& page = dlg->m_dlgMCU;
  Run(page, MakeSrec(GetParam().file.empty() ? "TK653_MCU.srec" : GetParam().file, 600));
  // The verdict is a plain character pointer, so it is wrapped in a wstring to compare the text
  // and not the address.
  const bool ok = std::wstring(GetParam().verdict) == L"Success";
  ExpectVerdict(page, GetParam().verdict, ok ? CAtUpgradePage::kGreen : CAtUpgradePage::kRed);
  ExpectCount(GetParam(), terminal->terminal().held().commands);
  if (ok) {
    // Reads the default file name, so a "Success" row here must leave its file empty. The equality
    // also shows that a line refused and resent is held once and in its place.
    EXPECT_EQ(terminal->terminal().held().mcuLines, Lines(ReadAll(native + "/TK653_MCU.srec")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, McuFaults,
    ::testing::Values(
        FaultCase{"RefusedLineIsResent", [](auto& f) { f.refuse[3] = 2; }, L"Success"},
        FaultCase{"LineRefusedForEver", [](auto& f) { f.refuse[2] = -1; }, L"Fail", "", "AT+MCUBIN=1,2,", 51},
        FaultCase{"WrongModel", [](auto& f) { f.wrongModel = true; }, L"Fail"},
        FaultCase{"StartRefused", [](auto& f) { f.refuseStart = true; }, L"Fail"},
        FaultCase{"BadPackage", [](auto& f) { f.badPackage = true; }, L"Fail"},
        FaultCase{"UpdateFails", [](auto& f) { f.updateFails = true; }, L"Fail"},
        // "11 OK" for line 1 is no acknowledgement of it: the upgrade does not move on.
        FaultCase{"AckOfAnotherLine", [](auto& f) { f.ackText[1] = "11 OK"; }, L"Send data timeout (state 11)"},
        FaultCase{"SilentAtWakeUp", [](auto& f) { f.silences.push_back({"AT+ESLP=0", 1}); }, L"Wakeup fail", "", "AT+ESLP=0", 101},
        FaultCase{"SilentAtEcho", [](auto& f) { f.silences.push_back({"ATE1", 1}); }, L"Stop"},
        FaultCase{"SilentAtVersion", [](auto& f) { f.silences.push_back({"AT+MCUCMD=16", 1}); }, L"Stop"},
        FaultCase{"SilentAtSubEdition", [](auto& f) { f.silences.push_back({"AT+CSUB", 1}); }, L"Stop"},
        FaultCase{"SilentAtSleepOff", [](auto& f) { f.silences.push_back({"AT+ESLP=0", 2}); }, L"Stop"},
        FaultCase{"SilentAtNotice", [](auto& f) { f.silences.push_back({"AT+MCUBIN=0", 1}); }, L"Send timeout", "",
                  "AT+MCUBIN=0,", 5},
        FaultCase{"SilentAtFirstLine", [](auto& f) { f.silences.push_back({"AT+MCUBIN=1", 1}); },
                  L"Send data timeout (state 11)"},
        FaultCase{"SilentAtThirdLine", [](auto& f) { f.silences.push_back({"AT+MCUBIN=1", 3}); },
                  L"Send data timeout (state 11)"},
        FaultCase{"SilentAtUpdate", [](auto& f) { f.silences.push_back({"AT+MCUBIN=2", 1}); },
                  L"Upgrading timeout (state 12)"},
        FaultCase{"SilentAtRestart", [](auto& f) { f.silences.push_back({"AT+MCUCMD=1", 1}); },
                  L"Restart timeout (state 14)"},
        FaultCase{"SilentAtUpgradeMode", [](auto& f) { f.silences.push_back({"AT+MCUCMD=98", 1}); }, L"Send timeout",
                  "PB218WKT_TK653.srec", "AT+MCUCMD=98", 100}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The last line's acknowledgement and "Download OK" in one delivery: each is acted on, and the
// upgrade goes on to its end.
TEST_F(AtPagesTest, McuLastAcknowledgementAndDownloadOkTogether) {
  sim::TerminalConfig config;
  // No pause between the last acknowledgement and "Download OK", so that both can arrive in one
  // read. A page that acted only on the first report in a read would wait for the second in vain.
  config.finishGapMs = 0;
  StartTerminal(config);
  Open();
  DownLoadeMCU& page = dlg->m_dlgMCU;
  Run(page, MakeSrec("TK653_MCU.srec", 200));
  ExpectVerdict(page, L"Success", CAtUpgradePage::kGreen);
  EXPECT_EQ(terminal->terminal().held().mcuLines.size(), page.m_lines.size());
  EXPECT_EQ(terminal->terminal().held().mcuUpdates, 1);
}

// Every two reports that the terminal says one after the other, with no command between, reach
// the page in one read: each is handled as its own report, in order, and the run succeeds.
TEST_F(AtPagesTest, ReportsThatArriveTogetherAreEachHandled) {
  const std::string srec = MakeSrec("TK653_MCU.srec", 600);
  // The last acknowledgement carries the number of the last line, so the first MCU case needs the
  // line count of this very file to name it. The three files are made once, as the folder outlives
  // the dialogs and terminals of the loop.
  const std::string lines = std::to_string(Lines(ReadAll(srec)).size());
  const std::string gbl = MakeFile("TK653_BLE.gbl", RandomBytes(600, 4));
  const std::string frm = Frm("CAN_1.0.1.frm", kCanLines);
  enum Page { Mcu, Ble, Can };
  // `occurrence` tells which appearance of the text is held back, since a plain "OK" also answers
  // earlier commands. Some texts depend on the files made above: 600 bytes make BLE blocks of 256,
  // 256 and 88, hence "Line3" and "Transmitted[600/600]". A different image size needs new texts
  // here.
  const struct {
    const char* name;
    Page page;
    std::string first;  // the report held back for the next one
    int occurrence;
  } cases[] = {
      {"the last line's acknowledgement and Download OK", Mcu, lines + " OK", 1},
      {"the update command's OK and the first progress", Mcu, "OK", 4},
      {"two progress reports", Mcu, "+MCUBIN:Updated Line", 1},
      {"the last progress and Update OK", Mcu, "+MCUBIN:Updated Line" + lines, 1},
      {"RDY and the version banner", Mcu, "RDY", 1},
      {"the last block's confirmation and Download OK", Ble, "+BLEBIN:Line3 OK", 1},
      {"the update command's OK and the first progress", Ble, "OK", 4},
      {"two progress reports", Ble, "Transmitted[", 1},
      {"the last progress and Update OK", Ble, "Transmitted[600/600]", 1},
      {"the last line's acknowledgement and the package's end", Can, "+CANBIN:Update Package OK", 3},
      {"the update command's OK and its result", Can, "OK", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.page == Mcu ? "MCU: " : c.page == Ble ? "BLE: " : "CAN: ") + c.name);
    // Both must be gone before the next round: the dialog first, then the terminal, whose COM
    // number the next one takes over.
    dlg.reset();
    terminal.reset();
    sim::TerminalConfig config;
    config.joinFirst = c.first;
    config.joinOccurrence = c.occurrence;
    StartTerminal(config);
    Open();
    // The three pages have different types, so each is cast to the common base to give the
    // conditional expression one type.
    CAtUpgradePage& page = c.page == Mcu ? static_cast<CAtUpgradePage&>(dlg->m_dlgMCU)
                           : c.page == Ble ? static_cast<CAtUpgradePage&>(dlg->m_dlgBLE)
                                           : static_cast<CAtUpgradePage&>(dlg->m_dlgCAN);
    Run(page, c.page == Mcu ? srec : c.page == Ble ? gbl : frm);
    ExpectVerdict(page, L"Success", CAtUpgradePage::kGreen);
    const sim::AtTerminal::Held held = terminal->terminal().held();
    // Only the page under test can add to this sum. A value of 2 would mean that the joined
    // reports were handled twice and the update command was sent again.
    EXPECT_EQ(held.mcuUpdates + held.bleUpdates + held.canUpdates, 1);
  }
}

// The line acknowledgement, the model key, the hex text and the model check are the upgrade
// core's: their tables stand in downloads/atupgrade/tests.

TEST_F(AtPagesTest, CanFileLinesAreClassifiedByTheirFirstMark) {
  StartTerminal();
  Open();
  DownLoadeCAN& page = dlg->m_dlgCAN;
  // SN lines ("D ") win over version lines ("V "); later lines replace earlier ones.
  const std::string file = MakeFile("CAN_1.0.1.frm",
                                    "D OLDSN\r\nV CAN_0.9\r\n; comment\r\n:B01AA\r\nD CN20240305 V 2\r\nV CAN_1.0.1\r\n"
                                    "x:By\n");
  Run(page, file);
  ExpectVerdict(page, L"Success", CAtUpgradePage::kGreen);
  EXPECT_EQ(page.m_strSnLine, L"D CN20240305 V 2");
  EXPECT_EQ(page.m_strVersionLine, L"V CAN_1.0.1");
  // "x:By" is sent as data too: ":B" need not open the line. Serial, version and comment lines are
  // missing here, and no line end is left on the data.
  EXPECT_EQ(terminal->terminal().held().canLines, (std::vector<std::string>{":B01AA", "x:By"}));
}

TEST_F(AtPagesTest, CanModuleWithoutASerialNumberIsAskedAgainUntilTheStateWatchEnds) {
  sim::TerminalConfig config;
  config.canSn = "";
  StartTerminal(config);
  Open();
  DownLoadeCAN& page = dlg->m_dlgCAN;
  Run(page, Frm("CAN_1.0.1.frm", kCanLines));
  ExpectVerdict(page, L"Read CAN version timeout (state 2)", CAtUpgradePage::kRed);
  const auto commands = terminal->terminal().held().commands;
  // The exact number of repeats depends on timing, so only a lower bound is checked. The absence
  // of "AT+CANBIN=4" shows that the page kept asking and never went on to the upgrade mode step.
  EXPECT_GE(std::count(commands.begin(), commands.end(), "AT+CANBIN=0"), 10);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "AT+CANBIN=4"), 0);
}

// A file whose header names no model fits no terminal, however its version reads.
TEST_F(AtPagesTest, McuFileWithoutAModelKeyFitsNoTerminal) {
  StartTerminal();
  Open();
  DownLoadeMCU& page = dlg->m_dlgMCU;
  // The first record is cut short and names no model. The steps are done by hand, as Run returns
  // only once the run is over and the yellow refusal in between would be missed.
  chosen = CString(MakeFile("TK653_short.srec", "S00\nS1130000000102030405060708090A0B0C0D0E0F74\n").c_str());
  Show(page);
  page.m_btnLoad.Click();
  page.m_btnStart.Click();
  // The refusal shows on yellow until the step timer ends the run.
  ASSERT_TRUE(WaitFor([&] { return Status(page) == L"MCU Version not support"; }, 5000));
  EXPECT_EQ(LabelPixel(page), Rgb(CAtUpgradePage::kYellow));
  EXPECT_TRUE(WaitFor([&] { return page.m_nState == 0; }, 5000));
  ExpectVerdict(page, L"Fail", CAtUpgradePage::kRed);
  EXPECT_TRUE(terminal->terminal().held().mcuLines.empty());
  const auto commands = terminal->terminal().held().commands;
  // In a normal run "AT+CSUB" follows the version reply. Its absence shows that the file was
  // turned away right at the version check, before anything further was asked.
  EXPECT_EQ(std::find(commands.begin(), commands.end(), "AT+CSUB"), commands.end());
}

// --- BLE -------------------------------------------------------------------------------------

TEST_F(AtPagesTest, BleUpgradesTheTerminalBlockByBlock) {
  StartTerminal();
  Open();
  DownLoadBLE& page = dlg->m_dlgBLE;
  // 600 bytes give two full blocks of 256 and a last one of 88, which covers both the full and the
  // short block.
  const std::string image = RandomBytes(600, 3);
  Run(page, MakeFile("TK653_BLE_2.1.1.gbl", image));
  ExpectVerdict(page, L"Success", CAtUpgradePage::kGreen);
  const sim::AtTerminal::Held held = terminal->terminal().held();
  EXPECT_EQ(held.bleAnnounced, 3);
  ASSERT_EQ(held.bleBlocks.size(), 3u);
  EXPECT_EQ(held.bleBlocks[0] + held.bleBlocks[1] + held.bleBlocks[2], image);
  EXPECT_EQ(held.badCrcBlocks, 0);
  EXPECT_EQ(held.bleUpdates, 1);
  // Each block's CRC-8 as it crossed the wire, checked by an outside implementation.
  ASSERT_EQ(held.bleBlockTexts.size(), 3u);
  // Two hex digits for each of the 88 data bytes and one CRC byte: 2 * (88 + 1) = 178.
  EXPECT_EQ(held.bleBlockTexts[2].size(), 178u);
  std::string texts;
  for (const std::string& t : held.bleBlockTexts) texts += t + "\n";
  WriteAll(native + "/blocks.txt", texts);
  int status = -1;
  // The script splits each line into data and last byte and compares that byte with its own CRC-8.
  // A mismatch ends it with a failing status before it prints the count. Python's crcmod package
  // must be installed; without it the import fails and so does the test.
  const std::string out = sim::RunCapture(
      {"/usr/bin/python3", "-c",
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
  EXPECT_EQ(out, "3\n");
  const auto commands = held.commands;
  EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 6),
            (std::vector<std::string>{"AT+ESLP=0", "AT+BLUENRG=1", "AT+BLUENRG=17", "AT+CSUB", "AT+ESLP=0", "AT+BLEBIN=0,3"}));
  EXPECT_EQ(commands.back(), "AT+MCUCMD=14");
  CString version;
  page.m_editVersion.GetWindowText(version);
  // The BLE page shows the name of the loaded file without its extension, unlike the MCU page,
  // which shows what the terminal reported.
  EXPECT_EQ(version, L"TK653_BLE_2.1.1");
}

// The same arrangement as for the MCU page, over the BLE page's commands and texts.
class BleFaults : public AtPagesTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(BleFaults, EndWithTheirText) {
  sim::TerminalFaults faults;
  GetParam().faults(faults);
  sim::TerminalConfig config;
  StartTerminal(config, faults);
  Open();
  DownLoadBLE& page = dlg->m_dlgBLE;
  // 700 bytes split into 256, 256 and 188, which is why the notice row below counts
  // "AT+BLEBIN=0,3".
  const std::string image = RandomBytes(700, 4);
  Run(page, MakeFile(GetParam().file.empty() ? "TK653_BLE.gbl" : GetParam().file, image));
  const bool ok = std::wstring(GetParam().verdict) == L"Success";
  ExpectVerdict(page, GetParam().verdict, ok ? CAtUpgradePage::kGreen : CAtUpgradePage::kRed);
  ExpectCount(GetParam(), terminal->terminal().held().commands);
  if (ok) {
    const auto blocks = terminal->terminal().held().bleBlocks;
    std::string all;
    for (const std::string& b : blocks) all += b;
    EXPECT_EQ(all, image);
  }
}

// "AT+BLUENRG=17" is sent twice in a run, so its first silence hits the version query and its
// second the final check. The last row injects no fault at all: its file name alone makes the page
// wait for a boot report, which the default terminal does not volunteer, and the run ends in state
// 4.
INSTANTIATE_TEST_SUITE_P(
    Terminal, BleFaults,
    ::testing::Values(
        FaultCase{"RefusedBlockIsResent", [](auto& f) { f.refuse[2] = 3; }, L"Success"},
        FaultCase{"BlockRefusedForEver", [](auto& f) { f.refuse[1] = -1; }, L"Fail", "", "AT+BLEBIN=1,1,", 51},
        FaultCase{"WrongModel", [](auto& f) { f.wrongModel = true; }, L"Fail"},
        FaultCase{"StartRefused", [](auto& f) { f.refuseStart = true; }, L"Fail"},
        FaultCase{"BadPackage", [](auto& f) { f.badPackage = true; }, L"Fail"},
        FaultCase{"UpdateFails", [](auto& f) { f.updateFails = true; }, L"Fail"},
        FaultCase{"SilentAtWakeUp", [](auto& f) { f.silences.push_back({"AT+ESLP=0", 1}); }, L"Stop"},
        FaultCase{"SilentAtVersion", [](auto& f) { f.silences.push_back({"AT+BLUENRG=17", 1}); }, L"Stop"},
        FaultCase{"SilentAtSubEdition", [](auto& f) { f.silences.push_back({"AT+CSUB", 1}); }, L"Stop"},
        FaultCase{"SilentAtNotice", [](auto& f) { f.silences.push_back({"AT+BLEBIN=0", 1}); }, L"Send timeout", "",
                  "AT+BLEBIN=0,3", 5},
        FaultCase{"SilentAtSecondBlock", [](auto& f) { f.silences.push_back({"AT+BLEBIN=1", 2}); }, L"Send timeout"},
        FaultCase{"SilentAtUpdate", [](auto& f) { f.silences.push_back({"AT+BLEBIN=2", 1}); },
                  L"Upgrading timeout (state 12)"},
        FaultCase{"SilentAtFinalCheck", [](auto& f) { f.silences.push_back({"AT+BLUENRG=17", 2}); },
                  L"Check BLE timeout (state 14)"},
        FaultCase{"SilentBootLoader", [](auto&) {}, L"Device status timeout (state 4)", "PB218WKT_TK653.gbl"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A refusal that comes after the last block was confirmed refers to no block: the page waits on
// for "Download OK" and the upgrade succeeds.
TEST_F(AtPagesTest, BleRefusalAfterTheLastBlockIsNotAFailure) {
  // Both spellings are tried, each with a fresh dialog and terminal so that no block count or
  // state carries over.
  for (const char* refusal : {"Error", "ERROR"}) {
    SCOPED_TRACE(refusal);
    dlg.reset();
    terminal.reset();
    sim::TerminalConfig config;
    config.finishGapMs = 3000;  // time to say the refusal before the transfer's end
    StartTerminal(config);
    Open();
    DownLoadBLE& page = dlg->m_dlgBLE;
    Show(page);
    chosen = CString(MakeFile("TK653_BLE.gbl", RandomBytes(600, 6)).c_str());
    page.m_btnLoad.Click();
    page.m_btnStart.Click();
    // Index 3 while still in the sending state means that all three blocks of the 600 bytes are
    // confirmed and only "Download OK" is outstanding. Injecting the refusal any earlier would
    // refer to a block and cause a resend.
    ASSERT_TRUE(WaitFor([&] { return page.m_nState == DownLoadBLE::kSendingBlocks && page.m_nBlockIndex == 3; }, 20000));
    // Puts the text straight into the page's receiving side, so the terminal knows nothing of it
    // and carries on with its normal ending.
    page.m_driver.Queue((std::string("\r\n") + refusal + "\r\n").c_str());
    EXPECT_TRUE(WaitFor([&] { return page.m_nState == 0; }, 30000));
    ExpectVerdict(page, L"Success", CAtUpgradePage::kGreen);
    // Three texts for three blocks: the late refusal made the page resend nothing.
    EXPECT_EQ(terminal->terminal().held().bleBlockTexts.size(), 3u);
  }
}

TEST_F(AtPagesTest, BleFileForTheBootLoaderModelWaitsForItsReport) {
  sim::TerminalConfig config;
  config.bootReport = true;
  StartTerminal(config);
  Open();
  DownLoadBLE& page = dlg->m_dlgBLE;
  Run(page, MakeFile("PB218WKT_TK653.gbl", RandomBytes(300, 5)));
  ExpectVerdict(page, L"Success", CAtUpgradePage::kGreen);
  const auto commands = terminal->terminal().held().commands;
  // An ordinary BLE run sends this as its second command; here the terminal's own report takes its
  // place. The comparison is exact, so "AT+BLUENRG=17" is not counted.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "AT+BLUENRG=1"), 0);
}

// The percentage is whole and rounded down, so 1 of 3 gives 33. Text after the closing bracket is
// ignored. A report without a total, or with a total of 0, gives -1, which also keeps the division
// by zero away. The function is static, so no fixture is needed.
TEST(BleProtocol, TransmittedReportGivesThePercentage) {
  struct Case {
    const char* text;
    int percent;
  } cases[] = {{"Transmitted[30/120]", 25}, {"Transmitted[3/4]", 75}, {"Transmitted[1/3]", 33},
               {"Transmitted[120/120]\r\nOK", 100}, {"Transmitted[30]", -1}, {"Transmitted[5/0]", -1}};
  for (const Case& c : cases) EXPECT_EQ(DownLoadBLE::TransmittedPercent(c.text), c.percent) << c.text;
}

// --- CAN -------------------------------------------------------------------------------------

TEST_F(AtPagesTest, CanUpgradesTheModuleFromAFrmFile) {
  StartTerminal();
  Open();
  DownLoadeCAN& page = dlg->m_dlgCAN;
  const std::string file = Frm("CAN_1.0.1.frm", kCanLines);
  Run(page, file);
  ExpectVerdict(page, L"Success", CAtUpgradePage::kGreen);
  const sim::AtTerminal::Held held = terminal->terminal().held();
  EXPECT_EQ(held.canLines, kCanLines);
  EXPECT_EQ(held.canUpdates, 1);
  int lower = -1, upper = -1;
  page.m_progress.GetRange(lower, upper);
  // The range ends at the number of data lines: the comment, serial and version lines of the file
  // do not count towards progress.
  EXPECT_EQ(upper, 3);
  EXPECT_EQ(page.m_strSnLine, L"D CN20240305 CN20240306");
  EXPECT_EQ(page.m_strVersionLine, L"V CAN_1.0.1");
  EXPECT_EQ(page.m_strCurrentVersion, L"CAN_1.0.1");
  // The file's serial line lists two numbers, and the module reports the first of them. The page
  // keeps the file's line and the module's own number in separate members.
  EXPECT_EQ(page.m_strCurrentSn, L"CN20240305");
  CString shown;
  page.GetDlgItem(IDC_CAN_EDIT_FILE_SN)->GetWindowText(shown);
  EXPECT_EQ(shown, L"D CN20240305 CN20240306");
  EXPECT_EQ(std::vector<std::string>(held.commands.begin(), held.commands.begin() + 5),
            (std::vector<std::string>{"AT+ESLP=0", "AT+CANBIN=0", "AT+CANBIN=4", "AT+CANBIN=2", "AT+CANBIN=1,1," + kCanLines[0]}));
  EXPECT_FALSE(page.m_stHint.IsWindowVisible());
  CString hint;
  page.m_stHint.GetWindowText(hint);
  EXPECT_EQ(hint, L"  Enable the CAN function before upgrading!");
}

// The same arrangement again, for the CAN page with its fixed three lines.
class CanFaults : public AtPagesTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CanFaults, EndWithTheirText) {
  sim::TerminalFaults faults;
  GetParam().faults(faults);
  StartTerminal({}, faults);
  Open();
  DownLoadeCAN& page = dlg->m_dlgCAN;
  Run(page, Frm("CAN_1.0.1.frm", kCanLines));
  const bool ok = std::wstring(GetParam().verdict) == L"Success";
  ExpectVerdict(page, GetParam().verdict, ok ? CAtUpgradePage::kGreen : CAtUpgradePage::kRed);
  ExpectCount(GetParam(), terminal->terminal().held().commands);
  if (ok) {
    EXPECT_EQ(terminal->terminal().held().canLines, kCanLines);
  }
}

// Silence at the first line runs until the state watch ends the run with a state number, while
// from the second line on the page's own time-out gives "Send timeout". The version is asked with
// "AT+CANBIN=0" before the transfer and with "AT+CANBIN=17" after the update, so the two silences
// end in different states.
INSTANTIATE_TEST_SUITE_P(
    Terminal, CanFaults,
    ::testing::Values(
        FaultCase{"RefusedLineIsResentWithoutLineEnd", [](auto& f) { f.refuse[2] = 2; }, L"Success"},
        // The first line has no time-out of its own: the state watch ends the failed run.
        FaultCase{"LineRefusedForEver", [](auto& f) { f.refuse[1] = -1; }, L"Fail", "", "AT+CANBIN=1,1,", 51},
        FaultCase{"WrongModel", [](auto& f) { f.wrongModel = true; }, L"Firmware Version NOT Right"},
        FaultCase{"StartRefused", [](auto& f) { f.refuseStart = true; }, L"Fail"},
        FaultCase{"BadPackage", [](auto& f) { f.badPackage = true; }, L"Fail"},
        FaultCase{"UpdateFails", [](auto& f) { f.updateFails = true; }, L"Fail"},
        FaultCase{"VersionUnchanged", [](auto& f) { f.versionUnchanged = true; }, L"Version check fail (state 13)"},
        FaultCase{"SilentAtWakeUp", [](auto& f) { f.silences.push_back({"AT+ESLP=0", 1}); }, L"Wake up timeout (state 1)"},
        FaultCase{"SilentAtVersion", [](auto& f) { f.silences.push_back({"AT+CANBIN=0", 1}); },
                  L"Read CAN version timeout (state 2)"},
        FaultCase{"SilentAtUpgradeMode", [](auto& f) { f.silences.push_back({"AT+CANBIN=4", 1}); },
                  L"Upgrade mode timeout (state 4)"},
        FaultCase{"SilentAtOpen", [](auto& f) { f.silences.push_back({"AT+CANBIN=2", 1}); }, L"Fail"},
        FaultCase{"SilentAtFirstLine", [](auto& f) { f.silences.push_back({"AT+CANBIN=1", 1}); },
                  L"Send data timeout (state 11)"},
        FaultCase{"SilentAtSecondLine", [](auto& f) { f.silences.push_back({"AT+CANBIN=1", 2}); }, L"Send timeout"},
        FaultCase{"SilentAtUpdate", [](auto& f) { f.silences.push_back({"AT+CANBIN=3", 1}); },
                  L"Upgrading timeout (state 12)"},
        FaultCase{"SilentAtVersionCheck", [](auto& f) { f.silences.push_back({"AT+CANBIN=17", 1}); },
                  L"Version check timeout (state 13)"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Each run has its own 50 resends: two runs with 30 each both succeed.
TEST_F(AtPagesTest, CanResendsAreCountedPerRun) {
  sim::TerminalFaults faults;
  // 30 is below the limit of 50, but two runs make 60. If the page did not start counting afresh,
  // the second run would fail.
  faults.refuse[1] = 30;
  StartTerminal({}, faults);
  Open();
  DownLoadeCAN& page = dlg->m_dlgCAN;
  const std::string file = Frm("CAN_1.0.1.frm", kCanLines);
  Run(page, file, 60000);
  ExpectVerdict(page, L"Success", CAtUpgradePage::kGreen);
  // The first run has used up the 30 refusals, so they are set again for the second one.
  terminal->terminal().SetFaults(faults);
  Run(page, file, 60000);
  ExpectVerdict(page, L"Success", CAtUpgradePage::kGreen);
  // The terminal is kept across both runs and adds up its refusals, so 30 + 30 proves that the
  // second run really had to resend as well.
  EXPECT_EQ(terminal->terminal().held().refused, 60);
}

// --- the frame --------------------------------------------------------------------------------

TEST_F(AtPagesTest, PortSettingsComeFromConfigIni) {
  StartTerminal();
  // The first row has no [SET] section and shows the defaults: port index 0 and baud index 5,
  // which is 115200. In the second, MCU and BLE share index 3 (38400), while CAN reads its own key
  // and gets 8 (921600).
  struct Case {
    const char* config;
    int mcuCom, mcuBaud, canCom, canBaud;
  } cases[] = {
      {"[SETTING]\r\nDownLoadMode=0\r\n", 0, 5, 0, 5},
      {"[SETTING]\r\nDownLoadMode=0\r\n[SET]\r\nComPort=0\r\nBaudrate=3\r\nBaudratecan=8\r\n", 0, 3, 0, 8},
  };
  for (const Case& c : cases) {
    // Written before Open, because the new dialog takes the values up while it is created.
    WriteAll(native + "/Config.ini", c.config);
    Open();
    for (auto [page, com, baud] : {std::tuple<CAtUpgradePage*, int, int>{&dlg->m_dlgMCU, c.mcuCom, c.mcuBaud},
                                   {&dlg->m_dlgBLE, c.mcuCom, c.mcuBaud}, {&dlg->m_dlgCAN, c.canCom, c.canBaud}}) {
      EXPECT_EQ(page->m_nComIndex, com);
      EXPECT_EQ(page->m_nBaudIndex, baud);
      EXPECT_EQ(page->m_cmbBaud.GetCount(), 9);
      EXPECT_EQ(page->m_cmbBaud.GetCurSel(), baud);
      // An ASSERT, as the entry at index 0 is read next and must exist.
      ASSERT_EQ(page->m_cmbCom.GetCount(), 1);
      CString text;
      page->m_cmbCom.GetLBText(0, text);
      EXPECT_EQ(text, L"5");
      EXPECT_EQ(page->m_list.GetColumnCount(), 3);
      EXPECT_EQ(page->m_list.GetColumnWidth(2), 286);
      EXPECT_FALSE(page->m_btnStart.IsWindowEnabled());
      EXPECT_EQ(Status(*page), L"Ready");
    }
  }
  const int rates[] = {4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
  for (int i = 0; i < 9; ++i) {
    CString text;
    dlg->m_dlgMCU.m_cmbBaud.GetLBText(i, text);
    EXPECT_EQ(text, CString(std::to_wstring(rates[i]).c_str()));
    EXPECT_EQ(dlg->m_dlgMCU.m_arrBaudRates[i], rates[i]);
  }
  // An index far beyond the nine listed rates still gives a usable speed, the same 115200 as the
  // default.
  EXPECT_EQ(dlg->m_dlgMCU.m_arrBaudRates[63], 115200);
  // Start saves the indexes, each page under its own keys.
  dlg->m_dlgMCU.m_cmbBaud.SetCurSel(2);
  // The MCU page refuses a .bin file, yet the settings are saved: Start stores the indexes whether
  // or not the run goes ahead. "Baudratecan" must still hold the 8 from the second case, since the
  // MCU page writes only its own keys.
  Run(dlg->m_dlgMCU, MakeFile("x.bin", "x"));
  const std::string ini = ReadAll(native + "/Config.ini");
  EXPECT_NE(ini.find("Baudrate=2"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Baudratecan=8"), std::string::npos) << ini;
}

TEST_F(AtPagesTest, ComListShowsNewPortsAndUsbOnOpening) {
  StartTerminal();
  Open();
  DownLoadBLE& page = dlg->m_dlgBLE;
  EXPECT_EQ(page.m_cmbCom.GetCount(), 1);
  // Appears after the dialog was opened. It is listed ahead of port 5, so the list is in order of
  // number and not of arrival.
  sim::SimPort second(3);
  page.m_cmbCom.ShowDropDown(TRUE);  // the drop-down notification reads the list again
  ASSERT_EQ(page.m_cmbCom.GetCount(), 2);
  CString text;
  page.m_cmbCom.GetLBText(0, text);
  EXPECT_EQ(text, L"3");
  // Port number -9 stands for the USB entry. The test writes the page's own array and count and
  // then calls FillComCombo, which builds the list from these members without scanning the ports
  // again; a scan would wipe out the planted value.
  page.m_arrComPorts[0] = -9;
  page.m_nComCount = 1;
  page.FillComCombo();
  page.m_cmbCom.GetLBText(0, text);
  EXPECT_EQ(text, L"USB");
}

TEST_F(AtPagesTest, UnopenablePortIsReported) {
  StartTerminal();
  Open();
  DownLoadeCAN& page = dlg->m_dlgCAN;
  // Changed after the dialog was opened, so the drop-down that follows is what makes the page take
  // up the new value. Only one port is listed, and index 7 selects none of them.
  WriteAll(native + "/Config.ini", "[SETTING]\r\nDownLoadMode=0\r\n[SET]\r\nComPortcan=7\r\n");
  page.m_cmbCom.ShowDropDown(TRUE);
  // The CAN page then waits for a wake-up that cannot come, until its state watch ends the run.
  Run(page, Frm("CAN_1.0.1.frm", kCanLines));
  // Exactly one box: the failure to open is reported once and not again while the page waits for
  // its wake-up.
  EXPECT_EQ(boxes, std::vector<CString>{L"Open COM Error!"});
  ExpectVerdict(page, L"Wake up timeout (state 1)", CAtUpgradePage::kRed);
}

TEST_F(AtPagesTest, WithoutALogFolderRunsWriteNoLog) {
  StartTerminal();
  Open();
  Run(dlg->m_dlgCAN, Frm("CAN_1.0.1.frm", kCanLines));
  ExpectVerdict(dlg->m_dlgCAN, L"Success", CAtUpgradePage::kGreen);
  EXPECT_FALSE(platform::PathExists(CString((native + "/LOG").c_str())));
}

TEST_F(AtPagesTest, BlockReaderGivesHexWithCrc) {
  const std::string image = RandomBytes(600, 9);
  const std::string file = MakeFile("b.gbl", image);
  // Two full blocks and the remainder, 600 - 512 = 88, so the reader has to shorten the last block
  // by itself from the size it is given.
  struct Case {
    long long offset;
    size_t length;
  } cases[] = {{0, 256}, {256, 256}, {512, 88}};
  for (const Case& c : cases) {
    std::string text;
    CAtUpgradePage::ReadBlockHexWithCrc(CString(file.c_str()), 600, text, c.offset);
    ASSERT_EQ(text.size(), 2 * (c.length + 1)) << c.offset;
    std::string want;
    char hex[3];
    for (size_t i = 0; i < c.length; ++i) {
      // The cast to unsigned char matters where char is signed: a byte such as 0x9C would
      // otherwise be widened to FFFFFF9C, and the three-character buffer would keep only "FF".
      std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(image[static_cast<size_t>(c.offset) + i]));
      want += hex;
    }
    const std::string block = image.substr(static_cast<size_t>(c.offset), c.length);
    // The expected CRC comes from the simulated terminal's routine.
    // BleUpgradesTheTerminalBlockByBlock checks the same kind of block text against crcmod, so the
    // two tests together tie reader and terminal to an independent result.
    std::snprintf(hex, sizeof hex, "%02X",
                  sim::TerminalCrc8(reinterpret_cast<const uint8_t*>(block.data()), block.size()));
    EXPECT_EQ(text, want + hex) << c.offset;
  }
  // A file that cannot be opened leaves the caller's text as it was, not empty, and is reported on
  // standard output only, with no message box. The output is captured so that the exact text can
  // be compared.
  std::string unchanged = "kept";
  testing::internal::CaptureStdout();
  CAtUpgradePage::ReadBlockHexWithCrc(CString((native + "/missing.gbl").c_str()), 600, unchanged, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "open error!\n");
  EXPECT_EQ(unchanged, "kept");
}
