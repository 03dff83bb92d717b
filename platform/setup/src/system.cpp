// The system root, the simulated system's settings, planned failures, version and processor,
// and the file functions over the root.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/utf.h"
#include "platform/winsystem.h"
#include "setup_internal.h"

namespace platform::setup {
namespace {

std::mutex g_mutex;
std::string g_root_override;
std::map<std::string, std::pair<DWORD, int>> g_failures;
thread_local DWORD t_last_error = 0;

std::string ProgramFolderNative() { return NativePath(ProgramFolder()); }

bool IsAbsoluteWin(const std::string& p) {
  return !p.empty() && (p[0] == '/' || p[0] == '\\');
}

std::string ResolveRoot(std::string root) {
  if (root.empty()) return root;
  if (!IsAbsoluteWin(root)) root = ProgramFolderNative() + "/" + root;
  return NativePathA(root);
}

void MakeLayout(const std::string& root) {
  for (const char* sub : {"", "/Windows", "/Windows/inf", "/Windows/System32", "/Windows/System32/drivers",
                          "/Windows/SysWOW64", "/Windows/SysWOW64/drivers"}) {
    // Existing folders of any case are kept (the root may come from Windows).
    std::string p = NativePathA(root + sub);
    mkdir(p.c_str(), 0777);
  }
}

DWORD ErrnoToWin(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    default: return ERROR_ACCESS_DENIED;
  }
}

bool ParseNumber(const CString& text, DWORD& out) {
  CStringA t(text);
  t.Trim();
  if (t.IsEmpty()) return false;
  char* end = nullptr;
  unsigned long v = strtoul(t.GetString(), &end, 0);
  if (end == t.GetString()) return false;
  out = static_cast<DWORD>(v);
  return true;
}

}  // namespace

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool WriteWholeFile(const std::string& path, const std::string& bytes, DWORD& error) {
  if (IsLink(path)) {
    fprintf(stderr, "refused to write %s: it is a link\n", path.c_str());
    error = ERROR_ACCESS_DENIED;
    return false;
  }
  // mkstemp makes the name with O_CREAT | O_EXCL: a name that exists already, a link among
  // them, is never opened.
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    error = ErrnoToWin(errno);
    return false;
  }
  bool ok = fchmod(fd, 0644) == 0;
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  int e = ok ? 0 : errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    error = ErrnoToWin(e);
  }
  return ok;
}

std::string SystemRoot() {
  std::string root;
  {
    std::lock_guard lock(g_mutex);
    root = g_root_override;
  }
  if (root.empty()) {
    const CString setting =
        IniValue(ReadIniFile(PathJoin(ProgramFolder(), L"Setup.ini")), L"System", L"Root");
    root = ResolveRoot(WideToUtf8(CString(setting).Trim().view()));
  }
  if (root.empty()) root = ProgramFolderNative() + "/SystemRoot";
  MakeLayout(root);
  return root;
}

void SetSystemRoot(const std::string& root) {
  std::string resolved = ResolveRoot(root);
  std::lock_guard lock(g_mutex);
  g_root_override = resolved;
}

int TakeSystemRootOption(int argc, char** argv) {
  static const char kOption[] = "--system-root";
  const size_t n = sizeof(kOption) - 1;
  int out = argc > 0 ? 1 : 0;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (strncmp(a, kOption, n) == 0 && a[n] == '=') {
      SetSystemRoot(a + n + 1);
    } else if (strcmp(a, kOption) == 0 && i + 1 < argc) {
      SetSystemRoot(argv[++i]);
    } else {
      argv[out++] = argv[i];
    }
  }
  if (out < argc) argv[out] = nullptr;
  return out;
}

std::string SystemPath(const std::string& winPath) {
  if (winPath.size() >= 2 && std::isalpha(static_cast<unsigned char>(winPath[0])) && winPath[1] == ':') {
    std::string rest = winPath.substr(2);
    std::string root = SystemRoot();
    const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(winPath[0])));
    if (drive != 'C') root += std::string("/") + drive;
    if (!rest.empty() && rest[0] != '\\' && rest[0] != '/') rest = "/" + rest;
    return NativePathA(root + rest);
  }
  return NativePathA(winPath);
}

SystemSettings ReadSystemSettings() {
  SystemSettings s;
  const auto ini = ReadIniFile(CString(Utf8ToWide(SystemRoot() + "/System.ini").c_str()));
  CStringA version(IniValue(ini, L"System", L"Version"));
  version.Trim();
  if (!version.IsEmpty()) {
    unsigned parts[3] = {0, 0, 0};
    int n = sscanf(version.GetString(), "%u.%u.%u", &parts[0], &parts[1], &parts[2]);
    if (n >= 1) s.major = parts[0];
    s.minor = n >= 2 ? parts[1] : 0;
    s.build = n >= 3 ? parts[2] : 0;
  }
  DWORD arch;
  if (ParseNumber(IniValue(ini, L"System", L"Architecture"), arch)) s.architecture = static_cast<WORD>(arch);
  CStringA devices(IniValue(ini, L"System", L"UsbDevices"));
  devices.Trim();
  if (!devices.IsEmpty()) s.usbDevices = ResolveRoot(devices.GetString());
  return s;
}

void FailCall(const std::string& function, DWORD error, int times) {
  std::lock_guard lock(g_mutex);
  g_failures[function] = {error, times};
}

void ClearFailures() {
  std::lock_guard lock(g_mutex);
  g_failures.clear();
}

bool PlannedFailure(const char* function) {
  std::lock_guard lock(g_mutex);
  auto it = g_failures.find(function);
  if (it == g_failures.end() || it->second.second <= 0) return false;
  t_last_error = it->second.first;
  if (--it->second.second == 0) g_failures.erase(it);
  return true;
}

}  // namespace platform::setup

using namespace platform::setup;

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD error) { t_last_error = error; }

// ----- processor and version ---------------------------------------------------------------

void GetNativeSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  *info = SYSTEM_INFO{};
  info->wProcessorArchitecture = ReadSystemSettings().architecture;
  info->dwPageSize = static_cast<DWORD>(sysconf(_SC_PAGESIZE));
  info->dwAllocationGranularity = 65536;
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  info->dwNumberOfProcessors = cpus > 0 ? static_cast<DWORD>(cpus) : 1;
  info->dwActiveProcessorMask = info->dwNumberOfProcessors >= 64 ? ~DWORD_PTR{0}
                                                                  : ((DWORD_PTR{1} << info->dwNumberOfProcessors) - 1);
}

void GetSystemInfo(LPSYSTEM_INFO info) { GetNativeSystemInfo(info); }

HMODULE GetModuleHandleA(LPCSTR moduleName) {
  if (!moduleName) return nullptr;
  std::string name = moduleName;
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name == "ntdll" || name == "ntdll.dll" || name == "kernel32" || name == "kernel32.dll") {
    // The process's global scope, where this layer's exports are.
    static void* self = dlopen(nullptr, RTLD_NOW);
    return self;
  }
  SetLastError(126);  // ERROR_MOD_NOT_FOUND
  return nullptr;
}

extern "C" __attribute__((visibility("default"))) void RtlGetNtVersionNumbers(DWORD* major, DWORD* minor,
                                                                               DWORD* build) {
  const SystemSettings s = ReadSystemSettings();
  if (major) *major = s.major;
  if (minor) *minor = s.minor;
  if (build) *build = s.build | 0xF0000000u;
}

// ----- files ---------------------------------------------------------------------------------

namespace {

struct FindState {
  std::vector<std::pair<std::string, bool>> items;  // name, folder
  std::string folder;                               // native
  size_t next = 0;
};

void FillFind(const FindState& s, const std::pair<std::string, bool>& item, LPWIN32_FIND_DATAA data) {
  *data = WIN32_FIND_DATAA{};
  struct stat st;
  const std::string full = s.folder + "/" + item.first;
  const bool ok = stat(full.c_str(), &st) == 0;
  DWORD attrs = item.second ? FILE_ATTRIBUTE_DIRECTORY : 0;
  if (ok && !(st.st_mode & S_IWUSR)) attrs |= FILE_ATTRIBUTE_READONLY;
  data->dwFileAttributes = attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
  if (ok && !item.second) {
    const auto size = static_cast<unsigned long long>(st.st_size);
    data->nFileSizeLow = static_cast<DWORD>(size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  }
  const size_t n = std::min(item.first.size(), sizeof(data->cFileName) - 1);
  memcpy(data->cFileName, item.first.data(), n);
}

}  // namespace

BOOL CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists) {
  if (!existingFileName || !newFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (PlannedFailure("CopyFileA")) return FALSE;
  const std::string from = SystemPath(existingFileName), to = SystemPath(newFileName);
  struct stat st;
  if (stat(from.c_str(), &st) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (lstat(to.c_str(), &st) == 0) {
    if (failIfExists) {
      SetLastError(ERROR_FILE_EXISTS);
      return FALSE;
    }
    if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)) {  // a read-only target is refused
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  const std::string folder = to.substr(0, to.rfind('/') == std::string::npos ? 0 : to.rfind('/'));
  if (!folder.empty() && (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  std::string bytes;
  if (!platform::ReadFileBytes(CString(platform::Utf8ToWide(from).c_str()), bytes)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD error = ERROR_SUCCESS;
  if (!WriteWholeFile(to, bytes, error)) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileA(LPCSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (PlannedFailure("DeleteFileA")) return FALSE;
  const std::string p = SystemPath(fileName);
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) {
    SetLastError(ErrnoToWin(errno));
    return FALSE;
  }
  if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)) {  // Windows refuses read-only files
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (unlink(p.c_str()) != 0) {
    SetLastError(ErrnoToWin(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL SetFileAttributesA(LPCSTR fileName, DWORD attributes) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (PlannedFailure("SetFileAttributesA")) return FALSE;
  const std::string p = SystemPath(fileName);
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) {
    SetLastError(ErrnoToWin(errno));
    return FALSE;
  }
  if (S_ISLNK(st.st_mode)) {  // chmod would change the file the link points at
    fprintf(stderr, "refused to change the attributes of %s: it is a link\n", p.c_str());
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  mode_t mode = st.st_mode & 07777;
  mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
  if (chmod(p.c_str(), mode) != 0) {
    SetLastError(ErrnoToWin(errno));
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributesA(LPCSTR fileName) {
  if (!fileName) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (stat(SystemPath(fileName).c_str(), &st) != 0) {
    SetLastError(ErrnoToWin(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD a = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData) {
  if (!fileName || !findData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string path = fileName;
  const size_t cut = path.find_last_of("\\/");
  const std::string folderWin = cut == std::string::npos ? std::string(".") : path.substr(0, cut + 1);
  const std::string pattern = cut == std::string::npos ? path : path.substr(cut + 1);
  auto state = std::make_unique<FindState>();
  state->folder = SystemPath(folderWin);
  struct stat st;
  if (stat(state->folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const CString pat(platform::Utf8ToWide(pattern).c_str());
  for (const char* dot : {".", ".."})
    if (platform::WildcardMatch(pat, CString(dot))) state->items.push_back({dot, true});
  for (const auto& item : platform::ListFolder(CString(platform::Utf8ToWide(state->folder).c_str()), pat))
    state->items.push_back({platform::WideToUtf8(item.name.view()), item.folder});
  if (state->items.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  FillFind(*state, state->items[0], findData);
  state->next = 1;
  return state.release();
}

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA findData) {
  if (!find || find == INVALID_HANDLE_VALUE || !findData) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto* state = static_cast<FindState*>(find);
  if (state->next >= state->items.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  FillFind(*state, state->items[state->next++], findData);
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  if (!find || find == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete static_cast<FindState*>(find);
  return TRUE;
}
