/*
 * Checks where formatted text ends up and where it is cut. ConsoleForced picks the log's route,
 * and BoxRecorder catches message boxes. Console lines and the exception class keep their full
 * length, while message boxes and CPlinthorexception::Format stop at 1023 characters.
 */
#include <gtest/gtest.h>

#include "plinthor/util/plinthor_exception.h"
#include "test_support.h"

TEST(PlinthorLog, ConsoleRoutePrintsTheWholeLine) {
  ConsoleForced console(1);
  std::wstring longText(1500, L'x');
  testing::internal::CaptureStdout();
  // Ten characters and the newline make 11.
  EXPECT_EQ(PrintLog(L"value %d %s\n", 5, L"ok"), 11);
  EXPECT_EQ(PrintLog(L"%s", longText.c_str()), 1500);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "value 5 ok\n" + std::string(1500, 'x'));
}

// This program does not export PrintPlinthorLog: without a console the line is dropped.
TEST(PlinthorLog, WithoutConsoleOrHostExportTheLineIsDropped) {
  ConsoleForced console(0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The loss shows only in the result, -1; neither output stream gets a word.
  EXPECT_EQ(PrintLog(L"lost %d\n", 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PlinthorLog, MessageBoxTextIsCutAt1023Characters) {
  BoxRecorder boxes;
  std::wstring longText(1100, L'y');
  EXPECT_EQ(MessageBoxPrintf(L"\nPlinthor exception:\n%s\n\n", L"bad BLF"), IDOK);
  // The box is still shown, with the last 77 of the 1100 characters missing.
  MessageBoxPrintf(L"%s", longText.c_str());
  ASSERT_EQ(boxes.texts.size(), 2u);
  EXPECT_EQ(boxes.texts[0], L"\nPlinthor exception:\nbad BLF\n\n");
  EXPECT_EQ(boxes.texts[1], std::wstring(1023, L'y'));
}

TEST(PlinthorException, CarriesItsTextThroughCopies) {
  try {
    throw CPlinthorexception::Format(L"Unknown platform type %d", 7);
  } catch (const CPlinthorexception& e) {
    CPlinthorexception copy(e);
    EXPECT_EQ(copy.GetText(), L"Unknown platform type 7");
  }
  std::wstring longText(2000, L'z');
  // The limit belongs to Format.
  EXPECT_EQ(CPlinthorexception::Format(L"%s", longText.c_str()).GetText().size(), 1023u);
  EXPECT_EQ(CPlinthorexception(longText).GetText().size(), 2000u);  // the class puts no limit
}

TEST(PlinthorLog, CloseFileIfOpen) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // The call sets the caller's pointer to null, so repeating it closes nothing twice and returns 0
  // again.
  EXPECT_EQ(CloseFileIfOpen(f), 0);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(CloseFileIfOpen(f), 0);
  EXPECT_EQ(f, nullptr);
}
