// The two lookups and the text cache, over tiny BLF files.
#include <gtest/gtest.h>

#include <vector>

#include "blf_test_support.h"

namespace {

// One row of the table. The text goes into a file that is then read through both lookup forms, and
// both must give the expected value.
struct LookupCase {
  const char* what;
  // A std::string rather than a pointer, so a row can carry a NUL byte inside its text.
  std::string blf;
  const wchar_t* section;
  const wchar_t* key;
  const wchar_t* expected;  // with the default "DEF"
  // What the buffer form returns; the string form has no such flag. It is false only in the row
  // with an empty value. A key that is not found still gives true, with the default copied out.
  bool result;
};

// The search starts at the first line naming the section and runs to the end of the file, past
// later section headers. So "Key" asked for in S is found under [T], while a "Key" above [S] is
// not. Asking for T in a file with both skips the line under [S] and gives "later". The NUL row
// passes the length 16 because a plain literal would stop at the NUL and drop "cd" and the line
// feed.
const std::vector<LookupCase> kLookupCases = {
    {"key in its section", "[S]\nKey = v\n", L"S", L"Key", L"v", true},
    {"blanks around '=' optional", "[S]\nKey=v\n", L"S", L"Key", L"v", true},
    {"CR LF line ends", "[S]\r\nKey = v\r\n", L"S", L"Key", L"v", true},
    {"last line without line feed", "[S]\nKey = v", L"S", L"Key", L"v", true},
    {"key before its section", "Key = v\n[S]\nOther = 1\n", L"S", L"Key", L"DEF", true},
    {"section never found", "[T]\nKey = v\n", L"S", L"Key", L"DEF", true},
    {"key found in a later section", "[S]\nA = 1\n[T]\nKey = v\n", L"S", L"Key", L"v", true},
    {"own section first", "[S]\nKey = own\n[T]\nKey = later\n", L"T", L"Key", L"later", true},
    {"image 1 after image 11", "[Image_List]\n11_Image_Path = eleven\n1_Image_Path = one\n", L"Image_List",
     L"1_Image_Path", L"one", true},
    {"image 1 without the key, image 11 with it", "[Image_List]\n11_Image_Path = eleven\n1_Image_Type = RAW\n",
     L"Image_List", L"1_Image_Path", L"DEF", true},
    {"longer name holding the key", "[S]\nMyKey = x\nKey_Extra = y\n", L"S", L"Key", L"DEF", true},
    {"comment line never matches", "[S]\n; Key = c\n;Key = d\nKey = v\n", L"S", L"Key", L"v", true},
    {"only a comment holds the key", "[S]\n;Key = c\n", L"S", L"Key", L"DEF", true},
    {"comment after the value stays", "[S]\nKey = 0x100 ; size\n", L"S", L"Key", L"0x100 ; size", true},
    {"line without '='", "[S]\nKey\n", L"S", L"Key", L"DEF", true},
    {"empty value", "[S]\nKey =\n", L"S", L"Key", L"", false},
    {"first '=' splits", "[S]\nKey = a=b\n", L"S", L"Key", L"a=b", true},
    {"leading tab of the value survives", "[S]\nKey =\tv \n", L"S", L"Key", L"\tv", true},
    {"name trimmed of blanks and tabs", "[S]\n  Key\t = v\n", L"S", L"Key", L"v", true},
    {"blanks inside the brackets", "[ S ]\nKey = v\n", L"S", L"Key", L"DEF", true},
    {"section case counts", "[s]\nKey = v\n", L"S", L"Key", L"DEF", true},
    {"key case counts", "[S]\nkey = v\n", L"S", L"Key", L"DEF", true},
    {"text after ']' ignored", "[S] ; the settings\nKey = v\n", L"S", L"Key", L"v", true},
    {"section line is no setting", "[S=1]\n[S]\nS = 2\n", L"S", L"S", L"2", true},
    {"second occurrence of the section", "[S]\nA = 1\n[T]\n[S]\nKey = v\n", L"S", L"Key", L"v", true},
    {"blank lines and indented section", "\n\n   [S]\n\n   Key = v   \n", L"S", L"Key", L"v", true},
    {"first of two lines wins", "[S]\nKey = 1\nKey = 2\n", L"S", L"Key", L"1", true},
    {"UTF-8 text", "[S]\nKey = Z\xC3\xBCrich\n", L"S", L"Key", L"Z\u00FCrich", true},
    {"ANSI code page text", "[S]\nKey = \xD6\xD0\n", L"S", L"Key", L"\u4E2D", true},
    {"NUL ends the line", std::string("[S]\nKey = ab\0cd\n", 16), L"S", L"Key", L"ab", true},
};

// Holds no state. Each row runs as a test of its own, with a fresh folder and parser, so no cached
// text passes from row to row.
class LookupTable : public testing::TestWithParam<LookupCase> {};

// The two forms take their arguments in different orders: default, buffer, section, key, path
// against section, key, default, path. Most of them are wide texts, so a swapped pair can still
// compile.
TEST_P(LookupTable, GivesTheValueOrTheDefault) {
  const LookupCase& c = GetParam();
  BlfFolder folder;
  std::wstring path = folder.Write("a.blf", c.blf);
  CBlfParser parser;
  // The buffer form writes at most 1023 characters and the terminator, so callers have to offer
  // 1024.
  wchar_t out[1024];
  EXPECT_EQ(parser.GetBlfString(L"DEF", out, c.section, c.key, path.c_str()), c.result) << c.what;
  EXPECT_EQ(std::wstring(out), c.expected) << c.what;
  EXPECT_EQ(parser.GetBlfString(c.section, c.key, L"DEF", path), c.expected) << c.what;
}

// Test names may hold only letters, digits and underscores, so the index stands in for the row's
// description. A failure in case4 is the fifth row, "key before its section".
INSTANTIATE_TEST_SUITE_P(Blf, LookupTable, testing::ValuesIn(kLookupCases),
                         [](const testing::TestParamInfo<LookupCase>& info) { return "case" + std::to_string(info.index); });

struct IntCase {
  std::string value;  // the line's value; missing when null
  int32_t expected;   // with the default 77
};

// The prefix chooses the base: "010" is octal 8 and "0x10" is 16. Reading stops at the first
// character that does not fit, so "12abc" gives 12 and "08" gives 0. Values above 32 bits stop at
// 0xFFFFFFFF, which reads as -1, and 2147483648 turns into INT32_MIN. Texts that do not start with
// a number give the default.
TEST(BlfLookup, GetBlfIntConversions) {
  const std::vector<IntCase> cases = {
      {"0", 0},          {"010", 8},     {"0x10", 16},        {"0X1f", 31},      {"-1", -1},
      {"none", 77},      {"", 77},       {"0x100 ; size", 256}, {"0xFFFFFFFF", -1}, {"4294967295", -1},
      {"4294967296", -1}, {"-5", -5},    {"08", 0},           {"0x", 0},         {"12abc", 12},
      {"abc", 77},       {"NOT_FOUND", 77}, {"+3", 3},          {"2147483648", INT32_MIN},
  };
  BlfFolder folder;
  std::string blf = "[S]\n";
  // The empty value becomes the line "K6 = ", a key that exists but has no value. The integer
  // lookup answers it with the default 77, whereas the text lookup gives an empty text.
  for (size_t i = 0; i < cases.size(); ++i) blf += "K" + std::to_string(i) + " = " + cases[i].value + "\n";
  std::wstring path = folder.Write("n.blf", blf);
  CBlfParser parser;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::wstring key = L"K" + std::to_wstring(i);
    EXPECT_EQ(parser.GetBlfInt(L"S", key.c_str(), path.c_str(), 77), cases[i].expected) << "value " << cases[i].value;
  }
  EXPECT_EQ(parser.GetBlfInt(L"S", L"Missing", path.c_str(), -3), -3);
}

TEST(BlfLookup, TheFileIsReadOncePerPathUntilReleased) {
  BlfFolder folder;
  std::wstring a = folder.Write("a.blf", "[S]\nKey = first\n");
  std::wstring b = folder.Write("b.blf", "[S]\nKey = other\n");
  CBlfParser parser;
  EXPECT_EQ(parser.GetBlfString(L"S", L"Key", L"", a), L"first");
  // The path stays the same and only the content changes, which the cache does not notice.
  folder.Write("a.blf", "[S]\nKey = second\n");
  EXPECT_EQ(parser.GetBlfString(L"S", L"Key", L"", a), L"first");  // served from the cache
  parser.ReleaseBlfBuffer();
  EXPECT_EQ(parser.GetBlfString(L"S", L"Key", L"", a), L"second");
  folder.Write("a.blf", "[S]\nKey = third\n");
  EXPECT_EQ(parser.GetBlfString(L"S", L"Key", L"", b), L"other");  // another path drops the first text
  // "third" proves that the parser keeps one text only. With a text kept for each path, the answer
  // would still be "second".
  EXPECT_EQ(parser.GetBlfString(L"S", L"Key", L"", a), L"third");
}

TEST(BlfLookup, UnreadableFileThrowsThenTheCacheHoldsNoText) {
  BlfFolder folder;
  std::wstring good = folder.Write("good.blf", "[S]\nKey = v\n");
  std::wstring missing = folder.PathOf("missing.blf");
  CBlfParser parser;
  ConsoleForced console(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(parser.GetBlfString(L"S", L"Key", L"", good), L"v");
  EXPECT_EQ(ThrownText([&] { parser.GetBlfString(L"S", L"Key", L"", missing); }), L"Open blf file failed");
  // The same path again gives another message. The failed open left this path as the current one
  // without a text, so the file is not tried a second time.
  EXPECT_EQ(ThrownText([&] { parser.GetBlfInt(L"S", L"Key", missing.c_str(), 0); }), L"blf buffer is Null");
  // A folder cannot be read as a file either.
  EXPECT_EQ(ThrownText([&] { parser.GetBlfString(L"S", L"Key", L"", folder.path()); }), L"Open blf file failed");
  parser.ReleaseBlfBuffer();
  EXPECT_EQ(ThrownText([&] { parser.GetBlfString(L"S", L"Key", L"", missing); }), L"Open blf file failed");
  // Failed reads do not spoil the parser: a readable path works again straight after them.
  EXPECT_EQ(parser.GetBlfString(L"S", L"Key", L"", good), L"v");
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Open blf file failed\n"), std::string::npos);
  EXPECT_NE(log.find("blf buffer is Null\n"), std::string::npos);
}

TEST(BlfLookup, UseDefaultsReadsNoFile) {
  BlfFolder folder;
  std::wstring path = folder.Write("a.blf", "[S]\nKey = v\nNum = 5\n");
  CBlfParser parser;
  // From here on every lookup answers with its default. The missing file below would throw if it
  // were opened, and Num would give 5 instead of 9.
  parser.SetUseDefaults();
  wchar_t out[1024];
  // An empty default counts as success, unlike an empty value read from a file, which makes this
  // form return false.
  EXPECT_TRUE(parser.GetBlfString(L"", out, L"S", L"Key", path.c_str()));
  EXPECT_EQ(std::wstring(out), L"");
  EXPECT_TRUE(parser.GetBlfString(L"d", out, L"S", L"Key", folder.PathOf("missing.blf").c_str()));
  EXPECT_EQ(std::wstring(out), L"d");
  EXPECT_EQ(parser.GetBlfInt(L"S", L"Num", path.c_str(), 9), 9);
}

TEST(BlfLookup, BufferFormCutsALongValue) {
  BlfFolder folder;
  std::wstring path = folder.Write("a.blf", "[S]\nKey = " + std::string(1500, 'x') + "\n");
  CBlfParser parser;
  // Larger than the 1024 characters the lookup may fill, so a write slightly too long would still
  // land inside the vector. The '#' filling would show up in the text if the terminator were
  // missing.
  std::vector<wchar_t> out(1100, L'#');
  EXPECT_TRUE(parser.GetBlfString(L"", out.data(), L"S", L"Key", path.c_str()));
  EXPECT_EQ(std::wstring(out.data()), std::wstring(1023, L'x'));
  // The string form has no such limit and returns all 1500 characters.
  EXPECT_EQ(parser.GetBlfString(L"S", L"Key", L"", path).size(), 1500u);
}

TEST(BlfHelpers, HexDigitsAndTrimming) {
  // The cast makes a failure show the character, since a narrow stream does not print a wchar_t as
  // one.
  for (wchar_t ch : std::wstring(L"0123456789abcdefABCDEF")) EXPECT_TRUE(IsHexDigitChar(ch)) << char(ch);
  for (wchar_t ch : std::wstring(L"gG x-;")) EXPECT_FALSE(IsHexDigitChar(ch)) << char(ch);
  // Characters are cut from the end until a hex digit is reached, but the first character stays
  // whatever it is: "zz" becomes "z". An empty text stays empty.
  struct {
    std::wstring in, out;
  } cases[] = {{L"0x1F;\r\n", L"0x1F"}, {L"0x1F", L"0x1F"}, {L"zz", L"z"}, {L"", L""}, {L"0x", L"0"}};
  for (auto& c : cases) {
    std::wstring t = c.in;
    TrimTrailingNonHex(t);
    EXPECT_EQ(t, c.out);
  }
}

TEST(BlfHelpers, PlatformNamesForEveryTypeAndUnknownOutside) {
  // The position in the array is the platform number, so the order matters.
  const wchar_t* names[] = {L"Zelk920_Old", L"Zelk92x", L"Trobin2", L"Pellow", L"Pashet", L"Trobyn3", L"Rubeck",
                            L"Pashet_OTA", L"Ostvan", L"Tamsin", L"Ilvar", L"Tamsin_LTE", L"Rubeck2", L"Tamsin2",
                            L"Ilvar_A0", L"Rubeck3", L"Qwo1", L"Tamsin3", L"Tamsin4", L"Qwo2"};
  for (int32_t i = 0; i < 20; ++i) EXPECT_STREQ(PlatformNameText(i), names[i]);
  // 255 is the number GetPlatFormType leaves behind for a processor it does not know.
  for (int32_t i : {20, 255, -1, INT32_MIN}) EXPECT_STREQ(PlatformNameText(i), L"Unknown");
}

TEST(BlfHelpers, FlashAddressToBlocks) {
  // A block has 512 bytes and the remainder is dropped: 16896 / 512 = 33 = 0x21, and 511 gives 0.
  // All ones written with exactly 8 or 10 digits pass as 0xFFFFFFFF without a division. With two
  // leading zeros the same number is divided and gives 0x007FFFFF. The row 0x1FFFFFFFE00 reaches
  // 0xFFFFFFFF by plain division.
  struct {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"16896", L"0x00000021"},           {L"0x100000000", L"0x00800000"}, {L"0x0000004200", L"0x00000021"},
      {L"0xFFFFFFFF", L"0xFFFFFFFF"},      {L"0xffffffffff", L"0xFFFFFFFF"}, {L"0x00FFFFFFFF", L"0x007FFFFF"},
      {L"0xFFFFFFFFFF", L"0xFFFFFFFF"},    {L"511", L"0x00000000"},        {L"0x1FFFFFFFE00", L"0xFFFFFFFF"},
      {L"", L"0x00000000"},
  };
  for (auto& c : cases) EXPECT_EQ(ConvertFlashAddressToBlocks(c.in), c.out) << c.in;
}

}  // namespace
