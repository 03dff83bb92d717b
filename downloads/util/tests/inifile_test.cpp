/*
 * Checks the path rule, typed reads and writes of CIniFile against real files in the test folder.
 * Each test runs with that folder as the current directory, because relative names are resolved
 * against it. Written values are checked in the raw file text, by reading them back, or by letting
 * Python's configparser parse the file. Other files are prepared with streams first, to fix how
 * existing text is read.
 */
#include "util/inifile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "util_fixture.h"

namespace {

// The current directory belongs to the whole process, so TearDown goes back to the old one before
// the base fixture ends. SetUp runs the base first because Native needs the test folder.
class IniFileTest : public UtilFixture {
 protected:
  void SetUp() override {
    UtilFixture::SetUp();
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof(buf)), nullptr);
    oldCwd_ = buf;
    ASSERT_EQ(chdir(Native("").c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(oldCwd_.c_str()), 0);
    UtilFixture::TearDown();
  }
  // Binary mode keeps CR LF visible to the comparisons. A file that cannot be opened reads as an
  // empty string.
  std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string oldCwd_;
};

TEST_F(IniFileTest, NameRule) {
  std::ofstream(Native("exists.ini")) << "[A]\nk=1\n";
  CIniFile byName(L"exists.ini");  // relative and existing: used unchanged
  EXPECT_EQ(byName.GetPath(), L"exists.ini");
  CIniFile missing;
  EXPECT_EQ(missing.GetPath(), L"");
  EXPECT_TRUE(missing.SetPath(L"new.ini"));  // missing: current directory joined with the name
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  // The join uses a backslash even behind a path from getcwd; the write below still reaches
  // new.ini in this folder.
  EXPECT_EQ(missing.GetPath(), CString(cwd) + L"\\new.ini");
  // An absolute name is used as it is, existing or not.
  CIniFile absolute(folder_ + L"\\sub\\Config.ini");
  EXPECT_EQ(absolute.GetPath(), folder_ + L"\\sub\\Config.ini");
  missing.WriteInt(L"S", L"k", 1);  // created by the first write
  EXPECT_EQ(ReadAll(Native("new.ini")), "[S]\r\nk=1\r\n");
}

// The default applies only when the key or section is missing. A value that is present but not a
// number reads as 0, not as the default, so Word gives false even with the default true.
TEST_F(IniFileTest, TypedReadsTable) {
  std::ofstream(Native("t.ini"), std::ios::binary)
      << "[S]\r\nTwo=2\r\nZero=0\r\nNeg=-5\r\nWord=abc\r\nF=3.5x\r\nFWord=x3\r\n";
  CIniFile ini(L"t.ini");
  struct BoolCase {
    const wchar_t* key;
    bool def;
    bool value;
  } bools[] = {{L"Two", false, true},     {L"Zero", true, false}, {L"Missing", false, false},
               {L"Missing", true, true},  {L"Word", true, false}, {L"Neg", true, false}};
  for (const auto& c : bools) EXPECT_EQ(ini.ReadBool(L"S", c.key, c.def), c.value) << platform::WideToUtf8(c.key) << c.def;
  struct IntCase {
    const wchar_t* key;
    int def;
    int value;
  } ints[] = {{L"Two", 9, 2}, {L"Neg", 9, -5}, {L"Word", 9, 0}, {L"Missing", 9, 9}, {L"two", 9, 2}};
  // Section "s" and key "two" find [S] and Two, so names match in any case.
  for (const auto& c : ints) EXPECT_EQ(ini.ReadInt(L"s", c.key, c.def), c.value) << platform::WideToUtf8(c.key);
  struct FloatCase {
    const wchar_t* key;
    double def;
    double value;
  } floats[] = {{L"F", 0, 3.5}, {L"FWord", 7, 0.0}, {L"Missing", 1.5, 1.5}, {L"Missing", 1.006, 1.01}};
  for (const auto& c : floats) EXPECT_DOUBLE_EQ(ini.ReadFloat(L"S", c.key, c.def), c.value) << platform::WideToUtf8(c.key);
  EXPECT_EQ(ini.ReadString(L"S", L"Word", L"d"), L"abc");
  EXPECT_EQ(ini.ReadString(L"S", L"Missing", L"d"), L"d");
  EXPECT_EQ(ini.ReadString(L"Nope", L"Word", L"d"), L"d");
}

// Floats are stored with exactly two decimals, so 3.14159 becomes 3.14 and does not survive a
// round trip.
TEST_F(IniFileTest, WritesAndLongValues) {
  CIniFile ini(L"w.ini");
  ini.WriteInt(L"S", L"Int", -5);
  ini.WriteFloat(L"S", L"Pi", 3.14159);
  ini.WriteFloat(L"S", L"Half", 12.5);
  ini.WriteFloat(L"S", L"Small", 1.0);
  ini.WriteBool(L"S", L"On", true);
  ini.WriteBool(L"S", L"Off", false);
  ini.WriteString(L"S", L"Long", CString(L'y', 5000));
  std::string text = ReadAll(Native("w.ini"));
  EXPECT_NE(text.find("Int=-5\r\n"), std::string::npos);
  EXPECT_NE(text.find("Pi=3.14\r\n"), std::string::npos);
  EXPECT_NE(text.find("Half=12.50\r\n"), std::string::npos);
  EXPECT_NE(text.find("Small=1.00\r\n"), std::string::npos);
  EXPECT_NE(text.find("On=1\r\nOff=0\r\n"), std::string::npos);
  // A read returns at most 4095 characters, so the value of 5000 comes back cut, without an error.
  CString longValue = ini.ReadString(L"S", L"Long", L"");
  EXPECT_EQ(longValue.GetLength(), 4095);
  EXPECT_EQ(longValue, CString(L'y', 4095));
  // A write to an unwritable path has no effect and no message.
  CIniFile bad(L"/nonexistent-folder/x.ini");
  // The failed write can only be noticed by reading: the key is missing and the default 42 comes
  // back.
  bad.WriteInt(L"S", L"k", 1);
  EXPECT_EQ(bad.ReadInt(L"S", L"k", 42), 42);
  EXPECT_TRUE(boxes_.empty());
}

// configparser rejects a repeated key by default, so the second Platform write must replace the
// first line. Platform also still comes before Baud in the output, which shows that it kept its
// place.
TEST_F(IniFileTest, FileWrittenHereReadsInConfigParser) {
  CIniFile ini(L"cfg.ini");
  ini.WriteString(L"SETTING", L"Platform", L"MTK");
  ini.WriteInt(L"SETTING", L"Baud", 921600);
  ini.WriteString(L"INFO", L"PORT1", L"COM7");
  ini.WriteFloat(L"INFO", L"Ratio", 0.5);
  ini.WriteString(L"SETTING", L"Platform", L"DMSS");  // rewritten in place
  ini.WriteString(L"INFO", L"Name", L"\u4e2d\u6587");
  // Setting optionxform to str keeps the case of the keys, which configparser would otherwise
  // lower; no interpolation leaves percent signs alone.
  const char* script =
      "import configparser,sys\n"
      "c=configparser.ConfigParser(interpolation=None)\n"
      "c.optionxform=str\n"
      "c.read_file(open(sys.argv[1],encoding='utf-8',newline=''))\n"
      "print(sorted(c.sections()))\n"
      "for s in ('SETTING','INFO'):\n"
      "  for k,v in c.items(s): print(s,k,v)\n";
  auto r = platform::RunProcess({"/usr/bin/python3", "-c", script, Native("cfg.ini")});
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output,
            "['INFO', 'SETTING']\nSETTING Platform DMSS\nSETTING Baud 921600\nINFO PORT1 COM7\nINFO Ratio 0.50\n"
            "INFO Name \xe4\xb8\xad\xe6\x96\x87\n");
}

// The file also starts with a UTF-8 byte order mark and has a line with an empty key.
TEST_F(IniFileTest, HandWrittenFileWithOddLines) {
  // Written by hand as a Windows editor would leave it: CR LF, blanks, comments, a line without
  // '=', an over-long line, a section without its closing bracket and keys in other case.
  std::string longLine = "Big=" + std::string(10000, 'z');
  std::ofstream(Native("hand.ini"), std::ios::binary)
      << "\xef\xbb\xbf; made by hand\r\n\r\n[Config]\r\n  OrderName = A-17 \r\nPath=C:\\fw\\pkg.zip\r\n"
      << "garbage line\r\n" << longLine << "\r\n=lost\r\n[Broken\r\nKey=in broken\r\n[config]\r\nLater=x\r\n";
  // The name differs in case from hand.ini on disk and must still find it.
  CIniFile ini(L"HAND.INI");
  // Blanks around the key and the value are dropped.
  EXPECT_EQ(ini.ReadString(L"CONFIG", L"ordername", L""), L"A-17");
  EXPECT_EQ(ini.ReadString(L"Config", L"Path", L""), L"C:\\fw\\pkg.zip");
  EXPECT_EQ(ini.ReadString(L"Config", L"garbage line", L"none"), L"none");
  EXPECT_EQ(ini.ReadString(L"Config", L"Big", L"").GetLength(), 4095);
  EXPECT_EQ(ini.ReadString(L"Broken", L"Key", L""), L"in broken");
  // Later stands under a second [config] header, so the search must go on past the first section
  // of that name.
  EXPECT_EQ(ini.ReadString(L"Config", L"Later", L""), L"x");
  // Rewriting one key keeps every other line.
  ini.WriteString(L"config", L"OrderName", L"B-2");
  std::string after = ReadAll(Native("hand.ini"));
  EXPECT_NE(after.find("; made by hand\r\n"), std::string::npos);
  EXPECT_NE(after.find("OrderName=B-2\r\n"), std::string::npos);
  EXPECT_NE(after.find("garbage line\r\n"), std::string::npos);
  // Reads cut this value to 4095 characters, but rewriting another key must keep all 10000 in the
  // file.
  EXPECT_NE(after.find(longLine + "\r\n"), std::string::npos);
  EXPECT_EQ(ini.ReadString(L"Config", L"OrderName", L""), L"B-2");
}

}  // namespace
