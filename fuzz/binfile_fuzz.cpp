// BinFile.bin as a download package brings it: the directory read back, then every image read
// and sorted into FBF sets as a package download does.
#include <list>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/utf.h"
#include "plinthor/builder/fbf_sets.h"
#include "plinthor/builder/instance_params.h"
#include "plinthor/store/package_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteFile("BinFile.bin", data, size);
  PackageReader reader;
  std::list<std::wstring> names;
  if (!reader.LoadDirectory(platform::Utf8ToWide(path), names)) return 0;
  std::vector<uint8_t> piece(4096);
  for (const std::wstring& name : names) {
    uint64_t left = reader.GetImageSize(name);
    reader.Seek(name, 0);
    while (left > 0) {
      size_t n = left < piece.size() ? static_cast<size_t>(left) : piece.size();
      if (reader.Read(name, piece.data(), n) <= 0) break;
      left -= n;
    }
  }
  InstanceParams record{};
  InitInstanceParams(&record);
  PrepareFbfSets(reader, record, names);
  ReleaseInstanceParams(&record);
  return 0;
}
