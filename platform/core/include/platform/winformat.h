// printf-style formatting with the Windows meaning of the conversions, so that the format texts
// of the Windows programs are used exactly as they stand.
//
// In a wide format %s and %ls are wide texts, %S and %hs narrow (UTF-8) ones; %c is a wide
// character and %C a narrow one. In a narrow format %s is narrow and %S wide. Integer sizes keep
// Windows widths: %ld/%lu/%lx take a 32-bit value, %I64d/%lld a 64-bit one, %I and %z a
// pointer-sized one. %n is not supported and prints nothing. The result does not depend on the
// C library's locale.
#pragma once

#include <cstdarg>
#include <string>

namespace platform {

std::wstring VFormatW(const wchar_t* format, va_list args);
std::string VFormatA(const char* format, va_list args);
std::wstring FormatW(const wchar_t* format, ...);
std::string FormatA(const char* format, ...);

}  // namespace platform

// Bounded writers into caller buffers (count in characters, always terminated when count > 0).
// They return the number of characters written, or -1 when the text was cut.
int swprintf_win(wchar_t* buffer, size_t count, const wchar_t* format, ...);
int sprintf_win(char* buffer, size_t count, const char* format, ...);
