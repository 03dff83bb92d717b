// The scrambler's constants come from Brissel.ini beside the library:
//
//   [Key]
//   Start=0x5EB1
//   Multiplier=0xA3C7
//   Addend=0x1F6D
//
// Each value is decimal or 0x-prefixed hexadecimal, 0 to 65535. A missing file, section or key,
// or a value that is not such a number, leaves that constant at its default.
#pragma once

#include <string>

#include "scrambler.h"

namespace brissel {

inline constexpr char kKeySettingFile[] = "Brissel.ini";
inline constexpr char kKeySection[] = "Key";

// The defaults, used wherever the setting does not give a value.
inline constexpr ScrambleKey kDefaultKey{0x5EB1, 0xA3C7, 0x1F6D};

// Reads the constants from the INI file at `path`.
ScrambleKey ReadKeySetting(const std::string& path);
// The setting beside this library: <library folder>/Brissel.ini.
std::string KeySettingPath();

}  // namespace brissel
