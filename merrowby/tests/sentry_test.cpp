// Slots, connecting, and the station lock in the Sentry row.
#include "merrowby_fixture.h"
#include <thread>

#include "platform/clock.h"
#include "platform/process.h"

namespace {

struct SentryCase {
  const char* name;
  const char* row;       // OP_Enable, OP_User as stored before the connect
  bool connects;
  const char* rowAfter;  // OP_Enable|OP_User|Reserved_1
  const char* report;    // the last report, "" for none
};

}  // namespace

TEST_F(MerrowbyTest, SlotNumbersOutsideOneToFourDoNothing) {
  tagSQL_RECORD_SET_S rs;
  for (int slot : {0, 5, -1}) {
    MERROWBY_LOAD_SERVER_PARAMS(slot, L"x", L"y", L"z", L"w");
    MERROWBY_LOAD_ARG(slot, &arg);
    EXPECT_FALSE(MERROWBY_CONN_SERVER(slot, 2));
    MERROWBY_DISCON_SERVER(slot, 1);
    EXPECT_FALSE(MERROWBY_FIND_MO_STD_CONN(slot, 2, L"MO-1", &rs));
    EXPECT_EQ(MERROWBY_FIND_IMEI_STD_CONN(slot, 2, L"4G", L"1", &rs), -1);
    EXPECT_FALSE(MERROWBY_UPDATE_IMEI_STD_CONN(slot, 2, L"4G", L"1", &rs));
    EXPECT_FALSE(MERROWBY_UPLOAD_HISTORY_STD_CONN(slot, 2, L"1", true, L"s", L"a", L"b", L"c"));
    EXPECT_FALSE(MERROWBY_UPDATE_HISTORY_STD_CONN(slot, 2, L"1", L"sn", true, L"s", L"a", L"b", L"c"));
  }
  EXPECT_TRUE(reports.empty()) << Reports();
}

TEST_F(MerrowbyTest, AServerNameOfTwoCharactersIsReportedOnlyWhenReporting) {
  MERROWBY_LOAD_SERVER_PARAMS(1, L"ab", L"db", L"u", L"p");
  EXPECT_FALSE(MERROWBY_CONN_SERVER(1, 2));
  EXPECT_EQ(Reports(), "ERROR, 无服务器名数据!\n");
  MERROWBY_LOAD_SERVER_PARAMS(2, L"ab", L"db", L"u", L"p");
  EXPECT_FALSE(MERROWBY_CONN_SERVER(2, 1));  // slot 2 has no caller record: not reporting
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(MerrowbyTest, PlainConnectionsAndTheirFailures) {
  EXPECT_TRUE(MERROWBY_CONN_SERVER(1, 2));
  EXPECT_TRUE(MERROWBY_CONN_SERVER(1, 2)) << "a second connect uses the open connection";
  MERROWBY_DISCON_SERVER(1, 2);
  EXPECT_EQ(Sentry(), "YES||keep") << "a plain connection never touches the Sentry row";
  EXPECT_FALSE(MERROWBY_CONN_SERVER(1, 3)) << "no such mode";
  EXPECT_TRUE(reports.empty()) << Reports();

  // A server that is not there: retried (with pauses) until the 10 s are up.
  MERROWBY_LOAD_SERVER_PARAMS(1, L"/nonexistent-socket,5432", W(db.name()), L"factory", L"");
  EXPECT_FALSE(MERROWBY_CONN_SERVER(1, 2));
  EXPECT_EQ(Reports(), "FAIL, 连接SQL服务器超时!\n");
  reports.clear();
  EXPECT_FALSE(MERROWBY_CONN_SERVER(1, 1));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], "FAIL, Enable SQL 服务器失败");
  EXPECT_EQ(reports[1].rfind("FAIL, 连接数据库发生异常, 错误:SQLSTATE 08", 0), 0u) << reports[1];
  EXPECT_NE(reports[1].find("nonexistent-socket"), std::string::npos) << reports[1];
}

TEST_F(MerrowbyTest, TheSentryRowDecidesWhoConnects) {
  const SentryCase cases[] = {
      {"free", "'YES', ''", true, "NO|STATION-A|keep", ""},
      {"free in small letters", "'yes', 'old'", true, "NO|STATION-A|keep", ""},
      {"held by this station", "'NO', 'station-a'", true, "NO|station-a|keep", ""},
      {"held by another", "'NO', 'station-b'", false, "NO|station-b|keep", "FAIL, SQL服务器正被 STATION-B 占用中!"},
      {"taken without a name", "'no', ''", false, "no||keep", "FAIL, SQL服务器正被  占用中!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    Q(std::string("UPDATE \"Sentry\" SET (\"OP_Enable\", \"OP_User\", \"Reserved_1\") = (") + c.row + ", 'keep')");
    EXPECT_EQ(MERROWBY_CONN_SERVER(1, 1), c.connects);
    EXPECT_EQ(Sentry(), c.rowAfter);
    EXPECT_EQ(reports.empty() ? "" : reports.back(), c.report);
    if (c.connects) {
      EXPECT_TRUE(MERROWBY_CONN_SERVER(1, 1)) << "connected already";
      EXPECT_EQ(Sentry(), c.rowAfter);
      MERROWBY_DISCON_SERVER(1, 1);
      EXPECT_EQ(Sentry(), "YES||") << "given back, reserved values emptied";
    }
  }
  // The conditional take loses every race (the server skips the write): the busy text names the
  // OP_User of the last read, not an older or empty one.
  Q("UPDATE \"Sentry\" SET (\"OP_Enable\", \"OP_User\") = ('YES', 'station-c')");
  Q("CREATE FUNCTION lose_take() RETURNS trigger AS $$ BEGIN RETURN NULL; END $$ LANGUAGE plpgsql");
  Q("CREATE TRIGGER lose_take BEFORE UPDATE ON \"Sentry\" FOR EACH ROW EXECUTE FUNCTION lose_take()");
  reports.clear();
  EXPECT_FALSE(MERROWBY_CONN_SERVER(1, 1));
  EXPECT_EQ(Reports(), "FAIL, SQL服务器正被 STATION-C 占用中!\n");
  Q("DROP TRIGGER lose_take ON \"Sentry\"");

  Q("DELETE FROM \"Sentry\"");
  reports.clear();
  EXPECT_FALSE(MERROWBY_CONN_SERVER(1, 1));
  EXPECT_EQ(Reports(), "FAIL, 读取\"哨兵\"系统数据失败!\n");
  // The connection of the failed attempt is closed, not kept for the next one.
  EXPECT_EQ(Q("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()"), "0");
}

TEST_F(MerrowbyTest, ARefusedLoginEndsAtOnceAndNeverShowsThePassword) {
  Load(1, "station", "wrong;PWD=secret-x");
  auto refusals = [&] {
    std::string log = db.LogSinceStart();
    size_t n = 0;
    for (size_t at = log.find("password authentication failed for user \"station\""); at != std::string::npos;
         at = log.find("password authentication failed for user \"station\"", at + 1))
      ++n;
    return n;
  };
  size_t start = refusals();
  EXPECT_FALSE(MERROWBY_CONN_SERVER(1, 2));
  EXPECT_EQ(Reports(), "FAIL, 连接SQL服务器超时!\n");
  // One failed login, not ten seconds of them (which could lock the station's account).
  EXPECT_EQ(refusals() - start, 1u);
  reports.clear();
  EXPECT_FALSE(MERROWBY_CONN_SERVER(1, 1));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[1].find("password authentication failed"), std::string::npos) << reports[1];
  EXPECT_EQ(Reports().find("secret-x"), std::string::npos) << Reports();
  EXPECT_EQ(Q("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()"), "0");

  // Any other refusal, here a database the server lacks, is still retried with pauses for the
  // ten seconds, and the password is never shown either.
  const std::string missing = db.name() + "_missing";
  const std::string refusal = "database \"" + missing + "\" does not exist";
  auto misses = [&] {
    std::string log = db.LogSinceStart();
    size_t n = 0;
    for (size_t at = log.find(refusal); at != std::string::npos; at = log.find(refusal, at + 1)) ++n;
    return n;
  };
  MERROWBY_LOAD_SERVER_PARAMS(1, W(db.server().socket + "," + db.server().port), W(missing), L"factory",
                              L"secret-x");
  start = misses();
  reports.clear();
  EXPECT_FALSE(MERROWBY_CONN_SERVER(1, 2));
  EXPECT_EQ(Reports(), "FAIL, 连接SQL服务器超时!\n");
  // Ten seconds of attempts, half a second apart at least.
  const size_t attempts = misses() - start;
  EXPECT_GE(attempts, 2u);
  EXPECT_LE(attempts, 21u);
  reports.clear();
  EXPECT_FALSE(MERROWBY_CONN_SERVER(1, 1));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[1].find("does not exist"), std::string::npos) << reports[1];
  EXPECT_EQ(Reports().find("secret-x"), std::string::npos) << Reports();
}

TEST_F(MerrowbyTest, OnlyTheHolderGivesTheLockBack) {
  ASSERT_TRUE(MERROWBY_CONN_SERVER(1, 1));
  EXPECT_EQ(Sentry(), "NO|STATION-A|keep");
  // Slot 2 of the same station passes at once; the lock belongs to the station.
  Load(2);
  EXPECT_TRUE(MERROWBY_CONN_SERVER(2, 1));
  MERROWBY_DISCON_SERVER(2, 2);
  EXPECT_EQ(Sentry(), "NO|STATION-A|keep") << "a plain disconnect gives nothing back";

  // The same library now speaks for another station: its releases change nothing.
  setenv("MERROWBY_TEST_HOST", "station-b", 1);
  MERROWBY_INIT_FIRST();
  MERROWBY_LOAD_ARG(1, &arg);
  MERROWBY_DISCON_SERVER(1, 1);  // slot 1 was connected by station A
  EXPECT_EQ(Sentry(), "NO|STATION-A|keep");
  Load(3);
  EXPECT_TRUE(MERROWBY_CONN_SERVER(3, 2));
  MERROWBY_DISCON_SERVER(3, 1);  // a mode 1 disconnect after a plain connect
  EXPECT_EQ(Sentry(), "NO|STATION-A|keep");
  reports.clear();
  EXPECT_FALSE(MERROWBY_CONN_SERVER(1, 1));
  EXPECT_EQ(Reports(), "FAIL, SQL服务器正被 STATION-A 占用中!\n");
  EXPECT_EQ(Sentry(), "NO|STATION-A|keep");
}

TEST_F(MerrowbyTest, FreeAllClosesButKeepsTheLock) {
  ASSERT_TRUE(MERROWBY_CONN_SERVER(1, 1));
  MERROWBY_FREE_ALL();
  EXPECT_EQ(Sentry(), "NO|STATION-A|keep");
  EXPECT_EQ(Q("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid() "
              "AND application_name <> 'psql'"), "0");
  MERROWBY_INIT_FIRST();
  EXPECT_TRUE(MERROWBY_CONN_SERVER(1, 1)) << "the station finds its own name";
}

TEST_F(MerrowbyTest, AHostWithoutANameIsNoName) {
  setenv("MERROWBY_TEST_HOST", "", 1);
  MERROWBY_INIT_FIRST();
  Load(4);
  ASSERT_TRUE(MERROWBY_CONN_SERVER(4, 1));
  EXPECT_EQ(Sentry(), "NO|NO NAME|keep");
  MERROWBY_DISCON_SERVER(4, 1);
}

TEST_F(MerrowbyTest, TwoStationsContendTwoHundredTimesAndNeverHoldTogether) {
  const std::string station = std::string(SUITE_OUT_DIR) + "/tests/merrowby_station";
  const std::string server = db.server().socket + "," + db.server().port;
  std::vector<std::thread> runs;
  platform::ProcessResult results[2];
  for (int k = 0; k < 2; ++k) {
    runs.emplace_back([&, k] {
      platform::ProcessOptions options;
      options.timeoutMs = static_cast<int>(120000 * platform::ClockScale());  // real time
      options.environment = {std::string("MERROWBY_TEST_HOST=station-") + char('a' + k)};
      results[k] = platform::RunProcess({station, server, db.name(), "100"}, options);
    });
  }
  for (auto& t : runs) t.join();
  for (auto& r : results) EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Q("SELECT count(*) || '|' || max(\"Inside\") || '|' || count(DISTINCT \"Station\") FROM \"Entries\""), "200|1|2");
  EXPECT_EQ(Q("SELECT \"n\" FROM \"Occupancy\""), "0");
  EXPECT_EQ(Sentry(), "YES||");
}
