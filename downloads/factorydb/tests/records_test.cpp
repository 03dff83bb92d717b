// The fixed statements on the production tables, each checked with psql.
#include <cstring>
#include <functional>

#include "factorydb_fixture.h"

namespace {

// Calls the client's statements on the production tables and checks the outcome by a separate
// route, Q, so a fault in the client cannot hide itself. The first test works through a list of
// Statement entries on one database and then searches the server log for values that leaked into
// SQL text. The second makes calls that must be refused before anything is sent or changed. The
// last two plant rows with Q and read them back through the client, including missing rows and
// values longer than their fields.
const char* H = kHostile;

// Rows of a query, '|' between fields; the time stamp columns are checked apart.
struct Statement {
  // Labels a failed check, since all entries share one loop.
  const char* name;
  // Hands back the client method's own result, so a false return is reported apart from a wrongly
  // stored row.
  std::function<bool(CSqlServerDb&)> run;
  const char* check;     // psql query of the stored row
  // Must list the fields in the order the check query selects them, joined by '|'.
  std::string expected;  // with every text value the hostile one
};

// Joins n copies of the hostile text as psql prints n fields: Times(3) gives three copies with two
// '|' between them, and Times(0) an empty string.
std::string Times(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? "|" : "") + std::string(kHostile);
  return s;
}

}  // namespace

TEST_F(FactoryDbTest, EveryStatementStoresTheValuesAsGivenAndChangesNoStatement) {
  const std::string h = kHostile;
  // Order matters here. The first identity check has no WHERE and needs its row to be the only
  // one, and UpdatePoweroffCurrent changes the row that the entry before it inserted. coalesce
  // makes a column left NULL show as 'null', which psql would otherwise print like an empty text.
  // The double 12.34567 is stored rounded to three decimals, as 12.346. The lambdas can name H
  // without a capture because it lives at namespace scope.
  const Statement statements[] = {
      {"InsertVersionRecord", [](CSqlServerDb& s) { return s.InsertVersionRecord("VersionTable", H, 1, H, H, H); },
       "SELECT \"IMEI\", \"Check_Enabled\", \"FW_Version\", \"HW_Version\", \"MCU_Version\" FROM \"VersionTable\"",
       h + "|1|" + Times(3)},
      {"InsertTestResult", [](CSqlServerDb& s) { return s.InsertTestResult(H, H, H, H, H, H, H, H); },
       "SELECT \"IMEI\", \"ErrorCode\", \"Station\", \"ToolName\", \"ToolVersion\", \"HostName\", \"Equipment\", \"Comment\" "
       "FROM dbo.\"TestResult\"", Times(8)},
      {"InsertFTTestResult", [](CSqlServerDb& s) { return s.InsertFTTestResult(H, "E1", "FT", "tool", "1.0", "host", "eq", "c"); },
       "SELECT \"IMEI\", \"ErrorCode\", \"Station\", \"ToolName\", \"ToolVersion\", \"HostName\", \"Equipment\", \"Comment\" "
       "FROM dbo.\"FTTestResult\"", h + "|E1|FT|tool|1.0|host|eq|c"},
      {"InsertIdentityRecord", [](CSqlServerDb& s) { return s.InsertIdentityRecord("IdentityTable", H, H, H, H, H, H, H); },
       "SELECT \"IMEI\", \"IMSI\", \"ICCID\", \"SN\", \"Product\", \"Factory\", \"OrderNum\", "
       "coalesce(\"FACMAC\", 'null'), coalesce(\"Batt_Volt\", 'null'), coalesce(\"STS21SN\", 'null') FROM \"IdentityTable\"",
       Times(7) + "|null|null|null"},
      {"InsertIdentityRecordWithMac",
       [](CSqlServerDb& s) { return s.InsertIdentityRecordWithMac("dbo.IdentityTable", H, "MAC", H, H, H, H, H, H); },
       "SELECT \"IMEI\", \"FACMAC\", \"IMSI\", \"OrderNum\", coalesce(\"Batt_Volt\", 'null') FROM dbo.\"IdentityTable\" WHERE \"FACMAC\" = 'MAC'",
       h + "|MAC|" + h + "|" + h + "|null"},
      {"InsertIdentityRecordWithMacBattery",
       [](CSqlServerDb& s) { return s.InsertIdentityRecordWithMacBattery("IdentityTable", "1", H, H, "i", "c", "s", "p", "f", "o"); },
       "SELECT \"IMEI\", \"FACMAC\", \"Batt_Volt\", \"IMSI\", \"ICCID\", \"SN\", \"Product\", \"Factory\", \"OrderNum\" "
       "FROM \"IdentityTable\" WHERE \"IMEI\" = '1'", "1|" + Times(2) + "|i|c|s|p|f|o"},
      {"InsertIdentityRecordWithBattery",
       [](CSqlServerDb& s) { return s.InsertIdentityRecordWithBattery("IdentityTable", "2", "3.9V", "i", "c", "s", "p", "f", "o"); },
       "SELECT \"IMEI\", \"Batt_Volt\", coalesce(\"FACMAC\", 'null') FROM \"IdentityTable\" WHERE \"IMEI\" = '2'", "2|3.9V|null"},
      {"InsertIdentityRecordWithSensor",
       [](CSqlServerDb& s) { return s.InsertIdentityRecordWithSensor("IdentityTable", "3", H, "i", "c", "s", "p", "f", "o"); },
       "SELECT \"IMEI\", \"STS21SN\", \"SN\" FROM \"IdentityTable\" WHERE \"IMEI\" = '3'", "3|" + h + "|s"},
      {"InsertPD319TestRecord",
       [](CSqlServerDb& s) { return s.InsertPD319TestRecord(H, H, H, H, H, 12.34567, H, H, H, H, H, H, "last"); },
       "SELECT \"IMEI\", \"SN\", \"result\", \"temp_sensor\", \"battery_voltage\", \"gsmdb\", \"BINVer\", \"APPVer\", "
       "\"g_sensor\", \"light_sensoroff\", \"light_sensoron\", \"ICCID\" FROM \"PD319Table\"",
       Times(5) + "|12.346|" + Times(6)},
      {"InsertPoweroffCurrent", [](CSqlServerDb& s) { return s.InsertPoweroffCurrent("PoweroffTable", H, H); },
       "SELECT \"SN\", \"Poweroff_Current\" FROM \"PoweroffTable\"", Times(2)},
      {"UpdatePoweroffCurrent", [](CSqlServerDb& s) { return s.UpdatePoweroffCurrent("PoweroffTable", H, "7mA"); },
       "SELECT \"SN\", \"Poweroff_Current\" FROM \"PoweroffTable\"", h + "|7mA"},
      {"InsertCurrentRecord", [](CSqlServerDb& s) { return s.InsertCurrentRecord(H, H, H, H, H, H); },
       "SELECT \"IMEI\", \"Project\", \"Normal\", \"Poweroff\", \"Sleep\", \"Idle\" FROM dbo.\"CurrentTable\"", Times(6)},
  };
  for (const auto& st : statements) {
    // EXPECT and not ASSERT, so one failing statement does not keep the rest from being tried.
    EXPECT_TRUE(st.run(sql)) << st.name << ": " << U8(sql.message);
    EXPECT_EQ(Q(st.check), st.expected) << st.name;
  }
  // Every time stamp is the station's time of the call.
  for (const char* q : {"SELECT count(*) FROM \"VersionTable\" WHERE abs(extract(epoch from \"DateTime\" - localtimestamp)) < 3600",
                        "SELECT count(*) FROM dbo.\"TestResult\" WHERE \"DateTime\" IS NOT NULL",
                        "SELECT count(*) FROM \"PD319Table\" WHERE \"time\" IS NOT NULL",
                        "SELECT count(*) FROM dbo.\"CurrentTable\" WHERE \"DateTime\" IS NOT NULL"})
    EXPECT_EQ(Q(q), "1") << q;
  // The values reached the server only as parameters.
  std::string log = db.LogSinceStart();
  // Counted because the loop below would also pass on a log without a single matching line.
  size_t executes = 0;
  for (size_t at = log.find("LOG:  execute"); at != std::string::npos; at = log.find("LOG:  execute", at + 1), ++executes) {
    // Cut to this one line, because PostgreSQL logs bound values on a DETAIL line of their own,
    // where the hostile text may rightly appear. At the end of the log find gives npos and substr
    // takes what is left.
    std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_EQ(line.find("O'Brien"), std::string::npos) << line;
  }
  // One execute for each of the twelve entries in the list; the log may hold more.
  EXPECT_GE(executes, 12u);
  // A dotted table name is quoted part by part, so the schema and the table stay two names.
  EXPECT_NE(log.find("INSERT INTO \"dbo\".\"TestResult\" (\"IMEI\", \"ErrorCode\""), std::string::npos);
}

TEST_F(FactoryDbTest, RefusedCallsTouchNothing) {
  // Declared ahead of the list because its lambdas capture them by reference and must not outlive
  // them.
  const std::string long256(256, 'h'), long512(512, 'e');
  // Each entry breaks one rule that is enough for a refusal: a required text that is missing, or a
  // text too long for its field. The nullptr IMEI is expected to be refused just like an empty
  // one. "identity, no SN", for instance, does give an IMEI and an order number, so only the SN
  // can be the cause.
  const std::pair<const char*, std::function<bool(CSqlServerDb&)>> refused[] = {
      {"version, empty IMEI", [](CSqlServerDb& s) { return s.InsertVersionRecord("VersionTable", "", 1, "fw", "hw", "mcu"); }},
      {"version, FW of 256", [&](CSqlServerDb& s) { return s.InsertVersionRecord("VersionTable", "1", 1, long256.c_str(), "", ""); }},
      {"test result, empty IMEI", [](CSqlServerDb& s) { return s.InsertTestResult("", "", "", "", "", "", "", ""); }},
      {"test result, host of 256", [&](CSqlServerDb& s) { return s.InsertTestResult("1", "", "", "", "", long256.c_str(), "", ""); }},
      {"FT result, comment of 512", [&](CSqlServerDb& s) { return s.InsertFTTestResult("1", "", "", "", "", "", "", long512.c_str()); }},
      {"identity, no SN", [](CSqlServerDb& s) { return s.InsertIdentityRecord("IdentityTable", "1", "", "", "", "", "", "o"); }},
      {"identity with MAC, no order", [](CSqlServerDb& s) { return s.InsertIdentityRecordWithMac("IdentityTable", "1", "m", "", "", "s", "", "", ""); }},
      {"identity, no IMEI", [](CSqlServerDb& s) { return s.InsertIdentityRecordWithSensor("IdentityTable", nullptr, "", "", "", "s", "", "", "o"); }},
      {"PD319, no last check", [](CSqlServerDb& s) { return s.InsertPD319TestRecord("1", "s", "", "", "", 1, "", "", "", "", "", "", ""); }},
      {"status, empty IMEI", [](CSqlServerDb& s) { return s.SetSerialNumberStatus("", "x"); }},
      {"current, empty IMEI", [](CSqlServerDb& s) { return s.InsertCurrentRecord("", "", "", "", "", ""); }},
      {"tool record, WO of 256", [&](CSqlServerDb& s) { return s.HasToolRecord(long256.c_str(), "", ""); }},
  };
  for (const auto& [name, call] : refused) {
    // Seeded to show that a refusal returns before the message is cleared. A caller therefore
    // finds the text of an earlier call there, not a reason for this false.
    sql.message = L"kept";
    EXPECT_FALSE(call(sql)) << name;
    EXPECT_EQ(U8(sql.message), "kept") << name;
  }
  // A refused query must leave the caller's string alone, so it starts with a text that can be
  // recognised.
  CString status = L"untouched";
  EXPECT_FALSE(sql.QuerySerialNumberStatus("", status));
  EXPECT_EQ(U8(status), "untouched");
  EXPECT_EQ(U8(sql.GetSerialNumberStatus("")), "");
  // Counts cannot be negative, so a sum of 0 proves all six tables empty with one query.
  EXPECT_EQ(Q("SELECT (SELECT count(*) FROM \"VersionTable\") + (SELECT count(*) FROM dbo.\"TestResult\") + "
              "(SELECT count(*) FROM dbo.\"FTTestResult\") + (SELECT count(*) FROM \"IdentityTable\") + "
              "(SELECT count(*) FROM \"PD319Table\") + (SELECT count(*) FROM dbo.\"CurrentTable\")"), "0");
}

TEST_F(FactoryDbTest, CountsAndSerialNumberStatus) {
  // The doubled row shows that a count above one is still true, and the row of empty texts gives
  // HasToolRecord("", "", "") something to find: empty values are looked up, not refused.
  Q("INSERT INTO dbo.\"WO_ToolName\" VALUES ('WO1', 'RF', 'tool'), ('WO1', 'RF', 'tool'), ('', '', ''), ('WO2', 'R''F', 't')");
  Q("INSERT INTO dbo.\"SerialNumber\" VALUES ('WO1', 'IMEI1', 'NEW', NULL), ('WO1', 'IMEI2', 'NEW', NULL)");
  EXPECT_TRUE(sql.HasToolRecord("WO1", "RF", "tool"));
  EXPECT_TRUE(sql.HasToolRecord("", "", ""));
  EXPECT_TRUE(sql.HasToolRecord("WO2", "R'F", "t"));
  EXPECT_FALSE(sql.HasToolRecord("WO1", "RF", "other"));
  EXPECT_TRUE(sql.HasSerialNumberRecord("WO1", "IMEI2"));
  // IMEI2 exists, but under WO1, so both columns have to match.
  EXPECT_FALSE(sql.HasSerialNumberRecord("WO2", "IMEI2"));

  EXPECT_TRUE(sql.SetSerialNumberStatus("IMEI1", H));
  EXPECT_EQ(Q("SELECT \"Status\" || '|' || (\"UpdateDateTime\" IS NOT NULL) FROM dbo.\"SerialNumber\" WHERE \"IMEI\" = 'IMEI1'"),
            std::string(kHostile) + "|true");
  EXPECT_EQ(U8(sql.GetSerialNumberStatus("IMEI1")), kHostile);
  CString status;
  EXPECT_TRUE(sql.QuerySerialNumberStatus("IMEI1", status));
  EXPECT_EQ(U8(status), kHostile);
  // No row for the IMEI: true, and nothing changes.
  EXPECT_TRUE(sql.SetSerialNumberStatus("IMEI9", "DONE"));
  // Ordered by IMEI, the list shows IMEI1 with its new status and IMEI2 still NEW, so the update
  // above touched its own row and the one for IMEI9 none.
  EXPECT_EQ(Q("SELECT string_agg(\"Status\", ',' ORDER BY \"IMEI\") FROM dbo.\"SerialNumber\""), std::string(kHostile) + ",NEW");
  // The bool tells a missing row from an empty status; GetSerialNumberStatus gives empty text for
  // a missing one.
  EXPECT_FALSE(sql.QuerySerialNumberStatus("IMEI9", status));
  EXPECT_EQ(U8(sql.GetSerialNumberStatus("IMEI9")), "");
}

TEST_F(FactoryDbTest, ReadWorkOrderFillsTheRecordWithinItsFields) {
  // The project has 24 characters and the flag sequence 600, both more than the record takes; they
  // come back as 19 and 511.
  Q("INSERT INTO dbo.\"WO_Table\" VALUES ('WO1', 120, 'Project-with-a-long-name', repeat('F', 600), 20, 'SW1', 'HW1', "
    "'MCU1', 'BOOT1', 'QCN1', 'BT1', 'WIFI1', 'GPS1', 'CHIP1', 'SENS1', 'OBD1', 'CAN1', 'PARAM ''x''')");
  WorkOrderInfo info;
  // A fill that is neither zero nor a terminator makes any stray write visible in the comparison
  // below, and any text left without its end visible in the later checks.
  std::memset(&info, 0x5A, sizeof info);
  WorkOrderInfo before = info;
  EXPECT_FALSE(sql.ReadWorkOrder("WO-none", &info));
  EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << "a missing work order leaves the record";
  // ASSERT, because after a failed read the fields would still hold the fill without a terminator,
  // and the string checks would run past them.
  ASSERT_TRUE(sql.ReadWorkOrder("WO1", &info)) << U8(sql.message);
  EXPECT_STREQ(info.WO, "WO1");
  EXPECT_EQ(info.Quantity, 120);
  EXPECT_EQ(info.BoxSize, 20);
  EXPECT_STREQ(info.Project, "Project-with-a-long");  // cut to its 20 characters
  EXPECT_EQ(std::string(info.FlagSeq), std::string(511, 'F'));
  EXPECT_STREQ(info.SW_Version, "SW1");
  EXPECT_STREQ(info.GPSChip, "CHIP1");
  EXPECT_STREQ(info.Param_Version, "PARAM 'x'");
}
