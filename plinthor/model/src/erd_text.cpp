// The text forms of the extended reserved data: the BLF [Extended_Reserved_Data] section (read
// and written) and the older descriptor text (written).
#include <cstdarg>
#include <sstream>

#include "plinthor/model/extended_reserved_data.h"
#include "plinthor/model/name_tables.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"
#include "platform/codepage.h"

namespace {

// Every line of the writers is formatted into 1024 characters; a longer one keeps 1023.
std::wstring Line(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring out;
  plinthor::FormatBounded(out, 1024, format, args);
  va_end(args);
  return out;
}

std::wstring BlockName(ErdBlockIndex block) { return ExtendedTagTable[ErdBlockTable[block].TagRow].BlockName; }

// The first underscore becomes a blank.
std::wstring DescriptorTag(std::wstring tag) {
  size_t at = tag.find(L'_');
  if (at != std::wstring::npos) tag[at] = L' ';
  return tag;
}

bool Contains(const std::wstring& line, const wchar_t* text) { return line.find(text) != std::wstring::npos; }

bool IsComment(const std::wstring& line) { return !line.empty() && line[0] == L';'; }

// The setting blocks a section line opens, in the order they are tested.
const ErdBlockIndex kBlockTests[] = {
    kClockEnableBlock, kDdrGeometryBlock, kDdrTimingBlock, kDdrCustomBlock, kFrequencyBlock, kVoltagesBlock,
    kMemoryControlBlock, kTrustZoneRegidBlock, kTrustZoneBlock, kOpDivBlock, kOpModeBlock,
};

struct PackageTest {
  const wchar_t* Tag;
  bool WholeLine;
  int TypeCode;
};

// The package blocks, in the order they are tested: a tag that contains another comes first.
const PackageTest kPackageTests[] = {
    {L"GpioSet", false, 'f'},
    {L"Usb_Vendor_Request", false, 'n'},
    {L"Usb", false, 'm'},
    {L"Uart", false, 'l'},
    {L"AutoBind", false, 'd'},
    {L"Resume_DDR", false, 'i'},
    {L"Resume", false, 'h'},
    {L"TBR_Xfer_Set", false, 'j'},
    {L"Escape_SequenceV2", false, '|'},
    {L"Escape_Sequence", false, 'e'},
    {L"Core_Reset", false, 'v'},
    {L"BBMT", false, 'y'},
    {L"Consumer_ID", false, 'o'},
    {L"DDR_Initialization", true, 'q'},
    {L"Vendor_DDR_Initialization", true, 'r'},
    {L"GPP", false, 'p'},
    {L"TZ_Initialization", false, 'w'},
    {L"TZ_Operations", false, 'x'},
    {L"Image_Maps", false, 'z'},
};

// A section ends at its own end line; older files close it with "End_Reserved_Data".
bool EndsSection(const std::wstring& line) {
  return Contains(line, L"End_Extended_Reserved_Data") || Contains(line, L"End_Reserved_Data");
}

// The next line of the stream, or false at its end.
bool NextLine(std::wistream& in, std::wstring& line) {
  if (!in.good()) return false;
  CTimLib::ReadNextLine(in, line);
  return !line.empty();
}

enum class BlockEnd { kBlockEnd, kStreamEnd };

BlockEnd ReadSettingBlock(std::wistream& in, CExtendedReservedData& erd, ErdBlockIndex block) {
  if (block == kDdrCustomBlock && erd.IsZelk92xProcessor()) block = kZelk92xDdrCustomBlock;
  const RegisterNameTable& names = erd.GetNameTable(ErdBlockTable[block].Names);
  const std::wstring name = BlockName(block);
  std::wstring line;
  while (NextLine(in, line)) {
    if (IsComment(line)) continue;  // a line commented out is neither a setting nor the end
    uint32_t fieldId, value;
    if (CExtendedReservedData::ReadFieldLine(line, names, fieldId, value)) {
      erd.AddEntry(block, new ErdEntry{fieldId, value});
    } else if (line.find(name) != std::wstring::npos) {
      return BlockEnd::kBlockEnd;
    }
  }
  return BlockEnd::kStreamEnd;
}

// Reads one section after its opening line; false when a package block fails. atEnd tells
// whether the stream ended inside it.
bool ReadSection(std::wistream& in, CExtendedReservedData& erd, bool& atEnd) {
  std::wstring line;
  atEnd = false;
  while (NextLine(in, line)) {
    if (IsComment(line)) continue;
    if (EndsSection(line)) return true;
    bool opened = false;
    for (ErdBlockIndex block : kBlockTests) {
      if (!Contains(line, ExtendedTagTable[ErdBlockTable[block].TagRow].BlockName)) continue;
      opened = true;
      if (ReadSettingBlock(in, erd, block) == BlockEnd::kStreamEnd) {
        atEnd = true;
        return true;
      }
      break;
    }
    if (opened) continue;
    for (const PackageTest& test : kPackageTests) {
      if (test.WholeLine ? line != test.Tag : !Contains(line, test.Tag)) continue;
      CErdBase* package = CErdBase::CreateByTypeCode(test.TypeCode);
      if (!package) break;
      if (!CExtendedReservedData::ReadPackageBlock(*package, in, line)) {
        delete package;
        return false;
      }
      if (test.TypeCode == 'o')
        erd.AddConsumerId(static_cast<CConsumerID*>(package));
      else
        erd.AddPackage(package);
      break;
    }
  }
  atEnd = true;
  return true;
}

}  // namespace

bool CExtendedReservedData::ReadFieldLine(const std::wstring& line, const RegisterNameTable& table, uint32_t& fieldId,
                                          uint32_t& value) {
  // The line's own field name decides first, so that a name containing an earlier name of the
  // table (SDRAM_S_tRCD holds SDRAM_S_tRC) keeps its own id; the name given without a value
  // makes no setting.
  std::wstring name, text;
  if (SplitNameValue(line, name, text)) {
    for (size_t i = 0; i < table.size(); ++i) {
      if (*table[i] != name) continue;
      if (!GetDwordField(line, *table[i], value)) return false;
      fieldId = static_cast<uint32_t>(i);
      return true;
    }
  }
  for (size_t i = 0; i < table.size(); ++i) {
    if (GetDwordField(line, *table[i], value)) {
      fieldId = static_cast<uint32_t>(i);
      return true;
    }
  }
  return false;
}

bool CExtendedReservedData::ReadPackageBlock(CErdBase& package, std::wistream& in, std::wstring line) {
  return CallParseBlock(package, in, line);
}

bool ParseExtendedReservedData(const std::wstring& blfPath, CExtendedReservedData& erd) {
  PrintStdout(L"Parsing ExtendedReservedData\n");
  FILE* file = plinthor::OpenFile(blfPath, "rb");
  if (!file) {
    PrintStdout(L"\nOpen blf file failed\n");
    return false;
  }
  std::string bytes;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  std::fclose(file);
  std::wistringstream in(platform::OutsideTextToWide(bytes));

  std::wstring line;
  while (NextLine(in, line)) {
    if (!Contains(line, L"[Extended_Reserved_Data]")) continue;
    bool atEnd = false;
    if (!ReadSection(in, erd, atEnd)) return false;
    if (atEnd) break;
  }
  PrintStdout(L"\ncomplete to parse ExtendedReservedData\n");
  return true;
}

std::wstring CExtendedReservedData::BlockText(ErdBlockIndex block, const std::wstring& name, bool blfForm) const {
  const RegisterNameTable& names = NameTables[ErdBlockTable[block].Names];
  std::wstring text = blfForm ? Line(L"%s\n", name.c_str()) : Line(L"%s:\n", name.c_str());
  for (const ErdEntry* e : Entries[block]) {
    std::wstring value = FormatHex32(e->Value);
    if (e->FieldId < names.size()) {
      const wchar_t* field = names[e->FieldId]->c_str();
      text += blfForm ? Line(L"%s = %s\n", field, value.c_str()) : Line(L"%s:%s\n", field, value.c_str());
    } else {
      // An id beyond the table (the processor changed since it was read) has no name; it is kept
      // visible as a comment, which no reader takes for a setting.
      text += Line(L"; field id %u = %s\n", e->FieldId, value.c_str());
    }
  }
  text += blfForm ? Line(L"End_%s\n", name.c_str()) : Line(L"End %s:\n", name.c_str());
  return text;
}

bool CExtendedReservedData::WriteBlfSection(std::wostream& out) {
  // Both DDR_Custom lists are written under DDR_Custom; the reader routes them by processor.
  bool empty = Packages.empty() && ConsumerIds.empty();
  for (const ErdEntryList& list : Entries) empty = empty && list.empty();
  if (empty) return false;

  std::wstring text = L"[Extended_Reserved_Data]\n";
  for (size_t b = 0; b < kErdBlockCount; ++b)
    if (!Entries[b].empty()) text += BlockText(static_cast<ErdBlockIndex>(b), BlockName(static_cast<ErdBlockIndex>(b)), true);
  if (out.good()) out << text;
  out.flush();
  for (CConsumerID* c : ConsumerIds) c->WriteBlock(out, false);
  for (CErdBase* p : Packages) p->WriteBlock(out, p->GetTypeCode() == 'z');
  if (out.good()) out << L"End_Extended_Reserved_Data\n";
  out.flush();
  return true;
}

bool CExtendedReservedData::WriteDescriptorText(std::wostream& out) {
  bool empty = Packages.empty() && ConsumerIds.empty();
  for (size_t b = 0; b < kErdBlockCount; ++b) empty = empty && (b == kDdrCustomBlock || Entries[b].empty());
  if (empty) return false;

  std::wstring text = Line(L"[%s]\n", L"Extended Reserved Data");
  for (size_t b = 0; b < kErdBlockCount; ++b)
    if (b != kDdrCustomBlock && !Entries[b].empty())
      text += BlockText(static_cast<ErdBlockIndex>(b), ErdBlockTable[b].Title, false);
  if (out.good()) out << text;
  out.flush();
  for (CConsumerID* c : ConsumerIds) c->WriteBlock(out, false);
  text.clear();
  for (CErdBase* p : Packages) {
    text += Line(L"%s\n", DescriptorTag(p->GetBeginTag()).c_str());
    text += Line(L"%s\n", DescriptorTag(p->GetEndTag()).c_str());
  }
  text += Line(L"%s:\n", L"End Extended Reserved Data");
  if (out.good()) out << text;
  out.flush();
  return true;
}
