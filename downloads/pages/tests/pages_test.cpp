// The main dialog and the BB page: tabs, F1, the BB page's layout, Config.ini and the COM list.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "pages/DownloadsApp.h"
#include "pages/DownloadsDlgALL.h"
#include "platform/paths.h"

using namespace platform::ui;

namespace {

class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    folder = platform::MakeTempFolder(L"pages");
    ASSERT_FALSE(folder.IsEmpty());
    native = platform::NativePath(folder);
    platform::SetProgramFolder(folder);
    previousBox = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
      boxes.push_back(r.text);
      return IDOK;
    });
  }
  void TearDown() override {
    dlg.reset();
    platform::SetMessageBoxHandler(previousBox);
    platform::SetProgramFolder(L"");
    platform::RemoveTree(folder);
  }
  void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream f(native + "/" + name, std::ios::binary);
    f << text;
  }
  std::string ReadFile(const std::string& name) {
    std::ifstream f(native + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  void Open() {
    dlg = std::make_unique<CDownloadsDlgALL>();
    ASSERT_TRUE(dlg->Create(IDD_DOWNLOADS_ALL_DIALOG));
    dlg->ShowWindow(SW_SHOW);
    ProcessEventsFor(20);
  }
  QTabBar* Bar() { return dlg->m_tab.widget()->findChild<QTabBar*>(); }
  void ClickTab(int i) { QTest::mouseClick(Bar(), Qt::LeftButton, Qt::NoModifier, Bar()->tabRect(i).center()); }
  CDialogEx* Page(int i) {
    CDialogEx* pages[] = {&dlg->m_dlgBB, &dlg->m_dlgMCU, &dlg->m_dlgBLE, &dlg->m_dlgCAN};
    return pages[i];
  }
  // A stand-in side program that notes its name in a file when it runs.
  void PlaceProgram(const std::string& name) {
    mkdir((native + "/Mutil_Tool").c_str(), 0755);
    const std::string path = native + "/Mutil_Tool/" + name;
    {
      std::ofstream f(path);
      f << "#!/bin/sh\necho " << name << " >> \"" << native << "/started.txt\"\n";
    }
    chmod(path.c_str(), 0755);
  }
  std::string WaitForStarted() {
    std::string text;
    for (int i = 0; i < 500 && text.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      text = ReadFile("started.txt");
    }
    return text;
  }
  static QString PngFolder() {
    const QString dir = QDir::currentPath() + QStringLiteral("/downloads_pages");
    QDir().mkpath(dir);
    return dir;
  }

  CString folder;
  std::string native;
  std::vector<CString> boxes;
  platform::MessageBoxHandler previousBox;
  std::unique_ptr<CDownloadsDlgALL> dlg;
};

const char* const kConfig = "[SETTING]\r\nDownLoadMode=0\r\n";

}  // namespace

TEST_F(PagesTest, OpensTitledWithFourTabsAndTheBBPageShown) {
  WriteFile("Config.ini", kConfig);
  Open();
  EXPECT_EQ(dlg->widget()->windowTitle(), QStringLiteral("Corvane_V1.29"));
  ASSERT_EQ(dlg->m_tab.GetItemCount(), 4);
  const wchar_t* texts[] = {L"BB ", L"MCU", L"BLE", L"CAN "};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dlg->m_tab.GetItemText(i), texts[i]);
  EXPECT_EQ(dlg->m_tab.GetCurSel(), 0);
  EXPECT_EQ(dlg->m_nCurTab, 0);
  EXPECT_TRUE(dlg->m_dlgBB.IsWindowVisible());
  for (int i = 1; i < 4; ++i) {
    ASSERT_NE(Page(i)->GetSafeHwnd(), nullptr) << i;
    EXPECT_FALSE(Page(i)->IsWindowVisible()) << i;
  }
  // The pages are children of the tab control, inside its margins.
  CRect client;
  dlg->GetClientRect(&client);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Page(i)->widget()->geometry(), QRect(1, 20, client.Width() - 3, client.Height() - 21)) << i;
    EXPECT_EQ(Page(i)->GetParent(), &dlg->m_tab) << i;
  }
  // The BB page's settings files are named with the program's folder.
  EXPECT_EQ(dlg->m_strExeDir, folder);
  EXPECT_EQ(dlg->m_dlgBB.m_iniParams.GetPath(), folder + L"\\Params_Main.ini");
  EXPECT_EQ(dlg->m_dlgBB.m_iniMain.GetPath(), folder + L"\\MainConfig.ini");
  EXPECT_EQ(dlg->m_dlgBB.m_strExeDir, folder);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(PagesTest, TabsSwitchPagesAndEachPageIsSavedAsAPicture) {
  WriteFile("Config.ini", kConfig);
  Open();
  const char* names[] = {"BB", "MCU", "BLE", "CAN"};
  for (int i : {1, 2, 3, 0}) {
    ClickTab(i);
    EXPECT_EQ(dlg->m_tab.GetCurSel(), i);
    EXPECT_EQ(dlg->m_nCurTab, i);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(Page(k)->IsWindowVisible() != FALSE, k == i) << "tab " << i << " page " << k;
    const QImage shot = dlg->widget()->grab().toImage();
    EXPECT_TRUE(shot.save(PngFolder() + QStringLiteral("/%1.png").arg(QLatin1String(names[i]))));
  }
}

TEST_F(PagesTest, F1StartsTheSideProgramOfThePageOnShow) {
  WriteFile("Config.ini", kConfig);
  struct Case {
    int tab;
    const char* program;
  } cases[] = {{0, "BBUpgrade"}, {1, "Ostrel"}, {2, "Ostrel"}, {3, "Wendle"}};
  for (const Case& c : cases) {
    PlaceProgram(c.program);
    platform::RemovePath(folder + L"\\started.txt");
    Open();
    if (c.tab != 0) ClickTab(c.tab);
    // F1 in a control of the page travels up to the main dialog.
    QWidget* target = c.tab == 0 ? dlg->m_dlgBB.m_cmbErase.widget() : Page(c.tab)->widget();
    QTest::keyClick(target, Qt::Key_F1);
    EXPECT_EQ(WaitForStarted(), std::string(c.program) + "\n") << "tab " << c.tab;
    EXPECT_TRUE(boxes.empty());
    platform::RemoveTree(folder + L"\\Mutil_Tool");
  }
}

TEST_F(PagesTest, F1WithoutTheSideProgramSaysSo) {
  WriteFile("Config.ini", kConfig);
  Open();
  for (int tab : {0, 2, 3}) {
    ClickTab(tab);
    boxes.clear();
    QTest::keyClick(Page(tab)->widget(), Qt::Key_F1);
    ASSERT_EQ(boxes.size(), 1u) << tab;
    EXPECT_EQ(boxes[0], L"Target does not Exist\u3002");
    EXPECT_TRUE(Page(tab)->IsWindowVisible());
  }
  EXPECT_EQ(ReadFile("started.txt"), "");
}

TEST_F(PagesTest, BBControlsStandAtTheirPlaces) {
  WriteFile("Config.ini", kConfig);
  Open();
  CDownloadsDlg& bb = dlg->m_dlgBB;
  ASSERT_EQ(bb.BaseUnits().cx, 7);   // MS Shell Dlg 9
  ASSERT_EQ(bb.BaseUnits().cy, 14);
  ASSERT_EQ(dlg->BaseUnits().cy, 13);  // MS Shell Dlg 8
  // Places in pixels of the page, worked out from the dialog units of the page's resource.
  struct Case {
    int id;
    QRect place;
  } cases[] = {
      {IDC_BUTTON_LOAD, QRect(12, 16, 170, 30)},        // 7, 9, 97 x 17
      {IDC_LIST_DEVICE, QRect(12, 61, 982, 284)},       // 7, 35, 561 x 162
      {IDC_PROGRESS_DOWNLOAD, QRect(12, 352, 982, 30)}, // 7, 201, 561 x 17
      {IDC_EDIT_STATUS, QRect(12, 389, 895, 29)},       // 7, 222, 511 x 17
      {IDC_EDIT_ELAPSED, QRect(915, 389, 79, 24)},      // 523, 222, 45 x 14
      {IDC_BUTTON_START, QRect(91, 516, 140, 48)},      // 52, 295, 80 x 27
      {IDC_BUTTON_STOP, QRect(417, 516, 129, 48)},      // 238, 295, 74 x 27
  };
  for (const Case& c : cases) EXPECT_EQ(bb.GetDlgItem(c.id)->widget()->geometry(), c.place) << c.id;
  // The COM list at 176, 2, 59 wide: its box has the height of a closed drop-down list.
  EXPECT_EQ(bb.GetDlgItem(IDC_COMBO_COM)->widget()->geometry().topLeft(), QPoint(308, 4));
  EXPECT_EQ(bb.GetDlgItem(IDC_COMBO_COM)->widget()->width(), 103);
  // On the picture of the window (the page sits at 1, 20): the list is white inside and the
  // page's button face shows just left of it and between the progress bar and the status field.
  const QImage shot = dlg->widget()->grab().toImage();
  auto at = [&](int x, int y) { return shot.pixel(1 + x, 20 + y) & 0xFFFFFF; };
  const QRgb face = qRgb(240, 240, 240) & 0xFFFFFF;
  EXPECT_EQ(at(500, 200), qRgb(255, 255, 255) & 0xFFFFFF);  // inside the list
  EXPECT_EQ(at(8, 200), face);                               // left of the list
  EXPECT_EQ(at(500, 385), face);                             // between the bar and the status
  EXPECT_NE(at(500, 366), face);                             // the progress bar
  // The whole page, down to Start and Stop, fits in the main dialog.
  EXPECT_LE(bb.m_btnStart.widget()->geometry().bottom(), bb.widget()->height());
  // Hidden controls stay hidden; the emergency list is disabled too.
  for (int id : {IDC_CHECK_ERASE_ALL, IDC_COMBO_BAUD, IDC_COMBO_EMERGENCY, IDC_EDIT_ORDER})
    EXPECT_FALSE(bb.GetDlgItem(id)->IsWindowVisible()) << id;
  EXPECT_FALSE(bb.GetDlgItem(IDC_COMBO_EMERGENCY)->IsWindowEnabled());
  CString text;
  bb.m_btnStart.GetWindowText(text);
  EXPECT_EQ(text, L"Start ");
}

TEST_F(PagesTest, BBFontsAreTheArialFontsOfThePage) {
  WriteFile("Config.ini", kConfig);
  Open();
  struct Case {
    CWnd* control;
    int cellHeight;
    int weight;
  } cases[] = {
      {&dlg->m_dlgBB.m_btnStart, 22, 600},   {&dlg->m_dlgBB.m_btnLoad, 18, 600},
      {&dlg->m_dlgBB.m_btnStop, 18, 600},    {&dlg->m_dlgBB.m_editElapsed, 16, 600},
      {&dlg->m_dlgBB.m_editStatus, 18, 500}, {&dlg->m_dlgBB.m_staticWarning, 20, 500},
  };
  for (const Case& c : cases) {
    const QFont f = c.control->widget()->font();
    EXPECT_EQ(f.family(), QStringLiteral("Liberation Sans"));
    EXPECT_LE(QFontMetrics(f).height(), c.cellHeight);
    EXPECT_GE(QFontMetrics(f).height(), c.cellHeight - 2);
    EXPECT_EQ(f.weight(), c.weight);
  }
}

TEST_F(PagesTest, ConfigIniReachesThePage) {
  struct Case {
    const char* name;
    const char* config;  // nullptr: no Config.ini
    bool modeBox;
    int mode;
    std::vector<CString> ports;
  } cases[] = {
      {"no file", nullptr, true, 0, {}},
      {"mode 1", "[SETTING]\r\nDownLoadMode=1\r\n", false, 1, {}},
      {"mode 5", "[SETTING]\r\nDownLoadMode=5\r\n", false, 1, {}},
      {"PORT1 empty", "[SETTING]\r\nDownLoadMode=0\r\n[INFO]\r\nPORT1=\r\nPORT2=COM4\r\n", false, 0, {}},
      {"gap", "[SETTING]\r\nDownLoadMode=0\r\n[INFO]\r\nPORT1=COM3\r\nPORT3=COM7\r\nPORT8=COM9\r\n", false, 0,
       {L"COM3", L"COM7", L"COM9"}},
      {"no mode, ports", "[INFO]\r\nPORT1=COM2\r\n", true, 0, {L"COM2"}},
  };
  for (const Case& c : cases) {
    platform::RemovePath(folder + L"\\Config.ini");
    if (c.config) WriteFile("Config.ini", c.config);
    boxes.clear();
    Open();
    CDownloadsDlg& bb = dlg->m_dlgBB;
    EXPECT_EQ(boxes.size(), c.modeBox ? 1u : 0u) << c.name;
    if (c.modeBox && !boxes.empty()) {
      EXPECT_EQ(boxes[0], L"Read download mode config file fail!");
    }
    EXPECT_EQ(bb.m_nDownLoadMode, c.mode) << c.name;
    EXPECT_EQ(static_cast<CButton*>(bb.GetDlgItem(IDC_CHECK_ERASE_ALL))->GetCheck(), c.mode) << c.name;
    EXPECT_EQ(g_arrConfiguredPorts, c.ports) << c.name;
    EXPECT_EQ(g_pDownloadsDlg, &bb);
    // The lists the page fills, and the selections of its data members.
    ASSERT_EQ(bb.m_cmbErase.GetCount(), 2);
    CString text;
    bb.m_cmbErase.GetLBText(1, text);
    EXPECT_EQ(text, L"Upgrade FW and Clear Data");
    EXPECT_EQ(bb.m_cmbErase.GetCurSel(), 0);
    bb.m_cmbBaud.GetWindowText(text);
    EXPECT_EQ(text, L"921600");
    bb.m_cmbEmergency.GetWindowText(text);
    EXPECT_EQ(text, L"AUTO");
    EXPECT_EQ(bb.m_listDevice.GetColumnCount(), 2);
    EXPECT_EQ(bb.m_listDevice.GetColumnWidth(0), 110);
    EXPECT_EQ(bb.m_listDevice.GetColumnWidth(1), 1000);
  }
}

TEST_F(PagesTest, EraseAllToggleIsWrittenToConfigIni) {
  WriteFile("Config.ini", "[SETTING]\r\nDownLoadMode=1\r\n[INFO]\r\nPORT1=COM3\r\n");
  Open();
  CDownloadsDlg& bb = dlg->m_dlgBB;
  auto* box = static_cast<CButton*>(bb.GetDlgItem(IDC_CHECK_ERASE_ALL));
  bb.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CHECK_ERASE_ALL, BN_CLICKED), reinterpret_cast<LPARAM>(box->m_hWnd));
  EXPECT_EQ(bb.m_nDownLoadMode, 0);
  EXPECT_NE(ReadFile("Config.ini").find("DownLoadMode=0"), std::string::npos);
  EXPECT_NE(ReadFile("Config.ini").find("PORT1=COM3"), std::string::npos);
  bb.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CHECK_ERASE_ALL, BN_CLICKED), reinterpret_cast<LPARAM>(box->m_hWnd));
  EXPECT_EQ(bb.m_nDownLoadMode, 1);
  EXPECT_NE(ReadFile("Config.ini").find("DownLoadMode=1"), std::string::npos);
}

TEST_F(PagesTest, ComListFollowsThePortDirectory) {
  WriteFile("Config.ini", kConfig);
  WriteFile("dev5", "");
  WriteFile("dev12", "");
  WriteFile("dev7", "");
  WriteFile("ComPorts.ini", "[Discovery]\r\nAuto=0\r\n[COM12]\r\nDevice=" + native + "/dev12\r\nFriendlyName=USB Serial Device (COM12)\r\n"
                            "[COM5]\r\nDevice=" + native + "/dev5\r\nFriendlyName=Orvex Modem Device (COM5)\r\n"
                            "[COM7]\r\nDevice=" + native + "/dev7\r\nFriendlyName=Bare port\r\n"
                            "[COM9]\r\nDevice=" + native + "/absent\r\nFriendlyName=Gone (COM9)\r\n");
  Open();
  CDownloadsDlg& bb = dlg->m_dlgBB;
  auto items = [&] {
    std::vector<CString> v;
    for (int i = 0; i < bb.m_cmbCom.GetCount(); ++i) {
      CString t;
      bb.m_cmbCom.GetLBText(i, t);
      v.push_back(t);
    }
    return v;
  };
  EXPECT_EQ(bb.m_cmbCom.GetCount(), 0);  // filled when the operator opens it
  bb.m_cmbCom.ShowDropDown(TRUE);       // the drop-down notification refills it
  EXPECT_EQ(items(), (std::vector<CString>{L"USB", L"5", L"7", L"12"}));
  EXPECT_EQ(bb.m_cmbCom.GetCurSel(), 0);
  EXPECT_EQ(bb.m_nComIndex, 3);
  EXPECT_FALSE(bb.m_cmbCom.IsWindowEnabled());  // enabled only once a package is loaded
  // "USB" gives the engines port 0; the next data exchange selects the last port.
  bb.ApplyPortSettings();
  EXPECT_EQ(bb.m_portSettings.port, 0);
  bb.UpdateData(FALSE);
  bb.ApplyPortSettings();
  EXPECT_EQ(bb.m_portSettings.port, 12);
  EXPECT_EQ(bb.m_portSettings.mtkPort, 12);
  EXPECT_EQ(bb.m_dmss.m_nComPort, 12);
  EXPECT_EQ(bb.m_dmss.m_nBaud, 921600);
  EXPECT_EQ(bb.m_dmss.m_hOwner, bb.GetSafeHwnd());
  EXPECT_EQ(bb.m_dmss.m_nPortIndex, 1);
  // A port that goes away is gone at the next opening.
  platform::RemovePath(folder + L"\\dev12");
  bb.m_bPackageReady = true;
  bb.RefreshPortCombo();
  EXPECT_EQ(items(), (std::vector<CString>{L"USB", L"5", L"7"}));
  EXPECT_TRUE(bb.m_cmbCom.IsWindowEnabled());
}

TEST_F(PagesTest, BaudIndexGivesRateAndMediaTekCode) {
  struct Case {
    int index, rate, code;
  } cases[] = {{0, 9600, 8},   {1, 19200, 7},  {2, 38400, 6}, {3, 57600, 5},  {4, 115200, 4},
               {5, 230400, 3}, {6, 460800, 2}, {7, 921600, 1}, {8, 460800, 2}, {-1, 460800, 2}};
  WriteFile("Config.ini", kConfig);
  Open();
  CDownloadsDlg& bb = dlg->m_dlgBB;
  for (const Case& c : cases) {
    bb.m_nBaudIndex = c.index;
    bb.ApplyPortSettings();
    EXPECT_EQ(bb.m_portSettings.baudRate, c.rate) << c.index;
    EXPECT_EQ(bb.m_portSettings.mtkBaudCode, c.code) << c.index;
  }
  // The MediaTek engine searching its port itself gets port 0 whatever the list shows.
  bb.m_nPlatform = 0;
  bb.m_nMtkCommMethod = 1;
  bb.m_portSettings.mtkPort = 9;
  bb.ApplyPortSettings();
  EXPECT_EQ(bb.m_portSettings.mtkPort, 0);
}

TEST_F(PagesTest, DeviceRowsKeepCountingAndComeFromAnyThread) {
  WriteFile("Config.ini", kConfig);
  Open();
  CDownloadsDlg& bb = dlg->m_dlgBB;
  bb.AddLogLine(L"first");
  bb.AddLogLine(L"second");
  ASSERT_EQ(bb.m_listDevice.GetItemCount(), 2);
  EXPECT_EQ(bb.m_listDevice.GetItemText(1, 0), L"2");
  EXPECT_EQ(bb.m_listDevice.GetItemText(1, 1), L"second");
  EXPECT_TRUE(bb.m_listDevice.GetCheck(1));
  EXPECT_EQ(bb.m_listDevice.GetNextItem(-1, LVNI_SELECTED), 1);
  EXPECT_EQ(bb.m_listDevice.GetTextColor(), 0x800080u);
  bb.m_listDevice.DeleteAllItems();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    bb.AddLogLine(L"from the engine");
    CDownloadsDlg::ShowStatusText(L"status from the engine");
    done = true;
  });
  EXPECT_TRUE(WaitPumping([&] { return done.load(); }, 5000));
  worker.join();
  ASSERT_EQ(bb.m_listDevice.GetItemCount(), 1);
  EXPECT_EQ(bb.m_listDevice.GetItemText(0, 0), L"3");
  CString status;
  bb.m_editStatus.GetWindowText(status);
  EXPECT_EQ(status, L"status from the engine");
}

TEST_F(PagesTest, EnableControlsLeavesLoadUsable) {
  WriteFile("Config.ini", kConfig);
  Open();
  CDownloadsDlg& bb = dlg->m_dlgBB;
  struct Case {
    int mode;
    bool others;  // Start, Stop, COM and erase lists
  } cases[] = {{0, false}, {2, false}, {1, true}, {7, true}};
  for (const Case& c : cases) {
    bb.EnableControls(c.mode);
    EXPECT_TRUE(bb.m_btnLoad.IsWindowEnabled()) << c.mode;
    for (CWnd* w : std::initializer_list<CWnd*>{&bb.m_btnStart, &bb.m_btnStop, &bb.m_cmbCom, &bb.m_cmbErase})
      EXPECT_EQ(w->IsWindowEnabled() != FALSE, c.others) << c.mode;
    EXPECT_FALSE(bb.m_cmbBaud.IsWindowEnabled());
    EXPECT_FALSE(bb.m_cmbEmergency.IsWindowEnabled());
  }
}

TEST(PagesErase, KeptPartitionsOfEachEraseOption) {
  EXPECT_EQ(CDownloadsDlg::KeptPartitionNames(0),
            (std::vector<CString>{L"\"nvm\"", L"\"dunm_param\"", L"\"fota_pkg\"", L"\"fota_param\"", L"\"factory_a\"",
                                  L"\"factory_b\""}));
  EXPECT_EQ(CDownloadsDlg::KeptPartitionNames(1),
            (std::vector<CString>{L"\"dunm_param\"", L"\"fota_pkg\"", L"\"fota_param\"", L"\"factory_a\"",
                                  L"\"factory_b\""}));
}

TEST_F(PagesTest, TheApplicationRunsTheMainDialogUntilItIsClosed) {
  WriteFile("Config.ini", kConfig);
  CDownloadsApp app;
  EXPECT_EQ(AfxGetApp(), &app);
  EXPECT_EQ(app.m_dwRestartManagerSupportFlags, AFX_RESTART_MANAGER_SUPPORT_RESTART);
  QString title;
  bool wasVisible = false;
  QTimer::singleShot(100, [&] {
    CWnd* main = AfxGetMainWnd();
    ASSERT_NE(main, nullptr);
    title = main->widget()->windowTitle();
    wasVisible = main->IsWindowVisible() != FALSE;
    main->SendMessage(WM_CLOSE);  // the window's close box
  });
  // The modal dialog runs the program; when it closes InitInstance ends it.
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(title, QStringLiteral("Corvane_V1.29"));
  EXPECT_TRUE(wasVisible);
  EXPECT_EQ(AfxGetMainWnd(), nullptr);
  EXPECT_TRUE(boxes.empty());
}
