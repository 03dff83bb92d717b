// TableNames: one slot's record access: its connection, its one open recordset, the text of the
// last failure and the schema's table names.
#pragma once

#include <string>

#include "merrowby.h"
#include "platform/db/ado.h"

namespace merrowby {

// The folder of this library, where its settings files lie ("." when it cannot be told).
std::string LibraryFolder();

class TableNames {
 public:
  TableNames();

  bool Init_OLE_COM();
  bool Enable_ADO_Connect(const CString& server, const CString& database, const CString& user, const CString& password);
  void Disable_ADO_Connect();
  // True when the last Enable_ADO_Connect failed because the server refused the login for its
  // credentials (SQLSTATE class 28): trying again only adds failed logins against the account.
  bool LoginRefused() const { return loginRefused_; }
  bool HasConnection() const { return connection.handle() != nullptr; }
  bool Open_Recordset_Table(const CString& table);
  void Close_Recordset();
  int Recordset_Move_First();
  int Recordset_Move_To();
  int Recordset_Read_Item_Data(tagSQL_RECORD_SET_S* rs);
  int Recordset_Write_Item_Data(tagSQL_RECORD_SET_S rs);
  int Recordset_Add_New_Item_Data(tagSQL_RECORD_SET_S rs);
  int Open_Recordset_Unique_Item_Data(const CString& table, const CString& keyColumn, const CString& keyValue);
  int Find_Recordset_Unique_Item_Data(const CString& table, const CString& keyColumn, const CString& keyValue,
                                      tagSQL_RECORD_SET_S* rs);
  bool Edit_Recordset_Unique_Item_Data(const CString& table, const CString& keyColumn, const CString& keyValue,
                                       tagSQL_RECORD_SET_S rs);
  bool Update_Recordset_Unique_Item_Data(const CString& table, const CString& keyColumn, const CString& keyValue,
                                         tagSQL_RECORD_SET_S rs);
  bool Read_First_Recordset(const CString& table, tagSQL_RECORD_SET_S* rs);
  bool Edit_First_Recordset(const CString& table, tagSQL_RECORD_SET_S rs);
  int Get_Sql_Server_Time(CString& text);

  // The station lock's two writes, each one conditional statement on the first Sentry row:
  // taken only while it is free, given back only by its holder. Results: 1 done, 0 the row was
  // not in that state, -1 failure (lastError).
  int TakeSentry(const CString& stationUser);
  int GiveBackSentry(const CString& stationUser);

 private:
  bool loginRefused_ = false;
  // The fields of `rs` set on the open row (on a new one with `addNew`) and stored; failure
  // texts name `method` as `errorFormat` gives it.
  int WriteItems(const tagSQL_RECORD_SET_S& rs, bool addNew, const wchar_t* method, const wchar_t* errorFormat);
  // The row keyed `keyValue` opened (8 found, 9 none, else failure) and, when found, `rs`
  // written over it (`written`); failure texts name `method`.
  int WriteFoundRow(const wchar_t* method, const CString& table, const CString& keyColumn, const CString& keyValue,
                    const tagSQL_RECORD_SET_S& rs, bool& written);
  // The table opened on its first row; false (lastError naming `method`) when there is none.
  bool OpenFirstRow(const wchar_t* method, const CString& table);

 public:

  platform::db::Connection connection;
  platform::db::Recordset recordset;
  CString lastError;
  int comMode = 2;
  CString Dunmarra_User = L"Dunmarra_User", IMEI_Assign = L"IMEI_Assign",
          Apply_For_IMEI_Record = L"Apply_For_IMEI_Record", MO_STD = L"MO_STD", MO_LITE = L"MO_LITE",
          Sentry = L"Sentry", IMEI_STD_ = L"IMEI_STD_", PACK_STD = L"PACK_STD", SI_STD = L"SI_STD";
  bool connected = false;
  CString DUNMARRA_TRACK = L"DUNMARRA_TRACK", TRACK_ = L"TRACK_", HISTORY_STD = L"HISTORY_STD";
};

// The server's time text in the library's form: six numbers become
// "%04d-%02d-%02d  %02d:%02d:%02d"; any other text stays as it is.
CString RewriteServerTime(const CString& text);

}  // namespace merrowby
