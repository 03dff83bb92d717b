// The daily log writer: the file's name, the record's bytes, appending, and no LOG folder.
#include <gtest/gtest.h>

#include <regex>

#include "controls/DailyLog.h"
#include "platform/paths.h"

namespace {

// Gives each test a fresh temporary folder as the program folder, so the log paths it checks
// resolve there. One test feeds fixed times from At to the path and record builders and compares
// exact results. The other two call WriteDailyLog, which takes no time argument, and look at what
// reached the disk. TearDown resets the program folder before the tree is removed.
class DailyLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = platform::MakeTempFolder(L"dailylog");
    // A fatal failure in SetUp keeps the test body from running without its folder.
    ASSERT_FALSE(folder.IsEmpty());
    platform::SetProgramFolder(folder);
  }
  void TearDown() override {
    platform::SetProgramFolder(L"");
    platform::RemoveTree(folder);
  }
  CString folder;
};

SYSTEMTIME At(int y, int mo, int d, int h, int mi, int s, int ms) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(y);
  t.wMonth = static_cast<WORD>(mo);
  t.wDay = static_cast<WORD>(d);
  t.wHour = static_cast<WORD>(h);
  t.wMinute = static_cast<WORD>(mi);
  t.wSecond = static_cast<WORD>(s);
  t.wMilliseconds = static_cast<WORD>(ms);
  return t;
}

}  // namespace

TEST_F(DailyLogTest, NameAndRecordOfADay) {
  struct Case {
    SYSTEMTIME when;
    const wchar_t* tag;
    const wchar_t* leaf;
    const char* text;
    std::string record;
  } cases[] = {
      {At(2024, 3, 5, 7, 8, 9, 12), L"MCU", L"2024_3_5_MCU_Log.txt", "\r\nOK\r", "[2024/03/05 07:08:09.012]---\r\nOK\r\r\n"},
      {At(2025, 12, 31, 23, 59, 59, 999), L"CAN", L"2025_12_31_CAN_Log.txt", "", "[2025/12/31 23:59:59.999]---\r\n"},
      {At(2026, 1, 10, 0, 0, 0, 0), L"BLE2", L"2026_1_10_BLE2_Log.txt", "\xB0\xA1", "[2026/01/10 00:00:00.000]---\xB0\xA1\r\n"},
  };
  // Month and day are unpadded in the file name but padded in the record: 2024_3_5 against
  // 2024/03/05, with 12 ms as .012. Line ends inside the text stay and one CR LF is added, even
  // after an empty text.
  for (const Case& c : cases) {
    EXPECT_EQ(DailyLogPath(c.tag, c.when), folder + L"\\LOG\\" + c.leaf);
    const CStringA record = DailyLogRecord(c.text, c.when);
    EXPECT_EQ(std::string(record.GetString(), static_cast<size_t>(record.GetLength())), c.record);
  }
}

TEST_F(DailyLogTest, RecordsAreAppendedToTodaysFile) {
  ASSERT_TRUE(platform::CreateFolder(folder + L"\\LOG"));
  SYSTEMTIME today;
  GetLocalTime(&today);
  WriteDailyLog("first\r\n", L"MCU");
  WriteDailyLog("second", L"MCU");
  WriteDailyLog("other", L"BLE");
  std::string bytes;
  // A run that passes midnight writes into the next day's file: look in both.
  if (!platform::ReadFileBytes(DailyLogPath(L"MCU", today), bytes)) {
    GetLocalTime(&today);
    ASSERT_TRUE(platform::ReadFileBytes(DailyLogPath(L"MCU", today), bytes));
  }
  const std::string form = R"(\[\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\]---)";
  // The match must cover the whole file, so order and stray bytes count; "first" ends in two CR
  // LF, its own and the record's.
  EXPECT_TRUE(std::regex_match(bytes, std::regex(form + "first\r\n\r\n" + form + "second\r\n"))) << bytes;
  EXPECT_EQ(platform::ListFolder(folder + L"\\LOG").size(), 2u);
}

TEST_F(DailyLogTest, WithoutALogFolderNothingIsWritten) {
  WriteDailyLog("dropped", L"MCU");
  EXPECT_FALSE(platform::PathExists(folder + L"\\LOG"));
  EXPECT_TRUE(platform::ListFolder(folder).empty());
}
