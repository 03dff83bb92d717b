/*
 * Serializes a descriptor in the order header, image entries, key entries, reserved area and
 * signature block, the last only when trusted, as are the keys. The version in the header selects
 * a layout row, which fixes the entry sizes and optional fields. GetTimOffsets derives the
 * position of each part from the header's counts, while WriteTimImage builds the parts and refuses
 * to finish if those counts disagree with the content. The header therefore has to be complete
 * before either is called.
 */
#include "plinthor/model/tim_layout.h"

#include <algorithm>
#include <cstring>

#include "plinthor/model/tim_descriptor.h"
#include "platform/winformat.h"

namespace kl = key_layout;

namespace {

// Overwrites four existing bytes, least significant first; the buffer must already reach to offset
// + 4.
void PutWord(std::vector<uint8_t>& out, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// n words of a number into the block's words from a word index; reversed: most significant
// word first.
void PutNumber(std::vector<uint8_t>& out, size_t wordIndex, std::vector<uint32_t> words, size_t n, bool reversed) {
  // Pads with zero words at the most significant end, or cuts, before any reversal. One word 5
  // with n = 3 becomes 5, 0, 0, or 0, 0, 5 when reversed.
  words.resize(n, 0);
  if (reversed) std::reverse(words.begin(), words.end());
  // The words start after the 44-byte head that TimSignatureBlock copies, so word index 1 lies at
  // byte 48.
  for (size_t i = 0; i < n; ++i) PutWord(out, 44 + 4 * (wordIndex + i), words[i]);
}

// The first n entries of a word list.
std::vector<uint32_t> ListWords(const WordList& list, size_t n) {
  std::vector<uint32_t> words;
  for (const std::wstring* word : list) {
    if (words.size() == n) break;
    words.push_back(CTimLib::TextToDword(*word));
  }
  return words;
}

// Does no range check; wordIndex + n must stay within Words, which the callers ensure by capping
// n.
std::vector<uint32_t> RecordWords(const DigitalSignatureRecord& r, size_t wordIndex, size_t n) {
  return std::vector<uint32_t>(r.Words + wordIndex, r.Words + wordIndex + n);
}

// ECDSA or RSA by the class of the signing key; without a key, by the record's algorithm.
bool SignatureIsEcdsa(const DigitalSignatureRecord& record, CDigitalSignature& signature) {
  CKey* key = signature.GetDsaKey();
  if (dynamic_cast<CECCKey*>(key)) return true;
  if (dynamic_cast<CRSAKey*>(key)) return false;
  return IsEcdsaAlgorithm(record.SignatureAlgorithmID);
}

// The position defines the code written to the image, counted from 1: WM is 1 and RAW_LZMA is 12.
// New types belong at the end, since an insertion would renumber those after it.
const wchar_t* const kImageTypes[] = {L"WM",    L"YAFFS",      L"UBIFS",      L"JFFS2",      L"RND",     L"SPARSE",
                                      L"LZMA",  L"LZMA2",      L"YAFFS_LZMA", L"UBIFS_LZMA", L"JFFS2_LZMA", L"RAW_LZMA"};

constexpr uint32_t kTypeInPartitionPlatform = 15;

}  // namespace

const TimVersionLayout& FindTimVersionLayout(uint32_t version) {
  for (const TimVersionLayout& row : TimVersionTable)
    if (version >= row.First && version <= row.Last) return row;
  return TimVersionTable[0];  // unreachable: the rows cover every version
}

// Gives the digest length in bytes, so SHA-256 yields 32. An unknown name yields 0, which
// TimImageEntry writes as it is.
uint32_t HashNameToBytes(std::wstring name) {
  std::wstring upper = CTimLib::MakeUpper(name, false);
  if (upper == L"SHA-160") return 20;
  if (upper == L"SHA-256") return 32;
  if (upper == L"SHA-512") return 64;
  return 0;
}

uint32_t ImageTypeCode(const std::wstring& type) {
  for (size_t i = 0; i < std::size(kImageTypes); ++i)
    if (type == kImageTypes[i]) return static_cast<uint32_t>(i + 1);
  return 0;
}

std::vector<uint8_t> TimImageEntry(const CImageDescription& d, const TimVersionLayout& layout, uint32_t platformType) {
  // Starts out as zeros, so bytes that no field below covers are written as zero.
  std::vector<uint8_t> entry(layout.ImageEntrySize, 0);
  PutWord(entry, 0, CTimLib::TextToDword(d.GetImageId()));
  PutWord(entry, 4, CTimLib::TextToDword(d.GetNextImageId()));
  PutWord(entry, 8, CTimLib::TextToDword(d.GetFlashEntryAddress()));
  PutWord(entry, 12, CTimLib::TextToDword(d.GetLoadAddress()));
  // A nonzero erase size takes the place of the image size in this field.
  PutWord(entry, 16, d.GetEraseSize() != 0 ? d.GetEraseSize() : d.GetImageSize());
  uint32_t toHash = d.GetImageSizeToHashValue();
  // 0xFFFFFFFF stands for hashing the whole image and is replaced by the real size.
  PutWord(entry, 20, toHash == 0xFFFFFFFF ? d.GetImageSize() : toHash);
  PutWord(entry, 24, HashNameToBytes(d.GetHashAlgorithmId()));
  std::memcpy(entry.data() + 28, d.Hash, layout.HashBytes);
  // Offset 0 holds the image id, so a zero here can mean that the layout has no partition field.
  if (layout.PartitionOffset) {
    uint32_t partition = d.GetPartitionNumber();
    // On this platform the type code shares the word with the partition number, which has the low
    // four bits: partition 2 with type UBIFS, code 3, gives 0x32.
    if (platformType == kTypeInPartitionPlatform)
      partition |= ImageTypeCode(const_cast<CImageDescription&>(d).GetImageType()) << 4;
    PutWord(entry, layout.PartitionOffset, partition);
  }
  return entry;
}

// The descriptor's own packages come first, then those generated from the extended data. The
// vector only borrows pointers; the generated packages belong to this function and may be deleted
// only after the area has been built from them.
std::vector<uint8_t> TimReservedArea(CTimDescriptor& descriptor, bool imageMapsInBlocks) {
  std::list<CReservedPackageData*> made;
  descriptor.GetExtendedReservedData().MakeReservedPackages(made, imageMapsInBlocks);
  std::vector<const CReservedPackageData*> packages(descriptor.GetReservedPackages().begin(),
                                                    descriptor.GetReservedPackages().end());
  packages.insert(packages.end(), made.begin(), made.end());
  std::vector<uint8_t> area = BuildReservedArea(packages);
  for (CReservedPackageData* p : made) delete p;
  return area;
}

// Head and public key come from the record, while the signature numbers come from the signature
// object. Words beyond the key's length stay zero.
std::vector<uint8_t> TimSignatureBlock(const DigitalSignatureRecord& record, CDigitalSignature& signature,
                                       uint32_t version) {
  std::vector<uint8_t> block(kSignatureBlockSize, 0);
  std::memcpy(block.data(), &record, 44);
  if (SignatureIsEcdsa(record, signature)) {
    size_t n = std::min(CKey::WordsFor(record.KeySize), kl::kEcdsaWords);
    PutNumber(block, 0, RecordWords(record, 0, n), n, false);
    PutNumber(block, kl::kEcdsaY, RecordWords(record, kl::kEcdsaY, n), n, false);
    PutNumber(block, kl::kEcdsaR, ListWords(signature.GetEcdsaSignatureRList(), n), n, false);
    PutNumber(block, kl::kEcdsaS, ListWords(signature.GetEcdsaSignatureSList(), n), n, false);
  } else {
    size_t n = std::min(CKey::WordsFor(record.KeySize), kl::kRsaWords);
    // The devices of this algorithm read every number most significant word first.
    bool reversed = record.SignatureAlgorithmID == 1;
    // Has to follow the memcpy, because it overwrites the size in bits that was copied with the
    // head: 2048 becomes 256.
    if (FindTimVersionLayout(version).RsaKeySizeInBytes) PutWord(block, 8, record.KeySize / 8);
    PutNumber(block, 0, RecordWords(record, 0, n), n, reversed);
    PutNumber(block, kl::kRsaSecond, RecordWords(record, kl::kRsaSecond, n), n, reversed);
    PutNumber(block, kl::kRsaSignature, ListWords(signature.GetRsaSignatureList(), n), n, reversed);
  }
  return block;
}

// Each offset is the previous one plus the size of the part before it. An untrusted descriptor has
// no key entries, so its reserved area begins where the keys would.
TimOffsets GetTimOffsets(CTimDescriptor& d) {
  const TimHeader& h = d.GetTimHeader();
  const TimVersionLayout& layout = FindTimVersionLayout(h.Version);
  TimOffsets o{};
  o.ImageEntries = kTimHeaderSize;
  o.KeyEntries = o.ImageEntries + h.NumImages * layout.ImageEntrySize;
  o.ReservedArea = o.KeyEntries + (d.GetTrusted() ? h.NumKeys * layout.KeyEntrySize : 0);
  o.SignatureBlock = o.ReservedArea + h.SizeOfReserved;
  o.Total = d.GetTimSize();
  // When trusted, the signature numbers at the end are left out, since a signature cannot cover
  // itself; the head and public key in front of them remain included.
  o.SignedLength = o.Total;
  if (d.GetTrusted())
    o.SignedLength -= SignatureIsEcdsa(d.GetSignatureRecord(), d.GetDigitalSignature()) ? kEcdsaSignatureBytes
                                                                                       : kRsaSignatureBytes;
  return o;
}

// On failure out may already hold the first parts of the image, so it is usable only when the
// result is true.
bool WriteTimImage(CTimDescriptor& d, const TimWriteOptions& options, std::vector<uint8_t>& out, std::wstring& error) {
  out.clear();
  const TimHeader& h = d.GetTimHeader();
  const TimVersionLayout& layout = FindTimVersionLayout(h.Version);
  if (!layout.Written) {
    error = platform::FormatW(L"TIM version 0x%08X is not supported", h.Version);
    return false;
  }
  // The parts that follow are located by this count, so a mismatch would shift all of them.
  if (h.NumImages != d.GetImages().size()) {
    error = platform::FormatW(L"NumImages %u differs from the %u images of the descriptor", h.NumImages,
                              static_cast<unsigned>(d.GetImages().size()));
    return false;
  }
  // An option given by the caller overrides the descriptor's flag for this write only;
  // GetTimOffsets and GetTimSize still go by the descriptor.
  const bool trusted = options.Trusted.value_or(d.GetTrusted());
  if (trusted && h.NumKeys != d.GetKeys().size()) {
    error = platform::FormatW(L"NumKeys %u differs from the %u keys of the descriptor", h.NumKeys,
                              static_cast<unsigned>(d.GetKeys().size()));
    return false;
  }

  // The header is copied as raw memory, so the struct's field order and size are the file format.
  const uint8_t* header = reinterpret_cast<const uint8_t*>(&h);
  out.assign(header, header + kTimHeaderSize);
  for (const CImageDescription* image : d.GetImages()) {
    std::vector<uint8_t> entry = TimImageEntry(*image, layout, options.PlatformType);
    out.insert(out.end(), entry.begin(), entry.end());
  }
  if (trusted) {
    size_t index = 0;
    for (CKey* key : d.GetKeys()) {
      KeyRecord record;
      key->ToKeyRecord(record);
      // The optional hook sees the record before it is encoded and can alter it or stop the write
      // by returning false.
      if (options.PrepareKeyRecord && !options.PrepareKeyRecord(index, *key, record)) {
        error = platform::FormatW(L"Key %u could not be prepared", static_cast<unsigned>(index));
        return false;
      }
      std::vector<uint8_t> entry = KeyEntryForTimVersion(record, h.Version);
      out.insert(out.end(), entry.begin(), entry.end());
      ++index;
    }
  }
  std::vector<uint8_t> area = TimReservedArea(d, options.ImageMapsInBlocks);
  // Checked before appending, because the signature block is located by SizeOfReserved. A single
  // package with three values needs 36 here.
  if (area.size() != h.SizeOfReserved) {
    error = platform::FormatW(L"The reserved area takes %u bytes, SizeOfReserved says %u",
                              static_cast<unsigned>(area.size()), h.SizeOfReserved);
    return false;
  }
  out.insert(out.end(), area.begin(), area.end());
  if (trusted) {
    std::vector<uint8_t> block = TimSignatureBlock(d.GetSignatureRecord(), d.GetDigitalSignature(), h.Version);
    out.insert(out.end(), block.begin(), block.end());
  }
  return true;
}
