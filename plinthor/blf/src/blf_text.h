// The text of BLF files as the parser reads it: the whole file decoded once, the lines of the
// block readers, the lookup index, and the path and number rules of BLF values.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "plinthor/blf/blf_parser.h"

// Reads a whole file and decodes it by the suite's rule for outside text (UTF-8 when valid,
// else the ANSI code page). False when it cannot be opened or read.
bool ReadBlfText(const std::wstring& path, std::wstring& text);


// The same; a file that cannot be read prints "\nOpen blf file failed\n" and throws `message`.
std::vector<std::wstring> ReadBlfLinesOrThrow(const std::wstring& path, const wchar_t* message);

// One file's text with an index of its section lines and settings, so that a lookup is a search
// in the lines of one key rather than a scan of the whole text.
class BlfTextCache {
 public:
  // Takes the decoded text of `path`.
  void Load(std::wstring path, std::wstring text);
  // Drops the text; the path stays (a failed read keeps the path that failed).
  void Drop(std::wstring path);
  void Release();

  const std::wstring& Path() const { return CachedPath; }
  bool HasText() const { return Loaded; }
  const std::wstring& Text() const { return CachedText; }

  // The value of the first setting named `key` after the first line of `section`.
  bool Find(const std::wstring& section, const std::wstring& key, std::wstring& value) const;

 private:
  std::wstring CachedPath;
  std::wstring CachedText;
  bool Loaded = false;
  std::unordered_map<std::wstring, size_t> FirstSectionLine;
  std::unordered_map<std::wstring, std::vector<std::pair<size_t, std::wstring>>> Settings;
};

// A path of the BLF made absolute against the folder of `blfPath`, by path arithmetic ('.' and
// '..' followed, '\' and '/' both separators); a missing folder is kept in the result. A rooted
// path is kept as it is, an empty one stays empty. False for a path with a drive letter.
bool ResolveBlfPath(const std::wstring& value, const std::wstring& blfPath, std::wstring& resolved);
bool HasDriveLetter(const std::wstring& path);

// The number of a text as the C library's 32-bit unsigned conversion with base detection reads
// it: "0x" hexadecimal, leading '0' octal, else decimal, an optional sign, up to the first
// character that does not fit; a value beyond 32 bits gives 0xFFFFFFFF. `converted` tells
// whether any digit was read.
uint32_t BlfTextToUnsigned(const std::wstring& text, bool& converted);
