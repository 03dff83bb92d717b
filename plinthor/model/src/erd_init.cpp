/*
 * Supplies the operation tables, block tags and PID handling of the DDR, GPP and TZ initialisation
 * packages. An operation item takes its id and name from its table, then writes itself as one line
 * with a hex value. Most tags are fixed texts built on first use. The vendor DDR package instead
 * works out its begin tag from the PID, so the PID has to be set before that tag is asked for.
 */
#include "plinthor/model/erd_init.h"

#include "plinthor/model/name_tables.h"
#include "plinthor/util/file_utils.h"
#include "platform/winformat.h"

namespace {

// The static tags live until the program ends, which is what lets the GetBeginTag and GetEndTag
// methods return references to them.
#define STATIC_TAGS(name, begin, end)              \
  const ErdTags& name() {                          \
    static const ErdTags tags{begin, end};         \
    return tags;                                   \
  }
// The item tag is a prefix of the list tag, so a substring search for DDROperation also hits
// DDROperations.
STATIC_TAGS(DdrItemTags, L"DDROperation", L"End_DDROperation")
STATIC_TAGS(GppItemTags, L"GPPOperation", L"End_GPPOperation")
STATIC_TAGS(DdrListTags, L"DDROperations", L"End_DDROperations")
STATIC_TAGS(GppListTags, L"GPPOperations", L"End_GPPOperations")
STATIC_TAGS(TzListTags, L"TZ_Operations", L"End_TZ_Operations")
#undef STATIC_TAGS

const ErdTags& DdrTags() { static const ErdTags tags = TableTags(L"DDR_Initialization"); return tags; }
const ErdTags& GppTags() { static const ErdTags tags = TableTags(L"GPP"); return tags; }
const ErdTags& TzTags() { static const ErdTags tags = TableTags(L"TZ_Initialization"); return tags; }
const ErdTags& VendorTags() { static const ErdTags tags = TableTags(L"Vendor_DDR_Initialization"); return tags; }

bool HasHexPrefix(const std::wstring& text) {
  return text.find(L"0x") != std::wstring::npos || text.find(L"0X") != std::wstring::npos;
}

}  // namespace

const std::vector<OperationRow>& DdrOperationTable() {
  static const std::vector<OperationRow> rows{
      {0, L"NOP"}, {1, L"DDR_INIT_ENABLE"}, {2, L"DDR_MEMTEST_ENABLE"}, {3, L"DDR_MEMTEST_START_ADDR"},
      {4, L"DDR_MEMTEST_SIZE"}, {5, L"DDR_INIT_LOOP_COUNT"}, {6, L"DDR_IGNORE_INST_TO"}};
  return rows;
}

const std::vector<OperationRow>& GppOperationTable() {
  // Ids are not row positions: id 6 sits at index 1, so a row has to be found by comparing Id.
  static const std::vector<OperationRow> rows{{0, L"NOP"}, {6, L"GPP_IGNORE_INST_TO"}};
  return rows;
}

const std::vector<OperationRow>& TzOperationTable() {
  static const std::vector<OperationRow> rows{{0, L"NOP"}, {1, L"TZ_CONFIG_ENABLE"}};
  return rows;
}

// ---- operations ----

bool COperationItem::WriteLine(std::wostream& out, bool) {
  if (out.good()) out << platform::FormatW(L"%s = %s\n", Name.c_str(), FormatHex32(Value).c_str());
  out.flush();
  return true;
}

// Copies the first matching row and sets Value to 0, so a value has to be stored after this call,
// not before. With no match the item keeps its old contents and the result is false. Rows must not
// be null.
bool COperationItem::SetFromTableByOpcode(uint32_t id) {
  for (const OperationRow& row : *Rows)
    if (row.Id == id) {
      OperationId = row.Id;
      Name = row.Name;
      Value = 0;
      return true;
    }
  return false;
}

bool COperationItem::SetFromTableByName(const std::wstring& name) {
  for (const OperationRow& row : *Rows)
    if (name == row.Name) {
      OperationId = row.Id;
      Name = row.Name;
      Value = 0;
      return true;
    }
  return false;
}

const std::wstring& CDDROperation::GetBeginTag() { return DdrItemTags().Begin; }
const std::wstring& CDDROperation::GetEndTag() { return DdrItemTags().End; }
const std::wstring& CGPPOperation::GetBeginTag() { return GppItemTags().Begin; }
const std::wstring& CGPPOperation::GetEndTag() { return GppItemTags().End; }

const std::wstring& CDDROperations::GetBeginTag() { return DdrListTags().Begin; }
const std::wstring& CDDROperations::GetEndTag() { return DdrListTags().End; }
const std::wstring& CGPPOperations::GetBeginTag() { return GppListTags().Begin; }
const std::wstring& CGPPOperations::GetEndTag() { return GppListTags().End; }
const std::wstring& CTzOperations::GetBeginTag() { return TzListTags().Begin; }
const std::wstring& CTzOperations::GetEndTag() { return TzListTags().End; }

// ---- initialisation packages ----

const std::wstring& CDDRInitialization::GetBeginTag() { return DdrTags().Begin; }
const std::wstring& CDDRInitialization::GetEndTag() { return DdrTags().End; }

// The PID comes from the caller, not from the vendor package; only the operations and instructions
// are taken from there.
bool CDDRInitialization::AssignFromVendorDdr(std::wstring pid, CVendorDDRInitialization& vendor) {
  PidText = std::move(pid);
  Operations = vendor.GetOperations();
  Instructions = vendor.GetInstructions();
  return true;
}

const std::wstring& CGPPInitialization::GetBeginTag() { return GppTags().Begin; }
const std::wstring& CGPPInitialization::GetEndTag() { return GppTags().End; }
const std::wstring& CTzInitialization::GetBeginTag() { return TzTags().Begin; }
const std::wstring& CTzInitialization::GetEndTag() { return TzTags().End; }

// BeginTag needs no copy here, since GetBeginTag rebuilds it from PidText on every call.
CVendorDDRInitialization& CVendorDDRInitialization::operator=(const CVendorDDRInitialization& other) {
  CInitPackage::operator=(other);
  return *this;
}

const std::wstring& CVendorDDRInitialization::TextBeginTag() { return VendorTags().Begin; }
const std::wstring& CVendorDDRInitialization::GetEndTag() { return VendorTags().End; }
std::wstring CVendorDDRInitialization::OperationBlockText() { return DdrItemTags().Begin; }

void CVendorDDRInitialization::TakePid(const std::wstring& value) {
  // 1234 is stored as 0x1234; text that already holds 0x or 0X is stored unchanged.
  PidText = HasHexPrefix(value) ? value : L"0x" + value;
}

// May rewrite PidText and always rewrites BeginTag, so the text behind the returned reference can
// change at the next call. The vendor is bits 8 to 15 of the PID: 0x1234 gives 0x12, and the name
// in that row goes before _DDR_Initialization. When no row matches, the tag is that suffix alone.
const std::wstring& CVendorDDRInitialization::GetBeginTag() {
  if (!HasHexPrefix(PidText)) PidText = L"0x" + PidText;
  uint32_t vendorByte = (TextToNumber(PidText) >> 8) & 0xFF;
  BeginTag.clear();
  for (const DdrVendorEntry& row : DdrVendorTable)
    if (row.VendorId == vendorByte) BeginTag = row.VendorName;  // the last matching row wins
  BeginTag += L"_DDR_Initialization";
  return BeginTag;
}
