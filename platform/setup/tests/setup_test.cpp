// The setup layer: INF reading, the registry file, the driver store and USB devices from a
// device tree, all in a temporary system root.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <random>

#include "platform/paths.h"
#include "platform/setupapi.h"
#include "platform/utf.h"
#include "platform/winreg.h"
#include "setup_sandbox.h"

using platform::setup::SystemPath;

namespace {

std::string Utf16Bom(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  for (char16_t u : platform::WideToUtf16(platform::Utf8ToWide(utf8))) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

class SetupTest : public ::testing::Test, protected SetupSandbox {
 protected:
  struct Device {
    std::string id;
    bool present;
    std::vector<std::string> hardwareIds;
  };
  std::vector<Device> Devices() {
    std::vector<Device> out;
    HDEVINFO set = SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_ALLCLASSES);
    EXPECT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA d{};
    d.cbSize = sizeof(d);
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &d); ++i) {
      char id[MAX_PATH];
      EXPECT_EQ(CM_Get_Device_IDA(d.DevInst, id, MAX_PATH, 0), CR_SUCCESS);
      ULONG status, problem;
      Device dev{id, CM_Get_DevNode_Status(&status, &problem, d.DevInst, 0) == CR_SUCCESS, {}};
      char ids[MAX_PATH];
      if (SetupDiGetDeviceRegistryPropertyA(set, &d, SPDRP_HARDWAREID, nullptr, reinterpret_cast<BYTE*>(ids),
                                            sizeof(ids), nullptr))
        for (const char* p = ids; *p; p += strlen(p) + 1) dev.hardwareIds.push_back(p);
      out.push_back(dev);
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    SetupDiDestroyDeviceInfoList(set);
    return out;
  }
};

// Every line of a section: the key (or "-") and the fields.
std::vector<std::string> Lines(HINF inf, const char* section) {
  std::vector<std::string> out;
  INFCONTEXT c;
  if (!SetupFindFirstLineA(inf, section, nullptr, &c)) return out;
  do {
    // Each field is read with the size the reader asks for.
    auto field = [&](DWORD i, std::string& out) {
      DWORD need = 0;
      if (!SetupGetStringFieldA(&c, i, nullptr, 0, &need)) return false;
      std::string buf(need, '\0');
      if (!SetupGetStringFieldA(&c, i, buf.data(), need, nullptr)) return false;
      out = buf.c_str();
      return true;
    };
    std::string line, text;
    line = field(0, text) ? text : "-";
    for (DWORD i = 1; i <= SetupGetFieldCount(&c); ++i) {
      EXPECT_TRUE(field(i, text));
      line += "|" + text;
    }
    out.push_back(line);
  } while (SetupFindNextLine(&c, &c));
  return out;
}

const char kInf[] =
    "; a comment before any section\r\n"
    "[Version]\r\n"
    "Signature = \"$Windows NT$\"   ; signed\r\n"
    "CatalogFile=x.cat\r\n"
    "[Models]\r\n"
    "%Desc% = Install, USB\\VID_1234&PID_ABCD , \\\r\n"
    "    USB\\Class_FF  ; continued\r\n"
    "\"Quoted, Key\" = \" spaced , text \", \"say \"\"hi\"\"\"\r\n"
    "  just,values,,  \r\n"
    "100%% = %Unknown%,%Desc%%Desc%\r\n"
    "path = \"C:\\Windows\\inf\\\"\r\n"
    "[models]\r\n"
    "merged = yes\r\n"
    "[Strings]\r\n"
    "Desc = \"Tarnwick Port\"\r\n";

}  // namespace

TEST_F(SetupTest, InfFieldsInAsciiAndUtf16) {
  const std::vector<std::string> expected = {
      "Tarnwick Port|Install|USB\\VID_1234&PID_ABCD|USB\\Class_FF",
      "Quoted, Key| spaced , text |say \"hi\"",
      "just|just|values||",
      "100%|%Unknown%|Tarnwick PortTarnwick Port",
      "path|C:\\Windows\\inf\\",
      "merged|yes",
  };
  Write("ascii.inf", kInf);
  Write("utf16.inf", Utf16Bom(kInf));
  Write("utf8.inf", std::string("\xEF\xBB\xBF") + kInf);
  for (const char* name : {"ascii.inf", "utf16.inf", "utf8.inf"}) {
    HINF inf = SetupOpenInfFileA((folder + "/" + name).c_str(), nullptr, INF_STYLE_WIN4, nullptr);
    ASSERT_NE(inf, INVALID_HANDLE_VALUE) << name;
    EXPECT_EQ(Lines(inf, "MODELS"), expected) << name;
    INFCONTEXT c;
    ASSERT_TRUE(SetupFindFirstLineA(inf, "version", "signature", &c)) << name;
    char small[4];
    DWORD need = 0;
    EXPECT_FALSE(SetupGetStringFieldA(&c, 1, small, sizeof(small), &need));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(need, 13u);  // "$Windows NT$" and its terminator
    EXPECT_FALSE(SetupGetStringFieldA(&c, 2, small, sizeof(small), nullptr));
    EXPECT_FALSE(SetupFindFirstLineA(inf, "Missing", nullptr, &c));
    EXPECT_FALSE(SetupFindFirstLineA(inf, "Models", "nokey", &c));
    SetupCloseInfFile(inf);
  }
}

TEST_F(SetupTest, InfStyleAndLookupInTheSystemFolder) {
  Write("nosig.inf", "[Version]\r\nClass=Ports\r\n[Models]\r\na=b\r\n");
  EXPECT_EQ(SetupOpenInfFileA((folder + "/nosig.inf").c_str(), nullptr, INF_STYLE_WIN4, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_WRONG_INF_STYLE);
  HINF old = SetupOpenInfFileA((folder + "/nosig.inf").c_str(), nullptr, INF_STYLE_OLDNT, nullptr);
  EXPECT_NE(old, INVALID_HANDLE_VALUE);
  SetupCloseInfFile(old);
  EXPECT_EQ(SetupOpenInfFileA((folder + "/none.inf").c_str(), nullptr, INF_STYLE_WIN4, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A bare name is looked for in C:\Windows\inf, that is in the root, without regard to case.
  Write("root/Windows/inf/oem7.inf", kInf);
  HINF inf = SetupOpenInfFileA("OEM7.INF", nullptr, INF_STYLE_WIN4, nullptr);
  ASSERT_NE(inf, INVALID_HANDLE_VALUE);
  SetupCloseInfFile(inf);
  EXPECT_EQ(SystemPath("C:\\WINDOWS\\INF\\oem7.inf"), folder + "/root/Windows/inf/oem7.inf");
}

TEST_F(SetupTest, DamagedInfFilesNeverCrashTheReader) {
  // Random damage to a real INF in both encodings: cut, flipped, inserted and deleted bytes,
  // with the characters the syntax gives meaning to weighted in.
  std::mt19937 random(20261219);
  const std::string specials = "[]\";,=%\\\r\n\x1A";
  const std::string seeds[] = {kInf, Utf16Bom(kInf)};
  for (int round = 0; round < 2000; ++round) {
    std::string bytes = seeds[round % 2];
    const int edits = 1 + static_cast<int>(random() % 12);
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      const size_t at = random() % bytes.size();
      const char c = (random() % 2) ? specials[random() % specials.size()] : static_cast<char>(random());
      switch (random() % 4) {
        case 0: bytes[at] = c; break;
        case 1: bytes.insert(bytes.begin() + static_cast<long>(at), c); break;
        case 2: bytes.erase(at, 1 + random() % 8); break;
        default: bytes.resize(at); break;
      }
    }
    Write("damaged.inf", bytes);
    HINF inf = SetupOpenInfFileA((folder + "/damaged.inf").c_str(), nullptr, INF_STYLE_WIN4 | INF_STYLE_OLDNT, nullptr);
    ASSERT_NE(inf, INVALID_HANDLE_VALUE);
    for (const char* section : {"Version", "Models", "Strings", "models"}) Lines(inf, section);
    SetupCloseInfFile(inf);
  }
}

TEST_F(SetupTest, RegistryKeepsValuesInARegeditFile) {
  HKEY key;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\BlmrPHSDrv", 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  const DWORD v = 1430;
  EXPECT_EQ(RegSetValueExA(key, "OVXDL Version", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>("a \"b\" \\c"), 9), ERROR_SUCCESS);
  const char multi[] = "one\0two\0";
  EXPECT_EQ(RegSetValueExA(key, "List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof(multi)),
            ERROR_SUCCESS);
  // A type without a form of its own is written as regedit writes it, in hex: hex(b) is REG_QWORD.
  const BYTE stamp[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(RegSetValueExA(key, "Stamp", 0, REG_QWORD, stamp, sizeof(stamp)), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key, "Version"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  EXPECT_EQ(Read("root/Registry.reg"),
            "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\BlmrPHSDrv]\r\n\"OVXDL Version\"=dword:00000596\r\n"
            "@=\"a \\\"b\\\" \\\\c\"\r\n\"List\"=hex(7):6f,6e,65,00,74,77,6f,00,00\r\n"
            "\"Stamp\"=hex(b):01,02,03,04,05,06,07,08\r\n");

  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\blmrphsdrv", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD read = 0, size = 4, type = 0;
  EXPECT_EQ(RegQueryValueExA(key, "ovxdl version", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size), ERROR_SUCCESS);
  EXPECT_EQ(read, 1430u);
  EXPECT_EQ(type, REG_DWORD);
  BYTE stampRead[8] = {};
  size = sizeof(stampRead);
  EXPECT_EQ(RegQueryValueExA(key, "Stamp", nullptr, &type, stampRead, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_QWORD);
  EXPECT_EQ(std::memcmp(stampRead, stamp, sizeof(stamp)), 0);
  char text[4];
  size = sizeof(text);
  EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(RegQueryValueExA(key, "Package Version", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size),
            ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), ERROR_SUCCESS);  // a parent
  RegCloseKey(key);
}

TEST_F(SetupTest, DevicesComeFromTheTreeAndStayKnownWhenUnplugged) {
  Plug("1-1", "2ecc", "3004", "OVX123");
  Plug("1-2.3", "2ecc", "3017", nullptr, 2);
  Write("devices/usb1/idVendor", "1d6b\n");  // a root hub
  Write("devices/usb1/idProduct", "0002\n");
  auto devices = Devices();
  ASSERT_EQ(devices.size(), 4u);
  std::map<std::string, Device> byId;
  for (const Device& d : devices) byId[d.id.substr(0, d.id.rfind('\\'))] = d;
  EXPECT_EQ(byId["USB\\VID_2ECC&PID_3004"].id, "USB\\VID_2ECC&PID_3004\\OVX123");
  EXPECT_EQ(byId["USB\\VID_2ECC&PID_3004"].hardwareIds,
            (std::vector<std::string>{"USB\\VID_2ECC&PID_3004&REV_0318", "USB\\VID_2ECC&PID_3004"}));
  EXPECT_EQ(byId["USB\\VID_2ECC&PID_3017&MI_01"].hardwareIds,
            (std::vector<std::string>{"USB\\VID_2ECC&PID_3017&REV_0318&MI_01", "USB\\VID_2ECC&PID_3017&MI_01"}));
  EXPECT_EQ(byId["USB\\VID_2ECC&PID_3017"].id.rfind("USB\\VID_2ECC&PID_3017\\5&", 0), 0u);
  for (const Device& d : devices) EXPECT_TRUE(d.present) << d.id;

  Unplug("1-2.3");
  devices = Devices();
  ASSERT_EQ(devices.size(), 4u);
  for (const Device& d : devices) EXPECT_EQ(d.present, d.id.find("3004") != std::string::npos) << d.id;
}

TEST_F(SetupTest, DriverStoreStagesOnceAndRefusesAnOlderCopy) {
  const std::string inf = std::string(kInf) + "[Version]\r\nDriverVer=03/15/2023,1.4.3.0\r\n";
  Write("pkg/a.inf", inf);
  char dest[MAX_PATH];
  char* part = nullptr;
  ASSERT_TRUE(SetupCopyOEMInfA((folder + "/pkg/a.inf").c_str(), nullptr, SPOST_PATH, SP_COPY_NEWER_ONLY, dest, MAX_PATH,
                               nullptr, &part));
  EXPECT_STREQ(dest, "C:\\Windows\\inf\\oem0.inf");
  EXPECT_STREQ(part, "oem0.inf");
  EXPECT_EQ(Read("root/Windows/inf/oem0.inf"), inf);
  // The same INF again: the same staged copy.
  ASSERT_TRUE(SetupCopyOEMInfA((folder + "/pkg/a.inf").c_str(), nullptr, SPOST_PATH, SP_COPY_REPLACEONLY, dest, MAX_PATH,
                               nullptr, &part));
  EXPECT_STREQ(part, "oem0.inf");
  // An older edition of the same INF is refused while the newer one is staged.
  Write("old/a.inf", std::string(kInf) + "[Version]\r\nDriverVer=01/01/2020,1.0.0.0\r\n");
  EXPECT_FALSE(SetupCopyOEMInfA((folder + "/old/a.inf").c_str(), nullptr, SPOST_PATH, SP_COPY_NEWER_ONLY, dest,
                                MAX_PATH, nullptr, &part));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_STREQ(part, "oem0.inf");
  EXPECT_FALSE(SetupCopyOEMInfA((folder + "/old/a.inf").c_str(), nullptr, SPOST_PATH, SP_COPY_REPLACEONLY, dest,
                                MAX_PATH, nullptr, &part));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Without a catalog an INF cannot be staged.
  Write("pkg/nocat.inf", "[Version]\r\nSignature=$Chicago$\r\n");
  EXPECT_FALSE(SetupCopyOEMInfA((folder + "/pkg/nocat.inf").c_str(), nullptr, SPOST_PATH, SP_COPY_NEWER_ONLY, dest,
                                MAX_PATH, nullptr, &part));
  EXPECT_EQ(GetLastError(), ERROR_NO_CATALOG_FOR_OEM_INF);
  EXPECT_EQ(RegText("SYSTEM\\DriverDatabase\\DriverInfFiles\\oem0.inf", "OriginalInfName"), "a.inf");

  EXPECT_FALSE(SetupUninstallOEMInfA("a.inf", SUOI_FORCEDELETE, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(SetupUninstallOEMInfA("oem0.inf", 0, nullptr));
  EXPECT_FALSE(platform::PathExists(CString(platform::Utf8ToWide(folder + "/root/Windows/inf/oem0.inf").c_str())));
  EXPECT_FALSE(SetupUninstallOEMInfA("oem0.inf", SUOI_FORCEDELETE, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(SetupTest, UpdateDriverReachesPresentDevicesOnly) {
  const std::string inf = std::string(
      "[Version]\r\nSignature=\"$Windows NT$\"\r\nCatalogFile=o.cat\r\nDriverVer=03/15/2023,1.4.3.0\r\n"
      "[Manufacturer]\r\nOrvex=Orvex,NTamd64\r\n[Orvex.NTamd64]\r\n\"Download Port\"=Install,USB\\VID_2ECC&PID_3004\r\n");
  Write("pkg/ovxdl.inf", inf);
  Plug("1-1", "2ecc", "3004");
  char dest[MAX_PATH];
  char* part = nullptr;
  ASSERT_TRUE(SetupCopyOEMInfA((folder + "/pkg/ovxdl.inf").c_str(), nullptr, SPOST_PATH, SP_COPY_NEWER_ONLY, dest,
                               MAX_PATH, nullptr, &part));
  const std::string key = "SYSTEM\\CurrentControlSet\\Enum\\" + Devices()[0].id;
  // A driver of a later date stays unless the update is forced.
  HKEY h;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_WRITE, &h), ERROR_SUCCESS);
  RegSetValueExA(h, "InfPath", 0, REG_SZ, reinterpret_cast<const BYTE*>("oem9.inf"), 9);
  RegSetValueExA(h, "DriverVer", 0, REG_SZ, reinterpret_cast<const BYTE*>("01/01/2025,9.0.0.0"), 19);
  RegCloseKey(h);
  EXPECT_FALSE(UpdateDriverForPlugAndPlayDevicesA(nullptr, "usb\\vid_2ecc&pid_3004", dest, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  EXPECT_EQ(RegText(key, "InfPath"), "oem9.inf");
  EXPECT_TRUE(UpdateDriverForPlugAndPlayDevicesA(nullptr, "usb\\vid_2ecc&pid_3004", dest, INSTALLFLAG_FORCE, nullptr));
  EXPECT_EQ(RegText(key, "InfPath"), "oem0.inf");
  EXPECT_EQ(RegText(key, "DriverDesc"), "Download Port");
  // A device in use keeps its INF in the store unless the removal is forced.
  EXPECT_FALSE(SetupUninstallOEMInfA("oem0.inf", 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INF_IN_USE_BY_DEVICES);

  Unplug("1-1");
  EXPECT_FALSE(UpdateDriverForPlugAndPlayDevicesA(nullptr, "USB\\VID_2ECC&PID_3004", dest, INSTALLFLAG_FORCE, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
  Plug("1-2", "2ecc", "3005");
  EXPECT_FALSE(UpdateDriverForPlugAndPlayDevicesA(nullptr, "USB\\VID_2ECC&PID_3005", dest, INSTALLFLAG_FORCE, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NO_COMPAT_DRIVERS);
}

TEST_F(SetupTest, FilesOnDriveCMapIntoTheRoot) {
  Write("src.bin", "driver");
  EXPECT_TRUE(CopyFileA((folder + "/src.bin").c_str(), "C:\\WINDOWS\\system32\\drivers\\x.sys", FALSE));
  EXPECT_EQ(Read("root/Windows/System32/drivers/x.sys"), "driver");
  EXPECT_FALSE(CopyFileA((folder + "/src.bin").c_str(), "C:\\Windows\\System32\\drivers\\x.sys", TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_FALSE(CopyFileA((folder + "/none.bin").c_str(), "C:\\x.sys", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(CopyFileA((folder + "/src.bin").c_str(), "C:\\NoFolder\\x.sys", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // A read-only file is neither overwritten nor deleted until its attributes are normal.
  EXPECT_TRUE(SetFileAttributesA("C:\\Windows\\System32\\drivers\\x.sys", FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesA("C:\\Windows\\System32\\drivers\\x.sys"), FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(DeleteFileA("C:\\Windows\\System32\\drivers\\x.sys"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(SetFileAttributesA("C:\\Windows\\System32\\drivers\\x.sys", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileA("C:\\Windows\\System32\\drivers\\x.sys"));
  EXPECT_FALSE(DeleteFileA("C:\\Windows\\System32\\drivers\\x.sys"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Listing: "." and ".." where the pattern matches them, then the names in order.
  Write("list/b.sys", "");
  Write("list/A.SYS", "");
  Write("list/sub/c.sys", "");
  WIN32_FIND_DATAA data;
  std::vector<std::string> names;
  HANDLE find = FindFirstFileA((folder + "/list\\*.*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  do names.push_back(std::string(data.cFileName) + ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "/" : ""));
  while (FindNextFileA(find, &data));
  FindClose(find);
  EXPECT_EQ(names, (std::vector<std::string>{"./", "../", "A.SYS", "b.sys", "sub/"}));
  EXPECT_EQ(FindFirstFileA((folder + "/list\\*.inf").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(SetupTest, VersionAndProcessorComeFromTheSettings) {
  auto query = reinterpret_cast<RtlGetNtVersionNumbersFn>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlGetNtVersionNumbers"));
  ASSERT_NE(query, nullptr);
  DWORD major = 0, minor = 0, build = 0;
  query(&major, &minor, &build);
  EXPECT_EQ(major, 6u);
  EXPECT_EQ(minor, 1u);
  EXPECT_EQ(build, 0xF0000000u | 7601u);
  SYSTEM_INFO info;
  GetNativeSystemInfo(&info);
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
  Write("root/System.ini", "[System]\r\nArchitecture=0\r\n");
  GetSystemInfo(&info);
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);
  query(&major, &minor, &build);
  EXPECT_EQ(major, 10u);  // the default: Windows 10
  EXPECT_EQ(minor, 0u);
  EXPECT_EQ(GetModuleHandleA("user32.dll"), nullptr);
}

TEST_F(SetupTest, TheRootComesFromTheOptionTheSettingOrBesideTheProgram) {
  platform::setup::SetSystemRoot("");
  EXPECT_EQ(platform::setup::SystemRoot(), folder + "/SystemRoot");
  Write("Setup.ini", "[System]\r\nRoot=other\r\n");
  EXPECT_EQ(platform::setup::SystemRoot(), folder + "/other");
  char a0[] = "Halvrin", a1[] = "--system-root", a2[] = "/tmp/x-root", a3[] = "-i", a4[] = "--system-root=/tmp/y-root";
  char* argv[] = {a0, a1, a2, a3, a4, nullptr};
  EXPECT_EQ(platform::setup::TakeSystemRootOption(5, argv), 2);
  EXPECT_STREQ(argv[1], "-i");
  EXPECT_EQ(argv[2], nullptr);
  EXPECT_EQ(platform::setup::SystemRoot(), "/tmp/y-root");
  platform::RemoveTree(L"/tmp/y-root");
  EXPECT_EQ(SystemPath("D:\\data\\a.txt"), "/tmp/y-root/D/data/a.txt");
  platform::RemoveTree(L"/tmp/y-root");
}
