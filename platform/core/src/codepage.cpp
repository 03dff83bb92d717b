/*
 * Converts text between numbered code pages and wide strings, using the suite's own UTF-8 routines
 * for UTF-8 and iconv for other pages. A page number is first turned into an iconv name, with the
 * ANSI and OEM pages both standing for one process-wide setting. Undecodable input is replaced
 * rather than refused, so a conversion fails only when iconv does not know the page. Text of
 * unknown encoding is tested for UTF-8 before the ANSI page is tried, and the Windows-style calls
 * add length and buffer rules on top.
 */
#include "platform/codepage.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/utf.h"

namespace platform {
namespace {

// Zero means not chosen yet; the first AnsiCodePage call then fills it in.
std::atomic<unsigned> g_ansi{0};

// An unset, zero or non-numeric variable falls through to 936.
unsigned InitialAnsi() {
  if (const char* env = getenv("SUITE_ANSI_CODE_PAGE")) {
    unsigned v = static_cast<unsigned>(strtoul(env, nullptr, 10));
    if (v) return v;
  }
  return 936;
}

// Runs iconv over the whole input; an input sequence it cannot take is replaced (`bad` bytes
// in the output) and skipped by `skip` bytes.
bool Convert(const char* to, const char* from, const char* in, size_t inLen, std::string& out,
             const std::string& bad, size_t skip) {
  out.clear();
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::vector<char> buf(4096);
  char* src = const_cast<char*>(in);
  size_t left = inLen;
  while (left > 0) {
    char* dst = buf.data();
    size_t room = buf.size();
    size_t r = iconv(cd, &src, &left, &dst, &room);
    // Appended before the error check, because iconv may have converted good text ahead of the
    // sequence it stopped at.
    out.append(buf.data(), dst);
    if (r == static_cast<size_t>(-1)) {
      // The output buffer was merely full. It has just been drained, so the next round goes on
      // from the advanced src.
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (cut sequence at the end): replace and move on.
      out += bad;
      // Limited to what is left, since a cut wide character can have fewer bytes than skip.
      size_t n = std::min(skip, left);
      src += n;
      left -= n;
      // Puts the converter back in its initial state, so a broken sequence cannot affect how the
      // following bytes are read.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  // Flush shift state.
  char* dst = buf.data();
  size_t room = buf.size();
  iconv(cd, nullptr, nullptr, &dst, &room);
  out.append(buf.data(), dst);
  iconv_close(cd);
  return true;
}

}  // namespace

void SetAnsiCodePage(unsigned codePage) { g_ansi = codePage; }

unsigned AnsiCodePage() {
  unsigned v = g_ansi.load();
  if (v == 0) {
    v = InitialAnsi();
    g_ansi = v;
  }
  return v;
}

std::string CodePageName(unsigned codePage) {
  if (codePage == CP_ACP || codePage == CP_OEMCP) codePage = AnsiCodePage();
  // Pages whose iconv name is not simply "CP" plus the number are listed here; 1252 takes the
  // default and becomes "CP1252".
  switch (codePage) {
    case CP_UTF8: return "UTF-8";
    case 1200: return "UTF-16LE";
    case 1201: return "UTF-16BE";
    case 20127: return "ASCII";
    case 28591: return "ISO-8859-1";
    case 54936: return "GB18030";
    case 20936: return "GB2312";
    case 949: return "CP949";
    default: return "CP" + std::to_string(codePage);
  }
}

bool CodePageToWide(unsigned codePage, std::string_view bytes, std::wstring& out) {
  out.clear();
  std::string name = CodePageName(codePage);
  if (name == "UTF-8") {
    out = Utf8ToWide(bytes);
    return true;
  }
  // Convert works on raw bytes, so the replacement character is handed over as its in-memory
  // wchar_t bytes.
  const wchar_t repl = 0xFFFD;
  std::string raw;
  if (!Convert("WCHAR_T", name.c_str(), bytes.data(), bytes.size(), raw,
               std::string(reinterpret_cast<const char*>(&repl), sizeof(repl)), 1))
    return false;
  out.assign(reinterpret_cast<const wchar_t*>(raw.data()), raw.size() / sizeof(wchar_t));
  return true;
}

bool WideToCodePage(unsigned codePage, std::wstring_view text, std::string& out) {
  out.clear();
  std::string name = CodePageName(codePage);
  if (name == "UTF-8") {
    out = WideToUtf8(text);
    return true;
  }
  return Convert(name.c_str(), "WCHAR_T", reinterpret_cast<const char*>(text.data()),
                 text.size() * sizeof(wchar_t), out, "?", sizeof(wchar_t));
}

// The order matters: nearly any byte string decodes under some ANSI page, while legacy text is
// rarely well-formed UTF-8, so the stricter test goes first. Plain ASCII gives the same result
// either way.
std::wstring OutsideTextToWide(std::string_view bytes) {
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF)
    return Utf8ToWide(bytes.substr(3));
  if (IsValidUtf8(bytes)) return Utf8ToWide(bytes);
  std::wstring w;
  // If iconv lacks the ANSI page, the text is still returned, with U+FFFD for its malformed parts.
  if (!CodePageToWide(CP_ACP, bytes, w)) return Utf8ToWide(bytes);
  return w;
}

std::string OutsideTextToUtf8(std::string_view bytes) { return WideToUtf8(OutsideTextToWide(bytes)); }

}  // namespace platform

int MultiByteToWideChar(UINT codePage, DWORD /*flags*/, LPCSTR multiByte, int cbMultiByte,
                        LPWSTR wideChar, int cchWideChar) {
  if (!multiByte || cbMultiByte == 0 || cchWideChar < 0) return 0;
  // A negative length includes the terminating NUL, so the result is terminated and counts it.
  // With an explicit length no terminator is added.
  size_t len = cbMultiByte < 0 ? strlen(multiByte) + 1 : static_cast<size_t>(cbMultiByte);
  std::wstring w;
  if (!platform::CodePageToWide(codePage, std::string_view(multiByte, len), w)) return 0;
  if (cchWideChar == 0) return static_cast<int>(w.size());
  if (w.size() > static_cast<size_t>(cchWideChar)) return 0;  // ERROR_INSUFFICIENT_BUFFER
  std::copy(w.begin(), w.end(), wideChar);
  return static_cast<int>(w.size());
}

int WideCharToMultiByte(UINT codePage, DWORD /*flags*/, LPCWSTR wideChar, int cchWideChar,
                        LPSTR multiByte, int cbMultiByte, LPCSTR /*defaultChar*/,
                        BOOL* usedDefaultChar) {
  if (usedDefaultChar) *usedDefaultChar = FALSE;
  if (!wideChar || cchWideChar == 0 || cbMultiByte < 0) return 0;
  size_t len = cchWideChar < 0 ? wcslen(wideChar) + 1 : static_cast<size_t>(cchWideChar);
  std::string s;
  if (!platform::WideToCodePage(codePage, std::wstring_view(wideChar, len), s)) return 0;
  // A zero size asks only for the space needed, in bytes: L"é" with length -1 and UTF-8 gives 3,
  // two for the letter and one for the NUL.
  if (cbMultiByte == 0) return static_cast<int>(s.size());
  if (s.size() > static_cast<size_t>(cbMultiByte)) return 0;
  memcpy(multiByte, s.data(), s.size());
  return static_cast<int>(s.size());
}
