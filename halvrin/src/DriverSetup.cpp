/*
 * Stages, installs and removes the driver package through SetupAPI, the configuration manager,
 * file calls and the registry. InstallInf stages an INF, then points devices at the staged copy;
 * where no device can be updated it turns to FlagDeviceReinstall and, for ovxdl.inf, copies the
 * driver file itself. The registry record of copied files links installation to removal, because
 * DeleteDriverFiles deletes only names found there. Most steps work from the package's entries or
 * folders, so its INF files must have been scanned first; PurgeVendorOemInfs searches the system's
 * INF folder instead.
 */
#include "DriverSetup.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "platform/afxwin.h"
#include "platform/paths.h"
#include "platform/services.h"
#include "platform/setupapi.h"
#include "platform/winreg.h"
#include "platform/winformat.h"

namespace {

const char kSystemDriverFile[] = "C:\\WINDOWS\\system32\\drivers\\ovxdl.sys";
const char kWow64DriverFile[] = "C:\\Windows\\SysWOW64\\drivers\\ovxdl.sys";
const char kDriversFolder[] = "C:\\WINDOWS\\system32\\drivers\\";
const char kOemInfPattern[] = "C:\\Windows\\inf\\oem*.inf";
const char kRecordKey[] = "SOFTWARE\\BlmrPHSDrv";

// Pairs a file name in the package's ADB folder with the full path it is copied to.
struct AdbFile {
  const char* name;
  const char* target;
};
const AdbFile kAdbFiles[] = {
    {"adb.exe", "C:\\Windows\\system32\\adb.exe"},
    {"AdbWinApi.dll", "C:\\Windows\\system32\\AdbWinApi.dll"},
    {"AdbWinUsbApi.dll", "C:\\Windows\\system32\\AdbWinUsbApi.dll"},
};

bool Is64BitProcessor() {
  SYSTEM_INFO info;
  // The native call reports the real processor even when this program runs as a 32-bit process on
  // a 64-bit system.
  GetNativeSystemInfo(&info);
  return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
         info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64;
}

// Arguments must match the format as in printf, so callers pass a CStringA through GetString() to
// give %s a plain char pointer.
void ShowFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = platform::VFormatA(format, args);
  va_end(args);
  HalvrinMessageBox(CStringA(text.c_str()));
}

// The driver files this installer copied into the drivers folder, by file name.
std::vector<CStringA> ReadCopiedDriverFiles() {
  std::vector<CStringA> names;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRecordKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return names;
  // The first query only asks for the size and the second fetches the data. A missing key or
  // value, a failed read or a type other than REG_MULTI_SZ gives an empty list, the same as
  // nothing copied.
  DWORD size = 0, type = 0;
  if (RegQueryValueExA(key, kInstalledDriverFilesValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size) {
    std::string data(size, '\0');
    if (RegQueryValueExA(key, kInstalledDriverFilesValue, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                         &size) == ERROR_SUCCESS &&
        type == REG_MULTI_SZ) {
      // Names are separated by single nulls and the list ends at an empty name. In
      // "ovxdl.sys\0b.sys\0\0" the names start at 0 and 10, and the null at 16 ends the loop. A
      // last name without its null is taken up to the end of the data.
      size_t i = 0;
      while (i < data.size() && data[i]) {
        const size_t end = data.find('\0', i);
        names.emplace_back(data.substr(i, end - i).c_str());
        i = end == std::string::npos ? data.size() : end + 1;
      }
    }
  }
  RegCloseKey(key);
  return names;
}

// Replaces the whole record, so callers pass the complete list and not just a change. The 64-bit
// registry view matches the one ReadCopiedDriverFiles opens.
bool WriteCopiedDriverFiles(const std::vector<CStringA>& names) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRecordKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE | KEY_WOW64_64KEY,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  LSTATUS result;
  if (names.empty()) {
    result = RegDeleteValueA(key, kInstalledDriverFilesValue);
    // An empty list is stored as no value at all, so a value that was already absent is a success.
    if (result == ERROR_FILE_NOT_FOUND) result = ERROR_SUCCESS;
  } else {
    std::string data;
    for (const CStringA& n : names) data += std::string(n.GetString()) + '\0';
    // The additional null ends the list; the size passed below counts it and the null after each
    // name.
    data += '\0';
    result = RegSetValueExA(key, kInstalledDriverFilesValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                            static_cast<DWORD>(data.size()));
  }
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

// Adds the name unless it is recorded already in any letter case. Keeping it single matters
// because DeleteDriverFilesIn erases one match per deleted file.
void RecordCopiedDriverFile(const CStringA& name) {
  std::vector<CStringA> names = ReadCopiedDriverFiles();
  for (const CStringA& n : names)
    if (n.CompareNoCase(name) == 0) return;
  names.push_back(name);
  WriteCopiedDriverFiles(names);
}

// Copies ovxdl.sys of the INF's folder into the drivers folder; true when it is there as a
// normal file.
bool CopyDriverFile(const InfEntry& entry) {
  CStringA source;
  if (Is64BitProcessor()) {
    // A copy left in the SysWOW64 drivers folder is removed first; the result is ignored because
    // there is often none to delete.
    DeleteFileA(kWow64DriverFile);
    source = entry.folder + "amd64\\ovxdl.sys";
  } else {
    source = entry.folder + "i386\\ovxdl.sys";
  }
  if (CopyFileA(source, kSystemDriverFile, FALSE) && SetFileAttributesA(kSystemDriverFile, FILE_ATTRIBUTE_NORMAL)) {
    // Without this record DeleteDriverFiles would leave the file in place when the driver is
    // uninstalled.
    RecordCopiedDriverFile("ovxdl.sys");
    return true;
  }
  ShowFormat("InstallInf - Copy ovxdl.sys to system path fail! ErrCode: 0x%X", GetLastError());
  return false;
}

}  // namespace

const char* const kInstalledDriverFilesValue = "Driver Files";

int HalvrinMessageBox(const CStringA& text, UINT type) {
  platform::MessageBoxRequest request;
  CWinApp* app = AfxGetApp();
  if (app && app->m_pMainWnd) request.owner = app->m_pMainWnd->GetSafeHwnd();
  // The program defines no title: the caption is the executable's name without extension.
  if (app && !app->m_pszAppName.IsEmpty()) {
    request.caption = app->m_pszAppName;
  } else {
    char path[MAX_PATH] = {0};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    CStringA name(path);
    // C:\Tool\Halvrin.exe becomes Halvrin.exe and then Halvrin. With no separator both searches
    // give -1, so Mid(0) keeps the whole name; a dot in first place is not taken for an extension.
    name = name.Mid(std::max(name.ReverseFind('\\'), name.ReverseFind('/')) + 1);
    if (name.ReverseFind('.') > 0) name = name.Left(name.ReverseFind('.'));
    request.caption = CString(name);
  }
  request.text = CString(text);
  request.type = type;
  return platform::ShowMessageBox(request);
}

bool InstallInf(DriverPackage& package) {
  for (InfEntry& entry : package.m_entries) {
    const CStringA path = entry.folder + entry.fileName;
    // The first unused entry ends the package, since ScanInfFolder fills entries from the front.
    if (path.IsEmpty()) return true;
    // Waits up to 30 seconds for device installations still pending, including any set off by the
    // entry before, so that they do not overlap with this one.
    CMP_WaitNoPendingInstallEvents(30000);
    char staged[MAX_PATH] = {0};
    // After staging, staged holds the full path, such as C:\Windows\INF\oem12.inf, and stagedName
    // points at the oem12.inf part within it.
    char* stagedName = staged;
    if (!SetupCopyOEMInfA(path, nullptr, SPOST_PATH, SP_COPY_NEWER_ONLY, staged, MAX_PATH, nullptr, &stagedName)) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS) {
        ShowFormat("InstallInf - Call SetupCopyOEMInf() FAIL, asDesName: %s, ErrCode: %d", stagedName, error);
        // Entries handled before this one stay installed; nothing is rolled back.
        return false;
      }
      if (error != ERROR_NO_CATALOG_FOR_OEM_INF)
        ShowFormat("InstallInf - Copy INF Fail from %s! ErrCode: %d", path.GetString(), error);
      continue;
    }
    // Kept per entry so that an INF with several absent devices copies the file once. A failed
    // copy leaves it false, and the next such ID tries again.
    bool driverFileCopied = false;
    for (const CStringA& id : entry.hardwareIds) {
      if (UpdateDriverForPlugAndPlayDevicesA(nullptr, id, staged, INSTALLFLAG_FORCE, nullptr)) continue;
      const DWORD error = GetLastError();
      if (error == 0) continue;
      if (error == ERROR_IN_WOW64) {
        ShowFormat("Need run in 64bit OS! ErrCode: 0x%X", error);
      } else if (error == ERROR_NO_MORE_ITEMS || error == ERROR_NO_SUCH_DEVINST) {
        // These two errors are taken as no device to update at present, not as a failure. A box
        // appears only when the device set needed for the marking cannot be had.
        if (!FlagDeviceReinstall(id)) {
          ShowFormat("InstallInf - Install driver Fail! Inf: %s, DestInf: %s, HWID: %s, ErrCode: 0x%X", path.GetString(),
                     staged, id.GetString(), error);
        } else if (entry.fileName.CompareNoCase("ovxdl.inf") == 0 && !driverFileCopied) {
          driverFileCopied = CopyDriverFile(entry);
        }
      } else {
        ShowFormat("InstallInf - Install driver Fail! Inf: %s, ErrCode: 0x%X", path.GetString(), error);
      }
    }
  }
  return true;
}

bool FlagDeviceReinstall(const CStringA& hardwareId) {
  const CStringA wanted = LowerText(hardwareId);
  // DIGCF_PRESENT is left out on purpose: the set must include devices that are unplugged but
  // still known to the system, as those are the ones to mark.
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_ALLCLASSES);
  if (set == INVALID_HANDLE_VALUE) return false;
  SP_DEVINFO_DATA device;
  // SetupAPI checks this size, so enumeration fails if it is not set beforehand.
  device.cbSize = sizeof(device);
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    // Two bytes past the 260 read, so that even a list without its terminators ends.
    BYTE ids[MAX_PATH + 2] = {0};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID, &type, ids, MAX_PATH, nullptr) ||
        ids[0] == 0)
      continue;
    // A device lists several IDs, each ended by a null, so adding the length plus one reaches the
    // next and an empty string ends the list.
    for (const char* id = reinterpret_cast<const char*>(ids); *id; id += strlen(id) + 1) {
      if (LowerText(id) != wanted) continue;
      ULONG status = 0, problem = 0;
      // This status means the device is not in the running device tree. Connected devices give
      // another result and keep their flags.
      if (CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0) == CR_NO_SUCH_DEVNODE) {
        DWORD flags = 0;
        if (SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_CONFIGFLAGS, &type, reinterpret_cast<BYTE*>(&flags),
                                              sizeof(flags), nullptr)) {
          // The flags are read first so that other bits survive: 0x1 becomes 0x21 with the
          // reinstall bit 0x20. If the read fails, nothing is written.
          flags |= CONFIGFLAG_REINSTALL;
          SetupDiSetDeviceRegistryPropertyA(set, &device, SPDRP_CONFIGFLAGS, reinterpret_cast<BYTE*>(&flags),
                                            sizeof(flags));
        }
      }
      break;
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return true;
}

bool CopyAdbTools(const DriverPackage& package) {
  // An incomplete set counts as nothing to do. Checking all files before the first copy avoids
  // replacing one system file when a later one is missing from the package.
  for (const AdbFile& file : kAdbFiles)
    if (GetFileAttributesA(package.m_adbFolder + file.name) == INVALID_FILE_ATTRIBUTES) return true;
  bool ok = true;
  for (const AdbFile& file : kAdbFiles) {
    const CStringA source = package.m_adbFolder + file.name;
    if (!CopyFileA(source, file.target, FALSE)) {
      ShowFormat("CopyAdbTools - Copy %s to %s fail! ErrCode: %d", source.GetString(), file.target, GetLastError());
      ok = false;
    }
  }
  return ok;
}

bool UninstallInf(const DriverPackage& package) {
  bool ok = true;
  for (const InfEntry& entry : package.m_entries) {
    if (entry.folder.IsEmpty()) break;
    const CStringA path = entry.folder + entry.fileName;
    char staged[MAX_PATH] = {0};
    char* stagedName = staged;
    // SP_COPY_REPLACEONLY succeeds only for an INF that is staged already, which makes this call a
    // way to learn its oem name without staging anything new.
    if (!SetupCopyOEMInfA(path, nullptr, SPOST_PATH, SP_COPY_REPLACEONLY, staged, MAX_PATH, nullptr, &stagedName)) {
      const DWORD error = GetLastError();
      // Not found means the INF was never staged or is already gone, so there is nothing to remove
      // and no failure.
      if (error != ERROR_FILE_NOT_FOUND) {
        ShowFormat("UninstallInf - Call SetupCopyOEMInf() Fail! ErrCode: %d", error);
        ok = false;
      }
      continue;
    }
    // SetupUninstallOEMInf takes a bare name such as oem12.inf, not the full path in staged.
    const CStringA name(stagedName);
    if (!SetupUninstallOEMInfA(name, SUOI_FORCEDELETE, nullptr)) {
      ShowFormat("UninstallInf - Delete tmp Inf File %s Fail! ErrCode: %d", name.GetString(), GetLastError());
      ok = false;
    }
  }
  return ok;
}

bool PurgeVendorOemInfs() {
  bool ok = true;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(kOemInfPattern, &data);
  if (find == INVALID_HANDLE_VALUE) return true;
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    // A name without a folder is looked up in the system's INF folder, where the search found it.
    HINF inf = SetupOpenInfFileA(data.cFileName, nullptr, INF_STYLE_WIN4, nullptr);
    if (inf == INVALID_HANDLE_VALUE) continue;
    INFCONTEXT context;
    char catalog[MAX_PATH];
    // An oem number says nothing about the vendor, so the catalog name decides. The comparison is
    // case-sensitive, and an INF without a CatalogFile.NTx86 line is left alone.
    if (SetupFindFirstLineA(inf, "Version", "CatalogFile.NTx86", &context) &&
        SetupGetStringFieldA(&context, 1, catalog, sizeof(catalog), nullptr) && strstr(catalog, "OVXDL")) {
      if (!SetupUninstallOEMInfA(data.cFileName, SUOI_FORCEDELETE, nullptr)) {
        ShowFormat("UninstallInf - Delete tmp Inf File %s Fail! ErrCode: %d", data.cFileName, GetLastError());
        ok = false;
      }
    }
    SetupCloseInfFile(inf);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return ok;
}

bool RemoveMatchingDevices(const DriverPackage& package) {
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_ALLCLASSES);
  if (set == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  for (const InfEntry& entry : package.m_entries) {
    for (const CStringA& hardwareId : entry.hardwareIds) {
      const CStringA wanted = LowerText(hardwareId);
      SP_DEVINFO_DATA device;
      device.cbSize = sizeof(device);
      // The walk restarts at index 0 for each hardware ID, so every ID is compared with the whole
      // set, unplugged devices included.
      for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        char instance[MAX_PATH];
        if (CM_Get_Device_IDA(device.DevInst, instance, MAX_PATH, 0) != CR_SUCCESS) continue;
        CStringA id = LowerText(instance);
        const int cut = id.ReverseFind('\\');
        // Cutting the last part turns usb\vid_1234&pid_5678\6&abc&0&1 into usb\vid_1234&pid_5678,
        // the form in which the INF names the device.
        id = cut >= 0 ? id.Left(cut) : CStringA();
        if (id != wanted) continue;
        SP_REMOVEDEVICE_PARAMS params;
        // The size is that of the header alone, while the call below passes the size of the whole
        // structure. These parameters must be set before DIF_REMOVE is called, and the global
        // scope removes the device from all hardware profiles.
        params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
        params.ClassInstallHeader.InstallFunction = DIF_REMOVE;
        params.Scope = DI_REMOVEDEVICE_GLOBAL;
        params.HwProfile = 0;
        // A device removed earlier in this walk (its ID listed twice) is gone already.
        if ((!SetupDiSetClassInstallParamsA(set, &device, &params.ClassInstallHeader, sizeof(params)) ||
             !SetupDiCallClassInstaller(DIF_REMOVE, set, &device)) &&
            GetLastError() != ERROR_NO_SUCH_DEVINST)
          ok = false;
      }
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return ok;
}

namespace {

// A recorded driver file is a file of the drivers folder, named without any folder part: no
// separator, no drive, no "..". Anything else in the record was not written by this installer.
bool IsBareFileName(const CStringA& name) {
  return !name.IsEmpty() && name.FindOneOf("\\/:") < 0 && name.Find("..") < 0;
}

// Walks the package folder and its subfolders for .sys names, but deletes the file of that name in
// the system's drivers folder, not the package's own. Each deleted name leaves copied, so what
// remains is still to be recorded. With ovxdl.sys in both amd64 and i386, the first one found
// deletes and erases it and the second finds no match.
bool DeleteDriverFilesIn(const CStringA& folder, std::vector<CStringA>& copied) {
  bool ok = true;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(folder + "\\*.*", &data);
  if (find == INVALID_HANDLE_VALUE) return true;
  do {
    const CStringA name(data.cFileName);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // The recursive call stands before ok so that an earlier failure does not skip the
      // subfolder.
      if (name != "." && name != "..") ok = DeleteDriverFilesIn(folder + "\\" + name, copied) && ok;
      continue;
    }
    const int dot = name.ReverseFind('.');
    if ((dot >= 0 ? name.Mid(dot) : name) != ".sys") continue;
    // Only a file this installer copied is its to delete: a package file named like a system
    // driver leaves the system's driver alone.
    auto it = std::find_if(copied.begin(), copied.end(), [&](const CStringA& c) { return c.CompareNoCase(name) == 0; });
    if (it == copied.end()) continue;
    const CStringA target = CStringA(kDriversFolder) + name;
    // DeleteFile refuses a read-only file, so the attribute is cleared first.
    SetFileAttributesA(target, FILE_ATTRIBUTE_NORMAL);
    // A file that is already missing counts as deleted; otherwise its name would stay in the
    // record for good.
    if (DeleteFileA(target) || GetLastError() == ERROR_FILE_NOT_FOUND) {
      copied.erase(it);
    } else {
      ok = false;
    }
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return ok;
}

}  // namespace

bool DeleteDriverFiles(const DriverPackage& package) {
  std::vector<CStringA> copied, foreign;
  for (const CStringA& name : ReadCopiedDriverFiles()) {
    if (IsBareFileName(name)) {
      copied.push_back(name);
    } else {
      ShowFormat("DeleteDriverFiles - Skip recorded driver file %s, not a file name!", name.GetString());
      // Set aside and not matched against the package, but kept so that rewriting the record does
      // not lose it.
      foreign.push_back(name);
    }
  }
  CStringA folder = package.m_drvFolder;
  while (folder.GetLength() > 1 && (folder.Right(1) == "\\" || folder.Right(1) == "/")) folder.Truncate(folder.GetLength() - 1);
  const size_t before = copied.size();
  bool ok = DeleteDriverFilesIn(folder, copied);
  // The list only shrinks, so a changed size means something was deleted and the record must be
  // rewritten. Names whose deletion failed stay in it for a later attempt.
  if (copied.size() != before) {
    copied.insert(copied.end(), foreign.begin(), foreign.end());
    ok = WriteCopiedDriverFiles(copied) && ok;
  }
  return ok;
}
