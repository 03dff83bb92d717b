// Whole parses of BLF texts written by the tests.
#pragma once

#include <string>

#include "blf_test_support.h"

// The flash family and processor every parse needs, then `extra` (lines of [TIM_Configuration]
// and any sections after it).
inline std::string MinimalBlf(const std::string& extra, const std::string& processor = "Zelk1822",
                              const std::string& family = "NAND") {
  return "[Flash_Properties]\nFlash_Family = " + family + "\n[TIM_Configuration]\nProcessor_Type = " + processor +
         "\n" + extra;
}

// The text as "t.blf" in a fresh program folder (with the files given beside it), parsed.
struct ParsedBlf {
  BlfFolder folder;
  CBlfParser parser;
  bool result = false;
  std::string log;
  std::wstring thrown;
  std::wstring path;

  explicit ParsedBlf(const std::string& blf, bool readDsa = true, bool readDtimKeys = true,
                     std::initializer_list<const char*> files = {}) {
    for (const char* f : files) folder.Write(f, "data");
    path = folder.Write("t.blf", blf);
    ConsoleForced console(1);
    testing::internal::CaptureStdout();
    thrown = ThrownText([&] { result = parser.ParseBlfFile(path, true, readDsa, readDtimKeys); });
    log = testing::internal::GetCapturedStdout();
  }
  std::wstring Dir() const { return folder.path(); }
};
