/*
 * Keeps production and test records in a SQL Server database, partly through stored procedures and
 * partly through SQL statements built here. Callers set the server settings first or pass a
 * connection string; after that the data methods open the shared connection on demand through
 * Connect. Procedure calls run through RunProcedure, writes through RunStatement, and reads
 * through QueryFirst or a command of their own. In the statements built here, names are quoted by
 * the connection's dialect and values are bound to question marks by position. The connection,
 * command, message and returnText are shared by the calls, so a result has to be read before the
 * next call.
 */
#include "factorydb/SqlServerDb.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/paths.h"
#include "platform/utf.h"

using platform::db::adBSTR;
using platform::db::adCmdStoredProc;
using platform::db::adCmdText;
using platform::db::adParamInput;
using platform::db::adParamInputOutput;
using platform::db::DbError;
using platform::db::Parameter;
using platform::db::Recordset;
using platform::db::ServerSettings;
using platform::db::Variant;

namespace {

// Turns null into empty text, so that the helpers and the std::string arguments built from it
// never start from a null pointer.
const char* Or(const char* text) { return text ? text : ""; }
CString W(const char* text) { return CString(platform::Utf8ToWide(Or(text)).c_str()); }
// Counts UTF-8 bytes, not characters, so the length limits below are byte limits; null counts as
// 0.
size_t Len(const char* text) { return std::strlen(Or(text)); }

// Copies UTF-8 text into a field, cut at a character boundary; false when it did not fit.
bool CopyBounded(char* field, size_t size, const std::string& text) {
  // With no room even for the terminator nothing may be written.
  if (size == 0) return false;
  size_t n = text.size();
  bool fits = n < size;
  if (!fits) {
    // Steps back over continuation bytes so that no character is split. With size 4 and the bytes
    // 61 62 C3 A9, n starts at 3, where A9 is a continuation byte, moves to 2, and only 61 62 is
    // copied.
    n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
  return fits;
}

// The station's local time in the form the tables keep.
CString LocalNow() {
  // The result has 19 characters, such as 2024-03-05 07:08:09, which fits the buffer with its
  // terminator. VariantToText writes dates in the same layout.
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return CString(buf);
}

// A decimal count as the counting queries return it: leading blanks, an optional sign, the
// digits up to the first other character; no digits reads as 0.
int ReadCount(const CString& text) {
  const wchar_t* p = text.GetString();
  while (*p == L' ' || *p == L'\t') ++p;
  bool negative = false;
  if (*p == L'+' || *p == L'-') negative = *p++ == L'-';
  // The loop stops as soon as v passes the int range, so the long long cannot overflow however
  // many digits follow. 9999999999 ends the loop at its tenth digit and is then clamped to
  // 2147483647.
  long long v = 0;
  while (*p >= L'0' && *p <= L'9' && v < 0x80000000LL) v = v * 10 + (*p++ - L'0');
  if (v > 0x7FFFFFFFLL) v = 0x7FFFFFFFLL;
  // The clamp is made before the sign is applied, so the lowest result is -2147483647.
  return static_cast<int>(negative ? -v : v);
}

// Flushes at once, so the text appears even when stdout is buffered, as it is when sent to a pipe
// or a file.
void PrintError(const CString& description) {
  std::fputs((platform::WideToUtf8(description.view()) + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

// Describes one procedure call for RunProcedure. It holds only pointers, so the arrays behind it
// must live until that call returns. inputNames and inputs run in parallel for inputCount entries,
// and the names are given without the leading @. success1 and success2 are texts looked for in the
// procedure's message; success2 may be null.
struct CSqlServerDb::ProcedureCall {
  const wchar_t* procedure;
  const wchar_t* const* inputNames;
  const char* const* inputs;
  int inputCount;
  const wchar_t* valueName;  // the returned value before iReturn and iMessage, or null
  const wchar_t* success1;
  const wchar_t* success2;
};

// Empty first bytes are enough to make the four fields valid empty strings.
CSqlServerDb::CSqlServerDb() {
  server_[0] = catalog_[0] = user_[0] = password_[0] = '\0';
}

// Only stores the settings; the connection is opened by the first call that needs it.
CSqlServerDb::CSqlServerDb(const char* server, const char* catalog, const char* user, const char* password)
    : CSqlServerDb() {
  SetServerParams(server, catalog, user, password);
}

CSqlServerDb::~CSqlServerDb() { Close(); }

// Replaces all four settings together. A connection that is already open is not touched: the new
// values count from the next time Connect has to open one.
void CSqlServerDb::SetServerParams(const char* server, const char* catalog, const char* user, const char* password) {
  // Clears the whole fields, not just their first bytes, so that the tail of a longer earlier
  // value, a password above all, does not stay behind a shorter one.
  std::memset(server_, 0, sizeof server_);
  std::memset(catalog_, 0, sizeof catalog_);
  std::memset(user_, 0, sizeof user_);
  std::memset(password_, 0, sizeof password_);
  // The single & is deliberate in its effect: unlike &&, it evaluates all four copies, so every
  // field is filled even when an earlier one did not fit.
  bool fits = CopyBounded(server_, sizeof server_, Or(server)) & CopyBounded(catalog_, sizeof catalog_, Or(catalog)) &
              CopyBounded(user_, sizeof user_, Or(user)) & CopyBounded(password_, sizeof password_, Or(password));
  // A setting cut short would name another server, catalog or login: none is used.
  settingsRefused_ = !fits;
}

bool CSqlServerDb::IsOpen() { return connection.IsOpen(); }

// Also closes when a handle is still held although the connection does not report itself open.
void CSqlServerDb::Close() {
  if (connection.IsOpen() || connection.handle()) connection.Close();
}

// The last step of both ways to connect. The driver settings are loaded from the program folder at
// each opening. A failure is printed here but not put into message, which only Fail and
// RunProcedure fill.
bool CSqlServerDb::OpenWith(const ServerSettings& settings) {
  DbError error;
  auto driver = platform::db::LoadDriverSettings(platform::NativePath(platform::ProgramFolder()));
  if (!connection.Open(driver, settings, &error)) {
    PrintError(error.description);
    return false;
  }
  return true;
}

// Called at the start of the data methods, often twice in one call; once the connection is open it
// returns at once, so the repeats cost little. Otherwise it opens one from the stored fields.
bool CSqlServerDb::Connect() {
  if (IsOpen()) return true;
  if (settingsRefused_) {
    PrintError(L"The database settings are longer than their fields; they are not used.");
    return false;
  }
  // The connection string of the settings, each value quoted where it could add attributes,
  // read back into the settings of the ODBC driver.
  CString text;
  // QuoteOleDbValue is applied to each value because a semicolon in a password, for example, would
  // otherwise end that attribute and start another.
  text.Format(L"Provider=SQLOLEDB.1;Password=%s;Persist Security Info=True;User ID=%s;Initial Catalog=%s;Data Source=%s;",
              platform::db::QuoteOleDbValue(W(password_)).GetString(), platform::db::QuoteOleDbValue(W(user_)).GetString(),
              platform::db::QuoteOleDbValue(W(catalog_)).GetString(), platform::db::QuoteOleDbValue(W(server_)).GetString());
  ServerSettings settings;
  bool parsed = platform::db::ParseOleDbConnectionString(text, settings);
  // Overwrites the composed text, which contains the password, keeping its length so that each
  // character is replaced. It stands before the check of parsed so that it happens on failure too.
  text.str().assign(text.str().size(), L'\0');
  if (!parsed) return false;
  return OpenWith(settings);
}

// Takes the catalog last, while SetServerParams takes it second, so the arguments are reordered
// here. When a connection is already open the arguments are ignored and not stored.
bool CSqlServerDb::ConnectTo(const char* server, const char* user, const char* password, const char* catalog) {
  if (IsOpen()) return true;
  SetServerParams(server, catalog, user, password);
  return Connect();
}

// Opens from the given string alone and does not store it: after a Close, Connect goes back to the
// four fields. An open connection is kept and the string is then not read. The limit of 255 counts
// bytes, and null is handled as empty text.
bool CSqlServerDb::ConnectWithString(const char* connectionString) {
  if (IsOpen()) return true;
  if (Len(connectionString) > 255) {
    PrintError(L"The connection string is longer than 255 characters.");
    return false;
  }
  ServerSettings settings;
  if (!platform::db::ParseOleDbConnectionString(W(connectionString), settings)) {
    PrintError(L"The connection string cannot be read.");
    return false;
  }
  return OpenWith(settings);
}

// Reports a database error in both places: on stdout and in message, where the caller can read it
// after the failed call.
void CSqlServerDb::Fail(const DbError& error) {
  PrintError(error.description);
  message = error.description;
}

// Both helpers ask the connection's dialect, which is why the methods that build SQL call Connect
// before they compose the text.
CString CSqlServerDb::Q(const wchar_t* identifier) const { return connection.dialect().QuoteIdentifier(identifier); }
CString CSqlServerDb::QT(const CString& table) const { return connection.dialect().QuoteTable(table); }

// The text is sent as it stands, without parameters, so quoting inside it is up to the caller.
bool CSqlServerDb::ExecuteSql(const CString& sql) { return RunStatement(sql, {}); }

// Runs a statement from which no rows are wanted. The parameters must be in the order of the
// question marks. True means that the statement was executed; the number of rows it touched is not
// looked at, so an UPDATE that matches nothing also gives true.
bool CSqlServerDb::RunStatement(const CString& sql, std::vector<Parameter> params) {
  message.Empty();
  if (!Connect()) return false;
  if (sql.IsEmpty()) return false;
  // Starts from a fresh command, as the member would otherwise still carry the parameters of the
  // call before.
  command = platform::db::Command();
  command.SetActiveConnection(&connection);
  command.SetCommandText(sql);
  command.SetCommandType(adCmdText);
  for (auto& p : params) command.Append(p);
  DbError error;
  if (!command.Execute(nullptr, &error)) {
    Fail(error);
    return false;
  }
  return true;
}

// Reads one column of the row with the zero-based number given. Empty text can mean a failure, too
// few rows, a NULL or a field that is itself empty; message is filled only when the statement or
// the column lookup failed.
CString CSqlServerDb::GetFieldText(const CString& sql, const CString& column, int row) {
  message.Empty();
  if (!Connect() || sql.IsEmpty()) return CString();
  // A local command leaves the shared one, and the parameters it holds from the last call, as they
  // are.
  platform::db::Command own;
  own.SetActiveConnection(&connection);
  own.SetCommandText(sql);
  own.SetCommandType(adCmdText);
  Recordset rs;
  DbError error;
  if (!own.Execute(&rs, &error)) {
    Fail(error);
    return CString();
  }
  if (rs.AtEOF()) return CString();
  // A count equal to row passes this test and is caught in the loop: with 2 rows and row 2, the
  // second MoveNext reaches the end and empty text is returned.
  if (rs.RecordCount() < row) return CString();
  for (int i = 0; i < row; ++i) {
    rs.MoveNext();
    if (rs.AtEOF()) return CString();
  }
  const Variant* value = rs.Field(column);
  if (!value) {
    Fail(DbError::Make(L"Item cannot be found in the collection corresponding to the requested name or ordinal.",
                       L"Item not found"));
    return CString();
  }
  // The value is a pointer obtained from the recordset, so it is turned into text before the
  // recordset is closed.
  CString text = VariantToText(*value);
  rs.Close();
  return text;
}

// Runs a query with parameters and gives the named column of its first row; further rows are
// ignored. As no row, NULL and failure all come back as empty text, the counting callers end up
// with 0 in each of these cases.
CString CSqlServerDb::QueryFirst(const CString& sql, std::vector<Parameter> params, const CString& column) {
  message.Empty();
  if (!Connect()) return CString();
  platform::db::Command own;
  own.SetActiveConnection(&connection);
  own.SetCommandText(sql);
  for (auto& p : params) own.Append(p);
  Recordset rs;
  DbError error;
  if (!own.Execute(&rs, &error)) {
    Fail(error);
    return CString();
  }
  if (rs.AtEOF()) return CString();
  const Variant* value = rs.Field(column);
  if (!value) {
    Fail(DbError::Make(L"Item cannot be found in the collection corresponding to the requested name or ordinal.",
                       L"Item not found"));
    return CString();
  }
  return VariantToText(*value);
}

// False means either that no row matches or that the query could not be run; message tells a
// failed query from a missing row, but a failed connection leaves it empty.
bool CSqlServerDb::RowExists(const CString& table, const CString& column, const CString& value) {
  message.Empty();
  if (!Connect()) return false;
  platform::db::Command own;
  own.SetActiveConnection(&connection);
  // Table and column names cannot be bound as parameters, so they are quoted into the text, while
  // the value is bound.
  own.SetCommandText(L"SELECT * FROM " + QT(table) + L" WHERE " + connection.dialect().QuoteIdentifier(column) + L" = ?");
  own.Append(Parameter::Text(L"value", value));
  Recordset rs;
  DbError error;
  if (!own.Execute(&rs, &error)) {
    Fail(error);
    return false;
  }
  bool found = !rs.AtEOF();
  rs.Close();
  return found;
}

// Gives the text form used by the reading methods. NULL and an empty variant both become empty
// text, so the difference between them is lost here.
CString CSqlServerDb::VariantToText(const Variant& value) {
  CString text;
  const long long i = value.AsInteger();
  switch (value.vt()) {
    case VT_EMPTY: case VT_NULL:
      break;
    case VT_I2: text.Format(L"%d", static_cast<int>(static_cast<int16_t>(i))); break;
    case VT_I4: case VT_INT: text.Format(L"%d", static_cast<int>(i)); break;
    case VT_I8: case VT_UI8: text.Format(L"%d", static_cast<int32_t>(static_cast<uint32_t>(i))); break;
    case VT_UI1: case VT_I1: text.Format(L"%d", static_cast<int>(static_cast<uint8_t>(i))); break;
    case VT_UI2: text.Format(L"%d", static_cast<int>(static_cast<uint16_t>(i))); break;
    case VT_UI4: case VT_UINT: text.Format(L"%d", static_cast<int32_t>(static_cast<uint32_t>(i))); break;
    // Single-precision values get four decimals and the wider real types eight, padded with zeros:
    // 1.5 becomes 1.5000 or 1.50000000.
    case VT_R4: text.Format(L"%.4f", static_cast<double>(static_cast<float>(value.AsReal()))); break;
    case VT_R8: case VT_DECIMAL: text.Format(L"%.8f", value.AsReal()); break;
    // The currency type counts ten-thousandths, so 12.3456 arrives as 123456. Adding 50 and
    // dividing by 100 gives 1235 cents, hence 12.35. For negative values 50 is subtracted, because
    // integer division cuts towards zero; this rounds halves away from zero on both sides.
    case VT_CY: {
      // Two decimal places, as the default currency format has them, without a currency sign.
      long long cents = (i >= 0 ? i + 50 : i - 50) / 100;
      // The sign is written separately because the whole part alone would lose it: -5 cents has
      // the whole part 0 and must read -0.05.
      text.Format(L"%s%I64d.%02d", cents < 0 ? L"-" : L"", std::llabs(cents) / 100, static_cast<int>(std::llabs(cents) % 100));
      break;
    }
    case VT_DATE: {
      const auto& d = value.AsDate();
      // An invalid date yields this fixed text rather than an empty one, so a caller testing for
      // empty text sees a value.
      if (!d.IsValid()) text = L"Invalid DateTime";
      else text.Format(L"%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute, d.second);
      break;
    }
    case VT_BSTR: case VT_LPSTR: case VT_LPWSTR: text = value.AsText(); break;
    case VT_BOOL: text = i ? L"TRUE" : L"FALSE"; break;
    // Hexadecimal, padded on the left with blanks, not zeros, to eight characters.
    case VT_VOID: text.Format(L"%8x", static_cast<unsigned>(static_cast<uint32_t>(i))); break;
    case VT_BLOB: text = L"[BLOB]"; break;
    default: text = L"UN_KNOW"; break;
  }
  return text;
}

// The input is read as UTF-8. size counts wchar_t elements including the terminator, and longer
// text is cut without notice.
void CSqlServerDb::AnsiToWideBuffer(const char* text, wchar_t* buffer, size_t size) {
  if (!buffer || size == 0) return;
  std::wstring wide = platform::Utf8ToWide(Or(text));
  size_t n = std::min(wide.size(), size - 1);
  std::wmemcpy(buffer, wide.data(), n);
  buffer[n] = L'\0';
}

// Writes UTF-8; size is in bytes with the terminator. Text that is too long is cut at a character
// boundary and the caller is not told, as the result of CopyBounded is dropped. Null gives an
// empty buffer.
void CSqlServerDb::WideToAnsiBuffer(const wchar_t* text, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  CopyBounded(buffer, size, platform::WideToUtf8(text ? text : L""));
}

// ---- Stored procedures

bool CSqlServerDb::RunProcedure(const ProcedureCall& call, char* valueBuffer, size_t valueSize) {
  // Calls one procedure and judges it by its message. Inputs go first, then the optional value,
  // then iReturn and iMessage. On a refusal by the procedure the result is false and message holds
  // its own reply, not printed; on a database error Fail has filled message instead.
  message.Empty();
  if (!Connect()) return false;
  command = platform::db::Command();
  command.SetActiveConnection(&connection);
  command.SetCommandText(call.procedure);
  command.SetCommandType(adCmdStoredProc);
  for (int k = 0; k < call.inputCount; ++k)
    command.Append(Parameter::Text(CString(L"@") + call.inputNames[k], W(call.inputs[k]), adParamInput));
  // The outputs are passed as input-output parameters that start empty, with room for 8000
  // characters in which the procedure can answer.
  if (call.valueName) command.Append(Parameter::Text(CString(L"@") + call.valueName, L"", adParamInputOutput, 8000));
  command.Append(Parameter::Text(L"@iReturn", L"", adParamInputOutput, 8000));
  command.Append(Parameter::Text(L"@iMessage", L"", adParamInputOutput, 8000));
  DbError error;
  if (!command.Execute(nullptr, &error)) {
    Fail(error);
    return false;
  }
  // An output that the procedure left NULL has no text: the call fails as the conversion would.
  auto text = [&](const wchar_t* name, CString& out) {
    const Parameter* p = command.Item(name);
    if (p && p->value.ToText(out)) return true;
    Fail(DbError::Make(CString(L"Type mismatch: the procedure returned no text in @") + name + L"."));
    return false;
  };
  CString ret, msg;
  // Both outputs are read before either member is set, so returnText keeps its earlier value when
  // one of them has no text.
  if (!text(L"iReturn", ret) || !text(L"iMessage", msg)) return false;
  returnText = ret.Trim();
  message = msg.Trim();
  // Success is a matter of finding the expected words anywhere in the message, so extra text
  // around them does no harm. iReturn is only kept in returnText and plays no part in the
  // decision.
  bool ok = message.Find(call.success1) >= 0 || (call.success2 && message.Find(call.success2) >= 0);
  if (!ok) return false;
  // The value is fetched only after success, so a refused call leaves the caller's buffer as it
  // was.
  if (call.valueName) {
    CString value;
    if (!text(call.valueName, value)) return false;
    std::string narrow = platform::WideToUtf8(value.Trim().view());
    // The value must fit whole with its terminator: a value of 5 bytes needs a buffer of 6. It is
    // not cut, since a shortened number would read as a different one. The call then returns false
    // although the procedure itself has run.
    if (!valueBuffer || narrow.size() + 1 > valueSize) {
      Fail(DbError::Make(CString(L"The value of @") + call.valueName + L" does not fit the buffer given for it.",
                         L"Buffer too small"));
      return false;
    }
    std::memcpy(valueBuffer, narrow.c_str(), narrow.size() + 1);
  }
  return true;
}

// Like the other procedure wrappers, it pairs names and values by position and passes their count
// by hand, so the three have to be changed together. Null arguments reach the procedure as empty
// text.
bool CSqlServerDb::CheckRoute(const char* imei, const char* station, const char* inputData) {
  static const wchar_t* names[] = {L"szIMEI", L"szStation", L"szInputData"};
  const char* values[] = {imei, station, inputData};
  return RunProcedure({L"SFIS_CheckRoute", names, values, 3, nullptr, L"Check Route Success", nullptr}, nullptr, 0);
}

// cableLoss is written only when the call returns true, and then as trimmed UTF-8 text; size must
// include room for the terminator.
bool CSqlServerDb::GetCableLoss(const char* workOrder, const char* station, const char* equipment, char* cableLoss,
                                size_t size) {
  static const wchar_t* names[] = {L"szWO", L"szStation", L"szEquipment"};
  const char* values[] = {workOrder, station, equipment};
  return RunProcedure({L"SFIS_Get_CableLoss", names, values, 3, L"szCableLoss", L"Get CableLoss Success", nullptr},
                      cableLoss, size);
}

// Two replies count as success, one for a setting and one for an update; neither text contains the
// other, so both have to be given.
bool CSqlServerDb::SetCableLoss(const char* mcuId, const char* station, const char* equipment, const char* cableLoss) {
  static const wchar_t* names[] = {L"szMCUID", L"szStation", L"szEquipment", L"szCableLoss"};
  const char* values[] = {mcuId, station, equipment, cableLoss};
  return RunProcedure({L"SFIS_Set_CableLoss", names, values, 4, nullptr, L"Set CableLoss Success!",
                       L"Update CableLoss Success!"}, nullptr, 0);
}

// Sends refPower as plain text; there is no value to return, so success rests on the message
// alone.
bool CSqlServerDb::UploadGolden(const char* project, const char* deviceType, const char* mcuId, const char* refPower) {
  static const wchar_t* names[] = {L"szProject", L"szDeviceType", L"szMCUID", L"szRefPower"};
  const char* values[] = {project, deviceType, mcuId, refPower};
  return RunProcedure({L"SFIS_Upload_Golden", names, values, 4, nullptr, L"Upload Golden Success!", nullptr}, nullptr, 0);
}

// The counterpart of UploadGolden, but looked up by work order instead of project. refPower
// follows the buffer rules of RunProcedure: filled on success, untouched when the procedure
// refuses, false when it is too small.
bool CSqlServerDb::DownloadGolden(const char* workOrder, const char* deviceType, const char* mcuId, char* refPower,
                                  size_t size) {
  static const wchar_t* names[] = {L"szWO", L"szDeviceType", L"szMCUID"};
  const char* values[] = {workOrder, deviceType, mcuId};
  return RunProcedure({L"SFIS_Download_Golden", names, values, 3, L"szRefPower", L"Download Golden Success!", nullptr},
                      refPower, size);
}

// The expected text has no closing exclamation mark, and as it is searched for within the message,
// a reply with one matches as well.
bool CSqlServerDb::SaveTestResult(const char* imei, const char* station, const char* errorCode, const char* inputData) {
  static const wchar_t* names[] = {L"szIMEI", L"szStation", L"szErrorCode", L"szInputData"};
  const char* values[] = {imei, station, errorCode, inputData};
  return RunProcedure({L"SFIS_TestResult", names, values, 4, nullptr, L"Save Test Result Success", nullptr}, nullptr, 0);
}

// ---- Test and production records

namespace {

// The narrow overload decodes UTF-8 and makes null an empty text, so a missing argument is stored
// as empty text and not as a database NULL.
Parameter P(const wchar_t* name, const char* value) { return Parameter::Text(name, W(value)); }
Parameter P(const wchar_t* name, const CString& value) { return Parameter::Text(name, value); }

}  // namespace

// An empty IMEI or an overlong firmware version is refused before anything else happens, so
// message is not reset in that case. The other versions are passed on without a length check.
bool CSqlServerDb::InsertVersionRecord(const char* table, const char* imei, int checkEnabled, const char* fwVersion,
                                       const char* hwVersion, const char* mcuVersion) {
  if (Len(imei) == 0 || Len(fwVersion) > 255) return false;
  message.Empty();
  if (!Connect()) return false;
  CString sql = L"INSERT INTO " + QT(W(table)) + L" (" + Q(L"IMEI") + L", " + Q(L"Check_Enabled") + L", " +
                Q(L"FW_Version") + L", " + Q(L"HW_Version") + L", " + Q(L"MCU_Version") + L", " + Q(L"DateTime") +
                L") VALUES (?, ?, ?, ?, ?, ?)";
  // Marks are filled by position, so this list must follow the column list above; the names FW, HW
  // and MCU need not equal the column names.
  return RunStatement(sql, {P(L"IMEI", imei), Parameter::Int(L"Check_Enabled", checkEnabled), P(L"FW", fwVersion),
                            P(L"HW", hwVersion), P(L"MCU", mcuVersion), P(L"DateTime", LocalNow())});
}

// Shared by the two test result tables, which have the same columns. Arguments over the limits are
// refused here rather than cut; the time stamp is added from the station's clock.
bool CSqlServerDb::InsertResult(const wchar_t* table, const char* imei, const char* errorCode, const char* station,
                                const char* toolName, const char* toolVersion, const char* hostName,
                                const char* equipment, const char* comment) {
  if (Len(imei) == 0 || Len(hostName) > 255 || Len(equipment) > 511 || Len(comment) > 511) return false;
  message.Empty();
  if (!Connect()) return false;
  CString cols;
  for (const wchar_t* c : {L"IMEI", L"ErrorCode", L"Station", L"ToolName", L"ToolVersion", L"HostName", L"Equipment",
                           L"Comment", L"DateTime"})
    cols += (cols.IsEmpty() ? L"" : L", ") + Q(c);
  // The nine marks are written out by hand and have to match the nine columns in the loop and the
  // nine parameters below.
  CString sql = L"INSERT INTO " + QT(table) + L" (" + cols + L") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
  return RunStatement(sql, {P(L"IMEI", imei), P(L"ErrorCode", errorCode), P(L"Station", station),
                            P(L"ToolName", toolName), P(L"ToolVersion", toolVersion), P(L"HostName", hostName),
                            P(L"Equipment", equipment), P(L"Comment", comment), P(L"DateTime", LocalNow())});
}

bool CSqlServerDb::InsertTestResult(const char* imei, const char* errorCode, const char* station, const char* toolName,
                                    const char* toolVersion, const char* hostName, const char* equipment,
                                    const char* comment) {
  return InsertResult(L"dbo.TestResult", imei, errorCode, station, toolName, toolVersion, hostName, equipment, comment);
}

// Differs from InsertTestResult only in the table it writes to.
bool CSqlServerDb::InsertFTTestResult(const char* imei, const char* errorCode, const char* station,
                                      const char* toolName, const char* toolVersion, const char* hostName,
                                      const char* equipment, const char* comment) {
  return InsertResult(L"dbo.FTTestResult", imei, errorCode, station, toolName, toolVersion, hostName, equipment,
                      comment);
}

// Because an unanswered query reads as 0, false covers both a missing record and a failed query.
// Callers that need the difference have to look at message.
bool CSqlServerDb::HasToolRecord(const char* workOrder, const char* station, const char* toolName) {
  if (Len(workOrder) > 255 || Len(station) > 255 || Len(toolName) > 255) return false;
  message.Empty();
  if (!Connect()) return false;
  // The count needs the alias, since QueryFirst finds its column by name.
  CString sql = L"SELECT COUNT(*) AS " + Q(L"Quantity") + L" FROM " + QT(L"dbo.WO_ToolName") + L" WHERE " + Q(L"WO") +
                L" = ? AND " + Q(L"Station") + L" = ? AND " + Q(L"ToolName") + L" = ?";
  return ReadCount(QueryFirst(sql, {P(L"WO", workOrder), P(L"Station", station), P(L"ToolName", toolName)},
                              L"Quantity")) > 0;
}

// Counts rows with both the work order and the IMEI, so an IMEI registered under another work
// order gives false.
bool CSqlServerDb::HasSerialNumberRecord(const char* workOrder, const char* imei) {
  if (Len(workOrder) > 255 || Len(imei) > 255) return false;
  message.Empty();
  if (!Connect()) return false;
  CString sql = L"SELECT COUNT(*) AS " + Q(L"Quantity") + L" FROM " + QT(L"dbo.SerialNumber") + L" WHERE " + Q(L"WO") +
                L" = ? AND " + Q(L"IMEI") + L" = ?";
  return ReadCount(QueryFirst(sql, {P(L"WO", workOrder), P(L"IMEI", imei)}, L"Quantity")) > 0;
}

// Fills info from the first row for the work order. Without a row it returns false and leaves info
// unchanged.
bool CSqlServerDb::ReadWorkOrder(const char* workOrder, WorkOrderInfo* info) {
  if (Len(workOrder) > 255 || !info) return false;
  message.Empty();
  if (!Connect()) return false;
  // Each entry has either a text field with its size or a number to fill, the other pointer being
  // null. The same name serves for the SELECT list and for the lookup in the row, so a column is
  // added in one place.
  struct Column { const wchar_t* name; char* field; size_t size; int* number; };
  const Column columns[] = {
      {L"WO", info->WO, sizeof info->WO, nullptr},
      {L"Quantity", nullptr, 0, &info->Quantity},
      {L"Project", info->Project, sizeof info->Project, nullptr},
      {L"FlagSeq", info->FlagSeq, sizeof info->FlagSeq, nullptr},
      {L"BoxSize", nullptr, 0, &info->BoxSize},
      {L"SW_Version", info->SW_Version, sizeof info->SW_Version, nullptr},
      {L"HW_Version", info->HW_Version, sizeof info->HW_Version, nullptr},
      {L"MCU_Version", info->MCU_Version, sizeof info->MCU_Version, nullptr},
      {L"Boot_Version", info->Boot_Version, sizeof info->Boot_Version, nullptr},
      {L"QCN_Version", info->QCN_Version, sizeof info->QCN_Version, nullptr},
      {L"BT_Version", info->BT_Version, sizeof info->BT_Version, nullptr},
      {L"WiFi_Version", info->WiFi_Version, sizeof info->WiFi_Version, nullptr},
      {L"GPS_Version", info->GPS_Version, sizeof info->GPS_Version, nullptr},
      {L"GPSChip", info->GPSChip, sizeof info->GPSChip, nullptr},
      {L"SensorID", info->SensorID, sizeof info->SensorID, nullptr},
      {L"OBD_Version", info->OBD_Version, sizeof info->OBD_Version, nullptr},
      {L"CAN_Version", info->CAN_Version, sizeof info->CAN_Version, nullptr},
      {L"Param_Version", info->Param_Version, sizeof info->Param_Version, nullptr},
  };
  CString list;
  for (const auto& c : columns) list += (list.IsEmpty() ? L"" : L", ") + Q(c.name);
  platform::db::Command own;
  own.SetActiveConnection(&connection);
  own.SetCommandText(L"SELECT " + list + L" FROM " + QT(L"dbo.WO_Table") + L" WHERE " + Q(L"WO") + L" = ?");
  own.Append(P(L"WO", workOrder));
  Recordset rs;
  DbError error;
  if (!own.Execute(&rs, &error)) {
    Fail(error);
    return false;
  }
  if (rs.AtEOF()) return false;
  // Fields are filled one after another, so a failed lookup part of the way leaves the earlier
  // ones already overwritten; info should be used only after true.
  for (const auto& c : columns) {
    const Variant* v = rs.Field(c.name);
    if (!v) {
      Fail(DbError::Make(L"Item cannot be found in the collection corresponding to the requested name or ordinal.",
                         L"Item not found"));
      return false;
    }
    // Numbers also pass through text: 500 becomes the text 500 and ReadCount turns it back, while
    // a NULL becomes empty text and so 0. Text too long for its field is cut without notice.
    CString text = VariantToText(*v);
    if (c.number) *c.number = ReadCount(text);
    else WideToAnsiBuffer(text.GetString(), c.field, c.size);
  }
  rs.Close();
  return true;
}

// True says that the update was executed, not that a row with this IMEI exists.
bool CSqlServerDb::SetSerialNumberStatus(const char* imei, const char* status) {
  if (Len(imei) == 0) return false;
  message.Empty();
  if (!Connect()) return false;
  CString sql = L"UPDATE " + QT(L"dbo.SerialNumber") + L" SET " + Q(L"Status") + L" = ?, " + Q(L"UpdateDateTime") +
                L" = ? WHERE " + Q(L"IMEI") + L" = ?";
  // The IMEI comes last because its mark stands in the WHERE clause, after the two of the SET
  // clause.
  return RunStatement(sql, {P(L"Status", status), P(L"UpdateDateTime", LocalNow()), P(L"IMEI", imei)});
}

// Empty text stands for an empty argument, an unknown IMEI, an empty or NULL status, or a failure
// alike.
CString CSqlServerDb::GetSerialNumberStatus(const char* imei) {
  if (Len(imei) == 0) return CString();
  message.Empty();
  if (!Connect()) return CString();
  CString sql = L"SELECT " + Q(L"Status") + L" FROM " + QT(L"dbo.SerialNumber") + L" WHERE " + Q(L"IMEI") + L" = ?";
  return QueryFirst(sql, {P(L"IMEI", imei)}, L"Status");
}

// status is overwritten even when the result is false, except for an empty IMEI, where it is left
// alone.
bool CSqlServerDb::QuerySerialNumberStatus(const char* imei, CString& status) {
  if (Len(imei) == 0) return false;
  status = GetSerialNumberStatus(imei);
  return !status.IsEmpty();
}

// Common part of the identity inserts. The optional columns go between IMEI and the fixed ones,
// with names and values in parallel arrays. IMEI, serial number and order number must not be
// empty; the other values may be null and are then stored as empty text.
bool CSqlServerDb::InsertIdentity(const char* table, const char* imei, const char* const* optionalColumns,
                                  const char* const* optionalValues, int optionalCount, const char* imsi,
                                  const char* iccid, const char* sn, const char* product, const char* factory,
                                  const char* orderNumber) {
  if (Len(imei) == 0 || Len(sn) == 0 || Len(orderNumber) == 0) return false;
  message.Empty();
  if (!Connect()) return false;
  std::vector<Parameter> params = {P(L"IMEI", imei)};
  CString cols = Q(L"IMEI");
  // Column text and parameter are added in the same step, here and in the loop below, which keeps
  // the two lists in the same order.
  for (int k = 0; k < optionalCount; ++k) {
    cols += L", " + Q(W(optionalColumns[k]));
    params.push_back(Parameter::Text(W(optionalColumns[k]), W(optionalValues[k])));
  }
  const wchar_t* names[] = {L"IMSI", L"ICCID", L"SN", L"Product", L"Factory", L"OrderNum"};
  const char* values[] = {imsi, iccid, sn, product, factory, orderNumber};
  for (int k = 0; k < 6; ++k) {
    cols += L", " + Q(names[k]);
    params.push_back(P(names[k], values[k]));
  }
  cols += L", " + Q(L"DateTime");
  params.push_back(P(L"DateTime", LocalNow()));
  CString marks;
  // The marks are counted from the parameters, so they fit any number of optional columns: 8
  // without one, 10 with two.
  for (size_t k = 0; k < params.size(); ++k) marks += k ? L", ?" : L"?";
  return RunStatement(L"INSERT INTO " + QT(W(table)) + L" (" + cols + L") VALUES (" + marks + L")", std::move(params));
}

// The null arrays are never read, as the count of 0 skips their loop.
bool CSqlServerDb::InsertIdentityRecord(const char* table, const char* imei, const char* imsi, const char* iccid,
                                        const char* sn, const char* product, const char* factory,
                                        const char* orderNumber) {
  return InsertIdentity(table, imei, nullptr, nullptr, 0, imsi, iccid, sn, product, factory, orderNumber);
}

// The local arrays need to live only until InsertIdentity returns, because the parameters are
// built and the statement is run within that call.
bool CSqlServerDb::InsertIdentityRecordWithMac(const char* table, const char* imei, const char* facMac,
                                               const char* imsi, const char* iccid, const char* sn,
                                               const char* product, const char* factory, const char* orderNumber) {
  const char* cols[] = {"FACMAC"};
  const char* vals[] = {facMac};
  return InsertIdentity(table, imei, cols, vals, 1, imsi, iccid, sn, product, factory, orderNumber);
}

// The two arrays must keep the same order, and the count of 2 must match them.
bool CSqlServerDb::InsertIdentityRecordWithMacBattery(const char* table, const char* imei, const char* facMac,
                                                      const char* batteryVoltage, const char* imsi,
                                                      const char* iccid, const char* sn, const char* product,
                                                      const char* factory, const char* orderNumber) {
  const char* cols[] = {"FACMAC", "Batt_Volt"};
  const char* vals[] = {facMac, batteryVoltage};
  return InsertIdentity(table, imei, cols, vals, 2, imsi, iccid, sn, product, factory, orderNumber);
}

bool CSqlServerDb::InsertIdentityRecordWithBattery(const char* table, const char* imei, const char* batteryVoltage,
                                                   const char* imsi, const char* iccid, const char* sn,
                                                   const char* product, const char* factory,
                                                   const char* orderNumber) {
  const char* cols[] = {"Batt_Volt"};
  const char* vals[] = {batteryVoltage};
  return InsertIdentity(table, imei, cols, vals, 1, imsi, iccid, sn, product, factory, orderNumber);
}

// The sensor's serial number goes into its own column, apart from sn, which fills SN and is
// required.
bool CSqlServerDb::InsertIdentityRecordWithSensor(const char* table, const char* imei, const char* sensorSn,
                                                  const char* imsi, const char* iccid, const char* sn,
                                                  const char* product, const char* factory, const char* orderNumber) {
  const char* cols[] = {"STS21SN"};
  const char* vals[] = {sensorSn};
  return InsertIdentity(table, imei, cols, vals, 1, imsi, iccid, sn, product, factory, orderNumber);
}

// The time column is not an argument: it is taken from the station's clock at the moment of the
// insert.
bool CSqlServerDb::InsertPD319TestRecord(const char* imei, const char* sn, const char* result, const char* tempSensor,
                                         const char* batteryVoltage, double gsmLevel, const char* binVersion,
                                         const char* appVersion, const char* gSensor, const char* lightSensorOff,
                                         const char* lightSensorOn, const char* iccid, const char* lastCheck) {
  if (Len(imei) == 0 || Len(sn) == 0 || Len(lastCheck) == 0) return false;
  message.Empty();
  if (!Connect()) return false;
  CString cols;
  for (const wchar_t* c : {L"IMEI", L"SN", L"time", L"result", L"temp_sensor", L"battery_voltage", L"gsmdb", L"BINVer",
                           L"APPVer", L"g_sensor", L"light_sensoroff", L"light_sensoron", L"ICCID"})
    cols += (cols.IsEmpty() ? L"" : L", ") + Q(c);
  // The level is rounded to three decimals and bound as a number, unlike the other values, which
  // are bound as text: -71.23456 becomes -71234.56, then -71235, then -71.235. The 13 marks, the
  // columns above and the parameters have to stay in step.
  return RunStatement(
      L"INSERT INTO " + QT(L"PD319Table") + L" (" + cols + L") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {P(L"IMEI", imei), P(L"SN", sn), P(L"time", LocalNow()), P(L"result", result), P(L"temp_sensor", tempSensor),
       P(L"battery_voltage", batteryVoltage), Parameter::Double(L"gsmdb", std::round(gsmLevel * 1000.0) / 1000.0),
       P(L"BINVer", binVersion), P(L"APPVer", appVersion), P(L"g_sensor", gSensor),
       P(L"light_sensoroff", lightSensorOff), P(L"light_sensoron", lightSensorOn), P(L"ICCID", iccid)});
}

// Has no check for empty arguments: a null serial number or current is inserted as empty text.
bool CSqlServerDb::InsertPoweroffCurrent(const char* table, const char* sn, const char* current) {
  message.Empty();
  if (!Connect()) return false;
  return RunStatement(L"INSERT INTO " + QT(W(table)) + L" (" + Q(L"SN") + L", " + Q(L"Poweroff_Current") +
                          L") VALUES (?, ?)",
                      {P(L"SN", sn), P(L"Poweroff_Current", current)});
}

// The order of parameters is the reverse of the insert, as the current stands in the SET clause
// and the serial number in the WHERE clause. A serial number without a row still gives true.
bool CSqlServerDb::UpdatePoweroffCurrent(const char* table, const char* sn, const char* current) {
  message.Empty();
  if (!Connect()) return false;
  return RunStatement(L"UPDATE " + QT(W(table)) + L" SET " + Q(L"Poweroff_Current") + L" = ? WHERE " + Q(L"SN") +
                          L" = ?",
                      {P(L"Poweroff_Current", current), P(L"SN", sn)});
}

// Only the IMEI is required; the four readings and the project are stored as the text given, null
// as empty text.
bool CSqlServerDb::InsertCurrentRecord(const char* imei, const char* project, const char* normal, const char* poweroff,
                                       const char* sleep, const char* idle) {
  if (Len(imei) == 0) return false;
  message.Empty();
  if (!Connect()) return false;
  CString cols;
  for (const wchar_t* c : {L"IMEI", L"Project", L"Normal", L"Poweroff", L"Sleep", L"Idle", L"DateTime"})
    cols += (cols.IsEmpty() ? L"" : L", ") + Q(c);
  return RunStatement(L"INSERT INTO " + QT(L"dbo.CurrentTable") + L" (" + cols + L") VALUES (?, ?, ?, ?, ?, ?, ?)",
                      {P(L"IMEI", imei), P(L"Project", project), P(L"Normal", normal), P(L"Poweroff", poweroff),
                       P(L"Sleep", sleep), P(L"Idle", idle), P(L"DateTime", LocalNow())});
}
