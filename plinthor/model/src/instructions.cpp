/*
 * Reads instruction lists from text, writes them back and turns them into the words of a reserved
 * package. A table of prototypes supplies the opcode, name and parameter names; parsing copies a
 * prototype and fills in the values. PP_TABLEHEADER and PP_WRITE exist only in the list and its
 * text form: on output a header supplies addresses, and a PP_WRITE becomes one plain WRITE per
 * column. The size and count functions must therefore follow the same expansion as
 * ToReservedPackage.
 */
#include "plinthor/model/instructions.h"

#include "platform/winformat.h"

namespace {

// Unused places in Params are null, and the parameter count is derived from the filled ones, so
// they must be filled from the left without gaps.
struct InstructionRow {
  uint32_t Opcode;
  const wchar_t* Name;
  std::array<const wchar_t*, 5> Params;
};

// Names are matched exactly when text is parsed, and parameter names become the labels of the
// emitted words. Changing a row's parameter list also changes the size of each such instruction in
// the package.
const InstructionRow kInstructionRows[] = {
    {0, L"NOP", {}},
    {1, L"WRITE", {L"Address", L"Value"}},
    {2, L"READ", {L"Address", L"Number of Reads"}},
    {3, L"DELAY", {L"Value"}},
    {4, L"WAIT_FOR_BIT_SET", {L"Address", L"Mask", L"TimeOut Value"}},
    {5, L"WAIT_FOR_BIT_CLEAR", {L"Address", L"Mask", L"TimeOut Value"}},
    {6, L"AND_VAL", {L"Address", L"Value"}},
    {7, L"OR_VAL", {L"Address", L"Value"}},
    {8, L"SET_BITFIELD", {L"Address", L"Mask", L"Value"}},
    {9, L"WAIT_FOR_BIT_PATTERN", {L"Address", L"Mask", L"Value", L"TimeoutValue"}},
    {10, L"TEST_IF_ZERO_AND_SET", {L"TestAddress", L"TestMask", L"SetAddress", L"SetMask", L"SetValue"}},
    {11, L"TEST_IF_NOT_ZERO_AND_SET", {L"TestAddress", L"TestMask", L"SetAddress", L"SetMask", L"SetValue"}},
    {12, L"LOAD_SM_ADDR", {L"ScratchMemory", L"Address"}},
    {13, L"LOAD_SM_VAL", {L"ScratchMemory", L"Value"}},
    {14, L"STORE_SM_ADDR", {L"ScratchMemory", L"Address"}},
    {15, L"MOV_SM_SM", {L"DestScratchMemory", L"SrcScratchMemory"}},
    {16, L"RSHIFT_SM_VAL", {L"ScratchMemory", L"Value"}},
    {17, L"LSHIFT_SM_VAL", {L"ScratchMemory", L"Value"}},
    {18, L"AND_SM_VAL", {L"ScratchMemory", L"Value"}},
    {19, L"OR_SM_VAL", {L"ScratchMemory", L"Value"}},
    {20, L"OR_SM_SM", {L"DestScratchMemory", L"SrcScratchMemory"}},
    {21, L"AND_SM_SM", {L"DestScratchMemory", L"SrcScratchMemory"}},
    {22, L"TEST_SM_IF_ZERO_AND_SET",
     {L"TestScratchMemoryID", L"TestMask", L"SetScratchMemoryID", L"SetMask", L"SetValue"}},
    {23, L"TEST_SM_IF_NOT_ZERO_AND_SET",
     {L"TestScratchMemoryID", L"TestMask", L"SetScratchMemoryID", L"SetMask", L"SetValue"}},
    {24, L"LABEL", {L"Label"}},
    {25, L"TEST_ADDR_AND_BRANCH", {L"TestAddress", L"TestMask", L"TestValue", L"Operation", L"BranchLabel"}},
    {26, L"TEST_SM_AND_BRANCH", {L"ScratchMemoryID", L"Mask", L"Value", L"Operation", L"BranchLabel"}},
    {27, L"BRANCH", {L"Label"}},
    {28, L"END", {}},
    {29, L"ADD_SM_VAL", {L"ScratchMemoryID", L"Value"}},
    {30, L"ADD_SM_SM", {L"DestScratchMemoryID", L"SrcScratchMemoryID"}},
    {31, L"SUB_SM_VAL", {L"ScratchMemoryID", L"Value"}},
    {32, L"SUB_SM_SM", {L"DestScratchMemoryID", L"SrcScratchMemoryID"}},
    {33, L"LOAD_SM_FROM_ADDR_IN_SM", {L"DestScratchMemoryID", L"SrcScratchMemoryID"}},
    {34, L"STORE_SM_TO_ADDR_IN_SM", {L"SrcScratchMemoryID", L"DestScratchMemoryID"}},
    {kPpWriteOpcode, L"PP_WRITE", {L"Offset", L"Value", L"Index"}},
    {kPpTableHeaderOpcode, L"PP_TABLEHEADER", {L"Offset", L"Value", L"Index"}},
};

const ErdTags& InstructionTags() {
  static const ErdTags tags{L"Instructions", L"End_Instructions"};
  return tags;
}

bool IsPp(const CInstruction* i) { return i->Opcode == kPpWriteOpcode || i->Opcode == kPpTableHeaderOpcode; }

}  // namespace

// Built on the first call and then shared. Callers copy a row before filling in values, so the
// prototypes keep zero values and no comment.
const std::vector<CInstruction>& InstructionTable() {
  static const std::vector<CInstruction> table = [] {
    std::vector<CInstruction> rows;
    for (const InstructionRow& row : kInstructionRows) {
      std::array<std::wstring, 5> names;
      uint32_t count = 0;
      // Counts while copying: WAIT_FOR_BIT_SET gets 3 names and NumParams 3, and its last two
      // names stay empty.
      for (const wchar_t* p : row.Params)
        if (p) names[count++] = p;
      rows.emplace_back(row.Opcode, row.Name, count, names);
    }
    return rows;
  }();
  return table;
}

// ---- CInstruction ----

CInstruction::CInstruction() : Opcode(0), Name(L"NOP"), NumParams(0), ParamValues{} {}

CInstruction::CInstruction(uint32_t opcode, std::wstring name, uint32_t numParams, std::array<std::wstring, 5> paramNames)
    : Opcode(opcode), Name(std::move(name)), NumParams(numParams), ParamNames(std::move(paramNames)), ParamValues{} {}

// An instruction without parameters still gets its brackets, as in "NOP = <> ". The limit of 5 is
// the size of the value array.
bool CInstruction::WriteLine(std::wostream& out, bool) {
  std::wstring values;
  for (uint32_t i = 0; i < NumParams && i < 5; ++i) values += (i ? L"," : L"") + FormatHex32(ParamValues[i]);
  std::wstring line = Comment.empty()
                          ? platform::FormatW(L"%s = <%s> \n", Name.c_str(), values.c_str())
                          : platform::FormatW(L"%s = <%s>    ;%s\n", Name.c_str(), values.c_str(), Comment.c_str());
  if (out.good()) out << line;
  out.flush();
  return true;
}

// Overwrites the whole instruction on a match, values and comment included, so those must be set
// after the lookup. With no match the instruction is unchanged.
bool CInstruction::SetFromTableByOpcode(uint32_t opcode) {
  for (const CInstruction& proto : InstructionTable())
    if (proto.Opcode == opcode) {
      *this = proto;
      return true;
    }
  return false;
}

bool CInstruction::SetFromTableByName(const std::wstring& name) {
  for (const CInstruction& proto : InstructionTable())
    if (proto.Name == name) {
      *this = proto;
      return true;
    }
  return false;
}

// ---- CInstructions ----

CInstructions::CInstructions() : CErdBase(0, 's') { InstructionTable(); }

// The list owns its instructions, so a copy needs its own; sharing the pointers would free them
// twice.
CInstructions::CInstructions(const CInstructions& other) : CErdBase(other) {
  for (const CInstruction* i : other.Instructions) Instructions.push_back(new CInstruction(*i));
}

// Reset deletes the current instructions, so self-assignment has to leave before it.
CInstructions& CInstructions::operator=(const CInstructions& other) {
  if (this == &other) return *this;
  Reset();
  CErdBase::operator=(other);
  for (const CInstruction* i : other.Instructions) Instructions.push_back(new CInstruction(*i));
  return *this;
}

CInstructions::~CInstructions() { DeleteAll(); }

void CInstructions::DeleteAll() {
  for (CInstruction* i : Instructions) delete i;
  Instructions.clear();
}

void CInstructions::Reset() { DeleteAll(); }

const std::wstring& CInstructions::GetBeginTag() { return InstructionTags().Begin; }
const std::wstring& CInstructions::GetEndTag() { return InstructionTags().End; }

// An opening line without the begin tag is accepted and reads nothing. Instructions are appended
// to those already held, and when an unknown name makes the call fail, the ones read before it
// stay in the list.
bool CInstructions::ParseBlock(std::wistream& in, std::wstring opening) {
  if (opening.find(GetBeginTag()) == std::wstring::npos) return true;
  bool headerSeen = false, writeSeen = false;
  std::wstring line, name, value, comment;
  while (in.good()) {
    ReadNextLine(in, line);
    // An empty line is taken as the end of the input, so a block that lacks its end tag still ends
    // here.
    if (line.empty() || line.find(GetEndTag()) != std::wstring::npos) break;
    if (!SplitNameValue(line, name, value)) continue;
    // The comment is taken off before the values are read, so that its commas and digits are not
    // read as parameters.
    SplitOffComment(value, comment);
    StripAngleBrackets(value);
    if (line.find(L"PP_TABLEHEADER") != std::wstring::npos) headerSeen = true;
    if (line.find(L"PP_WRITE") != std::wstring::npos) writeSeen = true;
    auto* instruction = new CInstruction;
    if (!instruction->SetFromTableByName(name)) {
      delete instruction;
      return false;
    }
    // Each parameter reads the rest of the list; past the last ',' the last value repeats.
    std::wstring rest = value;
    // For a three-parameter instruction, <5,7> gives 5, 7, 7. Extra values are ignored, because
    // NumParams from the table sets the number of rounds.
    for (uint32_t p = 0; p < instruction->NumParams; ++p) {
      instruction->ParamValues[p] = TextToDword(rest);
      size_t comma = rest.find(L',');
      if (comma != std::wstring::npos) rest.erase(0, comma + 1);
    }
    instruction->Comment = comment;
    Instructions.push_back(instruction);
  }
  // A table header and PP_WRITE must occur together or not at all; a block with just one of them
  // fails.
  return headerSeen == writeSeen;
}

// PP entries are written in their own form, not as the WRITEs they expand to, so the text can be
// parsed again.
bool CInstructions::WriteBlock(std::wostream& out, bool) {
  PutBlockText(out, GetBeginTag() + L"\n");
  for (CInstruction* i : Instructions) i->WriteLine(out, false);
  PutBlockText(out, GetEndTag() + L"\n");
  return true;
}

// The pointer still belongs to the list and is invalid once that entry is removed. Null means
// there is no header.
const CInstruction* CInstructions::FirstTableHeader() const {
  for (const CInstruction* i : Instructions)
    if (i->Opcode == kPpTableHeaderOpcode) return i;
  return nullptr;
}

// One walk serves both size and count, so the two treat PP entries alike. The arguments are the
// weight of a PP_WRITE column, of any other instruction, and of each of its parameters.
uint32_t CInstructions::Weigh(uint32_t perPpColumn, uint32_t perInstruction, uint32_t perParam) const {
  // A PP_WRITE without any table header (not possible from the text) emits nothing.
  bool haveHeader = FirstTableHeader() != nullptr;
  uint32_t sum = 0;
  for (const CInstruction* i : Instructions) {
    // A header emits no words of its own; its values appear as the addresses of the WRITEs.
    if (i->Opcode == kPpTableHeaderOpcode) continue;
    if (i->Opcode == kPpWriteOpcode) sum += haveHeader ? perPpColumn * i->NumParams : 0;
    else sum += perInstruction + perParam * i->NumParams;
  }
  return sum;
}

// In bytes: a WRITE has an opcode and two parameters, 4 + 4 * 2 = 12, and a PP_WRITE column costs
// the same because it becomes one WRITE. Three columns take 36.
uint32_t CInstructions::PackageSize() const { return Weigh(12, 4, 4); }

// A PP_WRITE of three columns counts three instructions.
uint32_t CInstructions::GetNumInst() const { return Weigh(1, 1, 0); }

uint32_t CInstructions::ToReservedPackage(CReservedPackageData& target) {
  // Starts at the first header, so a PP_WRITE placed before it still has addresses to use. Each
  // header met in the walk then replaces it for the entries that follow.
  const CInstruction* header = FirstTableHeader();
  for (const CInstruction* i : Instructions) {
    if (i->Opcode == kPpTableHeaderOpcode) {
      header = i;
    } else if (i->Opcode == kPpWriteOpcode) {
      if (!header) continue;
      // Column p pairs the header's value, as address, with the PP_WRITE's value. Header
      // <0x10,0x14,0x18> and write <1,2,3> give WRITE 0x10 1, WRITE 0x14 2, WRITE 0x18 3.
      for (uint32_t p = 0; p < i->NumParams && p < 5; ++p) {
        AddWord(target, FormatHex32(1), L"WRITE");
        AddWord(target, FormatHex32(header->ParamValues[p]), header->ParamNames[p]);
        AddWord(target, FormatHex32(i->ParamValues[p]), i->ParamNames[p]);
      }
    } else {
      AddWord(target, FormatHex32(i->Opcode), i->Name);
      for (uint32_t p = 0; p < i->NumParams && p < 5; ++p)
        AddWord(target, FormatHex32(i->ParamValues[p]), i->ParamNames[p]);
    }
  }
  // Calculated from the list, not counted from the words just added, so it is right only while
  // Weigh matches the loop above.
  return PackageSize();
}

// Deletes the headers and PP_WRITEs and returns the package bytes their WRITEs took up. Headers
// add nothing: one header with two three-column writes gives 72.
uint32_t CInstructions::RemovePpEntries() {
  uint32_t bytes = 0;
  for (auto it = Instructions.begin(); it != Instructions.end();) {
    if (!IsPp(*it)) {
      ++it;
      continue;
    }
    // Has to come before the delete, since it reads the entry. The erase then supplies the next
    // position, so the loop does not advance by itself here.
    if ((*it)->Opcode == kPpWriteOpcode) bytes += 12 * (*it)->NumParams;
    delete *it;
    it = Instructions.erase(it);
  }
  return bytes;
}

void CInstructions::ClearPpEntries() { RemovePpEntries(); }
