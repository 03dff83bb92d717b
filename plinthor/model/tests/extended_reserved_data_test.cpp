// The extended reserved data: register-name tables per processor, the BLF section reader and
// writers, the reserved-area packages it makes and their sizes.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "plinthor/model/erd_init.h"
#include "plinthor/model/erd_records.h"
#include "plinthor/model/extended_reserved_data.h"
#include "test_support.h"

namespace {

// The macro must expand to a quoted string, because the compiler joins it with the file name next
// to it.
const std::string kFixture = PLINTHOR_TEST_DATA "/erd_all_blocks.blf";

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

// Keeps the stored order, so the expected lists follow the order of the lines read and not the
// field ids: {1, 1} may come before {0, 3}.
Pairs EntriesOf(const CExtendedReservedData& erd, ErdBlockIndex block) {
  Pairs out;
  for (const ErdEntry* e : erd.GetEntries(block)) out.emplace_back(e->FieldId, e->Value);
  return out;
}

std::vector<std::wstring> Names(const RegisterNameTable& table) {
  std::vector<std::wstring> out;
  for (const std::wstring* n : table) out.push_back(*n);
  return out;
}

// The writer's result is dropped because it is false for an object with nothing to write, and the
// empty text shows that already.
std::wstring BlfText(CExtendedReservedData& erd) {
  std::wostringstream out;
  erd.WriteBlfSection(out);
  return out.str();
}

// Reads a section text (written to a file as UTF-8) into a new object of the processor.
std::unique_ptr<CExtendedReservedData> ReadText(const std::wstring& text, const std::wstring& processor,
                                                bool* ok = nullptr) {
  // The processor text must be set before parsing, since the same line can resolve to another
  // field id, another block or nothing, depending on the processor's name tables.
  TempProgramFolder folder;
  WriteBytes(folder.Native("section.blf"), platform::WideToUtf8(text));
  auto erd = std::make_unique<CExtendedReservedData>();
  erd->SetProcessorText(processor);
  bool result = ParseExtendedReservedData(folder.Win(L"section.blf"), *erd);
  if (ok) *ok = result;
  return erd;
}

// Reads the shared fixture for one processor. The result differs between processors although the
// file is the same.
std::unique_ptr<CExtendedReservedData> ReadFixture(const std::wstring& processor) {
  auto erd = std::make_unique<CExtendedReservedData>();
  erd->SetProcessorText(processor);
  EXPECT_TRUE(ParseExtendedReservedData(platform::Utf8ToWide(kFixture), *erd));
  return erd;
}

// The packages the object makes, their summed sizes and the reserved area they form.
struct Made {
  // The struct owns these packages and deletes them at the end of its scope. It must not be
  // copied, or both copies would delete the same packages.
  std::list<CReservedPackageData*> packages;
  ~Made() {
    for (CReservedPackageData* p : packages) delete p;
  }
  // Each package's size includes its own header, so the sum can be compared directly with the size
  // the object reports.
  uint32_t Size() const {
    uint32_t size = 0;
    for (const CReservedPackageData* p : packages) size += p->GetSize();
    return size;
  }
  std::vector<uint8_t> Area() const {
    return BuildReservedArea(std::vector<const CReservedPackageData*>(packages.begin(), packages.end()));
  }
};

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  // Two digits, a space and the closing zero fill the four characters exactly.
  char b[4];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02X ", v);
    s += b;
  }
  // The check is needed because pop_back on an empty string is undefined.
  if (!s.empty()) s.pop_back();
  return s;
}

// ---- register-name tables ----

struct TableRow {
  const wchar_t* processor;  // null: as constructed
  bool ok;
  // One size per table, in the order of RegisterTableIndex. Inserting a table in that enumeration
  // shifts the columns of all rows.
  size_t sizes[kRegisterTableCount];
  const wchar_t* clock0;      // first clock name, or null when the table is empty
  const wchar_t* regid0;      // first trust-zone regid name, or null
};

TEST(RegisterNames, TablesFollowTheProcessorFamily) {
  // Processor names are matched without regard to case, but not by prefix: Zelk1802A is refused
  // and leaves all tables empty. Zelk31x also has empty tables, yet it is a known name and returns
  // true.
  const TableRow rows[] = {
      {nullptr, true, {2, 69, 49, 1, 81, 0, 3, 10, 4, 0, 0}, L"Vrossk_CLOCK_ID_MCU", L"Trobin2_TZSELECT_ID"},
      {L"Zelk92x", true, {2, 0, 49, 1, 81, 0, 3, 0, 0, 0, 0}, L"Vrossk_CLOCK_ID_MCU", nullptr},
      {L"zelk1802", true, {2, 69, 0, 1, 81, 0, 3, 10, 4, 0, 0}, L"Trobin2_CLOCK_ID_MCU", L"Trobin3_TZSELECT_ID"},
      {L"Zelk688", true, {2, 69, 0, 1, 81, 0, 3, 10, 4, 0, 0}, L"Trobin2_CLOCK_ID_MCU", L"Trobin2_TZSELECT_ID"},
      {L"Selvane168", true, {2, 49, 0, 1, 81, 0, 3, 0, 0, 14, 17}, L"STRINGIZE(field_enum)", nullptr},
      {L"Zelk31x", true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, nullptr, nullptr},
      {L"", true, {0, 0, 0, 0, 81, 0, 3, 0, 0, 0, 0}, nullptr, nullptr},
      {L"Zelk1802A", false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, nullptr, nullptr},
  };
  for (const TableRow& row : rows) {
    SCOPED_TRACE(row.processor ? platform::WideToUtf8(row.processor) : "constructed");
    CExtendedReservedData erd;
    if (row.processor) {
      EXPECT_EQ(erd.SetProcessorType(row.processor), row.ok);
      // If the tables were appended to and not replaced, this call would double the sizes checked
      // next.
      erd.SetProcessorType(row.processor);  // a second time changes nothing
    }
    for (size_t t = 0; t < kRegisterTableCount; ++t)
      EXPECT_EQ(erd.GetNameTable(static_cast<RegisterTableIndex>(t)).size(), row.sizes[t]) << "table " << t;
    if (row.clock0) {
      EXPECT_EQ(*erd.GetClockEnableFieldNames()[0], row.clock0);
    }
    if (row.regid0) {
      EXPECT_EQ(*erd.GetTrustZoneRegidFieldNames()[0], row.regid0);
    }
  }
}

TEST(RegisterNames, SpotNamesAndOrder) {
  CExtendedReservedData erd;
  erd.SetProcessorType(L"Zelk92x");
  EXPECT_EQ(Names(erd.GetClockEnableFieldNames()), (std::vector<std::wstring>{L"Vrossk_CLOCK_ID_MCU", L"Vrossk_CLOCK_ID_I2C"}));
  EXPECT_EQ(Names(erd.GetFrequencyFieldNames()), (std::vector<std::wstring>{L"Vrossk_FREQ_ID_MCU"}));
  EXPECT_EQ(*erd.GetZelk92xDdrCustomFieldNames().front(), L"Vrossk_SDRREVREG_ID");
  EXPECT_EQ(*erd.GetZelk92xDdrCustomFieldNames().back(), L"Vrossk_MCBSLFST_SEL_ID");
  // The reference is used up before the next SetProcessorType, which can refill the tables. A
  // field id is the position in its table, so moving one name changes the ids that are written
  // into packages.
  RegisterNameTable& sdram = erd.GetSdramSpecFieldNames();
  EXPECT_EQ(*sdram[0], L"SDRAM_S_tCK_Hz");
  EXPECT_EQ(*sdram[3], L"SDRAM_S_tCK");
  EXPECT_EQ(*sdram[41], L"SDRAM_S_tRCD");
  EXPECT_EQ(*sdram[80], L"SDRAM_S_DATAWIDTH");
  EXPECT_EQ(Names(erd.GetMemoryControlFieldNames()),
            (std::vector<std::wstring>{L"CMCC_CONFIG_ENA_ID", L"CMCC_MEMTEST_ENA_ID", L"CMCC_CONSUMER_ID"}));
  erd.SetProcessorType(L"Zelk688");
  EXPECT_EQ(*erd.GetTrustZoneRegidFieldNames()[3], L"Trobin2_TZPERMISSION_ID");
  EXPECT_EQ(*erd.GetDdrCustomFieldNames()[68], L"Trobin2_OPREAD_ID");
  EXPECT_EQ(*erd.GetTrustZoneFieldNames()[9], L"TZCS0_PERMRU_ID");
}

// A line names its own field first; only a line that names no field exactly falls back to the
// first table name it contains.
TEST(RegisterNames, FieldLineResolvesItsOwnNameFirst) {
  CExtendedReservedData erd(L"");
  erd.SetProcessorType(L"Zelk1802");
  struct Case {
    // The values follow C notation: 0x12 is hexadecimal, and 010 is octal and therefore 8.
    const wchar_t* line;
    bool found;
    uint32_t id, value;
  } cases[] = {
      {L"SDRAM_S_tCK_Hz = 400", true, 0, 400},
      {L"SDRAM_S_tCK = 0x3", true, 3, 3},
      {L"SDRAM_S_tRCD = 0x12", true, 41, 0x12},  // contains SDRAM_S_tRC (40)
      {L"SDRAM_S_tCKE = 3", true, 62, 3},        // contains SDRAM_S_tCK (3)
      {L"SDRAM_S_tXARDS = 1", true, 60, 1},
      {L"SDRAM_S_tISXR = 1", true, 58, 1},
      {L"SDRAM_S_tAOFPD = 010", true, 70, 8},
      {L"SDRAM_S_DATAWIDTH = 0x20", true, 80, 0x20},
      {L"SDRAM_S_tRCD =", false, 0, 0},           // its own name without a value
      {L"; SDRAM_S_tRC = 5", false, 0, 0},
      {L"SDRAM_S_tRC_x = 7", true, 40, 0},       // no exact name: the first contained one
      {L"NOT_A_FIELD = 1", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.line));
    // 99 lies beyond the 81 names of this table and equals no expected value, so an output that
    // wasn't written is noticed.
    uint32_t id = 99, value = 99;
    ASSERT_EQ(CExtendedReservedData::ReadFieldLine(c.line, erd.GetSdramSpecFieldNames(), id, value), c.found);
    if (c.found) {
      EXPECT_EQ(id, c.id);
      // Id 40 occurs in just the fallback row. The value for such a line is not checked, so the 0
      // in that row is a filler and no expectation.
      if (c.id != 40) {
        EXPECT_EQ(value, c.value);
      }
    }
  }
}

// ---- sizes and packages ----

TEST(ExtendedReservedData, ClockEnableKnownAnswer) {
  CExtendedReservedData erd;
  EXPECT_EQ(erd.GetSize(), 0u);
  // Added with id 1 before id 0, to show that the package keeps the order of adding. Two entries
  // of two words each and the header give 2 * 8 + 8 = 24 bytes.
  erd.AddClockEnableEntry(new ErdEntry{1, 5});
  erd.AddClockEnableEntry(new ErdEntry{0, 7});
  EXPECT_TRUE(erd.IsChanged());
  EXPECT_EQ(erd.GetSize(), 24u);
  Made made;
  erd.MakeReservedPackages(made.packages, false);
  ASSERT_EQ(made.packages.size(), 1u);
  std::vector<uint8_t> package;
  made.packages.front()->AppendBinary(package);
  // Numbers are stored low byte first: the id, then the size 0x18 = 24 including the header, then
  // field id and value of each entry.
  EXPECT_EQ(Hex(package), "45 4B 4C 43 18 00 00 00 01 00 00 00 05 00 00 00 00 00 00 00 07 00 00 00");
  std::vector<std::wstring> words;
  for (const std::wstring* w : made.packages.front()->GetDataList()) words.push_back(*w);
  EXPECT_EQ(words, (std::vector<std::wstring>{L"0x00000001", L"0x00000005", L"0x00000000", L"0x00000007"}));
}

// The lists are filled in reverse, yet the package with entry {1, 1} comes first, so the order of
// blocks decides and not the order of adding. Both packages carry the same id and can be told
// apart by content alone.
TEST(ExtendedReservedData, BothDdrCustomListsGiveTwoPackagesInBlockOrder) {
  CExtendedReservedData erd;
  erd.AddZelk92xDdrCustomEntry(new ErdEntry{2, 2});
  erd.AddDdrCustomEntry(new ErdEntry{1, 1});
  Made made;
  erd.MakeReservedPackages(made.packages, false);
  ASSERT_EQ(made.packages.size(), 2u);
  EXPECT_EQ(made.packages.front()->GetPackageIdText(), L"0x44445243");
  EXPECT_EQ(made.packages.back()->GetPackageIdText(), L"0x44445243");
  EXPECT_EQ(*made.packages.front()->GetDataList().front(), L"0x00000001");
  EXPECT_EQ(erd.GetSize(), made.Size());
}

// The fixture holds every block, packages, a consumer id, comments and a later section whose
// lines name package tags.
struct FixtureRow {
  const wchar_t* processor;
  // Entries expected in each register block. DDR custom lines land in one of two lists, depending
  // on the processor, so at most one of those columns is filled in a row.
  Pairs clock, timing, ddrCustom, zelk92xDdrCustom, regid, opDiv;
};

TEST(ExtendedReservedData, FixtureUnderEveryProcessorFamily) {
  // The timing names are shared by several families and the clock names aren't, which is why the
  // clock entries vary more. For Zelk31x and the unknown processor the register blocks stay empty,
  // but the packages checked below are still read.
  const FixtureRow rows[] = {
      {L"Zelk1802", {{1, 1}, {0, 3}}, {{0, 400000000}, {41, 0x12}, {40, 0x40}, {62, 3}},
       {{0, 0x42530}, {68, 1}}, {}, {{2, 0x1000}}, {}},
      {L"Zelk688", {{1, 1}, {0, 3}}, {{0, 400000000}, {41, 0x12}, {40, 0x40}, {62, 3}},
       {{0, 0x42530}, {68, 1}}, {}, {{0, 2}}, {}},
      {L"Zelk92x", {{0, 5}}, {{0, 400000000}, {41, 0x12}, {40, 0x40}, {62, 3}}, {}, {{0, 2}, {48, 3}}, {}, {}},
      {L"Zelk168", {{0, 6}}, {{0, 400000000}, {41, 0x12}, {40, 0x40}, {62, 3}}, {{0, 4}}, {}, {}, {{0, 7}}},
      {L"", {}, {{0, 400000000}, {41, 0x12}, {40, 0x40}, {62, 3}}, {}, {}, {}, {}},
      {L"Zelk31x", {}, {}, {}, {}, {}, {}},
      {L"Unknown9", {}, {}, {}, {}, {}, {}},
  };
  for (const FixtureRow& row : rows) {
    SCOPED_TRACE(platform::WideToUtf8(row.processor));
    auto erd = ReadFixture(row.processor);
    EXPECT_EQ(EntriesOf(*erd, kClockEnableBlock), row.clock);
    EXPECT_EQ(EntriesOf(*erd, kDdrTimingBlock), row.timing);
    EXPECT_EQ(EntriesOf(*erd, kDdrCustomBlock), row.ddrCustom);
    EXPECT_EQ(EntriesOf(*erd, kZelk92xDdrCustomBlock), row.zelk92xDdrCustom);
    EXPECT_EQ(EntriesOf(*erd, kTrustZoneRegidBlock), row.regid);
    EXPECT_EQ(EntriesOf(*erd, kOpDivBlock), row.opDiv);
    EXPECT_TRUE(erd->GetEntries(kVoltagesBlock).empty());
    // Usb, Uart, AutoBind, Resume_DDR, Core_Reset, BBMT, GPP, DDR_Initialization, Image_Maps,
    // GpioSet, TBR_Xfer_Set, Usb_Vendor_Request, Escape_Sequence, Escape_SequenceV2, Resume,
    // TZ_Initialization, Vendor_DDR_Initialization; the commented ";Usb" and the tags of the
    // [Reserved_Data] section after the end line open none.
    std::string codes;
    // One letter per package, in the order of the file. Consumer ids are kept in a list of their
    // own, so no 'o' appears here.
    for (const CErdBase* p : erd->GetPackages()) codes += static_cast<char>(p->GetTypeCode());
    EXPECT_EQ(codes, "mldivypqzfjne|hwr");
    ASSERT_EQ(erd->GetConsumerIds().size(), 1u);
    EXPECT_EQ(erd->GetConsumerIds()[0]->GetCID(), L"DDR1");

    Made made;
    erd->MakeReservedPackages(made.packages, false);
    EXPECT_EQ(erd->GetSize(), made.Size());
    // The finished area is 16 bytes longer than the packages it contains.
    EXPECT_EQ(made.Area().size(), erd->GetSize() + 16);

    // Write, read, write: a fixed point.
    std::wstring first = BlfText(*erd);
    // Uses the same processor again, because the written field names can be resolved with that
    // processor's tables alone.
    auto again = ReadText(first, row.processor);
    EXPECT_EQ(BlfText(*again), first);
    EXPECT_EQ(again->GetSize(), erd->GetSize());
    for (size_t b = 0; b < kErdBlockCount; ++b)
      EXPECT_EQ(EntriesOf(*again, static_cast<ErdBlockIndex>(b)), EntriesOf(*erd, static_cast<ErdBlockIndex>(b)));
  }
}

TEST(ExtendedReservedData, FixtureSectionAsWritten) {
  auto erd = ReadFixture(L"Zelk1802");
  std::wstring text = BlfText(*erd);
  // Setting ERD_DUMP in the environment prints the section, which helps when the expected text
  // below has to be updated.
  if (std::getenv("ERD_DUMP")) std::fputs(platform::WideToUtf8(text).c_str(), stderr);
  // A reverse search from position 0 can match just at the start, so this tests the beginning of
  // the text.
  EXPECT_EQ(text.rfind(L"[Extended_Reserved_Data]\nClock_Enable\nTrobin2_CLOCK_ID_I2C = 0x00000001\n"
                       L"Trobin2_CLOCK_ID_MCU = 0x00000003\nEnd_Clock_Enable\n", 0), 0u);
  // Values are written in hexadecimal whatever the input used: 400000000 becomes 0x17D78400. The
  // entries keep their reading order, so field 41 stands before field 40.
  EXPECT_NE(text.find(L"DDR_Timing\nSDRAM_S_tCK_Hz = 0x17D78400\nSDRAM_S_tRCD = 0x00000012\n"
                      L"SDRAM_S_tRC = 0x00000040\nSDRAM_S_tCKE = 0x00000003\nEnd_DDR_Timing\n"),
            std::wstring::npos);
  EXPECT_NE(text.find(L"Consumer_ID\nCID = DDR1\nPID = GPP1\nPID = DDRA\nEnd_Consumer_ID\n"), std::wstring::npos);
  // The end line has 26 characters plus the line break, so nothing may follow it.
  EXPECT_EQ(text.substr(text.size() - 27), L"End_Extended_Reserved_Data\n");
}

TEST(ExtendedReservedData, SectionEndsAtItsOwnEndLineAndSkipsComments) {
  const std::wstring text =
      L"[Extended_Reserved_Data]\n"
      L"DDR_Timing\n"
      L"; SDRAM_S_tRC = 5\n"          // skipped; does not end the block
      L"SDRAM_S_tRP = 7\n"
      L"End_DDR_Timing\n"
      L";AutoBind\n"
      L"; End_Extended_Reserved_Data\n"  // a comment ends nothing
      L"Frequency\nTrobin2_FREQ_ID_MCU = 2\nEnd_Frequency\n"
      L"End_Extended_Reserved_Data\n"
      L"[Other]\nUsb\nFrequency\nGPP\n"
      L"[Extended_Reserved_Data]\n"   // a second section, closed the older way
      L"BBMT\nBBMT_TYPE = 1\nEnd_BBMT\n"
      L"End_Reserved_Data\n"
      L"Uart\n";
  bool ok = false;
  // Both sections add to the same object: the timing and frequency entries come from the first and
  // the BBMT package from the second. The tags between and after them must leave no trace.
  auto erd = ReadText(text, L"Zelk1802", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(EntriesOf(*erd, kDdrTimingBlock), (Pairs{{43, 7}}));
  EXPECT_EQ(EntriesOf(*erd, kFrequencyBlock), (Pairs{{0, 2}}));
  ASSERT_EQ(erd->GetPackages().size(), 1u);
  EXPECT_EQ(erd->GetPackages()[0]->GetTypeCode(), 'y');
  EXPECT_EQ(*erd->GetPackages()[0]->GetFieldValues()[0], L"1");
}

TEST(ExtendedReservedData, UnreadableInput) {
  CExtendedReservedData erd;
  // A file that can't be opened is a failure, while one without the section, as below, is read
  // successfully and gives an empty object.
  EXPECT_FALSE(ParseExtendedReservedData(L"/nonexistent/x.blf", erd));
  bool ok = false;
  auto none = ReadText(L"[TIM_Configuration]\nUsb\n", L"Zelk1802", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(none->GetSize(), 0u);
  // A block cut off by the end of the file keeps what it read.
  auto cut = ReadText(L"[Extended_Reserved_Data]\nFrequency\nTrobin2_FREQ_ID_MCU = 9", L"Zelk1802", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(EntriesOf(*cut, kFrequencyBlock), (Pairs{{0, 9}}));
  // A package block that cannot be read fails the section; what came before stays.
  auto bad = ReadText(L"[Extended_Reserved_Data]\nAutoBind\nAUTOBIND = 1\nEnd_AutoBind\n"
                      L"Consumer_ID\nCID = A\nXYZ = 1\nEnd_Consumer_ID\nBBMT\nEnd_BBMT\n",
                      L"Zelk1802", &ok);
  EXPECT_FALSE(ok);
  // The AutoBind read earlier is kept, the half-read consumer isn't added, and the BBMT block
  // after it is no longer reached.
  EXPECT_EQ(bad->GetPackages().size(), 1u);
  EXPECT_TRUE(bad->GetConsumerIds().empty());
}

TEST(ExtendedReservedData, Zelk92xDdrCustomIsWrittenInTheBlfForm) {
  CExtendedReservedData erd(L"Zelk92x");
  erd.SetProcessorType(L"Zelk92x");
  erd.AddZelk92xDdrCustomEntry(new ErdEntry{48, 3});
  std::wstring text = BlfText(erd);
  // This list uses the same DDR_Custom tag as the other one, so the text doesn't say which list it
  // came from. Reading it back into the right one depends on the processor passed below.
  EXPECT_EQ(text, L"[Extended_Reserved_Data]\nDDR_Custom\nVrossk_MCBSLFST_SEL_ID = 0x00000003\nEnd_DDR_Custom\n"
                  L"End_Extended_Reserved_Data\n");
  auto again = ReadText(text, L"Zelk92x");
  EXPECT_EQ(EntriesOf(*again, kZelk92xDdrCustomBlock), (Pairs{{48, 3}}));
  // An empty object writes nothing.
  CExtendedReservedData empty;
  std::wostringstream out;
  EXPECT_FALSE(empty.WriteBlfSection(out));
  EXPECT_FALSE(empty.WriteDescriptorText(out));
  EXPECT_EQ(out.str(), L"");
}

TEST(ExtendedReservedData, DescriptorText) {
  CExtendedReservedData erd;  // construction defaults: Vrossk clock names
  erd.AddClockEnableEntry(new ErdEntry{1, 255});
  // The clock table has two names, so id 7 has none. It is written as a comment line with id and
  // value, where dropping it would hide the entry.
  erd.AddClockEnableEntry(new ErdEntry{7, 1});  // beyond the table
  erd.AddDdrCustomEntry(new ErdEntry{0, 1});     // not in this form
  erd.AddZelk92xDdrCustomEntry(new ErdEntry{0, 2});
  erd.AddPackage(new CCoreReset);
  erd.AddPackage(new CAutoBind);
  std::wostringstream out;
  EXPECT_TRUE(erd.WriteDescriptorText(out));
  EXPECT_EQ(out.str(),
            L"[Extended Reserved Data]\n"
            L"Clock Enable:\nVrossk_CLOCK_ID_I2C:0x000000FF\n; field id 7 = 0x00000001\nEnd Clock Enable:\n"
            L"DDR Custom:\nVrossk_SDRREVREG_ID:0x00000002\nEnd DDR Custom:\n"
            L"Core Reset\nEnd Core_Reset\nAutoBind\nEnd AutoBind\n"
            L"End Extended Reserved Data:\n");
}

TEST(ExtendedReservedData, ImageMapsInBlocks) {
  auto erd = ReadFixture(L"Zelk1802");
  // Running the block form first also shows that it leaves the object alone, since the second pass
  // must still give byte addresses.
  for (bool blocks : {true, false}) {
    Made made;
    erd->MakeReservedPackages(made.packages, blocks);
    const CReservedPackageData* imap = nullptr;
    for (const CReservedPackageData* p : made.packages)
      if (p->GetPackageIdText() == L"0x494D4150") imap = p;
    ASSERT_NE(imap, nullptr);
    std::vector<std::wstring> words;
    for (const std::wstring* w : imap->GetDataList()) words.push_back(*w);
    ASSERT_EQ(words.size(), 6u);
    // Word 3 is the low flash address, after the count, image id and type. In blocks it is 0x80000
    // / 0x200 = 0x400, so one block is 512 bytes.
    EXPECT_EQ(CTimLib::TextToDword(words[3]), blocks ? 0x400u : 0x80000u);
  }
  for (CErdBase* p : erd->GetPackages()) {
    if (p->GetTypeCode() != 'z') continue;
    auto* maps = static_cast<CImageMaps*>(p);
    // The conversion applies to the packages made; the stored entry keeps its byte address.
    EXPECT_EQ(*maps->GetMapList().front()->GetFieldValues()[CImageMapInfo::kFlashAddressLo], L"0x00080000");
  }
}

TEST(ExtendedReservedData, RemoveGppInitialization) {
  auto erd = ReadFixture(L"Zelk1802");
  uint32_t before = erd->GetSize();
  uint32_t gppSize = 0;
  for (const CErdBase* p : erd->GetPackages())
    if (p->GetTypeCode() == 'p') gppSize = p->PackageSize();
  ASSERT_GT(gppSize, 0u);
  // The extra 4 bytes are the PID word that goes from the consumer id together with the package.
  // The other PID stays, and a second call finds nothing to remove and returns 0.
  EXPECT_EQ(erd->RemoveGppInitialization(), gppSize + 4);
  EXPECT_EQ(erd->GetSize(), before - gppSize - 4);
  ASSERT_EQ(erd->GetConsumerIds()[0]->GetPidList().size(), 1u);
  EXPECT_EQ(*erd->GetConsumerIds()[0]->GetPidList()[0], L"DDRA");
  EXPECT_EQ(erd->RemoveGppInitialization(), 0u);
  Made made;
  erd->MakeReservedPackages(made.packages, false);
  EXPECT_EQ(made.Size(), erd->GetSize());
}

TEST(ExtendedReservedData, CopyClearDiscard) {
  auto source = ReadFixture(L"Zelk688");
  CExtendedReservedData copy(*source);
  // Starts with a different processor, to show that assignment replaces the processor text and the
  // tables as well as the entries.
  CExtendedReservedData assigned(L"Zelk92x");
  assigned = *source;
  assigned = assigned;
  std::wstring text = BlfText(*source);
  uint32_t size = source->GetSize();
  // The source is destroyed before the comparisons, so a copy that shared its entries would be
  // reading freed memory.
  source.reset();
  EXPECT_EQ(BlfText(copy), text);
  EXPECT_EQ(BlfText(assigned), text);
  EXPECT_EQ(assigned.GetSize(), size);
  EXPECT_EQ(assigned.GetProcessorText(), L"Zelk688");
  EXPECT_TRUE(assigned.IsChanged());

  assigned.Clear();
  EXPECT_EQ(assigned.GetSize(), 0u);
  EXPECT_FALSE(assigned.IsChanged());
  // Clear drops the entries but keeps the name tables, here the 69 names of Zelk688, so the object
  // can be filled again. Discard empties the tables too, and after it field lines can't be
  // resolved until a processor is set again.
  EXPECT_EQ(assigned.GetDdrCustomFieldNames().size(), 69u);
  assigned.Discard();
  for (size_t t = 0; t < kRegisterTableCount; ++t)
    EXPECT_TRUE(assigned.GetNameTable(static_cast<RegisterTableIndex>(t)).empty());
}

}  // namespace
