// ANSI, UTF-8 and code-page conversions through iconv.
//
// Narrow text inside the suite is UTF-8. Outside text that is not valid UTF-8 is taken in the
// code page of the setting AnsiCodePage (default 936, GBK).
#pragma once

#include <string>
#include <string_view>

#include "platform/wintypes.h"

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_UTF8 65001u

namespace platform {

void SetAnsiCodePage(unsigned codePage);
unsigned AnsiCodePage();
// The iconv name of a Windows code page ("CP936", "UTF-8", ...); CP_ACP names AnsiCodePage().
std::string CodePageName(unsigned codePage);

// Bytes in a code page to wide text / wide text to bytes. Characters that cannot be converted
// become '?' (narrow) or U+FFFD (wide); false only when the code page is unknown.
bool CodePageToWide(unsigned codePage, std::string_view bytes, std::wstring& out);
bool WideToCodePage(unsigned codePage, std::wstring_view text, std::string& out);
// Outside text: UTF-8 when it is valid UTF-8 (a BOM is dropped), else the ANSI code page.
std::wstring OutsideTextToWide(std::string_view bytes);
// Outside text to UTF-8 by the same rule.
std::string OutsideTextToUtf8(std::string_view bytes);

}  // namespace platform

// Win32 conversions over the functions above (CP_ACP and CP_OEMCP name AnsiCodePage()). With
// cchWideChar/cbMultiByte -1 the input runs to its terminator and the count includes it.
// Returns the units written (or needed when the output size is 0), 0 on failure.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte,
                        LPWSTR wideChar, int cchWideChar);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideChar, int cchWideChar,
                        LPSTR multiByte, int cbMultiByte, LPCSTR defaultChar, BOOL* usedDefaultChar);
