// Instruction lists and the initialisation packages that own them.
#include "plinthor/model/instructions.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "plinthor/model/erd_init.h"

namespace {

struct Parsed {
  bool ok;
  CInstructions list;
};

// Each line of the body must end in a newline, or the closing tag added here would be glued to the
// last instruction.
std::unique_ptr<Parsed> Parse(const std::wstring& body) {
  auto p = std::make_unique<Parsed>();
  std::wistringstream in(body + L"End_Instructions\n");
  p->ok = p->list.ParseBlock(in, L"Instructions");
  return p;
}

std::wstring Line(CInstruction& i) {
  std::wostringstream out;
  i.WriteLine(out, false);
  return out.str();
}

// Copies the strings out of the package's pointers, so the result can be compared as a plain list
// and does not depend on the package's lifetime.
std::vector<std::wstring> Values(const CReservedPackageData& p) {
  std::vector<std::wstring> out;
  for (const std::wstring* v : p.GetDataList()) out.push_back(*v);
  return out;
}

std::wstring Hex(uint32_t v) { return CTimLib::FormatHex32(v); }

}  // namespace

// Up to index 34 an entry's position equals its opcode; entry 35 breaks this with 10001, so later
// entries cannot be found by using the opcode as an index.
TEST(Instructions, TableHas37Prototypes) {
  const auto& table = InstructionTable();
  ASSERT_EQ(table.size(), 37u);
  EXPECT_EQ(table[0].Name, L"NOP");
  EXPECT_EQ(table[34].Name, L"STORE_SM_TO_ADDR_IN_SM");
  EXPECT_EQ(table[34].ParamNames[0], L"SrcScratchMemoryID");
  EXPECT_EQ(table[25].NumParams, 5u);
  EXPECT_EQ(table[35].Opcode, 10001u);
  EXPECT_EQ(table[36].Name, L"PP_TABLEHEADER");
  for (size_t i = 0; i < 35; ++i) EXPECT_EQ(table[i].Opcode, i);
  CInstruction i;
  EXPECT_TRUE(i.SetFromTableByOpcode(9));
  EXPECT_EQ(i.Name, L"WAIT_FOR_BIT_PATTERN");
  // Names are matched with their case, and a failed lookup leaves the instruction as the earlier
  // call set it.
  EXPECT_FALSE(i.SetFromTableByName(L"write"));
  EXPECT_EQ(i.Name, L"WAIT_FOR_BIT_PATTERN");
}

// One 0x makes the whole line hexadecimal: <10, 0x20> gives 0x10 and 0x20, while <10, 20> stays
// decimal. A missing value repeats the last one given, and surplus values are dropped. The closing
// bracket decides whether there are parameters: without it they stay 0 and the text becomes the
// comment, while a missing opening bracket does no harm.
TEST(Instructions, ParsesLinesAsTheTextGivesThem) {
  struct {
    std::wstring line;
    std::wstring name;
    std::vector<uint32_t> values;
    std::wstring comment;
  } cases[] = {
      {L"WRITE = <0x100, 0x1>    ;enable", L"WRITE", {0x100, 1}, L"enable"},
      {L"WRITE = <0x10>", L"WRITE", {0x10, 0x10}, L""},
      {L"READ = <0x10, 2, 7>", L"READ", {0x10, 2}, L""},
      {L"WRITE = <10, 0x20>", L"WRITE", {0x10, 0x20}, L""},
      {L"WRITE = <10, 20>", L"WRITE", {10, 20}, L""},
      {L"DELAY = <5> wait", L"DELAY", {5}, L" wait"},
      {L"WRITE = 1, 2", L"WRITE", {0, 0}, L"1, 2"},
      {L"WRITE = <1, 2", L"WRITE", {0, 0}, L"<1, 2"},
      {L"WRITE = 1, 2>", L"WRITE", {1, 2}, L""},
      {L"NOP = <>", L"NOP", {}, L""},
  };
  for (auto& c : cases) {
    auto p = Parse(c.line + L"\n");
    ASSERT_TRUE(p->ok) << c.line.size();
    ASSERT_EQ(p->list.GetInstructionList().size(), 1u);
    CInstruction& i = *p->list.GetInstructionList().front();
    EXPECT_EQ(i.Name, c.name);
    // Only the first NumParams entries belong to the instruction, so the comparison stops there.
    EXPECT_EQ(std::vector<uint32_t>(i.ParamValues.begin(), i.ParamValues.begin() + i.NumParams), c.values);
    EXPECT_EQ(i.Comment, c.comment);
  }
  auto p = Parse(L"WRITE = <0x100, 0x1>    ;enable\nNOP = <>\n");
  // Writing normalises the line: eight hex digits and no space after the comma. With no comment, a
  // single space still follows the bracket.
  EXPECT_EQ(Line(*p->list.GetInstructionList().front()), L"WRITE = <0x00000100,0x00000001>    ;enable\n");
  EXPECT_EQ(Line(*p->list.GetInstructionList().back()), L"NOP = <> \n");
}

TEST(Instructions, BlockFailures) {
  EXPECT_TRUE(Parse(L"; WRITE = <1, 2>\n")->ok);
  EXPECT_TRUE(Parse(L"; WRITE = <1, 2>\n")->list.GetInstructionList().empty());
  // Parsing stops at the unknown name but keeps what came before it: WRITE stays in the list and
  // DELAY is not added.
  auto unknown = Parse(L"WRITE = <1, 2>\nPOKE = <1>\nDELAY = <2>\n");
  EXPECT_FALSE(unknown->ok);
  EXPECT_EQ(unknown->list.GetInstructionList().size(), 1u);
  // The text PP_WRITE inside a comment is enough to fail the block, although the DELAY itself is
  // well formed.
  EXPECT_FALSE(Parse(L"DELAY = <5>    ;before PP_WRITE\n")->ok);
  EXPECT_FALSE(Parse(L"PP_TABLEHEADER = <1, 2, 3>\n")->ok);
  auto empty = Parse(L"");
  EXPECT_TRUE(empty->ok);
  EXPECT_EQ(empty->list.PackageSize(), 0u);
  EXPECT_EQ(empty->list.GetNumInst(), 0u);
  CInstructions untouched;
  std::wistringstream in(L"WRITE = <1, 2>\n");
  // A line other than the block's opening tag is no error: the call succeeds and leaves the list
  // empty.
  EXPECT_TRUE(untouched.ParseBlock(in, L"DDR_PID = 1"));
  EXPECT_TRUE(untouched.GetInstructionList().empty());
  CInstructions cut;
  std::wistringstream early(L"WRITE = <1, 2>\n");
  // The end of the stream closes the block as the end tag would, keeping the instruction read so
  // far.
  EXPECT_TRUE(cut.ParseBlock(early, L"Instructions"));
  EXPECT_EQ(cut.GetInstructionList().size(), 1u);
}

// A PP_WRITE row becomes three WRITEs that pair its values with the header's addresses in order.
// Each takes three words, the opcode 1, the address and the value, so the package is 3 x 12 = 36
// bytes. The header adds no words itself, and GetNumInst counts the three WRITEs although the list
// holds two entries.
TEST(Instructions, PpTableExpandsIntoWrites) {
  auto p = Parse(L"PP_TABLEHEADER = <0x100, 0x104, 0x108>\nPP_WRITE = <1, 2, 3>\n");
  ASSERT_TRUE(p->ok);
  CReservedPackageData target;
  EXPECT_EQ(p->list.ToReservedPackage(target), 36u);
  EXPECT_EQ(Values(target), (std::vector<std::wstring>{Hex(1), Hex(0x100), Hex(1), Hex(1), Hex(0x104), Hex(2),
                                                       Hex(1), Hex(0x108), Hex(3)}));
  EXPECT_EQ(*target.GetFieldNameList().front(), L"WRITE");
  EXPECT_EQ(**std::next(target.GetFieldNameList().begin()), L"Offset");
  EXPECT_EQ(p->list.PackageSize(), 36u);
  EXPECT_EQ(p->list.GetNumInst(), 3u);
  CInstructions copy(p->list);
  // The removal reports the 36 bytes it takes out, and the source list keeps both entries because
  // the copy has its own.
  EXPECT_EQ(copy.RemovePpEntries(), 36u);
  EXPECT_TRUE(copy.GetInstructionList().empty());
  EXPECT_EQ(p->list.GetInstructionList().size(), 2u);

  // A row before the first header takes that header's addresses.
  auto before = Parse(L"PP_WRITE = <7, 8, 9>\nDELAY = <1>\nPP_TABLEHEADER = <0xA0, 0xA4, 0xA8>\n");
  ASSERT_TRUE(before->ok);
  CReservedPackageData early;
  before->list.ToReservedPackage(early);
  EXPECT_EQ(Values(early), (std::vector<std::wstring>{Hex(1), Hex(0xA0), Hex(7), Hex(1), Hex(0xA4), Hex(8), Hex(1),
                                                      Hex(0xA8), Hex(9), Hex(3), Hex(1)}));
  // PackageSize of a list leaves out the 8 bytes of package header: eleven words make 44 bytes,
  // against 52 for the whole package.
  EXPECT_EQ(before->list.PackageSize(), early.GetSize() - 8);
  before->list.ClearPpEntries();
  EXPECT_EQ(before->list.GetInstructionList().size(), 1u);
}

// The data starts with the operation count and the instruction count, followed by an identifier
// and value for each operation. Here that is 2, 0, then 1 with 1 and 4 with 0x1000: six words, or
// 24 bytes, plus the 8-byte header gives 32.
TEST(InitPackages, DdrPackageWordsAndText) {
  CDDRInitialization ddr;
  std::wistringstream in(
      L"DDR_PID = DDRA\nDDROperations\nDDR_INIT_ENABLE = 0x1\nDDR_MEMTEST_SIZE = 0x1000\nEnd_DDROperations\n"
      L"Instructions\nEnd_Instructions\nEnd_DDR_Initialization\n");
  ASSERT_TRUE(ddr.ParseBlock(in, L"DDR_Initialization"));
  EXPECT_EQ(ddr.GetDdrPid(), L"DDRA");
  EXPECT_EQ(*ddr.GetFieldValues()[0], L"0");
  CReservedPackageData target;
  EXPECT_EQ(ddr.ToReservedPackage(target), 32u);
  EXPECT_EQ(target.GetSize(), 32u);
  EXPECT_EQ(target.GetPackageIdText(), L"0x44445241");
  EXPECT_EQ(Values(target), (std::vector<std::wstring>{Hex(2), Hex(0), Hex(1), Hex(1), Hex(4), Hex(0x1000)}));
  std::wostringstream out;
  ddr.WriteBlock(out, false);
  EXPECT_EQ(out.str(), L"DDR_Initialization\nDDR_PID = DDRA\nDDROperations\nDDR_INIT_ENABLE = 0x00000001\n"
                       L"DDR_MEMTEST_SIZE = 0x00001000\nEnd_DDROperations\nInstructions\nEnd_Instructions\n"
                       L"End_DDR_Initialization\n");
  // With no PID set, the package identifier is zero and the conversion still goes through.
  CDDRInitialization empty;
  CReservedPackageData zero;
  empty.ToReservedPackage(zero);
  EXPECT_EQ(zero.GetPackageIdText(), L"0x00000000");
}

// Unknown lines and semicolon notes are skipped between the sections, but inside the operations
// section either one fails the block. An operation that belongs to another package counts as
// unknown there.
TEST(InitPackages, FailuresAndSkippedLines) {
  CGPPInitialization gpp;
  std::wistringstream ok(L"GPP_PID = GPP1\nJUNK\nGPPOperations\nGPP_IGNORE_INST_TO = 5\nEnd_GPPOperations\nEnd_GPP\n");
  ASSERT_TRUE(gpp.ParseBlock(ok, L"GPP"));
  ASSERT_EQ(gpp.GetOperations().GetNumOps(), 1u);
  EXPECT_EQ(gpp.GetOperations().GetOperationList().front()->OperationId, 6u);
  EXPECT_EQ(gpp.GetOperations().GetOperationList().front()->Value, 5u);
  CGPPInitialization wrongOp;
  std::wistringstream bad(L"GPPOperations\nDDR_INIT_ENABLE = 1\nEnd_GPPOperations\nEnd_GPP\n");
  EXPECT_FALSE(wrongOp.ParseBlock(bad, L"GPP"));
  CGPPInitialization comment;
  std::wistringstream semicolon(L"GPPOperations\n; GPP_IGNORE_INST_TO = 1\nEnd_GPPOperations\nEnd_GPP\n");
  EXPECT_FALSE(comment.ParseBlock(semicolon, L"GPP"));
  CGPPInitialization outside;
  std::wistringstream skipped(L"; a note\nGPP_PID = G\nEnd_GPP\n");
  EXPECT_TRUE(outside.ParseBlock(skipped, L"GPP"));
  CGPPInitialization badInstruction;
  std::wistringstream instr(L"Instructions\nPOKE = <1>\nEnd_Instructions\nEnd_GPP\n");
  // A failure in the nested instruction list fails the package that contains it.
  EXPECT_FALSE(badInstruction.ParseBlock(instr, L"GPP"));
  CDDRInitialization early;
  std::wistringstream cut(L"DDR_PID = DDRB\nDDROperations\nDDR_INIT_ENABLE = 1\n");
  EXPECT_TRUE(early.ParseBlock(cut, L"DDR_Initialization"));
  EXPECT_EQ(early.GetOperations().GetNumOps(), 1u);
}

// The identifier gains a 0x prefix when the text has none, and the begin tag is chosen from it; an
// identifier with no known name leaves just the common suffix. WriteBlock does not use that tag
// but writes the general vendor one.
TEST(InitPackages, VendorDdrTagIdAndCopy) {
  CVendorDDRInitialization vendor;
  std::wistringstream in(L"DDR_PID = 0102\nDDROperations\nDDR_INIT_LOOP_COUNT = 3\nEnd_DDROperations\n"
                         L"Instructions\nWRITE = <0x10, 0x20>\nEnd_Instructions\nEND_Vendor_DDR_Initialization\n");
  ASSERT_TRUE(vendor.ParseBlock(in, L"Vendor_DDR_Initialization"));
  EXPECT_EQ(vendor.GetDdrId(), L"0x0102");
  EXPECT_EQ(vendor.GetBeginTag(), L"SAMSUNG_DDR_Initialization");
  CReservedPackageData target;
  vendor.ToReservedPackage(target);
  EXPECT_EQ(target.GetPackageIdText(), L"0x30783031");  // the characters 0, x, 0, 1
  std::wostringstream out;
  vendor.WriteBlock(out, false);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(out.str().rfind(L"Vendor_DDR_Initialization\nDDR_PID = 0x0102\n", 0), 0u);

  CVendorDDRInitialization micron;
  micron.SetDdrId(L"0xFF00");
  EXPECT_EQ(micron.GetBeginTag(), L"Micron_DDR_Initialization");
  micron.SetDdrId(L"0x2000");
  EXPECT_EQ(micron.GetBeginTag(), L"_DDR_Initialization");

  CDDRInitialization ddr;
  // The PID comes from the argument, not from the vendor block, while operations and instructions
  // are copied.
  ASSERT_TRUE(ddr.AssignFromVendorDdr(L"DDRV", vendor));
  EXPECT_EQ(ddr.GetDdrPid(), L"DDRV");
  EXPECT_EQ(ddr.GetOperations().GetNumOps(), 1u);
  EXPECT_EQ(ddr.GetInstructions().GetNumInst(), 1u);
  // Emptying the source afterwards shows that the copied operations are separate objects.
  vendor.GetOperations().Reset();
  EXPECT_EQ(ddr.GetOperations().GetNumOps(), 1u);
  // 16 bytes cover the package header and the two counts, 8 the one operation and 12 the one
  // WRITE.
  EXPECT_EQ(ddr.PackageSize(), 16u + 8u + 12u);
}

// The trust-zone package reads and writes its text like the DDR package.
TEST(InitPackages, TrustZoneText) {
  CTzInitialization tz;
  std::wistringstream in(L"TZ_PID = TZID\nTZ_Operations\nTZ_CONFIG_ENABLE = 1\nEnd_TZ_Operations\n"
                         L"Instructions\nWRITE = <0x10, 0x20>\nEnd_Instructions\nEnd_TZ_Initialization\nNEXT\n");
  ASSERT_TRUE(tz.ParseBlock(in, L"TZ_Initialization"));
  std::wstring next;
  // Reading on from the same stream shows that the block consumed its own end tag and nothing
  // after it.
  CTimLib::ReadNextLine(in, next);
  EXPECT_EQ(next, L"NEXT");
  EXPECT_EQ(tz.GetPidText(), L"TZID");
  CReservedPackageData target;
  EXPECT_EQ(tz.ToReservedPackage(target), 36u);
  EXPECT_EQ(target.GetPackageIdText(), L"0x545A4944");
  // The five ones are, in order, the operation count, the instruction count, the operation's
  // identifier, its value and the opcode of WRITE. With the two parameters that is 28 bytes, plus
  // 8 of header, which gives the 36 above.
  EXPECT_EQ(Values(target), (std::vector<std::wstring>{Hex(1), Hex(1), Hex(1), Hex(1), Hex(1), Hex(0x10), Hex(0x20)}));
  std::wostringstream out;
  tz.WriteBlock(out, false);
  EXPECT_EQ(out.str(), L"TZ_Initialization\nTZ_PID = TZID\nTZ_Operations\nTZ_CONFIG_ENABLE = 0x00000001\n"
                       L"End_TZ_Operations\nInstructions\nWRITE = <0x00000010,0x00000020> \nEnd_Instructions\n"
                       L"End_TZ_Initialization\n");
}
