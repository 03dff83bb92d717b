/*
 * Keeps one reserved package as text and turns it into the 32-bit words of the reserved area. A
 * package has an id, value words, field names that run parallel to the values, name-value pairs
 * and comments. The id should be set before values are added, because AddData derives a missing
 * field name from the id and the value's position. AppendBinary writes one package, and
 * BuildReservedArea puts a head and an end record around a whole set. The package owns its strings
 * and pairs, so copies are built entry by entry and Clear releases them.
 */
#include "plinthor/model/reserved_package_data.h"

#include <algorithm>
#include <iterator>

#include "plinthor/model/name_tables.h"
#include "platform/winformat.h"

namespace {

struct NumericName {
  uint32_t Id;
  const wchar_t* Name;
};

// Searched by number from the top before any other source of names, so an id listed here hides an
// entry for the same id in ExtendedTagTable.
const NumericName kNumericNames[] = {
    {0x42494E44, L"AUTOBIND"},
    {0x44447248, L"DDRID"},
    {0x4750494F, L"GPIOID"},
    {0x52736D32, L"RESUMEBLID"},
    {0x54425258, L"TBR_XFER"},
    {0x55415254, L"UARTID"},
    {0x00555342, L"USBID"},
    {0x55534201, L"eUSB_CONFIG_DESCRIPTOR"},
    {0x55534208, L"eUSB_DEFAULT_STRING_DESCRIPTOR"},
    {0x55534200, L"eUSB_DEVICE_DESCRIPTOR"},
    {0x55534209, L"eUSB_ENDPOINT_DESCRIPTOR"},
    {0x55534202, L"eUSB_INTERFACE_DESCRIPTOR"},
    {0x55534207, L"eUSB_INTERFACE_STRING_DESCRIPTOR"},
    {0x55534203, L"eUSB_LANGUAGE_STRING_DESCRIPTOR"},
    {0x55534204, L"eUSB_MANUFACTURER_STRING_DESCRIPTOR"},
    {0x55534205, L"eUSB_PRODUCT_STRING_DESCRIPTOR"},
    {0x55534206, L"eUSB_SERIAL_STRING_DESCRIPTOR"},
    {0x56524551, L"USB_VENDORREQ"},
    {0x45534353, L"ESCAPE_SEQUENCE"},
    {0x45537632, L"ESCAPESEQUENCE_V2"},
    {0x43555354, L"CUST"},
    {0x4E4F4643, L"NOFC"},
    {0x4E4F4B44, L"NOKD"},
    {0x4E4F4D43, L"NOMONITORID"},
    {0x434F5245, L"COREID"},
    {0x494D4150, L"IMAPID"},
    {0x44464D50, L"DDR_Flash_Mcp_Map"},
    {0x43495441, L"CITA_CUMIZED_INFO_TRANSFER_TOAP_ID"},
};

// These repeat ids from kNumericNames; the display name and the field names of a package are
// looked up separately, so a changed id has to change in both places.
constexpr uint32_t kBind = 0x42494E44, kDdrH = 0x44447248, kGpio = 0x4750494F, kRsm2 = 0x52736D32;

std::wstring Upper(std::wstring text) { return CTimLib::MakeUpper(text, true); }

// Names by position, 1-based; a null entry has no name.
std::wstring FromList(std::initializer_list<const wchar_t*> names, size_t position) {
  // Zero has to be refused here because the subtraction below would wrap around. With four names,
  // positions 1 to 4 find an entry, while 0 and 5 give an empty string.
  if (position == 0 || position > names.size()) return {};
  const wchar_t* name = *(names.begin() + (position - 1));
  return name ? name : L"";
}

std::wstring Indexed(const wchar_t* format, size_t index) { return platform::FormatW(format, static_cast<int>(index)); }

// Repeated fields are numbered from zero by subtracting the first position of their range:
// position 9 gives BDKFP_0_RFU_0 and position 12 gives BDKFP_3_RFU_0. Positions 0 and those above
// 21 have no name.
std::wstring NameOf6D42944E(size_t p) {
  if (p >= 3 && p <= 6) return Indexed(L"sign[%d]", p - 3);
  if (p >= 9 && p <= 12) return Indexed(L"BDKFP_%d_RFU_0", p - 9);
  if (p >= 13 && p <= 20) return Indexed(L"Protection Key[%d]", p - 13);
  switch (p) {
    case 1: return L"Length";
    case 2: return L"Length Type";
    case 7: return L"Flags";
    case 8: return L"Spare Blocks";
    case 21: return L"Protection Type";
  }
  return {};
}

// The numbered ranges are tested first and the list covers positions 1 to 6. Position 11 becomes
// Protection Key[0] and position 18 becomes Protection Key[7].
std::wstring NameOf6D424454(size_t p) {
  if (p >= 7 && p <= 10) return Indexed(L"BDTLFP_%d_RFU_0", p - 7);
  if (p >= 11 && p <= 18) return Indexed(L"Protection Key[%d]", p - 11);
  if (p == 19) return L"Protection Type";
  return FromList({L"Length", L"Fast Area Length", L"Length Type", L"Fast Area Length Type",
                   L"Fast Area Virtual Factor", L"Number of Spare Units"}, p);
}

}  // namespace

// Tries the numeric table, then the extended tags by text, and falls back to a name made from the
// id itself, so an unlisted id still gets a result.
std::wstring ReservedPackageName(const std::wstring& idText) {
  uint32_t id = CTimLib::TextToDword(idText);
  for (const NumericName& row : kNumericNames)
    if (row.Id == id) return row.Name;
  // Both sides of the comparison go through Upper, so the letter case of the id or of the table
  // does not decide the match.
  std::wstring upper = Upper(idText);
  for (const ExtendedTagEntry& row : ExtendedTagTable)
    if (upper == Upper(row.PackageId)) return row.BlockName;
  return CTimLib::IdHexToText(idText);
}

std::wstring DefaultReservedFieldName(const std::wstring& idText, size_t p) {
  uint32_t id = CTimLib::TextToDword(idText);
  if (id == kBind) return FromList({L"Autobind"}, p);
  if (id == kDdrH) return FromList({L"ACCR_VALUE", L"MDCNFG_VALUE", L"DDR_HCAL_VALUE", L"MDREFR_VALUE"}, p);
  if (id == kGpio) return FromList({L"Number of GPIO Address & Value Pairs below", L"Address", L"Value"}, p);
  if (id == kRsm2) return FromList({L"ResumeAddr", L"ResumeParam", L"ResumeFlag"}, p);
  // This id and the next two are compared as text, not as numbers, so idText needs exactly this
  // spelling: a small x and capital hex digits.
  if (idText == L"0x6D42944E") return NameOf6D42944E(p);
  if (idText == L"0x6D424454") return NameOf6D424454(p);
  if (idText == L"0x6D444F43")
    return FromList({L"Percent Use", L"Number of BDTL Partitions", L"Number of Binary Partitions",
                     L"Cascaded Device Number", L"Number of Cacaded Devices", L"Progress Callback",
                     L"FP_0_RFU_0", L"FP_1_RFU_0", L"Boot Image Len", L"vm Addressing Limit",
                     L"embedded CIS length", L"embedded CIS"}, p);
  switch (id) {
    case 0x5265736D: return FromList({L"Image Address"}, p);
    // Two ids share one list of fields.
    case 0x55415254:
    case 0x00555342: return FromList({L"Port", L"Enabled"}, p);
    case 0x56524551:
      return FromList({L"bm Request Type", L"bm Request", L"wValue", L"wIndex", L"wLength", L"wData"}, p);
    case 0x45534353: return FromList({L"EscSeqTimeOutMS"}, p);
    case 0x45537632:
      return FromList({L"GPIO_Number", L"GPIO_Trigger_Value", L"MFPR_pairs_num", L"MFPR_address", L"MFPR_value"}, p);
    case 0x43555354: return FromList({L"Enable DDR overwrite setting"}, p);
    case 0x4E4F4643: return FromList({L"Enable no frequency change"}, p);
    case 0x4E4F4B44: return FromList({L"Enable no key detect"}, p);
    case 0x494D4150:
      return FromList({L"Number of Image Maps below", L"IMAGE_ID", L"IMAGE_TYPE", L"FLASH_ADDRESS_LO",
                       L"FLASH_ADDRESS_HI", L"PARTITION_NUM"}, p);
    case 0x43495441:
      // Two positions far beyond the short list have names of their own; positions 4 to 63 stay
      // unnamed.
      if (p == 64) return L"CFGE";
      if (p == 65) return L"CFGE_Cfg_Value";
      return FromList({L"Number_cfg_ID_Value_Pairs_below", L"CFGB", L"CFGB_Cfg_Value"}, p);
  }
  return {};
}

namespace {

// Shifting instead of copying memory puts the least significant byte first on any host: 0x01020304
// becomes 04 03 02 01.
void AppendWord(std::vector<uint8_t>& out, uint32_t word) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

}  // namespace

CReservedPackageData::CReservedPackageData(const CReservedPackageData& other)
    : CTimLib(other),
      PackageName(other.PackageName),
      PackageIdText(other.PackageIdText),
      Comments(other.Comments),
      Changed(other.Changed) {
  CopyWordList(other.DataValues, DataValues);
  CopyWordList(other.FieldNames, FieldNames);
  // Each pair is cloned because Clear deletes the pairs; shared pointers would be freed twice.
  for (const NameValuePair* pair : other.NameValuePairs) NameValuePairs.push_back(new NameValuePair(*pair));
}

CReservedPackageData& CReservedPackageData::operator=(const CReservedPackageData& other) {
  // Must come before Clear, which would otherwise empty the very lists that are about to be
  // copied.
  if (this == &other) return *this;
  Clear();
  PackageName = other.PackageName;
  PackageIdText = other.PackageIdText;
  Changed = other.Changed;
  CopyWordList(other.DataValues, DataValues);
  CopyWordList(other.FieldNames, FieldNames);
  for (const NameValuePair* pair : other.NameValuePairs) NameValuePairs.push_back(new NameValuePair(*pair));
  Comments = other.Comments;
  return *this;
}

CReservedPackageData::~CReservedPackageData() { Clear(); }

// Replaces any name given earlier through SetPackageName, so a custom name has to be set after the
// id. Field names already stored are not derived again.
void CReservedPackageData::SetPackageId(std::wstring idText) {
  PackageIdText = MakeUpper(idText, true);
  PackageName = ReservedPackageName(PackageIdText);
  Changed = true;
}

void CReservedPackageData::SetPackageName(std::wstring name) {
  PackageName = std::move(name);
  Changed = true;
}

// Takes over both strings, which must be heap allocated and not null; DeleteData deletes them
// later.
void CReservedPackageData::AddData(std::wstring* value, std::wstring* fieldName) {
  DataValues.push_back(value);
  // The value is already in the list, so its size is the 1-based position of the new entry. The
  // third value of package 0x52736D32, added without a name, becomes ResumeFlag.
  if (fieldName->empty()) *fieldName = DefaultReservedFieldName(PackageIdText, DataValues.size());
  FieldNames.push_back(fieldName);
  Changed = true;
}

// Finds the entry by pointer, not by text, so an equal string elsewhere does not match. Both lists
// are walked in step to remove the name at the same position, and FieldNames may be the shorter
// one. The caller's pointer is dead after a match, and later entries keep the names they had.
void CReservedPackageData::DeleteData(std::wstring* value) {
  auto v = DataValues.begin();
  auto n = FieldNames.begin();
  for (; v != DataValues.end(); ++v) {
    if (*v == value) break;
    if (n != FieldNames.end()) ++n;
  }
  if (v != DataValues.end()) {
    delete *v;
    DataValues.erase(v);
    if (n != FieldNames.end()) {
      delete *n;
      FieldNames.erase(n);
    }
  }
  Changed = true;
}

void CReservedPackageData::AddNameValuePair(std::wstring* name, std::wstring* value) {
  // The texts are moved into the new pair and the emptied strings are then deleted, so the caller
  // must not use either pointer again.
  NameValuePairs.push_back(new NameValuePair(std::move(*name), std::move(*value)));
  delete name;
  delete value;
  Changed = true;
}

void CReservedPackageData::SetComment(const std::wstring& name, const std::wstring& comment) {
  Comments[name] = comment;
  Changed = true;
}

// An unknown name leaves the output untouched. A comment stored as empty text is copied out but
// still reported as absent.
bool CReservedPackageData::GetComment(const std::wstring& name, std::wstring& comment) const {
  auto it = Comments.find(name);
  if (it == Comments.end()) return false;
  comment = it->second;
  return !comment.empty();
}

// Eight bytes for the id and size words that AppendBinary writes, then four for each value: three
// values make 20.
uint32_t CReservedPackageData::GetSize() const { return 8 + 4 * static_cast<uint32_t>(DataValues.size()); }

// Each word is followed by a space, the last one too. The result is the binary size in bytes, not
// the length of the text.
uint32_t CReservedPackageData::GetDataText(std::wstring& text) const {
  text.clear();
  for (const std::wstring* word : DataValues) text += *word + L" ";
  return GetSize();
}

// Replaces the values only; FieldNames keeps its old entries, so the lists can differ in length
// until SetFieldNameList is called.
void CReservedPackageData::SetDataList(const WordList& list) {
  ClearWordList(DataValues);
  CopyWordList(list, DataValues);
  Changed = true;
}

void CReservedPackageData::SetFieldNameList(const WordList& list) {
  ClearWordList(FieldNames);
  CopyWordList(list, FieldNames);
  Changed = true;
}

// Id, name, comments and the changed flag survive, which is why assignment replaces them itself.
void CReservedPackageData::Clear() {
  ClearWordList(DataValues);
  ClearWordList(FieldNames);
  for (NameValuePair* pair : NameValuePairs) delete pair;
  NameValuePairs.clear();
}

void CReservedPackageData::AppendBinary(std::vector<uint8_t>& out) const {
  AppendWord(out, TextToDword(PackageIdText));
  // The size counts the id and size words as well as the values, so a reader can step from one
  // package to the next with it.
  AppendWord(out, GetSize());
  for (const std::wstring* word : DataValues) AppendWord(out, TextToDword(*word));
}

// No packages means no bytes at all, not an empty frame. Otherwise the frame adds 16 bytes: one
// package with three values gives 8 + 20 + 8 = 36.
std::vector<uint8_t> BuildReservedArea(const std::vector<const CReservedPackageData*>& packages) {
  std::vector<uint8_t> area;
  if (packages.empty()) return area;
  AppendWord(area, kReservedAreaId);
  // The count includes the end record, hence the extra one.
  AppendWord(area, static_cast<uint32_t>(packages.size() + 1));
  for (const CReservedPackageData* package : packages) package->AppendBinary(area);
  AppendWord(area, kReservedAreaEndId);
  AppendWord(area, 8);
  return area;
}
