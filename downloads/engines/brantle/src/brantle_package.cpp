// The package side of the Brantle road: unpacking a package with 7-Zip into a fresh private
// folder, download.json, the partition groups an erase option keeps, and the package record of
// Config.ini. See brantle_downloader.h.
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "engines/brantle_downloader.h"
#include "engines/package_unpack.h"
#include "platform/codepage.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/portdir.h"
#include "platform/utf.h"

namespace {

// As long as the unpacking of a package may take.
const int kSevenZipLimitMs = 600000;

// Built anew on each call, so the path follows the program folder when that is set to another
// place.
CString ConfigPath() { return platform::ProgramFolder() + L"\\Config.ini"; }

}  // namespace

CString CBrantleDownloader::Extraction_Folder() { return platform::ProgramFolder() + L"\\extra Temp"; }

// The text is looked for after RunProcess has returned, not while output is still arriving. The
// answer covers only the start and the output: a caller that cares about the exit code has to pass
// result and read it there.
bool CBrantleDownloader::Run_Process_Wait_Text(const std::vector<std::string>& argv, const std::string& text,
                                               int timeoutMs, platform::ProcessResult* result) {
  platform::ProcessOptions options;
  options.timeoutMs = timeoutMs;
  platform::ProcessResult run = platform::RunProcess(argv, options);
  // Worked out before the move below, which may leave run.output empty.
  const bool found = run.started && run.output.find(text) != std::string::npos;
  if (result) *result = std::move(run);
  return found;
}

// Both ways to the package's bytes go through here, so m_nLastExtraction tells the outcome of the
// latest try: 1 for unpacked and read, -1 for a failure at any step.
bool CBrantleDownloader::Extract_Package(std::string& jsonBytes) {
  const bool ok = Unpack_Package(jsonBytes);
  m_nLastExtraction = ok ? 1 : -1;
  return ok;
}

// The package of Config.ini, unpacked into a fresh "extra Temp": the bytes of its download.json.
bool CBrantleDownloader::Unpack_Package(std::string& jsonBytes) {
  jsonBytes.clear();
  wchar_t value[MAX_PATH] = {};
  // The default doubles as the mark of a missing key. A key that is present but empty passes the
  // check below and goes on to UnpackPackage as an empty path.
  GetPrivateProfileString(L"SETTING", L"SoftwarePath", L"ERROR", value, MAX_PATH, ConfigPath().GetString());
  const CString package(value);
  if (package == L"ERROR") return Fail(L"FAIL, No package is loaded!");

  const CString folder = Extraction_Folder();
  CString error;
  if (UnpackPackage(package, folder, kSevenZipLimitMs, error) != UnpackResult::kOk) return Fail(error);
  if (!platform::ReadFileBytes(folder + L"\\download.json", jsonBytes)) {
    CString text;
    text.Format(L"FAIL, The package %s holds no download.json!", package.GetString());
    return Fail(text);
  }
  return true;
}

// The text is emptied first, so a failed unpacking leaves it empty and not with an earlier
// package's content.
bool CBrantleDownloader::Extract_Package_Json(CString& json) {
  json.Empty();
  std::string bytes;
  if (!Extract_Package(bytes)) return false;
  json = CString(platform::OutsideTextToWide(bytes));
  return true;
}

namespace {

// The groups of the names in download.json's text: the quoted value of the member before the
// member whose value is the name ("group" : "3", "name" : "factory_b" gives 3).
bool FindGroups(const std::string& text, int& count, int list[15], const std::vector<std::string>& names) {
  count = 0;
  for (const std::string& name : names) {
    // A plain search for the first occurrence, not a JSON parse, so the name has to bring its own
    // quotes to match a whole value.
    const size_t at = text.find(name);
    // Groups of earlier names may already be in the list here, so a caller must go by the return
    // value and not by count.
    if (at == std::string::npos) return false;
    std::string before = text.substr(0, at);
    // For {"group": "3", "name": "nvm" the text before the name is cut at its last comma, leaving
    // {"group": "3", then at the closing quote, leaving {"group": "3, and what follows the last
    // quote still there is 3.
    const size_t comma = before.rfind(',');
    if (comma != std::string::npos) before.resize(comma);
    const size_t close = before.rfind('"');
    if (close != std::string::npos) before.resize(close);
    const size_t open = before.rfind('"');
    const std::string value = open == std::string::npos ? before : before.substr(open + 1);
    const int group = std::atoi(value.c_str());
    // Partitions may share a group, and each group is listed once, in order of first appearance:
    // 3, 4, 2, 2, 7, 7 gives 3, 4, 2, 7.
    bool known = false;
    for (int i = 0; i < count; ++i) known = known || list[i] == group;
    if (!known && count < 15) list[count++] = group;
  }
  return true;
}

// FindGroups searches the raw bytes of download.json, so the wide names become UTF-8 first.
std::vector<std::string> NarrowNames(const CString* names, size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back(platform::WideToUtf8(names[i].GetString()));
  return out;
}

}  // namespace

bool CBrantleDownloader::Get_Partition_Groups(int& count, int list[15], const std::vector<CString>& names) {
  count = 0;
  // A name adds at most one group, so 15 names cannot outgrow the list. The check comes before the
  // slow unpacking.
  if (names.size() > 15) return Fail(L"FAIL, More than 15 partition names!");
  std::string bytes;
  // A package that did not unpack gives no groups: none may come from an earlier one.
  if (!Extract_Package(bytes)) return false;
  if (!FindGroups(bytes, count, list, NarrowNames(names.data(), names.size())))
    return Fail(L"FAIL, A partition is missing from download.json!");
  return true;
}

bool CBrantleDownloader::Get_Four_Partition_Groups(const CString names[4], int& count, int list[15], CString& json) {
  count = 0;
  json.Empty();
  std::string bytes;
  if (!Extract_Package(bytes)) return false;
  // Set before the groups are looked up, so the caller has the text even when a partition turns
  // out to be missing.
  json = CString(platform::OutsideTextToWide(bytes));
  // The array parameter is only a pointer, so the caller must really supply four names.
  if (!FindGroups(bytes, count, list, NarrowNames(names, 4)))
    return Fail(L"FAIL, A partition is missing from download.json!");
  return true;
}

// The quotes belong to the search text: "nvm" with them does not match inside "nvm.bin".
std::vector<CString> CBrantleDownloader::Partition_Names(int eraseOption) {
  std::vector<CString> names{L"\"nvm\"", L"\"dunm_param\"", L"\"fota_pkg\"", L"\"fota_param\"", L"\"factory_a\"",
                             L"\"factory_b\""};
  // Relies on nvm standing first. Its group can still be listed if another of the partitions
  // shares the number.
  if (eraseOption == 1) names.erase(names.begin());
  return names;
}

// The list is stored on failure too, with valid at 0, so the groups of an earlier package do not
// stay in force.
bool CBrantleDownloader::Load_Package_Groups(int eraseOption) {
  BrantleGroupList list;
  list.valid = Get_Partition_Groups(list.count, list.groups, Partition_Names(eraseOption)) ? 1 : 0;
  SetDisabledGroups(list);
  return list.valid != 0;
}

// The copy is made while the lock is held, so a reader cannot see a list that SetDisabledGroups
// has half replaced.
BrantleGroupList CBrantleDownloader::DisabledGroups() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_groups;
}

void CBrantleDownloader::SetDisabledGroups(const BrantleGroupList& list) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_groups = list;
}

// The path goes to the key that Unpack_Package reads, so saving a record also chooses the package
// for the next unpacking.
int CBrantleDownloader::Save_Package_Ports(const BrantlePackageRecord& record) {
  const CString config = ConfigPath();
  WritePrivateProfileString(L"INFO", L"PORT1", record.port1.GetString(), config.GetString());
  WritePrivateProfileString(L"INFO", L"PORT2", record.port2.GetString(), config.GetString());
  WritePrivateProfileString(L"SETTING", L"SoftwarePath", record.path.GetString(), config.GetString());
  return 1;
}

// Missing keys give empty strings here, not the ERROR mark. One buffer serves all three values,
// each stored in the record before the next read.
int CBrantleDownloader::Load_Package_Ports(BrantlePackageRecord& record) {
  const CString config = ConfigPath();
  wchar_t value[MAX_PATH] = {};
  GetPrivateProfileString(L"SETTING", L"SoftwarePath", L"", value, MAX_PATH, config.GetString());
  record.path = value;
  GetPrivateProfileString(L"INFO", L"PORT1", L"", value, MAX_PATH, config.GetString());
  record.port1 = value;
  GetPrivateProfileString(L"INFO", L"PORT2", L"", value, MAX_PATH, config.GetString());
  record.port2 = value;
  return 1;
}

void CBrantleDownloader::List_Service_Device_Locations(const CString& name, std::vector<CString>& list) {
  list.clear();
  for (const platform::ComPortEntry& port : platform::ListComPorts()) {
    if (!port.usb || port.service.IsEmpty()) continue;
    // Both tests look for a part of the text, so name may be just a piece of the friendly name.
    if (port.service.Find(L"Tovrasser") >= 0 && port.friendlyName.Find(name.GetString()) >= 0) list.push_back(port.locationInfo);
  }
}

// An empty name is refused before the ports are listed: count becomes 0 while list keeps its old
// content. Otherwise the answer is 0 even when no port matches, so look at count.
DWORD CBrantleDownloader::Get_Service_Device_Locations(const CString& name, std::vector<CString>& list, int& count) {
  if (name.IsEmpty()) {
    count = 0;
    return 0xC0000100;
  }
  List_Service_Device_Locations(name, list);
  count = static_cast<int>(list.size());
  return 0;
}
