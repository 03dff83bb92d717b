#include "engines/package_unpack.h"

#include <dirent.h>
#include <sys/stat.h>

#include <optional>
#include <sstream>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/utf.h"

namespace {

// 7-Zip's own line after a complete extraction.
const char kEverythingOk[] = "Everything is Ok";

// An entry's stored name that would not land inside the extraction folder: absolute, with a
// drive, or with a ".." part.
bool LeavesFolder(const std::string& name) {
  if (name.empty()) return false;
  if (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')) return true;
  std::string part;
  std::stringstream parts(name);
  while (std::getline(parts, part, '/')) {
    std::stringstream sub(part);
    std::string piece;
    while (std::getline(sub, piece, '\\'))
      if (piece == "..") return true;
  }
  return false;
}

// The first entry of a technical listing (7z l -slt) that is a link, has no name or would land
// outside the folder; `link` says whether it is a link. Every entry is checked; none refused:
// nothing.
std::optional<std::string> RefusedEntry(const std::string& listing, bool& link) {
  std::stringstream lines(listing);
  std::string line, path;
  bool entries = false;
  auto isLinkMode = [](const std::string& mode) { return mode.size() == 10 && mode[0] == 'l'; };
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("----------", 0) == 0) {
      entries = true;  // the archive's own block comes before this line
      continue;
    }
    if (!entries) continue;
    if (line == "Path =" || line.rfind("Path = ", 0) == 0) {
      // Each entry begins with its path; an empty one (a tar member named "/") is no name at all.
      path = line.size() > 7 ? line.substr(7) : std::string();
      if (path.empty() || LeavesFolder(path)) {
        link = false;
        return path;
      }
    } else if (line.rfind("Attributes = ", 0) == 0) {
      // The Unix mode after the Windows attributes: "A_ -rw-r--r--", " lrwxrwxrwx".
      const std::string attributes = line.substr(13);
      const size_t blank = attributes.rfind(' ');
      if (isLinkMode(blank == std::string::npos ? attributes : attributes.substr(blank + 1))) {
        link = true;
        return path;
      }
    } else if (line.rfind("Mode = ", 0) == 0) {
      if (isLinkMode(line.substr(7))) {  // tar members: "Mode = lrwxrwxrwx"
        link = true;
        return path;
      }
    } else if (line.rfind("Symbolic Link = ", 0) == 0 || line.rfind("Hard Link = ", 0) == 0) {
      if (line.size() > line.find('=') + 2) {
        link = true;
        return path;
      }
    }
  }
  return std::nullopt;
}

// A link anywhere in the unpacked tree (never followed): its path, else empty.
std::string LinkInTree(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return {};
  std::string found;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) found = path;
    else if (S_ISDIR(st.st_mode)) found = LinkInTree(path);
    if (!found.empty()) break;
  }
  closedir(dir);
  return found;
}

platform::ProcessResult Run(const std::vector<std::string>& argv, int limitMs) {
  platform::ProcessOptions options;
  options.timeoutMs = limitMs;
  return platform::RunProcess(argv, options);
}

}  // namespace

std::string FindSevenZipTool() {
  std::string tool = platform::FindProgram("7z.exe");
  if (tool.empty()) tool = platform::FindProgram("7zz");
  return tool;
}

UnpackResult UnpackPackage(const CString& package, const CString& folder, int limitMs, CString& error) {
  error.Empty();
  // Nothing of an earlier package may be read: the folder is emptied (a link in its place is
  // removed, never followed) and made anew, for this user only.
  const std::string nativeFolder = platform::NativePath(folder);
  platform::RemoveTree(folder);
  if (mkdir(nativeFolder.c_str(), 0700) != 0) {
    error.Format(L"FAIL, Can't make the folder %s!", folder.GetString());
    return UnpackResult::kFailed;
  }
  auto failed = [&](UnpackResult result) {
    platform::RemoveTree(folder);
    return result;
  };

  const std::string tool = FindSevenZipTool();
  if (tool.empty()) {
    error = L"FAIL, 7-Zip (7z) is not installed!";
    return failed(UnpackResult::kNoTool);
  }
  const std::string nativePackage = platform::NativePath(package);
  // "--" ends the switches: a package name beginning with '-' stays a name.
  // One limit for the whole unpacking: the extraction has what the listing left of it.
  const platform::Deadline deadline(static_cast<uint64_t>(limitMs < 0 ? 0 : limitMs));
  const platform::ProcessResult listing = Run({tool, "l", "-slt", "--", nativePackage}, limitMs);
  if (!listing.started) {
    error.Format(L"FAIL, Can't start 7-Zip (%s)!", platform::Utf8ToWide(listing.error).c_str());
    return failed(UnpackResult::kNotStarted);
  }
  if (listing.timedOut || listing.stopped || listing.exitCode != 0) {
    error.Format(L"FAIL, Can't read the package %s!", package.GetString());
    return failed(UnpackResult::kFailed);
  }
  bool link = false;
  if (const std::optional<std::string> refused = RefusedEntry(listing.output, link)) {
    error.Format(link ? L"FAIL, The package holds a link: %s!" : L"FAIL, The package holds an entry outside its folder: %s!",
                 platform::Utf8ToWide(*refused).c_str());
    return failed(UnpackResult::kFailed);
  }

  const int left = limitMs < 0 ? -1 : static_cast<int>(deadline.LeftMs());
  if (left == 0) {
    error.Format(L"FAIL, Extract error from %s to %s!", package.GetString(), folder.GetString());
    return failed(UnpackResult::kFailed);
  }
  const platform::ProcessResult run = Run({tool, "x", "-y", "-o" + nativeFolder, "--", nativePackage}, left);
  if (!run.started) {
    error.Format(L"FAIL, Can't start 7-Zip (%s)!", platform::Utf8ToWide(run.error).c_str());
    return failed(UnpackResult::kNotStarted);
  }
  if (run.timedOut || run.stopped || run.exitCode != 0 || run.output.find(kEverythingOk) == std::string::npos) {
    error.Format(L"FAIL, Extract error from %s to %s!", package.GetString(), folder.GetString());
    return failed(UnpackResult::kFailed);
  }
  const std::string planted = LinkInTree(nativeFolder);
  if (!planted.empty()) {
    error.Format(L"FAIL, The package holds a link: %s!", platform::Utf8ToWide(planted).c_str());
    return failed(UnpackResult::kFailed);
  }
  return UnpackResult::kOk;
}
