#include "plinthor/util/sevenzip.h"

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/process.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"
#include "test_support.h"

namespace {

// A stand-in for the 7-Zip program beside the host program: a shell script.
void FakeTool(const TempProgramFolder& root, const std::string& body) {
  std::string path = root.Native("7z");
  WriteBytes(path, "#!/bin/sh\n" + body + "\n");
  chmod(path.c_str(), 0755);
}

std::string RealSevenZip() {
  for (const char* p : {"/usr/bin/7z", "/usr/bin/7zz"})
    if (access(p, X_OK) == 0) return p;
  return {};
}

struct PathCleared {
  PathCleared() : saved(getenv("PATH") ? getenv("PATH") : "") { setenv("PATH", "/nonexistent", 1); }
  ~PathCleared() { setenv("PATH", saved.c_str(), 1); }
  std::string saved;
};

}  // namespace

TEST(SevenZip, RoundTripWithTheRealTool) {
  std::string tool = RealSevenZip();
  ASSERT_FALSE(tool.empty()) << "7z is not installed (scripts/setup installs p7zip-full)";
  TempProgramFolder root;
  ConsoleForced console;
  ASSERT_EQ(symlink(tool.c_str(), root.Native("7z").c_str()), 0);
  // Names a command line would have mangled: blanks, a double quote, a leading '-'.
  ASSERT_TRUE(CreateFolder(root.Win(L"DownloadPackage")));
  WriteBytes(root.Native("DownloadPackage/BinFile.bin"), std::string(100000, 'b'));
  WriteBytes(root.Native("DownloadPackage/cfg file \"1\".ini"), "[cfg]\r\n");
  WriteBytes(root.Native("DownloadPackage/-sdel"), "not a switch");
  std::wstring archive = root.Win(L"-pkg \"x\".zip");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(RunSevenZipCompress(root.Win(L"DownloadPackage"), archive));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\n7z is compressing files to " + platform::WideToUtf8(archive) + ", please waiting...\n"), std::string::npos);
  EXPECT_NE(out.find("\nCompress file successfully.\n"), std::string::npos);
  EXPECT_EQ(ReadBytes(root.Native("DownloadPackage/-sdel")), "not a switch");  // sources kept

  // The archive is sound by the tool's own test.
  platform::ProcessResult check = platform::RunProcess({tool, "t", "--", root.Native("-pkg \"x\".zip")});
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_NE(check.output.find("Everything is Ok"), std::string::npos);

  EXPECT_TRUE(RunSevenZipExtract(archive, root.Win(L"TmpDownloadPackage")));
  // Extracted flat, without the stored folder.
  EXPECT_EQ(ReadBytes(root.Native("TmpDownloadPackage/BinFile.bin")), std::string(100000, 'b'));
  EXPECT_EQ(ReadBytes(root.Native("TmpDownloadPackage/cfg file \"1\".ini")), "[cfg]\r\n");
  EXPECT_EQ(ReadBytes(root.Native("TmpDownloadPackage/-sdel")), "not a switch");

  // The caller's own argument vector: a test of the archive, and a damaged one.
  EXPECT_TRUE(RunSevenZipCommand({L"t", L"--", platform::Utf8ToWide(root.Native("-pkg \"x\".zip"))}));
  WriteBytes(root.Native("bad.zip"), "PK\x03\x04 not really");
  BoxRecorder boxes;
  EXPECT_FALSE(RunSevenZipCommand({L"t", L"--", platform::Utf8ToWide(root.Native("bad.zip"))}));
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], L"7z file is damaged, or wrong network type!");
}

// A '*' or '?' in a caller's path is part of the name: the tool never picks other archives or
// files that the pattern would match.
TEST(SevenZip, WildcardsInNamesAreTakenLiterally) {
  std::string tool = RealSevenZip();
  ASSERT_FALSE(tool.empty()) << "7z is not installed (scripts/setup installs p7zip-full)";
  TempProgramFolder root;
  ConsoleForced console;
  ASSERT_EQ(symlink(tool.c_str(), root.Native("7z").c_str()), 0);
  for (const char* name : {"a1", "a*"}) {
    ASSERT_TRUE(CreateFolder(root.Win(platform::Utf8ToWide(name))));
    WriteBytes(root.Native(std::string(name) + "/" + name + ".txt"), name);
  }
  testing::internal::CaptureStdout();
  // Packing "a*" takes that folder only, not a1 too.
  EXPECT_TRUE(RunSevenZipCompress(root.Win(L"a1"), root.Win(L"p1.zip")));
  EXPECT_TRUE(RunSevenZipCompress(root.Win(L"a*"), root.Win(L"p*.zip")));
  // Unpacking "p*.zip" unpacks that archive only, not p1.zip too.
  EXPECT_TRUE(RunSevenZipExtract(root.Win(L"p*.zip"), root.Win(L"out")));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadBytes(root.Native("out/a*.txt")), "a*");
  EXPECT_FALSE(FileExists(root.Win(L"out\\a1.txt")));
  platform::ProcessResult listed = platform::RunProcess({tool, "l", "-spd", "--", root.Native("p*.zip")});
  EXPECT_EQ(listed.output.find("a1.txt"), std::string::npos) << listed.output;
}

TEST(SevenZip, EachRunnerReportsAMissingTool) {
  TempProgramFolder root;
  PathCleared noPath;
  BoxRecorder boxes;
  EXPECT_FALSE(RunSevenZipExtract(root.Win(L"a.zip"), root.Win(L"out")));
  EXPECT_FALSE(RunSevenZipCompress(root.Win(L"src"), root.Win(L"a.zip")));
  EXPECT_FALSE(RunSevenZipCommand({L"l", root.Win(L"a.zip")}));
  ASSERT_EQ(boxes.texts.size(), 3u);
  EXPECT_EQ(boxes.texts[0], L"there is no 7z.exe, please check");
  EXPECT_EQ(boxes.texts[1], L"there is no 7z.exe , please check");
  EXPECT_EQ(boxes.texts[2], L"there is no 7z.exe , please check");
}

TEST(SevenZip, ArgumentsReachTheToolUnchanged) {
  TempProgramFolder root;
  FakeTool(root, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.txt\"\necho 'Everything is Ok'");
  std::wstring archive = root.Win(L"a \"b\" -y.zip");
  EXPECT_TRUE(RunSevenZipExtract(archive, root.Win(L"out dir")));
  EXPECT_EQ(ReadBytes(root.Native("args.txt")),
            "e\n-y\n-spd\n-o" + root.Native("out dir") + "\n--\n" + root.Native("a \"b\" -y.zip") + "\n");
  EXPECT_TRUE(RunSevenZipCompress(root.Win(L"src;rm -rf x"), archive));
  EXPECT_EQ(ReadBytes(root.Native("args.txt")),
            "a\n-mx1\n-spd\n--\n" + root.Native("a \"b\" -y.zip") + "\n" + root.Native("src;rm -rf x") + "\n");
}

TEST(SevenZip, SuccessIsTheVerdictLineOnly) {
  TempProgramFolder root;
  ConsoleForced console;
  struct Case {
    const char* script;
    bool ok;
  } cases[] = {
      {"echo 'Everything is Ok'", true},
      {"echo 'Everything is Ok'; exit 2", true},  // the exit code plays no part
      {"echo 'everything is ok'", false},         // other letter case
      {"echo 'Error: no such archive'; exit 2", false},
      {"exit 0", false},
  };
  for (const auto& c : cases) {
    FakeTool(root, c.script);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunSevenZipExtract(root.Win(L"a.zip"), root.Win(L"out")), c.ok) << c.script;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Compress file failes since 7Z run failed\n") != std::string::npos, !c.ok) << c.script;
  }
}

// The output is read while the program runs: a program that prints far more than a pipe holds
// finishes, and its verdict after 1 MiB of text is still seen.
TEST(SevenZip, LargeOutputDoesNotStallTheTool) {
  TempProgramFolder root;
  FakeTool(root, "head -c 1048576 /dev/zero | tr '\\0' 'x'; echo; echo 'Everything is Ok'");
  plinthor::SetSevenZipTimeLimitMs(20000);
  uint64_t start = platform::NowMs();
  EXPECT_TRUE(RunSevenZipExtract(root.Win(L"a.zip"), root.Win(L"out")));
  EXPECT_LT(platform::NowMs() - start, 15000u);
  plinthor::SetSevenZipTimeLimitMs(0);
}

TEST(SevenZip, AToolThatNeverEndsIsKilledAtTheLimit) {
  TempProgramFolder root;
  ConsoleForced console;
  // Long enough for a loaded machine to start the script and let it print.
  plinthor::SetSevenZipTimeLimitMs(2000);
  struct Case {
    const char* script;
    bool ok;
  } cases[] = {
      {"echo working; exec sleep 1000", false},
      {"echo 'Everything is Ok'; exec sleep 1000", true},  // the verdict came before the limit
  };
  for (const auto& c : cases) {
    FakeTool(root, c.script);
    testing::internal::CaptureStdout();
    uint64_t start = platform::NowMs();
    EXPECT_EQ(RunSevenZipExtract(root.Win(L"a.zip"), root.Win(L"out")), c.ok) << c.script;
    EXPECT_LT(platform::NowMs() - start, 10000u);
    std::string out = testing::internal::GetCapturedStdout();
    size_t first = out.find("Terminate 7z.exe Process\n");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("Terminate 7z.exe Process\n", first + 1), std::string::npos) << "printed once";
  }
  plinthor::SetSevenZipTimeLimitMs(0);
}

// With no descriptor left for the output pipe the run fails with its message before starting.
// Runs in a child process: the descriptor limit is lowered there, and put back before the
// folder is removed (removing it opens the folder).
void RunWithoutDescriptors() {
  bool ran = false;
  {
    TempProgramFolder root;
    FakeTool(root, "echo Everything is Ok");
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& r) {
      std::fprintf(stderr, "box: %s\n", platform::WideToUtf8(r.text.GetString()).c_str());
      return IDOK;
    });
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    int next = dup(0);
    close(next);
    rlimit limit{static_cast<rlim_t>(next), saved.rlim_max};
    setrlimit(RLIMIT_NOFILE, &limit);
    ran = RunSevenZipExtract(root.Win(L"a.zip"), root.Win(L"out"));
    setrlimit(RLIMIT_NOFILE, &saved);
  }  // the folder goes here: _exit below runs no destructors
  std::fflush(stderr);
  _exit(ran ? 1 : 0);  // no static destructors in the child: the test harness owns them
}

TEST(SevenZipDeathTest, APipeFailureIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunWithoutDescriptors(), ::testing::ExitedWithCode(0), "box: Create pipe unsuccessfully!");
}
