// The BB page end to end: Load FW Files on a DMSS firmware folder, Start switching two simulated
// terminals into download mode, the simulated module flashed by the engine on the worker thread,
// the verdict colour, the operation type, closing during a run; a host-mode .lod pair flashed
// into the simulated target chip; and the page's message logic as
// tables (progress steps, package states, results).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "bb_page_driver.h"
#include "package_libraries.h"
#include "brantle_fixture.h"
#include "engine_fixture.h"
#include "engines/package_status.h"
#include "pages/DownloadsApp.h"
#include "pages/DownloadsDlgALL.h"
#include "platform/afxdlgs.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/services.h"
#include "platform/utf.h"
#include "sim/pty_lod_target.h"
#include "sim/pty_module.h"
#include "sim/simport.h"

using namespace platform::ui;
using dmsstest::Bytes;

namespace {

const std::vector<dmsstest::QcnRecord> kClearRecords = {{10, 0, 0, {0x00, 0x01, 0x7E}}};
const Bytes kUserData = {0x55, 0x66, 0x77};

// A terminal's serial port: what it received, with the platform time of each piece.
class Terminal {
 public:
  Terminal(int com, const CString& name, std::function<void(const std::string&)> onLine = nullptr) {
    sim::SimPortOptions o;
    o.friendlyName = name;
    port_ = std::make_unique<sim::SimPort>(com, o);
    port_->OnReceive([this, onLine](sim::SimPort&, std::string_view bytes) {
      std::lock_guard<std::mutex> lock(mutex_);
      buffer_ += bytes;
      for (size_t end; (end = buffer_.find("\r\n")) != std::string::npos;) {
        const std::string line = buffer_.substr(0, end + 2);
        buffer_.erase(0, end + 2);
        lines_.push_back({line, platform::NowMs()});
        if (onLine) onLine(line);
      }
    });
  }
  struct Line {
    std::string text;
    uint64_t at;
  };
  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::string all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string s;
    for (const Line& l : lines_) s += l.text;
    return s + buffer_;
  }

 private:
  mutable std::mutex mutex_;
  std::string buffer_;
  std::vector<Line> lines_;
  std::unique_ptr<sim::SimPort> port_;  // last: its thread ends before the members it writes go
};

class BBRunTest : public ::testing::Test, public BBPageDriver {
 protected:
  void SetUp() override {
    setenv("SUITE_CLOCK_SCALE", "10", 1);  // the QMSL library's own waits
    platform::SetClockScale(10);
    EnsureApplication();
    native = folder.native();
    InstallPackageLibraries(native);
    brantletest::InstallBrantle(native);  // Start binds it on every road but the BLF one
    previousBox = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
      std::lock_guard<std::mutex> lock(boxMutex);
      boxes.push_back(r.text);
      return IDOK;
    });
    dmsstest::WriteText(native + "/Config.ini", "[SETTING]\r\nDownLoadMode=0\r\n");
  }
  void TearDown() override {
    dlg.reset();
    terminals.clear();
    if (module) module->Stop();
    module.reset();
    platform::SetMessageBoxHandler(previousBox);
  }

  // Two terminals (COM5, COM6), a port that is no terminal (COM8) and the module (COM9), which
  // the first terminal boots into download mode when it is told "AT$MYDOWNLOAD=1".
  void StartDevices(sim::ModuleConfig config = {}) {
    sim::PtyOptions o;
    o.folder = native;
    o.comNumber = 9;
    o.friendlyName = "Orvex DIAG Port";
    o.reenumGapMs = 8000;  // still away when the worker starts, back well within its 25 s
    module = std::make_unique<sim::PtyModule>(config, o);
    ASSERT_TRUE(module->Start());
    module->module().SetNvItem(10, sim::NvItem{0, 3, {kUserData}});
    terminals.push_back(std::make_unique<Terminal>(5, L"Orvex Serial Port (COM5)", [this](const std::string& line) {
      if (line == "AT$MYDOWNLOAD=1\r\n") module->SwitchMode(sim::ModuleMode::Download);
    }));
    terminals.push_back(std::make_unique<Terminal>(6, L"Tarnwick Modem Device (COM6)"));
    terminals.push_back(std::make_unique<Terminal>(8, L"USB Serial Device (COM8)"));
  }

  // The module, the terminals and the page with the firmware loaded.
  void OpenWithFirmware(const dmsstest::Firmware& fw) {
    dmsstest::InstallQmsl(native, kClearRecords, {10});
    StartDevices();
    Open();
    Load(fw.chosen);
  }

  // Presses Start and waits for the verdict, keeping the window going; a picture midway.
  struct Run {
    bool finished = false;
    std::vector<CString> elapsed;  // the elapsed field's texts as they came
    bool midShot = false;
    int maxProgress = 0;
  };
  Run StartAndWait(const QString& shotName = QString(), int boundMs = 90000) {
    Run r;
    bb().m_btnStart.Click();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < boundMs) {
      ProcessEventsFor(5);
      CString e;
      bb().m_editElapsed.GetWindowText(e);
      if (!e.IsEmpty() && (r.elapsed.empty() || r.elapsed.back() != e)) r.elapsed.push_back(e);
      const int pos = bb().m_progress.GetPos();
      r.maxProgress = std::max(r.maxProgress, pos);
      if (!shotName.isEmpty() && !r.midShot && pos > 100 && pos < 900) {
        r.midShot = dlg->widget()->grab().toImage().save(PngFolder() + QStringLiteral("/%1_midrun.png").arg(shotName));
      }
      if (!bb().Starting() && !bb().WorkerRunning() && bb().m_colorResult[1] != 0) {
        r.finished = true;
        break;
      }
    }
    ProcessEventsFor(20);
    if (!shotName.isEmpty()) {
      EXPECT_TRUE(dlg->widget()->grab().toImage().save(PngFolder() + QStringLiteral("/%1_end.png").arg(shotName)));
    }
    return r;
  }
  static QString PngFolder() {
    const QString dir = QDir::currentPath() + QStringLiteral("/downloads_pages");
    QDir().mkpath(dir);
    return dir;
  }
  std::vector<CString> Boxes() {
    std::lock_guard<std::mutex> lock(boxMutex);
    return boxes;
  }

  sim::ScopedProgramFolder folder;
  std::string native;
  std::mutex boxMutex;
  std::vector<CString> boxes;
  platform::MessageBoxHandler previousBox;
  std::unique_ptr<sim::PtyModule> module;
  std::vector<std::unique_ptr<Terminal>> terminals;
};

std::vector<CString> ComboItems(CComboBox& combo) {
  std::vector<CString> v;
  for (int i = 0; i < combo.GetCount(); ++i) {
    CString t;
    combo.GetLBText(i, t);
    v.push_back(t);
  }
  return v;
}

}  // namespace

TEST_F(BBRunTest, LoadAndStartSwitchTheTerminalsAndFlashTheModule) {
  dmsstest::Firmware fw = dmsstest::MakeFirmware(native, "fw");
  ASSERT_FALSE(fw.hexEBinary.empty());
  dmsstest::InstallQmsl(native, kClearRecords, {10});
  StartDevices();
  Open();
  CDownloadsDlg& page = bb();

  Load(fw.chosen);
  ASSERT_EQ(fileRequests.size(), 1u);
  EXPECT_EQ(fileRequests[0].filter,
            L"FW Files (*.txt;*.cfg;*.mbn;*.lod;*.zip)|*.txt;*.cfg;*.mbn;*.lod;*.zip|All Files (*.*)|*.*||");
  EXPECT_EQ(page.m_nPlatform, 1);
  EXPECT_EQ(ComboItems(page.m_cmbErase),
            (std::vector<CString>{L"Upgrade Firmware Only", L"Upgrade Firmware and Clear User Data"}));
  EXPECT_EQ(page.m_cmbErase.GetCurSel(), 1);  // the default clears the user data
  EXPECT_EQ(page.m_nOpType, 1);
  EXPECT_TRUE(page.m_btnStart.IsWindowEnabled());
  EXPECT_FALSE(page.m_btnStop.IsWindowVisible());
  EXPECT_EQ(Status(), L"Do not remove USB or terminate the downloading process before it completes.");
  EXPECT_EQ(page.m_dmss.m_nComPort, 9);  // the COM list's last port
  EXPECT_EQ(page.m_dmss.m_bQcnARestore, 1);
  // The files of the run: the programmers, the partition table, four images, EFS and QCN-A.
  ASSERT_EQ(page.m_listDevice.GetItemCount(), 9);
  EXPECT_EQ(page.m_listDevice.GetItemText(3, 0), L"DBL");
  EXPECT_EQ(page.m_listDevice.GetItemText(8, 0), L"QCN-A");
  const int rowsAfterLoad = page.m_listDevice.GetItemCount();

  const Run r = StartAndWait(QStringLiteral("bb_dmss"));
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(page.m_colorResult[1], 0x008000u);  // green
  EXPECT_EQ(Status(), L"Waiting......");         // the engine's own texts are not shown
  EXPECT_EQ(page.m_progress.GetPos(), 1000);
  EXPECT_TRUE(r.midShot);
  EXPECT_GE(r.elapsed.size(), 2u);  // the elapsed field counted
  EXPECT_EQ(r.elapsed.front().Right(2), L" s");
  EXPECT_TRUE(page.m_btnStart.IsWindowEnabled());
  EXPECT_FALSE(page.m_staticWarning.IsWindowVisible());
  EXPECT_TRUE(g_bDownloadRequested.load());

  // Each terminal got the pair, 3 s apart, one terminal after the other; the other port nothing.
  const auto five = terminals[0]->lines(), six = terminals[1]->lines();
  ASSERT_EQ(five.size(), 2u);
  ASSERT_EQ(six.size(), 2u);
  EXPECT_EQ(five[0].text, "AT+BLUENRG=4\r\n");
  EXPECT_EQ(five[1].text, "AT$MYDOWNLOAD=1\r\n");
  EXPECT_EQ(six[0].text, "AT+BLUENRG=4\r\n");
  EXPECT_EQ(six[1].text, "AT$MYDOWNLOAD=1\r\n");
  // 3 s of the platform clock between the two lines and before the next terminal (the harness
  // notes each arrival on its own thread, so a little is allowed for).
  EXPECT_GE(five[1].at - five[0].at, 2500u);
  EXPECT_GE(six[0].at - five[0].at, 2500u);
  EXPECT_GE(six[1].at - six[0].at, 2500u);
  EXPECT_EQ(terminals[2]->all(), "");
  ASSERT_GE(page.m_listDevice.GetItemCount(), rowsAfterLoad + 2);
  EXPECT_EQ(page.m_listDevice.GetItemText(rowsAfterLoad, 1), L"AT+BLUENRG=4,5");
  EXPECT_EQ(page.m_listDevice.GetItemText(rowsAfterLoad + 1, 1), L"AT+BLUENRG=4,6");

  // The module holds every image byte for byte, and its user data was cleared.
  sim::DmssModule::Held held = module->module().held();
  EXPECT_TRUE(held.programmer == fw.hexEBinary);
  EXPECT_TRUE(held.partitionTable == fw.partition);
  EXPECT_TRUE(held.images[0x0F] == fw.images[0]);
  EXPECT_TRUE(held.images[0x11] == fw.images[1]);
  EXPECT_TRUE(held.images[0x10] == fw.images[2]);
  EXPECT_TRUE(held.images[0x05] == fw.images[3]);
  EXPECT_TRUE(held.images[0x09] == fw.efs);
  EXPECT_EQ(module->module().nvItems()[10].values.at(0), (Bytes{0x00, 0x01, 0x7E}));
  EXPECT_FALSE(module->HostHolds());
  EXPECT_TRUE(Boxes().empty());
}

// A host-mode .lod text: the flash-mode line, one phase of words, the end line.
std::string LodText(const char* mode, uint32_t address, const std::vector<uint32_t>& words) {
  std::string out = std::string("#$MODE=") + mode + "\r\n";
  char line[16];
  std::snprintf(line, sizeof line, "@%08X\r\n", address);
  out += line;
  for (uint32_t w : words) {
    std::snprintf(line, sizeof line, "%08X\r\n", w);
    out += line;
  }
  return out + "#\r\n";
}

TEST_F(BBRunTest, HostModeLoadAndStartFlashTheTarget) {
  std::vector<uint32_t> words(20000);
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint32_t>(0x5C13115C ^ (i * 2654435761u));
  dmsstest::WriteText(native + "/fw.lod", LodText("FLASH_SPI_16M", 0x01C00000, words));
  mkdir((native + "/ramrun").c_str(), 0755);
  dmsstest::WriteText(native + "/ramrun/RR1.lod", LodText("", 0xA0000000, {1, 2, 3, 4}));
  dmsstest::WriteText(native + "/Params_Main.ini", "[FLASH_SPI_16M]\r\nramrun=RR1\r\n");
  sim::PtyLodOptions o;
  o.folder = native;
  o.comNumber = 9;
  sim::PtyLodTarget target({}, o);
  ASSERT_TRUE(target.Start());
  terminals.push_back(std::make_unique<Terminal>(5, L"Orvex Serial Port (COM5)"));
  Open();
  CDownloadsDlg& page = bb();

  Load(folder.path() + L"\\fw.lod");
  EXPECT_EQ(page.m_nPlatform, 2);
  ASSERT_EQ(page.m_listDevice.GetItemCount(), 2);
  EXPECT_EQ(page.m_listDevice.GetItemText(0, 0), L"RamRun");
  EXPECT_EQ(page.m_listDevice.GetItemText(0, 1), folder.path() + L"\\ramrun\\RR1.lod");
  EXPECT_EQ(page.m_listDevice.GetItemText(1, 0), L"FW");
  EXPECT_TRUE(page.m_btnStart.IsWindowEnabled());
  EXPECT_FALSE(page.m_btnStop.IsWindowVisible());
  EXPECT_EQ(Status(), L"Do not remove USB or terminate the downloading process before it completes.");
  EXPECT_EQ(page.m_pEngines->lod.m_nComPort, 9);

  const Run r = StartAndWait(QStringLiteral("bb_lod"));
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(page.m_colorResult[1], 0x008000u) << CStringA(page.m_pEngines->lod.LastError()).GetString();
  // The progress counts the bytes read; the end line is never read.
  EXPECT_GE(page.m_progress.GetPos(), 990);
  std::vector<uint8_t> bytes;
  for (uint32_t w : words)
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(w >> (8 * k)));
  EXPECT_TRUE(target.target().Flash(0xC00000, bytes.size()) == bytes);
  EXPECT_TRUE(target.target().fcsPassed());
  EXPECT_TRUE(target.target().ended());
  EXPECT_TRUE(target.target().errors().empty());
  EXPECT_EQ(target.target().Word(0xA0000008), 3u);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(BBRunTest, UpgradeFirmwareOnlyKeepsTheUserData) {
  dmsstest::Firmware fw = dmsstest::MakeFirmware(native, "fw");
  OpenWithFirmware(fw);
  ASSERT_EQ(bb().m_listDevice.GetItemText(8, 0), L"QCN-A");
  EXPECT_TRUE(bb().m_listDevice.GetCheck(8));  // the default clears the data and restores QCN-A
  // The QCN-A row's box follows the choice each time it changes.
  ChooseErase(0);  // "Upgrade Firmware Only"
  EXPECT_FALSE(bb().m_listDevice.GetCheck(8));
  ChooseErase(1);
  EXPECT_TRUE(bb().m_listDevice.GetCheck(8));
  ChooseErase(0);
  EXPECT_FALSE(bb().m_listDevice.GetCheck(8));
  EXPECT_EQ(bb().m_nOpType, 0);
  const Run r = StartAndWait();
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(bb().m_colorResult[1], 0x008000u);
  EXPECT_EQ(bb().m_dmss.m_bQcnARestore, 0);
  EXPECT_TRUE(module->module().held().images[0x05] == fw.images[3]);
  EXPECT_EQ(module->module().nvItems()[10].values.at(0), kUserData);
  // A new load keeps the operator's choice; a second Start runs again on a new worker, once the
  // module is back from its reset.
  QElapsedTimer back;
  back.start();
  while (!(module->present() && module->vanished() == module->returned()) && back.elapsed() < 20000) ProcessEventsFor(5);
  Load(fw.chosen);
  EXPECT_EQ(bb().m_cmbErase.GetCurSel(), 0);
  const Run again = StartAndWait();
  ASSERT_TRUE(again.finished);
  EXPECT_EQ(bb().m_colorResult[1], 0x008000u);
  EXPECT_EQ(terminals[0]->lines().size(), 4u);
  EXPECT_EQ(module->module().nvItems()[10].values.at(0), kUserData);
}

TEST_F(BBRunTest, AModuleThatNeverComesBackTurnsTheStatusRed) {
  dmsstest::Firmware fw = dmsstest::MakeFirmware(native, "fw");
  dmsstest::InstallQmsl(native, kClearRecords, {10});
  sim::ModuleConfig config;
  config.faults.noComeBackAt = 1;
  StartDevices(config);
  Open();
  Load(fw.chosen);
  std::mutex debugMutex;
  std::vector<CString> debug;
  platform::DebugLogSink previous = platform::SetDebugLogSink([&](const CString& line) {
    std::lock_guard<std::mutex> lock(debugMutex);
    debug.push_back(line);
  });
  const Run r = StartAndWait(QStringLiteral("bb_dmss_fault"));
  platform::SetDebugLogSink(previous);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(bb().m_colorResult[1], 0x0000FFu);  // red
  EXPECT_EQ(Status(), L"Waiting......");
  EXPECT_FALSE(bb().m_dmss.LastError().IsEmpty());
  // Why it failed is in the debug log.
  EXPECT_NE(std::find(debug.begin(), debug.end(),
                      L"BB page: the download on port 1 failed: " + bb().m_dmss.LastError() + L"\n"),
            debug.end());
  EXPECT_TRUE(bb().m_btnStart.IsWindowEnabled());
}

TEST_F(BBRunTest, ClosingDuringARunStopsItWithinTheBound) {
  dmsstest::Firmware fw = dmsstest::MakeFirmware(native, "fw", dmsstest::FirmwareOptions{6000, 0x2A000000, 0x2A000010, false, true, 400000});
  OpenWithFirmware(fw);
  bb().m_btnStart.Click();
  QElapsedTimer timer;
  timer.start();
  while (bb().m_progress.GetPos() < 20 && timer.elapsed() < 60000) ProcessEventsFor(2);
  ASSERT_GE(bb().m_progress.GetPos(), 20);
  ASSERT_TRUE(bb().WorkerRunning());
  timer.restart();
  dlg->SendMessage(WM_CLOSE);  // the window's close box
  const qint64 closeMs = timer.elapsed();
  std::printf("closing during the run took %lld ms\n", static_cast<long long>(closeMs));
  EXPECT_LT(closeMs, CDownloadsDlg::kWorkerEndBoundMs);
  EXPECT_FALSE(bb().WorkerRunning());
  EXPECT_FALSE(module->HostHolds());  // the engine closed its port
  EXPECT_FALSE(dlg->IsWindowVisible());
  EXPECT_LT(bb().m_progress.GetPos(), 1000);
}

// ---- the page's message logic ----------------------------------------------------------------

class BBMessagesTest : public BBRunTest {};

TEST_F(BBMessagesTest, ProgressStepsFillOneThirdPerPhase) {
  Open();
  CDownloadsDlg& page = bb();
  page.ChooseRoad(BBRoad::MediaTek);
  page.SetProgressRange(page.m_pRoad->ProgressUpper());
  struct Case {
    int value, pos;
  } cases[] = {{40, 40}, {40, 40}, {100, 100}, {20, 120}, {20, 120}, {100, 200}, {0, 200}, {70, 270}};
  for (const Case& c : cases) {
    page.SendMessage(WM_DL_PROGRESS_STEP, c.value, 1);
    EXPECT_EQ(page.m_progress.GetPos(), c.pos) << c.value;
  }
  int lower = 0, upper = 0;
  page.m_progress.GetRange(lower, upper);
  EXPECT_EQ(upper, 300);
  // Each road's range; the firmware roads by their files' extensions (none for an unknown one).
  struct Range {
    const wchar_t* file;
    int upper;
  } ranges[] = {{L"a.cfg", 300}, {L"a.mbn", 1000}, {L"a.lod", 1000}, {L"a.bin", 0}, {L"a", 0}};
  for (const Range& r : ranges) {
    page.m_progress.SetPos(5);
    const std::unique_ptr<CBBRoad> road = CBBRoad::ForFirmware(page, r.file);
    page.SetProgressRange(road ? road->ProgressUpper() : 0);
    page.m_progress.GetRange(lower, upper);
    EXPECT_EQ(upper, r.upper) << CStringA(r.file).GetString();
    EXPECT_EQ(page.m_progress.GetPos(), 0);
  }
  for (BBRoad road : {BBRoad::BlfPackage, BBRoad::BrantlePackage}) EXPECT_EQ(CBBRoad::For(page, road)->ProgressUpper(), 1000);
}

TEST_F(BBMessagesTest, ProgressResultAndCountMessages) {
  Open();
  CDownloadsDlg& page = bb();
  page.ChooseRoad(BBRoad::Dmss);
  page.SetProgressRange(page.m_pRoad->ProgressUpper());
  page.SendMessage(WM_DL_PROGRESS, 500, 1);
  EXPECT_EQ(page.m_progress.GetPos(), 500);
  page.SendMessage(WM_DL_PROGRESS, 700, 2);  // another port index: the bar stays
  EXPECT_EQ(page.m_progress.GetPos(), 500);
  struct Case {
    int kind, port;
    COLORREF port1;
  } cases[] = {{2, 0, 0x008000}, {0, 1, 0}, {1, 1, 0x0000FF}, {7, 1, 0x0000FF}, {2, 3, 0x0000FF}, {0, -1, 0}};
  for (const Case& c : cases) {
    page.SendMessage(WM_DL_RESULT, c.kind, c.port);
    EXPECT_EQ(page.m_colorResult[1], c.port1) << c.kind << "," << c.port;
  }
  page.SendMessage(WM_DL_PROGRESS_RANGE, 0, 1);
  page.SendMessage(WM_DL_PROGRESS_COUNT, 5, 1);  // a total of 0 leaves the bar
  page.SendMessage(WM_DL_PROGRESS_RANGE, 40, 1);
  page.SendMessage(WM_DL_PROGRESS_COUNT, 10, 1);
  EXPECT_EQ(page.m_progress.GetPos(), 25);
  page.SendMessage(WM_DL_PAGE_TEXT, reinterpret_cast<WPARAM>(L"for port 2"), 2);
  page.SendMessage(WM_DL_PAGE_TEXT, reinterpret_cast<WPARAM>(L"for port 1"), 1);
  EXPECT_EQ(Status(), L"for port 1");
  page.SendMessage(WM_DL_STATUS_TEXT, reinterpret_cast<WPARAM>(L"engine text"), 1);  // not shown
  EXPECT_EQ(Status(), L"for port 1");
  // The status edit's text takes the verdict colour, the warning label is blue.
  page.SendMessage(WM_DL_RESULT, 1, 1);
  CDC dc;
  page.m_editStatus.QueryCtlColor(CTLCOLOR_STATIC, dc);
  EXPECT_EQ(dc.GetTextColor(), 0x0000FFu);
  CDC warning;
  page.m_staticWarning.QueryCtlColor(CTLCOLOR_STATIC, warning);
  EXPECT_EQ(warning.GetTextColor(), 0xFF0000u);
}

TEST_F(BBMessagesTest, PackageStatesShowTextsBarAndVerdict) {
  Open();
  CDownloadsDlg& page = bb();
  struct Case {
    int state, percent;
    const wchar_t* status;  // nullptr: unchanged
    int bar;                // -1: unchanged
    bool startEnabled;
    bool row;
  } cases[] = {
      {5, 42, L"Progress: 42%    State:Downloading Data", 420, false, false},
      {11, 60, L"Progress: 60%    State:Burning Flash", 600, false, false},
      {14, 3, L"Progress: 3%    State:Erasing All Flash", 30, false, false},
      {7, 80, nullptr, -1, false, false},
      {9, 80, nullptr, -1, false, false},
      {10, 0, nullptr, -1, false, true},
      {18, 0, nullptr, -1, false, true},
      {6, 55, L"Download Fail", 550, true, false},
      {8, 99, L"Download Success", 1000, true, false},
  };
  for (const Case& c : cases) {
    page.m_progress.SetRange32(0, 1000);
    page.m_progress.SetPos(7);
    page.m_btnStart.EnableWindow(FALSE);
    page.SendPageText(L"before", 1);
    const int rows = page.m_listDevice.GetItemCount();
    auto* info = new PackageStatusInfo{};
    info->nState = c.state;
    info->nPercent = c.percent;
    const std::u16string text = u"log line";
    std::copy(text.begin(), text.end(), info->szText);
    page.PostMessage(WM_DL_PACKAGE_STATUS, 0, reinterpret_cast<LPARAM>(info));
    ProcessEventsFor(5);
    PumpCarriedCalls();
    EXPECT_EQ(Status(), c.status ? CString(c.status) : CString(L"before")) << c.state;
    EXPECT_EQ(page.m_progress.GetPos(), c.bar < 0 ? 7 : c.bar) << c.state;
    EXPECT_EQ(page.m_btnStart.IsWindowEnabled() != FALSE, c.startEnabled) << c.state;
    EXPECT_EQ(page.m_listDevice.GetItemCount(), rows + (c.row ? 1 : 0)) << c.state;
    if (c.row) {
      EXPECT_EQ(page.m_listDevice.GetItemText(rows, 1), L"log line");
    }
  }
}

TEST_F(BBMessagesTest, TimersAndTheWarningLabel) {
  Open();
  CDownloadsDlg& page = bb();
  EXPECT_TRUE(page.m_staticWarning.IsWindowVisible());
  page.m_tStart = platform::NowMs() / 1000 - 7;
  page.SendMessage(WM_TIMER, 1);
  CString e;
  page.m_editElapsed.GetWindowText(e);
  EXPECT_EQ(e, L"7 s");
  page.SendMessage(WM_TIMER, 2);
  page.SendMessage(WM_TIMER, 3);
  EXPECT_TRUE(Boxes().empty());
  page.SendMessage(WM_TIMER, 9);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0], L"Error, show time clock index wrong!");
}

TEST_F(BBMessagesTest, TerminalsAreFoundByTheirFriendlyNamesAndAFailingQueryIsGivenUp) {
  StartDevices();
  Open();
  std::vector<CString> list;
  EXPECT_TRUE(bb().ListDownloadPorts(list));
  EXPECT_EQ(list, (std::vector<CString>{L"5", L"6"}));
  EXPECT_FALSE(bb().ListDownloadPorts(list));  // a list already filled is left alone
  int calls = 0;
  auto previous = CDownloadsDlg::SetPortQuery([&](std::vector<platform::ComPortEntry>&) {
    ++calls;
    return false;
  });
  std::vector<CString> none;
  const uint64_t start = platform::NowMs();
  EXPECT_FALSE(bb().ListDownloadPorts(none));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(calls, CDownloadsDlg::kPortQueryAttempts);
  EXPECT_LT(platform::NowMs() - start, 5000u);
  CDownloadsDlg::SetPortQuery(previous);
}

TEST(BBLoading, ExtensionGivesThePlatform) {
  struct Case {
    const wchar_t* path;
    int platform;
  } cases[] = {{L"C:\\fw\\scatter.txt", 0}, {L"a.CFG", 0}, {L"x\\AMSS.mbn", 1}, {L"prog.HEX", 1},
               {L"FW.LOD", 2},          {L"fw.bin", -1},   {L"noext", -1},      {L"a.b\\c", -1},
               {L"", -1}};
  for (const Case& c : cases) EXPECT_EQ(CDownloadsDlg::PlatformOfPath(c.path), c.platform) << CStringA(c.path).GetString();
}

TEST(BBLoading, DownloadJsonBecomesRows) {
  struct Case {
    const wchar_t* json;
    std::vector<CString> rows;
  } cases[] = {
      {L"", {}},
      // The last character dropped is the closing brace of the outer object; a bare list loses
      // its last entry with it.
      {L"{\"partitions\": [{\"name\": \"nvm\", \"group\": 1}, {\"name\": \"boot\", \"group\": 2}]}",
       {L"partitions:name:nvm,group:1,", L",name:boot,group:2"}},
      {L"[{\"name\": \"nvm\", \"group\": 1}, {\"name\": \"boot\", \"group\": 2}]", {L"name:nvm,group:1,"}},
      {L"{\"a\": 1}\n", {L"a:1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(CDownloadsDlg::PackageJsonRows(c.json), c.rows) << CStringA(c.json).GetString();
}

TEST_F(BBMessagesTest, BlfImagesAreListedAndTheFolderDeleted) {
  Open();
  const std::string tmp = native + "/TempPackage";
  mkdir(tmp.c_str(), 0755);
  mkdir((tmp + "/sub").c_str(), 0755);
  dmsstest::WriteText(tmp + "/pkg.blf", "[Images]\n1_Image_Path = boot.bin\r\n2_Image_Path = missing.img\nImage_Path = first\n");
  dmsstest::WriteText(tmp + "/BOOT.BIN", "b");
  dmsstest::WriteText(tmp + "/sub/other.blf", "1_Image_Path = z.bin\n");
  CDownloadsDlg& page = bb();
  page.m_listDevice.DeleteAllItems();
  EXPECT_TRUE(page.ListPackageImages(folder.path() + L"\\TempPackage"));
  EXPECT_FALSE(platform::PathExists(folder.path() + L"\\TempPackage"));
  std::vector<std::pair<CString, CString>> rows;
  for (int i = 0; i < page.m_listDevice.GetItemCount(); ++i)
    rows.push_back({page.m_listDevice.GetItemText(i, 0), page.m_listDevice.GetItemText(i, 1)});
  // The subfolder lists its own rows when the walk meets it; a matched image is checked.
  bool boot = false, missing = false;
  for (int i = 0; i < page.m_listDevice.GetItemCount(); ++i) {
    const CString name = page.m_listDevice.GetItemText(i, 0);
    if (name == L"boot.bin\r\n") {
      boot = true;
      EXPECT_TRUE(page.m_listDevice.GetCheck(i));
      EXPECT_EQ(page.m_listDevice.GetItemText(i, 1), folder.path() + L"\\TempPackage\\BOOT.BIN");
    }
    if (name == L"missing.img\n") {
      missing = true;
      EXPECT_FALSE(page.m_listDevice.GetCheck(i));
      EXPECT_EQ(page.m_listDevice.GetItemText(i, 1), L"");
    }
  }
  EXPECT_TRUE(boot);
  EXPECT_TRUE(missing);
  // "Image_Path" at the line's start names no image; the subfolder's BLF lists its own.
  EXPECT_EQ(rows.size(), 3u);
}

TEST_F(BBMessagesTest, EnginesNotBuiltFailWithTheirText) {
  Open();
  struct Case {
    const char* file;
    const wchar_t* text;
    COLORREF color;
    bool start;
  } cases[] = {
      {"fw.lod", L"FAIL, Load_Lod_File_Params, No flash mode data!", 0x0000FF, false},
      // Not an archive: the package engine finds no BLF file, so the package goes to the Brantle
      // engine, which finds no download.json in it; the page is ready for a package all the same.
      {"pkg.zip", L"Load File Fail\n", 0, true},
      {"fw.bin", L"Please Import The Correct Files First!", 0x0000FF, false},
  };
  for (const Case& c : cases) {
    dmsstest::WriteText(native + "/" + c.file, "x");
    CString path = folder.path() + L"\\" + CString(c.file);
    Load(path);
    EXPECT_EQ(Status(), c.text) << c.file;
    EXPECT_EQ(bb().m_colorResult[1], c.color) << c.file;
    EXPECT_EQ(bb().m_btnStart.IsWindowEnabled(), c.start) << c.file;
    EXPECT_TRUE(bb().m_btnLoad.IsWindowEnabled()) << c.file;
  }
  CBBEngines engines;
  EXPECT_EQ(engines.For(BBRoad::Dmss), &engines.dmss);
  EXPECT_EQ(engines.For(BBRoad::HostMode), &engines.lod);
  EXPECT_EQ(engines.ForPlatform(0), &engines.mtk);  // its loading and runs: bb_mtk_test.cpp
  EXPECT_EQ(engines.For(BBRoad::BlfPackage), &engines.package);
  EXPECT_EQ(engines.ForPlatform(1), &engines.dmss);
  EXPECT_EQ(engines.ForPlatform(3), nullptr);
  EXPECT_EQ(engines.For(BBRoad::BrantlePackage), &engines.brantle);
  EXPECT_FALSE(engines.For(BBRoad::BrantlePackage)->Run());  // its library is not bound
}

TEST_F(BBRunTest, TheProgramEndsWithinTheBoundWhenClosedDuringARun) {
  dmsstest::Firmware fw = dmsstest::MakeFirmware(native, "fw", dmsstest::FirmwareOptions{6000, 0x2A000000, 0x2A000010, false, true, 400000});
  dmsstest::InstallQmsl(native, kClearRecords, {10});
  chosen = fw.chosen;
  struct Case {
    const char* how;
    UINT message;  // 0: the Escape key pressed on the page's Start button
    WPARAM wparam;
  } cases[] = {{"close box", WM_CLOSE, 0},
               {"Escape", WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED)},
               {"Escape key on the page", 0, 0}};
  for (const Case& c : cases) {
    StartDevices();
    CDownloadsApp app;
    QElapsedTimer sinceClose;
    bool closed = false, sawRun = false;
    // The operator loads and starts, and closes the window while the engine writes the images.
    QTimer::singleShot(100, [&] {
      auto* main = static_cast<CDownloadsDlgALL*>(AfxGetMainWnd());
      ASSERT_NE(main, nullptr);
      main->m_dlgBB.m_btnLoad.Click();
      main->m_dlgBB.m_btnStart.Click();
      auto* poll = new QTimer;
      QObject::connect(poll, &QTimer::timeout, [&, main, poll] {
        if (main->m_dlgBB.m_progress.GetPos() < 20) return;
        poll->stop();
        poll->deleteLater();
        sawRun = main->m_dlgBB.WorkerRunning();
        closed = true;
        sinceClose.start();
        if (c.message) {
          main->SendMessage(c.message, c.wparam);
        } else {
          QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
          QCoreApplication::sendEvent(main->m_dlgBB.m_btnStart.widget(), &press);
        }
      });
      poll->start(5);
    });
    EXPECT_FALSE(app.InitInstance());  // the modal dialog has ended: the program ends
    ASSERT_TRUE(closed) << c.how;
    const qint64 ms = sinceClose.elapsed();
    std::printf("%s during a run to the end of the program: %lld ms\n", c.how, static_cast<long long>(ms));
    EXPECT_TRUE(sawRun) << c.how;
    EXPECT_LT(ms, CDownloadsDlg::kWorkerEndBoundMs) << c.how;
    EXPECT_FALSE(module->HostHolds()) << c.how;
    EXPECT_LT(module->module().held().images[0x05].size(), fw.images[3].size()) << c.how;  // cut short
    terminals.clear();
    module->Stop();
    module.reset();
  }
}

// Start's pauses are timed steps on the window's thread: the window answers during them, and
// Escape in the pause after a terminal's first line ends the Start there: the terminal is not
// switched into download mode and no run begins.
TEST_F(BBRunTest, EscapeDuringTheSwitchPauseSwitchesNoFurther) {
  dmsstest::Firmware fw = dmsstest::MakeFirmware(native, "fw");
  OpenWithFirmware(fw);
  bb().m_btnStart.Click();
  QElapsedTimer timer;
  timer.start();
  while (terminals[0]->lines().empty() && timer.elapsed() < 20000) ProcessEventsFor(2);
  ASSERT_EQ(terminals[0]->lines().size(), 1u);
  ASSERT_TRUE(bb().Starting());
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(bb().m_btnStart.widget(), &press);
  EXPECT_FALSE(bb().Starting());
  // Past the rest of the pause and the next terminal's (platform clock): nothing more is sent.
  const uint64_t until = platform::NowMs() + 8000;
  while (platform::NowMs() < until) ProcessEventsFor(5);
  EXPECT_EQ(terminals[0]->lines().size(), 1u);
  EXPECT_TRUE(terminals[1]->lines().empty());
  EXPECT_FALSE(bb().WorkerRunning());
  EXPECT_EQ(module->module().held().programmer.size(), 0u);
  EXPECT_FALSE(module->HostHolds());
}

TEST_F(BBRunTest, APackageStartSendsTheTerminalsNothingAndAnEngineThatCannotStartSaysSo) {
  StartDevices();
  Open();
  CDownloadsDlg& page = bb();
  struct Case {
    bool blf;
    size_t linesEach;  // what each terminal receives
    const wchar_t* text;
  } cases[] = {
      // The package engine was given no package (none was loaded): 7-Zip cannot read it.
      {true, 0, L"FAIL, Can't read the package !"},
      // No package was loaded: Config.ini names none, and the engine refuses the empty path.
      {false, 2, L"FAIL, The Brantle engine refused the package!"},
  };
  size_t before = 0;
  for (const Case& c : cases) {
    // As a package load leaves the page: the package and its road chosen, Start enabled.
    page.m_strSoftwarePath = folder.path() + L"\\pkg.zip";
    page.ChooseRoad(c.blf ? BBRoad::BlfPackage : BBRoad::BrantlePackage);
    page.m_btnStart.EnableWindow(TRUE);
    const Run r = StartAndWait();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(Status(), c.text);
    EXPECT_EQ(page.m_colorResult[1], 0x0000FFu);
    EXPECT_TRUE(page.m_btnStart.IsWindowEnabled());
    EXPECT_EQ(terminals[0]->lines().size(), before + c.linesEach);
    EXPECT_EQ(terminals[1]->lines().size(), before + c.linesEach);
    before += c.linesEach;
  }
  EXPECT_EQ(terminals[2]->all(), "");
}

// ---- the Brantle package road ------------------------------------------------------------------

namespace {

std::vector<std::string> ListTexts(CListCtrl& list, int from, int column) {
  std::vector<std::string> texts;
  for (int row = from; row < list.GetItemCount(); ++row)
    texts.push_back(platform::WideToUtf8(list.GetItemText(row, column).GetString()));
  return texts;
}

}  // namespace

// Load a package made with zip, Start, and the engine's events drive the rows, the bar and the
// status text until the result gives Start back, stops the engine and takes its callback back.
TEST_F(BBRunTest, ABrantlePackageIsLoadedAndDownloadedThroughTheEngine) {
  StartDevices();
  Open();
  CDownloadsDlg& page = bb();
  const std::string json = brantletest::DownloadJson(
      {{"boot", 1}, {"nvm", 3}, {"dunm_param", 4}, {"fota_pkg", 2}, {"fota_param", 2}, {"factory_a", 7}, {"factory_b", 7}});
  const std::string zip = brantletest::MakeZip(native, "pkg.zip", {{"download.json", json}, {"fw.bin", "firmware"}});
  struct Case {
    const char* result;
    long product;      // 12311 the engine enables itself, any other the page's new-device rule
    std::vector<int> progress;
    int bar;
    int eraseOption;   // chosen after the load
    const char* groups;
  } cases[] = {
      {"SUCCEEDED", 12312, {37}, 1000, 0, "[\"3\",\"4\",\"2\",\"7\"]"},
      {"FAILED", 12311, {20, 37}, 370, 1, "[\"4\",\"2\",\"7\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    brantletest::WriteScenario(native, {{"VendorId", "11980"}, {"ProductId", std::to_string(c.product)}, {"Location", "1-3"},
                                        {"DevicePath", "usb:1-3"}, {"Result", c.result}, {"EventGapMs", "20"},
                                        {"Progress", c.progress.size() == 1 ? "37" : "20,37"}});
    unlink((native + "/TestLog.txt").c_str());
    unlink((native + "/BrantleTrace.txt").c_str());

    Load(CString(platform::Utf8ToWide(zip).c_str()));
    EXPECT_EQ(Status(), L"Load File Successfully\n");
    EXPECT_EQ(page.m_colorResult[1], 0u);
    EXPECT_TRUE(page.OnRoad(BBRoad::BrantlePackage));
    EXPECT_FALSE(page.OnRoad(BBRoad::BlfPackage));
    EXPECT_TRUE(page.m_btnStart.IsWindowEnabled());
    std::vector<std::string> jsonRows;
    for (const CString& row : CDownloadsDlg::PackageJsonRows(CString(platform::Utf8ToWide(json).c_str())))
      jsonRows.push_back(platform::WideToUtf8(row.GetString()));
    EXPECT_EQ(ListTexts(page.m_listDevice, 0, 1), jsonRows);
    EXPECT_EQ(CIniFile(CDownloadsDlg::ConfigPath()).ReadString(L"SETTING", L"SoftwarePath", L""),
              CString(platform::Utf8ToWide(zip).c_str()));
    if (c.eraseOption != 0) ChooseErase(c.eraseOption);
    const int rowsBefore = page.m_listDevice.GetItemCount();

    page.m_btnStart.Click();
    EXPECT_FALSE(page.m_btnStart.IsWindowEnabled());
    const CString verdict = std::string(c.result) == "SUCCEEDED" ? L"DOWNLOAD SUCCEEDED\n" : L"DOWNLOAD FAILED\n";
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000 && !(Status() == verdict && page.m_btnStart.IsWindowEnabled())) ProcessEventsFor(5);
    ASSERT_EQ(Status(), verdict);
    EXPECT_TRUE(page.m_btnStart.IsWindowEnabled());
    EXPECT_EQ(page.m_progress.GetPos(), c.bar);
    while (timer.elapsed() < 60000 && brantletest::ReadTrace(native, "brantle_engine_unregister_cb").empty()) ProcessEventsFor(5);

    // The rows: the terminals switched, then every engine text, event line and result line.
    const std::vector<std::string> engineRows =
        brantletest::RunRows(zip, 11980, c.product, "1-3", "usb:1-3", c.progress, c.result);
    std::vector<std::string> rows = {"AT+BLUENRG=4,5", "AT+BLUENRG=4,6"};
    rows.insert(rows.end(), engineRows.begin(), engineRows.end());
    EXPECT_EQ(ListTexts(page.m_listDevice, rowsBefore, 1), rows);
    // TestLog.txt: each engine row as written, then CR LF.
    std::string log;
    for (const std::string& row : engineRows) log += row + "\r\n";
    EXPECT_EQ(brantletest::ReadText(native + "/TestLog.txt"), log);

    // What the engine was given (jq): the package, the groups the chosen erase option keeps.
    const std::vector<brantletest::TraceCall> init = brantletest::ReadTrace(native, "brantle_download_init");
    ASSERT_EQ(init.size(), 1u);
    dmsstest::WriteText(native + "/text.json", init[0].text);
    EXPECT_EQ(brantletest::Jq({"-r"}, ".path", native + "/text.json").output, zip);
    const std::vector<brantletest::TraceCall> start = brantletest::ReadTrace(native, "brantle_download_start");
    ASSERT_EQ(start.size(), 1u);
    dmsstest::WriteText(native + "/text.json", start[0].text);
    EXPECT_EQ(brantletest::Jq({"-c"}, ".disabledGroups", native + "/text.json").output, c.groups);
    // The new-device rule's enabling (CR LF lines) only for a device the engine does not enable;
    // the location rule's (LF lines) once the worker has handed the package over, once.
    size_t byNewDevice = 0, byLocation = 0;
    for (const brantletest::TraceCall& enable : brantletest::ReadTrace(native, "brantle_download_enable_device")) {
      if (enable.text == "{\r\n\"path\" : \"usb:1-3\"\r\n}\r\n") ++byNewDevice;
      if (enable.text == "{\n\"path\" : \"usb:1-3\"\n}") ++byLocation;
    }
    EXPECT_EQ(byNewDevice, c.product == 12311 ? 0u : 1u);
    EXPECT_EQ(byLocation, 1u);
    // The result stopped the engine and took its callback back.
    const std::vector<brantletest::TraceCall> calls = brantletest::ReadTrace(native);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2].call, "brantle_download_stop");
    EXPECT_EQ(calls.back().call, "brantle_engine_unregister_cb");
    EXPECT_FALSE(page.WorkerRunning());
  }
  EXPECT_EQ(terminals[2]->all(), "");
  EXPECT_TRUE(Boxes().empty());
}

// A package with an entry outside its folder, or a link, is refused at the load with a text, and
// Start does not hand it to the engine.
TEST_F(BBRunTest, ARefusedPackageIsShownAndNotDownloaded) {
  Open();
  CDownloadsDlg& page = bb();
  const std::string work = native + "/work";
  mkdir(work.c_str(), 0700);
  mkdir((work + "/sub").c_str(), 0700);
  dmsstest::WriteText(work + "/evil.txt", "evil");
  dmsstest::WriteText(work + "/sub/download.json", brantletest::DownloadJson({{"nvm", 3}}));
  ASSERT_EQ(brantletest::RunTool({"zip", "-q", native + "/traversal.zip", "download.json", "../evil.txt"}, work + "/sub").exitCode, 0);
  unlink((work + "/evil.txt").c_str());
  ASSERT_EQ(symlink("/etc/passwd", (work + "/sub/passwd").c_str()), 0);
  ASSERT_EQ(brantletest::RunTool({"zip", "-q", "-y", native + "/link.zip", "download.json", "passwd"}, work + "/sub").exitCode, 0);
  struct Case {
    const char* zip;
    const wchar_t* text;
  } cases[] = {{"traversal.zip", L"FAIL, The package holds an entry outside its folder: ../evil.txt!"},
               {"link.zip", L"FAIL, The package holds a link: passwd!"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zip);
    Load(folder.path() + L"\\" + CString(c.zip));
    EXPECT_EQ(Status(), L"Load File Fail\n");
    ASSERT_GE(page.m_listDevice.GetItemCount(), 1);
    EXPECT_EQ(page.m_listDevice.GetItemText(page.m_listDevice.GetItemCount() - 1, 1), c.text);
    EXPECT_FALSE(brantletest::ReadText(work + "/evil.txt").size() || access((native + "/evil.txt").c_str(), F_OK) == 0);
    EXPECT_NE(access((native + "/extra Temp/passwd").c_str(), F_OK), 0);

    page.m_btnStart.Click();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30000 && (page.Starting() || page.WorkerRunning() || !page.m_btnStart.IsWindowEnabled())) ProcessEventsFor(5);
    ProcessEventsFor(10);
    EXPECT_EQ(Status(), L"FAIL, The package could not be unpacked: its kept partitions are unknown!");
    EXPECT_EQ(page.m_colorResult[1], 0x0000FFu);
    EXPECT_TRUE(brantletest::ReadTrace(native, "brantle_download_init").empty());
  }
}
