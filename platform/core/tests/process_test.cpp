/*
 * Runs real child processes through RunProcess and StartDetached and checks what comes back: exit
 * code, output, ending signal, and the flags for a time limit or a stop. The children are mostly
 * small sh scripts, so a POSIX shell and sleep must be present. The tests on waiting compare a
 * steady clock with a bound below the child's own sleep, which a call that waited too long would
 * pass. Tests that need files or a program folder hold a TempProgramFolder for their whole length.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>

#include "platform/clock.h"
#include "platform/process.h"
#include "test_folder.h"

using namespace platform;

TEST(Process, RunsFromAnArgumentVectorAndReadsOutput) {
  // An argument with shell characters reaches the program as it is.
  auto r = RunProcess({"sh", "-c", "printf '%s|' \"$1\"; echo err >&2; exit 3", "sh", "a b; $(x) `y`"});
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.output, "a b; $(x) `y`|err\n");
  EXPECT_FALSE(r.timedOut);
}

TEST(Process, TimeLimitKillsOurChild) {
  std::string chunks;
  ProcessOptions o;
  o.timeoutMs = 300;
  o.onOutput = [&](const std::string& c) { chunks += c; };
  auto t0 = std::chrono::steady_clock::now();
  // exec puts sleep in the shell's place, so the kill hits the process that holds the output and
  // no grandchild stays behind.
  auto r = RunProcess({"sh", "-c", "echo started; exec sleep 30"}, o);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(chunks, "started\n");
  EXPECT_LT(ms, 5000);
}

TEST(Process, StopFlagEndsTheChild) {
  std::atomic<int> polls{0};
  ProcessOptions o;
  // False for polls 1 to 3 and true from the fourth.
  o.shouldStop = [&] { return ++polls > 3; };
  auto r = RunProcess({"sleep", "30"}, o);
  EXPECT_TRUE(r.stopped);
  EXPECT_NE(r.signal, 0);
}

TEST(Process, ReturnsWhenTheChildEndsEvenIfItsChildKeepsTheOutputOpen) {
  auto t0 = std::chrono::steady_clock::now();
  // The background sleep inherits the output and holds it open for 3 seconds; waiting for end of
  // file would break the 2 second bound.
  auto r = RunProcess({"sh", "-c", "sleep 3 & echo done"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "done\n");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
}

TEST(Process, MissingProgramIsAClearError) {
  auto r = RunProcess({"no-such-program-here"});
  EXPECT_FALSE(r.started);
  EXPECT_NE(r.error.find("no-such-program-here"), std::string::npos);
  EXPECT_FALSE(RunProcess({}).started);
}

TEST(Process, FindProgramLooksBesideTheProgramFirst) {
  TempProgramFolder t;
  std::string tool = t.Native("7z");
  std::ofstream(tool) << "#!/bin/sh\necho beside \"$@\"\n";
  chmod(tool.c_str(), 0755);
  EXPECT_EQ(FindProgram("7z"), tool);
  EXPECT_EQ(FindProgram("7z.exe"), tool);
  EXPECT_EQ(FindProgram("sh").substr(0, 1), "/");
  EXPECT_EQ(FindProgram("surely-not-a-program"), "");
  auto r = RunProcess({"7z.exe", "x", "-y"});
  EXPECT_EQ(r.output, "beside x -y\n");
  ProcessOptions o;
  o.workingFolder = t.native();
  o.environment = {"SUITE_PROBE=42"};
  r = RunProcess({"sh", "-c", "pwd; echo $SUITE_PROBE"}, o);
  EXPECT_EQ(r.output, t.native() + "\n42\n");
}

TEST(Process, StartDetachedDoesNotWait) {
  TempProgramFolder t;
  std::string mark = t.Native("mark");
  auto t0 = std::chrono::steady_clock::now();
  // The path follows the script in the vector, so sh sees it as $0 and it needs no quoting.
  EXPECT_TRUE(StartDetached({"sh", "-c", "sleep 0.2; echo > \"$0\"", mark}));
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count(), 150);
  for (int i = 0; i < 100 && !PathExists(CString(mark.c_str())); ++i) SleepMs(50);
  EXPECT_TRUE(PathExists(CString(mark.c_str())));
  EXPECT_FALSE(StartDetached({"no-such-program-here"}));
}
