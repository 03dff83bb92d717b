/*
 * Does path arithmetic, file and folder operations and a few text conversions for code that keeps
 * its paths as wide strings with either kind of separator. Paths are split, joined and compared
 * purely as text, and become native ones through NativeFilePath just before a system call. Opening
 * goes through OpenFile and open streams are measured by StreamLength, which the copy and size
 * functions build on. Failures come back as return values, in several places with a line to the
 * log, to stdout or in a message box. Tree deletion and stream copying each have one private
 * worker behind the public functions.
 */
#include "plinthor/util/file_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <vector>

#include "platform/services.h"
#include "platform/utf.h"
#include "platform/winformat.h"
#include "plinthor/util/plinthor_exception.h"
#include "plinthor/util/timlib.h"
#include "plinthor_platform.h"

namespace {

bool IsSeparator(wchar_t ch) { return ch == L'\\' || ch == L'/'; }

size_t LastSeparator(const std::wstring& path) { return path.find_last_of(L"\\/"); }

// True for a path that starts at a root: "/x" or a letter and a colon as in "C:\x". "C:x" counts
// too, since what follows the colon is not looked at. A single leading backslash does not count.
bool HasDrivePart(const std::wstring& path) {
  if (!path.empty() && path[0] == L'/') return true;  // a root on this system
  return path.size() >= 2 && path[1] == L':' &&
         ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

// Splits a path at its separators, following "." and ".." lexically.
std::vector<std::wstring> Components(const std::wstring& path) {
  std::vector<std::wstring> parts;
  std::wstring cur;
  auto flush = [&]() {
    // Empty parts come from doubled or leading separators and vanish here together with ".".
    if (cur.empty() || cur == L".") {
    } else if (cur == L".." && !parts.empty() && parts.back() != L"..") {
      // ".." cancels the part before it. With nothing left to cancel it is kept, so "a\..\..\b"
      // becomes "..", "b" and a relative path can still climb out of its folder.
      parts.pop_back();
    } else {
      parts.push_back(cur);
    }
    cur.clear();
  };
  for (wchar_t ch : path) {
    if (IsSeparator(ch)) flush();
    else cur.push_back(ch);
  }
  // The last part has no separator behind it, so it must be flushed by hand.
  flush();
  return parts;
}

std::wstring JoinComponents(bool rooted, const std::vector<std::wstring>& parts, wchar_t sep) {
  std::wstring out = rooted ? std::wstring(1, sep) : std::wstring();
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back(sep);
    out += parts[i];
  }
  return out;
}

// A path made whole from a folder and a relative path, "." and ".." followed.
std::wstring JoinNormalized(const std::wstring& folder, const std::wstring& relative) {
  bool rooted = !folder.empty() && folder[0] == L'/';
  std::wstring drive;
  std::wstring rest = folder;
  // The drive is set aside so that ".." can never cancel it. "C:\a\b" with "..\x.bin" leaves the
  // parts "a" and "x.bin" and gives "C:\a\x.bin".
  if (!rooted && HasDrivePart(folder)) {
    drive = folder.substr(0, 2);
    rest = folder.substr(2);
  }
  std::vector<std::wstring> parts = Components(rest + L"\\" + relative);
  // A folder rooted at "/" keeps forward slashes in the result; the other forms are joined with
  // backslashes.
  wchar_t sep = rooted ? L'/' : L'\\';
  if (!drive.empty()) return drive + L"\\" + JoinComponents(false, parts, L'\\');
  return JoinComponents(rooted, parts, sep);
}

// Follows links, so the answer describes the link's target; a dangling link fails like a missing
// file.
bool StatPath(const std::wstring& path, struct stat& st) {
  return ::stat(plinthor::NativeFilePath(path).c_str(), &st) == 0;
}

std::wstring ErrorText(int code) {
  // A "C" locale of its own keeps the message independent of the language the process has set. The
  // text is copied into a string before the locale is freed.
  locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  std::string text = c ? strerror_l(code, c) : std::strerror(code);
  if (c) freelocale(c);
  return platform::Utf8ToWide(text);
}

// Removes a tree by native paths; links are removed, never followed. False when anything stays.
bool DeleteTreeNative(const std::string& folder, bool deleteSelf) {
  struct stat st;
  // A folder that is already gone counts as deleted; another lstat error is a failure.
  if (::lstat(folder.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) {
    // A link (or a file) where a folder was expected: only the entry itself goes.
    return deleteSelf ? ::unlink(folder.c_str()) == 0 : true;
  }
  // A failure is remembered but does not stop the walk, so as much as possible is removed.
  bool ok = true;
  ::chmod(folder.c_str(), (st.st_mode & 07777) | S_IRWXU);
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      std::string child = folder + "/" + e->d_name;
      struct stat cs;
      if (::lstat(child.c_str(), &cs) != 0) {
        ok = false;
        continue;
      }
      if (S_ISDIR(cs.st_mode)) {
        // The recursive call stands before "&& ok" on purpose: the other way round, one earlier
        // failure would skip the remaining subfolders.
        ok = DeleteTreeNative(child, true) && ok;
      } else {
        // Links are left out because chmod would change the file they point to.
        if (!S_ISLNK(cs.st_mode) && !(cs.st_mode & S_IWUSR)) ::chmod(child.c_str(), (cs.st_mode & 07777) | S_IWUSR);
        if (::unlink(child.c_str()) != 0) ok = false;
      }
    }
    ::closedir(dir);
  } else {
    ok = false;
  }
  // Without deleteSelf the folder stays, emptied. rmdir also fails when an entry inside could not
  // be removed.
  if (deleteSelf && ::rmdir(folder.c_str()) != 0) ok = false;
  return ok;
}

using LineOut = int (*)(const wchar_t*, ...);

// The two path lines go to stdout whatever the caller; just the error lines go through the given
// printer.
bool CopyStream(const std::wstring& source, const std::wstring& target, LineOut out) {
  if (source == target) return true;
  PrintStdout(L"pSourceFile:%s\n", source.c_str());
  PrintStdout(L"pDstFile:%s\n", target.c_str());
  FILE* in = plinthor::OpenFile(source, "rb");
  if (!in) {
    out(L"Error: Fail to open the source file. %s\n", source.c_str());
    return false;
  }
  // Another spelling of the same file (a link, "./", doubled separators) must not be emptied
  // before it is read.
  struct stat ss, ts;
  // Device and inode together identify a file, whatever its spelling. The test must come before
  // the target is opened, because "wb" cuts it to zero length. A target that does not exist yet
  // fails StatPath and goes on to the copy.
  if (::fstat(fileno(in), &ss) == 0 && StatPath(target, ts) && ss.st_dev == ts.st_dev && ss.st_ino == ts.st_ino) {
    std::fclose(in);
    return true;
  }
  FILE* dst = plinthor::OpenFile(target, "wb");
  if (!dst) {
    std::fclose(in);
    out(L"Error: Fail to creat  file. %s\n", target.c_str());
    return false;
  }
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    if (std::fwrite(buffer.data(), 1, n, dst) != n) {
      ok = false;
      break;
    }
  }
  // fread returns 0 both at the end and on a read error; ferror tells them apart.
  if (std::ferror(in)) ok = false;
  std::fclose(in);
  // The last buffered bytes may be written only by fclose, so a full disk can show up here first.
  if (std::fclose(dst) != 0) ok = false;
  if (!ok) out(L"Error: Fail to write file. %s\n", target.c_str());
  return ok;
}

}  // namespace

namespace plinthor {

std::string NativeFilePath(const std::wstring& path) { return NativePathOf(path); }

// A null mode means reading. Binary is added when absent, so "r" is opened as "rbe".
FILE* OpenFile(const std::wstring& path, const char* mode) {
  std::string m = mode ? mode : "rb";
  if (m.find('b') == std::string::npos) m += 'b';
  m += 'e';  // not inherited by child processes
  return std::fopen(NativeFilePath(path).c_str(), m.c_str());
}

// The flush makes bytes still in the stream's buffer count. The size comes from the descriptor, so
// the read or write position is not moved. Returns -1 for a null stream or a failure.
int64_t StreamLength(FILE* file) {
  if (!file) return -1;
  if (std::fflush(file) != 0) return -1;
  struct stat st;
  if (::fstat(fileno(file), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace plinthor

std::wstring GetExeFolder() {
  std::wstring folder = plinthor::ProgramFolderOf();
  while (folder.size() > 1 && IsSeparator(folder.back())) folder.pop_back();
  return folder;
}

// A path without a separator comes back whole, not empty, while "/x" gives an empty text. A
// trailing separator is simply cut off: "a/b/" gives "a/b".
std::wstring GetParentFolder(const std::wstring& path) {
  size_t cut = LastSeparator(path);
  return cut == std::wstring::npos ? path : path.substr(0, cut);
}

std::wstring GetFolderOfPath(const std::wstring& path) { return GetParentFolder(path.substr(0, 1023)); }

// Works inside the caller's buffer. The name is never longer than the path, so it fits, and it is
// taken from a copy because source and destination would overlap. A path ending in a separator
// leaves an empty text.
void StripFolderPart(wchar_t* path) {
  if (!path) return;
  std::wstring text(path);
  size_t cut = LastSeparator(text);
  if (cut == std::wstring::npos) return;
  std::wstring name = text.substr(cut + 1);
  std::wmemcpy(path, name.c_str(), name.size() + 1);
}

bool IsRelativePath(const std::wstring& path) { return !HasDrivePart(path); }

// Differs from IsRelativePath in one case: a leading backslash, as in "\x", is not relative here.
bool IsShellRelativePath(const std::wstring& path) {
  return !(HasDrivePart(path) || (!path.empty() && path[0] == L'\\'));
}

// Only relative paths are joined and measured. A joined path of 260 characters or more gives an
// empty text, which callers must be ready for; an absolute path is returned unchanged at whatever
// length.
std::wstring CombineIfRelative(const std::wstring& base, const std::wstring& path) {
  if (!IsShellRelativePath(path)) return path;
  std::wstring joined = JoinNormalized(base, path);
  return joined.size() < 260 ? joined : std::wstring();
}

std::wstring ResolveAgainstExeFolder(const std::wstring& path) { return CombineIfRelative(GetExeFolder(), path); }

// Empty when the folder cannot be read; longer results are cut to 1023 characters.
std::wstring GetCurrentFolder() {
  char buffer[4096];
  if (!::getcwd(buffer, sizeof buffer)) return std::wstring();
  return platform::Utf8ToWide(buffer).substr(0, 1023);
}

// The folder is resolved by path arithmetic from the base's folder; the process's current
// folder is never changed, as other threads of the host rely on it.
bool SetAbsolutePathFromBase(std::wstring& path, const std::wstring& base, bool createFolder) {
  // A rooted path is accepted as it stands, without checking that its folder exists.
  if (HasDrivePart(path)) return true;
  std::wstring baseFolder = GetParentFolder(base);
  size_t cut = LastSeparator(path);
  std::wstring folderPart = cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
  std::wstring name = cut == std::wstring::npos ? path : path.substr(cut + 1);
  std::wstring folder = folderPart.empty() ? baseFolder : JoinNormalized(baseFolder, folderPart);
  if (createFolder && !folderPart.empty() && !IsFolder(folder)) {
    // Creates one level only, so a missing parent folder makes this fail.
    if (::mkdir(plinthor::NativeFilePath(folder).c_str(), 0777) != 0) {
      PrintStdout(L"Create folder %s failed\n", folderPart.c_str());
      return false;
    }
  }
  if (!IsFolder(folder)) return false;  // the folder cannot be entered
  // The caller's path changes only here, after every check has passed. With the base
  // "/work/a.blf", "img/x.bin" becomes "/work/img/x.bin".
  path = folder + (folder.empty() || folder.back() == L'/' ? L"" : L"/") + name;
  return true;
}

bool SetAbsolutePath(std::wstring& path, bool createFolder) {
  if (path.empty() || HasDrivePart(path)) return true;
  // The file name is a placeholder: the callee cuts it off and works from the program's folder.
  if (!SetAbsolutePathFromBase(path, GetExeFolder() + L"\\Programme.exe", createFolder)) {
    PrintLog(L"SetAbsolutePath failed.\n");
    return false;
  }
  return true;
}

// Gives the path as seen from the base file's folder. For "C:\a\b\f.txt" and the base
// "C:\a\c\g.tim", one folder is shared, one "..\" leaves "c", and the result is "..\b\f.txt". The
// path is returned unchanged when the two have no common starting point, such as different drives.
std::wstring GetRelativePath(const std::wstring& path, const std::wstring& base) {
  bool pathRooted = HasDrivePart(path), baseRooted = HasDrivePart(base);
  if (pathRooted != baseRooted) return path;
  if (pathRooted && path[0] != L'/' && base[0] != L'/' && std::towlower(path[0]) != std::towlower(base[0])) return path;
  if (pathRooted && ((path[0] == L'/') != (base[0] == L'/'))) return path;
  auto strip = [](const std::wstring& p) { return (p.size() >= 2 && p[1] == L':') ? p.substr(2) : p; };
  std::vector<std::wstring> to = Components(strip(path));
  std::vector<std::wstring> from = Components(strip(base));
  if (from.empty() || to.empty()) return path;
  from.pop_back();  // the base is a file: its folder counts
  auto same = [](const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
  };
  // Counts shared leading folders without regard to case. The path's last part is never counted,
  // so the result always keeps at least the file name.
  size_t common = 0;
  while (common < from.size() && common + 1 < to.size() && same(from[common], to[common])) ++common;
  // Relative paths sharing no leading folder are returned unchanged. Rooted ones go on and climb
  // to the root: "/a/x" from "/b/y" gives "..\a\x".
  if (common == 0 && (!pathRooted || !from.empty())) {
    if (!pathRooted) return path;
  }
  std::wstring out;
  for (size_t i = common; i < from.size(); ++i) out += L"..\\";
  for (size_t i = common; i < to.size(); ++i) {
    out += to[i];
    if (i + 1 < to.size()) out += L"\\";
  }
  return out;
}

// True for folders as well as files; CreateFolder relies on this to notice a file in its way.
bool FileExists(const std::wstring& path) {
  struct stat st;
  return !path.empty() && StatPath(path, st);
}

bool IsFolder(const std::wstring& path) {
  struct stat st;
  return !path.empty() && StatPath(path, st) && S_ISDIR(st.st_mode);
}

// Looks at the owner's write bit alone, not at whether this process may write. A missing file is
// not read-only.
bool IsReadOnlyFile(const std::wstring& path) {
  struct stat st;
  return StatPath(path, st) && !(st.st_mode & S_IWUSR);
}

// The write test never uses a predictable name and never follows a planted link: a folder is
// tested with a new file of a unique name, an existing file is opened for update unchanged.
bool IsFolderWritable(const wchar_t* path, bool isFolder) {
  if (!path) return true;
  std::string native = plinthor::NativeFilePath(path);
  if (isFolder) {
    std::string pattern = native + "/quorvel_testfile.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(name.data());
    return true;
  }
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0) {
    // O_EXCL makes sure the probe file is one created here, so that removing it cannot delete
    // somebody else's file.
    int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(native.c_str());
    return true;
  }
  // Without O_TRUNC the existing contents stay as they are.
  int fd = ::open(native.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool CreateFolder(const std::wstring& folderIn) {
  std::wstring folder = folderIn;
  if (folder.size() > 1 && IsSeparator(folder.back())) folder.pop_back();
  if (folder.empty()) return false;
  if (FileExists(folder)) {
    if (IsFolder(folder)) return true;
    MessageBoxPrintf(L"File %s has exist,don't create the same name folder", folder.c_str());
    return false;
  }
  // Collects the missing folders from the innermost outwards and creates them in reverse. For
  // "/a/b/c" with only "/a" present, the list is "/a/b/c", "/a/b", and "/a/b" is made first.
  std::vector<std::wstring> todo{folder};
  std::wstring cut = folder;
  for (;;) {
    size_t at = LastSeparator(cut);
    if (at == std::wstring::npos || at == 0) break;
    cut = cut.substr(0, at);
    if (FileExists(cut)) break;
    todo.push_back(cut);
  }
  for (auto it = todo.rbegin(); it != todo.rend(); ++it) {
    // Another process may have created the folder in the meantime, so EEXIST is no failure. As the
    // name could also belong to a file, the final IsFolder decides.
    if (::mkdir(plinthor::NativeFilePath(*it).c_str(), 0777) != 0 && errno != EEXIST) {
      ShowCreateFolderError(errno);
      return false;
    }
  }
  return IsFolder(folder);
}

void ShowCreateFolderError(int errorCode) {
  std::wstring text = ErrorText(errorCode);
  if (text.empty()) return;
  MessageBoxPrintf(L"%s:%s", L"Create Folder Failed", text.c_str());
}

// Reports nothing: a missing file or a failed removal passes silently. The write bit is not set
// through a link, as that would change its target.
void DeleteFileForce(const std::wstring& path) {
  std::string native = plinthor::NativeFilePath(path);
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0) return;
  if (!S_ISLNK(st.st_mode)) ::chmod(native.c_str(), (st.st_mode & 07777) | S_IWUSR);
  ::unlink(native.c_str());
}

bool DeleteTempFolder(const std::wstring& folder, bool deleteSelf) {
  // An empty name is refused before it can be turned into a native path and deleted.
  if (folder.empty()) return false;
  return DeleteTreeNative(plinthor::NativeFilePath(folder), deleteSelf);
}

bool DeleteFolderIfPresent(const std::wstring& folder) {
  if (!FileExists(folder)) return true;
  if (!DeleteTempFolder(folder, true)) {
    PrintStdout(L"DeleteTempFolder failed\n");
    return false;
  }
  return true;
}

// Fails across file systems, since rename cannot move data; MoveFolder has a fallback for that.
bool MoveFileTo(const std::wstring& existing, const std::wstring& target) {
  if (FileExists(target)) return false;  // a move never replaces a file
  return ::rename(plinthor::NativeFilePath(existing).c_str(), plinthor::NativeFilePath(target).c_str()) == 0;
}

bool MoveFolder(const std::wstring& source, const std::wstring& target) {
  namespace fs = std::filesystem;
  fs::path from = plinthor::NativeFilePath(source);
  fs::path to = plinthor::NativeFilePath(target);
  std::error_code ec;
  // An existing target folder receives the source inside it: moving "/a/x" to "/b" gives "/b/x".
  if (fs::is_directory(to, ec)) to /= from.filename();
  fs::rename(from, to, ec);
  // rename does not work between file systems, so the tree is copied and the source removed, but
  // only after the whole copy succeeded. Links are copied as links.
  if (ec == std::errc::cross_device_link) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (!ec) fs::remove_all(from, ec);
  }
  if (ec) PrintLog(L"Move %s to %s failed.\n", source.c_str(), target.c_str());
  return !ec;
}

bool CopyFileStream(const std::wstring& source, const std::wstring& target) {
  return CopyStream(source, target, &PrintLog);
}

bool CopyFileStreamStdout(const std::wstring& source, const std::wstring& target) {
  return CopyStream(source, target, &PrintStdout);
}

bool CopyFileToFolder(const std::wstring& source, const std::wstring& folder) {
  // The result of CreateFolder is not needed: without the folder, opening the target fails and the
  // copy returns false.
  if (!IsFolder(folder)) CreateFolder(folder);
  size_t cut = LastSeparator(source);
  std::wstring name = cut == std::wstring::npos ? source : source.substr(cut + 1);
  return CopyFileStreamStdout(source, folder + L"\\" + name);
}

bool CopyTextWithoutCarriageReturns(const wchar_t* target, const wchar_t* source) {
  if (!target || !source) return false;
  FILE* in = plinthor::OpenFile(source, "rb");
  if (!in) return false;
  FILE* out = plinthor::OpenFile(target, "wb");
  if (!out) {
    std::fclose(in);
    return false;
  }
  bool ok = true;
  int ch;
  // Drops every carriage return, not just those before a line feed. Bytes are otherwise copied
  // unchanged.
  while ((ch = std::fgetc(in)) != EOF)
    if (ch != 13 && std::fputc(ch, out) == EOF) ok = false;
  std::fclose(in);
  if (std::fclose(out) != 0) ok = false;
  return ok;
}

// Takes over the stream: it is closed on failure too, so the caller must not use it again. Returns
// -1 for null or when the end cannot be found.
long GetOpenFileSizeAndClose(FILE* file) {
  if (!file) return -1;
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  std::fclose(file);
  return size;
}

// On failure the caller's size is left untouched, so the return value must be checked first.
bool GetFileSize32(const std::wstring& path, uint32_t& size) {
  FILE* file = plinthor::OpenFile(path, "rb");
  if (!file) {
    PrintLog(L"Open file %s failed when get file size.", path.c_str());
    return false;
  }
  int64_t length = plinthor::StreamLength(file);
  std::fclose(file);
  if (length < 0) {
    PrintLog(L"Open file %s failed when get file size.", path.c_str());
    return false;
  }
  // A size that does not fit 32 bits fails clearly instead of wrapping.
  if (uint64_t(length) > 0xFFFFFFFFull) {
    PrintLog(L"File %s is 4 GiB or larger; its size does not fit 32 bits.\n", path.c_str());
    return false;
  }
  size = static_cast<uint32_t>(length);
  return true;
}

// Asks by path without opening the file, so read permission on it is not needed. Folders are
// refused.
bool GetFileSize64(const std::wstring& path, uint64_t& size) {
  struct stat st;
  if (!StatPath(path, st) || S_ISDIR(st.st_mode)) {
    PrintLog(L"Get file size failed: %s.\n", path.c_str());
    return false;
  }
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

// Returns 0 for a failure as well as for an empty file; a caller that must tell them apart needs
// GetFileSize64.
uint64_t QueryFileSize(const std::wstring& path) {
  FILE* file = plinthor::OpenFile(path, "rb");
  if (!file) {
    PrintStdout(L"Open file %s failed,Errorcode:%d", path.c_str(), errno);
    return 0;
  }
  int64_t length = plinthor::StreamLength(file);
  std::fclose(file);
  if (length < 0) {
    PrintStdout(L"Get file size failed: %s.\n", path.c_str());
    return 0;
  }
  return static_cast<uint64_t>(length);
}

// Text without a number at its start gives 0, and characters after the number are ignored. Values
// wider than 32 bits keep their low half: "0x100000001" gives 1.
uint32_t TextToNumber(const std::wstring& text) {
  const wchar_t* s = text.c_str();
  wchar_t* end = nullptr;
  if (text.size() >= 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
    unsigned long long v = std::wcstoull(s, &end, 16);
    return end == s ? 0u : static_cast<uint32_t>(v);
  }
  // Base 0 lets the prefix decide, so a leading zero means octal: "010" gives 8. Parsing signed
  // makes "-1" come out as 0xFFFFFFFF.
  long long v = std::wcstoll(s, &end, 0);
  return end == s ? 0u : static_cast<uint32_t>(v);
}

// The all-ones texts stand for themselves only as a whole: "0xFFFFFFFF00" is a 40-bit address,
// not a marker.
uint64_t TextToQword(const std::wstring& text) {
  std::wstring t = CTimLib::TrimBlanks(text);
  if (t == L"0xffffffffff" || t == L"0xFFFFFFFFFF") return 0xFFFFFFFFFFull;
  if (t == L"0xffffffff" || t == L"0xFFFFFFFF") return 0xFFFFFFFFull;
  const wchar_t* s = t.c_str();
  wchar_t* end = nullptr;
  // Hexadecimal text is read unsigned so that values with the top bit set keep all 64 bits; the
  // signed conversion below would stop at the largest positive number.
  if (t.find(L"0x") != std::wstring::npos || t.find(L"0X") != std::wstring::npos) {
    unsigned long long v = std::wcstoull(s, &end, 16);
    return end == s ? 0 : v;
  }
  long long v = std::wcstoll(s, &end, 0);
  return end == s ? 0 : static_cast<uint64_t>(v);
}

// Pads to ten hex digits, the width of a 40-bit address: 0x1000 becomes "0x0000001000". Larger
// values grow longer and are not cut.
std::wstring QwordToHexText(uint64_t value) {
  return platform::FormatW(L"0x%010I64X", static_cast<unsigned long long>(value));
}

bool AnsiToWide(const char* text, wchar_t* buffer) {
  if (!text || !buffer) return false;
  std::wstring wide = plinthor::AnsiTextToWide(text);
  // The caller's buffer must hold 4096 characters: up to 4095 and the terminator. Longer text is
  // refused and the buffer left alone.
  if (wide.size() > 4095) return false;
  std::wmemcpy(buffer, wide.c_str(), wide.size() + 1);
  return true;
}

// Cuts the end in place but skips the front by returning a later pointer into the same buffer.
// Callers must use the returned pointer, and must not free it in place of the original.
wchar_t* TrimSpaces(wchar_t* text) {
  if (!text) return text;
  wchar_t* p = text;
  while (*p == L' ' || *p == L'\n') ++p;
  size_t n = std::wcslen(p);
  while (n > 0 && (p[n - 1] == L'\n' || p[n - 1] == L'\r' || p[n - 1] == L' ')) p[--n] = L'\0';
  return p;
}

void TrimLine(std::wstring& text) {
  wchar_t buffer[1024];
  // The cut to 1023 characters leaves room for the terminator in the buffer, so a longer line
  // loses its tail.
  std::wstring cut = text.substr(0, 1023);
  std::wmemcpy(buffer, cut.c_str(), cut.size() + 1);
  text = TrimSpaces(buffer);
}
