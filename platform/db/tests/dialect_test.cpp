// Quoting and connection strings: what keeps outside values out of SQL and connection texts.
#include <gtest/gtest.h>

#include "dbtest.h"
#include "platform/db/dialect.h"

using namespace platform::db;

// QuoteIdentifier takes the text as one name, so the dot in dbo.TestResult stays inside the
// quotes; QuoteTable splits at the dot and quotes the two parts. In the third row the closing
// bracket is doubled, so the DROP that follows it remains part of the name. PostgreSQL does the
// same with the double quote.
TEST(Dialect, QuotesIdentifiersAndTables) {
  struct Case { DialectKind kind; const wchar_t* name; const wchar_t* identifier; const wchar_t* table; };
  const Case cases[] = {
      {DialectKind::SqlServer, L"TestResult", L"[TestResult]", L"[TestResult]"},
      {DialectKind::SqlServer, L"dbo.TestResult", L"[dbo.TestResult]", L"[dbo].[TestResult]"},
      {DialectKind::SqlServer, L"a]; DROP TABLE x; --", L"[a]]; DROP TABLE x; --]", L"[a]]; DROP TABLE x; --]"},
      {DialectKind::PostgreSql, L"TestResult", L"\"TestResult\"", L"\"TestResult\""},
      {DialectKind::PostgreSql, L"dbo.TestResult", L"\"dbo.TestResult\"", L"\"dbo\".\"TestResult\""},
      {DialectKind::PostgreSql, L"a\"; DROP TABLE x; --", L"\"a\"\"; DROP TABLE x; --\"", L"\"a\"\"; DROP TABLE x; --\""},
  };
  for (const auto& c : cases) {
    Dialect d(c.kind);
    EXPECT_EQ(d.QuoteIdentifier(c.name), CString(c.identifier)) << c.name;
    EXPECT_EQ(d.QuoteTable(c.name), CString(c.table)) << c.name;
  }
}

TEST(Dialect, ClockAndProcedureCalls) {
  Dialect ms(DialectKind::SqlServer), pg(DialectKind::PostgreSql);
  EXPECT_EQ(ms.Now(), CString(L"getdate()"));
  EXPECT_EQ(pg.Now(), CString(L"LOCALTIMESTAMP(0)"));
  // The number is the parameter count, so 3 gives three question marks. SQL Server gets the ODBC
  // call escape, PostgreSQL a plain CALL statement.
  EXPECT_EQ(ms.ProcedureCall(L"SFIS_CheckRoute", 3), CString(L"{call [SFIS_CheckRoute](?, ?, ?)}"));
  EXPECT_EQ(pg.ProcedureCall(L"SFIS_CheckRoute", 2), CString(L"CALL \"SFIS_CheckRoute\"(?, ?)"));
  EXPECT_FALSE(ms.OutputsInResultRow());
  EXPECT_TRUE(pg.OutputsInResultRow());
}

// Braces appear where a bare value would be misread: a semicolon would start another attribute,
// and a leading brace or space would not survive. Inside braces the closing brace is doubled and
// the opening one is not, so b}c becomes {b}}c} but {x becomes {{x}.
TEST(ConnectionString, OdbcValuesAreQuotedWhereTheyCouldAddAttributes) {
  struct Case { const wchar_t* value; const wchar_t* quoted; };
  const Case cases[] = {
      {L"plain", L"plain"},
      {L"", L""},
      {L"a;PWD=x", L"{a;PWD=x}"},
      {L"b}c", L"{b}}c}"},
      {L"{x", L"{{x}"},
      {L" lead", L"{ lead}"},
      {L"it's", L"it's"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteOdbcValue(c.value), CString(c.quoted)) << c.value;
}

TEST(ConnectionString, BuiltForEachDriver) {
  // The server text is split at its comma: 1444 goes to Port. The user and password hold
  // characters that would add or end an attribute if written bare.
  ServerSettings s{L"10.1.2.3,1444", L"IMEI", L"op;UID=sa", L"p}w"};
  DriverSettings tds;  // the defaults: FreeTDS, SQL Server
  EXPECT_EQ(BuildOdbcConnectionString(tds, s),
            CString(L"Driver={FreeTDS};Server=10.1.2.3;Port=1444;Database=IMEI;UID={op;UID=sa};PWD={p}}w};TDS_Version=7.4;"));
  s.server = L"db.factory";
  // Without a comma the port falls back to 1433. The expected prefix is 45 characters long, hence
  // Left(45).
  EXPECT_EQ(BuildOdbcConnectionString(tds, s).Left(45), CString(L"Driver={FreeTDS};Server=db.factory;Port=1433;"));
  DriverSettings pg{L"PostgreSQL Unicode", DialectKind::PostgreSql, L""};
  s.server = L"/tmp/sock,5432";
  // This user goes into the PostgreSQL text bare, although the password beside it is braced. A
  // user with a semicolon would therefore add an attribute, which is why SettingsFitDriver has to
  // turn such values down.
  s.user = L"op=x}'";
  EXPECT_EQ(BuildOdbcConnectionString(pg, s),
            CString(L"Driver={PostgreSQL Unicode};Servername=/tmp/sock;Port=5432;UseServerSidePrepare=1;BoolsAsChar=0;CommLog=0;Debug=0;"
                    L"Database=IMEI;UID=op=x}';PWD={p}}w};"));
  EXPECT_TRUE(SettingsFitDriver(pg, s, nullptr));
  // FreeTDS accepts the same kinds of text, as its values can be braced.
  EXPECT_TRUE(SettingsFitDriver(tds, ServerSettings{L"a;b", L"{c", L" d", L"p"}, nullptr));
  struct Case { ServerSettings settings; const wchar_t* which; };
  // One setting is bad in each row: a semicolon, a leading brace or a trailing space. Server and
  // port come from one text but are reported under separate names.
  const Case refused[] = {
      {{L"/tmp/sock,5432", L"IMEI", L"op;UID=sa", L""}, L"user"},
      {{L"/tmp/sock,5432", L"{IMEI", L"op", L""}, L"database"},
      {{L"/tmp/so;ck,5432", L"IMEI", L"op", L""}, L"server"},
      {{L"/tmp/sock,5432;x", L"IMEI", L"op", L""}, L"port"},
      {{L"/tmp/sock,5432", L"IMEI ", L"op", L""}, L"database"},
  };
  for (const auto& c : refused) {
    CString which;
    EXPECT_FALSE(SettingsFitDriver(pg, c.settings, &which)) << c.which;
    EXPECT_EQ(which, CString(c.which));
  }
}

TEST(ConnectionString, OleDbTextReadsBackIntoTheFourSettings) {
  ServerSettings s;
  // Doubled quotes inside a quoted value read back as one, spaces around an unquoted value are
  // dropped, and keys outside the four settings do not make parsing fail.
  ASSERT_TRUE(ParseOleDbConnectionString(
      L"Provider=SQLOLEDB.1;Password=\"a;b\"\"c\";Persist Security Info=True;User ID='o''p';"
      L"Initial Catalog=Factory;Data Source= 10.0.0.5,1433 ;", s));
  EXPECT_EQ(s.password, CString(L"a;b\"c"));
  EXPECT_EQ(s.user, CString(L"o'p"));
  EXPECT_EQ(s.database, CString(L"Factory"));
  EXPECT_EQ(s.server, CString(L"10.0.0.5,1433"));
  ServerSettings bad;
  EXPECT_FALSE(ParseOleDbConnectionString(L"Password=\"open", bad));
  EXPECT_FALSE(ParseOleDbConnectionString(L"no equals sign", bad));
  // What QuoteOleDbValue writes reads back as it was.
  for (const wchar_t* v : {L"x;y", L"q\"uote", L"it's", L" edge ", L"plain"}) {
    // Fresh settings for each value, so a result left from the round before cannot hide a failure.
    // The User ID after the password shows that the quoting ended where it should.
    ServerSettings r;
    ASSERT_TRUE(ParseOleDbConnectionString(L"Password=" + QuoteOleDbValue(v) + L";User ID=u", r)) << v;
    EXPECT_EQ(r.password, CString(v));
    EXPECT_EQ(r.user, CString(L"u"));
  }
}
