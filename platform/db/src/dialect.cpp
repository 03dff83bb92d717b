/*
 * Turns the settings file into driver settings and hides the differences between SQL Server and
 * PostgreSQL, both in SQL text and in connection strings. The dialect read at load time decides
 * later how names are quoted, which row locator is used and which connection keywords are written.
 * ParseOleDbConnectionString fills a ServerSettings from OLE DB text, and
 * BuildOdbcConnectionString writes one out as ODBC text. For PostgreSQL, SettingsFitDriver has to
 * pass first, because the builder writes those values unquoted and does not check them.
 */
#include "platform/db/dialect.h"

#include <cstdlib>

#include "platform/ini.h"
#include "platform/utf.h"

namespace platform::db {

DriverSettings LoadDriverSettings(const std::string& folder) {
  DriverSettings settings;
  std::string path;
  // A non-empty variable names the whole file path, and the folder argument is then ignored.
  if (const char* env = std::getenv("SUITE_DB_SETTINGS"); env && *env) path = env;
  else path = folder + "/Database.ini";
  const auto sections = ReadIniFile(CString(Utf8ToWide(path).c_str()));
  // A file that yields no sections is not an error: the caller gets the defaults of
  // DriverSettings.
  if (sections.empty()) return settings;
  CString driver = IniValue(sections, L"Database", L"Driver");
  if (!driver.IsEmpty()) settings.driver = driver;
  CString dialect = IniValue(sections, L"Database", L"Dialect");
  // Any other text, a misspelt one included, leaves the default dialect in place without a
  // message.
  if (dialect.CompareNoCase(L"PostgreSQL") == 0) settings.dialect = DialectKind::PostgreSql;
  // The dialect must be settled before this line, since it picks the fallback: the built-in
  // options are offered for SQL Server, and PostgreSQL gets an empty text instead.
  settings.options = IniValue(sections, L"Database", L"Options",
                              settings.dialect == DialectKind::SqlServer ? settings.options : CString());
  return settings;
}

// Doubling the closing mark keeps a name from ending its own quotes: a]b becomes [a]]b] for SQL
// Server, and a"b becomes "a""b" for PostgreSQL. PostgreSQL matches quoted names by exact case, so
// callers must spell them as the table was created.
CString Dialect::QuoteIdentifier(const CString& name) const {
  CString inner = name;
  if (kind_ == DialectKind::SqlServer) {
    inner.Replace(L"]", L"]]");
    return L"[" + inner + L"]";
  }
  inner.Replace(L"\"", L"\"\"");
  return L"\"" + inner + L"\"";
}

// Splits at the first dot, so dbo.Items becomes [dbo].[Items], while a.b.c becomes [a].[b.c]. A
// table whose own name holds a dot cannot be passed without its schema.
CString Dialect::QuoteTable(const CString& name) const {
  int dot = name.Find(L'.');
  if (dot < 0) return QuoteIdentifier(name);
  return QuoteIdentifier(name.Left(dot)) + L"." + QuoteIdentifier(name.Mid(dot + 1));
}

CString Dialect::Now() const {
  return kind_ == DialectKind::SqlServer ? CString(L"getdate()") : CString(L"LOCALTIMESTAMP(0)");
}

// Builds one placeholder per parameter: a count of 3 gives "?, ?, ?", and 0 leaves the parentheses
// empty. SQL Server gets the ODBC call escape, PostgreSQL a plain CALL statement.
CString Dialect::ProcedureCall(const CString& name, int count) const {
  CString marks;
  for (int i = 0; i < count; ++i) marks += i ? L", ?" : L"?";
  if (kind_ == DialectKind::SqlServer) return L"{call " + QuoteTable(name) + L"(" + marks + L")}";
  return L"CALL " + QuoteTable(name) + L"(" + marks + L")";
}

CString Dialect::RowIdentity() const {
  // SQL Server's physical row locator, as hexadecimal text; PostgreSQL's tuple id. Both change
  // when the row is written, so a write through a stale identity touches nothing.
  return kind_ == DialectKind::SqlServer ? CString(L"CONVERT(varchar(20), %%physloc%%, 1)")
                                         : CString(L"CAST(ctid AS text)");
}

// The counterpart of RowIdentity: the parameter is the text that expression returned. Style 1 on
// both sides writes and expects the 0x prefix, so the two conversions must change together.
CString Dialect::RowIdentityEquals() const {
  return kind_ == DialectKind::SqlServer ? CString(L"%%physloc%% = CONVERT(binary(8), ?, 1)")
                                         : CString(L"ctid = CAST(? AS tid)");
}

CString QuoteOdbcValue(const CString& value) {
  // The empty test comes first because the blank checks index the first and last characters.
  bool plain = value.FindOneOf(L";{}=") < 0 && (value.IsEmpty() ||
               (value[0] != L' ' && value[value.GetLength() - 1] != L' '));
  if (plain) return value;
  CString inner = value;
  // Inside braces only the closing brace needs doubling: a}b;c becomes {a}}b;c}.
  inner.Replace(L"}", L"}}");
  return L"{" + inner + L"}";
}

namespace {

// "host,port" -> host and port.
void SplitServer(const CString& server, CString& host, CString& port) {
  // The last comma separates the port: "db, 1500" gives "db" and "1500", and "db" alone gives an
  // empty port, which the connection string builder replaces with the dialect's default.
  int comma = server.ReverseFind(L',');
  host = comma < 0 ? server : server.Left(comma);
  port = comma < 0 ? CString() : server.Mid(comma + 1);
  host.Trim();
  port.Trim();
}

}  // namespace

// Tells whether the values can be written unquoted for PostgreSQL; SQL Server values are quoted,
// so they pass unchecked. The password is left out because it is quoted for both dialects. On
// failure, which, if given, receives the name of the first value that does not fit; on success it
// is left untouched.
bool SettingsFitDriver(const DriverSettings& driver, const ServerSettings& server, CString* which) {
  if (driver.dialect != DialectKind::PostgreSql) return true;
  CString host, port;
  SplitServer(server.server, host, port);
  // A semicolon would end the value early and let the rest be read as further attributes.
  auto fits = [](const CString& v) {
    return v.Find(L';') < 0 && (v.IsEmpty() || (v[0] != L'{' && v[0] != L' ' && v[v.GetLength() - 1] != L' '));
  };
  const std::pair<const wchar_t*, const CString*> values[] = {
      {L"server", &host}, {L"port", &port}, {L"database", &server.database}, {L"user", &server.user}};
  for (const auto& [name, value] : values) {
    if (!fits(*value)) {
      if (which) *which = name;
      return false;
    }
  }
  return true;
}

CString BuildOdbcConnectionString(const DriverSettings& driver, const ServerSettings& server) {
  CString host, port;
  SplitServer(server.server, host, port);
  // psqlODBC takes every value but the password as written (braces and all).
  auto quote = [&](const CString& v) { return driver.dialect == DialectKind::PostgreSql ? v : QuoteOdbcValue(v); };
  // Driver names hold blanks often; they are always braced, as odbcinst.ini names them.
  CString name = driver.driver;
  name.Replace(L"}", L"}}");
  CString text = L"Driver={" + name + L"};";
  if (driver.dialect == DialectKind::SqlServer) {
    text += L"Server=" + QuoteOdbcValue(host) + L";";
    text += L"Port=" + QuoteOdbcValue(port.IsEmpty() ? CString(L"1433") : port) + L";";
  } else {
    text += L"Servername=" + quote(host) + L";";
    text += L"Port=" + quote(port.IsEmpty() ? CString(L"5432") : port) + L";";
    // Statements go to the server with their parameters apart (never pasted in by the driver),
    // booleans come back as bits, and the driver keeps no log files of its own.
    text += L"UseServerSidePrepare=1;BoolsAsChar=0;CommLog=0;Debug=0;";
  }
  text += L"Database=" + quote(server.database) + L";";
  text += L"UID=" + quote(server.user) + L";";
  text += L"PWD=" + QuoteOdbcValue(server.password) + L";";
  if (!driver.options.IsEmpty()) {
    // The options are already a list of attributes, so they go in unquoted; a missing final
    // semicolon is added.
    text += driver.options;
    if (driver.options[driver.options.GetLength() - 1] != L';') text += L";";
  }
  return text;
}

CString QuoteOleDbValue(const CString& value) {
  // An equals sign needs no quotes here, because ParseOleDbConnectionString reads an unquoted
  // value up to the next semicolon. An apostrophe forces quotes but is not doubled, since the
  // enclosing marks are double quotes.
  bool plain = value.FindOneOf(L";\"'") < 0 && (value.IsEmpty() ||
               (value[0] != L' ' && value[value.GetLength() - 1] != L' '));
  if (plain) return value;
  CString inner = value;
  inner.Replace(L"\"", L"\"\"");
  return L"\"" + inner + L"\"";
}

// Walks the text pair by pair. Unknown keys are skipped yet still count for the result, a repeated
// key overwrites the earlier value, and fields without a key keep what the caller had in them.
// Empty text returns false. A failure halfway leaves the fields read so far in out, so callers
// should not use it after false.
bool ParseOleDbConnectionString(const CString& text, ServerSettings& out) {
  const std::wstring& s = text.str();
  size_t i = 0;
  bool any = false;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == L';' || s[i] == L' ')) ++i;
    if (i >= s.size()) break;
    size_t eq = s.find(L'=', i);
    if (eq == std::wstring::npos) return false;
    CString key(s.substr(i, eq - i));
    key.Trim();
    i = eq + 1;
    while (i < s.size() && s[i] == L' ') ++i;
    std::wstring value;
    if (i < s.size() && (s[i] == L'"' || s[i] == L'\'')) {
      wchar_t q = s[i++];
      for (;;) {
        if (i >= s.size()) return false;  // unterminated quote
        if (s[i] == q) {
          // A doubled quote mark stands for one mark within the value: "a""b" reads as a"b. The
          // other kind of mark is taken as it is.
          if (i + 1 < s.size() && s[i + 1] == q) { value += q; i += 2; continue; }
          ++i;
          break;
        }
        value += s[i++];
      }
      while (i < s.size() && s[i] == L' ') ++i;
      // After the closing quote nothing but blanks may come before the semicolon; "a"b is refused
      // rather than cut short.
      if (i < s.size() && s[i] != L';') return false;
    } else {
      size_t end = s.find(L';', i);
      if (end == std::wstring::npos) end = s.size();
      CString v(s.substr(i, end - i));
      v.Trim();
      value = v.str();
      i = end;
    }
    any = true;
    if (key.CompareNoCase(L"Data Source") == 0 || key.CompareNoCase(L"Server") == 0) out.server = value.c_str();
    else if (key.CompareNoCase(L"Initial Catalog") == 0 || key.CompareNoCase(L"Database") == 0) out.database = value.c_str();
    else if (key.CompareNoCase(L"User ID") == 0 || key.CompareNoCase(L"UID") == 0) out.user = value.c_str();
    else if (key.CompareNoCase(L"Password") == 0 || key.CompareNoCase(L"PWD") == 0) out.password = value.c_str();
  }
  return any;
}

}  // namespace platform::db
