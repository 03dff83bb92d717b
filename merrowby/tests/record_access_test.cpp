// The record-access layer of one slot (TableNames) on its own, against the test server.
#include <gtest/gtest.h>

#include <regex>

#include "Station.h"
#include "dbtest.h"

using namespace merrowby;

namespace {

// Drives one TableNames object directly, without the exports around it, to pin down its return
// codes, its lastError texts and what reaches the tables. The fixture gives each test its own
// database object and a connected TableNames. The tests then open, read, write or edit rows and
// check the stored result with db.Sql, which does not go through the object under test. The object
// keeps one recordset at a time, so tests that open it by key close it before the next step that
// needs a new one.
std::string U8(const CString& s) { return CStringA(s).GetString(); }

class RecordAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db.server().ok);
    // The server setting is the socket and the port joined by a comma. A failed ASSERT in SetUp
    // keeps gtest from running the test body, so no test works on an unconnected object.
    ASSERT_TRUE(t.Enable_ADO_Connect(CString((db.server().socket + "," + db.server().port).c_str()),
                                     CString(db.name().c_str()), L"factory", L""))
        << U8(t.lastError);
  }
  dbtest::TestDatabase db;
  // Declared after db and therefore destroyed before it, so the database object outlives its user.
  TableNames t;
};

}  // namespace

TEST_F(RecordAccessTest, OpenRecordsetsAndTheirStates) {
  ASSERT_TRUE(t.Open_Recordset_Table(L"MO_STD"));
  // Returns true although Sentry is not opened: true means that some recordset is open, not that
  // it is the table asked for.
  EXPECT_TRUE(t.Open_Recordset_Table(L"Sentry")) << "an open recordset stays in place";
  EXPECT_EQ(t.Recordset_Move_To(), 0);
  EXPECT_NE(t.recordset.Field(L"Quan_Order"), nullptr) << "still the MO_STD recordset";
  // Unlike the plain open, the keyed open refuses an open recordset with 1, and it closes that
  // recordset on the way out. The next call can therefore open without a Close_Recordset.
  EXPECT_EQ(t.Open_Recordset_Unique_Item_Data(L"MO_STD", L"MO", L"MO-1"), 1);
  EXPECT_EQ(U8(t.lastError), "ERROR, Open_Recordset_Unique_Item_Data, m_pRecordset已被打开, 终止操作!");
  EXPECT_FALSE(t.recordset.IsOpen());
  // 9 means the query worked but matched no row. The recordset is open all the same and the caller
  // has to close it.
  EXPECT_EQ(t.Open_Recordset_Unique_Item_Data(L"MO_STD", L"MO", L"none"), 9);
  EXPECT_TRUE(t.recordset.IsOpen()) << "the empty recordset stays open";
  t.Close_Recordset();
  EXPECT_EQ(t.Open_Recordset_Unique_Item_Data(L"NoTable", L"MO", L"x"), -1);
  // rfind with position 0 compares the beginning only, since the server's own words follow the
  // SQLSTATE.
  EXPECT_EQ(U8(t.lastError).rfind("ERROR, Open_Recordset_Unique_Item_Data, NoTable发生异常, 错误:SQLSTATE 42P01", 0), 0u)
      << U8(t.lastError);
  EXPECT_FALSE(t.Open_Recordset_Table(L"NoTable"));
  EXPECT_EQ(U8(t.lastError).rfind("FAIL, 打开表NoTable发生异常, 错误:", 0), 0u) << U8(t.lastError);
}

TEST_F(RecordAccessTest, AnEmptyTableHasNoFirstRow) {
  db.Sql("DELETE FROM \"Sentry\"");
  tagSQL_RECORD_SET_S rs;
  PrepareSentry(rs);
  // The row is missing, not the table, so the open succeeds and the move to the first row fails.
  // Reading and editing share that step and give the same text, and both leave the recordset
  // closed.
  EXPECT_FALSE(t.Read_First_Recordset(L"Sentry", &rs));
  EXPECT_EQ(U8(t.lastError), "FAIL, Error:5, Recordset_Move_First, Current adoBOF Error!");
  EXPECT_FALSE(t.Edit_First_Recordset(L"Sentry", rs));
  EXPECT_EQ(U8(t.lastError), "FAIL, Error:5, Recordset_Move_First, Current adoBOF Error!");
  EXPECT_FALSE(t.recordset.IsOpen());
}

TEST_F(RecordAccessTest, ItemsWithoutNamesAndEmptyItemLists) {
  tagSQL_RECORD_SET_S rs;
  PrepareMoStd(rs);
  // Item 3 loses its name, so items 0 to 2 come before the fault. The marker in item 1 shows
  // whether reading got that far.
  rs.items[3].name.Empty();
  rs.items[1].value = L"before";
  ASSERT_EQ(t.Open_Recordset_Unique_Item_Data(L"MO_STD", L"MO", L"MO-1"), 8);
  EXPECT_EQ(t.Recordset_Read_Item_Data(&rs), 1);
  EXPECT_EQ(U8(t.lastError), "FAIL, Recordset_Read_Item_Data, SQL Item does not have name!");
  EXPECT_EQ(U8(rs.items[1].value), "Run") << "the items before it were read";
  rs.items[1].value = L"Changed";
  // Writing stops at item 3 too, after item 1 was changed in the recordset. Closing without a save
  // must drop that change.
  EXPECT_EQ(t.Recordset_Write_Item_Data(rs), 1);
  EXPECT_EQ(U8(t.lastError), "FAIL, Recordset_Write_Item_Data, SQL 3 Item does not have name!");
  t.Close_Recordset();
  EXPECT_EQ(db.Sql("SELECT \"Status\" FROM \"MO_STD\""), "Run") << "the row is not saved";
  // MO-2 does not exist, so the update goes on to add a row and meets the same nameless item.
  // lastError joins the outer text and the inner cause with a semicolon.
  EXPECT_FALSE(t.Update_Recordset_Unique_Item_Data(L"MO_STD", L"MO", L"MO-2", rs));
  EXPECT_EQ(U8(t.lastError), "FAIL, Update_Recordset_Unique_Item_Data, 表MO_STD中添加MO-2数据失败; "
                             "FAIL, Recordset_Add_New_Item_Data, SQL 3 Item does not have name!");
  EXPECT_EQ(db.Sql("SELECT count(*) FROM \"MO_STD\""), "1");

  tagSQL_RECORD_SET_S none;
  none.count = 0;
  none.items[0].value = L"untouched";
  ASSERT_EQ(t.Open_Recordset_Unique_Item_Data(L"MO_STD", L"MO", L"MO-1"), 8);
  EXPECT_EQ(t.Recordset_Read_Item_Data(&none), 0);
  EXPECT_EQ(U8(none.items[0].value), "untouched");
  t.Close_Recordset();
}

TEST_F(RecordAccessTest, EditNeedsTheRowUpdateAddsIt) {
  tagSQL_RECORD_SET_S rs;
  PrepareHistoryStd(rs);
  rs.items[0].value = L"E1";
  EXPECT_FALSE(t.Edit_Recordset_Unique_Item_Data(L"HISTORY_STD", L"IMEI", L"E1", rs));
  EXPECT_EQ(U8(t.lastError), "FAIL, Edit_Recordset_Unique_Item_Data, 没有搜索到表HISTORY_STD中目标数据(E1)");
  EXPECT_EQ(db.Sql("SELECT count(*) FROM \"HISTORY_STD\""), "0");
  rs.items[3].value = L"first";
  ASSERT_TRUE(t.Update_Recordset_Unique_Item_Data(L"HISTORY_STD", L"IMEI", L"E1", rs)) << U8(t.lastError);
  rs.items[3].value = L"second";
  ASSERT_TRUE(t.Edit_Recordset_Unique_Item_Data(L"HISTORY_STD", L"IMEI", L"E1", rs)) << U8(t.lastError);
  EXPECT_EQ(db.Sql("SELECT \"TH_1\" FROM \"HISTORY_STD\""), "second");
  tagSQL_RECORD_SET_S back;
  PrepareHistoryStd(back);
  EXPECT_EQ(t.Find_Recordset_Unique_Item_Data(L"HISTORY_STD", L"IMEI", L"E1", &back), 8);
  EXPECT_EQ(U8(back.items[3].value), "second");
  // A missing row is an ordinary answer here: 9, with lastError empty.
  EXPECT_EQ(t.Find_Recordset_Unique_Item_Data(L"HISTORY_STD", L"IMEI", L"E2", &back), 9);
  EXPECT_TRUE(t.lastError.IsEmpty());
}

TEST_F(RecordAccessTest, ServerTimeAndTheLocalFallback) {
  CString text;
  ASSERT_EQ(t.Get_Sql_Server_Time(text), 0) << U8(t.lastError);
  EXPECT_TRUE(std::regex_match(U8(text), std::regex(R"(\d{4}-\d\d-\d\d  \d\d:\d\d:\d\d)"))) << U8(text);
  EXPECT_EQ(U8(text).substr(0, 10), db.Sql("SELECT to_char(localtimestamp, 'YYYY-MM-DD')"));
  // Without the server's time the station's own, with an underscore.
  SlotContext s;
  // s was never connected, so asking the server fails with -1 and the local clock supplies the
  // text.
  EXPECT_TRUE(std::regex_match(U8(Get_Update_Time(s)), std::regex(R"(\d{4}-\d\d-\d\d_\d\d:\d\d:\d\d)")))
      << U8(Get_Update_Time(s));
  EXPECT_EQ(U8(s.db.lastError).rfind("FAIL, Get_Sql_Server_Time发生异常(-1), 错误:", 0), 0u) << U8(s.db.lastError);
}
