/*
 * Pins down the results of CTimLib's static helpers for numbers, identifiers, text lines, word
 * lists and CRCs. The tests share no state, but within one test the order can matter: a stream, a
 * list or a captured output carries over from one check to the next. Larger sets of cases sit in
 * local tables run by a loop, several of which print the input on failure. The CRC is checked
 * twice, against fixed answers and against values computed by Python.
 */
#include "plinthor/util/timlib.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "test_support.h"

// Both parsers take the base from the prefix, so 010 is octal 8 and 017 is octal 15. TextToDword
// also tolerates white space around the number, wraps -1 to 0xFFFFFFFF, and reads as hexadecimal
// when 0x stands after the digits: "12 0x" gives 0x12, which is 18. ParseDwordText stops at the
// first character that is no digit, so 0x1g gives 1. Text without a number gives 0 rather than an
// error.
TEST(TimLibNumbers, TextToDwordAndParseDwordText) {
  struct Case {
    const wchar_t* text;
    uint32_t value;
  } toDword[] = {
      {L" 0x1F ", 31},       {L"010", 8},           {L"-1", 0xFFFFFFFFu}, {L"abc", 0},
      {L"12 0x", 18},        {L"0X10", 16},         {L"\t42\r\n", 42},    {L"", 0},
      {L"0xFFFFFFFF", 0xFFFFFFFFu}, {L"4294967295", 0xFFFFFFFFu},
  };
  for (const auto& c : toDword) EXPECT_EQ(CTimLib::TextToDword(c.text), c.value) << c.text;
  struct Case2 {
    const wchar_t* text;
    uint32_t value;
  } parse[] = {{L"0X10", 16}, {L"017", 15}, {L"0x1g", 1}, {L"", 0}, {L"z", 0}, {L"25", 25}};
  for (const auto& c : parse) EXPECT_EQ(CTimLib::ParseDwordText(c.text), c.value) << c.text;
}

// The widths of 8, 10 and 16 digits are minimums. A value too large for FormatHex40, here with 11
// digits, comes out longer instead of losing its top digit.
TEST(TimLibNumbers, HexFormats) {
  EXPECT_EQ(CTimLib::FormatHex32(0x1F), L"0x0000001F");
  EXPECT_EQ(CTimLib::FormatHex40(0x12), L"0x0000000012");
  EXPECT_EQ(CTimLib::FormatHex40(0x123456789ABull), L"0x123456789AB");
  EXPECT_EQ(CTimLib::FormatHex64(0xABCull), L"0x0000000000000ABC");
}

// The two directions are not inverses for short identifiers. IdTextToHex aligns to the right, so
// AB becomes 0x00004142, while IdHexToText reads from the high byte and stops at the first zero
// byte: 0x41420000 gives AB, but 0x00414243 gives an empty text. A fifth character is ignored. Hex
// text with a leading space or a capital X gives the fallback 0x0.
TEST(TimLibIds, BothFormsOfAnIdentifier) {
  struct Case {
    const wchar_t* text;
    const wchar_t* hex;
  } toHex[] = {{L"TIMH", L"0x54494D48"}, {L"AB", L"0x00004142"}, {L"TIMHX", L"0x54494D48"}, {L"", L"0x00000000"}};
  for (const auto& c : toHex) EXPECT_EQ(CTimLib::IdTextToHex(c.text), c.hex) << c.text;
  std::wstring out;
  CTimLib::ConvertIdTextToHex(L"BIND", out);
  EXPECT_EQ(out, L"0x42494E44");
  struct Case2 {
    const wchar_t* hex;
    const wchar_t* text;
  } toText[] = {{L"0x54494D48", L"TIMH"}, {L"0X54494D48", L"0x0"}, {L"0x0", L"0x0"}, {L"0x00414243", L""},
                {L"0x41420000", L"AB"},   {L"0x41004243", L"A"},   {L" 0x54494D48", L"0x0"}};
  for (const auto& c : toText) EXPECT_EQ(CTimLib::IdHexToText(c.hex), c.text) << c.hex;
}

// The argument is changed in place, prefix included. With the flag set, just the returned text
// gets its small x back, so a caller who needs 0xABC must use the result and not the variable
// passed in.
TEST(TimLibText, CaseFoldingFixesThePrefixOnlyInTheResult) {
  std::wstring a = L"0xabc";
  EXPECT_EQ(CTimLib::MakeUpper(a, true), L"0xABC");
  EXPECT_EQ(a, L"0XABC");
  std::wstring b = L"0xabc";
  EXPECT_EQ(CTimLib::MakeUpper(b, false), L"0XABC");
  EXPECT_EQ(b, L"0XABC");
  std::wstring c = L"AbC";
  EXPECT_EQ(CTimLib::MakeLower(c, false), L"abc");
  EXPECT_EQ(c, L"abc");
}

TEST(TimLibText, LineHelpers) {
  // The split is at the first equals sign, so a value may contain others. An empty value still
  // counts as a split, and a line that starts with a semicolon does not.
  struct Split {
    const wchar_t* line;
    bool ok;
    const wchar_t* name;
    const wchar_t* value;
  } splits[] = {{L";a=b", false, L"", L""}, {L"a=", true, L"a", L""}, {L"x = y = z", true, L"x", L"y = z"},
                {L"novalue", false, L"", L""}, {L"  k\t=\tv  ", true, L"k", L"v"}};
  for (const auto& c : splits) {
    std::wstring n, v;
    EXPECT_EQ(CTimLib::SplitNameValue(c.line, n, v), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(n, c.name);
      EXPECT_EQ(v, c.value);
    }
  }
  struct Field {
    const wchar_t* line;
    bool ok;
    uint32_t value;
  } fields[] = {{L"Size = 0x100", true, 256}, {L"Size =", false, 0}, {L"Size = ", false, 0},
                {L";Size = 1", false, 0},     {L"Other = 1", false, 0}, {L"Size\t= 12", true, 12}};
  for (const auto& c : fields) {
    // Starting from 99 shows that a failed lookup overwrites the output with 0, so a caller's
    // default does not survive. Unlike SplitNameValue, GetDwordField refuses an empty value.
    uint32_t v = 99;
    EXPECT_EQ(CTimLib::GetDwordField(c.line, L"Size", v), c.ok) << c.line;
    EXPECT_EQ(v, c.value) << c.line;
  }
  std::wstring text = L"x";
  EXPECT_TRUE(CTimLib::GetTextField(L"Name = hello world ", L"Name", text));
  EXPECT_EQ(text, L"hello world");
  EXPECT_FALSE(CTimLib::GetTextField(L"Name =  ", L"Name", text));
  EXPECT_EQ(text, L"");

  // The line is kept up to its closing bracket, which also drops the space before the semicolon. A
  // line without a bracket ends up empty, although it had text before the comment. The comment
  // keeps its leading space.
  std::wstring line = L"WRITE = <0x1, 0x2> ; set clock", comment;
  CTimLib::SplitOffComment(line, comment);
  EXPECT_EQ(line, L"WRITE = <0x1, 0x2>");
  EXPECT_EQ(comment, L" set clock");
  line = L"no bracket ; here";
  CTimLib::SplitOffComment(line, comment);
  EXPECT_EQ(line, L"");
  EXPECT_EQ(comment, L" here");
  std::wstring params = L"<0x1, 0x2>";
  CTimLib::StripAngleBrackets(params);
  EXPECT_EQ(params, L"0x1, 0x2");
}

TEST(TimLibText, DeclarationsInADescriptorText) {
  // Images is looked up before Version, which stands earlier in the text, so the search must be
  // able to return to the start of the stream. The commented-out Images line with 9 must not win
  // over the real one with 3.
  std::wstringstream in(L"\n  Version:  0x30400  \n; Images: 9\nImages: 3\n\nKeys: 2\n");
  std::wstring value;
  EXPECT_TRUE(CTimLib::FindDeclaration(in, L"Images:", value, true));
  EXPECT_EQ(value, L"3");
  EXPECT_TRUE(CTimLib::FindDeclaration(in, L"Version:", value, true));
  EXPECT_EQ(value, L"0x30400");
  // A text that simply ends is no warning; a last line without the key (no line end) is.
  EXPECT_FALSE(CTimLib::FindDeclaration(in, L"Missing:", value, true));
  std::wstringstream cut(L"Version: 1\nImages: 3");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(CTimLib::FindDeclaration(cut, L"Missing:", value, true));
  std::string warning = testing::internal::GetCapturedStdout();
  EXPECT_NE(warning.find("Warning: Declaration statement is missing or corrupted"), std::string::npos);
  EXPECT_NE(warning.find("<Missing:>"), std::string::npos);

  // ReadDwordDeclaration goes forward from the current position. It skips comments and blank
  // lines, then expects the key on the next line: the second call meets Other, warns, and sets the
  // number to 0.
  std::wstringstream seq(L"; comment\n\nKeys: 0x10\nOther: 1\n");
  uint32_t n = 7;
  EXPECT_TRUE(CTimLib::ReadDwordDeclaration(seq, n, L"Keys:"));
  EXPECT_EQ(n, 16u);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(CTimLib::ReadDwordDeclaration(seq, n, L"Keys:"));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("<Keys:>"), std::string::npos);
  EXPECT_EQ(n, 0u);
}

TEST(TimLibWords, WordListsResizeFillAndRead) {
  WordList list;
  bool changed = false;
  CTimLib::ResizeWordList(list, 3, changed);
  // Cleared again so that a true afterwards can come only from the growth from 3 to 5 words.
  changed = false;
  CTimLib::ResizeWordList(list, 5, changed);
  EXPECT_TRUE(changed);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(*list.back(), L"0x00000000");
  changed = false;
  CTimLib::ResizeWordList(list, 5, changed);
  EXPECT_FALSE(changed);

  const uint32_t values[6] = {1, 0xDEADBEEF, 3, 4, 5, 6};
  EXPECT_FALSE(CTimLib::SetHexWordList(values, list, 6));  // the list is too short
  // Fewer values than words are accepted when writing, but reading below refuses a count of 4 for
  // a list of 5.
  EXPECT_TRUE(CTimLib::SetHexWordList(values, list, 2));
  EXPECT_EQ(*list.front(), L"0x00000001");
  EXPECT_EQ(**std::next(list.begin()), L"0xDEADBEEF");
  uint32_t out[5] = {};
  EXPECT_FALSE(CTimLib::GetHexWordList(list, out, 4));
  EXPECT_TRUE(CTimLib::GetHexWordList(list, out, 5));
  EXPECT_EQ(out[1], 0xDEADBEEFu);
  CTimLib::ResizeWordList(list, 1, changed);
  EXPECT_EQ(list.size(), 1u);
  CTimLib::ClearWordList(list);
}

// The grouping helpers change only text of the full length, 8 or 10 digits after 0x. IsNumberText
// refuses decimals with a leading zero, and so 0 itself. The trim literal with \x0120 is split
// because the hex escape would otherwise swallow the letter a; its low byte is 0x20, a space.
TEST(TimLibText, SmallHelpers) {
  struct Num {
    const wchar_t* text;
    bool number;
  } nums[] = {{L"", false},   {L"0x1F", true}, {L"0X1f", true}, {L"0x", false}, {L"0xG1", false},
              {L"123", true}, {L"0123", false}, {L"12a", false}, {L"0", false}};
  for (const auto& c : nums) EXPECT_EQ(CTimLib::IsNumberText(c.text), c.number) << c.text;
  EXPECT_EQ(CTimLib::GroupHex32Text(L"0x12345678"), L"0x1234_5678");
  EXPECT_EQ(CTimLib::GroupHex32Text(L"0x1234567"), L"0x1234567");
  EXPECT_EQ(CTimLib::GroupHex40Text(L"0x0123456789"), L"0x01_2345_6789");
  EXPECT_EQ(CTimLib::GroupHex40Text(L"0x012345678"), L"0x012345678");
  EXPECT_EQ(CTimLib::QuoteIfSpaces(L"a b"), L"\"a b\"");
  EXPECT_EQ(CTimLib::QuoteIfSpaces(L"a\" b"), L"a\" b");
  EXPECT_EQ(CTimLib::QuoteIfSpaces(L"ab"), L"ab");
  EXPECT_TRUE(CTimLib::HasNoLetters(L"0-9_"));
  EXPECT_FALSE(CTimLib::HasNoLetters(L"12z"));
  // The trim copies judge white space on the low byte of a character.
  EXPECT_EQ(CTimLib::Trim(L" \x0120" L"a\t"), L"a");
  EXPECT_EQ(CTimLib::TrimLeft(L"  a "), L"a ");
  EXPECT_EQ(CTimLib::TrimRight(L"  a "), L"  a");
  uint32_t swapped = 0;
  CTimLib::SwapBytes32(0x11223344u, swapped);
  EXPECT_EQ(swapped, 0x44332211u);
}

// The empty input shows the starting register, 0xFFFFFFFF, and four FF bytes cancel it to 0. For
// 123456789 the common CRC-32 is 0xCBF43926; its complement 0x340BC6D9, bit-reversed, is
// 0x9B63D02C.
TEST(TimLibCrc, KnownAnswers) {
  struct Case {
    std::string data;
    uint32_t crc;
  } cases[] = {{"123456789", 0x9B63D02Cu},
               {std::string(1, '\0'), 0x4E08BFB4u},
               {std::string(4, '\xFF'), 0x00000000u},
               {"", 0xFFFFFFFFu}};
  for (const auto& c : cases)
    EXPECT_EQ(CTimLib::ComputeCrc32(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size()), c.crc)
        << c.data;
}

// The same CRC from Python's zlib: our register takes the data bits least significant first and
// keeps no final XOR, which is the bit-reversed complement of the common CRC-32.
TEST(TimLibCrc, AgreesWithAnIndependentComputation) {
  // The fixed seed makes every run use the same buffers.
  std::mt19937 rng(7);
  std::string hexes;
  std::vector<std::string> buffers;
  for (int i = 0; i < 8; ++i) {
    // At least one byte, since an empty buffer would leave no hex argument and shift the later
    // answers against their buffers.
    std::string b(static_cast<size_t>(rng() % 300 + 1), '\0');
    for (char& ch : b) ch = static_cast<char>(rng());
    buffers.push_back(b);
    static const char* digits = "0123456789abcdef";
    // Unsigned, so that bytes from 0x80 up do not give a negative index into the digits.
    for (unsigned char ch : b) {
      hexes.push_back(digits[ch >> 4]);
      hexes.push_back(digits[ch & 15]);
    }
    hexes.push_back(' ');
  }
  std::string out = RunPython(
      "import sys, zlib\n"
      "for h in sys.argv[1:]:\n"
      "    c = zlib.crc32(bytes.fromhex(h)) ^ 0xFFFFFFFF\n"
      "    print(int('{:032b}'.format(c)[::-1], 2))\n",
      hexes);
  std::istringstream lines(out);
  for (const std::string& b : buffers) {
    uint64_t expected = 0;
    ASSERT_TRUE(lines >> expected) << out;
    EXPECT_EQ(CTimLib::ComputeCrc32(reinterpret_cast<const uint8_t*>(b.data()), b.size()), expected);
  }
}
