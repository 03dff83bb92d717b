/*
 * Checks the string class against the MFC behaviour its callers rely on: clipping of ranges,
 * editing in place, tokenizing, direct buffer access and conversion between narrow and wide text.
 * The last test covers the UTF helpers, with surrogates and malformed bytes.
 */
#include "platform/cstring.h"

#include <gtest/gtest.h>

TEST(CString, ExtractionClipsLikeMfc) {
  CString s(L"Hello World");
  EXPECT_EQ(s.Mid(6), L"World");
  EXPECT_EQ(s.Mid(6, 100), L"World");
  // A negative start is clipped to 0 and the count stays 2.
  EXPECT_EQ(s.Mid(-3, 2), L"He");
  EXPECT_EQ(s.Mid(50), L"");
  EXPECT_EQ(s.Left(100), s);
  EXPECT_EQ(s.Right(5), L"World");
  EXPECT_EQ(s.Right(-1), L"");
  EXPECT_EQ(s.Find(L'o'), 4);
  EXPECT_EQ(s.Find(L'o', 5), 7);
  EXPECT_EQ(s.Find(L"World"), 6);
  EXPECT_EQ(s.Find(L"x"), -1);
  EXPECT_EQ(s.Find(L"o", 99), -1);
  EXPECT_EQ(s.ReverseFind(L'o'), 7);
  // The earliest match in the string wins, not the first character of the set: 'W' at 6 comes
  // before 'd' at 10.
  EXPECT_EQ(s.FindOneOf(L"dW"), 6);
  EXPECT_EQ(s.SpanIncluding(L"eHl"), L"Hell");
  EXPECT_EQ(s.SpanExcluding(L" "), L"Hello");
}

TEST(CString, EditingInPlace) {
  CString s(L"  a,b,,c  ");
  s.Trim();
  EXPECT_EQ(s, L"a,b,,c");
  EXPECT_EQ(s.Replace(L",", L";;"), 3);
  EXPECT_EQ(s, L"a;;b;;;;c");
  // Three commas became six semicolons, and Remove counts each one.
  EXPECT_EQ(s.Remove(L';'), 6);
  EXPECT_EQ(s, L"abc");
  s.Insert(1, L"XY");
  EXPECT_EQ(s, L"aXYbc");
  s.Delete(1, 2);
  EXPECT_EQ(s, L"abc");
  s.MakeUpper();
  EXPECT_EQ(s, L"ABC");
  EXPECT_EQ(s.CompareNoCase(L"abc"), 0);
  EXPECT_LT(s.Compare(L"ABD"), 0);
  CString t(L"xx12xx");
  t.Trim(L'x');
  EXPECT_EQ(t, L"12");
}

TEST(CString, TokenizeSkipsEmptyFields) {
  CString s(L",a,,b,");
  int pos = 0;
  EXPECT_EQ(s.Tokenize(L",", pos), L"a");
  EXPECT_EQ(s.Tokenize(L",", pos), L"b");
  // Empty text with `pos` at -1 marks the end; empty fields between separators are skipped and
  // never returned.
  EXPECT_EQ(s.Tokenize(L",", pos), L"");
  EXPECT_EQ(pos, -1);
}

TEST(CString, BufferRoundTrip) {
  CString s;
  wchar_t* p = s.GetBuffer(10);
  wcscpy(p, L"abc");
  // Without an argument the length is found from the NUL that was written, so the buffer must be
  // terminated before this call.
  s.ReleaseBuffer();
  EXPECT_EQ(s.GetLength(), 3);
  EXPECT_EQ(s, L"abc");
}

TEST(CString, NarrowAndWideConvertThroughUtf8) {
  // The literal is split because "\xadA" would be read as one longer hex escape.
  CStringA a("\xe4\xb8\xad" "A");
  CString w(a);
  EXPECT_EQ(w, L"\u4e2dA");
  CStringA back(w);
  EXPECT_EQ(back, a);
  EXPECT_STREQ(CT2A(L"\u00e9"), "\xc3\xa9");
  EXPECT_STREQ(CA2T("\xc3\xa9"), L"\u00e9");
  CString bad("\xff" "x");
  EXPECT_EQ(bad, L"\ufffdx");
  CString f;
  f.Format(L"%s-%S-%d", L"w", "n", 3);
  EXPECT_EQ(f, L"w-n-3");
  f.AppendFormat(L"[%04X]", 0x1Fu);
  EXPECT_EQ(f, L"w-n-3[001F]");
}

TEST(Utf, Utf16RoundTripWithSurrogates) {
  std::wstring w = L"a\U0001F600b";
  std::u16string u = platform::WideToUtf16(w);
  // The emoji takes two UTF-16 units, between one each for 'a' and 'b'.
  EXPECT_EQ(u.size(), 4u);
  EXPECT_EQ(platform::Utf16ToWide(u), w);
  EXPECT_EQ(platform::Utf16ToWide(std::u16string(1, char16_t(0xD800))), L"\ufffd");
  // C0 AF is an overlong form of '/', and E4 B8 below lacks its third byte.
  EXPECT_FALSE(platform::IsValidUtf8("\xc0\xaf"));
  EXPECT_TRUE(platform::IsValidUtf8("\xf0\x9f\x98\x80"));
  EXPECT_FALSE(platform::IsValidUtf8("\xe4\xb8"));
}
