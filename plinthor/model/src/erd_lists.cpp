/*
 * Implements the packages that hold a variable number of entries: the GPIO, transfer and AP info
 * sets, the consumer ID with its PIDs, and the image maps. The sets only supply a layout to a
 * shared template, while the consumer ID and image maps read, write and emit their own blocks.
 * Both own their entries through raw pointers, so copying, Reset and destruction must each handle
 * the list as well as the base fields. Image types are stored as code text and turned back into
 * names when a block is written.
 */
#include "plinthor/model/erd_lists.h"

#include "erd_tags.h"
#include "platform/winformat.h"

namespace {

const wchar_t* const kAddressValue[] = {L"ADDRESS", L"VALUE"};
const wchar_t* const kXfer[] = {L"DATA_ID", L"LOCATION"};
const wchar_t* const kGpioSet[] = {L"NUM_GPIOS"};
const wchar_t* const kXferSet[] = {L"XFER_LOC", L"NUM_DATA_PAIRS"};
const wchar_t* const kInfoSet[] = {L"NUM_TRANSFERTAPINFOCFGS"};

// Each layout gives the type code, tags, package id, field count, field names and the names used
// for emitted words. The count must equal the length of the name array, and the type code must
// lead to the same class in MakeByTypeCode, or Clone returns null.
const ErdRecordLayout kGpioLayout{'g', ERD_TAGS(L"Gpio"), 0, 2, kAddressValue, nullptr};
const ErdRecordLayout kXferLayout{'k', ERD_TAGS(L"Xfer"), 0, 2, kXfer, nullptr};
const ErdRecordLayout kInfoLayout{'~', ERD_TAGS(L"TRANSFER_AP_INFO"), 0, 2, kAddressValue, nullptr};
const ErdRecordLayout kGpioSetLayout{'f', ERD_TAGS(L"GpioSet"), 0x4750494F, 1, kGpioSet, nullptr};
const ErdRecordLayout kXferSetLayout{'j', ERD_TAGS(L"TBR_Xfer_Set"), 0x54425258, 2, kXferSet, nullptr};
const ErdRecordLayout kInfoSetLayout{'}', ERD_TAGS(L"CustTransferAPInfoSet"), 0x43495441, 1, kInfoSet, nullptr};

const ErdTags& ConsumerIdTags() { static const ErdTags tags = TableTags(L"Consumer_ID"); return tags; }
const ErdTags& MapInfoTags() { static const ErdTags tags = TableTags(L"Image_Map_Info"); return tags; }
const ErdTags& ImageMapsTags() { static const ErdTags tags = TableTags(L"Image_Maps"); return tags; }

const wchar_t* const kMapInfoFields[] = {L"Image_ID", L"Image_Type", L"Flash_Address_Lo",
                                         L"Flash_Address_Hi", L"Partition", L"Enable"};
const wchar_t* const kMapInfoDefaults[] = {L"0", L"PRIMARY", L"0xFFFFFFFF", L"0xFFFFFFFF", L"0", L"1"};
// Has no Enable, because ToReservedPackage emits only the first five fields. The order must follow
// kMapInfoFields.
const wchar_t* const kMapInfoWords[] = {L"Image_ID", L"Type_ID", L"Flash_Address_Lo", L"Flash_Address_Hi",
                                        L"Partition"};

constexpr uint32_t kImapId = 0x494D4150;
const wchar_t kCustomisedType[] = L"CUSTMOZIEDIMAGE_TYPE";

}  // namespace

// ---- items and sets ----

CGpio::CGpio() : CErdRecord(kGpioLayout) {}
void CGpio::SetAddressValue(std::wstring address, std::wstring value) {
  SetValue(0, std::move(address));
  SetValue(1, std::move(value));
}

CXfer::CXfer() : CErdRecord(kXferLayout) {}

CCustTransferAPInfo::CCustTransferAPInfo() : CErdRecord(kInfoLayout) {}
void CCustTransferAPInfo::SetAddressValue(std::wstring address, std::wstring value) {
  SetValue(0, std::move(address));
  SetValue(1, std::move(value));
}

CGpioSet::CGpioSet() : CErdItemSet<CGpio>(kGpioSetLayout) {}
CGpioSet* CGpioSet::FromReservedPackage(const CReservedPackageData& source) {
  auto* set = new CGpioSet;
  set->FillFromPairs(source);
  return set;
}

CTBRXferSet::CTBRXferSet() : CErdItemSet<CXfer>(kXferSetLayout) {}

CCustTransferAPInfoSet::CCustTransferAPInfoSet() : CErdItemSet<CCustTransferAPInfo>(kInfoSetLayout) {}
CCustTransferAPInfoSet* CCustTransferAPInfoSet::FromReservedPackage(const CReservedPackageData& source) {
  auto* set = new CCustTransferAPInfoSet;
  set->FillFromPairs(source);
  return set;
}

// ---- CConsumerID ----

CConsumerID::CConsumerID() : CErdBase(2, 'o') {
  *FieldNames[0] = L"CID";
  *FieldNames[1] = L"PID";
}

CConsumerID::CConsumerID(const CConsumerID& other) : CErdBase(other) {
  for (const std::wstring* pid : other.PidList) PidList.push_back(new std::wstring(*pid));
}

CConsumerID& CConsumerID::operator=(const CConsumerID& other) {
  if (this == &other) return *this;
  Reset();
  // The base assignment calls the virtual Reset, which empties PidList, so the PIDs can only be
  // copied after it.
  CErdBase::operator=(other);
  for (const std::wstring* pid : other.PidList) PidList.push_back(new std::wstring(*pid));
  return *this;
}

CConsumerID::~CConsumerID() { DeletePids(); }

void CConsumerID::DeletePids() {
  for (std::wstring* pid : PidList) delete pid;
  PidList.clear();
}

// Leaves the two base fields in place; during an assignment the base then overwrites their text.
void CConsumerID::Reset() { DeletePids(); }

// A blank line ends the block just as the end tag does, and both count as success. A name other
// than CID or PID fails the block, but the PIDs read so far stay. PIDs are appended, so a second
// parse adds to the list.
bool CConsumerID::ParseBlock(std::wistream& in, std::wstring) {
  std::wstring line, name, value;
  while (in.good()) {
    ReadNextLine(in, line);
    if (line.empty() || line.find(GetEndTag()) != std::wstring::npos) return true;
    // Cleared so that a line which does not split cannot pass under the name of the line before.
    name.clear();
    SplitNameValue(line, name, value);
    if (name == L"CID") {
      SetCID(value);
    } else if (name == L"PID") {
      PidList.push_back(new std::wstring(value));
    } else {
      return false;
    }
  }
  return true;
}

bool CConsumerID::WriteBlock(std::wostream& out, bool) {
  std::wstring text = GetBeginTag() + L"\n" + FieldLine(*FieldNames[0], *FieldValues[0]);
  for (const std::wstring* pid : PidList) text += FieldLine(*FieldNames[1], *pid);
  text += GetEndTag() + L"\n";
  return PutBlockText(out, text);
}

// One word each for the CID, the PID count and every PID: three PIDs give 8 + 12 = 20 bytes.
uint32_t CConsumerID::PackageSize() const { return 8 + 4 * static_cast<uint32_t>(PidList.size()); }

const std::wstring& CConsumerID::GetBeginTag() { return ConsumerIdTags().Begin; }
const std::wstring& CConsumerID::GetEndTag() { return ConsumerIdTags().End; }

uint32_t CConsumerID::ToReservedPackage(CReservedPackageData& target) {
  std::wstring hex;
  ConvertIdTextToHex(GetCID(), hex);
  AddWord(target, hex, GetCID());
  AddWord(target, FormatHex32(static_cast<uint32_t>(PidList.size())), L"num PIDs");
  for (const std::wstring* pid : PidList) {
    ConvertIdTextToHex(*pid, hex);
    AddWord(target, hex, *pid);
  }
  return target.GetSize();
}

// ---- image types ----

std::wstring ImageTypeCodeText(const std::wstring& value) {
  // A name counts wherever it stands in the value. A customised type's code is its number plus 9:
  // TYPE1 gives 0xA and TYPE20 gives 0x1D.
  auto contains = [&](const std::wstring& name) { return value.find(name) != std::wstring::npos; };
  // Longer customised names first: TYPE1 is part of TYPE10 to TYPE19, TYPE2 of TYPE20.
  for (int n = 20; n >= 1; --n)
    if (contains(kCustomisedType + std::to_wstring(n))) return platform::FormatW(L"0x%X", n + 9);
  // The position in this array is the code, so CPIMAGE gives 0x2. Text that holds none of the
  // names is returned as it came, which lets a plain number through.
  const wchar_t* const named[] = {L"PRIMARYIMAGE", L"RECOVERYIMAGE", L"CPIMAGE", L"PPSETINGIMAG"};
  for (int code = 0; code < 4; ++code)
    if (contains(named[code])) return platform::FormatW(L"0x%X", code);
  return value;
}

// Reverse of ImageTypeCodeText, so both name arrays must keep the same order. Code 12 gives
// customised type 12 - 9 = 3, which reads back as 3 + 9 = 0xC.
std::wstring ImageTypeName(uint32_t code) {
  const wchar_t* const named[] = {L"PRIMARYIMAGE", L"RECOVERYIMAGE", L"CPIMAGE", L"PPSETINGIMAG"};
  if (code < 4) return named[code];
  if (code >= 10 && code <= 29) return kCustomisedType + std::to_wstring(code - 9);
  // No name: the number itself, which reads back as the same type.
  return platform::FormatW(L"0x%X", code);
}

// ---- CImageMapInfo ----

CImageMapInfo::CImageMapInfo() : CErdBase(6, '{') {
  for (uint32_t i = 0; i < FieldCount; ++i) {
    *FieldNames[i] = kMapInfoFields[i];
    *FieldValues[i] = kMapInfoDefaults[i];
  }
}

const std::wstring& CImageMapInfo::GetBeginTag() { return MapInfoTags().Begin; }
const std::wstring& CImageMapInfo::GetEndTag() { return MapInfoTags().End; }

// True only when the end tag is reached. A blank line or the end of the stream gives false, with
// the fields read so far already stored. Fields that the block does not mention keep their earlier
// values.
bool CImageMapInfo::ReadEntry(std::wistream& in) {
  std::wstring line, name, value;
  while (in.good()) {
    ReadNextLine(in, line);
    if (line.empty()) return false;
    if (line.find(GetEndTag()) != std::wstring::npos) return true;
    // Without the clear, a line with no value could store the one left from the line before.
    if (!SplitNameValue(line, name, value)) value.clear();
    for (uint32_t i = 0; i < FieldCount; ++i) {
      // A substring match, so that the numbered form 2_Partition written by EntryText still finds
      // Partition.
      if (line.find(kMapInfoFields[i]) == std::wstring::npos) continue;
      *FieldValues[i] = i == kImageType ? ImageTypeCodeText(value) : value;
      break;
    }
  }
  return false;
}

bool CImageMapInfo::ParseBlock(std::wistream& in, std::wstring) {
  // The result is dropped, so a cut-off entry keeps what was read and still reports success;
  // CImageMaps deletes such an entry instead.
  ReadEntry(in);
  return true;
}

// Number 0 writes plain field names, while 3 turns Partition into 3_Partition. Without full,
// Enable is written as 1 whatever is stored.
std::wstring CImageMapInfo::EntryText(int number, bool full) const {
  auto line = [&](uint32_t field, const std::wstring& value) {
    return number ? platform::FormatW(L"%d_%s = %s\n", number, FieldNames[field]->c_str(), value.c_str())
                  : FieldLine(*FieldNames[field], value);
  };
  std::wstring text = line(kImageId, *FieldValues[kImageId]);
  text += line(kImageType, ImageTypeName(TextToDword(*FieldValues[kImageType])));
  text += line(kFlashAddressLo, *FieldValues[kFlashAddressLo]);
  text += line(kFlashAddressHi, *FieldValues[kFlashAddressHi]);
  text += line(kPartition, *FieldValues[kPartition]);
  text += line(kEnable, full ? *FieldValues[kEnable] : std::wstring(L"1"));
  return text;
}

bool CImageMapInfo::WriteBlock(std::wostream& out, bool) {
  return PutBlockText(out, MapInfoTags().Begin + L"\n" + EntryText(0, true) + MapInfoTags().End + L"\n");
}

uint32_t CImageMapInfo::ToReservedPackage(CReservedPackageData& target) {
  for (uint32_t i = 0; i < 5; ++i) AddWord(target, *FieldValues[i], kMapInfoWords[i]);
  return PackageSize();
}

bool CImageMapInfo::WriteNumbers(std::wostream& out) {
  if (FieldValues.size() != FieldCount) return false;
  for (const std::wstring* value : FieldValues) out << static_cast<unsigned long>(TextToDword(*value));
  return out.good();
}

// ---- CImageMaps ----

CImageMaps::CImageMaps() : CErdBase(1, 'z') { *FieldNames[0] = L"NUM_MAPS"; }

CImageMaps::CImageMaps(const CImageMaps& other) : CErdBase(other) { CopyEntries(other); }

CImageMaps& CImageMaps::operator=(const CImageMaps& other) {
  if (this == &other) return *this;
  CErdBase::operator=(other);
  CopyEntries(other);
  return *this;
}

CImageMaps::~CImageMaps() { DeleteEntries(); }

// Appends, so MapList must be empty: it is in a new object, and in an assignment the base call has
// emptied it through Reset. That Reset also blanks the field name, so the name is set again here,
// with a count taken from the copied list.
void CImageMaps::CopyEntries(const CImageMaps& other) {
  for (const CImageMapInfo* entry : other.MapList) MapList.push_back(new CImageMapInfo(*entry));
  *FieldNames[0] = L"NUM_MAPS";
  *FieldValues[0] = FormatHex32(static_cast<uint32_t>(MapList.size()));
}

void CImageMaps::DeleteEntries() {
  for (CImageMapInfo* entry : MapList) delete entry;
  MapList.clear();
}

void CImageMaps::Reset() {
  // The base part must run too, because CopyEntries and ParseBlock write to field 0 and need it to
  // exist.
  CErdBase::Reset();
  DeleteEntries();
}

const std::wstring& CImageMaps::GetBeginTag() { return ImageMapsTags().Begin; }
const std::wstring& CImageMaps::GetEndTag() { return ImageMapsTags().End; }

// First skips ahead to the NUM_MAPS line, then collects entries until the end tag, a blank line or
// the end of the stream. The count read is only stored; it does not limit how many entries are
// taken.
bool CImageMaps::ParseBlock(std::wistream& in, std::wstring) {
  std::wstring line, name, value;
  while (in.good()) {
    ReadNextLine(in, line);
    if (line.empty()) return true;
    if (line.find(L"NUM_MAPS") == std::wstring::npos) continue;
    if (SplitNameValue(line, name, value)) *FieldValues[0] = value;
    break;
  }
  while (in.good()) {
    ReadNextLine(in, line);
    if (line.empty()) return true;
    if (line.find(GetEndTag()) != std::wstring::npos) return true;
    if (line.find(MapInfoTags().Begin) == std::wstring::npos) continue;
    auto* entry = new CImageMapInfo;
    // The list takes ownership of complete entries only; one without its end tag is deleted at
    // once.
    if (entry->ReadEntry(in)) {
      MapList.push_back(entry);
    } else {
      delete entry;
    }
  }
  return true;
}

bool CImageMaps::WriteBlock(std::wostream& out, bool full) {
  std::wstring text = GetBeginTag() + L"\n";
  // Counted from the list, so the text agrees with its entries even if the stored NUM_MAPS
  // differs.
  text += platform::FormatW(L"%s = %d\n", L"NUM_MAPS", static_cast<int>(MapList.size()));
  int i = 0;
  for (const CImageMapInfo* entry : MapList) {
    ++i;
    text += platform::FormatW(L"%d_%s\n", i, MapInfoTags().Begin.c_str());
    text += entry->EntryText(i, full);
    text += platform::FormatW(L"%d_%s\n", i, MapInfoTags().End.c_str());
  }
  text += GetEndTag() + L"\n";
  return PutBlockText(out, text);
}

// Three leading words, for id, size and NUM_MAPS, then five for each entry: two entries give 12 +
// 40 = 52 bytes.
uint32_t CImageMaps::PackageSize() const { return 12 + 20 * static_cast<uint32_t>(MapList.size()); }

uint32_t CImageMaps::ToReservedPackage(CReservedPackageData& target) {
  target.SetPackageId(FormatHex32(kImapId));
  AddWord(target, *FieldValues[0], L"NUM_MAPS");
  for (CImageMapInfo* entry : MapList) entry->ToReservedPackage(target);
  return PackageSize();
}

bool CImageMaps::WriteNumbers(std::wostream& out) {
  if (FieldValues.size() != FieldCount) return false;
  out << static_cast<int>(kImapId) << PackageSize() << static_cast<unsigned long>(TextToDword(*FieldValues[0]));
  for (CImageMapInfo* entry : MapList)
    if (!entry->WriteNumbers(out)) return false;
  return out.good();
}

bool CallParseBlock(CErdBase& package, std::wistream& in, const std::wstring& line) {
  return package.ParseBlock(in, line);
}
