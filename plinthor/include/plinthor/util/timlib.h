// The root of the download library's descriptor model and its text toolbox: conversions between
// the texts of BLF and descriptor files and the 32-bit words of binary headers.
#pragma once

#include <cstdint>
#include <istream>
#include <list>
#include <ostream>
#include <string>

// A list of owned texts, each one 32-bit word written as "0x%08X".
using WordList = std::list<std::wstring*>;

class CTimLib {
 public:
  CTimLib() = default;
  virtual ~CTimLib() = default;

  // Numbers.
  static uint32_t TextToDword(std::wstring text);
  static uint32_t ParseDwordText(const wchar_t* text);
  static std::wstring FormatHex32(uint32_t value);
  static std::wstring FormatHex40(uint64_t value);
  static std::wstring FormatHex64(uint64_t value);

  // Four-character identifiers.
  static std::wstring IdTextToHex(std::wstring text);
  static void ConvertIdTextToHex(const std::wstring& text, std::wstring& out);
  static std::wstring IdHexToText(const std::wstring& hex);

  // Case.
  static std::wstring MakeUpper(std::wstring& text, bool fixHexPrefix);
  static std::wstring MakeLower(std::wstring& text, bool fixHexPrefix);

  // Lines.
  static void TrimWhitespace(std::wstring& text);
  static std::wistream& ReadNextLine(std::wistream& in, std::wstring& line);
  static bool SplitNameValue(const std::wstring& line, std::wstring& name, std::wstring& value);
  static bool GetDwordField(const std::wstring& line, const std::wstring& key, uint32_t& value);
  static bool GetTextField(const std::wstring& line, const std::wstring& key, std::wstring& value);
  static void StripAngleBrackets(std::wstring& text);
  static void SplitOffComment(std::wstring& line, std::wstring& comment);
  static bool FindDeclaration(std::wistream& in, const wchar_t* key, std::wstring& out, bool warn);
  static bool ReadDwordDeclaration(std::wistream& in, uint32_t& value, const wchar_t* key);

  // Word lists.
  static bool SetHexWordList(const uint32_t* values, WordList& list, size_t count);
  static bool GetHexWordList(const WordList& list, uint32_t* out, size_t capacity);
  static bool ResizeWordList(WordList& list, size_t count, bool& changed);
  static void ClearWordList(WordList& list);
  // Appends new copies of every entry of one list to another.
  static void CopyWordList(const WordList& from, WordList& to);

  // Small helpers.
  static std::wstring QuoteIfSpaces(const std::wstring& text);
  static bool HasNoLetters(const std::wstring& text);
  static bool IsNumberText(const std::wstring& text);
  static std::wstring GroupHex32Text(const std::wstring& text);
  static std::wstring GroupHex40Text(const std::wstring& text);
  static std::wstring TrimLeft(const std::wstring& text);
  static std::wstring TrimRight(const std::wstring& text);
  static std::wstring Trim(const std::wstring& text);
  static void SwapBytes32(uint32_t value, uint32_t& out);
  static uint32_t ComputeCrc32(const uint8_t* data, size_t length);
  static void WriteText(std::wostream& out, const std::wstring& text);

  // White space as the C locale has it: tab, line feed, vertical tab, form feed, carriage return
  // and space; nothing above U+00FF counts.
  static bool IsBlank(wchar_t ch);
  // Both ends trimmed of that white space.
  static std::wstring TrimBlanks(const std::wstring& text);
};
