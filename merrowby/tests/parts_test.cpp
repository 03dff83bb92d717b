// The library's own rules that need no server: the server-time rewrite, the history entry and
// failure counter, the field lists.
#include <gtest/gtest.h>

#include "Station.h"

using namespace merrowby;

namespace {
// Narrow text lets the expectations compare with plain literals and print readably on failure.
std::string U8(const CString& s) { return CStringA(s).GetString(); }
}  // namespace

TEST(ServerTime, SixNumbersAreRewrittenAnythingElseStays) {
  // The number of runs decides, not their values: exactly six are rewritten. Each is only padded
  // with zeros, so year 24 becomes 0024 and is not completed to a century.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-01-05 08:30:00", "2024-01-05  08:30:00"},
      {"2024/1/5 8:30:07", "2024-01-05  08:30:07"},
      {"24-1-5 8:3:0", "0024-01-05  08:03:00"},
      {"2024-01-05 08:30", "2024-01-05 08:30"},           // five numbers
      {"2024-01-05 08:30:00:12", "2024-01-05 08:30:00:12"},  // seven
      {"2024-01-05  08:30:00", "2024-01-05  08:30:00"},   // two blanks: an empty run is a seventh number
      {"2024-xx-05 08:30:00", "2024-00-05  08:30:00"},    // a run that is no number reads as 0
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(U8(RewriteServerTime(CString(in))), out) << in;
}

TEST(History, EntryAndFailureCounter) {
  // failRec is the counter text before the call, after is the text expected behind it, and ok is
  // the expected return value.
  struct Case { const char* failRec; bool pass; const char* station; bool ok; const char* after; };
  // The counter is "station,count". A failure at the same station turns A,3 into A,4, one at
  // another station starts over at B,1, and a pass empties it. Text without exactly two pieces is
  // refused and left as it was, even on a pass.
  const Case cases[] = {
      {"", false, "A", true, "A,1"},     {"", true, "A", true, ""},
      {"A,3", false, "A", true, "A,4"},  {"A,3", false, "B", true, "B,1"}, {"A,3", true, "A", true, ""},
      {",A,,3,", false, "A", true, "A,4"},  // empty pieces are skipped
      {"a,3", false, "A", true, "A,1"},     // the station compares with its letter case
      {"A", false, "A", false, "A"},     {"A,3,x", true, "A", false, "A,3,x"},
  };
  for (const auto& c : cases) {
    // A new slot per case, so lastError cannot carry over from an earlier one.
    SlotContext s;
    tagSQL_RECORD_SET_S rs;
    // Has to come before the values are set, because preparing a list blanks item values.
    PrepareHistoryStd(rs);
    rs.items[0].value = L"IMEI1";
    rs.items[2].value = CString(c.failRec);
    EXPECT_EQ(Load_Sql_Str_HISTORY_STD(s, rs, c.pass, CString(c.station), L"x", L"T", L"y", L"z"), c.ok) << c.failRec;
    EXPECT_EQ(U8(rs.items[2].value), c.after) << c.failRec;
    // Checked for the refused cases as well: the history entry is built even when the counter text
    // is bad.
    EXPECT_EQ(U8(rs.items[3].value), std::string("[") + c.station + (c.pass ? ",PASS" : ",FAIL") + ",x,T,y,z]");
    if (!c.ok) {
      EXPECT_EQ(U8(s.lastError), std::string("ERROR, Load_Sql_Str_HISTORY_STD, IMEI1的fail记录(") + c.failRec + ")异常!");
    }
  }
}

TEST(FieldLists, NamesCountsAndKeys) {
  tagSQL_RECORD_SET_S rs;
  // Filled beforehand to show what preparing clears: the key value in items[0] survives, while
  // items[1] is emptied.
  for (auto& item : rs.items) item.value = L"old";
  PrepareSentry(rs);
  EXPECT_EQ(rs.tag, 1);
  EXPECT_EQ(rs.count, 7);
  EXPECT_EQ(U8(rs.keyName), "OP_Enable");
  EXPECT_EQ(U8(rs.items[6].name), "Reserved_5");
  EXPECT_EQ(U8(rs.items[0].value), "old");
  EXPECT_EQ(U8(rs.items[1].value), "");
  EXPECT_EQ(U8(rs.items[7].name), "");
  PrepareMoStd(rs);
  EXPECT_EQ(rs.count, 35);
  EXPECT_EQ(U8(rs.items[24].name), "Create_Date");
  EXPECT_EQ(U8(rs.items[34].name), "Reserved_10");
  PrepareImeiStd(rs);
  EXPECT_EQ(rs.count, 18);
  EXPECT_EQ(U8(rs.items[7].name), "Update_Date");
  EXPECT_EQ(U8(rs.items[15].name), "Reserved_8");
  // The same record held 35 names a moment ago, so this shows that a shorter list also wipes the
  // names past its own count.
  EXPECT_EQ(U8(rs.items[18].name), "");
  PrepareHistoryStd(rs);
  EXPECT_EQ(rs.count, 25);
  EXPECT_EQ(U8(rs.keyName), "IMEI");
  EXPECT_EQ(U8(rs.items[24].name), "Reserved_20");
}
