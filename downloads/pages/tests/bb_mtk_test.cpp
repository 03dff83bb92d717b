// The BB page's MediaTek road end to end: Load FW Files on a scatter file, the module's settings
// from Params_Main.ini, the file rows, Start running the MediaTek engine against the simulated
// module, the phase progress on the bar, the operator's "Upgrade FW Only", the Stop button
// disabled while the engine runs, and closing the window during the flash.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QWidget>

#include "bb_page_driver.h"
#include "package_libraries.h"
#include "mtk_fixture.h"
#include "pages/DownloadsDlgALL.h"
#include "platform/afxdlgs.h"
#include "platform/services.h"

using namespace platform::ui;

namespace {

constexpr int kCom = 9;

class BBMtkTest : public mtktest::MtkTest, public BBPageDriver {
 protected:
  void SetUp() override {
    WriteFile("Config.ini", "[SETTING]\r\nDownLoadMode=0\r\n");
    InstallPackageLibraries(folder());
  }
  void TearDown() override { dlg.reset(); }

  // The module's section of Params_Main.ini (the module name of the images is AB12).
  void Params(const std::string& keys) { WriteFile("Params_Main.ini", "[QCM]\r\nCOMM_SY_OV=0\r\n[AB12]\r\n" + keys); }

  sim::MtkModuleConfig Module() {
    sim::MtkModuleConfig c;
    c.comNumber = kCom;
    c.nvFiles = {"Z:\\NVD_IMEI\\A.bin", "Z:\\NVRAM\\CAL.bin"};
    c.userFiles = {"C:\\UFS\\u1.txt"};
    return c;
  }

  struct Run {
    bool finished = false;
    bool stopEnabledWhileRunning = false;
    bool sawEngineRunning = false;
    int maxProgress = 0;
  };
  Run StartAndWait(int boundMs = 60000) {
    Run r;
    bb().m_btnStart.Click();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < boundMs) {
      ProcessEventsFor(5);
      // The engine runs from the worker's first step (the bar at 0, the colour cleared) until
      // its verdict colours the status.
      const bool engineRunning = bb().WorkerRunning() && bb().m_progress.GetPos() > 0 && bb().m_colorResult[1] == 0;
      if (engineRunning && bb().m_btnStop.IsWindowEnabled()) r.stopEnabledWhileRunning = true;
      if (engineRunning) r.sawEngineRunning = true;
      r.maxProgress = std::max(r.maxProgress, bb().m_progress.GetPos());
      if (!bb().Starting() && !bb().WorkerRunning() && bb().m_colorResult[1] != 0) {
        r.finished = true;
        break;
      }
    }
    ProcessEventsFor(20);
    return r;
  }

};

TEST_F(BBMtkTest, LoadAndStartFlashTheModuleAndClearItsNvFiles) {
  Params("NV_TYPE=1\r\nCOMM_METHOD=0\r\nPOW_STATE=0\r\nBB_CHIP=254\r\nEXT_CLOCK=254\r\n");
  mtktest::FirmwareSet set;
  set.nvTypes = {"NVRAM"};
  CString scatter = MakeFirmware(set);
  sim::MtkModule& module = StartModule(Module());
  Open();
  CDownloadsDlg& page = bb();
  Load(scatter);

  EXPECT_EQ(page.m_nPlatform, 0);
  EXPECT_EQ(page.m_cmbErase.GetCurSel(), 1);  // "Upgrade FW and Clear User Data" at the first load
  EXPECT_EQ(page.m_mtk.m_nOpType, 1);
  EXPECT_EQ(page.m_mtk.m_nComPort, kCom);   // the COM list's last port
  EXPECT_EQ(page.m_mtk.m_nBaudCode, 1);     // 921600, the baud list's default
  EXPECT_EQ(page.m_mtk.m_nNvTypeCount, 1);  // TYPE_1.txt beside the program
  EXPECT_TRUE(page.m_btnStart.IsWindowEnabled());
  EXPECT_TRUE(page.m_btnStop.IsWindowVisible());
  EXPECT_EQ(Status(), L"");
  // The rows: the scatter file, the download agent, then each ROM with its box.
  ASSERT_EQ(page.m_listDevice.GetItemCount(), 5);
  EXPECT_EQ(page.m_listDevice.GetItemText(0, 0), L"SCAT");
  EXPECT_EQ(page.m_listDevice.GetItemText(0, 1), scatter);
  EXPECT_EQ(page.m_listDevice.GetItemText(1, 0), L"DA");
  EXPECT_EQ(page.m_listDevice.GetItemText(1, 1), winFolder() + L"\\MTK_AllInOne_DA.bin");
  EXPECT_EQ(page.m_listDevice.GetItemText(4, 0), L"GPS");
  EXPECT_EQ(page.m_listDevice.GetItemText(4, 1), CString((folder() + "/fw/AB12R01A02_GPS.bin").c_str()));
  EXPECT_TRUE(page.m_listDevice.GetCheck(4));

  const Run r = StartAndWait();
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(page.m_colorResult[1], 0x008000u) << mtktest::StatusLog(window());
  EXPECT_TRUE(r.sawEngineRunning);
  EXPECT_FALSE(r.stopEnabledWhileRunning);  // Stop stays disabled while the engine runs
  EXPECT_TRUE(page.m_btnStop.IsWindowEnabled());
  int lower = 0, upper = 0;
  page.m_progress.GetRange(lower, upper);
  EXPECT_EQ(upper, 300);
  EXPECT_GE(r.maxProgress, 200);  // the phases' steps moved the bar a third at a time
  EXPECT_EQ(module.regions()["ROM"], ImageBytes("AB12R01A02_ROM.bin"));
  EXPECT_EQ(module.deleted(), (std::vector<std::string>{"Z:\\NVD_IMEI\\A.bin", "C:\\UFS\\u1.txt"}));
  EXPECT_EQ(TraceOf("Brom_DebugOff").size(), 1u);
}

TEST_F(BBMtkTest, UpgradeFwOnlyClearsNothing) {
  Params("NV_TYPE=1\r\n");
  CString scatter = MakeFirmware();
  sim::MtkModule& module = StartModule(Module());
  Open();
  Load(scatter);
  ChooseErase(0);  // "Upgrade FW Only"
  EXPECT_EQ(bb().m_nOpType, 0);
  const Run r = StartAndWait();
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(bb().m_colorResult[1], 0x008000u);
  EXPECT_EQ(bb().m_mtk.m_nOpType, 0);
  EXPECT_FALSE(module.regions()["ROM"].empty());
  EXPECT_TRUE(module.deleted().empty());
  EXPECT_TRUE(TraceOf("META_ConnectWithTarget_r").empty());
  // Turned on again after a load without it, clearing takes its NV type list at Start.
  WriteFile("TYPE_1.txt", "NVRAM\r\n");
  Load(scatter);
  EXPECT_EQ(bb().m_cmbErase.GetCurSel(), 0);
  EXPECT_FALSE(bb().m_bMtkNvReady);  // loaded without clearing: no NV type list taken
  ChooseErase(1);
  const Run again = StartAndWait();
  ASSERT_TRUE(again.finished);
  EXPECT_EQ(bb().m_colorResult[1], 0x008000u) << mtktest::StatusLog(window());
  EXPECT_EQ(bb().m_mtk.m_nNvTypeCount, 1);
  EXPECT_EQ(module.deleted().size(), 2u);
}

TEST_F(BBMtkTest, TheModuleSettingsComeFromItsSection) {
  Params("NV_TYPE=3\r\nCOMM_METHOD=1\r\nPOW_STATE=5\r\nUSB_Download_Without_Battery=2\r\nBB_CHIP=17\r\nEXT_CLOCK=2\r\n");
  CString scatter = MakeFirmware();
  WriteFile("TYPE_3.txt", "NVRAM\r\nCALI\r\nX\r\n");
  Open();
  Load(scatter);
  CMtkDownload& mtk = bb().m_mtk;
  EXPECT_EQ(bb().m_nNvType, 3);
  EXPECT_EQ(mtk.m_nCommMethod, 1);
  EXPECT_EQ(mtk.m_bPowState, 1);
  EXPECT_EQ(mtk.m_bUsbDownloadWithoutBattery, 1);
  EXPECT_EQ(mtk.m_nBbChip, 17);
  EXPECT_EQ(mtk.m_nExtClock, 2);
  EXPECT_EQ(mtk.m_nComPort, 0);  // the dynamic mode searches its port itself
  EXPECT_EQ(mtk.m_nNvTypeCount, 3);
}

TEST_F(BBMtkTest, ABrokenSetShowsTheEngineText) {
  Params("NV_TYPE=1\r\n");
  struct Case {
    const char* name;
    std::function<void()> breakIt;
    const wchar_t* text;
  } cases[] = {
      {"no download agent", [this] { platform::RemovePath(winFolder() + L"\\MTK_AllInOne_DA.bin"); }, L"FAIL, DA_Load, Rtn = 1002"},
      {"an image missing", [this] { platform::RemovePath(winFolder() + L"\\fw\\AB12R01A02_ROM.bin"); },
       L"FAIL, DL_AutoLoadROMFiles, Rtn = 1002"},
      {"no NV type list", [this] { platform::RemovePath(winFolder() + L"\\TYPE_1.txt"); }, L"FAIL, Open Nv Type 1 File!"},
      {"not a scatter file", [this] { WriteFile("fw/scatter.txt", "x"); },
       L"FAIL, GetROMSetting, Rtn = 1007, romSetting version = 2"},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CString scatter = MakeFirmware();
    c.breakIt();
    Load(scatter);
    EXPECT_EQ(Status(), CString(c.text));
    EXPECT_EQ(bb().m_colorResult[1], 0x0000FFu);
    EXPECT_FALSE(bb().m_btnStart.IsWindowEnabled());
  }
}

TEST_F(BBMtkTest, ClosingDuringTheFlashEndsItThroughTheStopField) {
  Params("NV_TYPE=1\r\n");
  WriteScenario("[Brom]\nWriteDelayMs=300\n");
  mtktest::FirmwareSet set;
  set.images[1].size = 400000;
  CString scatter = MakeFirmware(set);
  sim::MtkModule& module = StartModule(Module());
  Open();
  Load(scatter);
  bb().m_btnStart.Click();
  QElapsedTimer timer;
  timer.start();
  while (bb().m_progress.GetPos() < 120 && timer.elapsed() < 60000) ProcessEventsFor(2);  // into Download Bin
  ASSERT_GE(bb().m_progress.GetPos(), 120);
  ASSERT_TRUE(bb().WorkerRunning());
  EXPECT_FALSE(bb().m_btnStop.IsWindowEnabled());
  timer.restart();
  dlg->SendMessage(WM_CLOSE);
  const qint64 closeMs = timer.elapsed();
  std::printf("closing during the MediaTek flash took %lld ms\n", static_cast<long long>(closeMs));
  EXPECT_LT(closeMs, 3000);
  EXPECT_FALSE(bb().WorkerRunning());
  EXPECT_EQ(bb().m_mtk.LastError(), L"Operation has been stopped!");
  EXPECT_EQ(module.count("BROM:DONE"), 0);
  EXPECT_LT(module.regions()["ROM"].size(), 400000u);
}

}  // namespace
