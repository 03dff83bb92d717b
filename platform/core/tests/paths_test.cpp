/*
 * Checks how Windows paths are mapped to native ones, and the file helpers built on that mapping.
 * Tests work in a temporary program folder with known names on disk, and then ask for them with
 * other case, separators or Windows-style program and library names.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/paths.h"
#include "test_folder.h"

using namespace platform;

namespace {
// The temporary stream closes at the end of the statement, so the file exists when this returns.
void Touch(const std::string& p, const std::string& text = "x") { std::ofstream(p) << text; }
}  // namespace

TEST(Paths, NativePathMapsSeparatorsCaseAndWindowsNames) {
  TempProgramFolder t;
  ASSERT_EQ(mkdir(t.Native("Images").c_str(), 0777), 0);
  Touch(t.Native("Images/Boot.BIN"));
  Touch(t.Native("Ostrel"));
  Touch(t.Native("libBrantle.so"));
  struct Case {
    const wchar_t* win;
    const char* native;
  } cases[] = {
      {L"\\Images\\Boot.BIN", "Images/Boot.BIN"},  // as written
      {L"\\images\\boot.bin", "Images/Boot.BIN"},  // without case
      {L"\\IMAGES\\new.txt", "Images/new.txt"},     // missing leaf keeps its name
      {L"\\Ostrel.exe", "Ostrel"},                  // X.exe names program X
      {L"\\Brantle.dll", "libBrantle.so"},          // X.dll names libX.so
      {L"\\brantle.DLL", "libBrantle.so"},
      {L"\\nope\\deeper\\f.txt", "nope/deeper/f.txt"},
      {L"\\\\Images\\\\Boot.BIN", "Images/Boot.BIN"},  // doubled separators
      {L"\\images\\..\\IMAGES\\boot.bin", "Images/../Images/Boot.BIN"},
  };
  // Each part of a path is matched on its own: existing parts take their spelling from disk, and
  // missing ones keep the caller's. The ".." is kept rather than folded, so "images\..\IMAGES"
  // becomes "Images/../Images".
  for (const auto& c : cases)
    EXPECT_EQ(NativePath(t.path() + c.win), t.Native(c.native)) << WideToUtf8(c.win);
}

TEST(Paths, ProgramFolderAndModuleFileName) {
  EXPECT_FALSE(ProgramFolder().IsEmpty());
  EXPECT_NE(ProgramFolder().Right(1), L"/");
  {
    TempProgramFolder t;
    EXPECT_EQ(ProgramFolder(), t.path());
    wchar_t buf[MAX_PATH];
    DWORD n = GetModuleFileName(nullptr, buf, MAX_PATH);
    EXPECT_GT(n, 0u);
    EXPECT_EQ(CString(buf).Left(t.path().GetLength()), t.path());
    wchar_t small[5];
    // A short buffer gets four characters and a NUL, and the result counts the four.
    EXPECT_EQ(GetModuleFileName(nullptr, small, 5), 4u);
    EXPECT_EQ(small[4], L'\0');
  }
}

TEST(Paths, FileHelpers) {
  TempProgramFolder t;
  EXPECT_TRUE(CreateFolder(t.Win(L"LOG\\2026\\12")));
  EXPECT_TRUE(IsFolder(t.Win(L"log\\2026")));
  // The explicit length of 7 keeps the NUL in the middle, which shows that reading and writing go
  // by size, not by terminator.
  EXPECT_TRUE(WriteFileBytes(t.Win(L"LOG\\a.bin"), std::string("abc\0def", 7)));
  EXPECT_EQ(FileSize(t.Win(L"log\\A.BIN")), 7);
  EXPECT_EQ(FileSize(t.Win(L"log\\missing")), -1);
  std::string bytes;
  EXPECT_TRUE(ReadFileBytes(t.Win(L"Log\\a.bin"), bytes));
  EXPECT_EQ(bytes, std::string("abc\0def", 7));
  EXPECT_TRUE(WriteFileBytes(t.Win(L"LOG\\b.txt"), "b"));
  auto all = ListFolder(t.Win(L"LOG"));
  // The folder holds "2026", a.bin and b.txt; the subfolder is expected first.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_TRUE(all[0].folder);  // "2026"
  auto bins = ListFolder(t.Win(L"LOG\\*.BIN"));
  ASSERT_EQ(bins.size(), 1u);
  // The pattern ignores case, but the name comes back as it is spelled on disk.
  EXPECT_EQ(bins[0].name, L"a.bin");
  EXPECT_TRUE(ListFolder(t.Win(L"nowhere")).empty());
  EXPECT_TRUE(RemoveTree(t.Win(L"LOG")));
  EXPECT_FALSE(PathExists(t.Win(L"LOG")));
}

TEST(Paths, WildcardMatchTable) {
  struct Case {
    const wchar_t* pattern;
    const wchar_t* name;
    bool match;
  } cases[] = {
      {L"*", L"anything", true},        {L"*.bin", L"A.BIN", true},   {L"*.bin", L"a.bin.txt", false},
      {L"?.txt", L"a.txt", true},       {L"?.txt", L"ab.txt", false}, {L"*.*", L"noext", true},
      {L"a*b*c", L"axxbyyc", true},     {L"a*b*c", L"axxbyy", false}, {L"", L"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << WideToUtf8(c.pattern);
}

TEST(Paths, FolderLeafJoin) {
  EXPECT_EQ(PathFolder(L"a\\b\\c.txt"), L"a\\b");
  EXPECT_EQ(PathLeaf(L"a\\b\\c.txt"), L"c.txt");
  EXPECT_EQ(PathLeaf(L"c.txt"), L"c.txt");
  // Separators on both sides of the joint become one, and an empty folder adds none.
  EXPECT_EQ(PathJoin(L"a\\", L"\\b"), L"a\\b");
  EXPECT_EQ(PathJoin(L"", L"b"), L"b");
}
