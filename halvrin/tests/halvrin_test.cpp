// Halvrin in a temporary system root: the package reader, Version.cfg, the command line, the
// dialog's buttons and the program itself.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <fstream>

#include "DriverSetup.h"
#include "HalvrinDlg.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/setupapi.h"
#include "platform/utf.h"
#include "platform/winreg.h"
#include "idle_paints.h"
#include "setup_sandbox.h"

using namespace platform::ui;

namespace {

const std::string kData = SUITE_SOURCE_DIR "/halvrin/tests/data";

// One captured message box: its text in UTF-8 and its flags as they were passed.
struct Box {
  std::string text;
  UINT type;
};

// Gives each test a sandbox with its own system root and takes over the message boxes. A test
// places the package and devices, runs the dialog, and then compares the box texts, staged INFs,
// registry values and files. Boxes are recorded in order, so an expected list also fixes the order
// of the messages.
class HalvrinTest : public ::testing::Test, protected SetupSandbox {
 protected:
  void SetUp() override {
    EnsureApplication();
    previous = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
      boxes.push_back(Box{platform::WideToUtf8(r.text.view()), r.type});
      // The hook runs after the box is recorded and before it is answered, so boxes.back() is the
      // box in question and the dialog is still in the middle of its work.
      if (onBox) onBox();
      // The low four bits hold the button set; masking them lets a question with an icon flag
      // count as a question too.
      if ((r.type & 0xF) == MB_YESNO) {
        // A question with no prepared answer gets IDNO, so an unexpected one declines the action
        // instead of blocking the test.
        int answer = answers.empty() ? IDNO : answers.front();
        if (!answers.empty()) answers.pop_front();
        return answer;
      }
      return IDOK;
    });
  }
  void TearDown() override {
    // The handler captures this fixture, so it must be taken out before the fixture is destroyed.
    platform::SetMessageBoxHandler(previous);
    // The command line is kept in a static list that outlives the test; clearing it stops
    // arguments from reaching the next one.
    SetHalvrinCommandLine({});
  }
  bool Exists(const std::string& name) { return platform::PathExists(W(folder + "/" + name)); }
  void CopyIn(const std::string& from, const std::string& to) {
    // Binary mode keeps the CR LF line ends, so that a staged INF can be compared with its source
    // byte for byte. A source that cannot be opened yields empty text.
    std::ifstream f(kData + "/" + from, std::ios::binary);
    Write(to, std::string(std::istreambuf_iterator<char>(f), {}));
  }
  // The package as it ships: the two INF files, Version.cfg, the driver files, the ADB tools.
  void PlacePackage(const std::string& drv = "Drv") {
    for (const char* f : {"ovxdl.inf", "serial.inf", "Version.cfg", "amd64/ovxdl.sys", "i386/ovxdl.sys"})
      CopyIn(std::string("Drv/") + f, drv + "/" + f);
    // Each ADB file holds its own name as content, which lets a test tell that every copy came
    // from the right source.
    for (const char* f : {"adb.exe", "AdbWinApi.dll", "AdbWinUsbApi.dll"}) Write(std::string("ADB/") + f, f);
  }
  // Devices by hardware ID (the instance ID without its last part): their key's values.
  std::map<std::string, std::map<std::string, std::string>> Devices() {
    std::map<std::string, std::map<std::string, std::string>> out;
    const std::string usb = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB";
    for (const std::string& hw : platform::setup::RegistrySubKeys(usb))
      for (const std::string& inst : platform::setup::RegistrySubKeys(usb + "\\" + hw)) {
        // Instances with the same hardware ID share one entry, so the values of the instance read
        // last remain.
        auto& values = out[hw];
        const std::string key = "SYSTEM\\CurrentControlSet\\Enum\\USB\\" + hw + "\\" + inst;
        for (const char* name : {"InfPath", "DriverDesc"}) values[name] = RegText(key, name);
        const DWORD flags = RegDword(key, "ConfigFlags");
        // "-" marks a missing value, which keeps it apart from a ConfigFlags value that exists and
        // is 0.
        values["ConfigFlags"] = flags == kMissing ? "-" : std::to_string(flags);
      }
    return out;
  }
  // Returned when a DWORD cannot be read. A stored value equal to it would look missing too, so
  // tests should not record this number.
  static constexpr DWORD kMissing = 0xDEADBEEF;
  DWORD RegDword(const std::string& key, const char* name) {
    HKEY h;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return kMissing;
    DWORD v = 0, size = 4;
    const LSTATUS r = RegQueryValueExA(h, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
    RegCloseKey(h);
    return r == ERROR_SUCCESS ? v : kMissing;
  }
  void SetRecord(const char* name, DWORD value) {
    HKEY h;
    // A failed assertion in a helper returns from the helper only: the test is marked as failed
    // but its body goes on.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\BlmrPHSDrv", 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(h);
  }
  DWORD Record(const char* name) { return RegDword("SOFTWARE\\BlmrPHSDrv", name); }
  std::vector<std::string> Staged() {
    std::vector<std::string> out;
    // The names come in the order ListFolder gives, and the expected lists are compared in order,
    // so oem0.inf has to come before oem1.inf.
    for (const auto& item : platform::ListFolder(W(folder + "/root/Windows/inf"), L"oem*.inf"))
      out.push_back(platform::WideToUtf8(item.name.view()));
    return out;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (const Box& b : boxes) out.push_back(b.text);
    return out;
  }
  // Runs the program's dialog with a command line; true when it reported success.
  bool Run(std::vector<CStringA> args) {
    // The dialog takes its first argument from index 1, so the program path must be put in front.
    args.insert(args.begin(), CStringA((folder + "/Halvrin").c_str()));
    SetHalvrinCommandLine(args);
    CHalvrinDlg dlg;
    // With an argument, OnInitDialog ends the dialog itself with IDCANCEL after a success as well
    // as a failure; the outcome is in m_bFailed. Calling this helper without an argument while
    // Version.cfg is readable would leave the dialog open.
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    return !dlg.m_bFailed;
  }
  // A present OVXDL port, an OVXDL port seen before and now unplugged, and a composite modem.
  void PlaceDevices() {
    Plug("1-1", "2ecc", "3004");
    Plug("1-2", "2ecc", "3005");
    Plug("1-3", "2ecc", "3017", nullptr, 3);
    // Only the enumeration is wanted, not the set. It has to come before the unplugging below, so
    // that port 1-2 leaves an entry behind and counts as absent rather than unknown.
    HDEVINFO set = SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_ALLCLASSES);  // the system sees them
    SetupDiDestroyDeviceInfoList(set);
    Unplug("1-2");
  }

  // A fresh system root, package and device tree (and no files outside the root), as each case
  // of a table starts.
  void FreshSystem() {
    // The ADB folder is not removed; PlacePackage writes its three files again.
    for (const char* f : {"root", "Drv", "devices", "outside"}) platform::RemoveTree(W(folder + "/" + f));
    // System version 6.1 makes the package use Drv itself, not its Win10 subfolder, and
    // architecture 9 selects the amd64 sections and files.
    SetSystem("6.1.7601", 9);
    PlacePackage();
    PlaceDevices();
  }

  std::vector<Box> boxes;
  // Replies to yes/no boxes, used up from the front, one for each question.
  std::deque<int> answers;
  std::function<void()> onBox;
  platform::MessageBoxHandler previous;
};

// Written in lower case because the comparison with the parsed IDs is case-sensitive.
const char kOvx4[] = "usb\\vid_2ecc&pid_3004";
const char kOvx5[] = "usb\\vid_2ecc&pid_3005";

}  // namespace

// Each row parses one INF as one processor architecture: 9 is x64, 0 is x86 and 6 is Itanium. The
// read result and the IDs are separate checks: ovxdl.inf on 6 is read successfully but serves no
// device, while noversion.inf is not read at all.
TEST_F(HalvrinTest, InfHardwareIdsFollowTheArchitectureDecoration) {
  struct Case {
    int arch;
    const char* file;
    bool read;
    std::vector<CStringA> ids;
  } cases[] = {
      {9, "Drv/ovxdl.inf", true, {kOvx4, kOvx5}},
      {0, "Drv/ovxdl.inf", true, {kOvx4}},
      {6, "Drv/ovxdl.inf", true, {}},  // no Orvex.NTia64 and no undecorated Orvex section
      {9, "Drv/serial.inf", true, {"usb\\vid_2ecc&pid_3017&mi_00", "usb\\vid_2ecc&pid_3017&mi_01"}},
      {0, "Drv/serial.inf", true, {"usb\\vid_2ecc&pid_3017&mi_02"}},  // NTx86.6.1 contains ntx86
      {6, "Drv/serial.inf", true, {"usb\\vid_2ecc&pid_3017&mi_03"}},
      {5, "Drv/serial.inf", true, {"usb\\vid_2ecc&pid_3017&mi_04"}},  // no decoration for others
      // NTamd64.10.0 is not ntamd64: the undecorated section; every line adds its ID again.
      {9, "legacy.inf", true, {"usb\\vid_1234&pid_abcd", "usb\\vid_1234&pid_abcd", "usb\\vid_1234&pid_abcd"}},
      {9, "noversion.inf", false, {}},
      {9, "missing.inf", false, {}},
  };
  for (const Case& c : cases) {
    SetSystem("6.1.7601", c.arch);
    InfEntry entry;
    const std::string path = kData + "/" + c.file;
    // The slash stays with the folder: "x/Drv/ovxdl.inf" is split into "x/Drv/" and "ovxdl.inf".
    entry.folder = CStringA((path.substr(0, path.rfind('/') + 1)).c_str());
    entry.fileName = CStringA(path.substr(path.rfind('/') + 1).c_str());
    EXPECT_EQ(ParseInf(entry), c.read) << c.file << " on " << c.arch;
    EXPECT_EQ(entry.hardwareIds, c.ids) << c.file << " on " << c.arch;
  }
}

TEST_F(HalvrinTest, TheWin10FolderIsChosenByTheSystemVersion) {
  PlacePackage("Drv");
  // The Win10 folder holds a single, different INF, so the names found below tell which folder was
  // scanned.
  CopyIn("legacy.inf", "Drv/Win10/legacy.inf");
  // 10.1.0 is there to show that a major version of 10 is not enough: the folder goes with 10.0
  // only.
  for (const char* version : {"10.0.19045", "6.3.9600", "10.1.0"}) {
    SetSystem(version, 9);
    // The folders are already chosen once the package object is constructed, so the system version
    // has to be set before it.
    DriverPackage package;
    const bool win10 = std::string(version).rfind("10.0", 0) == 0;
    EXPECT_EQ(package.m_drvFolder, CStringA((folder + (win10 ? "\\Drv\\Win10\\" : "\\Drv\\")).c_str())) << version;
    EXPECT_EQ(package.m_adbFolder, CStringA((folder + "\\ADB\\").c_str()));
    EXPECT_TRUE(ScanInfFolder(package, package.m_drvFolder));
    std::vector<CStringA> names;
    // The entry list has ten slots whatever the folder holds, as the size check below confirms;
    // slots without a file name are unused.
    for (const InfEntry& e : package.m_entries)
      if (!e.fileName.IsEmpty()) names.push_back(e.fileName);
    const std::vector<CStringA> expected =
        win10 ? std::vector<CStringA>{"legacy.inf"} : std::vector<CStringA>{"ovxdl.inf", "serial.inf"};
    EXPECT_EQ(names, expected) << version;
    EXPECT_EQ(package.m_entries.size(), 10u);
  }
  // Scanning a folder that does not exist reports false.
  DriverPackage empty;
  EXPECT_FALSE(ScanInfFolder(empty, empty.m_drvFolder + "none\\"));
}

// The rows cover the edges of the text format. In "A Package #143" the number has three digits, so
// the display loop stops after the third and leaves "1.4.3." with its dot. "Plain #12345 7" shows
// four digits though the whole 12345 is kept, and in "Demo #x1 #9" the last '#' is the one that
// counts.
TEST_F(HalvrinTest, VersionCfgGivesTitleNumberAndValueName) {
  struct Case {
    const char* text;  // null: no file
    bool read;
    const char* display;
    const char* valueName;
    int version;
  } cases[] = {
      {"Demo OVXDL Driver #1430", true, "Demo OVXDL Driver - Ver: 1.4.3.0", "OVXDL Version", 1430},
      {"Demo OVXDL Package #1500", true, "Demo OVXDL Package - Ver: 1.5.0.0", "Package Version", 1500},
      {"A Package #143", true, "A Package - Ver: 1.4.3.", "Package Version", 143},
      {"Plain #12345 7", true, "Plain - Ver: 1.2.3.4", "", 12345},
      {"#1430", true, " - Ver: 1.4.3.0", "", 1430},
      {"A#1430", true, " - Ver: 1.4.3.0", "", 1430},
      {"Demo # -42x", true, "Demo - Ver: -.4.2.", "", -42},
      {"Demo #x1 #9", true, "Demo #x1 - Ver: 9.", "", 9},
      {"Demo OVXDL Driver", false, " - Ver: 0.", "OVXDL Version", 0},
      // Only the first 50 bytes are the text: a '#' after them is not seen.
      {"Demo OVXDL Driver, with a much longer title here ... #1430", false, " - Ver: 0.", "OVXDL Version", 0},
      {nullptr, false, " - Ver: 0.", "", 0},
  };
  for (const Case& c : cases) {
    // The file of the previous row is removed first; otherwise the row without a text would read
    // that one.
    platform::RemovePath(W(folder + "/Drv/Version.cfg"));
    if (c.text) Write("Drv/Version.cfg", c.text);
    // Each row needs a new dialog, because ReadPackageVersion leaves the value name alone when no
    // word matches and an earlier row's name would remain. The dialog need not be shown for this
    // call.
    CHalvrinDlg dlg;
    CStringA display;
    EXPECT_EQ(dlg.ReadPackageVersion(display), c.read) << (c.text ? c.text : "(none)");
    EXPECT_EQ(display, c.display) << (c.text ? c.text : "(none)");
    EXPECT_EQ(dlg.m_strValueName, c.valueName) << (c.text ? c.text : "(none)");
    EXPECT_EQ(dlg.m_nPackageVersion, c.version) << (c.text ? c.text : "(none)");
  }
  // The update flag: cleared when the installed version is not lower.
  Write("Drv/Version.cfg", "Demo OVXDL Driver #1430");
  // The numbers lie just below, at and just above the package's 1430: only 1429 leaves the flag at
  // 1.
  for (DWORD installed : {1429u, 1430u, 1431u}) {
    SetRecord("OVXDL Version", installed);
    CHalvrinDlg dlg;
    CStringA display;
    dlg.ReadPackageVersion(display);
    EXPECT_EQ(dlg.m_nUpdateNeeded, installed < 1430 ? 1 : 0) << installed;
  }
}

TEST_F(HalvrinTest, InstallAndUninstallFromTheCommandLine) {
  PlacePackage();
  PlaceDevices();
  // A value under the name "Version", which the installation must delete when it records its own
  // number.
  SetRecord("Version", 7);
  // A system driver that happens to share a name with a file of the package.
  Write("Drv/amd64/usbser.sys", "package's own");
  Write("root/Windows/System32/drivers/usbser.sys", "system's");

  // Only the first argument selects the action, so the two extra words change nothing.
  EXPECT_TRUE(Run({"-i", "extra", "arguments"}));
  EXPECT_EQ(Texts(), std::vector<std::string>{});
  // Staged numbers follow the order of the INF files: ovxdl.inf becomes oem0.inf and serial.inf
  // oem1.inf. The InfPath checks below rely on this.
  EXPECT_EQ(Staged(), (std::vector<std::string>{"oem0.inf", "oem1.inf"}));
  EXPECT_EQ(Read("root/Windows/inf/oem1.inf"), Read("Drv/serial.inf"));
  auto devices = Devices();
  EXPECT_EQ(devices["VID_2ECC&PID_3004"]["InfPath"], "oem0.inf");
  EXPECT_EQ(devices["VID_2ECC&PID_3004"]["DriverDesc"], "Orvex OVXDL Download Port");
  EXPECT_EQ(devices["VID_2ECC&PID_3005"]["InfPath"], "-");          // absent: flagged instead
  EXPECT_EQ(devices["VID_2ECC&PID_3005"]["ConfigFlags"], "32");     // CONFIGFLAG_REINSTALL
  EXPECT_EQ(devices["VID_2ECC&PID_3017&MI_00"]["InfPath"], "oem1.inf");
  EXPECT_EQ(devices["VID_2ECC&PID_3017&MI_01"]["DriverDesc"], "Tarnwick NMEA Port");
  EXPECT_EQ(devices["VID_2ECC&PID_3017&MI_02"]["InfPath"], "-");    // not served on x64
  // The content names its architecture, so this also shows that the amd64 file was taken and not
  // the i386 one.
  EXPECT_EQ(Read("root/Windows/System32/drivers/ovxdl.sys"), "OVXDL amd64 driver");
  for (const char* f : {"adb.exe", "AdbWinApi.dll", "AdbWinUsbApi.dll"})
    EXPECT_EQ(Read(std::string("root/Windows/System32/") + f), f);
  EXPECT_EQ(Record("OVXDL Version"), 1430u);
  EXPECT_EQ(Record("Version"), kMissing);

  // The unplugged port gets the driver when it comes back (its reinstall flag is set).
  Plug("1-2", "2ecc", "3005");
  // Enumerating the devices is what makes the system notice the returned port and act on its
  // reinstall flag. The set itself is not needed and is destroyed at once.
  SetupDiDestroyDeviceInfoList(SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_ALLCLASSES));
  devices = Devices();
  EXPECT_EQ(devices["VID_2ECC&PID_3005"]["InfPath"], "oem0.inf");
  EXPECT_EQ(devices["VID_2ECC&PID_3005"]["DriverDesc"], "Orvex OVXDL Download Port 2");
  EXPECT_EQ(devices["VID_2ECC&PID_3005"]["ConfigFlags"], "0");
  // Unplugged again, so that the uninstall also has to remove a device that is absent.
  Unplug("1-2");

  EXPECT_TRUE(Run({"-u"}));
  EXPECT_EQ(Texts(), std::vector<std::string>{});
  EXPECT_EQ(Staged(), std::vector<std::string>{});
  devices = Devices();
  for (const char* gone : {"VID_2ECC&PID_3004", "VID_2ECC&PID_3005", "VID_2ECC&PID_3017&MI_00", "VID_2ECC&PID_3017&MI_01"})
    EXPECT_EQ(devices.count(gone), 0u) << gone;
  // These two stay: on x64 the INFs list neither the composite parent nor interface MI_02, so they
  // are not the package's devices.
  for (const char* kept : {"VID_2ECC&PID_3017", "VID_2ECC&PID_3017&MI_02"}) EXPECT_EQ(devices.count(kept), 1u) << kept;
  EXPECT_FALSE(Exists("root/Windows/System32/drivers/ovxdl.sys"));
  // The package has a usbser.sys too, so deleting by the package's file names alone would remove
  // the system's own driver here.
  EXPECT_EQ(Read("root/Windows/System32/drivers/usbser.sys"), "system's");
  EXPECT_EQ(Record("OVXDL Version"), 0u);
}

TEST_F(HalvrinTest, CommandLineWithoutPackageVersionOrWithABadArgument) {
  PlacePackage();
  platform::RemovePath(W(folder + "/Drv/Version.cfg"));
  // No Version.cfg: the message, and nothing is installed.
  EXPECT_FALSE(Run({"-i"}));
  EXPECT_EQ(Texts(), std::vector<std::string>{"Can NOT read information from the INF folder!"});
  EXPECT_EQ(Staged(), std::vector<std::string>{});
  EXPECT_FALSE(Exists("root/Windows/System32/adb.exe"));
  // Uninstalling needs no version: 0 goes to the key's default value.
  boxes.clear();
  // The run succeeds in spite of the message: the missing version is reported when the dialog
  // starts, and the removal then goes on.
  EXPECT_TRUE(Run({"-u"}));
  EXPECT_EQ(Texts(), std::vector<std::string>{"Can NOT read information from the INF folder!"});
  EXPECT_EQ(Record(""), 0u);

  CopyIn("Drv/Version.cfg", "Drv/Version.cfg");
  // The argument must match exactly, including case and dash. The valid "-i" behind it must not be
  // picked up in its place.
  for (const char* arg : {"-I", "--install", "i"}) {
    boxes.clear();
    EXPECT_FALSE(Run({arg, "-i"}));
    EXPECT_EQ(Texts(), std::vector<std::string>{"Invalid argument!"}) << arg;
  }
  EXPECT_EQ(Staged(), std::vector<std::string>{});
  // Without an argument and without Version.cfg the dialog ends before it is shown.
  platform::RemovePath(W(folder + "/Drv/Version.cfg"));
  boxes.clear();
  // With the program path alone no action is chosen, so it is the missing Version.cfg that ends
  // the dialog.
  SetHalvrinCommandLine({"Halvrin"});
  CHalvrinDlg dlg;
  // Checked while the box is open, as the widget may or may not exist at that moment; it just must
  // not be visible.
  onBox = [&] { EXPECT_FALSE(dlg.widget() && dlg.widget()->isVisible()); };
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(Texts(), std::vector<std::string>{"Can NOT read information from the INF folder!"});
}

TEST_F(HalvrinTest, InstallStepMessages) {
  const std::string drv = folder + "\\Drv\\";
  // Each row prepares one disturbance on a fresh system and lists the messages, the staged INFs
  // and the result that follow. A message does not always mean a failed run: several rows show one
  // and still expect success.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool ok;
    std::vector<std::string> texts;
    std::vector<std::string> staged;
    bool driverFile = false;  // ovxdl.sys is in the drivers folder afterwards
  } cases[] = {
      {"a newer serial.inf is staged already: the second INF stops the installation",
       [&] {
         // This INF is staged first and takes oem0.inf, so the package's ovxdl.inf becomes
         // oem1.inf. The package's serial.inf then meets the newer version and gets error 80,
         // ERROR_FILE_EXISTS, which ends the installation.
         Write("newer/serial.inf", "[Version]\r\nSignature=$Windows NT$\r\nCatalogFile=s.cat\r\nDriverVer=01/01/2030\r\n");
         char dest[MAX_PATH];
         // Inside a lambda a failed assertion leaves only the lambda, so the row would still run
         // and report further mismatches.
         ASSERT_TRUE(SetupCopyOEMInfA((folder + "/newer/serial.inf").c_str(), nullptr, SPOST_PATH, 0, dest, MAX_PATH,
                                      nullptr, nullptr));
       },
       false,
       {"InstallInf - Call SetupCopyOEMInf() FAIL, asDesName: oem0.inf, ErrCode: 80"},
       {"oem0.inf", "oem1.inf"}},
      {"an INF without a catalog is passed over quietly",
       [&] { Write("Drv/nocat.inf", "[Version]\r\nSignature=$Windows NT$\r\n[Manufacturer]\r\n"); }, true, {},
       {"oem0.inf", "oem1.inf"}},
      {"another staging failure is shown and the INF skipped",
       [&] { platform::setup::FailCall("SetupCopyOEMInfA", 5); }, true,
       {"InstallInf - Copy INF Fail from " + drv + "ovxdl.inf! ErrCode: 5"}, {"oem0.inf"}},
      {"the device set cannot be had for an absent device",
       [&] { platform::setup::FailCall("SetupDiGetClassDevsA", 5); }, true,
       {"InstallInf - Install driver Fail! Inf: " + drv + "ovxdl.inf, DestInf: C:\\Windows\\inf\\oem0.inf, HWID: " +
        kOvx5 + ", ErrCode: 0xE000020B"},
       {"oem0.inf", "oem1.inf"}},
      {"a 32-bit process", [&] { platform::setup::FailCall("UpdateDriverForPlugAndPlayDevicesA", ERROR_IN_WOW64); },
       true, {"Need run in 64bit OS! ErrCode: 0xE0000235"}, {"oem0.inf", "oem1.inf"}},
      {"another update failure", [&] { platform::setup::FailCall("UpdateDriverForPlugAndPlayDevicesA", 5); }, true,
       {"InstallInf - Install driver Fail! Inf: " + drv + "ovxdl.inf, ErrCode: 0x5"}, {"oem0.inf", "oem1.inf"}},
      {"the driver file is missing: one message per absent ID",
       [&] {
         // With the file gone and port 1-1 unplugged as well, both OVXDL ports are absent. Each of
         // them tries the copy, which gives the same message twice.
         platform::RemovePath(W(folder + "/Drv/amd64/ovxdl.sys"));
         Unplug("1-1");
       },
       true,
       {"InstallInf - Copy ovxdl.sys to system path fail! ErrCode: 0x2",
        "InstallInf - Copy ovxdl.sys to system path fail! ErrCode: 0x2"},
       {"oem0.inf", "oem1.inf"}},
      {"the first copy of the driver file fails, the second absent ID tries again",
       [&] {
         Unplug("1-1");
         // Both ports are absent here too. Only the first copy fails, so the second ID puts the
         // file in place and the row expects it there.
         platform::setup::FailCall("CopyFileA", 5, 1);
       },
       true, {"InstallInf - Copy ovxdl.sys to system path fail! ErrCode: 0x5"}, {"oem0.inf", "oem1.inf"}, true},
      {"an ADB copy failure is shown",
       [&] {
         // With no absent port the first CopyFileA call is the one for adb.exe, so the injected
         // failure lands on the ADB copy.
         Plug("1-2", "2ecc", "3005");  // every OVXDL port present: no driver-file copy
         platform::setup::FailCall("CopyFileA", 5, 1);
       },
       false,
       {"CopyAdbTools - Copy " + folder + "\\ADB\\adb.exe to C:\\Windows\\system32\\adb.exe fail! ErrCode: 5"},
       {"oem0.inf", "oem1.inf"}},
  };
  for (const Case& c : cases) {
    // The fresh system has to be ready before the row injects its failure: PlaceDevices calls
    // SetupDiGetClassDevsA itself and would otherwise run into it.
    FreshSystem();
    boxes.clear();
    c.prepare();
    EXPECT_EQ(Run({"-i"}), c.ok) << c.name;
    EXPECT_EQ(Texts(), c.texts) << c.name;
    EXPECT_EQ(Staged(), c.staged) << c.name;
    if (c.driverFile) {
      EXPECT_EQ(Read("root/Windows/System32/drivers/ovxdl.sys"), "OVXDL amd64 driver") << c.name;
    }
    // Failures left unused would carry over into the next row.
    platform::setup::ClearFailures();
  }
}

TEST_F(HalvrinTest, UninstallReportsFailedStepsAndKeepsTheRecord) {
  PlacePackage();
  PlaceDevices();
  ASSERT_TRUE(Run({"-i"}));
  platform::setup::FailCall("SetupUninstallOEMInfA", 5);
  EXPECT_FALSE(Run({"-u"}));
  // The failed step is shown first and the summary second; the summary appears for -u although no
  // button was pressed.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"UninstallInf - Delete tmp Inf File oem0.inf Fail! ErrCode: 5",
                                               "Remove driver FAIL!"}));
  // Only the first INF failed to go. That oem1.inf is gone shows that the removal went on after
  // the error.
  EXPECT_EQ(Staged(), std::vector<std::string>{"oem0.inf"});
  // The number stays at 1430, because the record is set to 0 only when all the steps have
  // succeeded.
  EXPECT_EQ(Record("OVXDL Version"), 1430u);
  // A device that cannot be removed is a failure too, though no step shows it.
  boxes.clear();
  // The failed uninstall removed part of the drivers, so they are installed again to give the next
  // attempt something to remove.
  ASSERT_TRUE(Run({"-i"}));
  platform::setup::FailCall("SetupDiCallClassInstaller", 5);
  EXPECT_FALSE(Run({"-u"}));
  EXPECT_EQ(Texts(), std::vector<std::string>{"Remove driver FAIL!"});
  EXPECT_EQ(Record("OVXDL Version"), 1430u);
  boxes.clear();
  // An uninstall can be repeated after a failure: this one finishes the removal and only now
  // resets the record.
  EXPECT_TRUE(Run({"-u"}));
  EXPECT_EQ(Texts(), std::vector<std::string>{});
  EXPECT_EQ(Record("OVXDL Version"), 0u);
}

// Links planted in the system root, pointing at files outside it: nothing is ever written,
// chmod-ed or replaced through them.
TEST_F(HalvrinTest, InstallNeverWritesThroughLinks) {
  const std::string drivers = "root/Windows/System32/drivers/", system32 = "root/Windows/System32/";
  struct Case {
    const char* name;
    // Several links in one row are tested in a single installation, each with its own target.
    std::vector<std::pair<std::string, std::string>> links;  // link in the sandbox, file outside
    bool ok;
    std::vector<std::string> texts;
  } cases[] = {
      {"links at the names of the temporary files are never opened",
       {{drivers + "ovxdl.sys.copy-tmp", "outside/driver"},
        {"root/Registry.reg.tmp", "outside/registry"},
        {system32 + "adb.exe.copy-tmp", "outside/adb"}},
       true,
       {}},
      {"a link where a file is to be replaced is refused",
       {{drivers + "ovxdl.sys", "outside/driver"}, {system32 + "adb.exe", "outside/adb"}},
       false,
       {"InstallInf - Copy ovxdl.sys to system path fail! ErrCode: 0x5",
        "CopyAdbTools - Copy " + folder + "\\ADB\\adb.exe to C:\\Windows\\system32\\adb.exe fail! ErrCode: 5"}},
  };
  for (const Case& c : cases) {
    FreshSystem();
    for (const auto& [link, target] : c.links) {
      Write(target, "outside");
      // Read-only for everyone, so that a change of mode made through the link would show up in
      // the check below, even if the content stayed the same.
      chmod((folder + "/" + target).c_str(), 0444);
      // The folder has to exist before a link can be made in it, and a fresh root may not have it
      // yet.
      platform::CreateFolder(W(folder + "/" + link.substr(0, link.rfind('/'))));
      ASSERT_EQ(symlink((folder + "/" + target).c_str(), (folder + "/" + link).c_str()), 0) << link;
    }
    boxes.clear();
    // In the refused row the failure comes from adb.exe. A driver file that cannot be copied is
    // shown but does not fail the installation by itself.
    EXPECT_EQ(Run({"-i"}), c.ok) << c.name;
    EXPECT_EQ(Texts(), c.texts) << c.name;
    for (const auto& [link, target] : c.links) {
      struct stat st;
      ASSERT_EQ(stat((folder + "/" + target).c_str(), &st), 0) << c.name << ": " << target;
      EXPECT_EQ(st.st_mode & 0777, 0444u) << c.name << ": " << target;
      EXPECT_EQ(Read(target), "outside") << c.name << ": " << target;
    }
    // Only the first row can expect regular files, as in the second the planted links are refused
    // and not replaced.
    if (c.ok) {
      for (const std::string& file : {drivers + "ovxdl.sys", system32 + "adb.exe", std::string("root/Registry.reg")}) {
        struct stat st;
        // lstat looks at the name itself and does not follow it, so a link to a regular file would
        // not pass the S_ISREG check.
        ASSERT_EQ(lstat((folder + "/" + file).c_str(), &st), 0) << c.name << ": " << file;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name << ": " << file;
      }
      EXPECT_EQ(Read(drivers + "ovxdl.sys"), "OVXDL amd64 driver") << c.name;
      EXPECT_EQ(Record("OVXDL Version"), 1430u) << c.name;
    }
  }
}

// The record of copied driver files names files of the drivers folder only: a name with a
// folder part (with a package file of the same name) reaches nothing outside the root.
TEST_F(HalvrinTest, UninstallDeletesOnlyBareRecordedNamesAndNeverThroughALink) {
  PlacePackage();
  PlaceDevices();
  ASSERT_TRUE(Run({"-i"}));
  // Four steps up lead from root/Windows/System32/drivers through System32, Windows and root to
  // the sandbox folder, and from there to the file outside.
  const std::string escape = "..\\..\\..\\..\\outside\\victim.sys";
  Write("outside/victim.sys", "victim");
  chmod((folder + "/outside/victim.sys").c_str(), 0444);
  // The package gets files with the recorded names, so that a missing counterpart in the package
  // cannot be the reason why the names are skipped.
  Write("Drv/" + escape, "package");
  for (const char* name : {"C:evil.sys", "a/b.sys"}) Write(std::string("Drv/") + name, "package");
  HKEY h;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\BlmrPHSDrv", 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  // A REG_MULTI_SZ list ends each name with a zero character and the whole list with one more. The
  // zeros are added one by one because a string literal would be cut at the first, and the size is
  // passed on explicitly.
  const std::string record = "ovxdl.sys" + std::string(1, '\0') + escape + '\0' + "C:evil.sys" + '\0' + "a/b.sys" + '\0' + '\0';
  ASSERT_EQ(RegSetValueExA(h, kInstalledDriverFilesValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(record.data()),
                           static_cast<DWORD>(record.size())),
            ERROR_SUCCESS);
  RegCloseKey(h);
  // The installed driver file replaced by a link to a read-only file outside.
  const std::string driver = folder + "/root/Windows/System32/drivers/ovxdl.sys";
  Write("outside/driver", "outside");
  chmod((folder + "/outside/driver").c_str(), 0444);
  // symlink fails when the name exists, so the installed file has to go first.
  ASSERT_EQ(unlink(driver.c_str()), 0);
  ASSERT_EQ(symlink((folder + "/outside/driver").c_str(), driver.c_str()), 0);

  boxes.clear();
  // Skipped names are reported but do not count as a failure, so the uninstall succeeds.
  EXPECT_TRUE(Run({"-u"}));
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "DeleteDriverFiles - Skip recorded driver file " + escape + ", not a file name!",
                         "DeleteDriverFiles - Skip recorded driver file C:evil.sys, not a file name!",
                         "DeleteDriverFiles - Skip recorded driver file a/b.sys, not a file name!"}));
  for (const char* outside : {"outside/victim.sys", "outside/driver"}) {
    struct stat st;
    // stat is given the outside path itself, so it proves that the target still exists with its
    // mode unchanged.
    ASSERT_EQ(stat((folder + "/" + outside).c_str(), &st), 0) << outside;
    EXPECT_EQ(st.st_mode & 0777, 0444u) << outside;
  }
  struct stat st;
  EXPECT_NE(lstat(driver.c_str(), &st), 0);  // the link itself is gone
}

TEST_F(HalvrinTest, DialogButtonsWithTheMessageBoxAnswering) {
  PlacePackage();
  PlaceDevices();
  // Equal to the package's 1430, so the update flag is cleared when the dialog opens and the
  // update button asks first.
  SetRecord("OVXDL Version", 1430);
  SetHalvrinCommandLine({"Halvrin"});
  CHalvrinDlg dlg;
  // Created without a modal loop, so that the test keeps control and can click the buttons itself.
  // OnInitDialog still runs, and with no argument the window stays open.
  ASSERT_TRUE(dlg.Create(IDD_HALVRIN_DIALOG));
  dlg.ShowWindow(SW_SHOW);
  ProcessEventsFor(20);
  EXPECT_EQ(dlg.widget()->windowTitle(), QStringLiteral("Tarnwick Halvrin - Ver. 1.4.4.0"));
  CString text;
  dlg.GetDlgItemText(IDC_STATIC_VERSION, text);
  EXPECT_EQ(text, L"Demo OVXDL Driver - Ver: 1.4.3.0");
  EXPECT_FALSE(dlg.GetDlgItem(IDC_BUTTON_UNINSTALL_OVXDL)->IsWindowVisible());
  EXPECT_FALSE(dlg.GetDlgItem(IDC_STATIC_UNINSTALL_OVXDL)->IsWindowVisible());
  EXPECT_TRUE(dlg.GetDlgItem(IDC_BUTTON_UPDATE)->IsWindowVisible());
  QDir().mkpath(QStringLiteral("halvrin"));
  // The picture goes to a path relative to the working directory, which is why the folder is
  // created first.
  EXPECT_TRUE(dlg.widget()->grab().toImage().save(QStringLiteral("halvrin/dialog.png")));
  auto button = [&](int id) { return static_cast<CButton*>(dlg.GetDlgItem(id)); };
  // While a sequence runs, the three buttons are disabled.
  onBox = [&] {
    // The update question comes before the buttons are disabled, so it is left out of this check.
    if ((boxes.back().type & 0xF) == MB_YESNO) return;
    for (int id : {IDC_BUTTON_UPDATE, IDC_BUTTON_UNINSTALL, IDC_BUTTON_UNINSTALL_OVXDL})
      EXPECT_FALSE(dlg.GetDlgItem(id)->IsWindowEnabled()) << id;
  };
  const std::string question = "This system was installed the latest Tarnwick drivers!\nDo you want to forced update them?";

  answers = {IDNO};
  // The click runs its handler before it returns, so the boxes can be checked right away.
  button(IDC_BUTTON_UPDATE)->Click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, question);
  EXPECT_EQ(boxes[0].type & 0xF, static_cast<UINT>(MB_YESNO));
  EXPECT_EQ(Staged(), std::vector<std::string>{});

  boxes.clear();
  // IDYES carries on with the installation although the recorded version is already the package's.
  answers = {IDYES};
  button(IDC_BUTTON_UPDATE)->Click();
  EXPECT_EQ(Texts(), (std::vector<std::string>{question, "Install driver SUCCESS!"}));
  EXPECT_EQ(Staged(), (std::vector<std::string>{"oem0.inf", "oem1.inf"}));
  EXPECT_EQ(Record("OVXDL Version"), 1430u);
  for (int id : {IDC_BUTTON_UPDATE, IDC_BUTTON_UNINSTALL, IDC_BUTTON_UNINSTALL_OVXDL})
    EXPECT_TRUE(dlg.GetDlgItem(id)->IsWindowEnabled()) << id;

  boxes.clear();
  button(IDC_BUTTON_UNINSTALL)->Click();
  EXPECT_EQ(Texts(), std::vector<std::string>{"Remove driver SUCCESS!"});
  EXPECT_EQ(Staged(), std::vector<std::string>{});
  EXPECT_EQ(Record("OVXDL Version"), 0u);

  // The flag was set when the dialog opened: the question still comes after the uninstall.
  boxes.clear();
  answers = {IDNO};
  button(IDC_BUTTON_UPDATE)->Click();
  EXPECT_EQ(Texts(), std::vector<std::string>{question});

  // The hidden button's command still purges: INFs whose x86 catalog names OVXDL (in capitals).
  Write("other/lower.inf", "[Version]\r\nSignature=$Windows NT$\r\nCatalogFile.NTx86=ovxdl_x86.cat\r\n");
  char dest[MAX_PATH];
  // No INF is staged at this point, so the numbers start again: ovxdl.inf gets oem0.inf, lower.inf
  // oem1.inf and serial.inf oem2.inf.
  for (const std::string& inf : {folder + "/Drv/ovxdl.inf", folder + "/other/lower.inf", folder + "/Drv/serial.inf"})
    ASSERT_TRUE(SetupCopyOEMInfA(inf.c_str(), nullptr, SPOST_PATH, 0, dest, MAX_PATH, nullptr, nullptr)) << inf;
  boxes.clear();
  // The button is hidden, so its command is sent straight to the dialog, as a click would send it.
  dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_BUTTON_UNINSTALL_OVXDL, BN_CLICKED), 0);
  EXPECT_EQ(Texts(), std::vector<std::string>{"Remove driver SUCCESS!"});
  // Only oem0.inf is purged. The catalog of lower.inf has the name in small letters and does not
  // match, and serial.inf stays as well.
  EXPECT_EQ(Staged(), (std::vector<std::string>{"oem1.inf", "oem2.inf"}));

  // The closing steps need no check of the buttons, so the hook is removed first.
  onBox = nullptr;
  button(IDCANCEL)->Click();
  ProcessEventsFor(20);
  EXPECT_FALSE(dlg.widget() && dlg.widget()->isVisible());
}

TEST_F(HalvrinTest, TheShownWindowLeftAloneIsNotRepainted) {
  PlacePackage();
  // No argument is given, so no sequence starts and the window stays open and idle.
  SetHalvrinCommandLine({"Halvrin"});
  CHalvrinDlg dlg;
  ASSERT_TRUE(dlg.Create(IDD_HALVRIN_DIALOG));
  dlg.ShowWindow(SW_SHOW);
  // A paint handler that keeps asking for another paint would go over this limit, even though
  // nothing changes on screen.
  EXPECT_LE(PaintsWhileIdle(dlg.widget()), kIdlePaintLimit);
  EXPECT_EQ(Texts(), std::vector<std::string>{});
  dlg.DestroyWindow();
}

TEST_F(HalvrinTest, TheProgramRunsHeadlessWithItsSystemRootOption) {
  PlacePackage();
  PlaceDevices();
  const std::string exe = folder + "/Halvrin";
  // The program is copied into the sandbox, beside Drv and ADB, so that it works on the test's
  // package.
  ASSERT_TRUE(platform::CopyFileTo(W(SUITE_OUT_DIR "/Halvrin"), W(exe)));
  // Makes the copy executable whatever mode the copying gave it.
  chmod(exe.c_str(), 0755);
  platform::ProcessOptions options;
  // The offscreen plugin lets Qt run without a display, and the library path lets the copy find
  // the shared libraries of the build folder.
  options.environment = {"LD_LIBRARY_PATH=" SUITE_OUT_DIR, "QT_QPA_PLATFORM=offscreen"};
  options.timeoutMs = 60000;
  const std::string root = "--system-root=" + folder + "/root";
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), exe);
    return platform::RunProcess(args, options);
  };
  // The three runs give the option before the action, after it, and as two separate words. In each
  // case the action must still be taken as the first argument.
  auto installed = run({root, "-i"});
  EXPECT_EQ(installed.exitCode, 0) << installed.output;
  EXPECT_EQ(installed.output.find("[message box]"), std::string::npos) << installed.output;
  EXPECT_EQ(Staged(), (std::vector<std::string>{"oem0.inf", "oem1.inf"}));
  // The program wrote this in its own process; the test can read it because both use the same
  // system root.
  EXPECT_EQ(Record("OVXDL Version"), 1430u);
  // A refused argument sets m_bFailed, which the program turns into exit code 1, and the message
  // goes to its output instead of a box.
  auto refused = run({"-x", root});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.output.find("[message box] Halvrin: Invalid argument!"), std::string::npos) << refused.output;
  auto removed = run({"-u", "--system-root", folder + "/root"});
  EXPECT_EQ(removed.exitCode, 0) << removed.output;
  EXPECT_EQ(Staged(), std::vector<std::string>{});
  EXPECT_EQ(Record("OVXDL Version"), 0u);
}
