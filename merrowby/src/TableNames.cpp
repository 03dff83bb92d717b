/*
 * Moves rows between database tables and named-text records through one connection and one shared
 * recordset. Rows are searched by a key column, read or written item by item under their column
 * names, and the recordset is closed again by the outer find, edit and update methods. The inner
 * open and write steps leave it open, so that a caller can continue on the same row or add a new
 * one. Each failing step leaves its text in lastError, which the outer methods wrap with the table
 * and key. The sentry row is changed by conditional writes, so that stations can share it as a
 * lock.
 */
#include "TableNames.h"


#include <string>

#include "platform/module.h"
#include "platform/services.h"

using platform::db::DbError;
using platform::db::Parameter;

namespace merrowby {

// The folder of this library, where its settings lie.
std::string LibraryFolder() {
  // The function's own address identifies the module, which yields the library's folder even when
  // a program from another folder has loaded it.
  const std::string folder = platform::ModuleFolderOf(reinterpret_cast<const void*>(&LibraryFolder));
  return folder.empty() ? "." : folder;
}

namespace {

// The format must hold exactly two %s, taken in the order system message, description.
CString Fill(const wchar_t* format, const DbError& e) {
  CString text;
  text.Format(format, e.systemMessage.GetString(), e.description.GetString());
  return text;
}

// Takes three %s; the extra text, a table name for example, comes first.
CString Fill(const wchar_t* format, const CString& first, const DbError& e) {
  CString text;
  text.Format(format, first.GetString(), e.systemMessage.GetString(), e.description.GetString());
  return text;
}

// ADO writes true as -1, and the BOF and EOF values in the texts follow that.
int AdoBool(bool b) { return b ? -1 : 0; }

}  // namespace

TableNames::TableNames() = default;

// Nothing to set up here; Connect_Server calls it as a step and ignores its answer.
bool TableNames::Init_OLE_COM() { return true; }

// May be called repeatedly: an open connection is kept and the arguments are then not looked at.
// New settings take effect only after Disable_ADO_Connect.
bool TableNames::Enable_ADO_Connect(const CString& server, const CString& database, const CString& user,
                                    const CString& password) {
  if (HasConnection()) {
    if (connection.IsOpen()) return true;
    connection.Close();  // dropped by the server: connect afresh
  }
  // The connection string of the settings, every value quoted so that none can add or change
  // an attribute; read back into the ODBC driver's settings.
  using platform::db::QuoteOleDbValue;
  CString text;
  text.Format(L"Provider=SQLOLEDB;Network Library=DBMSSOCN;Data Source=%s;Initial Catalog=%s;User ID=%s;Password=%s",
              QuoteOleDbValue(server).GetString(), QuoteOleDbValue(database).GetString(),
              QuoteOleDbValue(user).GetString(), QuoteOleDbValue(password).GetString());
  platform::db::ServerSettings settings;
  platform::db::ParseOleDbConnectionString(text, settings);
  // The text contains the password, so this copy is overwritten as soon as it has been parsed.
  text.str().assign(text.str().size(), L'\0');
  DbError e;
  // Reset before the attempt, so that LoginRefused speaks of this attempt and not of an earlier
  // one.
  loginRefused_ = false;
  if (!connection.Open(platform::db::LoadDriverSettings(LibraryFolder()), settings, &e)) {
    // SQLSTATE values beginning with 28 mean the server rejected the login, 28000 for instance.
    // ConnectWithRetry stops retrying on it.
    loginRefused_ = e.state.Left(2) == L"28";
    lastError = Fill(L"FAIL, 连接数据库发生异常, 错误:%s, 信息:%s!", e);
    return false;
  }
  return true;
}

void TableNames::Disable_ADO_Connect() { connection.Close(); }

// A recordset that is already open is accepted without checking which table it belongs to, so it
// must be closed before another table is wanted.
bool TableNames::Open_Recordset_Table(const CString& table) {
  if (recordset.IsOpen()) return true;
  DbError e;
  if (!recordset.OpenForUpdate(connection, table, CString(), CString(), &e)) {
    recordset.Close();
    lastError = Fill(L"FAIL, 打开表%s发生异常, 错误:%s, 信息:%s!", table, e);
    return false;
  }
  return true;
}

void TableNames::Close_Recordset() { recordset.Close(); }

// Answers 0 on a row, 5 when the position was already before the first row, and 6 when the move
// ended past the last.
int TableNames::Recordset_Move_First() {
  if (recordset.AtBOF()) {
    lastError.Format(L"FAIL, Error:%d, Recordset_Move_First, Current adoBOF Error!", 5);
    return 5;
  }
  recordset.MoveFirst();
  if (recordset.AtEOF()) {
    lastError.Format(L"FAIL, Error:%d, Recordset_Move_First, After adoEOF Error!", 6);
    return 6;
  }
  return 0;
}

// The target is the first row; there is no other position to ask for. Passes on 5 or 6 from
// Recordset_Move_First and adds 7 if there is still no current row.
int TableNames::Recordset_Move_To() {
  int r = Recordset_Move_First();
  if (r != 0) return r;
  if (recordset.AtBOF() || recordset.AtEOF()) {
    lastError.Format(L"FAIL, Recordset_Move_To, SQL_BOF_EOF_ERROR, After, BOF = %d, EOF = %d, BOF EOF Error!",
                     AdoBool(recordset.AtBOF()), AdoBool(recordset.AtEOF()));
    return 7;
  }
  return 0;
}

// The caller's record decides what is read: the names of its items in use are looked up as
// columns. Answers 0, 7 without a current row, 1 for an item without a name and -1 for a missing
// or NULL column. Items before the failing one have already been replaced, so a record is complete
// only on 0.
int TableNames::Recordset_Read_Item_Data(tagSQL_RECORD_SET_S* rs) {
  if (recordset.AtBOF() || recordset.AtEOF()) {
    lastError.Format(L"FAIL, Error:%d, Recordset_Read_Item_Data, BOF = %d, EOF = %d, BOF EOF Error!", 7,
                     AdoBool(recordset.AtBOF()), AdoBool(recordset.AtEOF()));
    return 7;
  }
  for (int i = 0; i < rs->count && i < 45; ++i) {
    auto& item = rs->items[i];
    if (item.name.IsEmpty()) {
      lastError = L"FAIL, Recordset_Read_Item_Data, SQL Item does not have name!";
      return 1;
    }
    const platform::db::Variant* v = recordset.Field(item.name);
    if (!v) {
      lastError = Fill(L"ERROR, Recordset_Read_Item_Data发生异常, 错误:%s, 信息:%s!",
                       DbError::Make(L"Item cannot be found in the collection corresponding to the requested name or ordinal: " +
                                     item.name, L"Item not found"));
      return -1;
    }
    // NULL is an error and not an empty text, so a found row with a single NULL among the
    // requested columns fails as a whole.
    if (v->IsNull()) {
      lastError = Fill(L"ERROR, Recordset_Read_Item_Data发生异常, 错误:%s, 信息:%s!",
                       DbError::Make(L"The field " + item.name + L" is NULL and has no text."));
      return -1;
    }
    CString text;
    if (!v->ToText(text)) text.Empty();
    item.value = text;
  }
  return 0;
}

// Shared by editing and adding. Update comes after the loop, so a nameless item or a refused field
// returns before the row is submitted. Answers 0, 1 for a missing name and -1 for a database
// error; `errorFormat` needs two %s.
int TableNames::WriteItems(const tagSQL_RECORD_SET_S& rs, bool addNew, const wchar_t* method,
                           const wchar_t* errorFormat) {
  DbError e;
  for (int i = 0; i < rs.count && i < 45; ++i) {
    if (rs.items[i].name.IsEmpty()) {
      lastError.Format(L"FAIL, %s, SQL %d Item does not have name!", method, i);
      return 1;
    }
    // The new row is begun only after the first item's name has been checked, so a record without
    // a key name does not start one.
    if (addNew && i == 0) recordset.AddNew();
    if (!recordset.SetField(rs.items[i].name, rs.items[i].value, &e)) {
      lastError = Fill(errorFormat, e);
      return -1;
    }
  }
  if (!recordset.Update(&e)) {
    lastError = Fill(errorFormat, e);
    return -1;
  }
  return 0;
}

int TableNames::Recordset_Write_Item_Data(tagSQL_RECORD_SET_S rs) {
  return WriteItems(rs, false, L"Recordset_Write_Item_Data", L"ERROR, Recordset_Write_Item_Data, 发生异常, 错误:%s, 信息:%s!");
}

// Needs the recordset open on the target table, as a search that found nothing leaves it.
int TableNames::Recordset_Add_New_Item_Data(tagSQL_RECORD_SET_S rs) {
  return WriteItems(rs, true, L"Recordset_Add_New_Item_Data", L"ERROR, Recordset_Add_New_Item_Data发生异常, 错误:%s, 信息:%s!");
}

// Answers 8 with a row, 9 without one, 1 when the recordset was still open and -1 when opening
// failed. After 8 or 9 the recordset remains open and the caller closes it. That the key is unique
// is assumed: further matching rows are not looked for.
int TableNames::Open_Recordset_Unique_Item_Data(const CString& table, const CString& keyColumn, const CString& keyValue) {
  if (recordset.IsOpen()) {
    // The leftover recordset is closed although the call is refused, so the next call finds it
    // free.
    recordset.Close();
    lastError = L"ERROR, Open_Recordset_Unique_Item_Data, m_pRecordset已被打开, 终止操作!";
    return 1;
  }
  DbError e;
  if (!recordset.OpenForUpdate(connection, table, keyColumn, keyValue, &e)) {
    recordset.Close();
    lastError = Fill(L"ERROR, Open_Recordset_Unique_Item_Data, %s发生异常, 错误:%s, 信息:%s!", table, e);
    return -1;
  }
  return recordset.AtEOF() ? 9 : 8;
}

// Reduces the outcome to 8, 9 or -1, a row that could not be read completely counting as -1. On 9
// the record is untouched and lastError is empty.
int TableNames::Find_Recordset_Unique_Item_Data(const CString& table, const CString& keyColumn, const CString& keyValue,
                                                tagSQL_RECORD_SET_S* rs) {
  lastError.Empty();
  int result = Open_Recordset_Unique_Item_Data(table, keyColumn, keyValue);
  if (result == 8) {
    if (Recordset_Read_Item_Data(rs) != 0) {
      // A copy is needed, because Format below writes into the same string whose old text it
      // quotes.
      CString previous = lastError;
      lastError.Format(L"FAIL, Find_Recordset_Unique_Item_Data, 搜索到表%s中目标数据%s, 但读完整数据失败, %s",
                       table.GetString(), keyValue.GetString(), previous.GetString());
      result = -1;
    }
  } else if (result != 9) {
    CString previous = lastError;
    lastError.Format(L"FAIL, Find_Recordset_Unique_Item_Data, 访问表%s搜索数据失败, %s", table.GetString(),
                     previous.GetString());
    result = -1;
  }
  Close_Recordset();
  return result;
}

// Gives two answers: the return value tells how the search went, `written` whether the row was
// stored. So 8 with `written` false means the row exists but the edit failed, with the text
// already in lastError. The recordset is left open, because the update adds its new row through it
// on 9.
int TableNames::WriteFoundRow(const wchar_t* method, const CString& table, const CString& keyColumn,
                              const CString& keyValue, const tagSQL_RECORD_SET_S& rs, bool& written) {
  lastError.Empty();
  written = false;
  int result = Open_Recordset_Unique_Item_Data(table, keyColumn, keyValue);
  if (result == 8) {
    if (Recordset_Write_Item_Data(rs) == 0) {
      written = true;
    } else {
      CString previous = lastError;
      lastError.Format(L"FAIL, %s, 搜索到表%s中目标数据%s, 但编辑数据失败; %s", method, table.GetString(),
                       keyValue.GetString(), previous.GetString());
    }
  }
  return result;
}

// Changes an existing row only; a missing key is a failure, where
// Update_Recordset_Unique_Item_Data would add the row.
bool TableNames::Edit_Recordset_Unique_Item_Data(const CString& table, const CString& keyColumn, const CString& keyValue,
                                                 tagSQL_RECORD_SET_S rs) {
  bool written = false;
  int result = WriteFoundRow(L"Edit_Recordset_Unique_Item_Data", table, keyColumn, keyValue, rs, written);
  CString previous = lastError;
  if (result == 9) {
    lastError.Format(L"FAIL, Edit_Recordset_Unique_Item_Data, 没有搜索到表%s中目标数据(%s)", table.GetString(),
                     keyValue.GetString());
  } else if (result != 8) {
    lastError.Format(L"FAIL, Edit_Recordset_Unique_Item_Data, 访问表%s编辑数据失败, %s", table.GetString(),
                     previous.GetString());
  }
  Close_Recordset();
  return written;
}

bool TableNames::Update_Recordset_Unique_Item_Data(const CString& table, const CString& keyColumn,
                                                   const CString& keyValue, tagSQL_RECORD_SET_S rs) {
  bool written = false;
  int result = WriteFoundRow(L"Update_Recordset_Unique_Item_Data", table, keyColumn, keyValue, rs, written);
  CString previous = lastError;
  if (result == 9) {
    // Works on the recordset the search left open on this table, which is why the close comes
    // after this step.
    if (Recordset_Add_New_Item_Data(rs) == 0) {
      written = true;
    } else {
      previous = lastError;
      lastError.Format(L"FAIL, Update_Recordset_Unique_Item_Data, 表%s中添加%s数据失败; %s", table.GetString(),
                       keyValue.GetString(), previous.GetString());
    }
  } else if (result != 8) {
    lastError.Format(L"FAIL, Update_Recordset_Unique_Item_Data, 访问表%s搜索%s数据失败; %s", table.GetString(),
                     keyValue.GetString(), previous.GetString());
  }
  Close_Recordset();
  return written;
}

// Leaves the recordset open whether it succeeds or not, so its callers close it in both cases.
bool TableNames::OpenFirstRow(const wchar_t* method, const CString& table) {
  bool ok = Open_Recordset_Table(table) && Recordset_Move_To() == 0;
  if (ok && (recordset.AtBOF() || recordset.AtEOF())) {
    lastError.Format(L"FAIL, %s, SQL_BOF_EOF_ERROR, BOF = %d, EOF = %d, BOF EOF Error!", method,
                     AdoBool(recordset.AtBOF()), AdoBool(recordset.AtEOF()));
    ok = false;
  }
  return ok;
}

// The steps stop at the first failure, but the close is outside the chain and runs for any
// outcome. AcquireSentry depends on that, since it may write the same table right afterwards.
bool TableNames::Read_First_Recordset(const CString& table, tagSQL_RECORD_SET_S* rs) {
  bool ok = OpenFirstRow(L"Read_First_Recordset", table) && Recordset_Read_Item_Data(rs) == 0;
  Close_Recordset();
  return ok;
}

bool TableNames::Edit_First_Recordset(const CString& table, tagSQL_RECORD_SET_S rs) {
  bool ok = OpenFirstRow(L"Edit_First_Recordset", table) && Recordset_Write_Item_Data(rs) == 0;
  Close_Recordset();
  return ok;
}

namespace {

// The first Sentry row with its new values, written only when `condition` holds for it.
int WriteSentryIf(TableNames& t, const CString& enable, const CString& user, bool clearReserved,
                  const CString& condition, const CString& conditionValue) {
  if (!t.Open_Recordset_Table(t.Sentry)) return -1;
  // Starts as a failure, so that a missing row or a refused field gives -1 without a branch of its
  // own. AcquireSentry reads 1 as written, a negative number as an error and anything else as a
  // condition that did not hold.
  int result = -1;
  if (t.Recordset_Move_To() == 0) {
    DbError e;
    bool ok = t.recordset.SetField(L"OP_Enable", enable, &e) && t.recordset.SetField(L"OP_User", user, &e);
    // Done just when the row is given back: a take leaves Reserved_1 to Reserved_5 as they are.
    for (int k = 1; ok && clearReserved && k <= 5; ++k) {
      CString name;
      name.Format(L"Reserved_%d", k);
      ok = t.recordset.SetField(name, CString(), &e);
    }
    // The condition travels with the write, and its single question mark is filled with
    // `conditionValue`. Checking the row here first and writing afterwards would leave a gap for
    // another station.
    if (ok) result = t.recordset.UpdateIf(condition, {Parameter::Text(L"holder", conditionValue)}, &e);
    if (result < 0) t.lastError = Fill(L"ERROR, Recordset_Write_Item_Data, 发生异常, 错误:%s, 信息:%s!", e);
  }
  t.Close_Recordset();
  return result;
}

}  // namespace

// If A and B both read YES and A writes first, the row holds NO; B's condition no longer matches,
// and AcquireSentry reads again to learn the new holder.
int TableNames::TakeSentry(const CString& stationUser) {
  const auto& d = connection.dialect();
  // Only a row that is still free is taken: two stations that both read it free cannot both win.
  return WriteSentryIf(*this, L"NO", stationUser, false,
                       L"UPPER(" + d.QuoteIdentifier(L"OP_Enable") + L") = UPPER(?)", L"YES");
}

// Sets the flag to YES and empties the holder and the reserved columns. Just the stored name is
// raised to upper case, so `stationUser` must already be in upper case to match.
int TableNames::GiveBackSentry(const CString& stationUser) {
  const auto& d = connection.dialect();
  return WriteSentryIf(*this, L"YES", CString(), true, L"UPPER(" + d.QuoteIdentifier(L"OP_User") + L") = ?",
                       stationUser);
}

// Uses a recordset of its own, so the shared one is not disturbed. `text` is set only on success;
// -1 means the query failed, -2 that its answer could not be read.
int TableNames::Get_Sql_Server_Time(CString& text) {
  const auto& d = connection.dialect();
  platform::db::Command command;
  command.SetActiveConnection(&connection);
  command.SetCommandText(L"select " + d.Now() + L" " + d.QuoteIdentifier(L"时间"));
  platform::db::Recordset own;
  DbError e;
  if (!command.Execute(&own, &e)) {
    lastError = Fill(L"FAIL, Get_Sql_Server_Time发生异常(-1), 错误:%s, 信息:%s!", e);
    return -1;
  }
  // The name must equal the alias given to the column in the query above.
  const platform::db::Variant* v = own.Field(L"时间");
  CString value;
  if (!v || v->IsNull() || !v->ToText(value)) {
    own.Close();
    lastError = Fill(L"FAIL, Get_Sql_Server_Time发生异常(-2), 错误:%s, 信息:%s!",
                     DbError::Make(L"The server's time could not be read."));
    return -2;
  }
  own.Close();
  text = RewriteServerTime(value);
  return 0;
}

// Cuts the text at spaces, dashes, slashes and colons and pads the six numbers, so 7:5:9 becomes
// 07:05:09. The numbers are used in the order found, so the year has to come first.
CString RewriteServerTime(const CString& text) {
  std::vector<int> numbers;
  const std::wstring& s = text.str();
  size_t start = 0;
  // Runs one step past the end, so that the last number, which no separator follows, is taken too.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == L' ' || s[i] == L'-' || s[i] == L'/' || s[i] == L':') {
      std::wstring run = s.substr(start, i - start);
      int value = 0;
      bool digits = !run.empty();
      for (wchar_t c : run) digits = digits && c >= L'0' && c <= L'9';
      // A run that is empty or holds anything but digits counts as 0 and still takes a place among
      // the numbers.
      if (digits) value = static_cast<int>(std::wcstol(run.c_str(), nullptr, 10));
      numbers.push_back(value);
      start = i + 1;
    }
  }
  // Any other count returns the text unchanged. A text already in the output form has two spaces
  // in the middle, hence an empty seventh run, and so passes through as it is.
  if (numbers.size() != 6) return text;
  CString out;
  out.Format(L"%04d-%02d-%02d  %02d:%02d:%02d", numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]);
  return out;
}

}  // namespace merrowby
