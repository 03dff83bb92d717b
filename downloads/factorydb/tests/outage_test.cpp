// The server goes away in the middle of a run and comes back.
#include "factorydb_fixture.h"

// Takes one client through a halt and a resume of a server started for this test alone, so the
// fixture's server is not disturbed. Five records go in first, calls during the halt must fail,
// and the first call afterwards must reconnect unaided.
TEST(FactoryDbOutage, CallsFailClearlyNothingIsHalfWrittenAndTheNextCallReconnects) {
  ASSERT_TRUE(dbtest::ServerScript("start", OUTAGE_STATE, {FACTORY_SCHEMA}));
  dbtest::ServerInfo server = dbtest::Server(std::string(OUTAGE_STATE) + "/server.ini");
  ASSERT_TRUE(server.ok);
  {
    // This block ends before the server is stopped, so the client and the test database are
    // destroyed while it still runs.
    dbtest::TestDatabase db(server);
    CSqlServerDb sql;
    std::string where = server.socket + "," + server.port;
    ASSERT_TRUE(sql.ConnectTo(where.c_str(), "factory", "", db.name().c_str()));
    int stored = 0;
    for (int i = 0; i < 5; ++i) stored += sql.InsertCurrentRecord(("A" + std::to_string(i)).c_str(), "P", "1", "2", "3", "4");
    EXPECT_EQ(stored, 5);

    ASSERT_TRUE(dbtest::ServerScript("halt", OUTAGE_STATE));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(sql.InsertCurrentRecord("B0", "P", "1", "2", "3", "4"));
    EXPECT_FALSE(sql.message.IsEmpty());
    // Copied now because later calls may replace the message.
    std::string first = U8(sql.message);
    EXPECT_FALSE(sql.IsOpen()) << "a lost link closes the connection";
    EXPECT_FALSE(sql.InsertCurrentRecord("B1", "P", "1", "2", "3", "4"));
    EXPECT_FALSE(sql.CheckRoute("B2", "S", "I"));
    EXPECT_EQ(U8(sql.GetFieldText(L"SELECT 1 AS a", L"a", 0)), "");
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find(first), std::string::npos) << printed;
    // The connect itself names what it could not reach.
    EXPECT_NE(printed.find(server.socket), std::string::npos) << printed;

    ASSERT_TRUE(dbtest::ServerScript("resume", OUTAGE_STATE));
    EXPECT_TRUE(sql.InsertCurrentRecord("C0", "P", "1", "2", "3", "4")) << U8(sql.message);
    EXPECT_TRUE(sql.IsOpen());
    // B0 and B1 must be absent: a failed insert is neither stored nor repeated after the
    // reconnect.
    EXPECT_EQ(db.Sql("SELECT string_agg(\"IMEI\" || ':' || \"Idle\", ',' ORDER BY \"IMEI\") FROM dbo.\"CurrentTable\""),
              "A0:4,A1:4,A2:4,A3:4,A4:4,C0:4");
  }
  dbtest::ServerScript("stop", OUTAGE_STATE);
}
