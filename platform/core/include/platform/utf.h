// Conversions between the suite's text forms: wide (wchar_t, UTF-32 on Linux), narrow "ANSI"
// (UTF-8) and UTF-16 (char16_t) where a file format or binary record fixes it.
//
// Invalid input never fails: a malformed UTF-8 sequence or a lone surrogate becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
std::u16string WideToUtf16(std::wstring_view text);
std::wstring Utf16ToWide(std::u16string_view text);
// Length of a NUL-terminated UTF-16 text, at most `max` units.
size_t Utf16Length(const char16_t* text, size_t max = static_cast<size_t>(-1));
// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

}  // namespace platform
