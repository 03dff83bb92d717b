/*
 * Runs SQL over ODBC handles and turns the results into typed rows held in memory. A Connection
 * owns one handle; Command::Execute copies its text, its parameters and that handle into a
 * StatementRun, which RunStatement binds, executes and reads to the end, on a second thread when a
 * time-out is set. The rows then reach a Recordset through Fill. OpenForUpdate selects one extra
 * identity column, and UpdateIf uses it to write a single row through another Command. Failures
 * travel as DbError; one that shows a lost link also closes the connection, and the caller has to
 * call Open again.
 */
#include "platform/db/ado.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The ODBC headers bring Windows type names of their own (a 2-byte WCHAR among them) that clash
// with the suite's: they are kept in a namespace of their own.
namespace odbc {
#include <sql.h>
#include <sqlext.h>
}  // namespace odbc

#include "platform/utf.h"

namespace platform::db {
using namespace odbc;
namespace {

// One ODBC environment for the process.
SQLHENV Environment() {
  // Made once, on first use, and not freed. If the allocation fails, the null handle is kept for
  // the life of the process and Open reports it on each call.
  static SQLHENV env = [] {
    SQLHENV h = SQL_NULL_HENV;
    // The version has to be set before a connection handle is allocated from the environment; the
    // driver manager refuses the allocation otherwise.
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h)))
      SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return h;
  }();
  return env;
}

// A character outside the basic plane becomes two units, so lengths given to ODBC are taken from
// this string and not from the CString.
std::u16string ToOdbc(const CString& text) { return WideToUtf16(text.view()); }
SQLWCHAR* OdbcText(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }
// The CString is built from a terminated string, so the text ends at the first zero unit even when
// `units` is larger: a state buffer left all zero gives empty text.
CString FromOdbc(const SQLWCHAR* text, size_t units) {
  return CString(Utf16ToWide(std::u16string_view(reinterpret_cast<const char16_t*>(text), units)).c_str());
}

CString StateClass(const CString& state) {
  // The first two characters of a SQLSTATE are its class: 42S02 falls under 42.
  CString cls = state.Left(2);
  if (cls == L"08") return L"connection failure";
  if (cls == L"28") return L"invalid authorization";
  if (cls == L"42") return L"syntax error or access rule violation";
  if (cls == L"23") return L"integrity constraint violation";
  if (cls == L"22") return L"data exception";
  if (cls == L"HY" || cls == L"IM") return L"driver failure";
  return L"database failure";
}

// The diagnostics of a handle. `secret` is removed wherever a driver repeats it.
DbError Diagnose(SQLSMALLINT type, SQLHANDLE handle, const CString& secret, const CString& fallback) {
  DbError error;
  // Diagnostic records count from 1, and the call after the last one fails and ends the loop. The
  // first record gives the state, while the messages of all records are joined with blanks. A null
  // handle skips the loop and leaves the fallback text.
  for (SQLSMALLINT i = 1; handle; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[1024];
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, i, state, &native, message, 1024, &length))) break;
    // `length` is that of the whole message even when it was cut; no more than 1023 units fit
    // beside the terminator.
    CString text = FromOdbc(message, static_cast<size_t>(std::min<SQLSMALLINT>(length, 1023)));
    text.TrimRight();
    if (error.state.IsEmpty()) error.state = FromOdbc(state, 5);
    if (!error.description.IsEmpty()) error.description += L" ";
    error.description += text;
  }
  if (error.description.IsEmpty()) error.description = fallback;
  if (secret.GetLength() > 0) error.description.Replace(secret, L"****");
  error.systemMessage = error.state.IsEmpty() ? CString(L"Unspecified error")
                                              : L"SQLSTATE " + error.state + L": " + StateClass(error.state);
  return error;
}

// A null `out` means the caller does not want the reason.
void Set(DbError* out, const DbError& error) { if (out) *out = error; }

// psqlODBC reports every failed connect as 08001; the server's own words tell a login refused
// for its credentials (the server's class 28) from a server that cannot be reached.
void MarkRefusedLogin(const Dialect& dialect, DbError& error) {
  // The match is on the server's English words, so a message in another language keeps its 08001.
  if (dialect.kind() != DialectKind::PostgreSql || error.state != L"08001") return;
  for (const wchar_t* words : {L"authentication failed for user", L"no pg_hba.conf entry"}) {
    if (error.description.Find(words) >= 0) {
      error.state = L"28000";
      error.systemMessage = L"SQLSTATE 28000: " + StateClass(error.state);
      return;
    }
  }
}

// Frees the handle on each way out of RunStatement, and so before the thread there disconnects: a
// statement must not outlive its connection.
struct Statement {
  SQLHSTMT h = SQL_NULL_HSTMT;
  ~Statement() { if (h) SQLFreeHandle(SQL_HANDLE_STMT, h); }
};

// Reads one column of the current row as a typed value.
bool ReadColumn(SQLHSTMT st, SQLUSMALLINT column, SQLSMALLINT sqlType, Variant& out) {
  SQLLEN indicator = 0;
  // NULL is a successful read: the functions below return false only when the driver fails. The
  // indicator is looked at after each call, since the value buffer means nothing for a NULL.
  auto null = [&] { out = Variant::Null(); return true; };
  switch (sqlType) {
    case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT: case SQL_TINYINT: {
      SQLBIGINT v = 0;
      if (!SQL_SUCCEEDED(SQLGetData(st, column, SQL_C_SBIGINT, &v, 0, &indicator))) return false;
      if (indicator == SQL_NULL_DATA) return null();
      // SQL Server's TINYINT runs from 0 to 255, hence the unsigned type.
      VARTYPE vt = sqlType == SQL_SMALLINT ? VT_I2 : sqlType == SQL_INTEGER ? VT_I4
                 : sqlType == SQL_BIGINT ? VT_I8 : VT_UI1;
      out = Variant::Integer(vt, v);
      return true;
    }
    case SQL_BIT: {
      unsigned char v = 0;
      if (!SQL_SUCCEEDED(SQLGetData(st, column, SQL_C_BIT, &v, 0, &indicator))) return false;
      if (indicator == SQL_NULL_DATA) return null();
      out = Variant::Integer(VT_BOOL, v ? 1 : 0);
      return true;
    }
    case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: {
      double v = 0;
      if (!SQL_SUCCEEDED(SQLGetData(st, column, SQL_C_DOUBLE, &v, 0, &indicator))) return false;
      if (indicator == SQL_NULL_DATA) return null();
      out = Variant::Real(sqlType == SQL_REAL ? VT_R4 : VT_R8, v);
      return true;
    }
    case SQL_TYPE_TIMESTAMP: case SQL_TYPE_DATE: case SQL_TYPE_TIME: {
      // A plain date converts to a timestamp at midnight. The fraction of a second is dropped, as
      // DbDate has no place for it.
      SQL_TIMESTAMP_STRUCT ts{};
      if (sqlType == SQL_TYPE_TIME) {
        SQL_TIME_STRUCT t{};
        if (!SQL_SUCCEEDED(SQLGetData(st, column, SQL_C_TYPE_TIME, &t, sizeof t, &indicator))) return false;
        // A time alone is a time on the base date of the variant date type.
        ts.year = 1899; ts.month = 12; ts.day = 30; ts.hour = t.hour; ts.minute = t.minute; ts.second = t.second;
      } else if (!SQL_SUCCEEDED(SQLGetData(st, column, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &indicator))) {
        return false;
      }
      if (indicator == SQL_NULL_DATA) return null();
      out = Variant::Date({ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second});
      return true;
    }
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: {
      std::string bytes;
      char buffer[4096];
      // A long value comes in pieces: success with info while more remains, plain success for the
      // last. The indicator tells the bytes left before the call, so 10000 bytes arrive as 4096,
      // 4096 and 1808.
      for (;;) {
        SQLRETURN rc = SQLGetData(st, column, SQL_C_BINARY, buffer, sizeof buffer, &indicator);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) return false;
        if (indicator == SQL_NULL_DATA) return null();
        size_t got = (indicator == SQL_NO_TOTAL || indicator > static_cast<SQLLEN>(sizeof buffer))
                         ? sizeof buffer : static_cast<size_t>(indicator);
        bytes.append(buffer, got);
        if (rc == SQL_SUCCESS) break;
      }
      out = Variant::Blob(std::move(bytes));
      return true;
    }
    default: {
      // Text, and what has no better form (decimals are read as text and converted).
      std::u16string text;
      SQLWCHAR buffer[2048];
      for (;;) {
        SQLRETURN rc = SQLGetData(st, column, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) return false;
        if (indicator == SQL_NULL_DATA) return null();
        // The buffer holds 2048 units and the driver ends each piece with a zero unit, which
        // leaves 2047. The indicator counts bytes, hence the halving: 5000 units arrive as 2047,
        // 2047 and 906.
        size_t room = sizeof buffer / sizeof buffer[0] - 1;
        size_t got = (indicator == SQL_NO_TOTAL || indicator / 2 > static_cast<SQLLEN>(room))
                         ? room : static_cast<size_t>(indicator / 2);
        text.append(reinterpret_cast<const char16_t*>(buffer), got);
        if (rc == SQL_SUCCESS) break;
      }
      CString value(Utf16ToWide(text).c_str());
      // A decimal is kept as a double, which holds about 15 significant digits.
      if (sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL)
        out = Variant::Real(VT_DECIMAL, std::wcstod(value.GetString(), nullptr));
      else
        out = Variant::Text(value);
      return true;
    }
  }
}

}  // namespace

DbError DbError::Make(const CString& description, const CString& systemMessage) {
  DbError e;
  e.description = description;
  e.systemMessage = systemMessage;
  return e;
}

Parameter Parameter::Text(const CString& name, const CString& value, int direction, int size) {
  Parameter p;
  p.name = name;
  p.type = adBSTR;
  p.direction = direction;
  // A negative size means the value's own length. For an input-output text the size is also the
  // room for the answer, so give one when the returned text may be longer than the value sent.
  p.size = size < 0 ? value.GetLength() : size;
  p.value = Variant::Text(value);
  return p;
}

Parameter Parameter::Int(const CString& name, int value) {
  Parameter p;
  p.name = name;
  p.type = adInteger;
  p.value = Variant::Integer(VT_I4, value);
  return p;
}

Parameter Parameter::Double(const CString& name, double value) {
  Parameter p;
  p.name = name;
  p.type = adDouble;
  p.value = Variant::Real(VT_R8, value);
  return p;
}

// ---- Connection

Connection::Connection() = default;
Connection::~Connection() { Close(); }

bool Connection::Open(const DriverSettings& driver, const ServerSettings& server, DbError* error) {
  // Closing first also means that a failed Open leaves no earlier connection in use.
  Close();
  dialect_ = Dialect(driver.dialect);
  // Kept past the connect: Diagnose needs it to mask the messages, here and in each later
  // statement.
  password_ = server.password;
  CString which;
  if (!SettingsFitDriver(driver, server, &which)) {
    // Cut short, it would name another server, database or user, or add an attribute.
    Set(error, DbError::Make(L"The " + which + L" setting holds ';', a leading '{' or blanks at its ends: the ODBC driver " +
                             driver.driver + L" cannot be given it.", L"Invalid connection setting"));
    return false;
  }
  SQLHENV env = Environment();
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!env || !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    Set(error, DbError::Make(L"The ODBC driver manager could not be started.", L"Unspecified error"));
    return false;
  }
  // Ten seconds for the login. It has to be set before the connect, and ODBC takes integer
  // attributes in the pointer argument itself.
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);
  std::u16string text = ToOdbc(BuildOdbcConnectionString(driver, server));
  SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, OdbcText(text), static_cast<SQLSMALLINT>(text.size()),
                                   nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  // The connection string holds the password: gone from memory as soon as it is used.
  std::fill(text.begin(), text.end(), u'\0');
  if (!SQL_SUCCEEDED(rc)) {
    // The diagnostics belong to the handle, so they are read before it is freed.
    DbError e = Diagnose(SQL_HANDLE_DBC, dbc, password_, L"The connection could not be opened.");
    MarkRefusedLogin(dialect_, e);
    Set(error, e);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return false;
  }
  // Stored only after a successful connect, so State and Close do not meet a handle that was never
  // connected.
  dbc_ = dbc;
  return true;
}

int Connection::State() const {
  if (!dbc_) return adStateClosed;
  SQLUINTEGER dead = SQL_CD_FALSE;
  // Only a definite answer of dead counts as closed; a driver that does not know the attribute
  // reads as open. The handle stays in dbc_ either way, and Close still has to free it.
  if (SQL_SUCCEEDED(SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE)
    return adStateClosed;
  return adStateOpen;
}

void Connection::Close() {
  // A second Close does nothing, which Open, CheckAfterError and the destructor rely on. Below,
  // the disconnect has to come first, as a connected handle cannot be freed.
  if (!dbc_) return;
  SQLDisconnect(dbc_);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  dbc_ = nullptr;
}

void Connection::CheckAfterError(const DbError& error) {
  if (!dbc_) return;
  // Either sign is enough: a state such as 08S01, or a driver that reports the link dead. A 23000
  // from a duplicate key leaves a live connection open.
  if (error.state.Left(2) == L"08" || State() != adStateOpen) Close();
}

// ---- Command

Parameter* Command::Item(const CString& name) {
  // Both names are stripped, so "@Id" and "id" meet; among equal names the first wins. The pointer
  // goes into parameters_, which Append may move and Execute replaces, so look the item up again
  // after a run.
  auto bare = [](CString n) { n.TrimLeft(L'@'); return n; };
  for (auto& p : parameters_)
    if (bare(p.name).CompareNoCase(bare(name)) == 0) return &p;
  return nullptr;
}

namespace {

// One statement's run, shared by the calling thread and the thread that runs it: the call may
// give up waiting on a server that never answers while the statement still hangs in the driver.
struct StatementRun {
  // What the statement is: the caller's values, copied.
  SQLHDBC dbc = SQL_NULL_HDBC;
  // No pointer to the Command or Connection is kept: both may be gone when a run that was given up
  // ends at last.
  CString sql;
  int type = adCmdText;
  Dialect dialect;
  CString secret;
  std::vector<Parameter> parameters;
  int timeout = 0;
  // What it gave.
  bool ok = false;
  DbError error;
  long long rowsAffected = -1;
  bool filled = false;  // the first result's rows are in `names` and `data`
  std::vector<CString> names;
  std::vector<std::vector<Variant>> data;
  // The hand-over.
  std::mutex mutex;
  std::condition_variable ended;
  // The mutex guards `done` and `givenUp`. The results need no lock of their own, since the caller
  // reads them only after it has seen `done`, and not at all once it gives up.
  bool done = false;
  bool givenUp = false;  // the caller left: the run closes the connection itself
};

// Runs the statement of `run` on its connection; the result in `run`.
void RunStatement(StatementRun& run) {
  Statement st;
  // Returns false so that a step can record its error and leave in one statement. It has to run
  // while the statement handle still exists.
  auto fail = [&](const CString& fallback) {
    run.error = Diagnose(SQL_HANDLE_STMT, st.h, run.secret, fallback);
    return false;
  };
  // There is no statement to ask yet, so the connection's own diagnostics are read; `ok` stays
  // false.
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, run.dbc, &st.h))) {
    run.error = Diagnose(SQL_HANDLE_DBC, run.dbc, run.secret, L"No statement could be made.");
    return;
  }
  if (run.timeout > 0)
    SQLSetStmtAttr(st.h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(run.timeout)), 0);
  run.ok = [&] {
    const Dialect& dialect = run.dialect;
    std::vector<Parameter>& parameters = run.parameters;
    // Bind every parameter; the buffers live until the statement is done.
    const bool outputsBound = run.type == adCmdStoredProc && !dialect.OutputsInResultRow();
    const SQLSMALLINT textType = dialect.kind() == DialectKind::SqlServer ? SQL_WVARCHAR : SQL_VARCHAR;
    // Sized once, before the first bind: the driver keeps the addresses of the elements until the
    // statement has run, so none of these vectors may grow afterwards.
    std::vector<std::u16string> texts(parameters.size());
    std::vector<SQLLEN> indicators(parameters.size());
    std::vector<SQLINTEGER> ints(parameters.size());
    std::vector<double> doubles(parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i) {
      Parameter& p = parameters[i];
      SQLSMALLINT io = (outputsBound && p.direction == adParamInputOutput) ? SQL_PARAM_INPUT_OUTPUT : SQL_PARAM_INPUT;
      SQLUSMALLINT n = static_cast<SQLUSMALLINT>(i + 1);
      SQLRETURN rc;
      if (p.value.IsNull()) {
        // A NULL is bound as text whatever the parameter's type. The size is held at 1 or more, so
        // an unsized parameter does not ask for a column of size 0.
        indicators[i] = SQL_NULL_DATA;
        texts[i].assign(static_cast<size_t>(std::max(p.size, 1)) + 1, u'\0');
        rc = SQLBindParameter(st.h, n, io, SQL_C_WCHAR, textType, static_cast<SQLULEN>(std::max(p.size, 1)), 0,
                              OdbcText(texts[i]), static_cast<SQLLEN>(texts[i].size() * 2), &indicators[i]);
      } else if (p.type == adInteger) {
        // The indicator stays 0 here and for doubles: with a fixed-length type it only has to
        // differ from SQL_NULL_DATA.
        ints[i] = static_cast<SQLINTEGER>(p.value.AsInteger());
        rc = SQLBindParameter(st.h, n, io, SQL_C_SLONG, SQL_INTEGER, 0, 0, &ints[i], 0, &indicators[i]);
      } else if (p.type == adDouble) {
        doubles[i] = p.value.AsReal();
        rc = SQLBindParameter(st.h, n, io, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &doubles[i], 0, &indicators[i]);
      } else {
        CString value;
        p.value.ToText(value);
        texts[i] = ToOdbc(value);
        size_t length = texts[i].size();
        // The larger of the text and the declared size, so an answer can be longer than the input.
        // "abc" with size 10 gives room 10, a buffer of 11 units (22 bytes) and an indicator of 6
        // bytes.
        size_t room = std::max<size_t>(length, static_cast<size_t>(std::max(p.size, 1)));
        texts[i].resize(room + 1, u'\0');
        indicators[i] = static_cast<SQLLEN>(length * 2);
        // Texts go as character data that the server converts to the column's type: Unicode
        // for SQL Server; plain for PostgreSQL, which psqlODBC then sends untyped.
        rc = SQLBindParameter(st.h, n, io, SQL_C_WCHAR, textType, static_cast<SQLULEN>(room), 0,
                              OdbcText(texts[i]), static_cast<SQLLEN>((room + 1) * 2), &indicators[i]);
      }
      if (!SQL_SUCCEEDED(rc)) return fail(L"A parameter could not be bound.");
    }

    std::u16string statement = ToOdbc(run.sql);
    SQLRETURN rc = SQLExecDirectW(st.h, OdbcText(statement), static_cast<SQLINTEGER>(statement.size()));
    // ODBC's answer for an UPDATE or DELETE that met no row. It is a success with a count of 0,
    // which UpdateIf reports as a row no longer as read.
    if (rc == SQL_NO_DATA) {
      run.rowsAffected = 0;
    } else if (!SQL_SUCCEEDED(rc)) {
      return fail(L"The statement failed.");
    }

    // Every result is read to its end: output parameters arrive after the last one.
    bool first = true;
    for (;;) {
      SQLSMALLINT columns = 0;
      SQLNumResultCols(st.h, &columns);
      // Only a first result without columns gives the count. A SELECT leaves it at -1, and the 0
      // set above for SQL_NO_DATA is not overwritten.
      if (columns == 0 && first && rc != SQL_NO_DATA) {
        SQLLEN count = -1;
        if (SQL_SUCCEEDED(SQLRowCount(st.h, &count))) run.rowsAffected = count;
      }
      // Only the very first result can supply rows; a row set that follows a count or another row
      // set is passed over.
      if (columns > 0 && first) {
        std::vector<CString> names;
        std::vector<SQLSMALLINT> types;
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
          SQLWCHAR name[256];
          SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
          SQLULEN size = 0;
          if (!SQL_SUCCEEDED(SQLDescribeColW(st.h, c, name, 256, &length, &type, &size, &digits, &nullable)))
            return fail(L"A result column could not be described.");
          names.push_back(FromOdbc(name, static_cast<size_t>(std::min<SQLSMALLINT>(length, 255))));
          types.push_back(type);
        }
        std::vector<std::vector<Variant>> data;
        for (;;) {
          SQLRETURN f = SQLFetch(st.h);
          if (f == SQL_NO_DATA) break;
          if (!SQL_SUCCEEDED(f)) return fail(L"A row could not be read.");
          std::vector<Variant> row(names.size());
          // Columns are read from left to right, because many drivers let SQLGetData go only
          // forward within a row.
          for (size_t c = 0; c < names.size(); ++c)
            if (!ReadColumn(st.h, static_cast<SQLUSMALLINT>(c + 1), types[c], row[c])) return fail(L"A value could not be read.");
          data.push_back(std::move(row));
        }
        // Only the first row counts. A parameter "@Total" takes the value of column "total", and
        // one without a matching column keeps the value it was sent with.
        if (run.type == adCmdStoredProc && dialect.OutputsInResultRow() && !data.empty()) {
          // The procedure's result row holds its input-output parameters, by name.
          for (auto& p : parameters) {
            if (p.direction != adParamInputOutput) continue;
            CString bare = p.name;
            bare.TrimLeft(L'@');
            for (size_t c = 0; c < names.size(); ++c)
              if (names[c].CompareNoCase(bare) == 0) p.value = data[0][c];
          }
        }
        // Handed over only after the last row was read, so a failure halfway leaves `filled` false
        // and no partial rows.
        run.names = std::move(names);
        run.data = std::move(data);
        run.filled = true;
      }
      first = false;
      // This also moves a batch on to its next statement, so an error in a later statement shows
      // up here and fails the whole run.
      SQLRETURN more = SQLMoreResults(st.h);
      if (more == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(more)) return fail(L"A further result could not be read.");
    }
    if (outputsBound) {
      for (size_t i = 0; i < parameters.size(); ++i) {
        Parameter& p = parameters[i];
        if (p.direction != adParamInputOutput) continue;
        // The driver has written the answers over the bound buffers; the indicator tells a NULL
        // from a value, so it is checked before the buffer is read.
        if (indicators[i] == SQL_NULL_DATA) { p.value = Variant::Null(); continue; }
        if (p.type == adInteger) p.value = Variant::Integer(VT_I4, ints[i]);
        else if (p.type == adDouble) p.value = Variant::Real(VT_R8, doubles[i]);
        else p.value = Variant::Text(FromOdbc(reinterpret_cast<const SQLWCHAR*>(texts[i].data()),
                                              std::char_traits<char16_t>::length(texts[i].data())));
      }
    }
    return true;
  }();
}

}  // namespace

void* Connection::GiveUpHandle() {
  // Ownership passes to the run's thread. With dbc_ cleared, Close and the destructor cannot free
  // a handle that a driver call is still using.
  void* dbc = dbc_;
  dbc_ = nullptr;
  return dbc;
}

bool Command::Execute(Recordset* rows, DbError* error) {
  // A run that fails must not show the count of the one before.
  rowsAffected_ = -1;
  if (!connection_ || !connection_->IsOpen()) {
    // A dead link reads as not open while its handle is still held; this frees it.
    if (connection_) connection_->Close();
    Set(error, DbError::Make(L"The connection is closed.", L"SQLSTATE 08003: connection failure"));
    return false;
  }
  // Shared, because the thread below may still need it long after this call has given up and
  // returned.
  auto run = std::make_shared<StatementRun>();
  run->dbc = connection_->handle();
  run->sql = type_ == adCmdStoredProc ? connection_->dialect().ProcedureCall(text_, static_cast<int>(parameters_.size()))
                                      : text_;
  run->type = type_;
  run->dialect = connection_->dialect();
  run->secret = connection_->secret();
  run->parameters = parameters_;
  // A negative time-out counts as 0: the statement runs on the calling thread and waits without
  // end.
  run->timeout = std::max(commandTimeout_, 0);

  if (run->timeout == 0) {
    RunStatement(*run);
  } else {
    // The statement runs on a thread of its own, so that a server that never answers (a
    // stopped server behind a live socket, which no driver time-out reaches) holds the call
    // no longer than the time-out. The driver's own time-out, where it keeps one, ends first.
    std::thread([run] {
      RunStatement(*run);
      std::unique_lock lock(run->mutex);
      // Both flags change under the mutex, so one side wins: the caller sees `done` and takes the
      // results, or this thread sees `givenUp` and closes the handle.
      run->done = true;
      if (run->givenUp) {
        lock.unlock();
        SQLDisconnect(run->dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, run->dbc);
        return;
      }
      run->ended.notify_all();
    }).detach();
    std::unique_lock lock(run->mutex);
    // The predicate covers a run that ended before the wait began, and false wake-ups. With the
    // default of 30 the wait lasts 31 seconds, which leaves the driver a second to report its own
    // time-out.
    if (!run->ended.wait_for(lock, std::chrono::seconds(run->timeout + 1), [&] { return run->done; })) {
      // From here `run` belongs to the thread and is not read again; the command keeps the
      // parameters it had.
      run->givenUp = true;
      connection_->GiveUpHandle();
      Set(error, DbError::Make(L"Query timeout expired: the server did not answer, the connection is closed.",
                               L"SQLSTATE HYT00: timeout expired"));
      // Make leaves the state empty, so it is set by hand for callers that test it.
      if (error) error->state = L"HYT00";
      return false;
    }
  }
  // Back on the calling thread alone: the results become the command's.
  rowsAffected_ = run->rowsAffected;
  parameters_ = std::move(run->parameters);
  // Rows are handed over even when a later result failed, so callers have to go by the return
  // value and not by the rows.
  if (rows && run->filled) rows->Fill(std::move(run->names), std::move(run->data));
  if (!run->ok) {
    connection_->CheckAfterError(run->error);
    Set(error, run->error);
    return false;
  }
  // A command without a row set turns a closed recordset into an open, empty one: IsOpen and AtEOF
  // are both true.
  if (rows && !rows->IsOpen()) rows->Fill({}, {});
  return true;
}

// ---- Recordset

void Recordset::Fill(std::vector<CString> names, std::vector<std::vector<Variant>> rows) {
  names_ = std::move(names);
  rows_ = std::move(rows);
  // The old identities name the old rows; kept, they would aim an update at the wrong one.
  identities_.clear();
  current_ = 0;
  open_ = true;
  adding_ = false;
  pending_.clear();
}

void Recordset::Close() {
  open_ = false;
  names_.clear();
  rows_.clear();
  identities_.clear();
  pending_.clear();
  adding_ = false;
  // A null connection is what marks a recordset as not updatable; UpdateIf tests it first.
  connection_ = nullptr;
  current_ = 0;
}

namespace {
const wchar_t kIdentityAlias[] = L"suite_row_identity";
}

bool Recordset::OpenForUpdate(Connection& connection, const CString& table, const CString& keyColumn,
                              const CString& keyValue, DbError* error) {
  Close();
  const Dialect& d = connection.dialect();
  Command command;
  command.SetActiveConnection(&connection);
  CString sql = L"SELECT *, " + d.RowIdentity() + L" AS " + d.QuoteIdentifier(kIdentityAlias) +
                L" FROM " + d.QuoteTable(table);
  if (!keyColumn.IsEmpty()) {
    sql += L" WHERE " + d.QuoteIdentifier(keyColumn) + L" = ?";
    command.Append(Parameter::Text(L"key", keyValue));
  }
  command.SetCommandText(sql);
  // A recordset of its own takes the result, so a failed query leaves this one closed.
  Recordset result;
  if (!command.Execute(&result, error)) return false;
  // The identity travels as the last column; it is kept apart from the row's own values.
  *this = std::move(result);
  // Set after the move, which overwrites every member. The connection is not owned and has to
  // outlive this recordset's updates.
  connection_ = &connection;
  table_ = table;
  if (!names_.empty() && names_.back().CompareNoCase(kIdentityAlias) == 0) {
    // identities_[i] belongs to rows_[i], and UpdateIf keeps the two in step. With the extra
    // column gone from names_ as well, an index from Column fits both the names and the row.
    for (auto& row : rows_) {
      CString id;
      row.back().ToText(id);
      identities_.push_back(id);
      row.pop_back();
    }
    names_.pop_back();
  }
  return true;
}

void Recordset::MoveFirst() { current_ = 0; }
// Stops one past the last row: with 3 rows current_ goes 0, 1, 2, 3, and AtEOF is true at 3.
void Recordset::MoveNext() { if (current_ < static_cast<long>(rows_.size())) ++current_; }

int Recordset::Column(const CString& name) const {
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i].CompareNoCase(name) == 0) return static_cast<int>(i);
  return -1;
}

const Variant* Recordset::Field(const CString& name) const {
  int c = Column(name);
  // The position is checked before rows_ is indexed. The pointer returned goes into rows_, so Fill
  // or Close ends its life.
  if (c < 0 || AtEOF() || AtBOF()) return nullptr;
  return &rows_[static_cast<size_t>(current_)][static_cast<size_t>(c)];
}

void Recordset::AddNew() {
  // Changes not yet written are dropped. The new row joins rows_ only once it is written; until
  // then current_ and Field still show the old row.
  adding_ = true;
  pending_.clear();
}

bool Recordset::SetField(const CString& name, const CString& value, DbError* error) {
  int c = Column(name);
  if (c < 0) {
    Set(error, DbError::Make(L"Item cannot be found in the collection corresponding to the requested name or ordinal: " + name,
                             L"Item not found"));
    return false;
  }
  // A new row needs no current one, so an empty table can still be added to.
  if (!adding_ && (AtEOF() || AtBOF())) {
    Set(error, DbError::Make(L"Either BOF or EOF is True, or the current record has been deleted.", L"No current record"));
    return false;
  }
  // A column set twice keeps one entry with the later value, since servers refuse a column named
  // twice in an INSERT or SET list.
  for (auto& p : pending_)
    if (p.first == c) { p.second = value; return true; }
  pending_.emplace_back(c, value);
  return true;
}

bool Recordset::Update(DbError* error) {
  int written = UpdateIf(CString(), {}, error);
  // Only 0 needs an error made here; for -1 UpdateIf has already set one.
  if (written == 0)
    Set(error, DbError::Make(L"Row cannot be located for updating. Some values may have been changed since it was last read.",
                             L"Optimistic concurrency check failed"));
  return written == 1;
}

int Recordset::UpdateIf(const CString& condition, std::vector<Parameter> params, DbError* error) {
  if (!connection_) {
    Set(error, DbError::Make(L"The recordset cannot be updated.", L"Not updatable"));
    return -1;
  }
  const Dialect& d = connection_->dialect();
  Command command;
  command.SetActiveConnection(connection_);
  CString sql;
  if (adding_) {
    CString columns, marks;
    // Names, marks and parameters grow together, so the nth mark belongs to the nth column: Name
    // and Score give ([Name], [Score]) VALUES (?, ?) on SQL Server.
    for (auto& p : pending_) {
      columns += (columns.IsEmpty() ? L"" : L", ") + d.QuoteIdentifier(names_[static_cast<size_t>(p.first)]);
      marks += marks.IsEmpty() ? L"?" : L", ?";
      command.Append(Parameter::Text(names_[static_cast<size_t>(p.first)], p.second));
    }
    sql = L"INSERT INTO " + d.QuoteTable(table_) + L" (" + columns + L") VALUES (" + marks + L")";
    // An empty column list is not valid SQL, so a new row with nothing set asks for the defaults.
    if (pending_.empty()) sql = L"INSERT INTO " + d.QuoteTable(table_) + L" DEFAULT VALUES";
  } else {
    if (AtEOF() || AtBOF() || static_cast<size_t>(current_) >= identities_.size()) {
      Set(error, DbError::Make(L"Either BOF or EOF is True, or the current record has been deleted.", L"No current record"));
      return -1;
    }
    // Nothing to set and nothing to test: it counts as written without asking the server.
    if (pending_.empty() && condition.IsEmpty()) return 1;
    CString sets;
    for (auto& p : pending_) {
      sets += (sets.IsEmpty() ? L"" : L", ") + d.QuoteIdentifier(names_[static_cast<size_t>(p.first)]) + L" = ?";
      command.Append(Parameter::Text(names_[static_cast<size_t>(p.first)], p.second));
    }
    // Marks bind by position, so the order has to follow the text: the SET values, the identity,
    // then the condition's parameters.
    command.Append(Parameter::Text(L"identity", identities_[static_cast<size_t>(current_)]));
    sql = L"UPDATE " + d.QuoteTable(table_) + L" SET " + sets + L" WHERE " + d.RowIdentityEquals();
    if (!condition.IsEmpty()) {
      // The brackets keep an OR inside the condition from reaching rows other than this one. The
      // condition enters the SQL as it stands, so its values belong in `params`.
      sql += L" AND (" + condition + L")";
      for (auto& p : params) command.Append(p);
    }
  }
  command.SetCommandText(sql);
  if (!command.Execute(nullptr, error)) return -1;
  // The row is gone, has changed identity or fails the condition. Here and on an error the pending
  // values stay set.
  if (!adding_ && command.RowsAffected() == 0) return 0;
  // The written values become the row's own.
  if (adding_) {
    // Columns that were not set read as NULL here even where the server filled in a default;
    // opening the recordset again shows the stored values.
    std::vector<Variant> row(names_.size(), Variant::Null());
    for (auto& p : pending_) row[static_cast<size_t>(p.first)] = Variant::Text(p.second);
    rows_.push_back(std::move(row));
    // An empty entry keeps the identities in step with the rows; the server's identity for the new
    // row is not read back.
    identities_.emplace_back();
    current_ = static_cast<long>(rows_.size()) - 1;
  } else {
    // The new values are text, whatever type the column was read with.
    for (auto& p : pending_) rows_[static_cast<size_t>(current_)][static_cast<size_t>(p.first)] = Variant::Text(p.second);
  }
  adding_ = false;
  pending_.clear();
  return 1;
}

}  // namespace platform::db
