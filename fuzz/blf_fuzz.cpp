// A BLF file as a download brings it: the whole parse with signature data and DTIM keys, and the
// reserved-block lookup of the flash-device reader.
//
// The parser creates an empty file for a TIM image that does not exist yet, where its path
// points. An input that names a TIM image and holds a folder separator is skipped, so that every
// such file lands in the fuzz folder.
#include <cstdio>
#include <string_view>

#include "fuzz_support.h"
#include "platform/services.h"
#include "platform/utf.h"
#include "plinthor/blf/blf_parser.h"
#include "plinthor/util/plinthor_exception.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The parser's progress lines and message boxes are not the fuzzer's output.
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return IDOK; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.find("TIMH") != std::string_view::npos && text.find_first_of("/\\") != std::string_view::npos) return 0;
  const std::wstring path = platform::Utf8ToWide(fuzz::WriteFile("fuzz.blf", data, size));
  CBlfParser parser;
  try {
    parser.ParseBlfFile(path, true, true, true);
  } catch (const CPlinthorexception&) {
  }
  try {
    CBlfParser::GetReservedBlockEnabled(L"BBCS", L"End_BBCS", path);
  } catch (const CPlinthorexception&) {
  }
  return 0;
}
