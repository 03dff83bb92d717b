/*
 * Pins the printf-like formatters to the Windows meaning of their conversions. In a wide format %s
 * takes wide text and %S narrow text; in a narrow format it is the other way round. The last test
 * covers the writers with a fixed buffer, which cut, terminate and return -1.
 */
#include "platform/winformat.h"

#include <gtest/gtest.h>

#include "platform/cstring.h"

using platform::FormatA;
using platform::FormatW;

TEST(WinFormat, WideConversionsKeepWindowsMeaning) {
  EXPECT_EQ(FormatW(L"%s|%S|%hs|%ls", L"wide", "narrow", "h", L"l"), L"wide|narrow|h|l");
  EXPECT_EQ(FormatW(L"%c%C", L'W', 'n'), L"Wn");
  EXPECT_EQ(FormatW(L"%I64X %I64d", 0x1122334455667788ULL, -5LL), L"1122334455667788 -5");
  EXPECT_EQ(FormatW(L"%lu %ld %lx", 4000000000u, -7, 0xABCDu), L"4000000000 -7 abcd");
  EXPECT_EQ(FormatW(L"%08X|%-4d|%4d|%.2f", 0xBEEFu, 7, 7, 3.14159), L"0000BEEF|7   |   7|3.14");
  EXPECT_EQ(FormatW(L"%5s|%-5s|%.2s", L"ab", L"ab", L"abcdef"), L"   ab|ab   |ab");
  EXPECT_EQ(FormatW(L"%*d|%.*s", 3, 5, 1, L"xyz"), L"  5|x");
  EXPECT_EQ(FormatW(L"100%%"), L"100%");
  EXPECT_EQ(FormatW(L"%s", L"\u4e2d\u6587"), L"\u4e2d\u6587");
  EXPECT_EQ(FormatW(L"%S", "\xe4\xb8\xad"), L"\u4e2d");
  EXPECT_EQ(FormatW(L"%s", static_cast<const wchar_t*>(nullptr)), L"(null)");
}

TEST(WinFormat, NarrowConversionsKeepWindowsMeaning) {
  EXPECT_EQ(FormatA("%s|%S", "narrow", L"\u4e2d"), "narrow|\xe4\xb8\xad");
  EXPECT_EQ(FormatA("%02X%02x", 0xAB, 0xCD), "ABcd");
  // The h sizes wrap the value: 300 - 256 = 44 and 70000 - 65536 = 4464.
  EXPECT_EQ(FormatA("%hhu %hd", 300, 70000), "44 4464");
  EXPECT_EQ(FormatA("%zu %Iu", static_cast<size_t>(1) << 40, static_cast<size_t>(9)), "1099511627776 9");
}

TEST(WinFormat, BoundedWritersCutAndTerminate) {
  wchar_t w[6];
  EXPECT_EQ(swprintf_win(w, 6, L"%d", 12345), 5);
  EXPECT_STREQ(w, L"12345");
  EXPECT_EQ(swprintf_win(w, 6, L"%d", 123456), -1);
  EXPECT_STREQ(w, L"12345");
  char a[4];
  // Three characters and the terminator fill the four places; the result is -1, not the length
  // needed.
  EXPECT_EQ(sprintf_win(a, 4, "%s", "abcdef"), -1);
  EXPECT_STREQ(a, "abc");
}
