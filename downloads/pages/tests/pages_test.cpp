// The main dialog and the BB page: tabs, F1, the BB page's layout, Config.ini and the COM list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFontDatabase>
#include <QRawFont>
#include <QScreen>
#include <QFontMetricsF>
#include <QImage>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <set>
#include <sys/stat.h>
#include <thread>

#include "pages/DownloadsApp.h"
#include "pages/DownloadsDlgALL.h"
#include "package_libraries.h"
#include "platform/paths.h"

using namespace platform::ui;

namespace {

// Gives each test its own temporary program folder, a recorder for message boxes and a slot for
// the main dialog. A test writes its settings files first and then calls Open, because the pages
// read them while they are created.
class PagesTest : public ::testing::Test {
 protected:
  // Order matters here: the folder must exist before it becomes the program folder, and the
  // libraries must be in it before a test opens the dialog.
  void SetUp() override {
    EnsureApplication();
    folder = platform::MakeTempFolder(L"pages");
    ASSERT_FALSE(folder.IsEmpty());
    native = platform::NativePath(folder);
    platform::SetProgramFolder(folder);
    InstallPackageLibraries(native);
    // Boxes are answered with IDOK at once and only their texts are kept, so a test can check what
    // was said without anything blocking.
    previousBox = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
      boxes.push_back(r.text);
      return IDOK;
    });
  }
  // The dialog goes first, while its folder and the message handler are still there. The handler
  // captures this fixture, so it has to be replaced before the fixture ends.
  void TearDown() override {
    dlg.reset();
    platform::SetMessageBoxHandler(previousBox);
    platform::SetProgramFolder(L"");
    platform::RemoveTree(folder);
  }
  // Replaces the file if it exists. Binary mode keeps the \r\n line ends just as the test wrote
  // them.
  void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream f(native + "/" + name, std::ios::binary);
    f << text;
  }
  // A file that does not exist reads as an empty string, which WaitForStarted and the F1 tests
  // take to mean that no program has run.
  std::string ReadFile(const std::string& name) {
    std::ifstream f(native + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // May be called again within a test: assigning the new object destroys the previous dialog, and
  // only then is the new window created. The short event loop lets showing and layout finish
  // before the checks.
  void Open() {
    dlg = std::make_unique<CDownloadsDlgALL>();
    ASSERT_TRUE(dlg->Create(IDD_DOWNLOADS_ALL_DIALOG));
    dlg->ShowWindow(SW_SHOW);
    ProcessEventsFor(20);
  }
  // The Qt tab bar inside the tab control, found again on each call because Open replaces the
  // dialog.
  QTabBar* Bar() { return dlg->m_tab.widget()->findChild<QTabBar*>(); }
  // Sends a real mouse click to the middle of the tab, so the switch runs through the control's
  // own notifications rather than a direct call.
  void ClickTab(int i) { QTest::mouseClick(Bar(), Qt::LeftButton, Qt::NoModifier, Bar()->tabRect(i).center()); }
  // Maps a tab index to its page in tab order; the index must be 0 to 3, as it is not checked.
  CDialogEx* Page(int i) {
    CDialogEx* pages[] = {&dlg->m_dlgBB, &dlg->m_dlgMCU, &dlg->m_dlgBLE, &dlg->m_dlgCAN};
    return pages[i];
  }
  // A stand-in side program that notes its name in a file when it runs.
  void PlaceProgram(const std::string& name) {
    // The result is ignored, so a folder that already exists does no harm.
    mkdir((native + "/Mutil_Tool").c_str(), 0755);
    const std::string path = native + "/Mutil_Tool/" + name;
    {
      // The inner scope closes the script before it is made executable and run; Linux refuses to
      // execute a file that is still open for writing.
      std::ofstream f(path);
      // For BBUpgrade the second line of the script is: echo BBUpgrade >> "<folder>/started.txt".
      // It appends, so a test that starts several programs must delete started.txt in between.
      f << "#!/bin/sh\necho " << name << " >> \"" << native << "/started.txt\"\n";
    }
    chmod(path.c_str(), 0755);
  }
  // The side program runs as a process of its own, so its output is polled: up to 500 tries of 10
  // ms, about 5 seconds. Returns as soon as there is text, or an empty string when the time runs
  // out.
  std::string WaitForStarted() {
    std::string text;
    for (int i = 0; i < 500 && text.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      text = ReadFile("started.txt");
    }
    return text;
  }
  // Lies under the working directory and not in the temporary folder, so the pictures are still
  // there after TearDown.
  static QString PngFolder() {
    const QString dir = QDir::currentPath() + QStringLiteral("/downloads_pages");
    QDir().mkpath(dir);
    return dir;
  }

  CString folder;
  // The same folder as a native path, for the standard streams, mkdir and chmod.
  std::string native;
  // Texts of the message boxes in the order they appeared; tests that open several dialogs clear
  // it between steps.
  std::vector<CString> boxes;
  platform::MessageBoxHandler previousBox;
  std::unique_ptr<CDownloadsDlgALL> dlg;
};

// The smallest settings that open without a message box: a valid mode and no ports. Without
// DownLoadMode the page reports a failed read, which would upset the tests that expect no boxes.
const char* const kConfig = "[SETTING]\r\nDownLoadMode=0\r\n";

}  // namespace

TEST_F(PagesTest, OpensTitledWithFourTabsAndTheBBPageShown) {
  WriteFile("Config.ini", kConfig);
  Open();
  EXPECT_EQ(dlg->widget()->windowTitle(), QStringLiteral("Corvane_V1.29"));
  ASSERT_EQ(dlg->m_tab.GetItemCount(), 4);
  // The trailing spaces of "BB " and "CAN " belong to the captions and are compared too.
  const wchar_t* texts[] = {L"BB ", L"MCU", L"BLE", L"CAN "};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dlg->m_tab.GetItemText(i), texts[i]);
  EXPECT_EQ(dlg->m_tab.GetCurSel(), 0);
  EXPECT_EQ(dlg->m_nCurTab, 0);
  EXPECT_TRUE(dlg->m_dlgBB.IsWindowVisible());
  // All four pages exist from the start and are only shown or hidden, which is why a handle is
  // required even for the hidden ones.
  for (int i = 1; i < 4; ++i) {
    ASSERT_NE(Page(i)->GetSafeHwnd(), nullptr) << i;
    EXPECT_FALSE(Page(i)->IsWindowVisible()) << i;
  }
  // The pages are children of the tab control, inside its margins.
  CRect client;
  dlg->GetClientRect(&client);
  for (int i = 0; i < 4; ++i) {
    // With a client area of 1000 x 600, for example, a page is 997 x 579 at 1, 20. That leaves 2
    // pixels free at the right and 1 at the bottom.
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
  // BB is shown at the start, so it comes last; that way each click really changes the page, the
  // return to BB included.
  for (int i : {1, 2, 3, 0}) {
    ClickTab(i);
    EXPECT_EQ(dlg->m_tab.GetCurSel(), i);
    EXPECT_EQ(dlg->m_nCurTab, i);
    // Checks all four pages after each click, so a page that was left visible under the new one is
    // caught as well.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(Page(k)->IsWindowVisible() != FALSE, k == i) << "tab " << i << " page " << k;
    const QImage shot = dlg->widget()->grab().toImage();
    EXPECT_TRUE(shot.save(PngFolder() + QStringLiteral("/%1.png").arg(QLatin1String(names[i]))));
  }
}

TEST_F(PagesTest, F1StartsTheSideProgramOfThePageOnShow) {
  WriteFile("Config.ini", kConfig);
  struct Case {
    int tab;
    // Tabs 1 and 2 share one program, so the folder is emptied after each case to make sure that
    // each start finds only its own script.
    const char* program;
  } cases[] = {{0, "BBUpgrade"}, {1, "Ostrel"}, {2, "Ostrel"}, {3, "Wendle"}};
  for (const Case& c : cases) {
    PlaceProgram(c.program);
    // Clears the note of the case before; otherwise WaitForStarted would return that old text at
    // once.
    platform::RemovePath(folder + L"\\started.txt");
    Open();
    if (c.tab != 0) ClickTab(c.tab);
    // F1 in a control of the page travels up to the main dialog.
    QWidget* target = c.tab == 0 ? dlg->m_dlgBB.m_cmbErase.widget() : Page(c.tab)->widget();
    // For BB the key goes to the erase list, a control inside the page, and for the other tabs to
    // the page itself, so both depths of the way up to the main dialog are covered.
    QTest::keyClick(target, Qt::Key_F1);
    // The newline comes from echo. An exact match also shows that the program had not been noted
    // twice by the time the file was read.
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
    // Cleared after the tab click and before the key, so the single box counted below comes from
    // F1 on this page.
    boxes.clear();
    QTest::keyClick(Page(tab)->widget(), Qt::Key_F1);
    ASSERT_EQ(boxes.size(), 1u) << tab;
    EXPECT_EQ(boxes[0], L"Target does not Exist\u3002");
    // The key must neither close nor hide the page after the message.
    EXPECT_TRUE(Page(tab)->IsWindowVisible());
  }
  // No script was placed, so the file must not exist, and ReadFile gives an empty string for that.
  EXPECT_EQ(ReadFile("started.txt"), "");
}

TEST_F(PagesTest, BBControlsStandAtTheirPlaces) {
  WriteFile("Config.ini", kConfig);
  Open();
  CDownloadsDlg& bb = dlg->m_dlgBB;
  // These base units fix all the numbers below: a horizontal dialog unit is 7/4 pixels and a
  // vertical one 14/8, so both are 1.75. With another font the expected places would not hold.
  ASSERT_EQ(bb.BaseUnits().cx, 7);   // MS Shell Dlg 9
  ASSERT_EQ(bb.BaseUnits().cy, 14);
  ASSERT_EQ(dlg->BaseUnits().cy, 13);  // MS Shell Dlg 8
  // Places in pixels of the page, worked out from the dialog units of the page's resource.
  struct Case {
    int id;
    // The edges are scaled and rounded, and the size is their difference. The status field runs
    // from 7 to 518 units: 12.25 gives 12, 906.5 gives 907, and the width is 895, whereas scaling
    // 511 alone would give 894.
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
  // The edges at 176 and 235 units become 308 and 411 pixels, which leaves 103. The height is left
  // out because it depends on the closed list.
  EXPECT_EQ(bb.GetDlgItem(IDC_COMBO_COM)->widget()->width(), 103);
  // On the picture of the window (the page sits at 1, 20): the list is white inside and the
  // page's button face shows just left of it and between the progress bar and the status field.
  const QImage shot = dlg->widget()->grab().toImage();
  // Takes page coordinates and adds the page's offset in the window. The mask drops the alpha byte
  // so that only red, green and blue are compared.
  auto at = [&](int x, int y) { return shot.pixel(1 + x, 20 + y) & 0xFFFFFF; };
  const QRgb face = qRgb(240, 240, 240) & 0xFFFFFF;
  EXPECT_EQ(at(500, 200), qRgb(255, 255, 255) & 0xFFFFFF);  // inside the list
  EXPECT_EQ(at(8, 200), face);                               // left of the list
  // The bar covers rows 352 to 381 and the status field begins at 389, so row 385 lies in the gap
  // of 7 pixels.
  EXPECT_EQ(at(500, 385), face);                             // between the bar and the status
  EXPECT_NE(at(500, 366), face);                             // the progress bar
  // The whole page, down to Start and Stop, fits in the main dialog.
  EXPECT_LE(bb.m_btnStart.widget()->geometry().bottom(), bb.widget()->height());
  // Hidden controls stay hidden; the emergency list is disabled too.
  for (int id : {IDC_CHECK_ERASE_ALL, IDC_COMBO_BAUD, IDC_COMBO_EMERGENCY, IDC_EDIT_ORDER})
    EXPECT_FALSE(bb.GetDlgItem(id)->IsWindowVisible()) << id;
  // Enabled state is a separate flag from visibility, so being hidden does not prove this.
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
    // Upper limit for the font's height in pixels; the check lets it be up to 2 pixels less, so 22
    // accepts 20 to 22.
    int cellHeight;
    int weight;
  } cases[] = {
      {&dlg->m_dlgBB.m_btnStart, 22, 600},   {&dlg->m_dlgBB.m_btnLoad, 18, 600},
      {&dlg->m_dlgBB.m_btnStop, 18, 600},    {&dlg->m_dlgBB.m_editElapsed, 16, 600},
      {&dlg->m_dlgBB.m_editStatus, 18, 500}, {&dlg->m_dlgBB.m_staticWarning, 20, 500},
  };
  for (const Case& c : cases) {
    const QFont f = c.control->widget()->font();
    // Liberation Sans has the same character widths as Arial and stands in for it where Arial is
    // not installed.
    EXPECT_EQ(f.family(), QStringLiteral("Liberation Sans"));
    EXPECT_LE(QFontMetrics(f).height(), c.cellHeight);
    EXPECT_GE(QFontMetrics(f).height(), c.cellHeight - 2);
    EXPECT_EQ(f.weight(), c.weight);
  }
}

TEST_F(PagesTest, ConfigIniReachesThePage) {
  // The cases pin down three rules. Any nonzero mode counts as 1, so 5 gives 1. An empty PORT1
  // leaves the whole port list empty even if PORT2 is set, while gaps after a filled PORT1 are
  // skipped. A missing mode brings up the message and counts as 0, but the ports are still read.
  struct Case {
    const char* name;
    const char* config;  // nullptr: no Config.ini
    // True if the message about the unreadable mode is expected.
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
    // Removes the file of the case before, which the case without a file depends on.
    platform::RemovePath(folder + L"\\Config.ini");
    if (c.config) WriteFile("Config.ini", c.config);
    boxes.clear();
    Open();
    CDownloadsDlg& bb = dlg->m_dlgBB;
    EXPECT_EQ(boxes.size(), c.modeBox ? 1u : 0u) << c.name;
    // The count above is only an EXPECT, so the test goes on after a mismatch and must not index
    // an empty vector.
    if (c.modeBox && !boxes.empty()) {
      EXPECT_EQ(boxes[0], L"Read download mode config file fail!");
    }
    EXPECT_EQ(bb.m_nDownLoadMode, c.mode) << c.name;
    // The erase-all box mirrors the mode, checked for 1 and clear for 0.
    EXPECT_EQ(static_cast<CButton*>(bb.GetDlgItem(IDC_CHECK_ERASE_ALL))->GetCheck(), c.mode) << c.name;
    EXPECT_EQ(g_arrConfiguredPorts, c.ports) << c.name;
    // The global must point to the page of the newest dialog, although the loop has replaced the
    // dialog several times.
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
  // The box is hidden on the page, so the test sends the notification that a click would cause
  // instead of clicking. The handler flips the mode and writes it to the file.
  bb.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CHECK_ERASE_ALL, BN_CLICKED), reinterpret_cast<LPARAM>(box->m_hWnd));
  EXPECT_EQ(bb.m_nDownLoadMode, 0);
  EXPECT_NE(ReadFile("Config.ini").find("DownLoadMode=0"), std::string::npos);
  // Writing the mode must leave the other sections of the file as they were.
  EXPECT_NE(ReadFile("Config.ini").find("PORT1=COM3"), std::string::npos);
  // A second notification turns the mode back to 1, so the handler toggles and does not just
  // clear.
  bb.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_CHECK_ERASE_ALL, BN_CLICKED), reinterpret_cast<LPARAM>(box->m_hWnd));
  EXPECT_EQ(bb.m_nDownLoadMode, 1);
  EXPECT_NE(ReadFile("Config.ini").find("DownLoadMode=1"), std::string::npos);
}

TEST_F(PagesTest, ComListFollowsThePortDirectory) {
  WriteFile("Config.ini", kConfig);
  WriteFile("dev5", "");
  WriteFile("dev12", "");
  WriteFile("dev7", "");
  // Describes the ports by hand with discovery off, so the result does not depend on the machine.
  // COM12 stands first to test the sorting, COM7 has no number in its friendly name, and the
  // device of COM9 does not exist.
  WriteFile("ComPorts.ini", "[Discovery]\r\nAuto=0\r\n[COM12]\r\nDevice=" + native + "/dev12\r\nFriendlyName=USB Serial Device (COM12)\r\n"
                            "[COM5]\r\nDevice=" + native + "/dev5\r\nFriendlyName=Orvex Modem Device (COM5)\r\n"
                            "[COM7]\r\nDevice=" + native + "/dev7\r\nFriendlyName=Bare port\r\n"
                            "[COM9]\r\nDevice=" + native + "/absent\r\nFriendlyName=Gone (COM9)\r\n");
  Open();
  CDownloadsDlg& bb = dlg->m_dlgBB;
  // Reads the whole list as it is now, so it can be compared before and after a refresh.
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
  // The ports are sorted by number, not as text, which would put 12 before 5. COM9 is left out
  // because its device file is absent.
  EXPECT_EQ(items(), (std::vector<CString>{L"USB", L"5", L"7", L"12"}));
  EXPECT_EQ(bb.m_cmbCom.GetCurSel(), 0);
  // The member already holds 3, the last of the four entries, while the list still shows entry 0.
  // The two differ until the data exchange below.
  EXPECT_EQ(bb.m_nComIndex, 3);
  EXPECT_FALSE(bb.m_cmbCom.IsWindowEnabled());  // enabled only once a package is loaded
  // "USB" gives the engines port 0; the next data exchange selects the last port.
  bb.ApplyPortSettings();
  EXPECT_EQ(bb.m_portSettings.port, 0);
  // FALSE copies the members to the controls, so index 3 becomes the selection and the port that
  // is read next is 12.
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
  // Set by hand in place of loading a package, because the refresh enables the list only when this
  // flag is set.
  bb.m_bPackageReady = true;
  bb.RefreshPortCombo();
  EXPECT_EQ(items(), (std::vector<CString>{L"USB", L"5", L"7"}));
  EXPECT_TRUE(bb.m_cmbCom.IsWindowEnabled());
}

TEST_F(PagesTest, BaudIndexGivesRateAndMediaTekCode) {
  struct Case {
    // For indexes 0 to 7 the code is 8 minus the index, so index 4 gives 115200 and code 4.
    // Indexes outside that range, here 8 and -1, fall back to 460800 and code 2, the same as index
    // 6.
    int index, rate, code;
  } cases[] = {{0, 9600, 8},   {1, 19200, 7},  {2, 38400, 6}, {3, 57600, 5},  {4, 115200, 4},
               {5, 230400, 3}, {6, 460800, 2}, {7, 921600, 1}, {8, 460800, 2}, {-1, 460800, 2}};
  WriteFile("Config.ini", kConfig);
  Open();
  CDownloadsDlg& bb = dlg->m_dlgBB;
  for (const Case& c : cases) {
    // Set directly, without a data exchange, so that indexes the list cannot offer can be tried
    // too.
    bb.m_nBaudIndex = c.index;
    bb.ApplyPortSettings();
    EXPECT_EQ(bb.m_portSettings.baudRate, c.rate) << c.index;
    EXPECT_EQ(bb.m_portSettings.mtkBaudCode, c.code) << c.index;
  }
  // The MediaTek engine searching its port itself gets port 0 whatever the list shows.
  bb.ChooseRoad(BBRoad::MediaTek);
  bb.m_nMtkCommMethod = 1;
  // A leftover value, so the 0 expected below proves that the call overwrites it.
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
  // The newest row is the selected one, so the selection moves on with each line.
  EXPECT_EQ(bb.m_listDevice.GetNextItem(-1, LVNI_SELECTED), 1);
  EXPECT_EQ(bb.m_listDevice.GetTextColor(), 0x800080u);
  // Empties the list but not the row counter; the next line is therefore numbered 3 although it is
  // the only row.
  bb.m_listDevice.DeleteAllItems();
  // Atomic because the worker sets it while the main thread polls it.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    bb.AddLogLine(L"from the engine");
    CDownloadsDlg::ShowStatusText(L"status from the engine");
    done = true;
  });
  // The main thread keeps handling events while it waits, so work that the worker hands to the
  // window's thread can be carried out. Joining first would stop those events for as long as the
  // worker runs.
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
    // The expected state of the four controls that follow the mode; Load stays enabled in all the
    // cases.
    bool others;  // Start, Stop, COM and erase lists
  } cases[] = {{0, false}, {2, false}, {1, true}, {7, true}};
  // The two disabling modes come first, so modes 1 and 7 have to switch the controls back on.
  for (const Case& c : cases) {
    bb.EnableControls(c.mode);
    EXPECT_TRUE(bb.m_btnLoad.IsWindowEnabled()) << c.mode;
    for (CWnd* w : std::initializer_list<CWnd*>{&bb.m_btnStart, &bb.m_btnStop, &bb.m_cmbCom, &bb.m_cmbErase})
      EXPECT_EQ(w->IsWindowEnabled() != FALSE, c.others) << c.mode;
    // The baud and emergency lists stay disabled, even in the modes that enable the others.
    EXPECT_FALSE(bb.m_cmbBaud.IsWindowEnabled());
    EXPECT_FALSE(bb.m_cmbEmergency.IsWindowEnabled());
  }
}

TEST(PagesErase, KeptPartitionsOfEachEraseOption) {
  // The names include their quotation marks. Option 0 keeps "nvm" as well; option 1, the entry
  // "Upgrade FW and Clear Data", leaves it out of the kept names and so differs in that one
  // partition.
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
  // InitInstance does not return while the dialog is open, so the checks on the open window have
  // to run from a timer inside its event loop.
  QTimer::singleShot(100, [&] {
    CWnd* main = AfxGetMainWnd();
    ASSERT_NE(main, nullptr);
    // Title and visibility are copied out here because the window no longer exists when
    // InitInstance returns.
    title = main->widget()->windowTitle();
    wasVisible = main->IsWindowVisible() != FALSE;
    main->SendMessage(WM_CLOSE);  // the window's close box
  });
  // The modal dialog runs the program; when it closes InitInstance ends it.
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(title, QStringLiteral("Corvane_V1.29"));
  EXPECT_TRUE(wasVisible);
  // The main window pointer must be cleared with the dialog, or it would point to a destroyed
  // window.
  EXPECT_EQ(AfxGetMainWnd(), nullptr);
  EXPECT_TRUE(boxes.empty());
}

namespace {

// Arial's advance widths (units of its 2048-unit em), regular and bold, for the characters of
// the BB page's captions; Windows draws a font of width W at W / average x these.
struct Advance {
  wchar_t c;
  int units;
};
// Holds only the characters that the measured captions need. A caption with a new character needs
// an entry here or in the bold table, and WindowsWidth fails the test if it is missing.
const Advance kArialRegular[] = {
    {' ', 569},  {'.', 569},  {'1', 1139}, {'2', 1139}, {'3', 1139}, {':', 569},  {'A', 1366}, {'B', 1366},
    {'D', 1479}, {'F', 1251}, {'L', 1139}, {'M', 1706}, {'N', 1479}, {'O', 1593}, {'P', 1366}, {'S', 1366},
    {'T', 1251}, {'U', 1479}, {'W', 1933}, {'Y', 1366}, {'a', 1139}, {'b', 1139}, {'c', 1024}, {'d', 1139},
    {'e', 1139}, {'f', 569},  {'g', 1139}, {'h', 1139}, {'i', 455},  {'l', 455},  {'m', 1706}, {'n', 1139},
    {'o', 1139}, {'p', 1139}, {'r', 682},  {'s', 1024}, {'t', 569},  {'u', 1139}, {'v', 1024}, {'w', 1479}};
const Advance kArialBold[] = {
    {' ', 569},  {'.', 569},  {'1', 1139}, {'2', 1139}, {'3', 1139}, {':', 682},  {'A', 1479}, {'B', 1479},
    {'D', 1479}, {'F', 1251}, {'L', 1251}, {'M', 1706}, {'N', 1479}, {'O', 1593}, {'P', 1366}, {'S', 1366},
    {'T', 1251}, {'U', 1479}, {'W', 1933}, {'Y', 1366}, {'a', 1139}, {'b', 1251}, {'c', 1139}, {'d', 1251},
    {'e', 1139}, {'f', 682},  {'g', 1251}, {'h', 1251}, {'i', 569},  {'l', 569},  {'m', 1821}, {'n', 1251},
    {'o', 1251}, {'p', 1251}, {'r', 797},  {'s', 1139}, {'t', 682},  {'u', 1251}, {'v', 1139}, {'w', 1593}};

// Adds up the advances and scales them by the requested average width. "Stop" in bold at width 7
// is 1366 + 682 + 1251 + 1251 = 4550 units, and 7 x 4550 / 983 gives about 32.4 pixels.
double WindowsWidth(const std::wstring& text, int lfWidth, bool bold) {
  const int average = bold ? 983 : 904;  // Arial's and Arial Bold's xAvgCharWidth
  const auto& table = bold ? kArialBold : kArialRegular;
  long units = 0;
  for (wchar_t c : text) {
    bool found = false;
    for (const Advance& a : table) {
      if (a.c == c) {
        units += a.units;
        found = true;
      }
    }
    EXPECT_TRUE(found) << static_cast<char>(c);
  }
  // The cast comes before the division, so fractions of a pixel are kept.
  return static_cast<double>(lfWidth) * units / average;
}

}  // namespace

TEST_F(PagesTest, BBCaptionsAreAsWideAsWindowsDrawsThem) {
  WriteFile("Config.ini", kConfig);
  Open();
  CDownloadsDlg& bb = dlg->m_dlgBB;
  struct Case {
    CWnd* control;
    const wchar_t* text;
    // The average character width asked of the font, in pixels; it is the W of the tables'
    // comment.
    int lfWidth;
    bool bold;  // semibold takes Arial Bold, as GDI does
  } cases[] = {
      {&bb.m_btnStart, L"Start ", 8, true},
      {&bb.m_btnLoad, L"Load FW Files", 7, true},
      {&bb.m_btnStop, L"Stop", 7, true},
      {&bb.m_editElapsed, L"123 s", 5, true},
      {&bb.m_editStatus, L"Do not remove USB or terminate the downloading process before it completes.", 8, false},
      {&bb.m_staticWarning, L"Warning: Please DO NOT remove download cable during downloading. ", 10, false},
      {&bb.m_staticWarning, L"This MAY cause the terminal abnormal.", 10, false},
  };
  for (const Case& c : cases) {
    const double windows = WindowsWidth(c.text, c.lfWidth, c.bold);
    // Measures the given text in the control's font, whatever the control shows at the moment, so
    // several texts can be tried on one control.
    const double drawn = QFontMetricsF(c.control->widget()->font()).horizontalAdvance(QString::fromWCharArray(c.text));
    // Compares the ratio, not the pixels, so long and short texts get the same 5 percent. For
    // "Stop" at 32.4 pixels that is roughly 30.8 to 34.0.
    EXPECT_NEAR(drawn / windows, 1.0, 0.05) << CStringA(c.text).GetString() << ": " << drawn << " px, Windows " << windows;
  }
}

TEST_F(PagesTest, TabGoesThroughTheBBControlsInTheTemplatesOrder) {
  WriteFile("Config.ini", kConfig);
  Open();
  CDownloadsDlg& bb = dlg->m_dlgBB;
  // Qt reports a focus widget only for an active window, so the window is activated before the
  // focus is set.
  dlg->widget()->activateWindow();
  bb.m_btnLoad.SetFocus();
  ProcessEventsFor(5);
  std::vector<int> order;
  // Nine steps for eight controls: the last one must be Load again, which shows that the order
  // wraps round.
  for (int i = 0; i < 9; ++i) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    CWnd* owner = nullptr;
    // The focus may sit on an inner widget of a control, so the search climbs through the parents
    // until one belongs to a known control.
    for (QWidget* w = focus; w && !owner; w = w->parentWidget())
      for (int id : {IDC_BUTTON_LOAD, IDC_COMBO_COM, IDC_COMBO_ERASE, IDC_LIST_DEVICE, IDC_EDIT_STATUS,
                     IDC_EDIT_ELAPSED, IDC_BUTTON_START, IDC_BUTTON_STOP})
        if (bb.GetDlgItem(id)->widget() == w) owner = bb.GetDlgItem(id);
    // A widget outside the eight controls, such as the tab strip, is noted as 0 and makes the
    // comparison fail.
    order.push_back(owner ? owner->GetDlgCtrlID() : 0);
    // The key goes to the widget that has the focus now, so each step starts where the last one
    // ended.
    QTest::keyClick(focus, Qt::Key_Tab);
    ProcessEventsFor(2);
  }
  // The visible tab stops in template order, the device list one of them; the tab strip none.
  EXPECT_EQ(order, (std::vector<int>{IDC_BUTTON_LOAD, IDC_COMBO_COM, IDC_COMBO_ERASE, IDC_LIST_DEVICE, IDC_EDIT_STATUS,
                                     IDC_EDIT_ELAPSED, IDC_BUTTON_START, IDC_BUTTON_STOP, IDC_BUTTON_LOAD}));
}

TEST_F(PagesTest, TheMaximiseBoxMaximisesTheMainWindow) {
  WriteFile("Config.ini", kConfig);
  Open();
  const QSize normal = dlg->widget()->size();
  EXPECT_TRUE(dlg->widget()->windowFlags() & Qt::WindowMaximizeButtonHint);
  // A window manager offers no maximise box for a window of one fixed size.
  EXPECT_NE(dlg->widget()->maximumSize(), dlg->widget()->minimumSize());
  // The window may grow but not shrink below its normal size, so no control can be cut off.
  EXPECT_EQ(dlg->widget()->minimumSize(), normal);
  // Measured relative to the main window, so a shift of the page or the tab control would show as
  // well.
  const QPoint start = dlg->m_dlgBB.m_btnStart.widget()->mapTo(dlg->widget(), QPoint(0, 0));
  dlg->ShowWindow(SW_MAXIMIZE);
  ProcessEventsFor(20);
  EXPECT_TRUE(dlg->IsZoomed());
  // It fills the screen (here the virtual screen of the tests).
  EXPECT_EQ(dlg->widget()->frameGeometry().size(), dlg->widget()->screen()->availableGeometry().size());
  // The controls stay where they are, as in a maximised Windows dialog.
  EXPECT_EQ(dlg->m_dlgBB.m_btnStart.widget()->mapTo(dlg->widget(), QPoint(0, 0)), start);
  // Restoring must bring back the exact size from before, not just end the maximised state.
  dlg->ShowWindow(SW_RESTORE);
  ProcessEventsFor(20);
  EXPECT_FALSE(dlg->IsZoomed());
  EXPECT_EQ(dlg->widget()->size(), normal);
}

namespace {

// The wide texts of the suite's own sources (not its tests): every L"..." literal, its escapes
// read as the compiler reads them.
std::vector<std::u32string> ProductTexts() {
  // One entry per literal; neighbouring literals that the compiler would join stay separate, which
  // makes no difference for collecting characters.
  std::vector<std::u32string> texts;
  const std::string top = SUITE_SOURCE_DIR;
  std::vector<std::string> files;
  for (const char* dir : {"downloads", "platform", "ostrel", "wendle", "halvrin", "merrowby", "brissel", "plinthor", "modlibs"}) {
    const std::string list = top + "/" + dir;
    QDirIterator it(QString::fromStdString(list), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const std::string path = it.next().toStdString();
      // Tests and benchmarks hold texts that the suite does not show.
      if (path.find("/tests/") != std::string::npos || path.find("/bench/") != std::string::npos) continue;
      files.push_back(path);
    }
  }
  for (const std::string& path : files) {
    std::ifstream in(path, std::ios::binary);
    const std::string src((std::istreambuf_iterator<char>(in)), {});
    // A plain search through the source and not a parser, so a literal inside a comment is picked
    // up too.
    for (size_t at = src.find("L\""); at != std::string::npos; at = src.find("L\"", at + 1)) {
      // Skips an L that ends a longer identifier, since it is then not the prefix of a wide
      // literal.
      if (at > 0 && (std::isalnum(static_cast<unsigned char>(src[at - 1])) || src[at - 1] == '_')) continue;
      std::string raw;
      size_t i = at + 2;
      for (; i < src.size() && src[i] != '"' && src[i] != '\n'; ++i) {
        // Copies the backslash here and the character after it below, so an escaped quote does not
        // end the literal.
        if (src[i] == '\\' && i + 1 < src.size()) raw += src[i++];
        raw += src[i];
      }
      std::u32string text;
      // The bytes are decoded as UTF-8 and then widened, so that each step of the loop below is
      // one whole character.
      const QString utf = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
      const std::u32string chars = utf.toStdU32String();
      for (size_t k = 0; k < chars.size(); ++k) {
        if (chars[k] == U'\\' && k + 1 < chars.size()) {
          const char32_t e = chars[++k];
          if (e == U'u' || e == U'U') {
            const size_t n = e == U'u' ? 4 : 8;
            text.push_back(static_cast<char32_t>(std::stoul(QString::fromStdU32String(chars.substr(k + 1, n)).toStdString(), nullptr, 16)));
            k += n;
          }  // \r, \n, \t, \\, \" and the like are no glyphs
          continue;
        }
        text.push_back(chars[k]);
      }
      texts.push_back(text);
      // Resumes at the closing quote. Otherwise a text that ends in L, such as L"ALL", would match
      // again on its last letter and closing quote.
      at = i;
    }
  }
  return texts;
}

}  // namespace

TEST(PagesGlyphs, EveryTextTheSuiteShowsHasGlyphsInTheInstalledFonts) {
  EnsureApplication();
  const std::vector<std::u32string> texts = ProductTexts();
  // Guards against an empty scan: with a wrong source folder no characters would be collected and
  // the glyph checks would pass without testing anything.
  ASSERT_GT(texts.size(), 500u);
  std::set<char32_t> chars;
  for (const std::u32string& t : texts)
    for (char32_t c : t)
      if (c >= 0x20 && c != 0x7F && c != 0xFFFD) chars.insert(c);
  // This character is known to be in a message of the suite, so finding it shows that the
  // collection works for text beyond ASCII.
  ASSERT_TRUE(chars.count(U'\u3002'));  // "Target does not Exist。"
  std::vector<QRawFont> fonts;
  for (const QString& family : QFontDatabase::families()) {
    QFont f(family);
    // Without this Qt may fill in missing glyphs from other fonts, and a font could seem to have
    // characters that it lacks.
    f.setStyleStrategy(QFont::NoFontMerging);
    fonts.push_back(QRawFont::fromFont(f));
  }
  for (char32_t c : chars) {
    bool found = false;
    // One font with the character is enough; it need not be the font of the control that shows the
    // text.
    for (const QRawFont& f : fonts) found = found || f.supportsCharacter(static_cast<uint>(c));
    EXPECT_TRUE(found) << "no installed font has U+" << std::hex << static_cast<unsigned>(c);
  }
}

TEST_F(PagesTest, AFreshBuildHoldsTheDefaultSettingsAndOpensWithoutABox) {
  // The build's output folder, as a new user finds it.
  const CString out = CString(CStringA(SUITE_OUT_DIR));
  // A setting that the build's default files must contain, with the exact text of its value.
  struct Key {
    const wchar_t *file, *section, *key, *value;
  } keys[] = {
      {L"Config.ini", L"SETTING", L"DownLoadMode", L"0"},
      {L"Config.ini", L"SET", L"Baudrate", L"5"},
      {L"Config.ini", L"SET", L"Baudratecan", L"5"},
      {L"Params_Main.ini", L"QCM", L"COMM_SY_OV", L"0"},
      {L"QuillmarkDownloader.ini", L"Package_Setting", L"DownloadPackage_Type", L"0"},
  };
  for (const Key& k : keys) {
    const CString path = out + L"\\" + k.file;
    ASSERT_TRUE(platform::PathExists(path)) << CStringA(path).GetString();
    // The fallback "absent" differs from all the expected values, so a missing key fails instead
    // of passing as a default.
    EXPECT_EQ(CIniFile(path).ReadString(k.section, k.key, L"absent"), k.value) << CStringA(k.key).GetString();
    std::string bytes;
    platform::ReadFileBytes(path, bytes);
    EXPECT_NE(bytes.find("\r\n"), std::string::npos);  // Windows line ends
  }
  // The dialog works on copies, so nothing it writes can change the files in the build's folder.
  for (const wchar_t* file : {L"Config.ini", L"Params_Main.ini", L"QuillmarkDownloader.ini"})
    ASSERT_TRUE(platform::CopyFileTo(out + L"\\" + file, folder + L"\\" + file));
  Open();
  EXPECT_EQ(dlg->widget()->windowTitle(), QStringLiteral("Corvane_V1.29"));
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(g_arrConfiguredPorts.empty());
  // Closes the dialog before its settings file is replaced.
  dlg.reset();
  // A damaged (cut short) file still gives the page's message.
  WriteFile("Config.ini", "[SETTING]\r\nDownLoa");
  Open();
  // The file breaks off inside the key name, so the mode cannot be found. The list was empty until
  // now, so the one box comes from this opening.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], L"Read download mode config file fail!");
}
