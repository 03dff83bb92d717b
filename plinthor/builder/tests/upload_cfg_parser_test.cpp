// The upload-configuration reader: the records it appends, read byte by byte at the offsets the
// download driver reads, for the edge cases of the piece size, the units and the key lookups.
#include "plinthor/builder/upload_cfg_parser.h"

#include <cstring>
#include <ostream>

#include "platform/utf.h"
#include "plinthor/builder/package_builder.h"
#include "record_view.h"
#include "test_support.h"

namespace {

// One record as the driver sees it.
struct Piece {
  // The byte-wide fields are kept as int so that a failure prints numbers and not characters.
  int Type, SubType, Partition, Count;
  uint32_t Start, Length;
  int Spare, Reset, Delay, Reserved;
  std::string SaveFile;
  int First;
  // The defaulted comparison covers each field, so one EXPECT_EQ on two vectors checks whole
  // records and their order.
  bool operator==(const Piece&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a mismatch. The stream
// keeps its hex mode, hence the switch back to decimal after the two 32-bit fields.
[[maybe_unused]] void PrintTo(const Piece& p, std::ostream* os) {
  *os << "{type " << p.Type << ", sub " << p.SubType << ", part " << p.Partition << ", count " << p.Count
      << ", start 0x" << std::hex << p.Start << ", length 0x" << p.Length << std::dec << ", spare " << p.Spare
      << ", reset " << p.Reset << ", delay " << p.Delay << ", reserved " << p.Reserved << ", \"" << p.SaveFile
      << "\", first " << p.First << "}";
}

std::vector<Piece> Pieces(const InstanceParams& r) {
  std::vector<Piece> out;
  for (UploadAreaInfo* a : ListElements<UploadAreaInfo>(r.UploadAreaList)) {
    // Going through raw bytes, not the struct's members, makes the test fail if a member moves.
    // The layout read here is four bytes, two 32-bit values at 4 and 8, four more bytes from 12,
    // and the first-piece flag at 80.
    const auto* b = reinterpret_cast<const uint8_t*>(a);
    uint32_t start, length;
    // Copying with memcpy reads the 32-bit values without alignment or aliasing trouble; they come
    // out in the host's byte order.
    std::memcpy(&start, b + 4, 4);
    std::memcpy(&length, b + 8, 4);
    out.push_back({b[0], b[1], b[2], b[3], start, length, b[12], b[13], b[14], b[15],
                   platform::WideToUtf8(platform::Utf16ToWide(ParamStringValue(&a->TargetFile))), b[80]});
    // The second text is not part of Piece, so it is checked here for each record: the parser must
    // leave it empty.
    EXPECT_EQ(a->SecondText.Length, 0u);
  }
  return out;
}

constexpr uint32_t MiB = 0x100000;

// A configuration: the property lines, then the area lines.
std::string Cfg(const std::string& property, const std::string& areas) {
  // Both arguments must end in a newline when they are not empty, or the section heading would run
  // on from the last property line.
  return "[Upload_Property]\n" + property + "[Upload_Areas_List]\n" + areas;
}

// The size and the delay are passed as text, so a case can give hex, a negative number or the
// words NOT AVAILABLE.
std::string Property(const std::string& max, int platform, const std::string& version = "V2.0.0",
                     int areas = 1, const std::string& delay = "5") {
  return "Upload_Area_Nums = " + std::to_string(areas) + "\nMax_Upload_Size = " + max +
         "\nBlf_Version = " + version + "\nFlash_Family = eMMC\nPlatForm_Type = " + std::to_string(platform) +
         "\nResetUE_AfterUpload = 1\nReset_DelayTime = " + delay + "\n";
}

// Partition 2 and the spare-area flag 1 are fixed here, and P below expects exactly these two
// values.
std::string Area(int n, const std::string& type, const std::string& sub, const std::string& offset,
                 const std::string& size, const std::string& save = "dump.bin") {
  std::string k = std::to_string(n) + "_Area_";
  return k + "Type = " + type + "\n" + k + "SubType = " + sub + "\n" + k + "Offset = " + offset + "\n" + k +
         "DataSize = " + size + "\n" + k + "Partition = 2\n" + k + "UploadWithSpareArea = 1\n" + k +
         "UploadData_SaveFile = " + save + "\n";
}

class UploadCfgTest : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture for each test, so each one starts with an empty record. A test
  // that swaps the record must leave a live one here, since the destructor deletes whatever the
  // pointer holds.
  UploadCfgTest() : record(NewInstanceParams()) {}
  ~UploadCfgTest() override { DeleteInstanceParams(record); }

  // Parses the text; the console output lands in `console`.
  bool Parse(const std::string& text) {
    WriteBytes(root.Native("upload.cfg"), text);
    testing::internal::CaptureStdout();
    bool ok = false;
    try {
      ok = parser.ParseUploadCfgFile(root.Win(L"upload.cfg"), record);
    } catch (...) {
      // The capture has to be closed on this path too: GoogleTest allows one stdout capture at a
      // time, and the next Parse would abort on one left open. The output is kept, and the
      // exception goes on to the test.
      console = testing::internal::GetCapturedStdout();
      throw;
    }
    console = testing::internal::GetCapturedStdout();
    return ok;
  }

  TempProgramFolder root;
  ConsoleForced forced;
  CUploadCfgParser parser;
  InstanceParams* record;
  std::string console;
};

// The expected record for an area written by Area with the settings of Property. The defaults are
// type 0 for NAND Flash and code 13 for X16_NAND_BCH; the fixed 1, 1, 5 are the spare flag, the
// reset flag and the delay.
Piece P(uint32_t start, uint32_t length, int first, int count, int type = 0, int sub = 13) {
  return {type, sub, 2, count, start, length, 1, 1, 5, 0, "dump.bin", first};
}

}  // namespace

TEST_F(UploadCfgTest, TheEdgeTableGivesExactRecords) {
  // 0x25000000 is 592 MiB, which does not divide evenly by any piece size used below, so the last
  // piece is the remainder.
  const std::string area592 = Area(1, "NAND Flash", "X16_NAND_BCH", "0", "0x25000000");
  struct Case {
    const char* what;
    std::string text;
    // With 256 MiB pieces, 592 MiB becomes 256 + 256 + 80. Only the first piece of an area has the
    // flag 1, and the count is the total over all areas, so one record plus three gives 4 in each.
    // V2.2.0 changes the start alone: 256 MiB / 512 is 0x80000, while the lengths stay in bytes. A
    // maximum of 0x100001FF is rounded down to a multiple of 512, which is 256 MiB again.
    std::vector<Piece> pieces;
  } cases[] = {
      {"256 MiB pieces on platform 0 cut 592 MiB into three", Cfg(Property("0x10000000", 0), area592),
       {P(0, 256 * MiB, 1, 3), P(256 * MiB, 256 * MiB, 0, 3), P(512 * MiB, 80 * MiB, 0, 3)}},
      {"V2.2.0 gives the offsets in 512-byte sectors", Cfg(Property("0x10000000", 0, "V2.2.0"), area592),
       {P(0, 256 * MiB, 1, 3), P(0x80000, 256 * MiB, 0, 3), P(0x100000, 80 * MiB, 0, 3)}},
      {"platform 3 keeps 3 MiB: 253 MiB pieces", Cfg(Property("0x10000000", 3), area592),
       {P(0, 253 * MiB, 1, 3), P(253 * MiB, 253 * MiB, 0, 3), P(506 * MiB, 86 * MiB, 0, 3)}},
      {"platform 5 keeps 30 MiB: 226 MiB pieces", Cfg(Property("0x10000000", 5), area592),
       {P(0, 226 * MiB, 1, 3), P(226 * MiB, 226 * MiB, 0, 3), P(452 * MiB, 140 * MiB, 0, 3)}},
      {"platform 15 keeps 3 MiB as platform 3 does", Cfg(Property("0x10000000", 15), area592),
       {P(0, 253 * MiB, 1, 3), P(253 * MiB, 253 * MiB, 0, 3), P(506 * MiB, 86 * MiB, 0, 3)}},
      {"511 bytes above 256 MiB still give 256 MiB pieces",
       Cfg(Property("0x100001FF", 0), Area(1, "NAND Flash", "X16_NAND_BCH", "0x1000", "0x10000001")),
       {P(0x1000, 256 * MiB, 1, 2), P(0x10001000, 1, 0, 2)}},
      {"an area as large as the piece is one record",
       Cfg(Property("0x10000000", 0), Area(1, "NAND Flash", "X16_NAND_BCH", "0x40", "0x10000000")),
       {P(0x40, 256 * MiB, 1, 1)}},
      {"two areas, the second cut in three: four records of count 4",
       Cfg(Property("0x10000000", 0, "V2.0.0", 2),
           Area(1, "DDR", "SPI_FLASH", "0x80", "0x200") + Area(2, "NAND Flash", "X16_NAND_BCH", "0", "0x25000000")),
       {P(0x80, 0x200, 1, 4, 1, 10), P(0, 256 * MiB, 1, 4), P(256 * MiB, 256 * MiB, 0, 4),
        P(512 * MiB, 80 * MiB, 0, 4)}},
      {"an area with nothing but its number", Cfg(Property("0x10000000", 0), ""),
       {{2, 255, 0, 1, 0, 0, 0, 1, 5, 0, "NOT AVAILABLE", 1}}},
      {"Reset_DelayTime 255 is taken",
       Cfg("Upload_Area_Nums = 1\nMax_Upload_Size = 0x10000000\nBlf_Version = V3.0.0\nReset_DelayTime = 255\n",
           Area(1, "FLASH", "bootspi_flash", "0x10", "0x20")),
       {{2, 21, 2, 1, 0x10, 0x20, 1, 0, 255, 0, "dump.bin", 1}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Parsing appends to the record, so each row needs a new one; otherwise the pieces of earlier
    // rows would stay in the list and raise the counts.
    DeleteInstanceParams(record);
    record = NewInstanceParams();
    ASSERT_TRUE(Parse(c.text)) << console;
    EXPECT_EQ(Pieces(*record), c.pieces);
  }
}

// Each key is its own: with eleven areas and area 11 written first, area 1 keeps its values.
TEST_F(UploadCfgTest, AreaKeysMatchExactly) {
  // The text "1_Area_Type" also occurs inside "11_Area_Type". With area 11 first in the file, a
  // lookup by substring would give area 1 the values of area 11.
  std::string areas = Area(11, "NAND Flash", "SPI_NAND_FLASH", "0x1100", "0x11", "eleven.bin");
  for (int n = 1; n <= 10; ++n)
    areas += Area(n, "DDR", "HSI1", std::to_string(n * 0x100), std::to_string(n), "a" + std::to_string(n) + ".bin");
  ASSERT_TRUE(Parse(Cfg(Property("0x10000000", 0, "V2.0.0", 11), areas))) << console;
  std::vector<Piece> pieces = Pieces(*record);
  ASSERT_EQ(pieces.size(), 11u);
  // The offsets of areas 1 to 10 are written in decimal, so the text 256 must be read as 0x100,
  // while area 11 uses hex. None of the areas is cut, so both records checked here have the
  // first-piece flag.
  EXPECT_EQ(pieces[0], (Piece{1, 1, 2, 11, 0x100, 1, 1, 1, 5, 0, "a1.bin", 1}));
  EXPECT_EQ(pieces[10], (Piece{0, 26, 2, 11, 0x1100, 0x11, 1, 1, 5, 0, "eleven.bin", 1}));
}

TEST_F(UploadCfgTest, RecordsAlreadyInTheListStayAndAreCounted) {
  auto* earlier = new UploadAreaInfo;
  ASSERT_TRUE(ParamListPushBack(record->UploadAreaList, earlier));
  ASSERT_TRUE(Parse(Cfg(Property("0x10000000", 0), Area(1, "DDR", "HSI1", "0", "0x10")))) << console;
  std::vector<Piece> pieces = Pieces(*record);
  ASSERT_EQ(pieces.size(), 2u);
  // The count is written back into the record that was there before as well, so both say 2
  // although the file names one area.
  EXPECT_EQ(pieces[0].Count, 2);
  EXPECT_EQ(pieces[1].Count, 2);
  EXPECT_EQ(record->FlashFamilyType, kFlashTypeEmmc);
  EXPECT_NE(console.find("Number of Area in UploadCfg file is 1\n"), std::string::npos) << console;
  // The offset and the size are printed in hex without a prefix: the size 0x10 appears as 10.
  EXPECT_NE(console.find("Upload Area 1 parameter:\nType: 1\nSubType: 1\nPartition: 2\nOffset: 0\nDataSize: 10\n"
                         "ResetUE: 1\nResetTimeDelay: 5\nUpload File name is: dump.bin\n"),
            std::string::npos)
      << console;
}

// Refused files make no record; the margin never wraps and a piece size of 0 never loops.
TEST_F(UploadCfgTest, RefusedFilesMakeNoRecord) {
  const std::string area = Area(1, "NAND Flash", "X16_NAND_BCH", "0", "0x1000");
  // The platform 3 row has a maximum of 0x300000, exactly the 3 MiB kept back, so nothing would be
  // left for a piece. 0x1FF rounds down to 0. The last row would need 0x10000000 / 0x200 = 524288
  // pieces.
  struct Case {
    const char* what;
    std::string text;
    const char* line;
  } cases[] = {
      {"no areas", Cfg(Property("0x10000000", 0, "V2.0.0", 0), area),
       "there is no upload area in UploadCfg file, please check\n"},
      {"no area count", Cfg("Max_Upload_Size = 0x10000000\nBlf_Version = V2.0.0\n", area),
       "there is no upload area in UploadCfg file, please check\n"},
      {"an unknown version", Cfg(Property("0x10000000", 0, "V1.0.0"), area), "BLF version error, please check\n"},
      {"no version", Cfg("Upload_Area_Nums = 1\n", area), "BLF version error, please check\n"},
      {"a reset delay of 256", Cfg(Property("0x10000000", 0, "V2.0.0", 1, "256"), area),
       "ResetDelayTime can't be larger than 255\n"},
      {"a negative reset delay", Cfg(Property("0x10000000", 0, "V2.0.0", 1, "-1"), area),
       "ResetDelayTime can't be larger than 255\n"},
      {"a size not above platform 3's margin", Cfg(Property("0x300000", 3), area), "is not larger than"},
      {"a size below platform 7's margin", Cfg(Property("0x1000000", 7), area), "is not larger than"},
      {"no size on platform 0 with data to cut", Cfg(Property("NOT AVAILABLE", 0), area),
       "Max_Upload_Size is too small to cut upload area 1, please check\n"},
      {"a size under 512 bytes", Cfg(Property("0x1FF", 0), area),
       "Max_Upload_Size is too small to cut upload area 1, please check\n"},
      {"more pieces than a parse may make",
       Cfg(Property("0x200", 0), Area(1, "NAND Flash", "X16_NAND_BCH", "0", "0x10000000")),
       "Upload area 1 needs too many pieces, please check\n"},
  };
  for (Case& c : cases) {
    // One record serves all rows, since each refusal must leave its list empty. A row that did add
    // something would make the later rows fail too.
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Parse(c.text));
    EXPECT_NE(console.find(c.line), std::string::npos) << console;
    EXPECT_EQ(record->UploadAreaList->Count, 0u);
  }
}

// A flash family that is absent takes the default, but one that is not known throws instead of
// returning false as the refusals above do.
TEST_F(UploadCfgTest, FlashFamilyNamesTheRecordsFlashTypeOrThrows) {
  const std::string area = Area(1, "DDR", "HSI1", "0", "0x10");
  ASSERT_TRUE(Parse(Cfg("Upload_Area_Nums = 1\nBlf_Version = V2.1.0\nMax_Upload_Size = 0x1000\n", area)));
  EXPECT_EQ(record->FlashFamilyType, kFlashTypeNand);  // the default family
  ASSERT_TRUE(Parse(Cfg("Upload_Area_Nums = 1\nBlf_Version = V2.1.0\nMax_Upload_Size = 0x1000\nFlash_Family = SPI-NAND\n", area)));
  EXPECT_EQ(record->FlashFamilyType, kFlashTypeSpiNand);
  try {
    Parse(Cfg("Upload_Area_Nums = 1\nBlf_Version = V2.1.0\nFlash_Family = NOR\n", area));
    ADD_FAILURE() << "no exception";
  } catch (const CPlinthorexception& e) {
    EXPECT_EQ(e.GetText(), L"Unknown flash Type to support....");
  }
  // Called without the Parse helper, which would write a file first. A missing file is an
  // exception, not a false result.
  EXPECT_THROW(parser.ParseUploadCfgFile(root.Win(L"missing.cfg"), record), CPlinthorexception);
}

TEST(UploadCfgCodes, AreaTypesAndFlashProbeCodes) {
  struct {
    const wchar_t* text;
    // Letter case counts here: "ddr" gets 2, as the empty text does. "Flash DDR" gets 0, so a
    // match on Flash wins over one on DDR.
    int code;
  } types[] = {{L"NAND Flash", 0}, {L"DDR", 1}, {L"FLASH", 2}, {L"ddr", 2}, {L"Flash DDR", 0}, {L"", 2}};
  for (auto& t : types) EXPECT_EQ(CUploadCfgParser::GetAreaType(t.text), t.code) << platform::WideToUtf8(t.text);
  struct {
    const wchar_t* text;
    // Case is ignored here, unlike for the area types. Some names are also found inside a longer
    // text and others are not: xSPI_FLASH still gives 10, but xCS1_XIP_FLASH gives 255, the code
    // for no match. xBOOTSPI_FLASH gives 10 and not 21, because only its SPI_FLASH part is
    // recognised.
    int code;
  } probes[] = {{L"bootspi_flash", 21}, {L"SPI_FLASH", 10}, {L"xSPI_FLASH", 10}, {L"xBOOTSPI_FLASH", 10},
                {L"xCS1_XIP_FLASH", 255}, {L"CS1_XIP_FLASH", 15}, {L"spi_nand_flash", 26},
                {L"xSPI_NAND_FLASH", 255}, {L"default_flash_probe", 0}, {L"my HSI1", 1},
                {L"sdmmc_flash_opt3", 11}, {L"NAND_FLASH_X8_NO_ECC", 19}, {L"SDIO_BUS", 20},
                {L"x8_nand_bch", 14}, {L"NOT AVAILABLE", 255}, {L"\u00e9spi_flash", 10}};
  for (auto& p : probes)
    EXPECT_EQ(CUploadCfgParser::GetFlashProbeType(p.text), p.code) << platform::WideToUtf8(p.text);
}

// The upload step of the package builder reads with its own reader.
TEST_F(UploadCfgTest, TheBuildersUploadStepReadsTheConfiguration) {
  CPackageBuilder builder(root.path());
  // The builder is given the fixture's record. As a local it is gone before the fixture deletes
  // that record.
  builder.CurrentRecord = record;
  WriteBytes(root.Native("upload.cfg"), Cfg(Property("0x10000000", 0), Area(1, "DDR", "HSI1", "0x40", "0x10000001")));
  testing::internal::CaptureStdout();
  EXPECT_TRUE(builder.PreforUpload(root.Win(L"upload.cfg")));
  WriteBytes(root.Native("bad.cfg"), Cfg(Property("0x10000000", 0, "V9"), ""));
  EXPECT_FALSE(builder.PreforUpload(root.Win(L"bad.cfg")));
  std::string out = testing::internal::GetCapturedStdout();
  // 0x10000001 bytes from 0x40 make a 256 MiB piece and one byte at 0x10000040. The list is read
  // after the refused second file, so it also shows that a failed step leaves the earlier records
  // alone.
  EXPECT_EQ(Pieces(*record), (std::vector<Piece>{{1, 1, 2, 2, 0x40, 256 * MiB, 1, 1, 5, 0, "dump.bin", 1},
                                                 {1, 1, 2, 2, 0x10000040, 1, 1, 1, 5, 0, "dump.bin", 0}}));
  // The upload bit is still set after the failed second call.
  EXPECT_EQ(record->Command & kCommandUpload, kCommandUpload);
  EXPECT_NE(out.find("BLF version error, please check\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Parse UploadCfg file Failed\n"), std::string::npos) << out;
}
