/*
 * Implements the packages with a fixed set of fields, each described by a constant layout that
 * drives parsing, text output, size and emitted words. CErdRecord does the shared work, and most
 * classes here add no more than a constructor that picks a layout. The USB vendor request goes
 * further: it carries a list of data words beside its fields, which it reads and writes through
 * the ReadNested and NestedText hooks, and it packs its fields into two words when emitted.
 */
#include "plinthor/model/erd_records.h"

#include "erd_tags.h"
#include "platform/winformat.h"

namespace {

const wchar_t* const kAutoBind[] = {L"AUTOBIND"};
const wchar_t* const kEscapeSeq[] = {L"ESCAPE_SEQ_TIMEOUT_MS"};
const wchar_t* const kResume[] = {L"IMAGE_ADDRESS"};
const wchar_t* const kResumeDdr[] = {L"RESUME_DDR_ADDRESS", L"RESUME_DDR_PARAM", L"RESUME_DDR_FLAG"};
// Emitted names can differ from the block's own: RESUME_DDR_ADDRESS goes out as RESUME_DDR_ADDR.
// Both arrays need the same length and order.
const wchar_t* const kResumeDdrWords[] = {L"RESUME_DDR_ADDR", L"RESUME_DDR_PARAM", L"RESUME_DDR_FLAG"};
const wchar_t* const kPortEnabled[] = {L"PORT", L"ENABLED"};
const wchar_t* const kVendorReq[] = {L"REQUEST_TYPE", L"REQUEST", L"VALUE", L"INDEX", L"LENGTH", L"DATA"};
const wchar_t* const kCoreReset[] = {L"CORE ID", L"ADDRESS_MAPPING"};
const wchar_t* const kCoreResetWords[] = {L"Core ID", L"Address Mapping"};
const wchar_t* const kBbmt[] = {L"BBMT_TYPE"};
const wchar_t* const kBbmtWords[] = {L"BBMT Type"};
const wchar_t* const kEscapeSeqV2[] = {L"ESCAPE_SEQV2_GPIONUMBER", L"ESCAPE_SEQV2_GPIO_TRIGGERVAL",
                                       L"ESCAPE_SEQV2_MFPR_NUM", L"ESCAPE_SEQV2_MFPR_ADDR",
                                       L"ESCAPE_SEQV2_MFPR_VALUE"};

const ErdRecordLayout kAutoBindLayout{'d', ERD_TAGS(L"AutoBind"), 0x42494E44, 1, kAutoBind, nullptr};
const ErdRecordLayout kEscapeSeqLayout{'e', ERD_TAGS(L"Escape_Sequence"), 0x45534353, 1, kEscapeSeq, nullptr};
const ErdRecordLayout kResumeLayout{'h', ERD_TAGS(L"Resume"), 0x5265736D, 1, kResume, nullptr};
const ErdRecordLayout kResumeDdrLayout{'i', ERD_TAGS(L"Resume_DDR"), 0x52736D32, 3, kResumeDdr, kResumeDdrWords};
const ErdRecordLayout kUartLayout{'l', ERD_TAGS(L"Uart"), 0x55415254, 2, kPortEnabled, nullptr};
const ErdRecordLayout kUsbLayout{'m', ERD_TAGS(L"Usb"), 0x00555342, 2, kPortEnabled, nullptr};
const ErdRecordLayout kVendorReqLayout{'n', ERD_TAGS(L"Usb_Vendor_Request"), 0x56524551, 6, kVendorReq, nullptr};
const ErdRecordLayout kCoreResetLayout{'v', ERD_TAGS(L"Core_Reset"), 0x434F5245, 2, kCoreReset, kCoreResetWords};
const ErdRecordLayout kBbmtLayout{'y', ERD_TAGS(L"BBMT"), 0x42424D54, 1, kBbmt, kBbmtWords};
const ErdRecordLayout kEscapeSeqV2Layout{'|', ERD_TAGS(L"Escape_SequenceV2"), 0x45537632, 5, kEscapeSeqV2, nullptr};

// Positions in kVendorReq, so the two must change together.
enum VendorReqField { kRequestType, kRequest, kValue, kIndex, kLength, kData };

}  // namespace

// ---- CErdRecord ----

CErdRecord::CErdRecord(const ErdRecordLayout& layout) : CErdBase(layout.FieldCount, layout.TypeCode), Layout(&layout) {
  // Only the names come from the layout; the values keep the "0" set by the base. The layout is
  // held by pointer, so it must outlive the record, as the constants above do.
  for (uint32_t i = 0; i < FieldCount; ++i) *FieldNames[i] = layout.FieldNames[i];
}

bool CErdRecord::ParseBlock(std::wistream& in, std::wstring line) {
  // A line without the begin tag belongs to something else: nothing is read from the stream and
  // the result is true.
  if (line.find(GetBeginTag()) == std::wstring::npos) return true;
  return ReadFieldBlock(in, GetEndTag(), [&](const std::wstring& l, bool& ok) { return ReadNested(in, l, ok); });
}

bool CErdRecord::ReadNested(std::wistream&, const std::wstring&, bool&) { return false; }

std::wstring CErdRecord::BlockText() {
  return GetBeginTag() + L"\n" + FieldLines() + NestedText() + GetEndTag() + L"\n";
}

bool CErdRecord::WriteBlock(std::wostream& out, bool) { return PutBlockText(out, BlockText()); }

// The 8 bytes count only when the layout has a package id: Uart gives 8 + 2 * 4 = 16, while Gpio,
// with id 0, gives 8 for its two fields alone.
uint32_t CErdRecord::PackageSize() const { return (Layout->PackageId ? 8 : 0) + 4 * FieldCount; }

void CErdRecord::EmitRecord(CReservedPackageData& target) const {
  // An id of 0 leaves the target's package id as it was.
  if (Layout->PackageId) target.SetPackageId(FormatHex32(Layout->PackageId));
  EmitFields(target, Layout->EmittedNames);
}

uint32_t CErdRecord::ToReservedPackage(CReservedPackageData& target) {
  EmitRecord(target);
  return PackageSize();
}

void CErdRecord::FillFromWords(CErdRecord& record, const CReservedPackageData& source, size_t count) {
  const WordList& words = source.GetDataList();
  // All or nothing: a list of another length leaves the record at its starting values. Words go to
  // fields by position, so count must not exceed the record's field count.
  if (words.size() != count) return;
  uint32_t i = 0;
  for (const std::wstring* word : words) record.SetValue(i++, *word);
}

// ---- the classes ----

CAutoBind::CAutoBind() : CErdRecord(kAutoBindLayout) {}
CAutoBind* CAutoBind::FromReservedPackage(const CReservedPackageData& source) {
  auto* record = new CAutoBind;
  FillFromWords(*record, source, 1);
  return record;
}

CEscapeSeq::CEscapeSeq() : CErdRecord(kEscapeSeqLayout) {}
CResume::CResume() : CErdRecord(kResumeLayout) {}
CResumeDdr::CResumeDdr() : CErdRecord(kResumeDdrLayout) {}

CUart::CUart() : CErdRecord(kUartLayout) {}
CUart* CUart::FromReservedPackage(const CReservedPackageData& source) {
  auto* record = new CUart;
  FillFromWords(*record, source, 2);
  return record;
}

CUsb::CUsb() : CErdRecord(kUsbLayout) {}
CUsb* CUsb::FromReservedPackage(const CReservedPackageData& source) {
  auto* record = new CUsb;
  FillFromWords(*record, source, 2);
  return record;
}

CCoreReset::CCoreReset() : CErdRecord(kCoreResetLayout) {}
CBbmt::CBbmt() : CErdRecord(kBbmtLayout) {}
CEscapeSeqV2::CEscapeSeqV2() : CErdRecord(kEscapeSeqV2Layout) {}

// ---- CUsbVendorReq ----

CUsbVendorReq::CUsbVendorReq() : CErdRecord(kVendorReqLayout) {}

// DataNames stays empty in the copy, since GetDataNames builds the names when they are needed.
CUsbVendorReq::CUsbVendorReq(const CUsbVendorReq& other) : CErdRecord(other) {
  for (const std::wstring* word : other.DataList) DataList.push_back(new std::wstring(*word));
}

CUsbVendorReq& CUsbVendorReq::operator=(const CUsbVendorReq& other) {
  if (this == &other) return *this;
  CErdBase::operator=(other);
  Reset();
  // Has to come last, because the base assignment and Reset both empty the list.
  for (const std::wstring* word : other.DataList) DataList.push_back(new std::wstring(*word));
  return *this;
}

CUsbVendorReq::~CUsbVendorReq() { FreeLists(); }

void CUsbVendorReq::FreeLists() {
  for (auto* list : {&DataList, &DataNames}) {
    for (std::wstring* text : *list) delete text;
    list->clear();
  }
}

void CUsbVendorReq::Reset() { FreeLists(); }

// The 16 bytes are the 8 that go with a package id plus the two packed words; three data words
// make it 28.
uint32_t CUsbVendorReq::PackageSize() const { return 16 + 4 * static_cast<uint32_t>(DataList.size()); }

uint32_t CUsbVendorReq::ToReservedPackage(CReservedPackageData& target) {
  target.SetPackageId(FormatHex32(0x56524551));
  uint32_t value = TextToDword(Value(kValue)), request = TextToDword(Value(kRequest));
  uint32_t requestType = TextToDword(Value(kRequestType));
  // REQUEST_TYPE fills bits 0 to 7, REQUEST bits 8 to 15 and VALUE the upper half: 0x40, 2 and 1
  // give 0x00010240. The masks keep a too large number out of its neighbour's bits.
  AddWord(target, FormatHex32((value << 16) | ((request & 0xFF) << 8) | (requestType & 0xFF)),
          L"wVALUE, bREQUEST, bREQUEST_TYPE");
  uint32_t length = TextToDword(Value(kLength)), index = TextToDword(Value(kIndex));
  // LENGTH 8 and INDEX 1 give 0x00080001.
  AddWord(target, FormatHex32((length << 16) | (index & 0xFFFF)), L"wLENGTH, wINDEX");
  for (const std::wstring* word : DataList) AddWord(target, *word, L"data");
  return PackageSize();
}

std::vector<std::wstring*>& CUsbVendorReq::GetDataNames() {
  // A name depends only on its position, so an equal count means the names still fit. Otherwise
  // all are deleted and rebuilt, which makes pointers from an earlier call invalid.
  if (DataNames.size() == DataList.size()) return DataNames;
  for (std::wstring* name : DataNames) delete name;
  DataNames.clear();
  for (size_t i = 0; i < DataList.size(); ++i)
    DataNames.push_back(new std::wstring(platform::FormatW(L"DATA[%d]", static_cast<int>(i))));
  return DataNames;
}

bool CUsbVendorReq::ReadNested(std::wistream&, const std::wstring& line, bool&) {
  std::wstring name, value;
  // The name must start with DATA[, so the plain DATA field is not taken here. The index in the
  // brackets is ignored: words are kept in the order read.
  if (!SplitNameValue(line, name, value) || name.rfind(L"DATA[", 0) != 0) return false;
  DataList.push_back(new std::wstring(value));
  return true;
}

std::wstring CUsbVendorReq::NestedText() {
  std::wstring text;
  // Fetched through GetDataNames so that there is one name for each data word before the loop
  // indexes both lists.
  std::vector<std::wstring*>& names = GetDataNames();
  for (size_t i = 0; i < DataList.size(); ++i) text += FieldLine(*names[i], *DataList[i]);
  return text;
}
