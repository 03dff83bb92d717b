// Work orders, IMEI rows and history through the exports, each checked with psql.
#include <unistd.h>

#include "merrowby_fixture.h"

namespace {

std::string Item(const tagSQL_RECORD_SET_S& rs, const wchar_t* name) {
  for (int i = 0; i < rs.count; ++i)
    if (rs.items[i].name == name) return U8(rs.items[i].value);
  return "<none>";
}

// Holds a single quote, a double quote, a semicolon and a comment mark, so it would break out of a
// literal or a quoted identifier if it were pasted into a statement. It has no comma, which
// matters where it serves as the station name in the comma-separated FAIL_REC.
const char kHostile[] = "O'Brien\"; DROP TABLE x; --";

}  // namespace

TEST_F(MerrowbyTest, FindWorkOrder) {
  tagSQL_RECORD_SET_S mo;
  EXPECT_FALSE(MERROWBY_FIND_MO_STD_CONN(1, 2, L"", &mo));
  EXPECT_EQ(Reports(), "ERROR, 无工单名数据!\n");
  reports.clear();
  ASSERT_TRUE(MERROWBY_FIND_MO_STD_CONN(1, 1, L"MO-1", &mo)) << Reports();
  EXPECT_EQ(mo.count, 35);
  EXPECT_EQ(U8(mo.keyName), "MO");
  EXPECT_EQ(Item(mo, L"Status"), "Run");
  EXPECT_EQ(Item(mo, L"Quan_Order"), "120");
  EXPECT_EQ(Item(mo, L"Reserved_10"), "r10");
  // Giving the lock back empties the reserved value. A row that was never locked would still read
  // "YES||keep", so this also shows that the lock was taken.
  EXPECT_EQ(Sentry(), "YES||") << "the export's own mode 1 connection gave the lock back";
  EXPECT_FALSE(MERROWBY_FIND_MO_STD_CONN(1, 2, W(kHostile), &mo));
  EXPECT_EQ(Reports(), std::string("ERROR, FIND_READ_SQL_MO_STD, 访问MO_STD找") + kHostile + ", 无MO数据!\n");
}

TEST_F(MerrowbyTest, FindAndUpdateImeiRows) {
  tagSQL_RECORD_SET_S rec;
  EXPECT_EQ(MERROWBY_FIND_IMEI_STD_CONN(1, 2, L"4G", L"860000000000009", &rec), 9);
  EXPECT_TRUE(reports.empty()) << "a missing IMEI is not reported";
  ASSERT_EQ(MERROWBY_FIND_IMEI_STD_CONN(1, 2, L"4G", L"860000000000001", &rec), 8);
  EXPECT_EQ(rec.count, 18);
  EXPECT_EQ(Item(rec, L"SN"), "SN1");
  rec.items[4].value = W(kHostile);  // Status
  ASSERT_TRUE(MERROWBY_UPDATE_IMEI_STD_CONN(1, 1, L"4G", L"860000000000001", &rec)) << Reports();
  EXPECT_EQ(Q("SELECT \"Status\" FROM \"IMEI_STD_4G\" WHERE \"IMEI\" = '860000000000001'"), kHostile);
  // Update_Date took the server's time, rewritten with two blanks, in the caller's record too.
  std::string date = Q("SELECT \"Update_Date\" FROM \"IMEI_STD_4G\" WHERE \"IMEI\" = '860000000000001'");
  EXPECT_EQ(date, U8(rec.items[7].value));
  // The first 12 characters are the date and two blanks. The time is copied from the value itself,
  // because it cannot be predicted. The length of 20 is 10 for the date, 2 blanks and 8 for the
  // time.
  EXPECT_EQ(date, Q("SELECT to_char(localtimestamp, 'YYYY-MM-DD') || '  '") + date.substr(12)) << date;
  EXPECT_EQ(date.size(), 20u);

  // A row that does not exist is added with every item of the record.
  rec.items[0].value = L"860000000000002";
  rec.items[1].value = L"SN2";
  ASSERT_TRUE(MERROWBY_UPDATE_IMEI_STD_CONN(1, 2, L"4G", L"860000000000002", &rec));
  EXPECT_EQ(Q("SELECT \"SN\" || '|' || \"Status\" FROM \"IMEI_STD_4G\" WHERE \"IMEI\" = '860000000000002'"),
            std::string("SN2|") + kHostile);
  // A record of another device would re-key the row: refused, nothing written.
  rec.items[0].value = L"860000000000003";
  // Item 0 of the record has to equal the IMEI argument. Here they are ...003 and ...001.
  EXPECT_FALSE(MERROWBY_UPDATE_IMEI_STD_CONN(1, 2, L"4G", L"860000000000001", &rec));
  EXPECT_NE(Reports().find("860000000000003"), std::string::npos);
  EXPECT_EQ(Q("SELECT string_agg(\"IMEI\", ',' ORDER BY \"IMEI\") FROM \"IMEI_STD_4G\""), "860000000000001,860000000000002");

  // A table name from the caller is a quoted identifier: it names no other table.
  reports.clear();
  // The argument is only the end of the table name. The whole text becomes one identifier, so the
  // server looks for a table of that odd name and finds none.
  EXPECT_EQ(MERROWBY_FIND_IMEI_STD_CONN(1, 2, L"4G\" WHERE 1=1; --", L"1", &rec), -1);
  EXPECT_EQ(reports.size(), 2u) << Reports();
  EXPECT_NE(Reports().find("does not exist"), std::string::npos) << Reports();
}

TEST_F(MerrowbyTest, ANullFieldFailsTheRead) {
  // The column normally forbids NULL, so the constraint has to go before such a row can be stored.
  Q("ALTER TABLE \"IMEI_STD_2G\" ALTER COLUMN \"Customer\" DROP NOT NULL");
  Q("INSERT INTO \"IMEI_STD_2G\" (\"IMEI\", \"Customer\") VALUES ('1', NULL)");
  tagSQL_RECORD_SET_S rec;
  EXPECT_EQ(MERROWBY_FIND_IMEI_STD_CONN(1, 2, L"2G", L"1", &rec), -1);
  // ASSERT, because the next lines index both reports: first the general one, then the cause with
  // the column's name.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], "ERROR, FIND_READ_SQL_IMEI_STD, 访问IMEI_STD_2G表失败!");
  EXPECT_EQ(reports[1].rfind("FAIL, Find_Recordset_Unique_Item_Data, 搜索到表IMEI_STD_2G中目标数据1, 但读完整数据失败, "
                             "ERROR, Recordset_Read_Item_Data发生异常, 错误:", 0), 0u) << reports[1];
  EXPECT_NE(reports[1].find("Customer"), std::string::npos);
}

TEST_F(MerrowbyTest, HistoryEntriesAndTheFailureCounter) {
  // Upload only appends to an existing row, while update also creates it. No row may be left
  // behind by this refusal.
  EXPECT_FALSE(MERROWBY_UPLOAD_HISTORY_STD_CONN(1, 2, L"IMEI9", false, L"A", L"i1", L"i2", L"i3"));
  EXPECT_EQ(Reports(), "ERROR, UPLOAD_SQL_HISTORY_STD, 访问HISTORY_STD找IMEI9, 无历史数据!\n");
  EXPECT_EQ(Q("SELECT count(*) FROM \"HISTORY_STD\""), "0");

  struct Step { bool update; bool pass; const char* station; const char* failRec; };
  // FAIL_REC is the station and its run of failures. A second failure at A gives "A,2", a failure
  // at B starts again at "B,1", and a pass empties the field, so the next failure at A counts from
  // 1. Both exports share this counter, and the steps build on each other's row.
  const Step steps[] = {
      {true, false, "A", "A,1"},   // the row is created
      {false, false, "A", "A,2"},  {false, false, "B", "B,1"}, {true, false, "B", "B,2"},
      {false, true, "B", ""},      {false, false, "A", "A,1"},
  };
  int n = 0;
  for (const auto& s : steps) {
    reports.clear();
    bool ok = s.update ? MERROWBY_UPDATE_HISTORY_STD_CONN(1, 2, L"IMEI9", L"SN9", s.pass, W(s.station), L"i1", L"i2", L"i3")
                       : MERROWBY_UPLOAD_HISTORY_STD_CONN(1, 2, L"IMEI9", s.pass, W(s.station), L"i1", L"i2", L"i3");
    EXPECT_TRUE(ok) << n << Reports();
    EXPECT_EQ(Q("SELECT \"SN\" || '|' || \"FAIL_REC\" FROM \"HISTORY_STD\""), std::string("SN9|") + s.failRec) << n;
    ++n;
  }
  // Entries: station, PASS/FAIL, info1, the server's time (two blanks), info2, info3.
  std::string th1 = Q("SELECT \"TH_1\" FROM \"HISTORY_STD\"");
  EXPECT_EQ(th1.rfind("[A,FAIL,i1,", 0), 0u) << th1;
  std::string first = th1.substr(0, th1.find(']') + 1);
  // Only the length is compared, so the date in the sample is a placeholder of the right width.
  EXPECT_EQ(first.size(), std::string("[A,FAIL,i1,2026-12-19  07:45:00,i2,i3]").size()) << first;
  EXPECT_EQ(first.substr(first.size() - 7), ",i2,i3]");
  // "[A,FAIL,i1," takes 11 characters and the date 10, so the two blanks start at index 21.
  EXPECT_EQ(first.substr(21, 2), "  ") << first;
  EXPECT_NE(th1.find("[B,PASS,i1,"), std::string::npos);
  // One entry for each step above; the refused upload before them left none.
  EXPECT_EQ(std::count(th1.begin(), th1.end(), '['), 6);
}

TEST_F(MerrowbyTest, HistoryMovesToTheSecondColumnAtSevenThousand) {
  // The length before appending decides, not the length after. An entry with empty infos is 32
  // characters: 9 for "[A,PASS,,", 20 for the time and 3 for ",,]". L1 at 6999 still takes it in
  // TH_1 and grows to 7031, while L2 at 7000 puts it in TH_2.
  Q("INSERT INTO \"HISTORY_STD\" (\"IMEI\", \"TH_1\") VALUES ('L1', repeat('x', 6999)), ('L2', repeat('x', 7000))");
  ASSERT_TRUE(MERROWBY_UPLOAD_HISTORY_STD_CONN(1, 2, L"L1", true, L"A", L"", L"", L""));
  ASSERT_TRUE(MERROWBY_UPLOAD_HISTORY_STD_CONN(1, 2, L"L2", true, L"A", L"", L"", L""));
  EXPECT_EQ(Q("SELECT \"IMEI\" || ':' || length(\"TH_1\") || ':' || length(\"TH_2\") FROM \"HISTORY_STD\" ORDER BY 1"),
            "L1:7031:0\nL2:7000:32");
}

TEST_F(MerrowbyTest, ABrokenFailureRecordWritesNothing) {
  // The first text lacks a count and the second has one part too many. Neither may be taken for a
  // number or replaced by a new count, even though the station matches.
  for (const char* bad : {"A", "A,3,x"}) {
    Q(std::string("DELETE FROM \"HISTORY_STD\"; INSERT INTO \"HISTORY_STD\" (\"IMEI\", \"FAIL_REC\") VALUES ('B1', '") + bad + "')");
    reports.clear();
    EXPECT_FALSE(MERROWBY_UPDATE_HISTORY_STD_CONN(1, 2, L"B1", L"", false, L"A", L"", L"", L""));
    std::string text = std::string("ERROR, Load_Sql_Str_HISTORY_STD, B1的fail记录(") + bad + ")异常!";
    // The same text is reported twice for one call.
    EXPECT_EQ(Reports(), text + "\n" + text + "\n");
    EXPECT_EQ(Q("SELECT \"FAIL_REC\" || '|' || \"TH_1\" FROM \"HISTORY_STD\""), std::string(bad) + "|");
  }
}

TEST_F(MerrowbyTest, HostileTextsInEveryParameterAndSettingChangeNoStatement) {
  // The settings: a login whose password holds a quote, ';', '}' and '='.
  Load(2, "station", "st'a;ti}on= pw");
  // Slot 2 reports into the same list as slot 1, so Reports() can explain a failure below.
  tagVesk_PROG_ARG arg2{&reports, arg.callback};
  MERROWBY_LOAD_ARG(2, &arg2);
  ASSERT_TRUE(MERROWBY_CONN_SERVER(2, 1)) << Reports();
  MERROWBY_DISCON_SERVER(2, 1);
  const CString h = W(kHostile);
  EXPECT_TRUE(MERROWBY_UPDATE_HISTORY_STD_CONN(2, 1, h, h, false, h, h, h, h)) << Reports();
  // The update before it created the row with a failure. This pass empties FAIL_REC again, which
  // is why the query below expects nothing after the bar.
  EXPECT_TRUE(MERROWBY_UPLOAD_HISTORY_STD_CONN(2, 2, h, true, h, h, h, h)) << Reports();
  tagSQL_RECORD_SET_S rec;
  // Even with no row found, the record comes back with its item names and count, and the following
  // lines fill it for the insert.
  EXPECT_EQ(MERROWBY_FIND_IMEI_STD_CONN(2, 2, L"4G", h, &rec), 9);
  // The key item has to match the IMEI argument, or the update would be refused.
  rec.items[0].value = h;
  for (int i = 1; i < rec.count; ++i) rec.items[i].value = h;
  EXPECT_TRUE(MERROWBY_UPDATE_IMEI_STD_CONN(2, 2, L"4G", h, &rec)) << Reports();
  EXPECT_FALSE(MERROWBY_FIND_MO_STD_CONN(2, 2, h, &rec));
  // The test's own queries do need the value inside the statement, so Literal quotes it.
  EXPECT_EQ(Q(std::string("SELECT \"SN\" || '|' || \"FAIL_REC\" FROM \"HISTORY_STD\" WHERE \"IMEI\" = ") + dbtest::Literal(kHostile)),
            std::string(kHostile) + "|");
  EXPECT_EQ(Q(std::string("SELECT \"Customer\" FROM \"IMEI_STD_4G\" WHERE \"IMEI\" = ") + dbtest::Literal(kHostile)), kHostile);
  std::string th1 = Q(std::string("SELECT \"TH_1\" FROM \"HISTORY_STD\" WHERE \"IMEI\" = ") + dbtest::Literal(kHostile));
  EXPECT_EQ(th1.rfind(std::string("[") + kHostile + ",FAIL," + kHostile + ",", 0), 0u) << th1;
  std::string log = db.LogSinceStart();
  // PostgreSQL logs prepared statements as "execute" lines and their parameters on separate DETAIL
  // lines. The hostile text may appear among the parameters but not in a statement. psql's own
  // queries are logged as "statement" and are not looked at.
  for (size_t at = log.find("LOG:  execute"); at != std::string::npos; at = log.find("LOG:  execute", at + 1)) {
    std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_EQ(line.find("O'Brien"), std::string::npos) << line;
  }
  // Taking the lock writes only if OP_Enable still holds the value passed as $4, so two stations
  // cannot both succeed from the same read. Finding this line also proves that the log was
  // recorded, without which the loop above would pass on nothing.
  EXPECT_NE(log.find("UPDATE \"Sentry\" SET \"OP_Enable\" = $1, \"OP_User\" = $2 WHERE ctid = CAST($3 AS tid) AND "
                     "(UPPER(\"OP_Enable\") = UPPER($4))"), std::string::npos);
}

TEST_F(MerrowbyTest, ADatabaseNameNamesThatDatabaseOrNone) {
  // The process id keeps the name apart from that of a test process running at the same time. The
  // quote, brace and equals sign are characters with a meaning in SQL or in a connection string.
  dbtest::TestDatabase odd(db.server(), "mer'ro}wby=" + std::to_string(getpid()));
  // Marks the work order, so the Status read below tells which database was reached.
  odd.Sql("UPDATE \"MO_STD\" SET \"Status\" = 'odd'");
  const CString server = W(db.server().socket + "," + db.server().port);
  MERROWBY_LOAD_SERVER_PARAMS(1, server, W(odd.name()), L"factory", L"");
  tagSQL_RECORD_SET_S mo;
  ASSERT_TRUE(MERROWBY_FIND_MO_STD_CONN(1, 1, L"MO-1", &mo)) << Reports();
  EXPECT_EQ(Item(mo, L"Status"), "odd");
  EXPECT_EQ(odd.Sql("SELECT \"OP_Enable\" FROM \"Sentry\""), "YES");
  // A ';' would end the value for this driver and start another attribute: refused.
  MERROWBY_LOAD_SERVER_PARAMS(1, server, W("x;Database=" + db.name()), L"factory", L"");
  reports.clear();
  EXPECT_FALSE(MERROWBY_FIND_MO_STD_CONN(1, 1, L"MO-1", &mo));
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports[0], "FAIL, Enable SQL 服务器失败");
  EXPECT_NE(reports[1].find("The database setting holds ';'"), std::string::npos) << reports[1];
  // The ordinary database kept its reserved value, so neither call above took its lock.
  EXPECT_EQ(Sentry(), "YES||keep");
}

TEST_F(MerrowbyTest, StatusNamesBothWays) {
  // The numbers have gaps between groups, as from 8 to 20 and from 33 to 41, so a name's number is
  // not its position in a list.
  const std::pair<const char*, int> table[] = {
      {"Disable", 1}, {"Run", 5}, {"Close", 8}, {"IMEI_NO", 20}, {"IMEI_SHIP", 25}, {"CARTON_PACK", 31},
      {"CARTON_CANCEL", 33}, {"SI_RELEASE", 41}, {"SI_CLOSE", 43}, {"GPS_SN_NO", 50}, {"GPS_SHIP", 58}};
  for (const auto& [name, number] : table) {
    EXPECT_EQ(MERROWBY_GET_STATUS_IDX(W(name)), number) << name;
    CString back;
    MERROWBY_GET_STATUS_NAME(number, &back);
    EXPECT_EQ(U8(back), name);
  }
  // Starts with a text of its own to show that the call overwrites it.
  CString name = L"x";
  testing::internal::CaptureStderr();
  // 0 is a known number with the name "ERROR" and logs nothing. The way back differs: looking up
  // "ERROR" gives 0 too, but logs it as unknown.
  MERROWBY_GET_STATUS_NAME(0, &name);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(U8(name), "ERROR");
  // Names are matched by case: "Run" is 5, "run" is unknown.
  for (const char* unknown : {"run", "ERROR", ""}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(MERROWBY_GET_STATUS_IDX(W(unknown)), 0) << unknown;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR, Get_Status_Index, It is error!"), std::string::npos);
  }
  // 9 lies in the gap after Close, and 59 is one past GPS_SHIP. An unknown number gives "NDF", not
  // the "ERROR" of 0.
  for (int unknown : {9, -1, 59}) {
    testing::internal::CaptureStderr();
    MERROWBY_GET_STATUS_NAME(unknown, &name);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR, Get_Status_Name, It is NDF!"), std::string::npos);
    EXPECT_EQ(U8(name), "NDF");
  }
}
