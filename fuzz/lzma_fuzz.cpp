// .lzma images as the download library expands them: the 13-byte header (properties, dictionary
// size, uncompressed size) and the stream, decoded into a file. The decoder is built from the
// header, so a header asking for a dictionary above this target's memory limit (that of the
// library's own files) is passed over: it would only measure the allocator.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/utf.h"
#include "plinthor/tim/lzma_file.h"

namespace {

constexpr uint32_t kDictionaryLimit = 16u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 5) {
    const uint32_t dictionary = uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24;
    if (dictionary > kDictionaryLimit) return -1;  // not added to the corpus
  }
  const std::string in = fuzz::WriteFile("image.lzma", data, size);
  const std::wstring out = platform::Utf8ToWide(fuzz::Folder() + "/image.bin");
  LzmaDecompressFile(platform::Utf8ToWide(in).c_str(), out.c_str());
  return 0;
}
