// Test support: the private PostgreSQL server that the CTest fixture started, a database of
// the test's own copied from the fixture's template, and psql to look at what the code wrote.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/db/dialect.h"

// Readable texts in test failures.
inline void PrintTo(const CString& s, std::ostream* os) { *os << '"' << CStringA(s).GetString() << '"'; }

// Each test program names its fixture's state file (suite_db_test does).
#ifndef DB_SERVER_STATE
#define DB_SERVER_STATE ""
#endif

namespace dbtest {

struct ServerInfo {
  std::string socket;  // the socket folder
  std::string port;
  std::string user;    // the superuser
  std::string bin;     // the server's programs
  std::string log;     // the server's statement log
  std::string stateFile;
  bool ok = false;
};

// The fixture's server (DB_SERVER_STATE), or another one from its state file.
ServerInfo Server(const std::string& stateFile = DB_SERVER_STATE);

// Runs psql on a database: the output of -At (rows as lines, fields joined by '|'), trimmed of
// the last line end. Fails the test when psql fails, unless `mayFail`.
std::string Psql(const ServerInfo& server, const std::string& database, const std::string& sql,
                 bool mayFail = false);
// A SQL text literal ('' doubled).
std::string Literal(const std::string& text);

// Runs the fixture script (start / halt / resume / stop) for a state folder.
bool ServerScript(const std::string& command, const std::string& stateFolder,
                  const std::vector<std::string>& sqlFiles = {});

// A database of its own for one test, copied from the template "factory_template" and dropped
// at the end. Making one also points the code under test at the PostgreSQL driver (a settings
// file named by SUITE_DB_SETTINGS).
class TestDatabase {
 public:
  explicit TestDatabase(const ServerInfo& server = Server(), const std::string& name = {});
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& name() const { return name_; }
  const ServerInfo& server() const { return server_; }
  // The four settings that reach it as the superuser ("socket,port").
  platform::db::ServerSettings Settings() const;
  CString ServerText() const;
  std::string Sql(const std::string& sql, bool mayFail = false) const { return Psql(server_, name_, sql, mayFail); }
  // Lines of the server's statement log written since this database was made.
  std::string LogSinceStart() const;

 private:
  ServerInfo server_;
  std::string name_;
  long long logStart_ = 0;
};

// Names the fixture's driver settings (PostgreSQL) in SUITE_DB_SETTINGS.
void UsePostgreSqlDriver(const std::string& stateFile = DB_SERVER_STATE);

}  // namespace dbtest
