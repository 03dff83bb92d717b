// The check of an outside package's 7-Zip listing before it is unpacked: the input is the
// technical listing ("7z l -slt") the stand-in 7-Zip prints for the package. Besides the
// sanitizers, the target holds the check to its rule: a listing with an entry that would land
// outside the folder (absolute, or with a ".." part) or that is a link must never be unpacked.
#include <sstream>
#include <string>

#include "engines/package_unpack.h"
#include "fuzz_support.h"
#include "platform/services.h"
#include "platform/utf.h"
#include "seven_zip_standin.h"

namespace {

bool LeavesFolder(const std::string& name) {
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return true;
  std::string part;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (part == "..") return true;
      part.clear();
    } else {
      part.push_back(name[i]);
    }
  }
  return false;
}

// Whether an entry of the listing (the lines after the first "----------") is plainly one that
// must be refused: a path leaving the folder, a link target, a link's Unix mode.
bool PlainlyRefused(const std::string& listing) {
  std::stringstream lines(listing);
  std::string line;
  bool entries = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("----------", 0) == 0) {
      entries = true;
      continue;
    }
    if (!entries) continue;
    if (line.rfind("Path = ", 0) == 0 && LeavesFolder(line.substr(7))) return true;
    for (const char* key : {"Symbolic Link = ", "Hard Link = "}) {
      const std::string k(key);
      if (line.rfind(k, 0) == 0 && line.size() > k.size()) return true;
    }
    if (line.rfind("Attributes = ", 0) == 0) {
      const std::string attributes = line.substr(13);
      const size_t blank = attributes.rfind(' ');
      const std::string mode = blank == std::string::npos ? attributes : attributes.substr(blank + 1);
      if (mode.size() == 10 && mode[0] == 'l') return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return IDOK; });
    fuzz::InstallSevenZipStandIn();
    return true;
  }();
  (void)ready;
  const std::string package = fuzz::WriteFile("package.listing", data, size);
  const std::string folder = fuzz::Folder() + "/unpacked";
  CString error;
  const UnpackResult result = UnpackPackage(CString(platform::Utf8ToWide(package).c_str()),
                                            CString(platform::Utf8ToWide(folder).c_str()), 60000, error);
  const std::string listing(reinterpret_cast<const char*>(data), size);
  if (result == UnpackResult::kOk && PlainlyRefused(listing)) {
    std::fprintf(stderr, "a listing with an entry outside the folder or a link was unpacked\n");
    std::abort();
  }
  return 0;
}
