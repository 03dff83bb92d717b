/*
 * Reads and edits INI files behind the Windows profile calls. Queries decode the file into lines,
 * parse those into sections and keys, and copy the answer out under the Windows truncation rules.
 * Writes work on the raw lines instead of the parsed form, so comments, blank lines and order
 * survive, and then replace the file as a whole. One lock covers each read and each
 * read-modify-write within the process. Nothing is cached, so every query reads the file again.
 */
#include "platform/ini.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cwctype>
#include <mutex>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/utf.h"

namespace platform {
namespace {

// One lock for every profile file: a read-modify-write never interleaves with another.
std::recursive_mutex g_ini_mutex;

std::wstring Trim(const std::wstring& s) {
  const wchar_t* ws = L" \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::wstring::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Folds one character at a time with towlower, so what matches beyond ASCII depends on the C
// locale.
bool SameNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  return true;
}

// Lines of the file without their line ends.
bool ReadLines(const CString& fileName, std::vector<std::wstring>& lines) {
  lines.clear();
  std::string bytes;
  // False means the file could not be read; an empty file gives true with no lines.
  if (!ReadFileBytes(fileName, bytes)) return false;
  std::wstring text = OutsideTextToWide(bytes);
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find(L'\n', i);
    if (j == std::wstring::npos) j = text.size();
    std::wstring line = text.substr(i, j - i);
    while (!line.empty() && line.back() == L'\r') line.pop_back();
    lines.push_back(line);
    // Steps over the line feed. A final one adds no empty line: "a\r\nb\r\n" gives just "a" and
    // "b".
    i = j + 1;
  }
  return true;
}

// "[name]" gives true and the name.
bool SectionLine(const std::wstring& line, std::wstring& name) {
  std::wstring t = Trim(line);
  if (t.empty() || t[0] != L'[') return false;
  size_t e = t.find(L']');
  // Text after the bracket is ignored and a missing bracket takes the rest of the line: "[ Main ]
  // x" and "[Main" both name Main.
  name = Trim(t.substr(1, e == std::wstring::npos ? std::wstring::npos : e - 1));
  return true;
}

// "key=value" gives true, the key and the value (trimmed, quotes kept).
bool KeyLine(const std::wstring& line, std::wstring& key, std::wstring& value) {
  std::wstring t = Trim(line);
  if (t.empty() || t[0] == L';') return false;
  // Only the first equals sign splits, so "a=b=c" is key a with value "b=c". A semicolon starts a
  // comment only at the beginning of a line; later ones belong to the value.
  size_t eq = t.find(L'=');
  if (eq == std::wstring::npos) return false;
  key = Trim(t.substr(0, eq));
  value = Trim(t.substr(eq + 1));
  return !key.empty();
}

// Strips one matching outer pair. The length test keeps a lone quote character from counting as
// both ends.
std::wstring Unquote(const std::wstring& v) {
  if (v.size() >= 2 && (v.front() == L'"' || v.front() == L'\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// Keys ahead of the first header are dropped, and a repeated header adds its keys to the earlier
// section. cur points into out, which may reallocate on push_back; it stays valid because it is
// set again right after each push.
std::vector<IniSection> Parse(const std::vector<std::wstring>& lines) {
  std::vector<IniSection> out;
  IniSection* cur = nullptr;
  for (const auto& line : lines) {
    std::wstring name, key, value;
    if (SectionLine(line, name)) {
      cur = nullptr;
      for (auto& s : out)
        if (SameNoCase(s.name.str(), name)) cur = &s;
      if (!cur) {
        out.push_back(IniSection{CString(name), {}});
        cur = &out.back();
      }
    } else if (cur && KeyLine(line, key, value)) {
      bool dup = false;
      for (const auto& k : cur->keys)
        if (SameNoCase(k.key.str(), key)) dup = true;  // the first one counts
      if (!dup) cur->keys.push_back(IniKey{CString(key), CString(Unquote(value))});
    }
  }
  return out;
}

// Writes a temporary file beside the target and renames it over it, so a reader sees either the
// old or the new content, not half of one. The output is UTF-8 with CRLF ends, whatever encoding
// was read.
bool WriteLines(const CString& fileName, const std::vector<std::wstring>& lines) {
  std::wstring text;
  for (const auto& l : lines) {
    text += l;
    text += L"\r\n";
  }
  std::string bytes = WideToUtf8(text);
  std::string native = NativePath(fileName);
  std::string tmp = native + ".tmp" + std::to_string(getpid());
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the expression so the file is closed even after a short write. Its
  // result counts, because buffered data may fail only at this point.
  ok = (fclose(f) == 0) && ok;
  struct stat st;
  // The rename puts a new file in place, so the old permission bits are copied over first;
  // otherwise they would fall back to the process defaults.
  if (ok && stat(native.c_str(), &st) == 0) chmod(tmp.c_str(), st.st_mode & 07777);
  if (ok) ok = rename(tmp.c_str(), native.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

}  // namespace

std::vector<IniSection> ReadIniFile(const CString& fileName) {
  std::lock_guard<std::recursive_mutex> lock(g_ini_mutex);
  std::vector<std::wstring> lines;
  if (!ReadLines(fileName, lines)) return {};
  return Parse(lines);
}

// Names are compared without trimming, so the caller passes them clean. A key present with an
// empty value returns that empty value, not the fallback.
CString IniValue(const std::vector<IniSection>& sections, const CString& section,
                 const CString& key, const CString& fallback) {
  for (const auto& s : sections) {
    if (!SameNoCase(s.name.str(), section.str())) continue;
    for (const auto& k : s.keys)
      if (SameNoCase(k.key.str(), key.str())) return k.value;
  }
  return fallback;
}

}  // namespace platform

namespace platform {
namespace {

// The whole answer of a profile query: a value, or a list of names each followed by a NUL.
std::wstring ProfileText(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPCWSTR fileName, bool& list) {
  std::vector<IniSection> sections;
  if (fileName) sections = ReadIniFile(fileName);
  // A null section asks for the section names, a null key for the key names of one section. An
  // empty string is not null and is looked up as a name.
  list = !section || !key;
  std::wstring out;
  if (!section) {
    for (const auto& s : sections) out += s.name.str() + L'\0';
    return out;
  }
  const IniSection* sec = nullptr;
  // The requested name is trimmed because Parse stores trimmed names.
  for (const auto& s : sections)
    if (!sec && SameNoCase(s.name.str(), Trim(section))) sec = &s;
  if (!key) {
    if (sec)
      for (const auto& k : sec->keys) out += k.key.str() + L'\0';
    return out;
  }
  if (sec)
    for (const auto& k : sec->keys)
      if (SameNoCase(k.key.str(), Trim(key))) return k.value.str();
  // The default loses trailing spaces, as on Windows.
  out = defaultValue ? defaultValue : L"";
  while (!out.empty() && out.back() == L' ') out.pop_back();
  return out;
}

// Copies an answer into the caller's buffer with the Windows cuts: a value to size - 1 units; a
// list to size - 2 units and two NULs.
template <typename C>
DWORD CopyAnswer(const std::basic_string<C>& text, bool list, C* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  if (!list) {
    // One unit is kept for the NUL: "hello" into size 4 stores "hel" and returns 3.
    DWORD n = static_cast<DWORD>(std::min<size_t>(text.size(), size - 1));
    std::copy(text.begin(), text.begin() + n, buffer);
    buffer[n] = 0;
    return n;
  }
  // Handled apart because size - 2 below would wrap round for an unsigned 1.
  if (size == 1) {
    buffer[0] = 0;
    return 0;
  }
  // The list already ends each name with a NUL, so it needs just one more. "A\0B\0" is 4 units and
  // needs 5; with size 4, two units are copied, two NULs follow and 2 is returned.
  if (text.size() + 1 > size) {
    std::copy(text.begin(), text.begin() + (size - 2), buffer);
    buffer[size - 2] = 0;
    buffer[size - 1] = 0;
    return size - 2;
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  // An empty list has no name to supply the first NUL, so both are written here; size is at least
  // 2 by now.
  if (text.empty()) buffer[1] = 0;
  return static_cast<DWORD>(text.size());
}

// A narrow value cut to the buffer is cut at a whole character.
std::string CutUtf8(std::string s, DWORD size) {
  if (size == 0 || s.size() < size) return s;
  // Backs up from the cut while it falls on a continuation byte. "aé" is 3 bytes; with size 3, n
  // starts at 2 inside the é, moves to 1, and "a" remains.
  size_t n = size - 1;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

}  // namespace
}  // namespace platform

DWORD GetPrivateProfileString(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, wchar_t* buffer,
                              DWORD size, LPCWSTR fileName) {
  if (!buffer || size == 0) return 0;
  bool list = false;
  std::wstring text = platform::ProfileText(section, key, defaultValue, fileName, list);
  return platform::CopyAnswer(text, list, buffer, size);
}

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue,
                               wchar_t* buffer, DWORD size, LPCWSTR fileName) {
  return GetPrivateProfileString(section, key, defaultValue, buffer, size, fileName);
}

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, char* buffer,
                               DWORD size, LPCSTR fileName) {
  if (!buffer || size == 0) return 0;
  // These locals own the wide text, so the pointers taken from them below last through the call.
  // Null arguments are passed on as null, since that is what asks for a list.
  CString s(section ? section : ""), k(key ? key : ""), d(defaultValue ? defaultValue : ""),
      f(fileName ? fileName : "");
  bool list = false;
  std::wstring text = platform::ProfileText(section ? s.GetString() : nullptr, key ? k.GetString() : nullptr,
                                            d.GetString(), fileName ? f.GetString() : nullptr, list);
  std::string narrow = platform::WideToUtf8(text);
  // Cut here, at a character boundary, so that CopyAnswer finds a value that already fits.
  if (!list) narrow = platform::CutUtf8(narrow, size);
  return platform::CopyAnswer(narrow, list, buffer, size);
}

UINT GetPrivateProfileInt(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName) {
  wchar_t buf[64];
  if (!section || !key) return static_cast<UINT>(defaultValue);
  // With an empty default, a zero length means the key is absent or blank, and both give
  // defaultValue.
  DWORD n = GetPrivateProfileString(section, key, L"", buf, 64, fileName);
  if (n == 0) return static_cast<UINT>(defaultValue);
  const wchar_t* p = buf;
  while (*p == L' ' || *p == L'\t') ++p;
  bool neg = false;
  if (*p == L'-' || *p == L'+') neg = (*p++ == L'-');
  unsigned long long v = 0;
  // Stops at the first non-digit: "12px" is 12, "0x10" is 0, and "abc" is 0 rather than the
  // default.
  while (*p >= L'0' && *p <= L'9') {
    v = v * 10 + static_cast<unsigned>(*p++ - L'0');
    // Clamped at each digit, so the next multiplication by ten cannot overflow 64 bits however
    // long the number is.
    if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
  }
  UINT r = static_cast<UINT>(v);
  // Negation is modulo 2^32: "-5" returns 0xFFFFFFFB, which reads as -5 once cast to INT.
  return neg ? static_cast<UINT>(0u - r) : r;
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName) {
  return GetPrivateProfileInt(section, key, defaultValue, fileName);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
  if (!section || !key || !fileName) return static_cast<UINT>(defaultValue);
  return GetPrivateProfileInt(CString(section), CString(key), defaultValue, CString(fileName));
}

// A null key removes the whole section and a null value removes one key; an empty value is stored
// as "key=". Removing something that is not there succeeds without rewriting the file.
BOOL WritePrivateProfileString(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName) {
  if (!section || !fileName) return FALSE;
  // Held from the read to the rename, so another thread's change cannot slip in between and be
  // lost.
  std::lock_guard<std::recursive_mutex> lock(platform::g_ini_mutex);
  std::vector<std::wstring> lines;
  bool exists = platform::ReadLines(fileName, lines);
  if (!exists && (!key || !value)) return TRUE;  // nothing to remove
  const std::wstring sec = platform::Trim(section);
  // Find the section's header and its end (the next header or the end).
  size_t head = std::wstring::npos, end = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::wstring name;
    if (platform::SectionLine(lines[i], name)) {
      if (head != std::wstring::npos) {
        end = i;
        break;
      }
      if (platform::SameNoCase(name, sec)) head = i;
    }
  }
  if (!key) {
    if (head == std::wstring::npos) return TRUE;
    // Removes the header and everything up to the next header, comments included.
    lines.erase(lines.begin() + static_cast<long>(head), lines.begin() + static_cast<long>(end));
    return platform::WriteLines(fileName, lines) ? TRUE : FALSE;
  }
  const std::wstring k = platform::Trim(key);
  if (head == std::wstring::npos) {
    if (!value) return TRUE;
    while (!lines.empty() && platform::Trim(lines.back()).empty()) lines.pop_back();
    lines.push_back(L"[" + sec + L"]");
    lines.push_back(k + L"=" + value);
    return platform::WriteLines(fileName, lines) ? TRUE : FALSE;
  }
  // Tracks the last non-blank line, so a new key lands above the blank lines before the next
  // header. For "[A]", "x=1", "", "[B]" it ends at 1 and the key goes in at index 2. In an empty
  // section it stays on the header.
  size_t last_key = head;
  for (size_t i = head + 1; i < end; ++i) {
    std::wstring lk, lv;
    if (platform::KeyLine(lines[i], lk, lv)) {
      if (platform::SameNoCase(lk, k)) {
        if (!value) lines.erase(lines.begin() + static_cast<long>(i));
        else lines[i] = lk + L"=" + value;
        // Returning at once matters: after an erase, i and end no longer match the lines. Only the
        // first matching key is changed, the one Parse would report.
        return platform::WriteLines(fileName, lines) ? TRUE : FALSE;
      }
    }
    if (!platform::Trim(lines[i]).empty()) last_key = i;
  }
  if (!value) return TRUE;
  lines.insert(lines.begin() + static_cast<long>(last_key) + 1, k + L"=" + value);
  return platform::WriteLines(fileName, lines) ? TRUE : FALSE;
}

BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName) {
  return WritePrivateProfileString(section, key, value, fileName);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
  if (!section || !fileName) return FALSE;
  CString s(section), k(key ? key : ""), v(value ? value : ""), f(fileName);
  // Null key and value stay null here, because they mean removal while empty strings do not.
  return WritePrivateProfileString(s, key ? k.GetString() : nullptr, value ? v.GetString() : nullptr, f);
}
