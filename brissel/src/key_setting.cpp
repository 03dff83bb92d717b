/*
 * Builds the scrambler's key from an INI text. ReadKeySetting starts from the defaults and
 * overwrites a constant only once its value has parsed, so a bad entry costs that one constant
 * alone. A line passes Trim, the section test and the name test before ParseConstant sees its
 * value. Nothing is cached here, so each call reads the file anew.
 */
#include "key_setting.h"


#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>

#include "platform/cstring.h"
#include "platform/module.h"
#include "platform/services.h"

namespace brissel {
namespace {

// The result is a view into the caller's text and must not outlive it; blanks alone give an empty
// view.
std::string_view Trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A decimal or 0x-prefixed hexadecimal number 0..65535, nothing else.
std::optional<uint16_t> ParseConstant(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // Eight digits at most stay below 2^32, so the sum cannot wrap before the range check; leading
  // zeros count too. A bare "0x" arrives here as decimal and fails at its 'x'.
  if (text.empty() || text.size() > 8) return std::nullopt;
  unsigned long value = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value * static_cast<unsigned long>(base) + static_cast<unsigned long>(digit);
  }
  if (value > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(value);
}

void ReportIgnored(const std::string& path, std::string_view name, std::string_view value) {
  CStringA line;
  line.Format("Brissel: %s: [%s] %s=%s is not a number 0..65535; the default is used\n", path.c_str(),
              kKeySection, std::string(name).c_str(), std::string(value).c_str());
  OutputDebugStringA(line);
}

}  // namespace

ScrambleKey ReadKeySetting(const std::string& path) {
  ScrambleKey key = kDefaultKey;
  std::ifstream file(path, std::ios::binary);
  if (!file) return key;

  // The first occurrence of a key in the first matching section counts, as the Windows
  // profile functions read it.
  bool in_section = false;
  bool seen_start = false, seen_multiplier = false, seen_addend = false;
  std::string raw;
  bool first_line = true;
  while (std::getline(file, raw)) {
    std::string_view line = raw;
    // Trim keeps a UTF-8 byte order mark, which would hide the '[' of a section on the first line.
    if (first_line && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    first_line = false;
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const auto close = line.find(']');
      // For "[ Key ]", close is 6 and the five characters between the brackets trim to "Key". A
      // header without ']' ends the current section.
      in_section = close != std::string_view::npos && SameNoCase(Trim(line.substr(1, close - 1)), kKeySection);
      continue;
    }
    if (!in_section) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = Trim(line.substr(0, eq));
    const std::string_view value = Trim(line.substr(eq + 1));

    uint16_t* target = nullptr;
    bool* seen = nullptr;
    if (SameNoCase(name, "Start")) { target = &key.start; seen = &seen_start; }
    else if (SameNoCase(name, "Multiplier")) { target = &key.multiplier; seen = &seen_multiplier; }
    else if (SameNoCase(name, "Addend")) { target = &key.addend; seen = &seen_addend; }
    // An entry counts as seen before it is parsed: after "Start=abc", a later "Start=1" is skipped
    // and the default stays.
    if (!target || *seen) continue;
    *seen = true;
    if (const auto parsed = ParseConstant(value)) *target = *parsed;
    else ReportIgnored(path, name, value);
  }
  return key;
}

std::string KeySettingPath() {
  // The function's own address identifies the loaded copy whose folder is wanted.
  const std::string folder = platform::ModuleFolderOf(reinterpret_cast<const void*>(&KeySettingPath));
  if (folder.empty()) return {};
  return (folder.back() == '/' ? folder : folder + "/") + kKeySettingFile;
}

}  // namespace brissel
