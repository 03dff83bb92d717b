/*
 * Turns BLF files into text and answers questions about it. ReadBlfText decodes a whole file; the
 * block readers take it as lines, while BlfTextCache indexes it by section and key with line
 * numbers, so that Find can pick a setting by its position after a section. Load must run before
 * Find can succeed, and Release or Drop empties the index again. The remaining functions turn
 * values into absolute paths and 32-bit numbers without needing the cache.
 */
#include "blf_text.h"

#include <algorithm>
#include <cwchar>
#include <sstream>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"
#include "plinthor/util/timlib.h"

bool ReadBlfText(const std::wstring& path, std::wstring& text) {
  std::string bytes;
  if (path.empty() || !platform::ReadFileBytes(CString(path.c_str()), bytes)) return false;
  text = platform::OutsideTextToWide(bytes);
  return true;
}

// An unreadable file returns false and leaves lines as they were.
bool ReadBlfLines(const std::wstring& path, std::vector<std::wstring>& lines) {
  std::wstring text;
  if (!ReadBlfText(path, text)) return false;
  lines.clear();
  std::wistringstream in(text);
  std::wstring line;
  while (in.good()) {
    CTimLib::ReadNextLine(in, line);
    // The first empty result of ReadNextLine ends the list, and whatever follows it is not read.
    if (line.empty()) break;
    lines.push_back(line);
  }
  return true;
}

std::vector<std::wstring> ReadBlfLinesOrThrow(const std::wstring& path, const wchar_t* message) {
  std::vector<std::wstring> lines;
  if (!ReadBlfLines(path, lines)) {
    PrintStdout(L"\nOpen blf file failed\n");
    throw CPlinthorexception(message);
  }
  return lines;
}

namespace {

// A lookup line as a C string sees it (up to its first NUL), trimmed of leading blanks and line
// feeds and of trailing blanks, carriage returns and line feeds; tabs stay.
std::wstring TrimLookupLine(std::wstring line) {
  size_t nul = line.find(L'\0');
  if (nul != std::wstring::npos) line.resize(nul);
  return TrimSpaces(line.data());
}

// The name of a section line, or false: the line begins with '[' and the name runs to the first
// ']', with no line break inside.
bool SectionName(const std::wstring& line, std::wstring& name) {
  if (line.empty() || line[0] != L'[') return false;
  size_t close = line.find(L']');
  if (close == std::wstring::npos) return false;
  // Text after the bracket is ignored, so "[A] x" names section "A".
  name = line.substr(1, close - 1);
  return name.find_first_of(L"\r\n") == std::wstring::npos;
}

}  // namespace

// The arguments are taken by value because Release clears the members first, and a caller may pass
// the string that Path returns.
void BlfTextCache::Load(std::wstring path, std::wstring text) {
  Release();
  CachedPath = std::move(path);
  CachedText = std::move(text);
  Loaded = true;
  size_t lineNo = 0;
  size_t start = 0;
  // The start may equal the size, which handles a last line without a line feed and an empty text;
  // the step past the end then stops the loop.
  while (start <= CachedText.size()) {
    size_t end = CachedText.find(L'\n', start);
    if (end == std::wstring::npos) end = CachedText.size();
    std::wstring line = TrimLookupLine(CachedText.substr(start, end - start));
    std::wstring name;
    if (SectionName(line, name)) {
      // emplace keeps the first line number when a section name is repeated.
      FirstSectionLine.emplace(name, lineNo);
    } else if (!line.empty() && line[0] != L';') {
      // Split at the first '=', so "A=B=C" is key "A" with value "B=C". A ';' hides a line only at
      // its start; later in the line it stays in the value.
      size_t eq = line.find(L'=');
      if (eq != std::wstring::npos) {
        std::wstring value = line.substr(eq + 1);
        // Lines are visited in file order, so each key's list is sorted by line number, as the
        // binary search in Find requires.
        Settings[CTimLib::TrimBlanks(line.substr(0, eq))].emplace_back(lineNo, TrimSpaces(value.data()));
      }
    }
    ++lineNo;
    start = end + 1;
  }
}

void BlfTextCache::Drop(std::wstring path) {
  Release();
  CachedPath = std::move(path);
}

// Clears the path too, so the next lookup reads its file again.
void BlfTextCache::Release() {
  CachedPath.clear();
  CachedText.clear();
  CachedText.shrink_to_fit();
  Loaded = false;
  FirstSectionLine.clear();
  Settings.clear();
}

bool BlfTextCache::Find(const std::wstring& section, const std::wstring& key, std::wstring& value) const {
  auto sec = FirstSectionLine.find(section);
  if (sec == FirstSectionLine.end()) return false;
  auto lines = Settings.find(key);
  if (lines == Settings.end()) return false;
  auto it = std::upper_bound(lines->second.begin(), lines->second.end(), sec->second,
                             [](size_t line, const std::pair<size_t, std::wstring>& s) { return line < s.first; });
  if (it == lines->second.end()) return false;
  value = it->second;
  return true;
}

bool HasDriveLetter(const std::wstring& path) {
  return path.size() >= 2 && path[1] == L':' &&
         ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

// For "../img/a.bin" and "/work/blf/x.blf" the parts are work and blf, ".." removes blf, and the
// result is "/work/img/a.bin". On false, resolved is not written.
bool ResolveBlfPath(const std::wstring& value, const std::wstring& blfPath, std::wstring& resolved) {
  if (HasDriveLetter(value)) return false;
  if (value.empty() || value[0] == L'/' || value[0] == L'\\') {
    resolved = value;
    return true;
  }
  // The BLF's folder; a BLF named without one lies in the current folder.
  size_t cut = blfPath.find_last_of(L"\\/");
  std::wstring folder = cut == std::wstring::npos ? std::wstring() : blfPath.substr(0, cut + 1);
  bool rooted = !folder.empty() && (folder[0] == L'/' || folder[0] == L'\\');
  std::wstring prefix;
  if (HasDriveLetter(folder)) {
    // The drive is set aside so that ".." cannot remove it, and such a result is joined with
    // backslashes.
    prefix = folder.substr(0, 2) + L"\\";
    folder.erase(0, 2);
  } else if (!rooted) {
    folder = GetCurrentFolder() + L"/" + folder;
    rooted = true;
  }
  std::vector<std::wstring> parts;
  std::wstring part;
  auto flush = [&]() {
    if (part == L"..") {
      // A ".." with nothing left to remove is dropped, so the path cannot climb above its root.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    part.clear();
  };
  for (wchar_t ch : folder + L"/" + value) {
    if (ch == L'/' || ch == L'\\') flush();
    else part.push_back(ch);
  }
  // The last part has no separator after it and would otherwise be lost.
  flush();
  wchar_t sep = prefix.empty() ? L'/' : L'\\';
  resolved = prefix.empty() && rooted ? std::wstring(1, L'/') : prefix;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) resolved.push_back(sep);
    resolved += parts[i];
  }
  return true;
}

// "0x1F" gives 31, "010" gives 8, "12abc" gives 12, and "09" gives 0 because 9 is no octal digit.
uint32_t BlfTextToUnsigned(const std::wstring& text, bool& converted) {
  converted = false;
  size_t i = 0;
  while (i < text.size() && CTimLib::IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  unsigned base = 10;
  if (i < text.size() && text[i] == L'0') {
    base = 8;
    converted = true;  // the '0' itself is a digit
    ++i;
    // The prefix counts only with a hexadecimal digit after it: "0xg" stays octal, stops at the
    // 'x' and gives 0 with converted true. The 0x80 limit keeps out wide digits that the loop
    // below could not read.
    if (i + 1 < text.size() && (text[i] == L'x' || text[i] == L'X') && std::iswxdigit(text[i + 1]) && text[i + 1] < 0x80) {
      base = 16;
      ++i;
    }
  }
  uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    wchar_t c = text[i];
    unsigned digit;
    if (c >= L'0' && c <= L'9') digit = static_cast<unsigned>(c - L'0');
    else if (c >= L'a' && c <= L'z') digit = static_cast<unsigned>(c - L'a') + 10;
    else if (c >= L'A' && c <= L'Z') digit = static_cast<unsigned>(c - L'A') + 10;
    else break;
    if (digit >= base) break;
    converted = true;
    value = value * base + digit;
    if (value > 0xFFFFFFFFull) {
      overflow = true;
      value = 0xFFFFFFFFull;  // keeps the product in range; the result is all ones anyway
    }
  }
  if (!converted) return 0;
  // Tested before the sign, so a value that is too large gives all ones even with a minus.
  if (overflow) return 0xFFFFFFFFu;
  uint32_t v = static_cast<uint32_t>(value);
  // Negation wraps modulo 2^32, so "-16" gives 0xFFFFFFF0, which GetBlfInt casts back to -16.
  return negative ? 0u - v : v;
}
