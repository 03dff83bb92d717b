/*
 * Builds the list of serial ports by merging what sysfs shows with the sections of ComPorts.ini.
 * ListComPorts does the work: Discover fills a map keyed by COM number, then the sections of the
 * file replace, renumber or remove entries in it. The lookups by number all go through that list,
 * so nothing is cached and a port plugged in or removed shows at the next call. The state kept
 * between calls is the pair of discovery folders, guarded by a mutex.
 */
#include "platform/portdir.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/utf.h"

namespace platform {
namespace {

// Numbers given to discovered devices: ttyUSBn is COM(100+n), ttyACMn is COM(200+n), so each
// device path keeps its number. ComPorts.ini may give any device another number and name.
constexpr int kUsbBase = 100;
constexpr int kAcmBase = 200;
// Caps both kinds of port: ttyACM55 is COM255 and ttyACM56 is left out.
constexpr int kMaxCom = 255;

std::mutex g_roots_mutex;
std::string g_sys_tty = "/sys/class/tty";
std::string g_dev = "/dev";

// Copies both folders under one lock, so a scan cannot mix an old folder with a new one, and the
// lock is not held while the scan runs.
void Roots(std::string& sysTty, std::string& dev) {
  std::lock_guard<std::mutex> lock(g_roots_mutex);
  sysTty = g_sys_tty;
  dev = g_dev;
}

bool DeviceExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

// A path that cannot be resolved comes back unchanged, so comparing two such paths falls back to
// comparing their text.
std::string RealPath(const std::string& p) {
  char buf[PATH_MAX];
  if (realpath(p.c_str(), buf)) return buf;
  return p;
}

std::string ReadSysText(const std::string& path) {
  std::ifstream f(path);
  std::string s;
  if (!f || !std::getline(f, s)) return {};
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// A value of ComPorts.ini without a trailing "  ; comment".
CString StripComment(const CString& v) {
  std::wstring s = v.str();
  // A semicolon counts as a comment after a space or tab, so "a;b ; note" gives "a;b". Starting at
  // 1 keeps the look at the character before in range.
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == L';' && (s[i - 1] == L' ' || s[i - 1] == L'\t')) {
      s.resize(i);
      break;
    }
  }
  CString r(s);
  r.Trim();
  return r;
}

// Zero means "not a port", so COM0, COM256 and COM5x are all refused. The limit is checked after
// each digit, which keeps a long run of digits from overflowing.
int SectionNumber(const CString& name) {
  CString n = name;
  n.Trim();
  if (n.GetLength() < 4 || n.Left(3).CompareNoCase(L"COM") != 0) return 0;
  int v = 0;
  for (int i = 3; i < n.GetLength(); ++i) {
    wchar_t c = n[i];
    if (c < L'0' || c > L'9') return 0;
    v = v * 10 + (c - L'0');
    if (v > kMaxCom) return 0;
  }
  return v;
}

// Fills the USB details of a tty from sysfs; false when the tty has no device behind it.
bool FillFromSysfs(const std::string& sysTty, const std::string& tty, ComPortEntry& e) {
  std::string dev = sysTty + "/" + tty + "/device";
  struct stat st;
  if (stat(dev.c_str(), &st) != 0) return false;
  std::string real = RealPath(dev);
  std::string driver = RealPath(dev + "/driver");
  size_t s = driver.rfind('/');
  if (s != std::string::npos) e.service = CString(driver.substr(s + 1).c_str());
  // Walk up to the USB device (the folder with idVendor).
  std::string p = real, iface = real;
  // Climbs one folder at a time with iface one step behind p. For .../1-2/1-2:1.0/ttyUSB0 the
  // third look finds idVendor in 1-2 while iface is 1-2:1.0, the folder that holds
  // bInterfaceNumber. Eight levels bound the climb.
  for (int depth = 0; depth < 8 && p.size() > 1; ++depth) {
    if (access((p + "/idVendor").c_str(), R_OK) == 0) {
      std::string vid = ReadSysText(p + "/idVendor"), pid = ReadSysText(p + "/idProduct");
      std::string product = ReadSysText(p + "/product");
      std::string ifnum = ReadSysText(iface + "/bInterfaceNumber");
      for (auto& c : vid) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      for (auto& c : pid) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      std::string hw = "USB\\VID_" + vid + "&PID_" + pid;
      // The interface number tells apart the ports of one device that share vendor and product
      // ids.
      if (!ifnum.empty()) hw += "&MI_" + ifnum;
      e.hardwareId = CString(hw.c_str());
      e.usb = true;
      size_t last = p.rfind('/');
      e.locationInfo = CString(p.substr(last + 1).c_str());
      if (!product.empty()) e.friendlyName = CString(product.c_str());
      return true;
    }
    iface = p;
    p = p.substr(0, p.rfind('/'));
  }
  // No USB device above it: the tty still counts as a port, with no hardware id and usb left
  // false.
  return true;
}

void Discover(std::map<int, ComPortEntry>& ports) {
  std::string sysTty, devFolder;
  Roots(sysTty, devFolder);
  DIR* d = opendir(sysTty.c_str());
  // Without the folder there is nothing to discover, and ports from ComPorts.ini still work.
  if (!d) return;
  while (dirent* de = readdir(d)) {
    std::string name = de->d_name;
    int base = 0;
    std::string digits;
    if (name.rfind("ttyUSB", 0) == 0) {
      base = kUsbBase;
      digits = name.substr(6);
    } else if (name.rfind("ttyACM", 0) == 0) {
      base = kAcmBase;
      digits = name.substr(6);
    } else {
      continue;
    }
    // At most three digits, so atoi cannot overflow.
    if (digits.empty() || digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) continue;
    int number = base + atoi(digits.c_str());
    // The second test keeps the ranges apart: ttyUSB100 would be COM200, which belongs to ttyACM0.
    if (number > kMaxCom || number > base + 99) continue;
    ComPortEntry e;
    e.number = number;
    e.devicePath = devFolder + "/" + name;
    if (!DeviceExists(e.devicePath)) continue;
    if (!FillFromSysfs(sysTty, name, e)) continue;
    if (e.friendlyName.IsEmpty()) e.friendlyName = base == kAcmBase ? L"USB Serial Device" : L"USB Serial Port";
    CString suffix;
    suffix.Format(L" (COM%d)", number);
    e.friendlyName += suffix;
    ports[number] = e;
  }
  closedir(d);
}

}  // namespace

void SetPortDiscoveryRoots(const std::string& sysClassTty, const std::string& devFolder) {
  std::lock_guard<std::mutex> lock(g_roots_mutex);
  g_sys_tty = sysClassTty.empty() ? "/sys/class/tty" : sysClassTty;
  g_dev = devFolder.empty() ? "/dev" : devFolder;
}

std::string ComPortsFile() { return NativePath(PathJoin(ProgramFolder(), L"ComPorts.ini")); }

std::vector<ComPortEntry> ListComPorts() {
  const CString file = PathJoin(ProgramFolder(), L"ComPorts.ini");
  std::vector<IniSection> ini = ReadIniFile(file);
  std::map<int, ComPortEntry> ports;
  // The value is compared as text: "0" turns discovery off, while anything else, even "no" or
  // "00", leaves it on.
  bool autoDiscover = true;
  for (const auto& s : ini)
    if (s.name.CompareNoCase(L"Discovery") == 0)
      for (const auto& k : s.keys)
        if (k.key.CompareNoCase(L"Auto") == 0) autoDiscover = StripComment(k.value) != L"0";
  if (autoDiscover) Discover(ports);
  // Remembers which entries came from discovery, so that a section can displace those but not the
  // port of another section. Two sections may thus name the same device under two numbers.
  std::map<int, bool> discovered;
  for (const auto& [n, e] : ports) discovered[n] = true;

  for (const auto& s : ini) {
    int number = SectionNumber(s.name);
    if (number <= 0) continue;
    ComPortEntry e;
    e.number = number;
    e.devicePath = WideToUtf8(StripComment(IniValue(ini, s.name, L"Device")).view());
    // A section without a Device is ignored here, before anything is removed, so a discovered port
    // with that number stays.
    if (e.devicePath.empty()) continue;
    // A listed device takes the place of its discovered entry.
    const std::string real = RealPath(e.devicePath);
    for (auto it = ports.begin(); it != ports.end();) {
      // Paths are compared with symlinks resolved, so a section naming a link to /dev/ttyUSB3
      // displaces COM103. The new entry inherits the hardware details, but not the friendly name,
      // which may end in the old number.
      if (discovered.count(it->first) && RealPath(it->second.devicePath) == real) {
        if (e.hardwareId.IsEmpty()) e.hardwareId = it->second.hardwareId;
        if (e.service.IsEmpty()) e.service = it->second.service;
        if (e.locationInfo.IsEmpty()) e.locationInfo = it->second.locationInfo;
        e.usb = e.usb || it->second.usb;
        // The number loses its mark along with its entry; a section may claim the same number
        // again, and its port must not then pass for a discovered one.
        discovered.erase(it->first);
        it = ports.erase(it);
      } else {
        ++it;
      }
    }
    // The number belongs to the section even while its device is absent: [COM101] with a missing
    // device also hides a discovered ttyUSB1.
    if (!DeviceExists(e.devicePath)) {
      ports.erase(number);
      continue;
    }
    CString friendly = StripComment(IniValue(ini, s.name, L"FriendlyName"));
    if (friendly.IsEmpty()) friendly = L"Serial Port";
    // As the Ports class names its devices, a friendly name ends with its COM name.
    if (friendly.Find(L"(COM") < 0) friendly.AppendFormat(L" (COM%d)", number);
    e.friendlyName = friendly;
    // From here on a value given in the section overrides the inherited one, and an empty value
    // leaves it alone.
    CString v = StripComment(IniValue(ini, s.name, L"HardwareId"));
    if (!v.IsEmpty()) e.hardwareId = v;
    v = StripComment(IniValue(ini, s.name, L"Service"));
    if (!v.IsEmpty()) e.service = v;
    v = StripComment(IniValue(ini, s.name, L"LocationInfo"));
    if (!v.IsEmpty()) e.locationInfo = v;
    // An explicit Usb value has the last word: Usb=0 clears the flag even if it was inherited or
    // the hardware id begins with USB\.
    v = StripComment(IniValue(ini, s.name, L"Usb"));
    if (!v.IsEmpty()) e.usb = v != L"0";
    else if (e.hardwareId.Left(4).CompareNoCase(L"USB\\") == 0) e.usb = true;
    // Replaces a different discovered device that had this number.
    ports[number] = e;
  }
  std::vector<ComPortEntry> out;
  for (auto& [n, e] : ports) out.push_back(e);
  return out;
}

// Each call builds the whole list again, so a caller testing many numbers does better with one
// ListComPorts. The entry is untouched when the result is false.
bool FindComPort(int number, ComPortEntry& entry) {
  for (auto& e : ListComPorts())
    if (e.number == number) {
      entry = e;
      return true;
    }
  return false;
}

bool ComPortExists(int number) {
  ComPortEntry e;
  return FindComPort(number, e);
}

std::string ComPortDevicePath(int number) {
  ComPortEntry e;
  return FindComPort(number, e) ? e.devicePath : std::string();
}

int ComPortNumber(const CString& name) {
  CString n = name;
  n.Trim();
  // Removes the Windows device prefix, which is four characters once the escapes are read:
  // \\.\COM12 leaves COM12. Numbers above 255 give 0, as in section names.
  if (n.Left(4) == L"\\\\.\\") n = n.Mid(4);
  return SectionNumber(n);
}

}  // namespace platform
