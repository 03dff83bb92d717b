/*
 * Maps Windows-style paths onto a case-sensitive file system and builds file, folder and wildcard
 * helpers on that. CString paths go through NativePath to NativePathA, which turns backslashes
 * into slashes and has ResolveName look up the parts one by one, so callers may use either slash
 * and differing letter case. PathFolder, PathLeaf and PathJoin work on the text alone and do not
 * touch the disk. The program folder is shared state: an override kept under a mutex wins over the
 * executable's real folder, and GetModuleFileName follows it.
 */
#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <mutex>

#include "platform/utf.h"

namespace platform {
namespace {

std::mutex g_folder_mutex;
CString g_folder_override;

std::string ExecutableFolderNative() {
  char buf[PATH_MAX];
  // readlink adds no terminator, so one byte of the buffer is held back for it.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string p(buf);
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

bool ExistsNative(const std::string& p) {
  struct stat st;
  // lstat does not follow links, so the name of a dangling link still resolves and RemovePath can
  // delete it.
  return lstat(p.c_str(), &st) == 0;
}

std::wstring LowerW(std::wstring s) {
  // towlower follows the C locale, so which letters beyond ASCII are folded depends on the
  // program's locale.
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return s;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  // The byte comparison settles plain names cheaply. The wide one is for letters outside ASCII,
  // whose two cases may even differ in byte length.
  if (a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0) return true;
  return LowerW(Utf8ToWide(a)) == LowerW(Utf8ToWide(b));
}

// A name in `folder` equal to `name` without regard to case; empty when none.
std::string FindNoCase(const std::string& folder, const std::string& name) {
  DIR* d = opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = readdir(d)) {
    if (EqualsNoCase(e->d_name, name)) {
      found = e->d_name;
      // An exact spelling ends the scan; otherwise the last match in directory order is kept.
      if (found == name) break;
    }
  }
  closedir(d);
  return found;
}

bool EndsWithNoCase(const std::string& s, const char* suffix) {
  size_t n = strlen(suffix);
  return s.size() > n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// Resolves one name in a folder: as written, then without case, then the Windows program and
// library names. Empty when nothing matches.
std::string ResolveName(const std::string& folder, const std::string& name, bool last) {
  // The root needs its own case, or the path would begin with two slashes.
  std::string base = folder.empty() ? name : (folder == "/" ? "/" + name : folder + "/" + name);
  // One lstat answers the usual case without a folder scan, and lets the exact name win where "A"
  // and "a" both exist.
  if (ExistsNative(base)) return name;
  std::string m = FindNoCase(folder, name);
  if (!m.empty()) return m;
  // Only the final part may be a program or library. "Foo.dll" tries "libFoo.so" as written and
  // then without case, so "libfoo.so" is found as well.
  if (last) {
    std::vector<std::string> alts;
    if (EndsWithNoCase(name, ".exe")) alts.push_back(name.substr(0, name.size() - 4));
    if (EndsWithNoCase(name, ".dll")) alts.push_back("lib" + name.substr(0, name.size() - 4) + ".so");
    for (const auto& alt : alts) {
      std::string p = folder.empty() ? alt : (folder == "/" ? "/" + alt : folder + "/" + alt);
      if (ExistsNative(p)) return alt;
      std::string m2 = FindNoCase(folder, alt);
      if (!m2.empty()) return m2;
    }
  }
  return {};
}

std::string ToNative(const CString& p) { return NativePath(p); }

}  // namespace

CString ProgramFolder() {
  {
    std::lock_guard<std::mutex> lock(g_folder_mutex);
    if (!g_folder_override.IsEmpty()) return g_folder_override;
  }
  // Worked out once, at the first call that finds no override, then kept for the life of the
  // process.
  static const CString real(ExecutableFolderNative().c_str());
  return real;
}

// An empty folder removes the override and brings back the executable's own folder.
void SetProgramFolder(const CString& folder) {
  std::lock_guard<std::mutex> lock(g_folder_mutex);
  g_folder_override = folder;
  // Trailing separators go because callers append "/" and a name; a lone one stays, being the
  // root.
  while (g_folder_override.GetLength() > 1 &&
         (g_folder_override.Right(1) == L"\\" || g_folder_override.Right(1) == L"/"))
    g_folder_override.Truncate(g_folder_override.GetLength() - 1);
}

// Builds the result from left to right, looking up each part in the folder resolved so far. If
// /data/Logs exists but holds no "new", "\data\LOGS\New\A.txt" gives "/data/Logs/New/A.txt". The
// path need not exist, so the result also serves for creating files.
std::string NativePathA(const std::string& winPath) {
  std::string p = winPath;
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.empty()) return p;
  const bool absolute = p[0] == '/';
  // Split into parts, dropping empty ones ("a//b").
  std::vector<std::string> parts;
  size_t i = 0;
  // The end of the text counts as a separator, so the last part is taken too and i then passes the
  // end. "a//b/" gives "a" and "b".
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    if (j > i) parts.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  std::string out = absolute ? "/" : "";
  bool resolving = true;
  for (size_t k = 0; k < parts.size(); ++k) {
    const std::string& part = parts[k];
    std::string name = part;
    // "." and ".." are copied unchanged and left for the system to apply.
    if (resolving && part != "." && part != "..") {
      std::string folder = out.empty() ? std::string() : out;
      if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      std::string r = ResolveName(folder, part, k + 1 == parts.size());
      if (r.empty()) resolving = false;  // the rest does not exist: keep it as written
      else name = r;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
  }
  if (out.empty()) out = absolute ? "/" : "";
  return out;
}

std::string NativePath(const CString& winPath) { return NativePathA(WideToUtf8(winPath.view())); }

bool PathExists(const CString& path) {
  struct stat st;
  // stat follows links, so a dangling link does not exist here even though its name resolves.
  return stat(ToNative(path).c_str(), &st) == 0;
}

bool IsFolder(const CString& path) {
  struct stat st;
  return stat(ToNative(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const CString& path) {
  struct stat st;
  return stat(ToNative(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool CreateFolder(const CString& path) {
  std::string p = ToNative(path);
  if (p.empty()) return false;
  // Starting at 1 avoids an empty first prefix: "/a/b" makes "/a", then "/a/b".
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/') {
      std::string part = p.substr(0, i);
      if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
  }
  // EEXIST also comes back when a plain file has the name, so the final path is checked to be a
  // folder.
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemovePath(const CString& path) {
  std::string p = ToNative(path);
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return false;
  // A link to a folder is unlinked and its target left alone. rmdir takes empty folders only.
  return (S_ISDIR(st.st_mode) ? rmdir(p.c_str()) : unlink(p.c_str())) == 0;
}

namespace {
bool RemoveTreeNative(const std::string& p) {
  struct stat st;
  // Something already gone counts as removed.
  if (lstat(p.c_str(), &st) != 0) return errno == ENOENT;
  // Links are deleted, not followed, so the walk stays inside the tree.
  if (!S_ISDIR(st.st_mode)) return unlink(p.c_str()) == 0;
  if (DIR* d = opendir(p.c_str())) {
    while (dirent* e = readdir(d)) {
      if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
      // The result can be ignored: an entry that stays behind makes the rmdir below fail.
      RemoveTreeNative(p + "/" + e->d_name);
    }
    closedir(d);
  }
  return rmdir(p.c_str()) == 0;
}
}  // namespace

bool RemoveTree(const CString& path) { return RemoveTreeNative(ToNative(path)); }

// The whole content passes through memory; permissions and times are not carried over.
bool CopyFileTo(const CString& from, const CString& to, bool overwrite) {
  if (!overwrite && PathExists(to)) return false;
  std::string bytes;
  if (!ReadFileBytes(from, bytes)) return false;
  return WriteFileBytes(to, bytes);
}

bool MovePath(const CString& from, const CString& to) {
  // rename replaces an existing file at the target and fails across file systems, where this
  // returns false instead of copying.
  return rename(ToNative(from).c_str(), ToNative(to).c_str()) == 0;
}

long long FileSize(const CString& path) {
  struct stat st;
  // -1 tells a failure from an empty file, whose size is 0.
  if (stat(ToNative(path).c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

FILE* OpenFile(const CString& path, const char* mode) {
  if (!mode) return nullptr;
  return fopen(ToNative(path).c_str(), mode);
}

bool ReadFileBytes(const CString& path, std::string& bytes) {
  // Cleared before opening, so a failed open leaves no old content. A read error returns false
  // with the part read so far.
  bytes.clear();
  FILE* f = OpenFile(path, "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) bytes.append(buf, n);
  // fread stops the same way at the end and on an error; ferror tells them apart.
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

bool WriteFileBytes(const CString& path, const std::string& bytes) {
  FILE* f = OpenFile(path, "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose writes out what is still buffered, so a full disk may show only here. It stands first
  // in the condition so that the file is closed even after a short write.
  ok = (fclose(f) == 0) && ok;
  return ok;
}

// Compares without case, keeping one point to go back to: the latest star and the name position it
// has reached. For "*.txt" and "a.b.txt" the star first takes nothing, then grows over "a", ".",
// and "b" until ".txt" fits. Earlier stars need no retry, since the latest one can absorb the same
// characters.
bool WildcardMatch(const CString& pattern, const CString& name) {
  std::wstring p = LowerW(pattern.str()), n = LowerW(name.str());
  size_t pi = 0, ni = 0, star = std::wstring::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == L'?' || p[pi] == n[ni])) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == L'*') {
      star = pi++;
      mark = ni;
    } else if (star != std::wstring::npos) {
      // Lets the star take one more character and retries the pattern after it.
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == L'*') ++pi;
  // "*.*" matches names without a dot too, as on Windows.
  if (pi < p.size() && p.substr(pi) == L".*") pi = p.size();
  return pi == p.size();
}

std::vector<FolderItem> ListFolder(const CString& folder, const CString& pattern) {
  CString dir = folder, pat = pattern.IsEmpty() ? CString(L"*") : pattern;
  // An existing folder is listed as it is; only otherwise may wildcards in its last part replace
  // the pattern argument.
  if (!IsFolder(dir)) {
    // "dir\\*.bin" form.
    CString leaf = PathLeaf(folder);
    if (leaf.FindOneOf(L"*?") >= 0) {
      dir = PathFolder(folder);
      pat = leaf;
    }
  }
  std::vector<FolderItem> items;
  // "*.bin" alone leaves dir empty, which means the current folder.
  std::string native = ToNative(dir.IsEmpty() ? CString(L".") : dir);
  DIR* d = opendir(native.c_str());
  if (!d) return items;
  while (dirent* e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    CString name(e->d_name);
    if (!WildcardMatch(pat, name)) continue;
    FolderItem item;
    item.name = name;
    struct stat st;
    // An entry whose stat fails, such as a dangling link, is still listed, with the default folder
    // and size values.
    if (stat((native + "/" + e->d_name).c_str(), &st) == 0) {
      item.folder = S_ISDIR(st.st_mode);
      item.size = static_cast<long long>(st.st_size);
    }
    items.push_back(item);
  }
  closedir(d);
  // readdir promises no order, so sorting makes the result repeatable.
  std::sort(items.begin(), items.end(), [](const FolderItem& a, const FolderItem& b) { return a.name < b.name; });
  return items;
}

CString PathFolder(const CString& path) {
  int a = path.ReverseFind(L'\\'), b = path.ReverseFind(L'/');
  int i = std::max(a, b);
  if (i < 0) return CString();
  // Keeps the root: "\a" gives "\", while "\dir\a" gives "\dir".
  if (i == 0) return path.Left(1);
  return path.Left(i);
}

CString PathLeaf(const CString& path) {
  int a = path.ReverseFind(L'\\'), b = path.ReverseFind(L'/');
  // Without a separator the maximum is -1, so the whole text is the leaf.
  return path.Mid(std::max(a, b) + 1);
}

// Leading separators of b are dropped, so an absolute b lands below a instead of replacing it.
CString PathJoin(const CString& a, const CString& b) {
  if (a.IsEmpty()) return b;
  CString l = a, r = b;
  while (!l.IsEmpty() && (l.Right(1) == L"\\" || l.Right(1) == L"/") && l.GetLength() > 1) l.Truncate(l.GetLength() - 1);
  while (!r.IsEmpty() && (r.Left(1) == L"\\" || r.Left(1) == L"/")) r = r.Mid(1);
  if (l == L"/" || l == L"\\") return l + r;
  return l + L"\\" + r;
}

CString MakeTempFolder(const CString& prefix) {
  const char* tmp = getenv("TMPDIR");
  std::string t = (tmp && *tmp) ? tmp : "/tmp";
  t += "/" + WideToUtf8(prefix.view()) + "-XXXXXX";
  // mkdtemp fills in the six X characters in place, so it needs a writable, terminated copy.
  std::vector<char> buf(t.begin(), t.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) return CString();
  return CString(buf.data());
}

}  // namespace platform

namespace {
template <typename C>
DWORD CopyOut(const std::basic_string<C>& s, C* buffer, DWORD size) {
  // Without this test, size - 1 would wrap around for a size of 0.
  if (!buffer || size == 0) return 0;
  // Long text is cut to leave room for the terminator, which is not counted: five characters into
  // a buffer of four copy three and return 3.
  DWORD n = static_cast<DWORD>(std::min<size_t>(s.size(), size - 1));
  std::copy(s.begin(), s.begin() + n, buffer);
  buffer[n] = 0;
  return n;
}
std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  buf[n] = 0;
  std::string p(buf);
  // A test that moved the program folder sees the program there.
  std::string folder = platform::WideToUtf8(platform::ProgramFolder().view());
  size_t slash = p.rfind('/');
  return folder + "/" + (slash == std::string::npos ? p : p.substr(slash + 1));
}
}  // namespace

DWORD GetModuleFileName(HANDLE hModule, wchar_t* buffer, DWORD size) {
  // Only a null handle, meaning the program itself, gets an answer.
  if (hModule) return 0;
  return CopyOut(platform::Utf8ToWide(ExecutablePath()), buffer, size);
}
DWORD GetModuleFileNameW(HANDLE hModule, wchar_t* buffer, DWORD size) {
  return GetModuleFileName(hModule, buffer, size);
}
DWORD GetModuleFileNameA(HANDLE hModule, char* buffer, DWORD size) {
  if (hModule) return 0;
  return CopyOut(ExecutablePath(), buffer, size);
}
