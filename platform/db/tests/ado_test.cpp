// The ODBC classes against the private PostgreSQL server.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>

#include "dbtest.h"
#include "platform/db/ado.h"
#include "platform/utf.h"

using namespace platform::db;

namespace {

// The folder is meant to hold no settings, so the driver comes from the file named in
// SUITE_DB_SETTINGS or else from the defaults.
DriverSettings Pg() { return LoadDriverSettings("/nonexistent"); }

class AdoTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can rely on an open
  // connection.
  void SetUp() override {
    ASSERT_TRUE(db.server().ok);
    DbError e;
    ASSERT_TRUE(conn.Open(Pg(), db.Settings(), &e)) << platform::WideToUtf8(e.description.view());
  }
  // Declared before the connection so that it is destroyed after it: the connection goes away
  // while its database still exists.
  dbtest::TestDatabase db;
  Connection conn;
};

// A missing field and a value without a text form both come out as empty text, so a null pointer
// from Field does not crash a comparison.
CString Text(const Variant* v) {
  CString s;
  if (v) v->ToText(s);
  return s;
}

}  // namespace

TEST_F(AdoTest, ValuesAreBoundAndStoredAsGiven) {
  // Pasted into the statement, this text would close the literal and the VALUES list and then drop
  // the table.
  const CString hostile = L"x'); DROP TABLE \"Items\"; --";
  Command c;
  c.SetActiveConnection(&conn);
  c.SetCommandText(L"INSERT INTO \"Items\" (\"Name\", \"Note\", \"Count\") VALUES (?, ?, ?)");
  c.Append(Parameter::Text(L"n", L"zz"));
  c.Append(Parameter::Text(L"note", hostile));
  c.Append(Parameter::Int(L"count", 42));
  DbError e;
  ASSERT_TRUE(c.Execute(nullptr, &e)) << platform::WideToUtf8(e.description.view());
  EXPECT_EQ(c.RowsAffected(), 1);
  EXPECT_EQ(db.Sql("SELECT \"Note\" || '|' || \"Count\" FROM \"Items\" WHERE \"Name\" = 'zz'"),
            "x'); DROP TABLE \"Items\"; --|42");
  // Three rows come with the table; the fourth is the new one, and the count also shows that the
  // table survived.
  EXPECT_EQ(db.Sql("SELECT count(*) FROM \"Items\""), "4");
  // The statement reached the server with placeholders; the value only as a parameter.
  std::string log = db.LogSinceStart();
  EXPECT_NE(log.find("VALUES ($1, $2, $3::int4)"), std::string::npos) << log;
  EXPECT_EQ(log.find("DROP TABLE \"Items\"; --)"), std::string::npos);
}

TEST_F(AdoTest, TextsOutsideAsciiTravelBothWays) {
  // The characters take two, three and four bytes in UTF-8, the last one lying outside the basic
  // plane.
  const CString text = L"工单 Ünïcødé \U0001F600";
  Command c;
  c.SetActiveConnection(&conn);
  c.SetCommandText(L"INSERT INTO \"Items\" (\"Name\", \"Note\") VALUES ('u', ?)");
  c.Append(Parameter::Text(L"note", text));
  DbError e;
  ASSERT_TRUE(c.Execute(nullptr, &e)) << platform::WideToUtf8(e.description.view());
  EXPECT_EQ(db.Sql("SELECT \"Note\" FROM \"Items\" WHERE \"Name\" = 'u'"), platform::WideToUtf8(text.view()));
  Recordset rs;
  // The text serves as the search key as well, so it is checked as a bound parameter and as a
  // value read back.
  ASSERT_TRUE(rs.OpenForUpdate(conn, L"Items", L"Note", text, &e));
  ASSERT_EQ(rs.RecordCount(), 1);
  EXPECT_EQ(Text(rs.Field(L"Note")), text);
}

TEST_F(AdoTest, RecordsetReadsTypedFieldsByNameWithoutRegardToCase) {
  Command c;
  c.SetActiveConnection(&conn);
  c.SetCommandText(L"SELECT \"Name\", \"Count\" FROM \"Items\" WHERE \"Name\" = ? ORDER BY \"Count\"");
  c.Append(Parameter::Text(L"k", L"b"));
  Recordset rs;
  DbError e;
  ASSERT_TRUE(c.Execute(&rs, &e));
  ASSERT_EQ(rs.RecordCount(), 2);
  EXPECT_FALSE(rs.AtBOF());
  ASSERT_NE(rs.Field(L"count"), nullptr);
  EXPECT_EQ(rs.Field(L"count")->vt(), VT_I4);
  EXPECT_EQ(rs.Field(L"COUNT")->AsInteger(), 2);
  // An unknown name gives a null pointer rather than an error, and so does any name once the
  // cursor is past the last row, as checked at the end.
  EXPECT_EQ(rs.Field(L"missing"), nullptr);
  rs.MoveNext();
  EXPECT_EQ(Text(rs.Field(L"Count")), CString(L"3"));
  rs.MoveNext();
  EXPECT_TRUE(rs.AtEOF());
  EXPECT_EQ(rs.Field(L"Count"), nullptr);
}

TEST_F(AdoTest, UpdatableRecordsetWritesTheRowByItsIdentity) {
  // Two rows share the key: only the first one read is written.
  Recordset rs;
  DbError e;
  ASSERT_TRUE(rs.OpenForUpdate(conn, L"Items", L"Name", L"b", &e));
  ASSERT_EQ(rs.RecordCount(), 2);
  // Which of the two rows comes first is not fixed, so the expected result below is chosen by the
  // note that was read.
  CString firstNote = Text(rs.Field(L"Note"));
  ASSERT_TRUE(rs.SetField(L"Note", L"changed", &e));
  ASSERT_TRUE(rs.SetField(L"Count", L"30", &e));  // text, converted by the server
  ASSERT_TRUE(rs.Update(&e)) << platform::WideToUtf8(e.description.view());
  EXPECT_EQ(db.Sql("SELECT string_agg(\"Note\" || ':' || \"Count\", ',' ORDER BY \"Note\") FROM \"Items\" WHERE \"Name\" = 'b'"),
            firstNote == L"second" ? "changed:30,third:3" : "changed:30,second:2");

  // A write through an identity that another writer has made stale changes nothing.
  Recordset stale;
  // The row must be read before the other writer changes it. That update gives the row a new ctid,
  // so the identity held here no longer matches, and Update has to report failure instead of
  // success with no rows.
  ASSERT_TRUE(stale.OpenForUpdate(conn, L"Items", L"Name", L"a", &e));
  db.Sql("UPDATE \"Items\" SET \"Note\" = 'other writer' WHERE \"Name\" = 'a'");
  ASSERT_TRUE(stale.SetField(L"Note", L"late", &e));
  EXPECT_FALSE(stale.Update(&e));
  EXPECT_EQ(db.Sql("SELECT \"Note\" FROM \"Items\" WHERE \"Name\" = 'a'"), "other writer");

  // No such row: an empty recordset whose new row is added.
  Recordset none;
  // The quote in the key shows that the search value is not pasted into the SQL; the literal in
  // the check further down has to double it.
  ASSERT_TRUE(none.OpenForUpdate(conn, L"Items", L"Name", L"new';--", &e));
  EXPECT_TRUE(none.AtEOF());
  EXPECT_TRUE(none.AtBOF());
  none.AddNew();
  ASSERT_TRUE(none.SetField(L"Name", L"new';--", &e));
  ASSERT_TRUE(none.SetField(L"Note", L"added", &e));
  ASSERT_TRUE(none.Update(&e)) << platform::WideToUtf8(e.description.view());
  EXPECT_EQ(db.Sql("SELECT \"Note\" FROM \"Items\" WHERE \"Name\" = 'new'';--'"), "added");
  // An unknown column is refused by SetField itself, before any Update, and the message names it.
  EXPECT_FALSE(none.SetField(L"NoSuchColumn", L"x", &e));
  EXPECT_NE(e.description.Find(L"NoSuchColumn"), -1);
}

TEST_F(AdoTest, ProcedureOutputsComeBackByName) {
  Command c;
  c.SetActiveConnection(&conn);
  c.SetCommandText(L"Echo");
  c.SetCommandType(adCmdStoredProc);
  c.Append(Parameter::Text(L"@szIn", L"a'b;c"));
  c.Append(Parameter::Text(L"@szOut", L"", adParamInputOutput, 8000));
  c.Append(Parameter::Text(L"@iMessage", L"", adParamInputOutput, 8000));
  DbError e;
  ASSERT_TRUE(c.Execute(nullptr, &e)) << platform::WideToUtf8(e.description.view());
  // Item finds a parameter with or without the leading @ and without regard to case, as this line
  // and the next show.
  EXPECT_EQ(Text(&c.Item(L"szOut")->value), CString(L"<a'b;c>"));
  EXPECT_EQ(Text(&c.Item(L"@imessage")->value), CString(L"done"));
  EXPECT_EQ(c.Item(L"nothing"), nullptr);
}

TEST_F(AdoTest, ErrorsCarryTheServersWordsAndKeepTheConnection) {
  Command c;
  c.SetActiveConnection(&conn);
  c.SetCommandText(L"SELECT * FROM \"NoSuchTable\"");
  DbError e;
  Recordset rs;
  EXPECT_FALSE(c.Execute(&rs, &e));
  EXPECT_NE(e.description.Find(L"NoSuchTable"), -1);
  // 42P01 is PostgreSQL's code for an undefined table; the system message words the whole class 42
  // instead. A failed statement leaves the connection open, unlike the time-out tested below.
  EXPECT_EQ(e.state, CString(L"42P01"));
  EXPECT_EQ(e.systemMessage, CString(L"SQLSTATE 42P01: syntax error or access rule violation"));
  EXPECT_TRUE(conn.IsOpen());
}

// A server that stops answering in the middle of a call (its backend stopped, the socket still
// open: no driver time-out and no keep-alive ends the wait) holds the call no longer than the
// command's time-out; the connection is then closed, as a lost one is, and the next connect works.
TEST_F(AdoTest, AStatementTheServerNeverAnswersEndsAtTheCommandTimeout) {
  Command c;
  EXPECT_EQ(c.CommandTimeout(), 30);  // ADO's default
  c.SetActiveConnection(&conn);
  c.SetCommandText(L"SELECT pg_backend_pid() AS pid");
  Recordset rs;
  DbError e;
  ASSERT_TRUE(c.Execute(&rs, &e)) << platform::WideToUtf8(e.description.view());
  // The signals below need the server on this machine, running under a user this process may
  // signal.
  const pid_t backend = static_cast<pid_t>(rs.Field(L"pid")->AsInteger());
  ASSERT_GT(backend, 0);
  ASSERT_EQ(kill(backend, SIGSTOP), 0);
  // Wakes the backend on each way out, a failed ASSERT included, so that no stopped process is
  // left behind. A second SIGCONT does no harm.
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{backend};

  Command silent;
  silent.SetActiveConnection(&conn);
  silent.SetCommandTimeout(1);
  silent.SetCommandText(L"SELECT 1");
  // The call runs on its own thread so that the test can limit its wait. It writes to e, which
  // must not be read here until get() has returned.
  auto call = std::async(std::launch::async, [&] { return silent.Execute(nullptr, &e); });
  // Far past the time-out: a call still waiting now waits for the server, not for the clock.
  const bool ended = call.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Must come before the ASSERT. On a failed ASSERT the future is destroyed before resume, and its
  // destructor waits for the call, which might never end with the backend still stopped.
  kill(backend, SIGCONT);
  ASSERT_TRUE(ended) << "the call waited as long as the server stayed silent";
  EXPECT_FALSE(call.get());
  EXPECT_EQ(e.state, CString(L"HYT00"));
  EXPECT_EQ(e.systemMessage, CString(L"SQLSTATE HYT00: timeout expired"));
  // After the time-out the connection has no handle left, so it must be opened again before
  // further use.
  EXPECT_FALSE(conn.IsOpen());
  EXPECT_EQ(conn.handle(), nullptr);
  // The next use connects afresh.
  ASSERT_TRUE(conn.Open(Pg(), db.Settings(), &e)) << platform::WideToUtf8(e.description.view());
  Command again;
  again.SetActiveConnection(&conn);
  again.SetCommandText(L"SELECT 2 AS two");
  ASSERT_TRUE(again.Execute(&rs, &e));
  EXPECT_EQ(rs.Field(L"two")->AsInteger(), 2);
}

TEST(AdoConnect, QuotedSettingsReachTheServerAndThePasswordIsNeverShown) {
  dbtest::TestDatabase db;
  ASSERT_TRUE(db.server().ok);
  ServerSettings s = db.Settings();
  s.user = L"station";
  // Mixes the characters that matter to ODBC quoting: semicolon, closing brace, equals sign and
  // blank. Logging in as this user shows that the value arrives whole.
  s.password = L"pa'ss;wo}rd= x";
  Connection conn;
  DbError e;
  ASSERT_TRUE(conn.Open(Pg(), s, &e)) << platform::WideToUtf8(e.description.view());
  Command c;
  c.SetActiveConnection(&conn);
  c.SetCommandText(L"SELECT current_user");
  Recordset rs;
  ASSERT_TRUE(c.Execute(&rs, &e));
  EXPECT_EQ(Text(rs.Field(L"current_user")), CString(L"station"));

  // A wrong password, and one that tries to add attributes: refused, and not repeated.
  for (const wchar_t* wrong : {L"wrong-secret-1", L"x;UID=factory;PWD=", L"pa'ss"}) {
    s.password = wrong;
    Connection other;
    EXPECT_FALSE(other.Open(Pg(), s, &e)) << platform::WideToUtf8(wrong);
    EXPECT_FALSE(other.IsOpen());
    EXPECT_FALSE(e.description.IsEmpty());
    // The message may be shown or logged, so it must not contain the password that was tried.
    EXPECT_EQ(e.description.Find(wrong), -1) << platform::WideToUtf8(e.description.view());
    // Refused for its credentials: SQLSTATE 28000, which a caller does not retry.
    EXPECT_EQ(e.state, CString(L"28000")) << platform::WideToUtf8(wrong);
    EXPECT_EQ(e.systemMessage, CString(L"SQLSTATE 28000: invalid authorization"));
  }
}

TEST(AdoConnect, NoServerGivesAClearFailure) {
  // There is no TestDatabase in this test, so the driver is chosen before Pg() loads the settings.
  dbtest::UsePostgreSqlDriver();
  ServerSettings s{L"/nonexistent-socket-folder,5432", L"x", L"factory", L"secret-word"};
  Connection conn;
  DbError e;
  EXPECT_FALSE(conn.Open(Pg(), s, &e));
  EXPECT_FALSE(conn.IsOpen());
  // Class 08 covers connection failures. The last three characters are left open, and the class
  // alone sets this case apart from the refused login, 28000.
  EXPECT_EQ(e.state.Left(2), CString(L"08")) << platform::WideToUtf8(e.state.view());
  EXPECT_NE(e.description.Find(L"nonexistent-socket-folder"), -1) << platform::WideToUtf8(e.description.view());
  // A command on a closed connection fails without reaching anything.
  Command c;
  c.SetActiveConnection(&conn);
  c.SetCommandText(L"SELECT 1");
  EXPECT_FALSE(c.Execute(nullptr, &e));
  // The state left in e by the failed connect must be cleared, so that a caller does not take this
  // for a new connection error.
  EXPECT_EQ(e.state, CString());
  EXPECT_EQ(e.description, CString(L"The connection is closed."));
}
