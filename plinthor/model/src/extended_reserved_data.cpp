/*
 * Stores the settings, packages and consumer ids of the extended reserved data and turns them into
 * reserved packages with a byte count. The lists hold owning raw pointers, so copies are deep and
 * the delete helpers must stay in step with the lists. A setting's field id is a position in a
 * register name table, and SetProcessorType rebuilds those tables, so the processor has to be
 * chosen before text is matched against them. GetSize and MakeReservedPackages walk the same lists
 * and skip the same empty ones; a change in what one counts or emits needs the same change in the
 * other.
 */
#include "plinthor/model/extended_reserved_data.h"

#include <algorithm>
#include <cwctype>

#include "plinthor/model/erd_init.h"
#include "plinthor/model/name_tables.h"
#include "plinthor/util/file_utils.h"

// Indexed by ErdBlockIndex, so the row order must follow that enum. The first number is the row in
// ExtendedTagTable. Two rows share tag row 3: both DDR Custom lists come out under one package id
// and differ in the name table that gives their field ids.
const ErdBlockInfo ErdBlockTable[kErdBlockCount] = {
    {0, kClockEnableNames, L"Clock Enable"},
    {1, kSdramSpecNames, L"DDR Geometry"},
    {2, kSdramSpecNames, L"DDR Timing"},
    {3, kDdrCustomNames, L"DDR Custom"},
    {3, kZelk92xDdrCustomNames, L"DDR Custom"},
    {4, kFrequencyNames, L"Frequency"},
    {5, kVoltagesNames, L"Voltages"},
    {6, kMemoryControlNames, L"Configure Memory Control"},
    {7, kTrustZoneNames, L"Trust Zone"},
    {8, kTrustZoneRegidNames, L"Trust Zone Regid"},
    {9, kOpDivNames, L"OpDiv"},
    {10, kOpModeNames, L"OpMode"},
};

namespace {

using Builder = void (*)(CExtendedReservedData&);

struct ProcessorFamily {
  const wchar_t* Name;
  Builder Family;  // null: no table at all, not even the common ones
};

// Searched from the top without regard to case. A row with a null builder is still a known
// processor: SetProcessorType succeeds for it but leaves the tables empty.
const ProcessorFamily kProcessorFamilies[] = {
    {L"Zelk168", BuildPlaceholderRegisterNames},  {L"Selvane168", BuildPlaceholderRegisterNames},
    {L"Zelk688", BuildTrobin2RegisterNames},      {L"Zelk2128", BuildTrobin2RegisterNames},
    {L"Zelk91x", BuildVrosskRegisterNames},       {L"Zelk92x", BuildVrosskRegisterNames},
    {L"Zelk93x", BuildVrosskRegisterNames},       {L"Zelk94x", BuildVrosskRegisterNames},
    {L"Zelk95x", BuildVrosskRegisterNames},       {L"Lusk1", BuildTrobin3RegisterNames},
    {L"Grellan_PV_Lusk2", BuildTrobin3RegisterNames}, {L"Mirrow", BuildTrobin3RegisterNames},
    {L"Zelk988", BuildTrobin3RegisterNames},      {L"Zelk1088", BuildTrobin3RegisterNames},
    {L"Selvane620", BuildTrobin3RegisterNames},   {L"Mirrow_LTE", BuildTrobin3RegisterNames},
    {L"Selvane622", BuildTrobin3RegisterNames},   {L"Pellow", BuildTrobin3RegisterNames},
    {L"Zelk1202", BuildTrobin3RegisterNames},     {L"Zelk1802", BuildTrobin3RegisterNames},
    {L"Zelk1928", BuildTrobin3RegisterNames},     {L"Zelk1920", BuildTrobin3RegisterNames},
    {L"Zelk1822", BuildTrobin3RegisterNames},     {L"Zelk1826", BuildTrobin3RegisterNames},
    {L"Zelk1908", BuildTrobin3RegisterNames},     {L"Zelk1936", BuildTrobin3RegisterNames},
    {L"Zelk1956", BuildTrobin3RegisterNames},     {L"Zelk1918", BuildTrobin3RegisterNames},
    {L"Zelk30x", nullptr},                        {L"Zelk31x", nullptr},
    {L"Zelk32x", nullptr},
};

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return text;
}

constexpr uint32_t kConsumerIdPackageId = 0x43494450;  // CIDP

}  // namespace

// The builders run whatever processorType holds; a family is selected by a later call to
// SetProcessorText or SetProcessorType.
CExtendedReservedData::CExtendedReservedData(std::wstring processorType) : ProcessorType(std::move(processorType)) {
  BuildCommonRegisterNames(*this);
  BuildTrobin2RegisterNames(*this);
  BuildVrosskRegisterNames(*this);
}

CExtendedReservedData::CExtendedReservedData(const CExtendedReservedData& other) : CTimLib(other) { CopyFrom(other); }

// The self test matters because Clear would free the very entries about to be copied. CopyFrom
// appends, so both the contents and the name tables must be emptied first.
CExtendedReservedData& CExtendedReservedData::operator=(const CExtendedReservedData& other) {
  if (this == &other) return *this;
  Clear();
  ClearRegisterNames();
  CopyFrom(other);
  return *this;
}

CExtendedReservedData::~CExtendedReservedData() { Discard(); }

// Expects empty lists, since it appends. A package whose Clone returns null is left out of the
// copy.
void CExtendedReservedData::CopyFrom(const CExtendedReservedData& o) {
  Changed = o.Changed;
  for (size_t b = 0; b < kErdBlockCount; ++b)
    for (const ErdEntry* e : o.Entries[b]) Entries[b].push_back(new ErdEntry(*e));
  for (size_t t = 0; t < kRegisterTableCount; ++t)
    for (const std::wstring* name : o.NameTables[t]) NameTables[t].push_back(new std::wstring(*name));
  for (const CErdBase* p : o.Packages)
    if (CErdBase* copy = p->Clone()) Packages.push_back(copy);
  for (const CConsumerID* c : o.ConsumerIds)
    if (CErdBase* copy = c->Clone()) ConsumerIds.push_back(static_cast<CConsumerID*>(copy));
  ProcessorType = o.ProcessorType;
}

// Empties the lists after deleting, so a second call finds nothing to free. Name tables are left
// alone, which lets Clear keep them for refilling while Discard drops them as well.
void CExtendedReservedData::DeleteContents() {
  for (ErdEntryList& list : Entries) {
    for (ErdEntry* e : list) delete e;
    list.clear();
  }
  for (CErdBase* p : Packages) delete p;
  Packages.clear();
  for (CConsumerID* c : ConsumerIds) delete c;
  ConsumerIds.clear();
}

void CExtendedReservedData::Discard() {
  DeleteContents();
  ClearRegisterNames();
  Changed = false;
}

void CExtendedReservedData::Clear() {
  DeleteContents();
  Changed = false;
}

void CExtendedReservedData::ClearRegisterNames() {
  for (RegisterNameTable& table : NameTables) ClearNameTable(table);
}

// Takes ownership of the entry. Nothing looks for an earlier entry with the same field id, so
// duplicates stay, in the order they were added.
void CExtendedReservedData::AddEntry(ErdBlockIndex block, ErdEntry* entry) {
  Entries[block].push_back(entry);
  Changed = true;
}

// The text is stored even when no family matches, so a false return does not mean the old
// processor was kept.
bool CExtendedReservedData::SetProcessorText(std::wstring text) {
  ProcessorType = std::move(text);
  return SetProcessorType(ProcessorType);
}

// Does not store the text; SetProcessorText does that. Empty text gives the common names alone,
// and an unknown processor returns false with the tables already emptied. Existing entries keep
// their numeric field ids, which from then on are looked up in the new tables.
bool CExtendedReservedData::SetProcessorType(const std::wstring& text) {
  ClearRegisterNames();
  if (text.empty()) {
    BuildCommonRegisterNames(*this);
    return true;
  }
  std::wstring upper = Upper(text);
  for (const ProcessorFamily& f : kProcessorFamilies) {
    if (Upper(f.Name) != upper) continue;
    if (f.Family) {
      f.Family(*this);
      BuildCommonRegisterNames(*this);
    }
    return true;
  }
  return false;
}

bool CExtendedReservedData::IsZelk92xProcessor() const {
  return ProcessorType.find(L"Zelk92x") != std::wstring::npos || ProcessorType.find(L"Zelk92X") != std::wstring::npos;
}

// A non-empty block takes 8 fixed bytes plus two 4-byte words per entry, so three entries give 8 +
// 24 = 32. The consumer ids share one package: its 12 bytes are the same fixed 8 plus the word
// that holds their count.
uint32_t CExtendedReservedData::GetSize() const {
  uint32_t size = 0;
  for (const ErdEntryList& list : Entries)
    if (!list.empty()) size += 8 + 8 * static_cast<uint32_t>(list.size());
  for (const CErdBase* p : Packages) size += p->PackageSize();
  if (!ConsumerIds.empty()) {
    size += 12;
    for (const CConsumerID* c : ConsumerIds) size += c->PackageSize();
  }
  return size;
}

// Appends to out and keeps no pointer to the new packages, so they are the caller's to free. The
// order is setting blocks, then the single consumer id package, then the other packages as stored.
void CExtendedReservedData::MakeReservedPackages(std::list<CReservedPackageData*>& out, bool imageMapsInBlocks) {
  for (size_t b = 0; b < kErdBlockCount; ++b) {
    if (Entries[b].empty()) continue;
    auto* package = new CReservedPackageData;
    package->SetPackageId(ExtendedTagTable[ErdBlockTable[b].TagRow].PackageId);
    WordList& words = package->GetDataList();
    for (const ErdEntry* e : Entries[b]) {
      words.push_back(new std::wstring(FormatHex32(e->FieldId)));
      words.push_back(new std::wstring(FormatHex32(e->Value)));
    }
    out.push_back(package);
    Changed = true;
  }
  if (!ConsumerIds.empty()) {
    auto* package = new CReservedPackageData;
    package->SetPackageId(FormatHex32(kConsumerIdPackageId));
    package->AddData(new std::wstring(FormatHex32(static_cast<uint32_t>(ConsumerIds.size()))),
                     new std::wstring(L"num CIDs"));
    for (CConsumerID* c : ConsumerIds) c->ToReservedPackage(*package);
    out.push_back(package);
  }
  for (CErdBase* p : Packages) {
    auto* package = new CReservedPackageData;
    if (p->GetTypeCode() == 'z' && imageMapsInBlocks) {
      // The kept package holds byte addresses; the emitted copy counts 512-byte blocks.
      CImageMaps copy;
      copy = static_cast<const CImageMaps&>(*p);
      for (CImageMapInfo* map : copy.GetMapList()) {
        std::wstring& lo = *map->GetFieldValues()[CImageMapInfo::kFlashAddressLo];
        // Read as 64 bits before the shift, so an address past 4 GiB still fits the 32-bit field:
        // 0x100000000 becomes 0x800000. The cast holds for addresses below 2 TiB.
        lo = FormatHex32(static_cast<uint32_t>(TextToQword(lo) >> 9));
      }
      copy.ToReservedPackage(*package);
    } else {
      p->ToReservedPackage(*package);
    }
    out.push_back(package);
  }
}

// Removes the first package of type 'p' and its pid from the consumer ids, and returns the bytes
// saved, or 0 if there is no such package. A 40-byte package whose pid two consumers list gives 40
// + 4 + 4 = 48.
uint32_t CExtendedReservedData::RemoveGppInitialization() {
  auto it = std::find_if(Packages.begin(), Packages.end(), [](const CErdBase* p) { return p->GetTypeCode() == 'p'; });
  if (it == Packages.end()) return 0;
  // Copied out before the delete, because the consumer lists are searched for it after the package
  // is gone.
  const std::wstring pid = static_cast<CGPPInitialization*>(*it)->GetPidText();
  uint32_t removed = (*it)->PackageSize();
  delete *it;
  Packages.erase(it);
  for (CConsumerID* c : ConsumerIds) {
    std::vector<std::wstring*>& pids = c->GetPidList();
    auto found = std::find_if(pids.begin(), pids.end(), [&](const std::wstring* s) { return *s == pid; });
    if (found == pids.end()) continue;
    delete *found;
    pids.erase(found);
    removed += 4;
  }
  return removed;
}
