// Helpers of the BLF parser's tests: a temporary folder as the program folder, BLF files written
// into it, and the text of an expected exception.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/utf.h"
#include "plinthor/blf/blf_parser.h"
#include "test_support.h"

class BlfFolder : public TempProgramFolder {
 public:
  // Writes the bytes as they stand and returns the file's path.
  std::wstring Write(const std::string& name, const std::string& bytes) const {
    std::filesystem::path p = std::filesystem::path(native()) / name;
    std::filesystem::create_directories(p.parent_path());
    WriteBytes(p.string(), bytes);
    return platform::Utf8ToWide(p.string());
  }
  std::wstring PathOf(const std::string& name) const { return platform::Utf8ToWide(native() + "/" + name); }
};

inline std::string ReadFileText(const std::filesystem::path& path) { return ReadBytes(path.string()); }

// The text of the CPlinthorexception that the call throws, or "(no exception)".
inline std::wstring ThrownText(const std::function<void()>& call) {
  try {
    call();
  } catch (const CPlinthorexception& e) {
    return e.GetText();
  }
  return L"(no exception)";
}
