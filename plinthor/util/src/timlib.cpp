/*
 * Reads and formats the text of line-based descriptor files, and adds a CRC and byte swap. Streams
 * are read through ReadNextLine, which yields trimmed, non-blank lines; the declaration readers
 * look for a key there and hand the rest on as text or as a 32-bit number. FindDeclaration rewinds
 * and searches, while ReadDwordDeclaration takes the next line that is not a comment, so the order
 * of such reads must follow the file. Word lists own their heap strings and need ClearWordList to
 * free them.
 */
#include "plinthor/util/timlib.h"

#include <cwchar>
#include <cwctype>

#include "platform/winformat.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

const wchar_t kWarningRule[] = L"////////////////////////////////////////////////////////////\n";

void PrintDeclarationWarning(const wchar_t* key) {
  PrintStdout(L"%s", kWarningRule);
  PrintStdout(L"  Warning: Declaration statement is missing or corrupted in descriptor file!\n");
  PrintStdout(L"  <%s>\n", key);
  PrintStdout(L"%s", kWarningRule);
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// The C conversions "%x" and "%i": leading white space, an optional sign, and the digits; 0 when
// nothing converts. A negative value wraps modulo 2^32.
uint32_t ScanHex(const wchar_t* text) {
  wchar_t* end = nullptr;
  // Parsing in 64 bits and keeping the low 32 turns "0x123456789" into 0x23456789.
  unsigned long long v = std::wcstoull(text, &end, 16);
  return end == text ? 0u : static_cast<uint32_t>(v);
}

uint32_t ScanInteger(const wchar_t* text) {
  wchar_t* end = nullptr;
  // Base 0 lets the prefix decide: "10" is ten, "010" is octal eight.
  long long v = std::wcstoll(text, &end, 0);
  return end == text ? 0u : static_cast<uint32_t>(v);
}

}  // namespace

bool CTimLib::IsBlank(wchar_t ch) {
  return ch == L' ' || (ch >= L'\t' && ch <= L'\r');
}

uint32_t CTimLib::TextToDword(std::wstring text) {
  TrimWhitespace(text);
  if (text.find(L"0x") != std::wstring::npos || text.find(L"0X") != std::wstring::npos)
    return ScanHex(text.c_str());
  return ScanInteger(text.c_str());
}

// The test of the first character keeps text[1] inside the string. Leading blanks do no harm: "
// 0x10" goes to ScanInteger, which recognises the prefix and gives 16.
uint32_t CTimLib::ParseDwordText(const wchar_t* text) {
  if (!text || !text[0]) return 0;
  if (text[1] == L'x' || text[1] == L'X') return ScanHex(text);
  return ScanInteger(text);
}

std::wstring CTimLib::FormatHex32(uint32_t value) { return platform::FormatW(L"0x%08X", value); }
// The width is a minimum, so a value above 40 bits prints more than ten digits.
std::wstring CTimLib::FormatHex40(uint64_t value) {
  return platform::FormatW(L"0x%010I64X", static_cast<unsigned long long>(value));
}
std::wstring CTimLib::FormatHex64(uint64_t value) {
  return platform::FormatW(L"0x%016I64X", static_cast<unsigned long long>(value));
}

// Packs the low bytes of up to four characters, first one highest: "ABCD" gives 0x41424344 and
// "AB" gives 0x00004142.
std::wstring CTimLib::IdTextToHex(std::wstring text) {
  size_t n = std::min<size_t>(text.size(), 4);
  uint32_t value = 0;
  for (size_t i = 0; i < n; ++i) value = (value << 8) | (static_cast<uint32_t>(text[i]) & 0xFF);
  return FormatHex32(value);
}

void CTimLib::ConvertIdTextToHex(const std::wstring& text, std::wstring& out) { out = IdTextToHex(text); }

// Unpacks from the top byte and stops at the first zero, so 0x41420000 gives "AB". Zero, or text
// without a lower-case "0x", gives "0x0".
std::wstring CTimLib::IdHexToText(const std::wstring& hex) {
  if (!StartsWith(hex, L"0x")) return L"0x0";
  uint32_t value = ParseDwordText(hex.c_str());
  if (value == 0) return L"0x0";
  std::wstring text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    wchar_t ch = static_cast<wchar_t>((value >> shift) & 0xFF);
    if (ch == 0) break;
    text.push_back(ch);
  }
  return text;
}

// Changes the argument in place, but the prefix repair reaches only the returned copy: "0xab"
// becomes "0XAB" in the argument and "0xAB" in the result. Both the conversion and the result stop
// at an embedded null.
std::wstring CTimLib::MakeUpper(std::wstring& text, bool fixHexPrefix) {
  size_t end = text.find(L'\0');
  if (end == std::wstring::npos) end = text.size();
  for (size_t i = 0; i < end; ++i) text[i] = static_cast<wchar_t>(std::towupper(text[i]));
  std::wstring result = text.substr(0, end);
  if (fixHexPrefix && StartsWith(result, L"0X")) result[1] = L'x';
  return result;
}

std::wstring CTimLib::MakeLower(std::wstring& text, bool fixHexPrefix) {
  size_t end = text.find(L'\0');
  if (end == std::wstring::npos) end = text.size();
  for (size_t i = 0; i < end; ++i) text[i] = static_cast<wchar_t>(std::towlower(text[i]));
  std::wstring result = text.substr(0, end);
  // The lower-case twin: the prefix is already "0x"; a flag keeps the same meaning.
  (void)fixHexPrefix;
  return result;
}

void CTimLib::TrimWhitespace(std::wstring& text) { text = TrimBlanks(text); }

// A last line without a newline sets eof but not fail, so callers must test fail() to avoid losing
// it. If the stream is already not good on entry, the line keeps its old content.
std::wistream& CTimLib::ReadNextLine(std::wistream& in, std::wstring& line) {
  if (!in.good()) return in;
  line.clear();
  std::wstring raw;
  while (std::getline(in, raw)) {
    TrimWhitespace(raw);
    if (!raw.empty()) {
      line = raw;
      return in;
    }
    if (in.eof()) break;
  }
  line.clear();
  return in;
}

// Only the first '=' splits, so "a=b=c" gives "a" and "b=c". Both outputs stay untouched on false.
bool CTimLib::SplitNameValue(const std::wstring& line, std::wstring& name, std::wstring& value) {
  if (!line.empty() && line[0] == L';') return false;
  size_t eq = line.find(L'=');
  if (eq == std::wstring::npos) return false;
  name = TrimBlanks(line.substr(0, eq));
  value = TrimBlanks(line.substr(eq + 1));
  return true;
}

namespace {

// The rest of a "key = value" line after the separators; npos when there is none.
size_t FieldValueStart(const std::wstring& line, const std::wstring& key) {
  if (!line.empty() && line[0] == L';') return std::wstring::npos;
  if (line.find(key) == std::wstring::npos) return std::wstring::npos;
  // The offset counts from the start of the line, so the key is expected to stand there.
  size_t i = key.size();
  while (i < line.size() && (line[i] == L'=' || line[i] == L' ' || line[i] == L'\n' || line[i] == L'\t')) ++i;
  return i < line.size() ? i : std::wstring::npos;
}

}  // namespace

// True means that some text followed the key, even if it reads as 0. With key "Size", "Size =
// 0x20" gives 32.
bool CTimLib::GetDwordField(const std::wstring& line, const std::wstring& key, uint32_t& value) {
  value = 0;
  size_t start = FieldValueStart(line, key);
  if (start == std::wstring::npos) return false;
  value = TextToDword(line.substr(start));
  return true;
}

bool CTimLib::GetTextField(const std::wstring& line, const std::wstring& key, std::wstring& value) {
  value.clear();
  size_t start = FieldValueStart(line, key);
  if (start == std::wstring::npos) return false;
  value = TrimBlanks(line.substr(start));
  // A lone carriage return passes the separator skip but is trimmed away, so emptiness is tested
  // again.
  return !value.empty();
}

void CTimLib::StripAngleBrackets(std::wstring& text) {
  size_t open = text.find(L'<');
  if (open != std::wstring::npos) text.erase(open, 1);
  size_t close = text.find(L'>');
  if (close != std::wstring::npos) text.erase(close, 1);
}

// "<a> ; note" leaves "<a>" in the line and " note" as the comment. Without '>' the whole line
// moves to the comment; without ';' the comment keeps everything after '>'.
void CTimLib::SplitOffComment(std::wstring& line, std::wstring& comment) {
  size_t close = line.find(L'>');
  if (close == std::wstring::npos) {
    comment = line;
    line.clear();
  } else {
    comment = line.substr(close + 1);
    line.erase(close + 1);
  }
  size_t semi = comment.find(L';');
  if (semi != std::wstring::npos) comment.erase(0, semi + 1);
}

// The key must begin the trimmed line, case included. On success the stream stands just after that
// line, ready for further reads.
bool CTimLib::FindDeclaration(std::wistream& in, const wchar_t* key, std::wstring& out, bool warn) {
  out.clear();
  // The state is cleared before seeking, because a stream left failed by an earlier read would
  // refuse to move.
  in.clear();
  in.seekg(0, std::ios::beg);
  std::wstring k = key ? key : L"";
  while (in.good()) {
    ReadNextLine(in, out);
    if (in.fail()) break;
    if (out.compare(0, k.size(), k) == 0) break;
  }
  if (in.fail() || in.bad()) return false;
  size_t at = out.find(k);
  if (at == std::wstring::npos) {
    if (warn) PrintDeclarationWarning(k.c_str());
    return false;
  }
  out = TrimBlanks(out.substr(at + k.size()));
  return true;
}

// Consumes the line even when the key does not match; it does not search further. The key may
// stand anywhere in the line.
bool CTimLib::ReadDwordDeclaration(std::wistream& in, uint32_t& value, const wchar_t* key) {
  value = 0;
  std::wstring line;
  std::wstring k = key ? key : L"";
  do {
    ReadNextLine(in, line);
  } while (in.good() && !line.empty() && line[0] == L';');
  if (in.fail()) return false;
  size_t at = line.find(k);
  if (at == std::wstring::npos) {
    PrintDeclarationWarning(k.c_str());
    return false;
  }
  value = TextToDword(line.substr(at + k.size()));
  return true;
}

// Overwrites the first count strings in place and keeps any words beyond them. A shorter list is
// refused before anything is written, so size it with ResizeWordList first.
bool CTimLib::SetHexWordList(const uint32_t* values, WordList& list, size_t count) {
  if (list.size() < count) return false;
  auto it = list.begin();
  for (size_t i = 0; i < count; ++i, ++it) **it = FormatHex32(values[i]);
  return true;
}

bool CTimLib::GetHexWordList(const WordList& list, uint32_t* out, size_t capacity) {
  if (list.size() > capacity) return false;
  size_t i = 0;
  for (const std::wstring* word : list) out[i++] = TextToDword(*word);
  return true;
}

// The flag is only ever raised, so one flag can gather changes over several lists if the caller
// clears it beforehand.
bool CTimLib::ResizeWordList(WordList& list, size_t count, bool& changed) {
  while (list.size() < count) {
    list.push_back(new std::wstring(L"0x00000000"));
    changed = true;
  }
  while (list.size() > count) {
    delete list.back();
    list.pop_back();
    changed = true;
  }
  return true;
}

// Appends copies without clearing the target, so each list can free its own strings.
void CTimLib::CopyWordList(const WordList& from, WordList& to) {
  for (const std::wstring* word : from) to.push_back(new std::wstring(*word));
}

void CTimLib::ClearWordList(WordList& list) {
  for (std::wstring* word : list) delete word;
  list.clear();
}

std::wstring CTimLib::QuoteIfSpaces(const std::wstring& text) {
  if (!text.empty() && text.find(L' ') != std::wstring::npos && text.find(L'"') == std::wstring::npos)
    return L"\"" + text + L"\"";
  return text;
}

bool CTimLib::HasNoLetters(const std::wstring& text) {
  for (wchar_t ch : text)
    if ((ch >= L'a' && ch <= L'z') || (ch >= L'A' && ch <= L'Z')) return false;
  return true;
}

// A decimal may not begin with 0, so "010" is refused while "0x10" passes; a bare "0x" is refused
// too.
bool CTimLib::IsNumberText(const std::wstring& text) {
  if (text.empty()) return false;
  if (text.size() >= 3 && (StartsWith(text, L"0x") || StartsWith(text, L"0X"))) {
    for (size_t i = 2; i < text.size(); ++i)
      if (!std::iswxdigit(text[i]) || text[i] > 0x7F) return false;
    return true;
  }
  if (text[0] == L'0') return false;
  for (wchar_t ch : text)
    if (ch < L'0' || ch > L'9') return false;
  return true;
}

// "0x12345678" becomes "0x1234_5678"; characters past the tenth are dropped.
std::wstring CTimLib::GroupHex32Text(const std::wstring& text) {
  if (text.size() <= 9) return text;
  return text.substr(0, 6) + L"_" + text.substr(6, 4);
}

// "0x0012345678" becomes "0x00_1234_5678"; characters past the twelfth are dropped.
std::wstring CTimLib::GroupHex40Text(const std::wstring& text) {
  if (text.size() <= 11) return text;
  return text.substr(0, 4) + L"_" + text.substr(4, 4) + L"_" + text.substr(8, 4);
}

namespace {
// White space judged on the low byte of each character.
bool LowByteBlank(wchar_t ch) { return CTimLib::IsBlank(static_cast<wchar_t>(ch & 0xFF)); }
}  // namespace

std::wstring CTimLib::TrimLeft(const std::wstring& text) {
  size_t i = 0;
  while (i < text.size() && LowByteBlank(text[i])) ++i;
  return text.substr(i);
}

std::wstring CTimLib::TrimRight(const std::wstring& text) {
  size_t n = text.size();
  while (n > 0 && LowByteBlank(text[n - 1])) --n;
  return text.substr(0, n);
}

// Differs from TrimBlanks beyond 0xFF: U+0120 has the low byte 0x20, so it is trimmed here but
// kept there.
std::wstring CTimLib::Trim(const std::wstring& text) { return TrimLeft(TrimRight(text)); }

std::wstring CTimLib::TrimBlanks(const std::wstring& text) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// 0x12345678 becomes 0x78563412.
void CTimLib::SwapBytes32(uint32_t value, uint32_t& out) {
  out = (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

// Feeds each byte lowest bit first into a register that shifts left, with no final inversion or
// bit reversal. The result therefore differs from the common zlib CRC-32 of the same data, and
// zero length returns 0xFFFFFFFF.
uint32_t CTimLib::ComputeCrc32(const uint8_t* data, size_t length) {
  uint32_t reg = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    uint8_t byte = data[i];
    for (int bit = 0; bit < 8; ++bit) {
      bool feedback = ((reg >> 31) ^ ((byte >> bit) & 1u)) != 0;
      reg <<= 1;
      if (feedback) reg ^= 0x04C11DB7u;
    }
  }
  return reg;
}

// Flushes on each call; a failed write shows only in the stream's state.
void CTimLib::WriteText(std::wostream& out, const std::wstring& text) {
  if (!out.good()) return;
  out << text;
  out.flush();
}
