// The firmware folder check and the HEX record rules.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine_fixture.h"

using namespace dmsstest;

namespace {

// One firmware folder to build and the verdict expected. The first entry of files is also the file
// handed to the check as the chosen one, so the list must not be empty.
struct FolderCase {
  const char* name;
  std::vector<const char*> files;
  // Whether clrUserData.qcn is written; it goes into the parent of the firmware folder, not among
  // the images.
  bool qcn;
  const wchar_t* error;  // null: accepted
};

// Two hex files are needed and told apart by name length: EPROG is longer than PROG, whereas PROGA
// and PROGB tie and are refused. TwoPartitionFiles uses names that differ only in case, so it
// needs a case-sensitive file system to get two files.
const FolderCase kFolders[] = {
    {"Complete", {"PROG.hex", "EPROG.hex", "partition.mbn", "DBL.mbn", "efs2.mbn"}, true, nullptr},
    {"OneHex", {"PROG.hex", "partition.mbn"}, true, L"Please Import The Correct Files First!"},
    {"ThreeHex", {"A.hex", "BB.hex", "CCC.hex"}, true, L"Error, There are more than 2 hex file!"},
    {"UnknownImage", {"PROG.hex", "EPROG.hex", "APPS.mbn"}, true, L"FAIL, Get APPS.mbn file index error!"},
    {"HexNamesOfOneLength", {"PROGA.hex", "PROGB.hex"}, true, L"Error, The name of hex file is wrong!"},
    {"NoClearDataFile", {"PROG.hex", "EPROG.hex", "partition.mbn"}, false, L"ERROR, NOT FIND the QCN file!"},
    {"TwoPartitionFiles", {"PROG.hex", "EPROG.hex", "partition.mbn", "PARTITION.MBN"}, true,
     L"ERROR, There are more than 1 partition file!"},
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class DmssFolder : public ::testing::TestWithParam<FolderCase> {};

}  // namespace

TEST_P(DmssFolder, CheckNamesTheSlotsOrRefuses) {
  const FolderCase& c = GetParam();
  EngineTest t;
  std::string fw = t.folder() + "/fw";
  mkdir(fw.c_str(), 0755);
  // All files get the same end record as content, the .mbn ones too, so the cases differ in names
  // alone.
  for (const char* f : c.files) WriteText(fw + "/" + f, ":00000001FF\r\n");
  if (c.qcn) WriteText(t.folder() + "/clrUserData.qcn", "x");
  CDmssDownloader engine;
  t.SetUpEngine(engine, 0, nullptr);
  CString chosen = CString(CStringA((fw + "/" + c.files[0]).c_str()));
  // The engine is given the path with backslashes, as a Windows file dialog would return it.
  chosen.Replace(L"/", L"\\");
  bool ok = engine.Check_Fw_Folder(chosen);
  if (c.error == nullptr) {
    ASSERT_TRUE(ok) << CStringA(engine.m_strLastError).GetString();
    // The longer hex name lands in m_HexE, the shorter in m_HexN, without the extension.
    EXPECT_EQ(engine.m_HexE.name, L"EPROG");
    EXPECT_EQ(engine.m_HexN.name, L"PROG");
    EXPECT_TRUE(engine.m_Partition.present);
    // Slot 0 is DBL by the order set in the constructor. Slot 1, FSBL, has no file here, and the
    // folder is accepted all the same.
    EXPECT_TRUE(engine.m_Images[0].present);
    EXPECT_FALSE(engine.m_Images[1].present);
    EXPECT_EQ(engine.m_Efs.name, L"EFS2");
    EXPECT_TRUE(engine.m_QcnA.present);
    EXPECT_TRUE(engine.m_QcnA.path.Find(L"clrUserData.qcn") >= 0);
    // An accepted folder sends no status, while a refused one sends the same text that it leaves
    // in m_strLastError.
    EXPECT_TRUE(t.window().statuses().empty());
  } else {
    EXPECT_FALSE(ok);
    EXPECT_EQ(engine.m_strLastError, CString(c.error));
    EXPECT_EQ(t.window().lastStatus(), CString(c.error));
  }
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Folders, DmssFolder, ::testing::ValuesIn(kFolders),
                         [](const ::testing::TestParamInfo<FolderCase>& i) { return std::string(i.param.name); });

TEST(DmssFolderContents, MissingFilesForTheChosenOptions) {
  EngineTest t;
  CDmssDownloader engine;
  t.SetUpEngine(engine, 0, nullptr);
  // Each case turns on a single option with no folder check run before, so the error can only come
  // from that option.
  struct Case {
    BYTE download, efs, qcnA, backup;
    const wchar_t* error;
  } cases[] = {
      {1, 0, 0, 0, L"ERROR, FW does not contain partition file!"},
      {0, 1, 0, 0, L"ERROR, FW does not contain efs file!"},
      {0, 0, 1, 0, L"ERROR, FW does not contain qcn-a file!"},
      {0, 0, 0, 1, L"ERROR, FW does not contain qcn-b file!"},
  };
  for (const Case& c : cases) {
    engine.m_bDownload = c.download;
    engine.m_bEfs = c.efs;
    engine.m_bQcnARestore = c.qcnA;
    engine.m_bBackup = c.backup;
    EXPECT_FALSE(engine.Check_Fw_Contents());
    EXPECT_EQ(engine.m_strLastError, CString(c.error));
  }
}

namespace {

struct RecordCase {
  const char* name;
  std::vector<const char*> records;  // parsed in order into one window
  // One result per record, read by the same index, so it must be as long as records.
  std::vector<int> results;
  const wchar_t* error;  // the last-error text after the last record, null: none expected
  size_t held;           // bytes in the window afterwards
  bool flush;
  // Signed and 64 bits wide so that -1 lies outside the DWORD addresses.
  int64_t address = -1;  // the window's address afterwards; -1: not checked
  // The data must stay below this size: 4 bytes are refused by a buffer of 4, and a buffer of 8
  // that holds 4 has no room for 4 more.
  DWORD capacity = 256;   // the window's buffer
};

// Results seen here: 0 taken, 1 wrong length or too long for the buffer, 2 the window must be sent
// first, 3 bad checksum, 4 end record. After a 2 the record is not in the window, so held stays 4.
// ShortRecord has 40 characters, 42 with its line end, where 16 data bytes need 43. Segment 0x1000
// gives address 0x10000; segment 0xF000 with offset 0x10 gives 0xF0010.
const RecordCase kRecords[] = {
    {"DataThenEnd", {":0400000001020304F2\r\n", ":00000001FF\r\n"}, {0, 4}, nullptr, 4, false},
    {"ShortRecord", {":10000000C7E3DD9C951D7F723C99EDB87C44524\r\n"}, {1},
     L"FAIL, The length of hex record is wrong! ( 40 / 43 / 42 )", 0, false},
    // A record whose checksum does not match its bytes is refused.
    {"WrongChecksum", {":0400000001020304F3\r\n"}, {3}, L"FAIL, The checksum of hex record is wrong!", 0, false},
    {"NotHex", {":04000000010203G4F2\r\n"}, {3}, L"FAIL, The checksum of hex record is wrong!", 0, false},
    // Data that goes on at another address is not appended to what is held: the window is sent
    // whole first.
    {"GapFlushes", {":0400000001020304F2\r\n", ":0400100005060708D2\r\n"}, {0, 2}, nullptr, 4, true},
    {"ContiguousAppends", {":0400000001020304F2\r\n", ":0400040005060708DE\r\n"}, {0, 0}, nullptr, 8, false},
    {"StartAddress", {":040000052A000010BD\r\n"}, {0}, nullptr, 0, false},
    // Extended segment addresses place the data at the segment times 16; a linear address
    // record replaces the segment, and a segment record the linear address.
    {"SegmentAddress", {":020000021000EC\r\n", ":0400000001020304F2\r\n"}, {0, 0}, nullptr, 4, false, 0x10000},
    {"LinearReplacesSegment",
     {":020000021000EC\r\n", ":020000040002F8\r\n", ":0400000001020304F2\r\n"}, {0, 0, 0}, nullptr, 4, false, 0x20000},
    {"SegmentReplacesLinear",
     {":020000040002F8\r\n", ":02000002F0000C\r\n", ":0400100001020304E2\r\n"}, {0, 0, 0}, nullptr, 4, false, 0xF0010},
    // A record that does not fit the empty buffer can never be sent: refused, not kept back.
    {"NeverFits", {":0400000001020304F2\r\n"}, {1}, L"FAIL, The hex record is longer than the data buffer! ( 4 / 4 )", 0,
     false, -1, 4},
    {"FitsOnceEmpty", {":0400000001020304F2\r\n", ":0400040005060708DE\r\n"}, {0, 2}, nullptr, 4, false, 0, 8},
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class DmssHexRecord : public ::testing::TestWithParam<RecordCase> {};

}  // namespace

TEST_P(DmssHexRecord, RecordRules) {
  const RecordCase& c = GetParam();
  EngineTest t;
  CDmssDownloader engine;
  CDownloadUtil util;
  DmssWindow window;
  util.PKT_BUFF_CALLOC(window.data, c.capacity);
  // The same engine and window serve all records of a case, since an address record acts on the
  // data records after it.
  for (size_t i = 0; i < c.records.size(); ++i) {
    const BYTE* text = reinterpret_cast<const BYTE*>(c.records[i]);
    // The length passed includes the CR and LF at the end of the record.
    EXPECT_EQ(engine.Parse_Hex_Record(text, static_cast<int>(std::strlen(c.records[i])), window), c.results[i])
        << "record " << i;
  }
  if (c.error) {
    EXPECT_EQ(engine.m_strLastError, CString(c.error));
  }
  EXPECT_EQ(window.data.Data_Length, c.held);
  EXPECT_EQ(window.flush, c.flush);
  if (c.address >= 0) {
    EXPECT_EQ(window.address, static_cast<DWORD>(c.address));
  }
  // The buffer is freed by hand; the checks above are EXPECT, not ASSERT, so a failed one still
  // gets here.
  util.PKT_BUFF_FREE(window.data);
}

// A case then shows up as, for example, Records/DmssHexRecord.RecordRules/GapFlushes, which can be
// used as a filter to run it alone.
INSTANTIATE_TEST_SUITE_P(Records, DmssHexRecord, ::testing::ValuesIn(kRecords),
                         [](const ::testing::TestParamInfo<RecordCase>& i) { return std::string(i.param.name); });
