// INI files as the private-profile functions read and rewrite them.
#include <string>

#include "fuzz_support.h"
#include "platform/cstring.h"
#include "platform/ini.h"
#include "platform/utf.h"

// Writes the input to disk, reads it through the wide, narrow and whole-file readers, then
// rewrites one key and reads that back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteFile("Config.ini", data, size);
  const CString file(platform::Utf8ToWide(path).c_str());
  wchar_t value[256];
  GetPrivateProfileStringW(L"INFO", L"PORT1", L"", value, 256, file);
  // A size of 8 leaves room for seven characters and the terminator, so longer paths exercise
  // truncation.
  GetPrivateProfileStringW(L"SETTING", L"SoftwarePath", L"none", value, 8, file);
  GetPrivateProfileIntW(L"SETTING", L"DownLoadMode", -1, file);
  char narrow[64];
  GetPrivateProfileStringA("SET", "BaudRate", "", narrow, sizeof narrow, platform::WideToUtf8(file.GetString()).c_str());
  // Each section is looked up in a list of its own, so duplicate names cannot hide later ones.
  for (const platform::IniSection& section : platform::ReadIniFile(file)) (void)platform::IniValue({section}, section.name, L"Device");
  // Comes after the other reads because it alters the input file.
  WritePrivateProfileStringW(L"SETTING", L"DownLoadMode", L"1", file);
  GetPrivateProfileIntW(L"SETTING", L"DownLoadMode", -1, file);
  return 0;
}
