// Connecting, the generic queries and the conversion of values to text.
#include <unistd.h>

#include <cstring>

#include "factorydb_fixture.h"

using platform::db::DbDate;
using platform::db::Variant;

// Exercises the client against a PostgreSQL database that the fixture has already opened, so each
// TEST_F starts with `sql` connected and makes a fresh CSqlServerDb where a connect must start
// from nothing. Rows are planted and checked through Q, which goes round the client, while results
// of the client's own queries come back through GetFieldText. The two plain TEST cases need no
// server: one converts hand-made values, the other points at a socket path that does not exist.
// Output is captured where a call is expected to print.
TEST_F(FactoryDbTest, ConnectOnAnOpenConnectionChangesNothing) {
  EXPECT_TRUE(sql.IsOpen());
  EXPECT_TRUE(sql.Connect());
  // Settings that reach nothing are not taken while the connection is open.
  EXPECT_TRUE(sql.ConnectTo("nowhere", "nobody", "x", "none"));
  // Only a closed client shows which settings it holds: while open, Connect returns true without
  // using them. Had ConnectTo stored "nowhere", the Connect below would fail.
  sql.Close();
  EXPECT_FALSE(sql.IsOpen());
  EXPECT_TRUE(sql.Connect()) << "the stored settings are still the first ones";
}

TEST_F(FactoryDbTest, ConnectWithStringLeavesTheStoredSettings) {
  CSqlServerDb other;
  std::string text = "Provider=SQLOLEDB.1;Data Source=" + ServerText() + ";Initial Catalog=" + db.name() +
                     ";User ID=factory;Password=\"\";";
  ASSERT_TRUE(other.ConnectWithString(text.c_str()));
  EXPECT_TRUE(other.IsOpen());
  // The string opened the connection but was not split into stored settings, so after Close a
  // plain Connect has nothing to connect with.
  other.Close();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(other.Connect()) << "its own settings are empty";
  testing::internal::GetCapturedStdout();
  // The 256 'x' alone exceed the 255 that the refusal must mention, so the text is too long
  // whatever the length of the socket path or database name.
  std::string tooLong = text + "Application Name=" + std::string(256, 'x') + ";";
  testing::internal::CaptureStdout();
  EXPECT_FALSE(other.ConnectWithString(tooLong.c_str()));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("255"), std::string::npos);
}

TEST_F(FactoryDbTest, SettingsTooLongForTheirFieldsAreNotUsed) {
  CSqlServerDb other;
  std::string longName(64, 'd');
  testing::internal::CaptureStdout();
  EXPECT_FALSE(other.ConnectTo(ServerText().c_str(), "factory", "", longName.c_str()));
  EXPECT_FALSE(other.IsOpen());
  // The password limit lies between 32 characters, refused here, and 31, accepted below. The
  // factory user also logs in with an empty password in SetUp, so the length decides and not the
  // content.
  EXPECT_FALSE(other.ConnectTo(ServerText().c_str(), "factory", std::string(32, 'p').c_str(), db.name().c_str()));
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(other.ConnectTo(ServerText().c_str(), "factory", std::string(31, 'p').c_str(), db.name().c_str()));
}

TEST_F(FactoryDbTest, QuotedSettingsLogInAndThePasswordIsNeverPrinted) {
  const char password[] = "st'a;ti}on= pw";
  CSqlServerDb station;
  ASSERT_TRUE(station.ConnectTo(ServerText().c_str(), "station", password, db.name().c_str()));
  EXPECT_EQ(U8(station.GetFieldText(L"SELECT current_user AS u", L"u", 0)), "station");
  // A password that tries to add attributes logs in as nobody else.
  for (const char* wrong : {"x;UID=factory;PWD=", "st'a", "\";UID=factory;PWD=\""}) {
    CSqlServerDb other;
    testing::internal::CaptureStdout();
    // The first and third texts would switch the login to factory, which gets in without a
    // matching password. If any part of them were read as an attribute, the connect could succeed
    // and this check would fail.
    EXPECT_FALSE(other.ConnectTo(ServerText().c_str(), "station", wrong, db.name().c_str())) << wrong;
    std::string printed = testing::internal::GetCapturedStdout();
    // The server's own refusal proves that the text got as far as the login as a password and was
    // not turned down earlier by the client.
    EXPECT_NE(printed.find("password authentication failed"), std::string::npos) << printed;
    EXPECT_EQ(printed.find(wrong), std::string::npos) << printed;
  }
}

TEST_F(FactoryDbTest, ADatabaseNameNamesThatDatabaseOrNone) {
  // The process id keeps the names of parallel runs apart; the quote, brace and equals sign are
  // characters a connection string could misread.
  dbtest::TestDatabase odd(db.server(), "fac'to}ry=" + std::to_string(getpid()));
  CSqlServerDb other;
  ASSERT_TRUE(other.ConnectTo(ServerText().c_str(), "factory", "", odd.name().c_str()));
  EXPECT_EQ(U8(other.GetFieldText(L"SELECT current_database() AS d", L"d", 0)), odd.name());
  std::string text = "Provider=SQLOLEDB.1;Data Source=" + ServerText() + ";Initial Catalog=\"" + odd.name() +
                     "\";User ID=factory;";
  CSqlServerDb third;
  ASSERT_TRUE(third.ConnectWithString(text.c_str()));
  EXPECT_EQ(U8(third.GetFieldText(L"SELECT current_database() AS d", L"d", 0)), odd.name());
  // A ';' would end the value for this driver and start another attribute: refused.
  CSqlServerDb fourth;
  testing::internal::CaptureStdout();
  // The second half names a database that exists, so a connect that let the ';' through would
  // succeed.
  EXPECT_FALSE(fourth.ConnectTo(ServerText().c_str(), "factory", "", ("x;Database=" + db.name()).c_str()));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("The database setting holds ';'"), std::string::npos);
  EXPECT_FALSE(fourth.IsOpen());
}

TEST_F(FactoryDbTest, ExecuteSqlRunsTextAndReportsTheServersWords) {
  EXPECT_TRUE(sql.ExecuteSql(L"INSERT INTO \"PoweroffTable\" VALUES ('sn1', '5mA')"));
  EXPECT_EQ(Q("SELECT \"Poweroff_Current\" FROM \"PoweroffTable\" WHERE \"SN\" = 'sn1'"), "5mA");
  // Seeded so that the next call shows that even an empty statement clears the message, although
  // it returns false.
  sql.message = L"old";
  EXPECT_FALSE(sql.ExecuteSql(L""));
  EXPECT_TRUE(sql.message.IsEmpty());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(sql.ExecuteSql(L"INSERT INTO \"NoTable\" VALUES (1)"));
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(sql.message.Find(L"NoTable"), -1);
  EXPECT_NE(printed.find("NoTable"), std::string::npos);
  // A statement the server rejects leaves the link usable; only a lost link closes it.
  EXPECT_TRUE(sql.IsOpen());
}

TEST_F(FactoryDbTest, GetFieldTextPicksTheRowAndColumn) {
  const CString q = L"SELECT \"k\", \"int\" FROM \"Kinds\" ORDER BY \"k\" DESC";  // values, other, nulls
  struct Case { int row; const char* column; const char* text; bool error; };
  // Row 0 is 'values', because the query sorts "k" downwards. A negative row reads as row 0,
  // column names match in any letter case, and only an unknown column sets the message; a row past
  // the end just gives empty text.
  const Case cases[] = {
      {0, "int", "123456", false}, {1, "INT", "-5", false}, {-3, "k", "values", false},
      {2, "int", "", false},      // a NULL field reads like a missing row
      {3, "k", "", false},        // row == count: the end is reached while moving
      {7, "k", "", false},        // row above the count
      {0, "nosuch", "", true},    // the result has no such column
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(U8(sql.GetFieldText(q, CString(c.column), c.row)), c.text) << c.row << " " << c.column;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(!sql.message.IsEmpty(), c.error) << c.row << " " << c.column << ": " << U8(sql.message);
  }
  EXPECT_EQ(U8(sql.GetFieldText(L"", L"k", 0)), "");
}

TEST_F(FactoryDbTest, RowExistsBindsTheValueAndQuotesTheNames) {
  Q("INSERT INTO \"PoweroffTable\" VALUES ('a''b', '1'), ('a', '2'), ('a''b;', '3')");
  EXPECT_TRUE(sql.RowExists(L"PoweroffTable", L"SN", L"a'b"));
  EXPECT_EQ(Q("SELECT count(*) FROM \"PoweroffTable\" WHERE \"SN\" = 'a''b'"), "1");
  // Pasted into the statement this text would match every row and return true; bound as a value it
  // equals no SN.
  EXPECT_FALSE(sql.RowExists(L"PoweroffTable", L"SN", L"' OR '1'='1"));
  EXPECT_TRUE(sql.RowExists(L"dbo.WO_Table", L"WO", L"") == false);
  testing::internal::CaptureStdout();
  // The whole text is quoted as one table name, so the server reports a missing table instead of
  // running the shortened statement.
  EXPECT_FALSE(sql.RowExists(L"PoweroffTable\" WHERE 1=1; --", L"SN", L"a"));
  testing::internal::GetCapturedStdout();
  EXPECT_NE(sql.message.Find(L"does not exist"), -1) << U8(sql.message);
}

TEST_F(FactoryDbTest, VariantToTextOverTheServersColumnTypes) {
  struct Case { const char* column; const char* values; const char* other; };
  // Expected texts show the fixed formats: four decimals for real4, eight for real8 and dec, a
  // midnight time added to a plain day, and "chr" padded with blanks to four characters.
  const Case cases[] = {
      {"small", "-12", "32767"},
      {"int", "123456", "-5"},
      {"big", "1", "-1"},  // the low 32 bits
      {"real4", "1.5000", "-0.1250"},
      {"real8", "2.25000000", "0.00000000"},
      {"dec", "1234.56780000", "-0.00010000"},
      {"stamp", "2024-01-05 08:30:00", "1999-12-31 23:59:59"},
      {"day", "2024-02-29 00:00:00", "2000-01-01 00:00:00"},
      {"flag", "TRUE", "FALSE"},
      {"bytes", "[BLOB]", "[BLOB]"},
      {"txt", "text 'with' quote", ""},
      {"chr", "ab  ", "abcd"},
      {"vchr", "var", ""},
  };
  for (const auto& c : cases) {
    CString q;
    // %S takes a narrow string in a wide format. The branches are expected as rows 0, 1 and 2, in
    // the order they are written.
    q.Format(L"SELECT \"%S\" FROM \"Kinds\" WHERE \"k\" = 'values' UNION ALL SELECT \"%S\" FROM \"Kinds\" WHERE \"k\" = 'other' "
             L"UNION ALL SELECT \"%S\" FROM \"Kinds\" WHERE \"k\" = 'nulls'", c.column, c.column, c.column);
    EXPECT_EQ(U8(sql.GetFieldText(q, CString(c.column), 0)), c.values) << c.column;
    EXPECT_EQ(U8(sql.GetFieldText(q, CString(c.column), 1)), c.other) << c.column;
    EXPECT_EQ(U8(sql.GetFieldText(q, CString(c.column), 2)), "") << c.column << " NULL";
    EXPECT_TRUE(sql.message.IsEmpty()) << U8(sql.message);
  }
}

TEST(VariantToText, KindsNoColumnGives) {
  struct Case { Variant value; const char* text; };
  DbDate bad{2023, 2, 29, 0, 0, 0};
  // Integers are cut to their type's width before printing: 70000 as VT_I2 leaves 70000 - 65536 =
  // 4464, and 0x100000005 as VT_UI8 leaves 5. VT_I1 prints unsigned, so -1 gives 255, while VT_UI4
  // prints signed. Currency counts ten-thousandths: 12345678 is 1234.5678 and rounds to 1234.57.
  // 2023 has no 29 February, hence the invalid date.
  const Case cases[] = {
      {Variant(), ""},
      {Variant::Null(), ""},
      {Variant::Integer(VT_UI1, 200), "200"},
      {Variant::Integer(VT_I1, -1), "255"},
      {Variant::Integer(VT_UI2, 65535), "65535"},
      {Variant::Integer(VT_I2, 70000), "4464"},
      {Variant::Integer(VT_UI4, 0x80000000LL), "-2147483648"},
      {Variant::Integer(VT_UINT, 7), "7"},
      {Variant::Integer(VT_INT, -7), "-7"},
      {Variant::Integer(VT_UI8, 0x100000005LL), "5"},
      {Variant::Integer(VT_VOID, 0xABC), "     abc"},
      {Variant::Currency(12345678), "1234.57"},
      {Variant::Currency(-5000), "-0.50"},
      {Variant::Date(bad), "Invalid DateTime"},
      {Variant::Text(L"x"), "x"},
      {Variant::Blob("\x01"), "[BLOB]"},
      {Variant::Integer(VT_ERROR, 1), "UN_KNOW"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::string(CStringA(CSqlServerDb::VariantToText(c.value)).GetString()), c.text) << c.value.vt();
}

TEST(FactoryDbNoServer, EveryConnectFailsAndNothingIsKept) {
  dbtest::UsePostgreSqlDriver();
  CSqlServerDb sql("/nonexistent-socket,5432", "factory", "factory", "secret-pw");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(sql.Connect());
  EXPECT_FALSE(sql.IsOpen());
  // Seeded because the statement must clear old text even when no connection can be made; the
  // reason for the failure is only printed.
  sql.message = L"before";
  EXPECT_FALSE(sql.ExecuteSql(L"SELECT 1"));
  EXPECT_TRUE(sql.message.IsEmpty()) << "a failed connect stores nothing in message";
  EXPECT_EQ(U8(sql.GetFieldText(L"SELECT 1 AS a", L"a", 0)), "");
  EXPECT_FALSE(sql.RowExists(L"t", L"c", L"v"));
  EXPECT_FALSE(sql.CheckRoute("1", "2", "3"));
  EXPECT_FALSE(sql.InsertTestResult("imei", "0", "st", "tool", "1", "host", "eq", "c"));
  EXPECT_FALSE(sql.HasToolRecord("wo", "st", "tool"));
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("nonexistent-socket"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("secret-pw"), std::string::npos);
}
