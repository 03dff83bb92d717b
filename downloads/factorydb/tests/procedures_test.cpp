// The six stored procedures, against test doubles that record their inputs and answer as told.
#include <cstring>
#include <functional>

#include "factorydb_fixture.h"

namespace {

class ProcedureTest : public FactoryDbTest {
 protected:
  // What the double answers next (a null pointer stays NULL).
  void Reply(const char* proc, const char* ret, const char* msg, const char* value = nullptr) {
    auto lit = [](const char* s) { return s ? dbtest::Literal(s) : std::string("NULL"); };
    Q("INSERT INTO dbo.\"ProcReplies\" VALUES (" + lit(proc) + ", " + lit(ret) + ", " + lit(msg) + ", " + lit(value) +
      ") ON CONFLICT (\"Proc\") DO UPDATE SET \"iReturn\" = EXCLUDED.\"iReturn\", \"iMessage\" = EXCLUDED.\"iMessage\", "
      "\"Value\" = EXCLUDED.\"Value\"");
  }
  // The inputs of the last call of a procedure, as the server received them.
  std::string LastInputs(const char* proc) {
    return Q("SELECT array_to_string(\"Inputs\", '|', '<null>') FROM dbo.\"ProcCalls\" WHERE \"Proc\" = " +
             dbtest::Literal(proc) + " ORDER BY \"n\" DESC LIMIT 1");
  }
};

struct ProcCase {
  const char* proc;
  const char* success;
  std::function<bool(CSqlServerDb&, const char* text)> call;  // every input is `text`
  int inputs;
};

const ProcCase kProcedures[] = {
    {"SFIS_CheckRoute", "Check Route Success", [](CSqlServerDb& s, const char* t) { return s.CheckRoute(t, t, t); }, 3},
    {"SFIS_Get_CableLoss", "Get CableLoss Success",
     [](CSqlServerDb& s, const char* t) { char b[64]; return s.GetCableLoss(t, t, t, b, sizeof b); }, 3},
    {"SFIS_Set_CableLoss", "Set CableLoss Success!", [](CSqlServerDb& s, const char* t) { return s.SetCableLoss(t, t, t, t); }, 4},
    {"SFIS_Upload_Golden", "Upload Golden Success!", [](CSqlServerDb& s, const char* t) { return s.UploadGolden(t, t, t, t); }, 4},
    {"SFIS_Download_Golden", "Download Golden Success!",
     [](CSqlServerDb& s, const char* t) { char b[64]; return s.DownloadGolden(t, t, t, b, sizeof b); }, 3},
    {"SFIS_TestResult", "Save Test Result Success", [](CSqlServerDb& s, const char* t) { return s.SaveTestResult(t, t, t, t); }, 4},
};

}  // namespace

TEST_F(ProcedureTest, EachSucceedsOnlyWhenItsMessageHoldsTheSuccessText) {
  for (const auto& p : kProcedures) {
    SCOPED_TRACE(p.proc);
    std::string around = std::string("  unit 7: ") + p.success + " at 08:00 ";
    Reply(p.proc, " 0 ", around.c_str(), "1.5");
    EXPECT_TRUE(p.call(sql, "in"));
    EXPECT_EQ(U8(sql.returnText), "0");
    EXPECT_EQ(U8(sql.message), std::string("unit 7: ") + p.success + " at 08:00");

    // The same words in other letters, and a refusal: false with the server's words kept.
    CString lower(p.success);
    lower.MakeLower();
    Reply(p.proc, "E12", CStringA(lower).GetString(), "1.5");
    EXPECT_FALSE(p.call(sql, "in"));
    EXPECT_EQ(U8(sql.returnText), "E12");
    EXPECT_EQ(U8(sql.message), CStringA(lower).GetString());

    // Outputs left NULL fail the call like a database error.
    Reply(p.proc, nullptr, p.success, "1");
    EXPECT_FALSE(p.call(sql, "in"));
    EXPECT_NE(sql.message.Find(L"iReturn"), -1) << U8(sql.message);
    Reply(p.proc, "0", nullptr, "1");
    EXPECT_FALSE(p.call(sql, "in"));
    EXPECT_NE(sql.message.Find(L"iMessage"), -1) << U8(sql.message);

    // Empty inputs are sent as they are; texts with quotes and ';' arrive as given and change no
    // statement.
    Reply(p.proc, "0", p.success, "1");
    EXPECT_TRUE(p.call(sql, ""));
    std::string empty;
    for (int k = 1; k < p.inputs; ++k) empty += "|";
    EXPECT_EQ(LastInputs(p.proc), empty);
    EXPECT_TRUE(p.call(sql, kHostile));
    std::string hostile = kHostile;
    for (int k = 1; k < p.inputs; ++k) hostile += std::string("|") + kHostile;
    EXPECT_EQ(LastInputs(p.proc), hostile);
  }
  std::string log = db.LogSinceStart();
  EXPECT_NE(log.find("CALL \"SFIS_CheckRoute\"($1, $2, $3, $4, $5)"), std::string::npos);
  EXPECT_NE(log.find("CALL \"SFIS_Get_CableLoss\"($1, $2, $3, $4, $5, $6)"), std::string::npos);
  for (const char* line_start : {"LOG:  execute", "LOG:  statement"}) {
    for (size_t at = log.find(line_start); at != std::string::npos; at = log.find(line_start, at + 1)) {
      std::string line = log.substr(at, log.find('\n', at) - at);
      EXPECT_EQ(line.find("DROP TABLE x"), std::string::npos) << line;
    }
  }
}

TEST_F(ProcedureTest, SetCableLossAlsoSucceedsOnAnUpdate) {
  Reply("SFIS_Set_CableLoss", "0", "Update CableLoss Success!");
  EXPECT_TRUE(sql.SetCableLoss("MCU1", "RF", "EQ-3", "-1.25"));
  EXPECT_EQ(LastInputs("SFIS_Set_CableLoss"), "MCU1|RF|EQ-3|-1.25");
}

TEST_F(ProcedureTest, ReturnedValuesReachTheCallersBufferTrimmedAndBounded) {
  char buffer[16];
  std::strcpy(buffer, "former");
  Reply("SFIS_Get_CableLoss", "0", "Get CableLoss Success", "  -2.75 \t");
  ASSERT_TRUE(sql.GetCableLoss("WO1", "RF", "EQ", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "-2.75");
  EXPECT_EQ(LastInputs("SFIS_Get_CableLoss"), "WO1|RF|EQ");

  // A failure, and a value longer than the buffer: false, the buffer as it was.
  std::strcpy(buffer, "former");
  Reply("SFIS_Get_CableLoss", "1", "No CableLoss", "9");
  EXPECT_FALSE(sql.GetCableLoss("WO1", "RF", "EQ", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "former");
  Reply("SFIS_Download_Golden", "0", "Download Golden Success!", std::string(40, '7').c_str());
  EXPECT_FALSE(sql.DownloadGolden("WO1", "T", "MCU", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "former");
  EXPECT_NE(sql.message.Find(L"does not fit"), -1);
  Reply("SFIS_Download_Golden", "0", "Download Golden Success!", std::string(15, '7').c_str());
  EXPECT_TRUE(sql.DownloadGolden("WO1", "T", "MCU", buffer, sizeof buffer));
  EXPECT_EQ(std::string(buffer), std::string(15, '7'));
  // A NULL value fails as the conversion would.
  Reply("SFIS_Download_Golden", "0", "Download Golden Success!", nullptr);
  EXPECT_FALSE(sql.DownloadGolden("WO1", "T", "MCU", buffer, sizeof buffer));
  EXPECT_NE(sql.message.Find(L"szRefPower"), -1);
}
