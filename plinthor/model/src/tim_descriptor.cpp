/*
 * Owns the images, reserved packages, keys and signature data of a descriptor and computes the
 * sizes of its binary parts. Copying clones the owned objects into a target that ClearAll has
 * emptied first. Images are linked by the id name of their successor, and RelinkImages rebuilds
 * those links from list order. The size methods rely on the counts in Header, so these must be
 * filled in before the sizes mean anything. FillDigitalSignatureRecord brings the public numbers
 * of the signing key into the record that is later written out.
 */
#include "plinthor/model/tim_descriptor.h"

#include <algorithm>

namespace kl = key_layout;

namespace {

// The first n entries of a word list into words; entries it lacks leave their words as they are.
void CopyWords(const WordList& list, uint32_t* words, size_t n) {
  size_t i = 0;
  for (const std::wstring* word : list) {
    if (i == n) break;
    words[i++] = CTimLib::TextToDword(*word);
  }
}

}  // namespace

CTimDescriptor::CTimDescriptor() {
  Header.Reserved[0] = Header.Reserved[1] = 0xFFFFFFFF;
  SignatureRecord.HashAlgorithmID = 20;
}

// Delegates first so that the assignment, which begins by freeing what the target holds, works on
// a fully built object.
CTimDescriptor::CTimDescriptor(const CTimDescriptor& other) : CTimDescriptor() { *this = other; }

CTimDescriptor& CTimDescriptor::operator=(const CTimDescriptor& other) {
  if (this == &other) return *this;
  ClearAll();
  CopyFrom(other);
  return *this;
}

CTimDescriptor::~CTimDescriptor() { ClearAll(); }

// Appends to the lists and overwrites DtimKey without freeing anything, so the target has to be
// cleared beforehand, as operator= does.
void CTimDescriptor::CopyFrom(const CTimDescriptor& o) {
  Version = o.Version;
  Trusted = o.Trusted;
  IssueDate = o.IssueDate;
  OemUniqueId = o.OemUniqueId;
  BootFlashSignature = o.BootFlashSignature;
  ProcessorType = o.ProcessorType;
  WtmSaveStateFlashSignature = o.WtmSaveStateFlashSignature;
  WtmSaveStateFlashEntryAddress = o.WtmSaveStateFlashEntryAddress;
  WtmSaveStateBackUpEntryAddress = o.WtmSaveStateBackUpEntryAddress;
  Header = o.Header;
  for (const CImageDescription* image : o.Images) Images.push_back(new CImageDescription(*image));
  for (const CReservedPackageData* p : o.ReservedPackages) ReservedPackages.push_back(new CReservedPackageData(*p));
  ExtendedReservedData = o.ExtendedReservedData;
  // Keys are held through the base class; Clone keeps the actual RSA or ECC type, which a copy
  // made through CKey would lose.
  for (const CKey* key : o.Keys) Keys.push_back(key->Clone());
  DigitalSignature = o.DigitalSignature;
  SignatureRecord = o.SignatureRecord;
  DtimKey = o.DtimKey ? o.DtimKey->Clone() : nullptr;
  Changed = o.Changed;
  TimChanged = o.TimChanged;
}

void CTimDescriptor::Reset() {
  Version = L"0x030201";
  Trusted = false;
  IssueDate = L"0x08042008";
  OemUniqueId = L"0xFEDCBA98";
  BootFlashSignature = L"0x4D4D4308";
  WtmSaveStateFlashSignature = L"0x4D4D4308";
  WtmSaveStateFlashEntryAddress = L"0x00000000";
  WtmSaveStateBackUpEntryAddress = L"0x00000000";
  ProcessorType.clear();
  ExtendedReservedData.BindProcessorText(ProcessorType);
  ClearAll();
  MarkChanged();
}

void CTimDescriptor::ClearImages() {
  for (CImageDescription* image : Images) delete image;
  Images.clear();
}

void CTimDescriptor::ClearAll() {
  ClearImages();
  for (CReservedPackageData* p : ReservedPackages) delete p;
  ReservedPackages.clear();
  for (CKey* key : Keys) delete key;
  Keys.clear();
  delete DtimKey;
  // Reset to null so that a later call, such as the one in the destructor, does not delete the key
  // again.
  DtimKey = nullptr;
  ExtendedReservedData.Clear();
  DigitalSignature.Discard();
}

void CTimDescriptor::SetImages(const std::list<CImageDescription*>& images) {
  // Copies first: the list given may be this descriptor's own.
  std::list<CImageDescription*> copies;
  for (const CImageDescription* image : images) copies.push_back(new CImageDescription(*image));
  ClearImages();
  Images.swap(copies);
  MarkChanged();
}

void CTimDescriptor::EnableAllImages() {
  for (CImageDescription* image : Images) image->SetEnable(true);
}

void CTimDescriptor::SetProcessorType(std::wstring text) {
  ProcessorType = std::move(text);
  ExtendedReservedData.BindProcessorText(ProcessorType);
  MarkChanged();
}

// Takes ownership of the key. Passing the key already held keeps it alive, and passing null just
// drops the old one.
void CTimDescriptor::SetDtimKey(CKey* key) {
  if (key != DtimKey) delete DtimKey;
  DtimKey = key;
  MarkChanged();
}

void CTimDescriptor::SetChanged(bool changed) {
  Changed = TimChanged = changed;
  ExtendedReservedData.SetChanged(changed);
}

uint32_t CTimDescriptor::GetReservedDataSize() const {
  uint32_t size = 0;
  for (const CReservedPackageData* p : ReservedPackages) size += p->GetSize();
  // The 16 bytes are the two head words and the two-word end record that BuildReservedArea writes.
  // A package takes at least 8 bytes, so a zero sum means there are none and no frame is needed.
  return size > 0 ? size + 16 : 0;
}

uint32_t CTimDescriptor::GetReservedAreaSize() const {
  uint32_t own = GetReservedDataSize(), extended = ExtendedReservedData.GetSize();
  // The frame is counted once. With 36 own bytes, frame included, and 20 extended the area takes
  // 56; with no own packages and 20 extended it takes 36.
  return own == 0 && extended != 0 ? extended + 16 : own + extended;
}

// Works from the header's counts, not from the lists. Keys and the signature block take room only
// in a trusted descriptor.
uint32_t CTimDescriptor::GetTimSize() const {
  const TimVersionLayout& layout = FindTimVersionLayout(Header.Version);
  uint32_t size = kTimHeaderSize + Header.NumImages * layout.ImageEntrySize + Header.SizeOfReserved;
  if (Trusted) size += Header.NumKeys * layout.KeyEntrySize + kSignatureBlockSize;
  return size;
}

bool CTimDescriptor::FillDigitalSignatureRecord() {
  CKey* key = DigitalSignature.GetDsaKey();
  DigitalSignatureRecord& r = SignatureRecord;
  if (auto* ecc = dynamic_cast<CECCKey*>(key)) {
    // The record's head is the parser's; it must agree with the key.
    if (Header.Version < 0x30300 || !IsEcdsaAlgorithm(r.SignatureAlgorithmID)) return false;
    // Capped at the room the record has for one number; a 521-bit coordinate needs 17 words, since
    // 16 hold only 512 bits.
    size_t n = std::min(CKey::WordsFor(r.KeySize), kl::kEcdsaWords);
    CopyWords(ecc->GetPublicKeyCompXList(), r.Words, n);
    CopyWords(ecc->GetPublicKeyCompYList(), r.Words + kl::kEcdsaY, n);
    return true;
  }
  auto* rsa = dynamic_cast<CRSAKey*>(key);
  // Reached with null when there is no signing key too, because dynamic_cast passes null through.
  if (!rsa) return false;
  r.SignatureAlgorithmID = rsa->GetEncryptAlgorithmId();
  r.HashAlgorithmID = rsa->GetHashSize();
  r.KeySize = rsa->GetKeySize();
  size_t n = std::min<size_t>(r.KeySize / 32, kl::kRsaWords);
  CopyWords(rsa->GetPublicExponentList(), r.Words, n);
  CopyWords(rsa->GetSystemModulusList(), r.Words + kl::kRsaSecond, n);
  return true;
}

bool CTimDescriptor::AddImage(CImageDescription* image) {
  if (!image) return false;
  // Read before the insertion, so this is the previous tail and not the new image.
  CImageDescription* last = Images.empty() ? nullptr : Images.back();
  if (image->GetIdName() == L"TIMH")
    Images.push_front(image);
  else
    Images.push_back(image);
  image->SetNextIdName(L"<None>");
  if (last) last->SetNextIdName(image->GetIdName());
  MarkChanged();
  return true;
}

// Takes the image out of the list without deleting it, so the caller owns it afterwards.
bool CTimDescriptor::RemoveImage(CImageDescription* image) {
  auto it = std::find(Images.begin(), Images.end(), image);
  if (it == Images.end()) return false;
  // The predecessor inherits the link of the removed image: with A, B, C in a row, removing B
  // makes A point to C. This needs the iterator and so comes before the erase.
  if (it != Images.begin()) (*std::prev(it))->SetNextIdName(image->GetNextIdName());
  Images.erase(it);
  MarkChanged();
  return true;
}

// All links are cleared first, then each image but the last gets its successor's name, so the last
// one keeps <None>.
bool CTimDescriptor::RelinkImages() {
  for (CImageDescription* image : Images) image->SetNextIdName(L"<None>");
  for (auto it = Images.begin(); it != Images.end() && std::next(it) != Images.end(); ++it)
    (*it)->SetNextIdName((*std::next(it))->GetIdName());
  MarkChanged();
  return true;
}

// An index past the end yields the last image rather than null: with three images, 2 and 7 both
// give the third. Null means an empty list or a negative index.
CImageDescription* CTimDescriptor::GetImageAt(int index) {
  if (Images.empty() || index < 0) return nullptr;
  if (static_cast<size_t>(index) >= Images.size()) return Images.back();
  return *std::next(Images.begin(), index);
}
