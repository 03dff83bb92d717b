/*
 * Checks conversion between code pages and wide text, both through the library's own functions and
 * through the Win32-style calls. Text of unknown origin is tried as UTF-8 first and falls back to
 * the ANSI code page, which these tests expect to be 936.
 */
#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/utf.h"

using namespace platform;

TEST(CodePage, ConversionsTable) {
  struct Case {
    unsigned cp;
    std::string bytes;
    std::wstring wide;
  } cases[] = {
      {936, "\xd6\xd0\xce\xc4", L"\u4e2d\u6587"},
      {CP_UTF8, "\xe4\xb8\xad", L"\u4e2d"},
      {1252, "caf\xe9", L"caf\u00e9"},
      {936, "abc", L"abc"},
  };
  // Each row must convert in both directions without loss.
  for (const auto& c : cases) {
    std::wstring w;
    ASSERT_TRUE(CodePageToWide(c.cp, c.bytes, w));
    EXPECT_EQ(w, c.wide);
    std::string b;
    ASSERT_TRUE(WideToCodePage(c.cp, c.wide, b));
    EXPECT_EQ(b, c.bytes);
  }
}

TEST(CodePage, BadInputIsReplacedNotFatal) {
  std::wstring w;
  ASSERT_TRUE(CodePageToWide(936, std::string("a\xff\xd6", 3), w));
  EXPECT_EQ(w[0], L'a');
  // How many replacement characters the bad bytes give is left open; only the good text and some
  // replacement are required.
  EXPECT_GE(w.size(), 2u);
  std::string b;
  ASSERT_TRUE(WideToCodePage(936, L"a\u00e9\U0001F600b", b));  // not in GBK
  EXPECT_EQ(b.front(), 'a');
  EXPECT_EQ(b.back(), 'b');
  EXPECT_FALSE(CodePageToWide(12345, "x", w));
}

TEST(CodePage, OutsideTextIsUtf8OrAnsi) {
  EXPECT_EQ(OutsideTextToWide("\xef\xbb\xbfok"), L"ok");
  EXPECT_EQ(OutsideTextToWide("\xe4\xb8\xad"), L"\u4e2d");
  // D0 is not a continuation byte, so these bytes cannot be UTF-8 and the fallback applies.
  EXPECT_EQ(OutsideTextToWide("\xd6\xd0"), L"\u4e2d");  // GBK by the default code page
  EXPECT_EQ(AnsiCodePage(), 936u);
}

TEST(CodePage, Win32Functions) {
  wchar_t w[8];
  // Length -1 counts the terminator in the result, an explicit length does not, and a zero-sized
  // output only asks for the length needed.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xd6\xd0", -1, w, 8), 2);  // with the NUL
  EXPECT_EQ(w[0], L'\u4e2d');
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 0), 3);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcdef", 6, w, 2), 0);  // too small
  char b[8];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u4e2d", -1, b, 8, nullptr, nullptr), 4);
  EXPECT_STREQ(b, "\xe4\xb8\xad");
}
