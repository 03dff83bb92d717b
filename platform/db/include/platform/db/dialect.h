// What differs between the database servers the suite reaches through ODBC: how identifiers are
// quoted, how the server's clock and a stored procedure are called, how a row is named for an
// update, and how the ODBC connection string is made from the four server settings.
//
// Which ODBC driver and dialect to use comes from "Database.ini" beside the program (or the
// library), or from the file that the environment variable SUITE_DB_SETTINGS names:
//
//   [Database]
//   Driver=FreeTDS          ; the driver's name in odbcinst.ini
//   Dialect=SQLServer       ; SQLServer (the default) or PostgreSQL
//   Options=TDS_Version=7.4 ; further connection-string attributes, passed as written
#pragma once

#include "platform/cstring.h"

namespace platform::db {

enum class DialectKind { SqlServer, PostgreSql };

// The four settings the programs keep. `server` is a host name or address, optionally followed
// by a comma and a port ("10.0.0.5,1433"); for PostgreSQL it may be a socket folder.
struct ServerSettings {
  CString server;
  CString database;
  CString user;
  CString password;
};

struct DriverSettings {
  CString driver = L"FreeTDS";
  DialectKind dialect = DialectKind::SqlServer;
  CString options = L"TDS_Version=7.4";
};

// Reads the driver settings: the file SUITE_DB_SETTINGS names, else "Database.ini" in `folder`
// (a native folder path); the defaults above when there is none.
DriverSettings LoadDriverSettings(const std::string& folder);

class Dialect {
 public:
  explicit Dialect(DialectKind kind = DialectKind::SqlServer) : kind_(kind) {}
  DialectKind kind() const { return kind_; }

  // One identifier, quoted: [name] with ']' doubled, or "name" with '"' doubled.
  CString QuoteIdentifier(const CString& name) const;
  // A table name that may carry a schema ("dbo.TestResult"): each part quoted, joined by '.'.
  CString QuoteTable(const CString& name) const;
  // The server's current local date and time, to the second.
  CString Now() const;
  // The statement that calls a stored procedure with `count` bound parameters.
  CString ProcedureCall(const CString& name, int count) const;
  // True when the values of input-output parameters come back as the procedure's result row
  // (PostgreSQL), false when they come back in the bound parameters (SQL Server).
  bool OutputsInResultRow() const { return kind_ == DialectKind::PostgreSql; }
  // The select-list expression that names a row for a later update, and the condition that
  // finds that row again from the text the expression gave.
  CString RowIdentity() const;
  CString RowIdentityEquals() const;

 private:
  DialectKind kind_;
};

// An ODBC connection-string value: in braces (a '}' doubled) when it holds ';', '{', '}', '=' or
// blanks at either end; as written otherwise.
CString QuoteOdbcValue(const CString& value);
// The ODBC connection string for the settings. psqlODBC reads braces only around the password:
// its other values go as written, and one that a ';', a leading '{' or blanks at either end
// would cut short cannot be given to it at all.
CString BuildOdbcConnectionString(const DriverSettings& driver, const ServerSettings& server);
// False when a value of the settings cannot be given to the driver as it is (see above); the
// setting's name lands in `which`.
bool SettingsFitDriver(const DriverSettings& driver, const ServerSettings& server, CString* which);

// An OLE DB connection string ("Provider=SQLOLEDB;Data Source=...;Initial Catalog=...;User ID=...;
// Password=...") read back into the four settings. Values may be quoted with '"' or '\'' (the
// quote doubled inside); keys compare without regard to case; other keys are ignored.
bool ParseOleDbConnectionString(const CString& text, ServerSettings& out);
// An OLE DB connection-string value: in double quotes (a '"' doubled) when it holds ';', a quote
// or blanks at either end; as written otherwise.
CString QuoteOleDbValue(const CString& value);

}  // namespace platform::db
