// A reliable-data (RND) file from outside: checked, then unpacked into a folder of its own,
// which is emptied again after every run.
#include <filesystem>
#include <vector>

#include "fuzz_support.h"
#include "platform/utf.h"
#include "plinthor/builder/rnd_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteFile("input.rnd", data, size);
  const std::string out = fuzz::Folder() + "/unpacked";
  std::vector<RndExtractedEntry> entries;
  ParseReliableDataFile(platform::Utf8ToWide(path).c_str(), platform::Utf8ToWide(out).c_str(), entries);
  std::error_code ec;
  std::filesystem::remove_all(out, ec);
  return 0;
}
