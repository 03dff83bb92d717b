/*
 * Checks the private-profile calls on real files in a temporary program folder. Files are written
 * as raw bytes, read or changed through the profile functions, and compared byte for byte where
 * layout matters. The cases cover parsing rules, truncation, rewriting, listing, narrow text and
 * concurrent writers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <sstream>

#include "platform/ini.h"
#include "platform/paths.h"
#include "test_folder.h"

using namespace platform;

namespace {
// The temporary stream closes at the end of the statement, so the text is on disk when this
// returns. Binary mode keeps line ends as given.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
CString Get(const CString& file, const wchar_t* sec, const wchar_t* key, const wchar_t* def = L"DEF", DWORD size = 256) {
  // The '#' filler proves that the call wrote the terminator itself, and the extra element keeps
  // buf[n] in range even if n equals `size`.
  std::vector<wchar_t> buf(size + 1, L'#');
  DWORD n = GetPrivateProfileString(sec, key, def, buf.data(), size, file);
  EXPECT_EQ(buf[n], L'\0');
  return CString(buf.data());
}
}  // namespace

TEST(Ini, ReadsHandWrittenFileWithWindowsRules) {
  TempProgramFolder t;
  // [Main] appears twice and "Late" sits in the second part, so lookup must go on past the first.
  // "Eq=a=b" splits at the first '=', and a line without '=' is no key.
  WriteText(t.Native("a.ini"),
            "; comment\r\n[Main]\r\nName = Orvex \r\nQuoted=\"  spaced  \"\r\nEmpty=\r\n"
            "Count=42abc\nNeg=-7\nText=abc\nnoequals\n=novalue\nEq=a=b\n[ other ]\nName=second\n[Main]\nLate=1\n");
  CString f = t.Win(L"A.INI");
  struct Case {
    const wchar_t* sec;
    const wchar_t* key;
    const wchar_t* expect;
  } cases[] = {
      {L"Main", L"Name", L"Orvex"},    {L"MAIN", L"name", L"Orvex"},     {L"Main", L"Quoted", L"  spaced  "},
      {L"Main", L"Empty", L""},        {L"Main", L"Missing", L"DEF"},    {L"Nope", L"Name", L"DEF"},
      {L"other", L"NAME", L"second"},  {L"Main", L"Late", L"1"},         {L"Main", L"noequals", L"DEF"},
      {L"Main", L"Eq", L"a=b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Get(f, c.sec, c.key), c.expect) << WideToUtf8(c.key);
  EXPECT_EQ(Get(t.Win(L"missing.ini"), L"Main", L"Name"), L"DEF");

  struct IntCase {
    const wchar_t* key;
    int def;
    UINT expect;
  } ints[] = {{L"Count", 5, 42}, {L"Neg", 5, static_cast<UINT>(-7)}, {L"Text", 5, 0}, {L"Empty", 5, 5}, {L"Missing", 9, 9}};
  for (const auto& c : ints) EXPECT_EQ(GetPrivateProfileInt(L"Main", c.key, c.def, f), c.expect) << WideToUtf8(c.key);
}

TEST(Ini, ValuesAreCutAtTheBufferSize) {
  TempProgramFolder t;
  WriteText(t.Native("a.ini"), "[S]\nK=0123456789\n");
  wchar_t buf[5];
  // Size 5 holds four characters and the NUL, and the result counts only the characters. Size 1
  // leaves room for the NUL alone.
  EXPECT_EQ(GetPrivateProfileString(L"S", L"K", L"", buf, 5, t.Win(L"a.ini")), 4u);
  EXPECT_EQ(CString(buf), L"0123");
  EXPECT_EQ(GetPrivateProfileString(L"S", L"K", L"", buf, 1, t.Win(L"a.ini")), 0u);
  EXPECT_EQ(buf[0], L'\0');
  // Long values: a 4000-character value survives a round trip.
  CString longValue(L'x', 4000);
  EXPECT_TRUE(WritePrivateProfileString(L"S", L"Long", longValue, t.Win(L"a.ini")));
  EXPECT_EQ(Get(t.Win(L"a.ini"), L"S", L"Long", L"", 5000), longValue);
  EXPECT_EQ(Get(t.Win(L"a.ini"), L"S", L"Long", L"", 10).GetLength(), 9);
}

TEST(Ini, WritingKeepsOtherLinesAndUsesCrLf) {
  TempProgramFolder t;
  WriteText(t.Native("a.ini"), "; keep me\n[One]\nA=1\n\n[Two]\nB=2\n");
  CString f = t.Win(L"a.ini");
  EXPECT_TRUE(WritePrivateProfileString(L"one", L"a", L"10", f));    // replace
  EXPECT_TRUE(WritePrivateProfileString(L"One", L"C", L"3", f));     // add to section
  EXPECT_TRUE(WritePrivateProfileString(L"Three", L"D", L"4", f));   // new section
  EXPECT_TRUE(WritePrivateProfileString(L"Two", L"B", nullptr, f));  // delete key
  // Matching ignores case but the file keeps its own spelling, "One" and "A". The new key goes
  // before the blank line that ends the section, deleting the last key leaves the [Two] header,
  // and all lines now end in CRLF.
  EXPECT_EQ(ReadText(t.Native("a.ini")), "; keep me\r\n[One]\r\nA=10\r\nC=3\r\n\r\n[Two]\r\n[Three]\r\nD=4\r\n");
  EXPECT_TRUE(WritePrivateProfileString(L"One", nullptr, nullptr, f));  // delete section
  // Deleting a section takes its blank line along, but the comment above its header stays.
  EXPECT_EQ(ReadText(t.Native("a.ini")), "; keep me\r\n[Two]\r\n[Three]\r\nD=4\r\n");
}

TEST(Ini, FirstWriteCreatesTheFile) {
  TempProgramFolder t;
  EXPECT_TRUE(WritePrivateProfileString(L"New", L"Key", L"Value", t.Win(L"new.ini")));
  EXPECT_EQ(ReadText(t.Native("new.ini")), "[New]\r\nKey=Value\r\n");
  // A missing file is created, a missing folder is not.
  EXPECT_FALSE(WritePrivateProfileString(L"New", L"Key", L"Value", t.Win(L"no\\such\\folder.ini")));
}

TEST(Ini, ListsSectionsAndKeys) {
  TempProgramFolder t;
  WriteText(t.Native("a.ini"), "[A]\nx=1\ny=2\n[B]\n");
  wchar_t buf[64];
  DWORD n = GetPrivateProfileString(nullptr, nullptr, L"", buf, 64, t.Win(L"a.ini"));
  EXPECT_EQ(n, 4u);
  // The explicit lengths are needed because a string built from a plain pointer would stop at the
  // first NUL. The count of 4 covers both names with their NULs, but not the NUL that closes the
  // list.
  EXPECT_EQ(std::wstring(buf, n), std::wstring(L"A\0B\0", 4));
  n = GetPrivateProfileString(L"a", nullptr, L"", buf, 64, t.Win(L"a.ini"));
  EXPECT_EQ(std::wstring(buf, n), std::wstring(L"x\0y\0", 4));
  // A list that does not fit is cut to size - 2 and ends with two NULs.
  n = GetPrivateProfileString(nullptr, nullptr, L"", buf, 4, t.Win(L"a.ini"));
  // The full list needs five places, "A", NUL, "B", NUL and the closing NUL. With four, "B" is cut
  // away.
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(std::wstring(buf, 4), std::wstring(L"A\0\0\0", 4));
  n = GetPrivateProfileString(L"missing", nullptr, L"", buf, 64, t.Win(L"a.ini"));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(buf[0], L'\0');
  EXPECT_EQ(buf[1], L'\0');
}

TEST(Ini, NarrowFunctions) {
  TempProgramFolder t;
  std::string f = t.Native("n.ini");
  EXPECT_TRUE(WritePrivateProfileStringA("S", "K", "\xe4\xb8\xad", f.c_str()));
  char buf[8];
  EXPECT_EQ(GetPrivateProfileStringA("s", "k", "", buf, 8, f.c_str()), 3u);
  EXPECT_STREQ(buf, "\xe4\xb8\xad");
  EXPECT_EQ(GetPrivateProfileIntA("S", "missing", 3, f.c_str()), 3u);
  // A value cut to the buffer is cut at a whole character.
  EXPECT_TRUE(WritePrivateProfileStringA("S", "Two", "\xe4\xb8\xad\xe6\x96\x87", f.c_str()));
  // Size 5 leaves four bytes for text. The first character takes three, and one byte of the second
  // would be broken UTF-8, so the result stops at 3.
  EXPECT_EQ(GetPrivateProfileStringA("S", "Two", "", buf, 5, f.c_str()), 3u);
  EXPECT_STREQ(buf, "\xe4\xb8\xad");
}

TEST(Ini, ConcurrentWritersLoseNothing) {
  TempProgramFolder t;
  CString f = t.Win(L"shared.ini");
  std::vector<std::thread> writers;
  // Two threads share each section: 0 and 2 write to Even, 1 and 3 to Odd. Adding a key changes a
  // file that already holds others, so writers that overlapped would drop each other's keys.
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) {
        CString key, value;
        key.Format(L"K%d_%d", w, i);
        value.Format(L"%d", i);
        WritePrivateProfileString(w % 2 ? L"Odd" : L"Even", key, value, f);
      }
    });
  // The threads use `f` by reference, and all 100 keys must be written before the reading starts.
  for (auto& th : writers) th.join();
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 25; ++i) {
      CString key;
      key.Format(L"K%d_%d", w, i);
      // The default of -1 becomes the largest UINT, which no stored value from 0 to 24 can equal,
      // so a lost key shows up.
      EXPECT_EQ(GetPrivateProfileInt(w % 2 ? L"odd" : L"even", key, -1, f), static_cast<UINT>(i)) << WideToUtf8(key.view());
    }
}
