/*
 * Formats printf-style text by Windows rules, giving std::wstring or std::string from one
 * template. VFormat walks the format once, rewrites each directive as a narrow spec for snprintf,
 * and fetches the matching argument itself, because the size prefixes and the meaning of %s and %c
 * differ from the local C library's. Numbers are printed by snprintf with that spec; strings,
 * characters and pointers are converted to the target form and spaced out by Pad. The bounded
 * entry points build the whole text first and then let CopyBounded cut it to the caller's buffer.
 */
#include "platform/winformat.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/utf.h"

namespace platform {
namespace {

// The argument size a prefix asks for. Integer conversions send Long and Wide to the 32-bit
// default, so those two only make a difference to the c and s conversions.
enum class Size { None, Short, Char, Long, LongLong, Ptr, LongDouble, Wide, IntMax, PtrDiff };

template <typename T>
struct Out;
template <>
struct Out<wchar_t> {
  static void Narrow(std::wstring& out, const char* s) { out += Utf8ToWide(s); }
  static void Wide(std::wstring& out, const wchar_t* s) { out += s; }
};
template <>
struct Out<char> {
  static void Narrow(std::string& out, const char* s) { out += s; }
  static void Wide(std::string& out, const wchar_t* s) { out += WideToUtf8(s); }
};

// Pads `text` (already in the target form) to `width` as the flags say.
template <typename T>
void Pad(std::basic_string<T>& out, const std::basic_string<T>& text, int width, bool left) {
  // Width counts units of the target string, not characters: a CJK character in narrow output is
  // three UTF-8 bytes, so width 5 adds two spaces. Text longer than the width gives a negative
  // fill and goes out uncut.
  const int fill = width - static_cast<int>(text.size());
  if (fill > 0 && !left) out.append(static_cast<size_t>(fill), T(' '));
  out += text;
  if (fill > 0 && left) out.append(static_cast<size_t>(fill), T(' '));
}

template <typename T>
std::basic_string<T> Convert(const char* s) {
  // The branch has to be chosen at compile time, because returning `s` unconverted does not
  // compile for the other character type.
  if constexpr (std::is_same_v<T, wchar_t>)
    return Utf8ToWide(s);
  else
    return s;
}
template <typename T>
std::basic_string<T> Convert(const wchar_t* s) {
  if constexpr (std::is_same_v<T, wchar_t>)
    return s;
  else
    return WideToUtf8(s);
}

template <typename T>
std::basic_string<T> VFormat(const T* format, va_list args) {
  std::basic_string<T> out;
  if (!format) return out;
  va_list ap;
  // Arguments are read from a copy, so the caller's list stays where it was. The null-format
  // return comes before this and so needs no va_end.
  va_copy(ap, args);
  const T* p = format;
  while (*p) {
    if (*p != T('%')) {
      out.push_back(*p++);
      continue;
    }
    const T* start = p++;
    if (*p == T('%')) {
      out.push_back(T('%'));
      ++p;
      continue;
    }
    // Flags, width, precision: kept as narrow text for the C library.
    std::string spec = "%";
    bool left = false;
    // The range test comes before the cast: U+012D cut to a char would be 0x2D and pass for a '-'
    // flag. The test for zero is needed because strchr also finds the terminator of its own list.
    while (*p && *p < 128 && std::strchr("-+ #0", static_cast<char>(*p))) {
      if (*p == T('-')) left = true;
      spec.push_back(static_cast<char>(*p++));
    }
    int width = 0;
    if (*p == T('*')) {
      width = va_arg(ap, int);
      // A negative width from the argument list means left alignment: -5 becomes the spec text
      // "-5" with `left` set and `width` 5, so snprintf and Pad agree.
      if (width < 0) {
        left = true;
        width = -width;
        spec.push_back('-');
      }
      spec += std::to_string(width);
      ++p;
    } else {
      while (*p >= T('0') && *p <= T('9')) {
        width = width * 10 + static_cast<int>(*p - T('0'));
        spec.push_back(static_cast<char>(*p++));
      }
    }
    // Stays -1 when no precision is given. A lone '.' means 0, as in "%.f", which reaches snprintf
    // as "%.0f".
    int precision = -1;
    if (*p == T('.')) {
      ++p;
      precision = 0;
      if (*p == T('*')) {
        precision = va_arg(ap, int);
        ++p;
      } else {
        while (*p >= T('0') && *p <= T('9')) precision = precision * 10 + static_cast<int>(*p++ - T('0'));
      }
      // A negative precision taken from '*' is dropped as if none had been written; the string
      // cases also test for >= 0 and then leave the text whole.
      if (precision >= 0) spec += "." + std::to_string(precision);
    }
    Size size = Size::None;
    if (*p == T('h')) {
      ++p;
      size = Size::Short;
      if (*p == T('h')) {
        ++p;
        size = Size::Char;
      }
    } else if (*p == T('l')) {
      ++p;
      size = Size::Long;
      if (*p == T('l')) {
        ++p;
        size = Size::LongLong;
      }
    } else if (*p == T('L')) {
      ++p;
      size = Size::LongDouble;
    } else if (*p == T('w')) {
      ++p;
      size = Size::Wide;
    } else if (*p == T('z')) {
      ++p;
      size = Size::Ptr;
    } else if (*p == T('j')) {
      ++p;
      size = Size::IntMax;
    } else if (*p == T('t')) {
      ++p;
      size = Size::PtrDiff;
    } else if (*p == T('I')) {
      if (p[1] == T('6') && p[2] == T('4')) {
        p += 3;
        size = Size::LongLong;
      } else if (p[1] == T('3') && p[2] == T('2')) {
        p += 3;
        size = Size::None;
      } else {
        ++p;
        size = Size::Ptr;
      }
    }
    const T conv = *p;
    // The format ended inside a directive, so what was read is copied literally ("50%5" gives
    // "50%5") and the loop ends without taking a value for it.
    if (!conv) {
      out.append(start, p);
      break;
    }
    ++p;
    char buf[512];
    switch (conv) {
      case 'd':
      case 'i':
      case 'o':
      case 'u':
      case 'x':
      case 'X': {
        const bool is_signed = conv == 'd' || conv == 'i';
        // Flags, width and precision are left to snprintf here, so Pad is not called for numbers.
        std::string s = spec;
        long long sv = 0;
        unsigned long long uv = 0;
        switch (size) {
          case Size::LongLong:
          case Size::IntMax:
            if (is_signed) sv = va_arg(ap, long long); else uv = va_arg(ap, unsigned long long);
            break;
          case Size::Ptr:
          case Size::PtrDiff:
            if (is_signed) sv = va_arg(ap, std::ptrdiff_t); else uv = va_arg(ap, size_t);
            break;
          // Short and char arguments arrive promoted to int, so they are read as int and then
          // narrowed: %hd of 65537 prints 1 and %hhu of 300 prints 44.
          case Size::Short:
            if (is_signed) sv = static_cast<short>(va_arg(ap, int)); else uv = static_cast<unsigned short>(va_arg(ap, unsigned));
            break;
          case Size::Char:
            if (is_signed) sv = static_cast<signed char>(va_arg(ap, int)); else uv = static_cast<unsigned char>(va_arg(ap, unsigned));
            break;
          // On a platform with 64-bit long, %ld still reads 32 bits here, so callers must pass a
          // 32-bit value for it.
          default:  // int and Windows' 32-bit long
            if (is_signed) sv = va_arg(ap, int); else uv = va_arg(ap, unsigned);
            break;
        }
        // Every size has been widened to long long by now, so one length modifier fits them all,
        // whatever prefix the format had.
        s += "ll";
        s.push_back(static_cast<char>(conv));
        if (is_signed)
          std::snprintf(buf, sizeof buf, s.c_str(), sv);
        else
          std::snprintf(buf, sizeof buf, s.c_str(), uv);
        out += Convert<T>(buf);
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        std::string s = spec;
        std::vector<char> big;
        int n;
        if (size == Size::LongDouble) {
          long double v = va_arg(ap, long double);
          s += "L";
          s.push_back(static_cast<char>(conv));
          n = std::snprintf(buf, sizeof buf, s.c_str(), v);
          // snprintf returns the length it needed without the NUL, so 512 or more means `buf` was
          // cut. The value is already in `v`, which allows a second print without reading the
          // argument list again.
          if (n >= static_cast<int>(sizeof buf)) {
            big.resize(static_cast<size_t>(n) + 1);
            std::snprintf(big.data(), big.size(), s.c_str(), v);
          }
        } else {
          double v = va_arg(ap, double);
          s.push_back(static_cast<char>(conv));
          n = std::snprintf(buf, sizeof buf, s.c_str(), v);
          if (n >= static_cast<int>(sizeof buf)) {
            big.resize(static_cast<size_t>(n) + 1);
            std::snprintf(big.data(), big.size(), s.c_str(), v);
          }
        }
        out += Convert<T>(big.empty() ? buf : big.data());
        break;
      }
      case 'p': {
        void* v = va_arg(ap, void*);
        // Only width and left alignment apply to pointers; other flags and the precision are
        // ignored.
        std::snprintf(buf, sizeof buf, "%p", v);
        std::basic_string<T> t = Convert<T>(buf);
        Pad(out, t, width, left);
        break;
      }
      case 'c':
      case 'C': {
        // Wide formats: %c wide, %C narrow; narrow formats: %c narrow, %C wide.
        bool wide_arg = std::is_same_v<T, wchar_t> ? (conv == 'c') : (conv == 'C');
        // An explicit prefix beats the default of the format's own type: h forces a narrow
        // argument, l and w a wide one. The s conversion follows the same rule.
        if (size == Size::Short) wide_arg = false;
        if (size == Size::Long || size == Size::Wide) wide_arg = true;
        wchar_t wc[2] = {0, 0};
        char nc[2] = {0, 0};
        std::basic_string<T> t;
        if (wide_arg) {
          wc[0] = static_cast<wchar_t>(va_arg(ap, unsigned));
          t = Convert<T>(wc);
          // Converting a zero character as a C string gives empty text, so the single NUL is put
          // back and still counts as one character of output.
          if (wc[0] == 0) t.assign(1, T(0));
        } else {
          nc[0] = static_cast<char>(va_arg(ap, int));
          // A narrow character becomes the wide one of the same number; going through unsigned
          // char keeps 0xE9 at U+00E9 instead of a negative value.
          if constexpr (std::is_same_v<T, wchar_t>)
            t.assign(1, static_cast<wchar_t>(static_cast<unsigned char>(nc[0])));
          else
            t.assign(1, nc[0]);
        }
        Pad(out, t, width, left);
        break;
      }
      case 's':
      case 'S': {
        bool wide_arg = std::is_same_v<T, wchar_t> ? (conv == 's') : (conv == 'S');
        if (size == Size::Short) wide_arg = false;
        if (size == Size::Long || size == Size::Wide) wide_arg = true;
        std::basic_string<T> t;
        if (wide_arg) {
          const wchar_t* v = va_arg(ap, const wchar_t*);
          if (!v) v = L"(null)";
          // Precision counts units of the argument, before conversion, and wcsnlen reads no
          // further than that, so an array without a terminator works when the precision fits it.
          // A null pointer is cut too: "%.3s" gives "(nu".
          if (precision >= 0) {
            std::wstring cut(v, wcsnlen(v, static_cast<size_t>(precision)));
            t = Convert<T>(cut.c_str());
          } else {
            t = Convert<T>(v);
          }
        } else {
          const char* v = va_arg(ap, const char*);
          if (!v) v = "(null)";
          if (precision >= 0) {
            std::string cut(v, strnlen(v, static_cast<size_t>(precision)));
            t = Convert<T>(cut.c_str());
          } else {
            t = Convert<T>(v);
          }
        }
        Pad(out, t, width, left);
        break;
      }
      // The argument is consumed so that later directives stay in step, but nothing is written
      // through the pointer.
      case 'n':
        (void)va_arg(ap, void*);
        break;
      default:
        // Unknown conversion: copied as it stands.
        out.append(start, p);
        break;
    }
  }
  va_end(ap);
  return out;
}

template <typename T>
int CopyBounded(T* buffer, size_t count, const std::basic_string<T>& text) {
  if (!buffer || count == 0) return -1;
  // One place is kept for the NUL. With count 4, "abc" fits and returns 3, while "abcd" is stored
  // as "abc" and returns -1; the buffer is terminated in both cases.
  const size_t n = text.size() < count ? text.size() : count - 1;
  std::memcpy(buffer, text.data(), n * sizeof(T));
  buffer[n] = T(0);
  return n == text.size() ? static_cast<int>(n) : -1;
}

}  // namespace

std::wstring VFormatW(const wchar_t* format, va_list args) { return VFormat<wchar_t>(format, args); }
std::string VFormatA(const char* format, va_list args) { return VFormat<char>(format, args); }

std::wstring FormatW(const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::wstring s = VFormatW(format, ap);
  va_end(ap);
  return s;
}

std::string FormatA(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s = VFormatA(format, ap);
  va_end(ap);
  return s;
}

}  // namespace platform

int swprintf_win(wchar_t* buffer, size_t count, const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::wstring s = platform::VFormatW(format, ap);
  va_end(ap);
  return platform::CopyBounded(buffer, count, s);
}

int sprintf_win(char* buffer, size_t count, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s = platform::VFormatA(format, ap);
  va_end(ap);
  return platform::CopyBounded(buffer, count, s);
}
