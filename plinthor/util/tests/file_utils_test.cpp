/*
 * Checks the path, folder, file, number and text helpers, mostly on real files inside a
 * TempProgramFolder, which makes a fresh folder, registers it as the program folder and removes
 * the tree when the test ends. Files are prepared and inspected through root.Native (slashes,
 * UTF-8), while the helpers get root.Win (wide text, backslash before the leaf), so both spellings
 * must reach the same file. Refusals show up as return values, as stdout captured under
 * ConsoleForced, or as texts in a BoxRecorder. Those two guards change shared state in their
 * constructors, so they must be alive before the call whose output is checked.
 */
#include "plinthor/util/file_utils.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plinthor/util/plinthor_exception.h"
#include "test_support.h"

namespace {

// lstat does not follow a final link, so a link counts as existing even when its target is gone,
// and one left behind by a delete is noticed.
bool Exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// Makes a file impossible to delete (the immutable flag, which binds root as well); false when
// the file system cannot do it.
bool SetImmutable(const std::string& path, bool on) {
  // Read-only access is enough for the flag calls and is the only kind that works when clearing
  // the flag, because an immutable file cannot be opened for writing.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    // Only the one bit changes; the other flags just read are written back as they were.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

}  // namespace

TEST(PathHelpers, CuttingPaths) {
  EXPECT_EQ(GetParentFolder(L"a\\b\\c.bin"), L"a\\b");
  EXPECT_EQ(GetParentFolder(L"/x/y/c.bin"), L"/x/y");
  // Without a separator nothing is cut and the whole text comes back, so the result is not proof
  // that the path had a folder.
  EXPECT_EQ(GetParentFolder(L"c.bin"), L"c.bin");
  // Either separator counts and the last one wins: only "\c" is cut from "a/b\c".
  EXPECT_EQ(GetFolderOfPath(L"a/b\\c"), L"a/b");
  // The name is shortened in place, so this has to be a writable array and not a literal.
  wchar_t name[] = L"x\\y\\file.bin";
  StripFolderPart(name);
  EXPECT_STREQ(name, L"file.bin");
  StripFolderPart(nullptr);
  EXPECT_TRUE(IsRelativePath(L"a\\b.bin"));
  // Two leading backslashes count as relative here, while a drive letter or a leading slash does
  // not.
  EXPECT_TRUE(IsRelativePath(L"\\\\server\\share"));
  EXPECT_FALSE(IsRelativePath(L"C:\\x"));
  EXPECT_FALSE(IsRelativePath(L"/x"));
  EXPECT_FALSE(IsShellRelativePath(L"\\x"));
  // The ".." cancels "dir" and the backslashes become slashes: /base/dir plus ..\img\a.bin gives
  // /base/img/a.bin.
  EXPECT_EQ(CombineIfRelative(L"/base/dir", L"..\\img\\a.bin"), L"/base/img/a.bin");
  EXPECT_EQ(CombineIfRelative(L"/base", L"/abs/a.bin"), L"/abs/a.bin");
}

TEST(PathHelpers, RelativePathBetweenTwoFiles) {
  struct Case {
    const wchar_t* path;
    const wchar_t* base;
    const wchar_t* relative;
  } cases[] = {
      {L"D:\\x\\y.bin", L"D:\\x\\z.blf", L"y.bin"},
      {L"D:\\x\\y.bin", L"E:\\x\\z.blf", L"D:\\x\\y.bin"},  // another drive: unchanged
      {L"/t/x/y.bin", L"/t/x/z.blf", L"y.bin"},
      {L"/t/x/sub/y.bin", L"/t/x/z.blf", L"sub\\y.bin"},
      {L"/t/y.bin", L"/t/x/z.blf", L"..\\y.bin"},
      {L"/T/X/y.bin", L"/t/x/z.blf", L"y.bin"},  // Windows compares without case
  };
  // The base is a file, so its last part is dropped first: /t/x/z.blf stands for /t/x, and
  // /t/y.bin is then one step up, "..\y.bin". Results use backslashes even when both inputs use
  // slashes.
  for (const auto& c : cases) EXPECT_EQ(GetRelativePath(c.path, c.base), c.relative) << c.path;
}

TEST(PathHelpers, SetAbsolutePathAgainstTheExeFolder) {
  TempProgramFolder root;
  // mkdir makes one level per call, so the parent has to come before bin and out.
  ASSERT_EQ(mkdir(root.Native("tool").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(root.Native("tool/bin").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(root.Native("tool/out").c_str(), 0777), 0);
  platform::SetProgramFolder(CString(root.Win(L"tool\\bin").c_str()));
  std::wstring cwd = GetCurrentFolder();
  const std::wstring bin = root.path() + L"\\tool\\bin";

  std::wstring p;
  // An empty path succeeds and stays empty; it does not turn into the program folder.
  EXPECT_TRUE(SetAbsolutePath(p, false));
  EXPECT_EQ(p, L"");
  for (const wchar_t* unchanged : {L"C:\\x\\y.bin", L"/x/y.bin"}) {
    p = unchanged;
    EXPECT_TRUE(SetAbsolutePath(p, false));
    EXPECT_EQ(p, unchanged);
  }
  p = L"..\\out\\a.bin";
  EXPECT_TRUE(SetAbsolutePath(p, false));
  // Resolved from tool/bin: "bin" and ".." cancel, leaving tool/out/a.bin. The call passes false,
  // so it relies on tool/out having been made above.
  EXPECT_EQ(p, root.path() + L"/tool/out/a.bin");
  EXPECT_EQ(GetCurrentFolder(), cwd);  // the process's current folder is never changed

  p = L"new\\a.bin";
  EXPECT_TRUE(SetAbsolutePath(p, true));
  // With true, the missing folder below the program folder is created on the way.
  EXPECT_TRUE(IsFolder(bin + L"\\new"));
  EXPECT_EQ(p, root.path() + L"/tool/bin/new/a.bin");
  p = L"a.bin";
  EXPECT_TRUE(SetAbsolutePath(p, true));
  EXPECT_EQ(p, bin + L"/a.bin");

  // A folder that is missing and not to be created cannot be entered: a clear failure.
  ConsoleForced console;
  testing::internal::CaptureStdout();
  p = L"missing\\a.bin";
  EXPECT_FALSE(SetAbsolutePath(p, false));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "SetAbsolutePath failed.\n");
  // After a failure the argument still holds the caller's text.
  EXPECT_EQ(p, L"missing\\a.bin");
  platform::SetProgramFolder(CString(root.path().c_str()));
}

TEST(FolderHelpers, CreateFolderMakesEveryMissingParent) {
  TempProgramFolder root;
  BoxRecorder boxes;
  // One call makes all three levels, and the trailing backslash does no harm.
  EXPECT_TRUE(CreateFolder(root.Win(L"a\\b\\c\\")));
  EXPECT_TRUE(IsFolder(root.Win(L"a\\b\\c")));
  // A folder that is already there is a success, so the call can be repeated; a file of that name,
  // below, is refused.
  EXPECT_TRUE(CreateFolder(root.Win(L"a\\b\\c")));
  WriteBytes(root.Native("file"), "x");
  EXPECT_FALSE(CreateFolder(root.Win(L"file")));
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], L"File " + root.Win(L"file") + L" has exist,don't create the same name folder");
  // A file in the way of a parent: the system's reason is shown.
  EXPECT_FALSE(CreateFolder(root.Win(L"file\\sub")));
  ASSERT_EQ(boxes.texts.size(), 2u);
  // rfind with position 0 is a starts-with test; the system's reason after the prefix is left
  // open.
  EXPECT_EQ(boxes.texts[1].rfind(L"Create Folder Failed:", 0), 0u);
}

TEST(FolderHelpers, DeleteTempFolderRemovesTheTreeButNeverFollowsLinks) {
  TempProgramFolder root;
  ASSERT_TRUE(CreateFolder(root.Win(L"temp\\sub\\deeper")));
  ASSERT_TRUE(CreateFolder(root.Win(L"outside")));
  WriteBytes(root.Native("outside/keep.bin"), "precious");
  WriteBytes(root.Native("temp/ro.bin"), "r");
  // A read-only file must not stop the removal of the tree.
  chmod(root.Native("temp/ro.bin").c_str(), 0444);
  WriteBytes(root.Native("temp/sub/deeper/x.bin"), "x");
  // The link sits deep in the tree and leads to a folder outside it. A delete that went through it
  // would take keep.bin along, which the last read of that file would show.
  ASSERT_EQ(symlink(root.Native("outside").c_str(), root.Native("temp/sub/link").c_str()), 0);
  ASSERT_EQ(symlink(root.Native("outside/keep.bin").c_str(), root.Native("temp/filelink").c_str()), 0);

  EXPECT_TRUE(DeleteTempFolder(root.Win(L"temp"), true));
  EXPECT_FALSE(Exists(root.Native("temp")));
  EXPECT_EQ(ReadBytes(root.Native("outside/keep.bin")), "precious");

  // Emptying without removing the folder itself.
  ASSERT_TRUE(CreateFolder(root.Win(L"t2\\s")));
  EXPECT_TRUE(DeleteTempFolder(root.Win(L"t2"), false));
  EXPECT_TRUE(IsFolder(root.Win(L"t2")));
  EXPECT_FALSE(Exists(root.Native("t2/s")));
}

TEST(FolderHelpers, DeleteTempFolderReportsWhatCannotBeDeleted) {
  TempProgramFolder root;
  ASSERT_TRUE(CreateFolder(root.Win(L"temp")));
  WriteBytes(root.Native("temp/stuck.bin"), "s");
  // Setting the flag needs privileges and support from the file system, so the test is skipped
  // where it cannot be set.
  if (!SetImmutable(root.Native("temp/stuck.bin"), true)) GTEST_SKIP() << "no immutable files here";
  EXPECT_FALSE(DeleteTempFolder(root.Win(L"temp"), true));
  ConsoleForced console;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(DeleteFolderIfPresent(root.Win(L"temp")));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "DeleteTempFolder failed\n");
  // The flag has to go before the test ends, or the destructor of root could not remove the file
  // either. The success that follows shows that the flag alone caused the failures.
  SetImmutable(root.Native("temp/stuck.bin"), false);
  EXPECT_TRUE(DeleteFolderIfPresent(root.Win(L"temp")));
  EXPECT_TRUE(DeleteFolderIfPresent(root.Win(L"temp")));  // absent: nothing to do
}

TEST(FolderHelpers, WriteTestUsesNoPredictableNameAndKeepsFiles) {
  TempProgramFolder root;
  // The second argument is true for a folder and false for a single file; a null folder passes as
  // writable.
  EXPECT_TRUE(IsFolderWritable(nullptr, true));
  // A link planted under the old fixed test name is neither followed nor removed.
  WriteBytes(root.Native("victim"), "victim data");
  ASSERT_EQ(symlink(root.Native("victim").c_str(), root.Native("quorvel_testfile").c_str()), 0);
  EXPECT_TRUE(IsFolderWritable(root.path().c_str(), true));
  EXPECT_EQ(ReadBytes(root.Native("victim")), "victim data");
  EXPECT_TRUE(Exists(root.Native("quorvel_testfile")));
  EXPECT_FALSE(IsFolderWritable(root.Win(L"no\\such").c_str(), true));
  // A file: an existing one keeps its content; a missing one is tried and left absent.
  EXPECT_TRUE(IsFolderWritable(root.Win(L"victim").c_str(), false));
  EXPECT_EQ(ReadBytes(root.Native("victim")), "victim data");
  EXPECT_TRUE(IsFolderWritable(root.Win(L"fresh.bin").c_str(), false));
  EXPECT_FALSE(Exists(root.Native("fresh.bin")));
  EXPECT_FALSE(IsFolderWritable(root.Win(L"quorvel_testfile").c_str(), false));  // a link is not opened
  auto items = platform::ListFolder(CString(root.path().c_str()));
  // A probe file that was not removed, or fresh.bin, would raise the count to 3.
  EXPECT_EQ(items.size(), 2u);  // victim and the planted link, nothing left behind
}

TEST(FileHelpers, CopyNeverEmptiesTheSourceAndReportsFailures) {
  TempProgramFolder root;
  ConsoleForced console;
  ASSERT_TRUE(CreateFolder(root.Win(L"d")));
  WriteBytes(root.Native("d/src.bin"), "source bytes");
  // A hard link is a second name of the same file, so comparing path texts cannot reveal that
  // source and target are one.
  ASSERT_EQ(link(root.Native("d/src.bin").c_str(), root.Native("d/hard.bin").c_str()), 0);
  testing::internal::CaptureStdout();
  struct Case {
    std::wstring target;
  } same[] = {{root.Win(L"d\\src.bin")}, {root.Win(L"d\\.\\src.bin")}, {root.Win(L"d\\\\src.bin")},
              {root.Win(L"D\\SRC.BIN")}, {root.Win(L"d\\hard.bin")}};
  // Each target is the source itself: the same path, a "." step, a doubled separator, other letter
  // case, and the hard link. Opening such a target with truncation would destroy the bytes before
  // they are read.
  for (const auto& c : same) {
    EXPECT_TRUE(CopyFileStream(root.Win(L"d\\src.bin"), c.target));
    EXPECT_EQ(ReadBytes(root.Native("d/src.bin")), "source bytes");
  }
  EXPECT_TRUE(CopyFileStream(root.Win(L"d\\src.bin"), root.Win(L"d\\copy.bin")));
  EXPECT_EQ(ReadBytes(root.Native("d/copy.bin")), "source bytes");
  EXPECT_FALSE(CopyFileStream(root.Win(L"d\\missing.bin"), root.Win(L"d\\never.bin")));
  // A source that cannot be opened must not leave an empty target.
  EXPECT_FALSE(Exists(root.Native("d/never.bin")));
  // A full disk: the copy fails instead of reporting success.
  EXPECT_FALSE(CopyFileStream(root.Win(L"d\\src.bin"), L"/dev/full"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error: Fail to open the source file. " + platform::WideToUtf8(root.Win(L"d\\missing.bin")) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Error: Fail to write file. /dev/full"), std::string::npos) << out;

  // Neither "new" nor "place" exists yet; both are made and the file keeps its name.
  EXPECT_TRUE(CopyFileToFolder(root.Win(L"d\\src.bin"), root.Win(L"new\\place")));
  EXPECT_EQ(ReadBytes(root.Native("new/place/src.bin")), "source bytes");
  WriteBytes(root.Native("crlf.txt"), "a\r\nb\r\n");
  // The target comes first here, the reverse of CopyFileStream.
  EXPECT_TRUE(CopyTextWithoutCarriageReturns(root.Win(L"lf.txt").c_str(), root.Win(L"crlf.txt").c_str()));
  EXPECT_EQ(ReadBytes(root.Native("lf.txt")), "a\nb\n");
  EXPECT_FALSE(CopyTextWithoutCarriageReturns(nullptr, root.Win(L"crlf.txt").c_str()));
}

TEST(FileHelpers, MovesAndDeletes) {
  TempProgramFolder root;
  WriteBytes(root.Native("a.bin"), "a");
  WriteBytes(root.Native("b.bin"), "b");
  EXPECT_FALSE(MoveFileTo(root.Win(L"a.bin"), root.Win(L"b.bin")));  // a move never replaces
  // This move also proves that the refused one above left a.bin in place.
  EXPECT_TRUE(MoveFileTo(root.Win(L"a.bin"), root.Win(L"c.bin")));
  EXPECT_EQ(ReadBytes(root.Native("c.bin")), "a");
  ASSERT_TRUE(CreateFolder(root.Win(L"src\\inner")));
  WriteBytes(root.Native("src/inner/f"), "f");
  ASSERT_TRUE(CreateFolder(root.Win(L"dst")));
  // The source folder lands inside the target under its own name: dst/src/inner/f, not
  // dst/inner/f.
  EXPECT_TRUE(MoveFolder(root.Win(L"src"), root.Win(L"dst")));  // into an existing folder
  EXPECT_EQ(ReadBytes(root.Native("dst/src/inner/f")), "f");
  chmod(root.Native("c.bin").c_str(), 0444);
  EXPECT_TRUE(IsReadOnlyFile(root.Win(L"c.bin")));
  DeleteFileForce(root.Win(L"c.bin"));
  EXPECT_FALSE(FileExists(root.Win(L"c.bin")));
}

TEST(FileHelpers, SizesPast4GiBFailClearlyIn32Bits) {
  TempProgramFolder root;
  ConsoleForced console;
  WriteBytes(root.Native("small.bin"), std::string(1234, 'x'));
  ASSERT_EQ(truncate(root.Native("small.bin").c_str(), 1234), 0);
  WriteBytes(root.Native("huge.bin"), "");
  ASSERT_EQ(truncate(root.Native("huge.bin").c_str(), 5ll << 30), 0);  // sparse: no disk used
  uint32_t s32 = 0;
  uint64_t s64 = 0;
  EXPECT_TRUE(GetFileSize32(root.Win(L"small.bin"), s32));
  EXPECT_EQ(s32, 1234u);
  testing::internal::CaptureStdout();
  // A marker value: failing calls must leave the output alone. Cutting 5 GiB to 32 bits would give
  // 1073741824 instead.
  s32 = 7;
  EXPECT_FALSE(GetFileSize32(root.Win(L"huge.bin"), s32));
  EXPECT_EQ(s32, 7u);
  EXPECT_FALSE(GetFileSize32(root.Win(L"none.bin"), s32));
  EXPECT_FALSE(GetFileSize64(root.Win(L"none.bin"), s64));
  // There is no separate error result, only 0.
  EXPECT_EQ(QueryFileSize(root.Win(L"none.bin")), 0u);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("is 4 GiB or larger"), std::string::npos);
  EXPECT_NE(out.find("failed when get file size."), std::string::npos);
  EXPECT_NE(out.find("Get file size failed: "), std::string::npos);
  EXPECT_NE(out.find("failed,Errorcode:2"), std::string::npos);
  EXPECT_TRUE(GetFileSize64(root.Win(L"huge.bin"), s64));
  EXPECT_EQ(s64, 5ull << 30);
  EXPECT_EQ(QueryFileSize(root.Win(L"huge.bin")), 5ull << 30);
  // The size call also closes f, so f must not be used or closed afterwards.
  FILE* f = plinthor::OpenFile(root.Win(L"small.bin"), "rb");
  EXPECT_EQ(GetOpenFileSizeAndClose(f), 1234);
}

TEST(NumberHelpers, TextToNumberAndTextToQword) {
  struct N {
    const wchar_t* text;
    uint32_t value;
  } numbers[] = {{L"0X1f", 31}, {L"017", 15}, {L"abc", 0}, {L"-2", 0xFFFFFFFEu}, {L"25", 25}};
  // The prefix picks the base: 0X1f is 16 + 15 = 31 and 017 is octal, 8 + 7 = 15. "-2" wraps to
  // 2^32 - 2, and text without a number gives 0, just as a real zero would.
  for (const auto& c : numbers) EXPECT_EQ(TextToNumber(c.text), c.value) << c.text;
  struct Q {
    const wchar_t* text;
    uint64_t value;
  } qwords[] = {
      {L" 0x1234567890 ", 0x1234567890ull},
      {L"0xFFFFFFFFFF", 0xFFFFFFFFFFull},
      {L"0xffffffff", 0xFFFFFFFFull},
      {L"0xFFFFffff", 0xFFFFFFFFull},
      {L"25", 25},
      {L"nothing", 0},
      // The all-ones markers count only as whole texts: these are valid 40/48-bit addresses.
      {L"0xFFFFFFFF00", 0xFFFFFFFF00ull},
      {L"0xFFFFFFFFFF00", 0xFFFFFFFFFF00ull},
      {L"0xffffffff10", 0xFFFFFFFF10ull},
  };
  for (const auto& c : qwords) EXPECT_EQ(TextToQword(c.text), c.value) << c.text;
  // Padded to at least ten hex digits, so 18 (0x12) gets eight zeros; the eleven-digit value below
  // is not cut.
  EXPECT_EQ(QwordToHexText(18), L"0x0000000012");
  EXPECT_EQ(QwordToHexText(0x123456789ABull), L"0x123456789AB");
}

TEST(TextHelpers, TrimsAndAnsiText) {
  wchar_t text[] = L"\t a \r\n";
  // A leading tab stops the trimming at the front, so it and the blank after it stay; the trailing
  // blank, CR and LF go.
  EXPECT_STREQ(TrimSpaces(text), L"\t a");
  wchar_t text2[] = L" \n x y \n";
  EXPECT_STREQ(TrimSpaces(text2), L"x y");
  std::wstring line = L"  value \r\n";
  TrimLine(line);
  EXPECT_EQ(line, L"value");
  wchar_t buffer[4096] = L"untouched";
  // The three bytes are the UTF-8 form of U+4E2D; the next call gets the same character as two
  // code page bytes.
  EXPECT_TRUE(AnsiToWide("Everything is Ok \xe4\xb8\xad", buffer));
  EXPECT_STREQ(buffer, L"Everything is Ok \u4e2d");
  EXPECT_TRUE(AnsiToWide("\xd6\xd0", buffer));  // not UTF-8: the ANSI code page (936)
  EXPECT_STREQ(buffer, L"\u4e2d");
  // 4096 characters and the terminator need 4097 places, one more than the buffer has. The call
  // refuses and writes nothing.
  std::string tooLong(4096, 'a');
  wcscpy(buffer, L"untouched");
  EXPECT_FALSE(AnsiToWide(tooLong.c_str(), buffer));
  EXPECT_STREQ(buffer, L"untouched");
}
