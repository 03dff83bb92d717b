// ADO-like database classes over ODBC (unixODBC): Connection, Command, Parameter, Recordset and
// Field, with the errors ADO would raise returned as DbError instead of thrown.
//
// Values always travel as bound parameters; SQL text is made only from fixed words and
// identifiers quoted by the connection's Dialect. A Recordset holds every row of its result
// (client cursor); one opened for update remembers each row's identity and writes a changed or
// new row with a single UPDATE or INSERT statement.
#pragma once

#include <memory>
#include <vector>

#include "platform/cstring.h"
#include "platform/db/dialect.h"
#include "platform/db/variant.h"

namespace platform::db {

// What went wrong: the driver's message and the kind of failure ("SQLSTATE 08001").
struct DbError {
  CString description;
  CString systemMessage;
  CString state;  // the five-character SQLSTATE, empty for failures found by this layer
  void Clear() { description.Empty(); systemMessage.Empty(); state.Empty(); }
  static DbError Make(const CString& description, const CString& systemMessage = L"Type mismatch.");
};

enum CommandTypeEnum { adCmdText = 1, adCmdStoredProc = 4 };
enum ParameterDirectionEnum { adParamInput = 1, adParamInputOutput = 3 };
enum DataTypeEnum { adInteger = 3, adDouble = 5, adBSTR = 8 };
enum ObjectStateEnum { adStateClosed = 0, adStateOpen = 1 };

struct Parameter {
  CString name;
  int type = adBSTR;
  int direction = adParamInput;
  int size = 0;  // characters of a text parameter
  Variant value;

  static Parameter Text(const CString& name, const CString& value, int direction = adParamInput, int size = -1);
  static Parameter Int(const CString& name, int value);
  static Parameter Double(const CString& name, double value);
};

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects with the server settings through the driver and dialect of `driver`. An open
  // connection is closed first. The password never appears in `error`.
  bool Open(const DriverSettings& driver, const ServerSettings& server, DbError* error);
  // adStateOpen while connected; a connection the server has dropped reads as closed.
  int State() const;
  bool IsOpen() const { return State() == adStateOpen; }
  void Close();
  const Dialect& dialect() const { return dialect_; }

  // For Command and Recordset: the ODBC connection handle, and the failure check after an
  // error (a lost link closes the connection, so that the next use connects again).
  void* handle() const { return dbc_; }
  void CheckAfterError(const DbError& error);
  // For Command: the handle given up, unclosed, to a statement the server never answered (its
  // thread closes it when the call ends); the connection reads as closed from now on.
  void* GiveUpHandle();
  const CString& secret() const { return password_; }

 private:
  void* dbc_ = nullptr;
  Dialect dialect_;
  CString password_;
};

class Recordset;

class Command {
 public:
  Command() = default;
  void SetActiveConnection(Connection* connection) { connection_ = connection; }
  void SetCommandText(const CString& text) { text_ = text; }
  void SetCommandType(int type) { type_ = type; }
  // Parameters bind in the order appended.
  void Append(const Parameter& parameter) { parameters_.push_back(parameter); }
  std::vector<Parameter>& Parameters() { return parameters_; }
  // The parameter of that name (a leading '@' and letter case do not matter), or null.
  Parameter* Item(const CString& name);

  // Runs the command. The rows of its first result land in `rows` when it is given. For a
  // stored procedure the input-output parameters receive the values the server returns.
  bool Execute(Recordset* rows, DbError* error);
  long long RowsAffected() const { return rowsAffected_; }
  // Seconds the statement may take (ADO's CommandTimeout: 30 unless set; 0 waits without end).
  // The driver is given it (SQL_ATTR_QUERY_TIMEOUT). A server that stays silent past it (a
  // second more) is taken for lost: the call fails with HYT00 and the connection is closed, so
  // that the next use connects again.
  void SetCommandTimeout(int seconds) { commandTimeout_ = seconds; }
  int CommandTimeout() const { return commandTimeout_; }

 private:
  Connection* connection_ = nullptr;
  int commandTimeout_ = 30;
  CString text_;
  int type_ = adCmdText;
  std::vector<Parameter> parameters_;
  long long rowsAffected_ = -1;
};

class Recordset {
 public:
  // Opens every row of a table, or those whose key column equals the key value, for reading
  // and updating (the key value is bound; the names are quoted). An empty key column opens the
  // whole table.
  bool OpenForUpdate(Connection& connection, const CString& table, const CString& keyColumn,
                     const CString& keyValue, DbError* error);
  void Close();
  bool IsOpen() const { return open_; }

  bool AtBOF() const { return open_ && (rows_.empty() || current_ < 0); }
  bool AtEOF() const { return !open_ || rows_.empty() || current_ >= static_cast<long>(rows_.size()); }
  long RecordCount() const { return static_cast<long>(rows_.size()); }
  void MoveFirst();
  void MoveNext();

  int FieldCount() const { return static_cast<int>(names_.size()); }
  const CString& FieldName(int i) const { return names_.at(static_cast<size_t>(i)); }
  // The current row's value of the named column (letter case does not matter), or null when
  // the result has no such column or there is no current row.
  const Variant* Field(const CString& name) const;

  // Updating (a recordset from OpenForUpdate): AddNew starts a new row, SetField changes a
  // value of the current or new row, Update writes it.
  void AddNew();
  bool SetField(const CString& name, const CString& value, DbError* error);
  bool Update(DbError* error);
  // Update with a further condition on the current row (its values bound from `params`):
  // 1 written, 0 the row no longer is as read or fails the condition, -1 error.
  int UpdateIf(const CString& condition, std::vector<Parameter> params, DbError* error);

  // For Command: fills the result.
  void Fill(std::vector<CString> names, std::vector<std::vector<Variant>> rows);

 private:
  int Column(const CString& name) const;

  bool open_ = false;
  std::vector<CString> names_;
  std::vector<std::vector<Variant>> rows_;
  long current_ = 0;
  // Update support
  Connection* connection_ = nullptr;
  CString table_;
  std::vector<CString> identities_;
  bool adding_ = false;
  std::vector<std::pair<int, CString>> pending_;
};

}  // namespace platform::db
