// Private-profile INI functions with the Windows semantics.
//
// Sections and keys compare without regard to case; a missing file, section or key gives the
// default; a value is cut to the buffer size (size - 1 characters and a terminator); writing keeps
// every other line of the file and creates the file (and its section) on first write; a null
// value removes the key and a null key removes the whole section. Files are read with LF or CR LF line ends and written with CR LF.
// Values are trimmed of spaces; a value in matching double or single quotes loses the quotes.
// The text of a file is UTF-8, or the ANSI code page when it is not valid UTF-8.
#pragma once

#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/wintypes.h"

// The number of characters copied, not counting the terminator. With a null section the
// buffer receives the section names, with a null key the key names of the section, each
// terminated and the list ending in a second NUL (cut to the buffer as Windows does, size - 2).
DWORD GetPrivateProfileString(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue,
                              wchar_t* buffer, DWORD size, LPCWSTR fileName);
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue,
                               wchar_t* buffer, DWORD size, LPCWSTR fileName);
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, char* buffer,
                               DWORD size, LPCSTR fileName);
// The leading decimal digits of the value (an optional '-' first), the default when the key
// is missing, 0 when the value does not start with a digit.
UINT GetPrivateProfileInt(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName);
UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName);
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName);
BOOL WritePrivateProfileString(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName);
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName);
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);

namespace platform {

// Whole-file views for code that needs them (the port directory, tests).
struct IniKey {
  CString key;
  CString value;
};
struct IniSection {
  CString name;
  std::vector<IniKey> keys;
};
// The sections of a file in order; empty when the file is missing.
std::vector<IniSection> ReadIniFile(const CString& fileName);
// The value of a key, or `fallback`.
CString IniValue(const std::vector<IniSection>& sections, const CString& section,
                 const CString& key, const CString& fallback = CString());

}  // namespace platform
