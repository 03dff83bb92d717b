// USB devices: the present ones from the device tree, every known one from the registry, and
// the SetupDi, configuration-manager and newdev functions over them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <memory>

#include "platform/paths.h"
#include "platform/utf.h"
#include "registry_store.h"
#include "setup_internal.h"

namespace platform::setup {
namespace {

// Device state passes through the registry file: a caller builds a set with SetupDiGetClassDevsA,
// steps through it with SetupDiEnumDeviceInfo, and hands the filled SP_DEVINFO_DATA back to the
// property and installer calls. Building a set or updating a driver first scans the device tree
// and writes a key for each device not yet recorded, so later lookups need only the registry. The
// set holds instance IDs alone, and properties are read from a fresh load under the registry lock.
// A second numbering, the DEVINST table, outlives the sets and serves the CM_ calls. Removal takes
// two steps in order: store the parameters in the set's entry, then call the class installer.
CString Wide(const std::string& s) { return CString(Utf8ToWide(s).c_str()); }

// A device as the tree shows it. The hardware IDs run from most to least specific, the one with
// the revision first, and are stored in that order.
struct PresentDevice {
  std::string instanceId;
  std::vector<std::string> hardwareIds;
};

// Reads at most 256 bytes. A missing or unreadable file gives an empty text, so callers cannot
// tell it from an empty one.
std::string ReadSmallFile(const std::string& path) {
  std::string text;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[256];
    const size_t n = fread(buf, 1, sizeof(buf), f);
    fclose(f);
    text.assign(buf, n);
  }
  // Device tree attributes end in a newline; left in place, it would make ReadHexWord reject a
  // good value and UsableSerial a good serial.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\0'))
    text.pop_back();
  return text;
}

// Accepts one to four hex digits and nothing else, so the result is at most 0xFFFF and stoul
// cannot throw. On failure out is left as it was, which lets a caller preset a default.
bool ReadHexWord(const std::string& path, unsigned& out) {
  const std::string t = ReadSmallFile(path);
  if (t.empty() || t.size() > 4 || t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  out = static_cast<unsigned>(std::stoul(t, nullptr, 16));
  return true;
}

// A 32-bit FNV-1a hash in upper-case hex without leading zeros, so one to eight digits. It goes
// into instance IDs and so into registry keys: another hash would give devices already recorded a
// new identity.
std::string Hash8(const std::string& s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  char buf[12];
  snprintf(buf, sizeof(buf), "%X", h);
  return buf;
}

// Decides whether a serial may stand as the last part of an instance ID. A backslash would split
// the registry path into one more level. The bytes are taken as unsigned, so non-ASCII text falls
// under the 0x7F test.
bool UsableSerial(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  for (unsigned char c : s)
    if (c <= ' ' || c >= 0x7F || c == '\\' || c == ',') return false;
  return true;
}

// The devices present now: every device folder of the tree (root hubs "usbN" are not USB\VID
// devices), and a child per interface of a device with several.
std::vector<PresentDevice> ReadPresentDevices() {
  std::vector<PresentDevice> out;
  const std::string tree = ReadSystemSettings().usbDevices;
  const auto items = ListFolder(Wide(tree), L"*");
  for (const auto& item : items) {
    const std::string name = WideToUtf8(item.name.view());
    // Names with a colon, such as "1-4.2:1.0", are interfaces; they are picked up below through
    // their parent device "1-4.2".
    if (name.find(':') != std::string::npos || name.rfind("usb", 0) == 0) continue;
    const std::string dir = tree + "/" + name;
    unsigned vid, pid, rev = 0;
    if (!ReadHexWord(dir + "/idVendor", vid) || !ReadHexWord(dir + "/idProduct", pid)) continue;
    // The result is ignored on purpose: without a readable bcdDevice, rev stays 0 and the ID ends
    // in REV_0000.
    ReadHexWord(dir + "/bcdDevice", rev);
    char base[64], withRev[96];
    // With idVendor 1a2b, idProduct 0c3d and bcdDevice 0100, base is USB\VID_1A2B&PID_0C3D and
    // withRev adds &REV_0100.
    snprintf(base, sizeof(base), "USB\\VID_%04X&PID_%04X", vid, pid);
    snprintf(withRev, sizeof(withRev), "%s&REV_%04X", base, rev);
    const std::string serial = ReadSmallFile(dir + "/serial");
    // The text after the last dot or dash is the port: "1-4.2" gives "2". A name with neither
    // gives "1".
    const size_t cut = name.find_last_of(".-");
    const std::string port = cut == std::string::npos ? std::string("1") : name.substr(cut + 1);
    // Without a usable serial the identity comes from the tree name, so two equal devices on
    // different ports get different keys, and one moved to another port counts as a new device.
    const std::string instance = UsableSerial(serial) ? serial : "5&" + Hash8(name) + "&0&" + port;
    out.push_back(PresentDevice{std::string(base) + "\\" + instance, {withRev, base}});
    std::vector<unsigned> interfaces;
    for (const auto& other : items) {
      const std::string o = WideToUtf8(other.name.view());
      unsigned number;
      // The colon in the prefix keeps "1-4" from claiming the interfaces of "1-4.2".
      if (o.rfind(name + ":", 0) == 0 && ReadHexWord(tree + "/" + o + "/bInterfaceNumber", number))
        interfaces.push_back(number);
    }
    // A device with a single interface is represented by its own entry alone; with two or more,
    // the children are added beside the parent.
    if (interfaces.size() < 2) continue;
    for (unsigned number : interfaces) {
      char mi[16];
      snprintf(mi, sizeof(mi), "&MI_%02X", number & 0xFF);
      char childInstance[32];
      snprintf(childInstance, sizeof(childInstance), "&0&%04X", number & 0xFF);
      // Interface 3 gives the hardware part ...&MI_03 and an instance 6&hash&0&0003. The hash of
      // the parent's name keeps the children of two equal devices apart.
      out.push_back(PresentDevice{std::string(base) + mi + "\\6&" + Hash8(name) + childInstance,
                                  {std::string(withRev) + mi, std::string(base) + mi}});
    }
  }
  return out;
}

// Case is ignored because one side may come from the stored key names and the other from the tree.
bool IsPresent(const std::vector<PresentDevice>& present, const std::string& instanceId) {
  for (const PresentDevice& d : present)
    if (EqualNoCase(d.instanceId, instanceId)) return true;
  return false;
}

// Points a device at a staged INF.
void InstallOnDevice(RegistryFile& reg, const std::string& key, const std::string& staged,
                     const std::string& description, const std::string& driverVer) {
  // These changes touch only the loaded copy; the caller must call Save.
  reg.Set(key, "InfPath", REG_SZ, SzData(staged));
  reg.Set(key, "DriverDesc", REG_SZ, SzData(description));
  reg.Set(key, "DeviceDesc", REG_SZ, SzData(description));
  reg.Set(key, "DriverVer", REG_SZ, SzData(driverVer));
  if (const RegValue* flags = reg.Get(key, "ConfigFlags")) {
    DWORD f = 0;
    // Only the reinstall bit is cleared and the other flags are kept. A missing or unreadable
    // ConfigFlags is left alone.
    if (DataDword(*flags, f)) reg.Set(key, "ConfigFlags", REG_DWORD, DwordData(f & ~CONFIGFLAG_REINSTALL));
  }
}

// A device marked for reinstallation that is present again gets the best staged driver for
// it: the latest DriverVer among the staged INF files that serve one of its hardware IDs.
bool ReinstallArrived(RegistryFile& reg, const std::string& key) {
  // Returns true only when it changed the registry copy, so that the caller knows to save. When no
  // staged INF fits, the mark stays and the next scan tries again.
  DWORD flags = 0;
  const RegValue* f = reg.Get(key, "ConfigFlags");
  if (!f || !DataDword(*f, flags) || !(flags & CONFIGFLAG_REINSTALL)) return false;
  const RegValue* idsValue = reg.Get(key, "HardwareID");
  if (!idsValue) return false;
  std::vector<std::string> ids;
  // The search below compares exactly, so the device's IDs are lowered to match the form of the
  // model IDs.
  for (const std::string& id : MultiSzTexts(idsValue->data)) ids.push_back(LowerAscii(id));
  const WORD arch = ReadSystemSettings().architecture;
  const std::string store = SystemPath("C:\\Windows\\inf");
  std::string bestName, bestDesc, bestVer;
  DriverDate bestDate;
  for (const auto& item : ListFolder(Wide(store), L"oem*.inf")) {
    std::string bytes;
    const std::string name = WideToUtf8(item.name.view());
    if (item.folder || !ReadFileBytes(Wide(store + "/" + name), bytes)) continue;
    const InfData inf = ParseInfText(bytes);
    if (!IsWin4Style(inf)) continue;
    const std::string ver = inf.Value("Version", "DriverVer");
    const DriverDate date = ParseDriverVer(ver);
    // Skips an INF no newer than the best so far, before its models are listed. On equal dates the
    // one listed first wins: oem5.inf stays chosen when a later oem7.inf has the same date.
    if (!bestName.empty() && !(bestDate < date)) continue;
    for (const InfModel& m : InfModels(inf, arch))
      if (std::find(ids.begin(), ids.end(), m.id) != ids.end()) {
        // The best values are taken only once a model fits, so a newer INF for other hardware
        // cannot displace an older one that serves this device.
        bestName = name;
        bestDesc = m.description;
        bestVer = ver;
        bestDate = date;
        break;
      }
  }
  if (bestName.empty()) return false;
  InstallOnDevice(reg, key, bestName, bestDesc, bestVer);
  return true;
}

// Every present device gets its key, and one marked for reinstallation its driver (the
// registry lock is held).
std::vector<PresentDevice> RecordPresentDevices(RegistryFile& reg) {
  std::vector<PresentDevice> present = ReadPresentDevices();
  bool changed = false;
  for (const PresentDevice& d : present) {
    const std::string key = DeviceKeyPath(d.instanceId);
    // A missing HardwareID marks a device as new. An existing value is not overwritten, so IDs set
    // through SetupDiSetDeviceRegistryPropertyA survive later scans.
    if (!reg.Get(key, "HardwareID")) {
      reg.Set(key, "HardwareID", REG_MULTI_SZ, MultiSzData(d.hardwareIds));
      reg.Set(key, "ConfigFlags", REG_DWORD, DwordData(0));
      changed = true;
    }
    // The call must stand on the left of the ||: the other way round, one earlier change would
    // skip the reinstallation of the remaining devices.
    changed = ReinstallArrived(reg, key) || changed;
  }
  if (changed) reg.Save();
  return present;
}

// Walks two levels below USB, hardware part then instance, and rebuilds the IDs in the form
// DeviceKeyPath takes. Devices that are no longer present are included.
std::vector<std::string> KnownDevices(const RegistryFile& reg) {
  std::vector<std::string> out;
  const std::string usb = std::string(kEnumKey) + "\\USB";
  for (const std::string& hw : reg.SubKeys(usb))
    for (const std::string& inst : reg.SubKeys(usb + "\\" + hw)) out.push_back("USB\\" + hw + "\\" + inst);
  return out;
}

// Device instance handles: numbers for instance IDs, kept for the process.
std::mutex g_devinst_mutex;
// Touch it only with g_devinst_mutex held. The table is allocated once and not freed, so it stays
// usable while the process shuts down.
std::vector<std::string>& DevInstTable() {
  static auto* t = new std::vector<std::string>;
  return *t;
}

// Gives the same number for the same ID in any case, adding it on first sight. Numbers are index
// plus one, which keeps 0 free as invalid; entries must not be removed or reordered, or numbers
// already handed out would name other devices.
DEVINST DevInstOf(const std::string& instanceId) {
  std::lock_guard lock(g_devinst_mutex);
  auto& t = DevInstTable();
  for (size_t i = 0; i < t.size(); ++i)
    if (EqualNoCase(t[i], instanceId)) return static_cast<DEVINST>(i + 1);
  t.push_back(instanceId);
  return static_cast<DEVINST>(t.size());
}

// Copies the ID out while the lock is held, since a reference into the vector could dangle once
// another thread adds an entry.
bool InstanceOf(DEVINST devInst, std::string& out) {
  std::lock_guard lock(g_devinst_mutex);
  auto& t = DevInstTable();
  if (devInst == 0 || devInst > t.size()) return false;
  out = t[devInst - 1];
  return true;
}

// One device of a set with its pending removal parameters; remove has meaning only while hasRemove
// is true.
struct SetEntry {
  std::string instanceId;
  bool hasRemove = false;
  SP_REMOVEDEVICE_PARAMS remove{};
};

// What an HDEVINFO points to. The list is fixed when the set is built, so positions in it remain
// valid until the set is destroyed.
struct DeviceSet {
  std::vector<SetEntry> devices;
};

// Only null and INVALID_HANDLE_VALUE are recognised as bad; any other value must be a live handle
// from SetupDiGetClassDevsA.
DeviceSet* SetOf(HDEVINFO set) { return (set && set != INVALID_HANDLE_VALUE) ? static_cast<DeviceSet*>(set) : nullptr; }

// Finds the entry through Reserved, which SetupDiEnumDeviceInfo fills with index plus one; 0 means
// the structure was not filled. The data must come from the same set, as the number has no meaning
// in another. On failure the last error is already set, so callers just return FALSE.
SetEntry* EntryOf(HDEVINFO set, PSP_DEVINFO_DATA data) {
  DeviceSet* s = SetOf(set);
  if (!s || !data || data->cbSize != sizeof(SP_DEVINFO_DATA) || data->Reserved == 0 ||
      data->Reserved > s->devices.size()) {
    SetLastError(s ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return &s->devices[data->Reserved - 1];
}

const GUID kUsbClass = {0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

}  // namespace

// The instance ID's own backslashes become key levels, so USB\VID_1A2B&PID_0C3D\5 lies three
// levels below kEnumKey, where KnownDevices looks for it.
std::string DeviceKeyPath(const std::string& instanceId) { return std::string(kEnumKey) + "\\" + instanceId; }

}  // namespace platform::setup

using namespace platform;
using namespace platform::setup;

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR enumerator, HWND, DWORD flags) {
  if (flags & DIGCF_DEVICEINTERFACE) {
    SetLastError(ERROR_INVALID_FLAGS);
    return INVALID_HANDLE_VALUE;
  }
  // Only the presence of a class GUID is checked; its value does not filter the set.
  if (!classGuid && !(flags & DIGCF_ALLCLASSES)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (PlannedFailure("SetupDiGetClassDevsA")) return INVALID_HANDLE_VALUE;
  auto set = std::make_unique<DeviceSet>();
  // Another enumerator than USB still succeeds, with an empty set.
  if (!enumerator || EqualNoCase(enumerator, "USB")) {
    auto lock = LockRegistry();
    RegistryFile reg = RegistryFile::Load();
    // Recording comes before KnownDevices, because a device plugged in since the last scan has no
    // key yet and would be missing from the list.
    const auto present = RecordPresentDevices(reg);
    for (const std::string& id : KnownDevices(reg))
      if (!(flags & DIGCF_PRESENT) || IsPresent(present, id)) set->devices.push_back(SetEntry{id});
  }
  SetLastError(ERROR_SUCCESS);
  // Ownership passes to the caller, who ends it with SetupDiDestroyDeviceInfoList.
  return set.release();
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  DeviceSet* s = SetOf(set);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Entries and their stored removal parameters go with the set; DEVINST numbers taken from it
  // stay valid.
  delete s;
  return TRUE;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD memberIndex, PSP_DEVINFO_DATA deviceInfo) {
  DeviceSet* s = SetOf(set);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!deviceInfo || deviceInfo->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // This is how a caller's loop ends: with two devices, indexes 0 and 1 succeed and 2 gives
  // ERROR_NO_MORE_ITEMS.
  if (memberIndex >= s->devices.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  deviceInfo->ClassGuid = kUsbClass;
  deviceInfo->DevInst = DevInstOf(s->devices[memberIndex].instanceId);
  // Ties the structure to its entry for EntryOf; the offset of one tells entry 0 from an unfilled
  // structure.
  deviceInfo->Reserved = memberIndex + 1;
  return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA deviceInfo, DWORD property,
                                       LPDWORD propertyRegDataType, LPBYTE buffer, DWORD bufferSize,
                                       LPDWORD requiredSize) {
  SetEntry* e = EntryOf(set, deviceInfo);
  if (!e) return FALSE;
  const char* name = property == SPDRP_HARDWAREID   ? "HardwareID"
                     : property == SPDRP_CONFIGFLAGS ? "ConfigFlags"
                     : property == SPDRP_DEVICEDESC  ? "DeviceDesc"
                                                     : nullptr;
  if (!name) {
    SetLastError(0xE0000209u);  // ERROR_INVALID_REG_PROPERTY
    return FALSE;
  }
  auto lock = LockRegistry();
  const RegistryFile reg = RegistryFile::Load();
  const std::string key = DeviceKeyPath(e->instanceId);
  // The set is a snapshot, so the key may have been deleted since, for instance by DIF_REMOVE.
  if (!reg.KeyExists(key)) {
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return FALSE;
  }
  const RegValue* v = reg.Get(key, name);
  if (!v) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  const DWORD need = static_cast<DWORD>(v->data.size());
  // Type and size are reported before the buffer is checked, so a first call without a buffer can
  // ask for the size. For a 4-byte ConfigFlags and a 2-byte buffer, requiredSize becomes 4 and the
  // call fails with ERROR_INSUFFICIENT_BUFFER.
  if (propertyRegDataType) *propertyRegDataType = v->type;
  if (requiredSize) *requiredSize = need;
  if (!buffer || bufferSize < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(buffer, v->data.data(), need);
  return TRUE;
}

BOOL SetupDiSetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA deviceInfo, DWORD property,
                                       const BYTE* buffer, DWORD bufferSize) {
  SetEntry* e = EntryOf(set, deviceInfo);
  if (!e) return FALSE;
  if (PlannedFailure("SetupDiSetDeviceRegistryPropertyA")) return FALSE;
  // Only these two properties can be written; DeviceDesc can be read but is set by driver
  // installation.
  if ((property != SPDRP_CONFIGFLAGS && property != SPDRP_HARDWAREID) || (!buffer && bufferSize)) {
    SetLastError(property == SPDRP_CONFIGFLAGS || property == SPDRP_HARDWAREID ? ERROR_INVALID_PARAMETER
                                                                              : 0xE0000209u);
    return FALSE;
  }
  if (property == SPDRP_CONFIGFLAGS && bufferSize != 4) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  // The lock spans load, change and save, so that a change made by another caller in between is
  // not overwritten.
  auto lock = LockRegistry();
  RegistryFile reg = RegistryFile::Load();
  const std::string key = DeviceKeyPath(e->instanceId);
  if (!reg.KeyExists(key)) {
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return FALSE;
  }
  const std::string data(reinterpret_cast<const char*>(buffer), bufferSize);
  // The bytes are stored as given, with no terminator added. Setting CONFIGFLAG_REINSTALL here is
  // what makes the next scan choose a driver through ReinstallArrived if the device is present.
  if (property == SPDRP_CONFIGFLAGS)
    reg.Set(key, "ConfigFlags", REG_DWORD, data);
  else
    reg.Set(key, "HardwareID", REG_MULTI_SZ, data);
  if (!reg.Save()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

BOOL SetupDiSetClassInstallParamsA(HDEVINFO set, PSP_DEVINFO_DATA deviceInfo, PSP_CLASSINSTALL_HEADER params,
                                   DWORD paramsSize) {
  SetEntry* e = EntryOf(set, deviceInfo);
  if (!e) return FALSE;
  // Null parameters withdraw an earlier request, after which DIF_REMOVE is refused again.
  if (!params) {
    e->hasRemove = false;
    return TRUE;
  }
  if (params->cbSize != sizeof(SP_CLASSINSTALL_HEADER)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // The exact size is required because the header is the start of a larger structure that is
  // copied whole below.
  if (params->InstallFunction != DIF_REMOVE || paramsSize != sizeof(SP_REMOVEDEVICE_PARAMS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  memcpy(&e->remove, params, sizeof(SP_REMOVEDEVICE_PARAMS));
  // Nothing is removed yet; SetupDiCallClassInstaller acts on the stored request.
  e->hasRemove = true;
  return TRUE;
}

BOOL SetupDiCallClassInstaller(DI_FUNCTION installFunction, HDEVINFO set, PSP_DEVINFO_DATA deviceInfo) {
  SetEntry* e = EntryOf(set, deviceInfo);
  if (!e) return FALSE;
  if (installFunction != DIF_REMOVE) {
    SetLastError(0xE000020Eu);  // ERROR_DI_DO_DEFAULT: nothing of our own to do
    return FALSE;
  }
  // Needs an earlier SetupDiSetClassInstallParamsA on the same entry. Either scope is enough, and
  // both remove the whole device key.
  if (!e->hasRemove || !(e->remove.Scope & (DI_REMOVEDEVICE_GLOBAL | DI_REMOVEDEVICE_CONFIGSPECIFIC))) {
    SetLastError(ERROR_NO_CLASSINSTALL_PARAMS);
    return FALSE;
  }
  if (PlannedFailure("SetupDiCallClassInstaller")) return FALSE;
  auto lock = LockRegistry();
  RegistryFile reg = RegistryFile::Load();
  // The entry stays in the set, but its property calls now give ERROR_NO_SUCH_DEVINST. A device
  // still plugged in gets a fresh key, without a driver, at the next scan.
  if (!reg.DeleteTree(DeviceKeyPath(e->instanceId))) {
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return FALSE;
  }
  if (!reg.Save()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

// Reports through its return value and does not set the last error itself. The status is derived,
// not stored: a device that is recorded and present counts as started when its InfPath is not
// empty, and otherwise as a failed installation.
CONFIGRET CM_Get_DevNode_Status(ULONG* status, ULONG* problemNumber, DEVINST devInst, ULONG) {
  if (!status || !problemNumber) return CR_INVALID_POINTER;
  std::string id;
  if (!InstanceOf(devInst, id)) return CR_INVALID_DEVNODE;
  auto lock = LockRegistry();
  const RegistryFile reg = RegistryFile::Load();
  // Presence is read from the tree at this moment, so a device unplugged after enumeration gives
  // CR_NO_SUCH_DEVNODE although its key remains.
  if (!reg.KeyExists(DeviceKeyPath(id)) || !IsPresent(ReadPresentDevices(), id)) return CR_NO_SUCH_DEVNODE;
  const RegValue* inf = reg.Get(DeviceKeyPath(id), "InfPath");
  if (inf && !SzText(*inf).empty()) {
    *status = DN_DRIVER_LOADED | DN_STARTED;
    *problemNumber = 0;
  } else {
    *status = DN_HAS_PROBLEM;
    *problemNumber = CM_PROB_FAILED_INSTALL;
  }
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_IDA(DEVINST devInst, LPSTR buffer, ULONG bufferLen, ULONG) {
  if (!buffer) return CR_INVALID_POINTER;
  std::string id;
  if (!InstanceOf(devInst, id)) return CR_INVALID_DEVNODE;
  // The terminating null counts: an ID of 30 characters needs a buffer of 31.
  if (bufferLen < id.size() + 1) return CR_BUFFER_SMALL;
  memcpy(buffer, id.c_str(), id.size() + 1);
  return CR_SUCCESS;
}

// Installations here finish inside the call that makes them, so nothing can be pending and the
// timeout plays no part.
DWORD CMP_WaitNoPendingInstallEvents(DWORD) { return WAIT_OBJECT_0; }

BOOL UpdateDriverForPlugAndPlayDevicesA(HWND, LPCSTR hardwareId, LPCSTR fullInfPath, DWORD installFlags,
                                        BOOL* rebootRequired) {
  // Written before any check, so the caller finds FALSE on failure too; no path asks for a
  // restart.
  if (rebootRequired) *rebootRequired = FALSE;
  if (!hardwareId || !*hardwareId || !fullInfPath || !*fullInfPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (installFlags & ~(INSTALLFLAG_FORCE | INSTALLFLAG_READONLY | INSTALLFLAG_NONINTERACTIVE)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return FALSE;
  }
  if (PlannedFailure("UpdateDriverForPlugAndPlayDevicesA")) return FALSE;
  const WORD arch = ReadSystemSettings().architecture;
  // Concerns a 32-bit build on a 64-bit system; in a 64-bit build the first test is false.
  if (sizeof(void*) == 4 && (arch == PROCESSOR_ARCHITECTURE_AMD64 || arch == PROCESSOR_ARCHITECTURE_IA64)) {
    SetLastError(ERROR_IN_WOW64);
    return FALSE;
  }
  std::string bytes;
  if (!ReadFileBytes(Wide(SystemPath(fullInfPath)), bytes) || !IsFile(Wide(SystemPath(fullInfPath)))) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  const InfData inf = ParseInfText(bytes);
  if (!IsWin4Style(inf)) {
    SetLastError(ERROR_WRONG_INF_STYLE);
    return FALSE;
  }
  const std::string wanted = LowerAscii(hardwareId);
  // A device takes the driver from the store: an INF from elsewhere is staged first.
  std::string staged = WideToUtf8(PathLeaf(Wide(fullInfPath)).view());
  const std::string storeFolder = SystemPath("C:\\Windows\\inf");
  const std::string given = SystemPath(fullInfPath);
  // The slash is part of the comparison, so a sibling folder such as Windows/inf2 does not pass
  // for the store.
  if (given.compare(0, storeFolder.size() + 1, storeFolder + "/") != 0) {
    // From here on the device refers to the name the file got in the store, not the one the caller
    // gave. The staged file remains even if a later step fails.
    staged = StageInf(fullInfPath, SP_COPY_NEWER_OR_SAME, nullptr);
    if (staged.empty()) return FALSE;
  }
  auto lock = LockRegistry();
  RegistryFile reg = RegistryFile::Load();
  // Gives newly plugged devices their keys first, so the search below finds their hardware IDs.
  const auto present = RecordPresentDevices(reg);
  std::vector<std::string> matching;
  for (const PresentDevice& d : present) {
    const RegValue* ids = reg.Get(DeviceKeyPath(d.instanceId), "HardwareID");
    if (!ids) continue;
    for (const std::string& id : MultiSzTexts(ids->data))
      if (LowerAscii(id) == wanted) {
        matching.push_back(d.instanceId);
        break;
      }
  }
  // Checked before the INF's models, so an absent device gives ERROR_NO_SUCH_DEVINST even when the
  // INF does not list its ID either.
  if (matching.empty()) {
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return FALSE;
  }
  // Points into models, which must stay alive until the installation loop is done. The first model
  // with the ID wins.
  const InfModel* model = nullptr;
  const auto models = InfModels(inf, arch);
  for (const InfModel& m : models)
    if (m.id == wanted) {
      model = &m;
      break;
    }
  if (!model) {
    SetLastError(ERROR_NO_COMPAT_DRIVERS);
    return FALSE;
  }
  const std::string driverVer = inf.Value("Version", "DriverVer");
  const DriverDate date = ParseDriverVer(driverVer);
  int installed = 0;
  for (const std::string& id : matching) {
    const std::string key = DeviceKeyPath(id);
    const RegValue* current = reg.Get(key, "DriverVer");
    const RegValue* currentInf = reg.Get(key, "InfPath");
    // Without the force flag only a strictly newer current driver is kept: an INF of 2019 does not
    // replace one of 2021, while equal dates install again. A device lacking either value is
    // installed.
    if (!(installFlags & INSTALLFLAG_FORCE) && current && currentInf && date < ParseDriverVer(SzText(*current)))
      continue;  // the device keeps the better-ranked driver it has
    InstallOnDevice(reg, key, staged, model->description, driverVer);
    ++installed;
  }
  // Devices matched, but each already has a newer driver; this sets it apart from the errors for
  // no device and no model.
  if (installed == 0) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  // One save covers all matching devices, after the loop has updated the loaded copy.
  if (!reg.Save()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
