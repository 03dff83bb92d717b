// NV backup and restore: over AT commands into .qqb files, and through the QMSL library into
// .qcn files, against the simulated module's NV store.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine_fixture.h"

using namespace dmsstest;

namespace {

// Sets only the three fields given and does not compare the length with the sizes of the values. A
// case can therefore build an item whose stated length disagrees with its data, such as length 5
// over a two-byte value.
sim::NvItem Item(int kind, int length, std::vector<Bytes> values) {
  sim::NvItem i;
  i.kind = kind;
  i.length = length;
  i.values = std::move(values);
  return i;
}

// The step of 7 is odd, so the 128 bytes are all different even after the cast wraps: 1, 8, 15 and
// so on up to 253, then 4. A byte that is moved, lost or repeated on the way shows in the
// comparison.
Bytes Pattern128() {
  Bytes b(128);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

// The module's items: an indexed item with three values, a single item of the largest length,
// one of one byte and item 300.
void FillModule(sim::DmssModule& m) {
  // Three values under one item number become three records, told apart by an index byte in front
  // of each value.
  m.SetNvItem(5, Item(1, 4, {{0x01, 0x02, 0x03, 0x04}, {0x05, 0x06, 0x07, 0x08}, {0x09, 0x0A, 0x0B, 0x0C}}));
  // 128 bytes fill a record to its end: 3 bytes of head and 128 of value make 131.
  m.SetNvItem(17, Item(0, 128, {Pattern128()}));
  m.SetNvItem(41, Item(0, 1, {{0xFF}}));
  // 300 is 0x012C, so it needs both bytes of the item number, which the smaller items do not.
  m.SetNvItem(300, Item(0, 2, {{0x0A, 0x0B}}));
}

// Builds one record: the head byte 0x26, the item number with its low byte first, the block, then
// zeros up to 131 bytes. Record(300, {0x0A, 0x0B}) gives 26 2C 01 0A 0B and 126 zeros. No length
// is stored, so the padding cannot be told from value bytes by the record alone. A block may have
// 128 bytes at most, because the resize would cut a longer one.
Bytes Record(int item, const Bytes& block) {
  Bytes r{0x26, static_cast<uint8_t>(item & 0xFF), static_cast<uint8_t>(item >> 8)};
  r.insert(r.end(), block.begin(), block.end());
  r.resize(131, 0);
  return r;
}

// The .qqb file FillModule's items make: 131-byte records in item order.
Bytes ExpectedQqb() {
  Bytes f;
  auto add = [&f](const Bytes& r) { f.insert(f.end(), r.begin(), r.end()); };
  // For the indexed item the block starts with the index, so each value of 4 bytes takes 5. The
  // single items below have no such byte.
  add(Record(5, {0x00, 0x01, 0x02, 0x03, 0x04}));
  add(Record(5, {0x01, 0x05, 0x06, 0x07, 0x08}));
  add(Record(5, {0x02, 0x09, 0x0A, 0x0B, 0x0C}));
  add(Record(17, Pattern128()));
  add(Record(41, {0xFF}));
  add(Record(300, {0x0A, 0x0B}));
  return f;
}

// The UART kind makes the AT probe choose the .qqb way, and a highest item of 310 keeps item 300
// inside the range that is read.
sim::ModuleConfig AtModule() {
  sim::ModuleConfig c;
  c.portKind = sim::PortKind::Uart;
  c.nvMaxItem = 310;
  return c;
}

// The engine's file slots get backslashes, while the tests go on using the native path for their
// own reads, writes and access checks.
CString WinPath(const std::string& native) {
  CString p(CStringA(native.c_str()));
  p.Replace(L"/", L"\\");
  return p;
}

// Each run has its own engine, so no engine state passes from a backup to a later restore. The
// window belongs to the EngineTest and is shared by the runs of one test. The result is
// Run_Download's: 0 for success, 1 in the failing cases here.
int Backup(EngineTest& t, int commType, const std::string& file) {
  CDmssDownloader engine;
  t.SetUpEngine(engine, commType, nullptr);
  engine.m_bBackup = 1;
  engine.m_QcnB = DmssFileSlot{L"QCN-B", WinPath(file), 0, 1};
  return engine.Run_Download();
}

// Reads from the same QCN-B slot that a backup writes to; only the flag sets the direction.
int Restore(EngineTest& t, int commType, const std::string& file) {
  CDmssDownloader engine;
  t.SetUpEngine(engine, commType, nullptr);
  engine.m_bRestore = 1;
  engine.m_QcnB = DmssFileSlot{L"QCN-B", WinPath(file), 0, 1};
  return engine.Run_Download();
}

// The parameter is the comm type handed to SetUpEngine: 0 runs as Sync, 1 as Threaded.
class DmssNvAt : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(DmssNvAt, BackupRecordsAndRoundTrip) {
  EngineTest t;
  sim::PtyModule& dev = t.StartModule(AtModule());
  FillModule(dev.module());
  std::string first = t.folder() + "/backup.qqb", second = t.folder() + "/again.qqb";
  ASSERT_EQ(Backup(t, GetParam(), first), 0) << CStringA(t.window().lastStatus()).GetString();
  EXPECT_TRUE(ReadFile(first) == ExpectedQqb());
  EXPECT_TRUE(t.window().sawStatusContaining(L"Save nv data as QCN-B successfully."));
  EXPECT_EQ(t.window().lastStatus(), L"Successfully");  // a backup alone opens no download

  // The module loses its values; the restore gives them back, and a new backup is the same file.
  for (auto& [item, nv] : dev.module().nvItems()) {
    // Only the bytes are cleared. Kind, length and number of values stay, so the second backup has
    // the same layout and can differ only in content.
    for (Bytes& v : nv.values) std::fill(v.begin(), v.end(), 0);
    dev.module().SetNvItem(item, nv);
  }
  ASSERT_EQ(Restore(t, GetParam(), first), 0) << CStringA(t.window().lastStatus()).GetString();
  EXPECT_TRUE(t.window().sawStatus(L"Restore nv data to module successfully"));
  EXPECT_EQ(dev.module().nvItems()[300].values[0], (Bytes{0x0A, 0x0B}));
  ASSERT_EQ(Backup(t, GetParam(), second), 0);
  // The first file was already compared with the expected records, so equality here shows that
  // every item came back, not just item 300 checked above.
  EXPECT_TRUE(ReadFile(second) == ReadFile(first));
}

INSTANTIATE_TEST_SUITE_P(CommTypes, DmssNvAt, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param ? "Threaded" : "Sync"; });

TEST(DmssNvAtFaults, ARefusedWriteIsNotReportedAsSuccess) {
  EngineTest t;
  sim::ModuleConfig config = AtModule();
  config.faults.refuseNvWrite = 17;
  sim::PtyModule& dev = t.StartModule(config);
  FillModule(dev.module());
  std::string file = t.folder() + "/backup.qqb";
  WriteFile(file, ExpectedQqb());
  // Item 300 comes after item 17 in the file. Clearing it first means its value can return only if
  // the restore goes on past the refused write.
  dev.module().SetNvItem(300, Item(0, 2, {{0, 0}}));
  EXPECT_EQ(Restore(t, 0, file), 1);
  EXPECT_EQ(t.window().lastStatus(), L"FAIL, RESTORE_QCN_IN_AT, Nv items not restored: 17");
  EXPECT_FALSE(t.window().sawStatus(L"Restore nv data to module successfully"));
  // The other items were still written.
  EXPECT_EQ(dev.module().nvItems()[300].values[0], (Bytes{0x0A, 0x0B}));
}

TEST(DmssNvAtFaults, AValueLongerThanTheRecordIsRefused) {
  EngineTest t;
  sim::PtyModule& dev = t.StartModule(AtModule());
  FillModule(dev.module());
  // The module's item has 129 bytes but a record carries at most 128, so the file cannot hold the
  // whole value. The file's bytes are 0x22 and the module's 0x11, which would make a partial write
  // visible at the end.
  dev.module().SetNvItem(50, Item(0, 129, {Bytes(129, 0x11)}));
  std::string file = t.folder() + "/backup.qqb";
  Bytes qqb = ExpectedQqb();
  Bytes r = Record(50, Bytes(128, 0x22));
  qqb.insert(qqb.end(), r.begin(), r.end());
  WriteFile(file, qqb);
  EXPECT_EQ(Restore(t, 1, file), 1);
  EXPECT_EQ(t.window().lastStatus(), L"FAIL, RESTORE_QCN_IN_AT, Nv items not restored: 50");
  EXPECT_EQ(dev.module().nvItems()[50].values[0], Bytes(129, 0x11));
}

TEST(DmssNvAtFaults, AFailedBackupKeepsThePreviousFile) {
  struct Case {
    const char* name;
    // Called twice for each case: with a null module before the start, when faults can still go
    // into the configuration, and again with the running module, when items can be added. Hence
    // the null checks in the cases that add items.
    void (*apply)(sim::ModuleConfig&, sim::PtyModule*);
    const wchar_t* error;
  } cases[] = {
      {"LengthDoesNotMatchTheData",
       [](sim::ModuleConfig&, sim::PtyModule* d) {
         // The stated length of 5 calls for 10 hex digits, but the two bytes held give 4, so the
         // item fails the first length check.
         if (d) d->module().SetNvItem(8, Item(0, 5, {{0x01, 0x02}}));
       },
       L"ERROR, BACKUP_QCN_IN_AT, Item(8), index(0), P4(5), HexCnt(4), Error 1!"},
      // Replies that name an item outside the batch are dropped; the item is never answered.
      {"ReplyOutsideTheBatch", [](sim::ModuleConfig& c, sim::PtyModule*) { c.faults.outOfBatchEcho = 41; },
       L"FAIL, BACKUP_QCN_IN_AT, Item send(20), Read item data timeout!"},
      {"IndexedItemOfLength128",
       [](sim::ModuleConfig&, sim::PtyModule* d) {
         // 128 bytes give 256 hex digits, so the length agrees with the data. The index byte would
         // make the block 129 bytes, one more than a record can take.
         if (d) d->module().SetNvItem(9, Item(2, 128, {Pattern128(), Pattern128()}));
       },
       L"ERROR, BACKUP_QCN_IN_AT, Item(9), index(0), P4(128), HexCnt(256), Error 2!"},
  };
  for (const Case& c : cases) {
    EngineTest t;
    sim::ModuleConfig config = AtModule();
    c.apply(config, nullptr);
    sim::PtyModule& dev = t.StartModule(config);
    // The usual items go in before the second apply, so a case's bad item is added to an otherwise
    // good store.
    FillModule(dev.module());
    c.apply(config, &dev);
    std::string file = t.folder() + "/backup.qqb";
    Bytes previous = ExpectedQqb();
    WriteFile(file, previous);
    EXPECT_EQ(Backup(t, 0, file), 1) << c.name;
    EXPECT_EQ(t.window().lastStatus(), CString(c.error)) << c.name;
    EXPECT_TRUE(ReadFile(file) == previous) << c.name;
    // The new data is gathered under the name with .part added; a failed run must leave neither
    // that file nor a changed old one.
    EXPECT_NE(access((file + ".part").c_str(), F_OK), 0) << c.name;
  }
}

// The two files break one rule each: the first has the right head byte but only 30 of the 131
// bytes, the second has the full length but starts with 0x41 instead of 0x26.
TEST(DmssNvAtFaults, ShortOrForeignRecords) {
  struct Case {
    Bytes file;
    const wchar_t* error;
  } cases[] = {
      {Bytes(30, 0x26), L"FAIL, RESTORE_QCN_IN_AT, Read qqb file byte(30) is wrong!"},
      {Bytes(131, 0x41), L"FAIL, RESTORE_QCN_IN_AT, QQB file head byte(0x41) is wrong!"},
  };
  EngineTest t;
  sim::PtyModule& dev = t.StartModule(AtModule());
  FillModule(dev.module());
  for (const Case& c : cases) {
    std::string file = t.folder() + "/bad.qqb";
    WriteFile(file, c.file);
    EXPECT_EQ(Restore(t, 0, file), 1);
    EXPECT_EQ(t.window().lastStatus(), CString(c.error));
  }
}

// A terminal (or a noisy line) whose replies carry numbers past every range: each reply is
// refused with a text and nothing overflows, on a scripted port standing for the module.
TEST(DmssNvAtFaults, NumbersPastTheirRangeRefuseTheReply) {
  // Item 1 is inactive on this terminal.
  const std::pair<std::string, std::string> kItemOneAbsent{"AT+QNVR=1,0\r", "AT+QNVR=1,0\r\r\nERROR\r\n"};
  // 99999999999 does not fit an int (2147483647 at most), so the reply gives no highest item.
  // 2147483647 itself fits, but a record has only two bytes for the item number, so the backup
  // refuses it later. An echoed item past int matches nothing asked for and ends as a time-out. A
  // length of 2000000000 doubled is 4000000000, which would turn negative in 32 bits; it must
  // still be reported as a mismatch with the 4 digits received.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> replies;  // trigger, reply
    const wchar_t* error;
  } cases[] = {
      {"HighestItemPastInt", {{"AT+QNVR=?\r\n", "\r\n+QNVR: (0-99999999999),128\r\n\r\nOK\r\n"}},
       L"FAIL, Read_Nv_Max_Item_Max_Len_In_AT, No right data!"},
      {"HighestItemPastTheRecords", {{"AT+QNVR=?\r\n", "\r\n+QNVR: (0-2147483647),128\r\n\r\nOK\r\n"}},
       L"ERROR, BACKUP_QCN_IN_AT, Max item (2147483647) is wrong!"},
      {"EchoedItemPastInt",
       {{"AT+QNVR=?\r\n", "\r\n+QNVR: (0-1),128\r\n\r\nOK\r\n"}, kItemOneAbsent,
        {"AT+QNVR=0,0\r", "AT+QNVR=99999999999\r\r\n+QNVR: \"0102\"\r\n\r\nOK\r\n"}},
       L"FAIL, BACKUP_QCN_IN_AT, Item send(2), Read item data timeout!"},
      {"ParameterPastLong",
       {{"AT+QNVR=?\r\n", "\r\n+QNVR: (0-1),128\r\n\r\nOK\r\n"}, kItemOneAbsent,
        {"AT+QNVR=0,0\r", "AT+QNVR=0,0\r\r\n+QNVR: \"0102\"\r\n\r\nOK\r\n"},
        {"AT+QNVR=0\r", "\r\n+QNVR: 99999999999999999999,0,0,0\r\n\r\nOK\r\n"}},
       L"ERROR, BACKUP_QCN_IN_AT, Read params send(1) timeout!"},
      {"LengthThatWouldWrapWhenDoubled",
       {{"AT+QNVR=?\r\n", "\r\n+QNVR: (0-1),128\r\n\r\nOK\r\n"}, kItemOneAbsent,
        {"AT+QNVR=0,0\r", "AT+QNVR=0,0\r\r\n+QNVR: \"0102\"\r\n\r\nOK\r\n"},
        {"AT+QNVR=0\r", "\r\n+QNVR: 0,0,1,2000000000\r\n\r\nOK\r\n"}},
       L"ERROR, BACKUP_QCN_IN_AT, Item(0), index(0), P4(2000000000), HexCnt(4), Error 1!"},
  };
  for (const Case& c : cases) {
    EngineTest t;
    sim::SimPort dev(EngineTest::kCom);
    for (const auto& [trigger, reply] : c.replies) dev.Reply(trigger, reply);
    const std::string file = t.folder() + "/backup.qqb";
    EXPECT_EQ(Backup(t, 0, file), 1) << c.name;
    EXPECT_EQ(t.window().lastStatus(), CString(c.error)) << c.name;
    // No file existed before the run, so here a failure must leave none, unlike the case where an
    // older file is kept.
    EXPECT_NE(access(file.c_str(), F_OK), 0) << c.name << ": no backup file is left";
  }
}

TEST(DmssNvDispatch, AFileWithoutExtensionFollowsTheAtProbe) {
  struct Case {
    sim::PortKind kind;
    const char* made;
  } cases[] = {{sim::PortKind::Uart, "qcn_backup.qqb"}, {sim::PortKind::Diag, "qcn_backup.qcn"}};
  for (const Case& c : cases) {
    EngineTest t;
    // The library is installed for both port kinds, so the port's answer to the AT probe alone
    // decides which extension is added.
    InstallQmsl(t.folder(), {}, {5, 41, 300});
    sim::ModuleConfig config = AtModule();
    config.portKind = c.kind;
    sim::PtyModule& dev = t.StartModule(config);
    FillModule(dev.module());
    EXPECT_EQ(Backup(t, 0, t.folder() + "/qcn_backup"), 0) << CStringA(t.window().lastStatus()).GetString();
    EXPECT_EQ(access((t.folder() + "/" + c.made).c_str(), F_OK), 0) << c.made;
  }
}

namespace {

// Skips a header of 12 bytes, then reads records of 5 fixed bytes and a value: item number with
// its low byte first, two single-byte fields, and the value's length. Item 300 with the value 0A
// 0B thus takes 7 bytes. Data shorter than the header gives an empty list, and fewer than 5 bytes
// at the end are ignored.
std::vector<QcnRecord> ParseQcn(const Bytes& b) {
  std::vector<QcnRecord> out;
  if (b.size() < 12) return out;
  size_t at = 12;
  while (at + 5 <= b.size()) {
    QcnRecord r{b[at] | (b[at + 1] << 8), b[at + 2], b[at + 3], {}};
    r.value.assign(b.begin() + static_cast<long>(at) + 5, b.begin() + static_cast<long>(at) + 5 + b[at + 4]);
    at += 5 + r.value.size();
    out.push_back(r);
  }
  return out;
}

}  // namespace

TEST(DmssNvQmsl, BackupIntoQcnAndRestoreBothFilesInOrder) {
  EngineTest t;
  // Item 17 is in the module but not in this list, so it is not backed up; 999 is listed but the
  // module does not hold it.
  InstallQmsl(t.folder(), {{41, 0, 0, {0x00}}}, {5, 41, 300, 999});
  sim::PtyModule& dev = t.StartModule(sim::ModuleConfig{});
  FillModule(dev.module());
  std::string qcn = t.folder() + "/mine.qcn";
  ASSERT_EQ(Backup(t, 1, qcn), 0) << CStringA(t.window().lastStatus()).GetString();
  std::vector<QcnRecord> records = ParseQcn(ReadFile(qcn));
  ASSERT_EQ(records.size(), 5u);  // three values of item 5, items 41 and 300; 999 is not active
  EXPECT_EQ(records[2].index, 2);
  EXPECT_EQ(records[4].value, (Bytes{0x0A, 0x0B}));

  // Restore of the backup and then of clrUserData.qcn: the clearing file is written last.
  dev.module().SetNvItem(300, Item(0, 2, {{0, 0}}));
  CDmssDownloader engine;
  t.SetUpEngine(engine, 1, nullptr);
  engine.m_bRestore = 1;
  engine.m_bQcnARestore = 1;
  engine.m_QcnB = DmssFileSlot{L"QCN-B", WinPath(qcn), 0, 1};
  engine.m_QcnA = DmssFileSlot{L"QCN-A", WinPath(t.folder() + "/clrUserData.qcn"), 0, 1};
  ASSERT_EQ(engine.Run_Download(), 0) << CStringA(t.window().lastStatus()).GetString();
  EXPECT_EQ(dev.module().nvItems()[300].values[0], (Bytes{0x0A, 0x0B}));
  // The backup holds 0xFF for item 41 and the clearing file 0x00. Finding 0x00 shows that the
  // clearing file was written after the backup, while item 300 shows that the backup was written
  // too.
  EXPECT_EQ(dev.module().nvItems()[41].values[0], (Bytes{0x00}));
  std::vector<CString> s = t.window().statuses();
  // Gives the position of the first status with this text, or the number of statuses when there is
  // none.
  auto at = [&s](const wchar_t* text) { return std::find(s.begin(), s.end(), CString(text)) - s.begin(); };
  EXPECT_LT(at(L"Write QCN-B nv data to module"), at(L"Write QCN-A nv data to module"));
  // A missing QCN-A status would have the position s.size() and could let the comparison above
  // pass, so its presence is checked on its own.
  EXPECT_LT(at(L"Write QCN-A nv data to module"), static_cast<long>(s.size()));
}

TEST(DmssNvQmsl, LibraryFailuresEndTheStepWithTheirText) {
  struct Case {
    const char* name;
    // Runs after the library's files are installed and before the module starts, so a case can
    // replace a file, block the output path with a folder or set a fault.
    void (*apply)(sim::ModuleConfig&, const std::string& folder);
    const wchar_t* error;
  } cases[] = {
      {"CommandCode74", [](sim::ModuleConfig& c, const std::string&) { c.faults.ftmCommandCode = 74; },
       L"ERROR, QLIB_FTM_GET_COMMAND_CODE, Command code = 74!"},
      {"DefinitionWithoutItems",
       [](sim::ModuleConfig&, const std::string& f) { WriteText(f + "/NvDefinition.xml", "<NvDefinition/>\r\n"); },
       L"FAIL, QLIB_NV_LoadNVDefinitionFile, Rtn = 1, ResultCode = 3;"},
      {"ModuleSilent", [](sim::ModuleConfig& c, const std::string&) { c.faults.silentTo = 0x4B; },
       L"FAIL, INIT_LIB_7, IS_PHONE_CONNECTED is timeout!"},
      // The file cannot be written: the module is still switched back before the failure.
      {"QcnNotWritable", [](sim::ModuleConfig&, const std::string& f) { mkdir((f + "/mine.qcn").c_str(), 0755); },
       L"FAIL, QLIB_NV_WriteNVsToQCN, Rtn = 0, ResultCode = 2;"},
  };
  for (const Case& c : cases) {
    EngineTest t;
    InstallQmsl(t.folder(), {}, {5});
    sim::ModuleConfig config;
    c.apply(config, t.folder());
    sim::PtyModule& dev = t.StartModule(config);
    dev.module().SetNvItem(5, Item(0, 1, {{0x01}}));
    EXPECT_EQ(Backup(t, 0, t.folder() + "/mine.qcn"), 1) << c.name;
    EXPECT_EQ(t.window().lastStatus(), CString(c.error)) << c.name;
    std::vector<std::string> log = dev.module().held().log;
    // Both searches run from the end of the log, so a smaller distance means a later entry. With
    // FTM followed by online as the last two entries the distances are 1 and 0. If online never
    // came, its distance is the whole log and the check fails.
    auto ftm = std::find(log.rbegin(), log.rend(), "library ftm mode");
    auto online = std::find(log.rbegin(), log.rend(), "library online mode");
    // Cases that fail before the module enters FTM have nothing to switch back.
    if (ftm != log.rend()) {
      EXPECT_LT(online - log.rbegin(), ftm - log.rbegin()) << c.name << ": left in FTM";
    }
  }
}

TEST(DmssNvQmsl, ConnectFailureDisconnectsNothing) {
  EngineTest t;
  InstallQmsl(t.folder(), {}, {5});
  CDmssDownloader engine;
  t.SetUpEngine(engine, 0, nullptr);
  engine.m_nComPort = 9;  // no such port
  // Calls the backup step directly, without Run_Download, so the result is a bool. The connect
  // failure must still be the last status, with no later step reporting over it.
  EXPECT_FALSE(engine.BACKUP_QCN(DmssFileSlot{L"QCN-B", WinPath(t.folder() + "/x.qcn"), 0, 1}));
  EXPECT_EQ(t.window().lastStatus(), L"FAIL, INIT_LIB_9, ConnectServer is fail!");
}
