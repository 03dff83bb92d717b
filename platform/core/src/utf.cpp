/*
 * Converts between UTF-8, UTF-16 and wide strings, treating each wchar_t as a whole code point.
 * The conversions do not report errors: malformed input becomes U+FFFD and the work goes on.
 * IsValidUtf8 runs the same decoder but stops at the first error.
 */
#include "platform/utf.h"

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t cp) {
  // Surrogates and values above the Unicode limit have no UTF-8 form.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 gives C3 A9: the upper bits go into the lead byte, the low six into the next.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one code point at text[i], advancing i; malformed input yields U+FFFD and skips one byte.
char32_t DecodeUtf8(std::string_view text, size_t& i, bool* ok = nullptr) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (ok) *ok = true;
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int extra = 0;
  char32_t cp = 0;
  // The smallest value that needs this length. It exposes overlong forms: C0 80 decodes to 0,
  // below 0x80.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    // A stray continuation byte, or a lead byte from F8 up.
    ++i;
    if (ok) *ok = false;
    return kReplacement;
  }
  // The last byte needed is at i + extra. A text ending in E2 82 is cut short and yields two
  // replacements, one per byte.
  if (i + static_cast<size_t>(extra) >= text.size()) {
    ++i;
    if (ok) *ok = false;
    return kReplacement;
  }
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) {
      // Skipping only the lead byte keeps a good character behind it: C3 41 gives U+FFFD and "A".
      ++i;
      if (ok) *ok = false;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    if (ok) *ok = false;
    return kReplacement;
  }
  i += static_cast<size_t>(extra) + 1;
  return cp;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring out;
  // Enough in all cases, as each code point uses at least one byte.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) out.push_back(static_cast<wchar_t>(DecodeUtf8(text, i)));
  return out;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t ch : text) AppendUtf8(out, static_cast<char32_t>(ch));
  return out;
}

std::u16string WideToUtf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    auto cp = static_cast<char32_t>(wc);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp >= 0x10000) {
      // U+1F600 leaves F600, whose upper ten bits give D83D and lower ten DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::wstring Utf16ToWide(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Reverses the split: D83D DE00 gives 10000 + F400 + 200, or 1F600 in hex.
      u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // Half a pair on its own stands for no character.
      u = kReplacement;
    }
    out.push_back(static_cast<wchar_t>(u));
  }
  return out;
}

// Reads at most max units, so the text needs no terminator if it has that many.
size_t Utf16Length(const char16_t* text, size_t max) {
  size_t n = 0;
  if (!text) return 0;
  while (n < max && text[n] != 0) ++n;
  return n;
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    bool ok = true;
    // The flag is needed because a real U+FFFD in the text is valid and decodes to the same value
    // as an error.
    DecodeUtf8(text, i, &ok);
    if (!ok) return false;
  }
  return true;
}

}  // namespace platform
