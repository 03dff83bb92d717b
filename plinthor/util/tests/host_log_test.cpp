// This program exports PrintPlinthorLog, as the host program Downloads does: without a console
// the library's log lines reach it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "plinthor/util/plinthor_exception.h"

namespace {
// Global because the exported function receives only the line and no context; ConsoleForced
// empties it for each test.
std::vector<std::u16string> g_lines;
}

// C linkage keeps the name unmangled, and default visibility lets it be found by name at run time.
extern "C" __attribute__((visibility("default"))) void PrintPlinthorLog(const char16_t* line) {
  g_lines.emplace_back(line);
}

namespace {
struct ConsoleForced {
  explicit ConsoleForced(int present) {
    plinthor::SetConsolePresence(present);
    g_lines.clear();
  }
  ~ConsoleForced() { plinthor::SetConsolePresence(-1); }
};
}  // namespace

TEST(PlinthorHostLog, LinesReachTheHostExactly) {
  ConsoleForced console(0);
  // The result counts characters, not bytes: 10 + 6 + 27 = 43, with the accented letter as one.
  EXPECT_EQ(PrintLog(L"Open file %s failed when get file size.", L"a\u00e9.bin"), 43);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0], u"Open file a\u00e9.bin failed when get file size.");
}

TEST(PlinthorHostLog, LongLinesAreCutAt1023Characters) {
  ConsoleForced console(0);
  struct Case {
    size_t length;
    int result;
    size_t received;
  } cases[] = {{1022, 1022, 1022}, {1023, 1023, 1023}, {1024, -1, 1023}, {5000, -1, 1023}};
  // 1023 still fits. At 1024 the result is -1, yet the host gets the first 1023 characters, so -1
  // does not mean that nothing arrived.
  for (const auto& c : cases) {
    g_lines.clear();
    std::wstring text(c.length, L'q');
    EXPECT_EQ(PrintLog(L"%s", text.c_str()), c.result) << c.length;
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].size(), c.received) << c.length;
  }
}

TEST(PlinthorHostLog, WithAConsoleTheHostIsNotCalled) {
  ConsoleForced console(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(PrintLog(L"to the console\n"), 15);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "to the console\n");
  EXPECT_TRUE(g_lines.empty());
}

#ifdef DOWNLOADS_PROGRAM
TEST(PlinthorHostLog, DownloadsExportsTheLogRoute) {
  // nm -D lists the dynamic symbols, and " T " marks a global one in the code section.
  platform::ProcessResult r = platform::RunProcess({"nm", "-D", "--defined-only", DOWNLOADS_PROGRAM});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find(" T PrintPlinthorLog\n"), std::string::npos) << r.output;
}
#endif
