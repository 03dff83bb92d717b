#include "plinthor/tim/image_builder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "plinthor/model/erd_init.h"
#include "plinthor/model/erd_lists.h"
#include "plinthor/store/package_store.h"
#include "plinthor/tim/image_crypto.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

void PutWord(std::vector<uint8_t>& out, size_t offset, uint32_t value) {
  for (int b = 0; b < 4; ++b) out[offset + b] = uint8_t(value >> (8 * b));
}

void AppendWord(std::vector<uint8_t>& out, uint32_t value) {
  size_t at = out.size();
  out.resize(at + 4);
  PutWord(out, at, value);
}

uint32_t GetWord(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::wstring Normalised(std::wstring path) {
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

constexpr size_t kCopyPiece = 8u << 20;

// Copies the rest of an open file to `write` in pieces of at most 8 MiB.
template <typename Write>
bool CopyInPieces(FILE* in, int64_t length, Write write) {
  std::vector<uint8_t> buffer(size_t(std::min<int64_t>(length, int64_t(kCopyPiece))));
  while (length > 0) {
    size_t piece = size_t(std::min<int64_t>(length, int64_t(kCopyPiece)));
    std::fill(buffer.begin(), buffer.begin() + long(piece), uint8_t(0xFF));
    if (std::fread(buffer.data(), 1, piece, in) != piece && std::ferror(in)) return false;
    if (!write(buffer.data(), piece)) return false;
    length -= int64_t(piece);
  }
  return true;
}

}  // namespace

uint8_t GetImageTypeCode(const std::wstring& type) {
  static const wchar_t* kTypes[] = {L"WM",    L"YAFFS",    L"UBIFS",      L"JFFS2",      L"RND",        L"SPARSE",
                                    L"LZMA",  L"LZMA2",    L"YAFFS_LZMA", L"UBIFS_LZMA", L"JFFS2_LZMA", L"RAW_LZMA"};
  for (size_t i = 0; i < std::size(kTypes); ++i)
    if (type == kTypes[i]) return uint8_t(i + 1);
  return 0;
}

uint32_t TimEntrySize(uint32_t version) {
  if (version >= 0x30101 && version <= 0x301FF) return 60;
  if (version >= 0x30200 && version <= 0x303FF) return 64;
  if (version == 0x30400) return 96;
  if (version >= 0x30500) return 108;
  return 0;
}

uint32_t HashAlgorithmNumber(std::wstring name) {
  for (wchar_t& c : name) c = wchar_t(std::towupper(wint_t(c)));
  if (name == L"SHA-160") return 20;
  if (name == L"SHA-256") return 32;
  if (name == L"SHA-512") return 64;
  return 0;
}

uint32_t SignatureAreaSize(uint32_t algorithm) { return IsEcdsaAlgorithm(algorithm) ? 632 : 256; }

uint32_t TimSizeWithoutSignature(uint32_t timSize, bool trusted, uint32_t algorithm) {
  return trusted ? timSize - SignatureAreaSize(algorithm) : timSize;
}

std::vector<uint8_t> MakeImageEntry(const CImageDescription& image, uint32_t version, int platformType,
                                    uint32_t imageSize) {
  uint32_t size = TimEntrySize(version);
  std::vector<uint8_t> entry(size, 0);
  if (size == 0) return entry;
  PutWord(entry, 0, CTimLib::TextToDword(image.GetImageId()));
  PutWord(entry, 4, CTimLib::TextToDword(image.GetNextImageId()));
  PutWord(entry, 8, CTimLib::TextToDword(image.GetFlashEntryAddress()));
  PutWord(entry, 12, CTimLib::TextToDword(image.GetLoadAddress()));
  PutWord(entry, 16, image.GetEraseSize() > 0 ? image.GetEraseSize() : imageSize);
  PutWord(entry, 20, image.GetImageSizeToHashValue());
  PutWord(entry, 24, HashAlgorithmNumber(image.GetHashAlgorithmId()));
  std::memcpy(entry.data() + 28, image.Hash, size <= 64 ? 32 : 64);
  if (size > 60) {
    uint32_t partition = image.GetPartitionNumber();
    // Platform 15 carries the image type in the partition word.
    if (platformType == 15) partition |= uint32_t(GetImageTypeCode(const_cast<CImageDescription&>(image).GetImageType())) << 4;
    PutWord(entry, size == 64 ? 60 : 92, partition);
  }
  return entry;
}

std::vector<uint8_t> MakeReservedArea(const std::list<CReservedPackageData*>& packages) {
  std::vector<uint8_t> out;
  if (packages.empty()) return out;
  AppendWord(out, 0x4F505448);  // 'OPTH'
  AppendWord(out, uint32_t(packages.size()) + 1);
  for (const CReservedPackageData* p : packages) {
    const WordList& data = p->GetDataList();
    AppendWord(out, CTimLib::TextToDword(p->GetPackageIdText()));
    AppendWord(out, 8 + 4 * uint32_t(data.size()));
    for (const std::wstring* word : data) AppendWord(out, CTimLib::TextToDword(*word));
  }
  AppendWord(out, 0x5465726D);  // 'Term'
  AppendWord(out, 8);
  return out;
}

std::vector<uint8_t> MakeSignatureHead(const DigitalSignatureRecord& source, uint32_t version) {
  DigitalSignatureRecord record = source;
  uint32_t algorithm = record.SignatureAlgorithmID;
  if (algorithm == 1) {
    // This algorithm's devices read the components most significant word first.
    size_t n = std::min<size_t>(record.KeySize / 32, key_layout::kRsaWords);
    std::reverse(record.Words, record.Words + n);
    std::reverse(record.Words + key_layout::kRsaSecond, record.Words + key_layout::kRsaSecond + n);
  }
  if (!IsEcdsaAlgorithm(algorithm) && version < 0x30300) record.KeySize /= 8;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  if (!IsEcdsaAlgorithm(algorithm)) return std::vector<uint8_t>(bytes, bytes + 556);
  // ECDSA: the head words, then only the public components; nothing else of the record.
  std::vector<uint8_t> head(180, 0);
  std::memcpy(head.data(), bytes, 44);
  size_t n = std::min<size_t>((size_t(record.KeySize) + 31) / 32, key_layout::kEcdsaWords);
  std::memcpy(head.data() + 44, record.Words, 4 * n);
  std::memcpy(head.data() + 112, record.Words + key_layout::kEcdsaY, 4 * n);
  return head;
}

std::vector<uint8_t> MakeSignatureArea(const DigitalSignatureRecord& record, const uint32_t* signature) {
  if (!IsEcdsaAlgorithm(record.SignatureAlgorithmID)) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(signature);
    return std::vector<uint8_t>(bytes, bytes + 256);
  }
  std::vector<uint8_t> area(632, 0);
  size_t n = std::min<size_t>((size_t(record.KeySize) + 31) / 32, key_layout::kEcdsaWords);
  for (size_t i = 0; i < n; ++i) {
    PutWord(area, 4 * i, signature[i]);
    PutWord(area, 68 + 4 * i, signature[n + i]);
  }
  return area;
}

void PrepareExtendedPackages(std::vector<CErdBase*>& packages, int platformType, uint32_t& sizeOfReserved) {
  if (platformType >= 13) {
    bool ppImage = false;
    for (CErdBase* p : packages)
      if (auto* maps = dynamic_cast<CImageMaps*>(p))
        for (CImageMapInfo* info : maps->GetMapList())
          if (CTimLib::TextToDword(*info->GetFieldValues()[CImageMapInfo::kImageType]) == 3) ppImage = true;
    if (ppImage) {
      for (CErdBase* p : packages) {
        if (auto* ddr = dynamic_cast<CDDRInitialization*>(p)) {
          sizeOfReserved -= ddr->GetInstructions().RemovePpEntries();
          break;
        }
      }
    }
  }
  for (auto it = packages.begin(); it != packages.end();) {
    if (auto* vendor = dynamic_cast<CVendorDDRInitialization*>(*it)) {
      sizeOfReserved -= vendor->PackageSize();
      delete vendor;
      it = packages.erase(it);
    } else {
      ++it;
    }
  }
}

uint32_t SignedTimLength(uint32_t signLength, uint32_t sizeWithoutSignature, uint32_t presentLength,
                         uint32_t* readLength) {
  uint32_t length = signLength;
  *readLength = std::min(signLength, presentLength);
  if (signLength == sizeWithoutSignature) {
    length = std::max(signLength, presentLength);
    *readLength = presentLength;
  }
  return uint32_t((uint64_t(length) + 3) & ~uint64_t(3));
}

bool WriteTimHashFile(const std::wstring& unsignedTim, const std::wstring& hashFile) {
  FILE* in = plinthor::OpenFile(unsignedTim, "rb");
  if (!in) {
    PrintLog(L"Could not open %s , it maybe not exist\n", unsignedTim.c_str());
    return false;
  }
  int64_t length = plinthor::StreamLength(in);
  std::vector<uint8_t> tim(size_t(std::max<int64_t>(length, 0)));
  bool ok = length >= 0 && std::fread(tim.data(), 1, tim.size(), in) == tim.size();
  std::fclose(in);
  if (!ok || tim.size() < kTimHeaderSize) return false;
  uint32_t version = GetWord(tim.data()), entrySize = TimEntrySize(version);
  uint32_t keySize = version < 0x30300 ? 560 : version < 0x30400 ? 564 : 596;
  uint64_t head = kTimHeaderSize + uint64_t(GetWord(tim.data() + 44)) * entrySize +
                  uint64_t(GetWord(tim.data() + 48)) * keySize + GetWord(tim.data() + 52);
  if (entrySize == 0 || GetWord(tim.data() + 44) == 0 || head + 8 > tim.size()) return false;
  // The unsigned TIM is the TIM without its signature: its length is the size without signature.
  uint32_t signLength = GetWord(tim.data() + kTimHeaderSize + 20), read = 0;
  uint32_t present = uint32_t(tim.size());
  std::vector<uint8_t> signedBytes(SignedTimLength(signLength, present, present, &read), 0);
  std::memcpy(signedBytes.data(), tim.data(), read);
  uint32_t hashLength = GetWord(tim.data() + head + 4);
  uint8_t digest[64];
  if (!HashBuffer(signedBytes.data(), signedBytes.size(), HashNameFromSize(hashLength), digest)) return false;
  FILE* out = plinthor::OpenFile(hashFile, "wb");
  if (!out) {
    PrintLog(L"Could not open %s , it maybe not exist\n", hashFile.c_str());
    return false;
  }
  ok = std::fwrite(digest, 1, hashLength, out) == hashLength;
  return std::fclose(out) == 0 && ok;
}

bool PrependImageIdToFile(const std::wstring& source, const std::wstring& target, const std::wstring& imageId) {
  FILE* in = plinthor::OpenFile(source, "rb");
  if (!in) {
    PrintLog(L"Could not open %s , it maybe not exist\n", source.c_str());
    return false;
  }
  FILE* out = plinthor::OpenFile(target, "wb");
  if (!out) {
    std::fclose(in);
    PrintLog(L"Could not open %s , it maybe not exist\n", target.c_str());
    return false;
  }
  uint8_t id[4];
  uint32_t value = CTimLib::TextToDword(imageId);
  for (int b = 0; b < 4; ++b) id[b] = uint8_t(value >> (8 * b));
  bool ok = std::fwrite(id, 1, 4, out) == 4 &&
            CopyInPieces(in, plinthor::StreamLength(in),
                         [&](const uint8_t* p, size_t n) { return std::fwrite(p, 1, n, out) == n; });
  std::fclose(in);
  if (std::fclose(out) != 0) ok = false;
  return ok;
}

bool CImageBuilder::IsInTempFolder(const std::wstring& path) const {
  if (BaseFolder.empty()) return false;
  return Normalised(path).find(Normalised(BaseFolder + L"\\temp\\")) != std::wstring::npos;
}

bool CImageBuilder::WriteTim(const void* data, size_t size) {
  if (TimStoreHeld()) return GetPackageStore().Write(TimPath, data, 1, size);
  if (!TimFile) {
    TimFile = plinthor::OpenFile(TimPath, "ab+");
    if (!TimFile) return false;
  }
  return size == 0 || std::fwrite(data, 1, size, TimFile) == size;
}

void CImageBuilder::CloseTim() {
  if (TimFile) std::fclose(TimFile);
  TimFile = nullptr;
}

bool CImageBuilder::ProcessTimImage(CImageDescription& image, const uint8_t* header, uint32_t version,
                                    uint32_t timSize, bool trusted, bool dkbMode, uint32_t signatureAlgorithm,
                                    const std::wstring& outputPath, uint32_t& sizeWithoutSignature,
                                    uint32_t& signLength) {
  if (TimEntrySize(version) == 0) return false;
  image.SetImageSize(timSize);
  if (version >= 0x30400) PrintStdout(L"Tim file name is %s\n", image.GetImagePath().c_str());
  CloseTim();
  TimPath = outputPath.empty() ? image.GetImagePath() : outputPath;
  if (TimStoreHeld()) {
    PackageStore& store = GetPackageStore();
    // The store may be open for writing only: it is reopened for update, as every writer does.
    store.Close();
    if (!store.Write(TimPath, "", 1, 0)) return false;
    if (dkbMode) store.ClearFirstBlock(TimPath);
  } else {
    TimFile = plinthor::OpenFile(TimPath, "wb");
  }
  if (!TimFile && !TimStoreHeld()) {
    if (version <= 0x301FF)
      MessageBoxPrintf(L"Save %s Blf file Failed,Errorcode:%d", TimPath.c_str(), errno);
    else if (version <= 0x303FF)
      PrintLog(L"open tim file is  failed\n");
    else
      PrintLog(L"Open Tim file failed\n");
    return false;
  }
  if (CTimLib::TextToDword(image.GetImageId()) != kTimIdentifier && image.GetImageType() != L"DTIM") return false;
  if (trusted) {
    // The signature area is left out of what is hashed and signed: it is filled after signing.
    sizeWithoutSignature = timSize - SignatureAreaSize(signatureAlgorithm);
    if (image.GetImageSizeToHashValue() > sizeWithoutSignature) image.SetImageSizeToHashValue(sizeWithoutSignature);
    signLength = image.GetImageSizeToHashValue();
  } else if (!dkbMode && (version < 0x30400 || !image.GetHashAlgorithmId().empty())) {
    image.SetImageSizeToHashValue(sizeWithoutSignature);
  }
  std::vector<uint8_t> entry = MakeImageEntry(image, version, PlatformType, timSize);
  std::fill(entry.begin() + 28, entry.begin() + 28 + (entry.size() <= 64 ? 32 : 64), uint8_t(0));  // the self-hash comes last
  return WriteTim(header, kTimHeaderSize) && WriteTim(entry.data(), entry.size());
}

bool CImageBuilder::HashImage(const std::wstring& path, bool storeHeld, CImageDescription& image) {
  uint32_t size = image.GetImageSizeToHashValue();
  if (size == 0) return true;
  if (!storeHeld) {
    FILE* f = plinthor::OpenFile(path, "rb");
    if (!f) return false;
    bool ok = CalcHash(f, image);
    std::fclose(f);
    return ok;
  }
  // Straight from the store: no copy of the image on disk.
  PackageStore& store = GetPackageStore();
  std::vector<uint8_t> buffer(size, 0xFF);
  uint32_t have = std::min(size, store.GetImageSize(path));
  if (store.Seek(path, 0, 0) != 0) return false;
  if (have && store.Read(path, buffer.data(), have) != int(have)) return false;
  return HashBuffer(buffer.data(), size, image.GetHashAlgorithmId(), image.Hash);
}

bool CImageBuilder::ProcessImage(CImageDescription& image, uint32_t version, bool fbfMode, bool trusted,
                                 bool dkbMode) {
  if (TimEntrySize(version) == 0) return false;
  if (!TimFile && !TimStoreHeld()) return false;  // the TIM's own entry comes first
  std::wstring path = image.GetImagePath();
  bool prefixed = image.GetImageType() == L"FBF" && !fbfMode;
  if (prefixed) {
    size_t dot = path.rfind(L'.');
    path = (dot == std::wstring::npos ? path : path.substr(0, dot)) + L"_h.bin";
  }
  bool storeHeld = IsInTempFolder(path);
  uint32_t size = 0;
  bool available = false;
  if (storeHeld) {
    available = GetPackageStore().ImageExists(path);
    size = GetPackageStore().GetImageSize(path);
  } else if (FILE* f = plinthor::OpenFile(path, "rb")) {
    int64_t length = plinthor::StreamLength(f);
    std::fclose(f);
    available = length >= 0;
    size = uint32_t(std::max<int64_t>(length, 0));
  }
  if (available && prefixed) size = size >= 4 ? size - 4 : 0;
  if (!available) {
    if (image.GetTimIncluded() < 1) {
      PrintLog(L"Error: Cannot open image file name %s\n", path.c_str());
      return false;
    }
    size = image.GetEraseSize();
  }
  image.SetImageSize(size);
  if ((image.GetImageType() == L"FBF" && fbfMode) || (!fbfMode && dkbMode)) {
    if (!PrependID(image.GetImagePath(), image)) {
      PrintLog(L"PrependID failed\n");
      return false;
    }
  }
  if (image.GetImageSizeToHashValue() == 0xFFFFFFFFu) image.SetImageSizeToHashValue(size);
  if (trusted) {
    if (image.GetTimIncluded() >= 1 && (!available || !HashImage(path, storeHeld, image))) return false;
  } else if (!image.GetHashAlgorithmId().empty() && image.GetImageSizeToHashValue() > 0) {
    if (!available || !HashImage(path, storeHeld, image)) return false;
  }
  std::vector<uint8_t> entry = MakeImageEntry(image, version, PlatformType, size);
  return WriteTim(entry.data(), entry.size());
}

bool CImageBuilder::WriteKeyRecords(const std::list<CKey*>& keys, uint32_t numKeys, uint32_t version,
                                    int64_t signatureAlgorithm) {
  if (numKeys != keys.size()) return false;
  for (CKey* key : keys) {
    KeyRecord record{};
    key->ToKeyRecord(record);
    if (!GenerateKeyHash(record, version, signatureAlgorithm)) {
      PrintLog(L"Error: Generating the Key Hash has failed!\n");
      return false;
    }
    std::vector<uint8_t> entry = KeyEntryForTimVersion(record, version);
    if (!WriteTim(entry.data(), entry.size())) return false;
  }
  return true;
}

bool CImageBuilder::WriteReservedArea(const std::list<CReservedPackageData*>& packages, uint32_t sizeOfReserved) {
  std::vector<uint8_t> area = MakeReservedArea(packages);
  if (area.empty()) return true;
  if (!WriteTim(area.data(), area.size())) return false;
  return area.size() == sizeOfReserved;
}

bool CImageBuilder::WriteSignatureHead(const DigitalSignatureRecord& record, uint32_t version) {
  // The record's components must be digestible with its hash length; a failure is only told.
  KeyRecord key{};
  key.HashAlgorithmID = record.HashAlgorithmID;
  key.KeySize = record.KeySize;
  key.EncryptAlgorithmID = record.SignatureAlgorithmID;
  if (IsEcdsaAlgorithm(record.SignatureAlgorithmID)) {
    std::copy(record.Words, record.Words + 2 * key_layout::kEcdsaWords, key.Components);
  } else {
    std::copy(record.Words, record.Words + 2 * key_layout::kRsaWords, key.Components);
  }
  if (!GenerateKeyHash(key, version, -1)) PrintStdout(L"CalcHash failed in ProcessDsaInfo.\n");
  std::vector<uint8_t> head = MakeSignatureHead(record, version);
  if (!TimStoreHeld()) CloseTim();
  return WriteTim(head.data(), head.size());
}

int64_t CImageBuilder::PresentTimLength() {
  if (TimStoreHeld()) return GetPackageStore().GetImageSize(TimPath);
  if (TimFile) std::fflush(TimFile);
  FILE* f = plinthor::OpenFile(TimPath, "rb");
  if (!f) return -1;
  int64_t length = plinthor::StreamLength(f);
  std::fclose(f);
  return length;
}

bool CImageBuilder::ReadTim(uint8_t* buffer, size_t size) {
  if (size == 0) return true;
  if (TimStoreHeld()) {
    PackageStore& store = GetPackageStore();
    return store.Seek(TimPath, 0, 0) == 0 && store.Read(TimPath, buffer, size) == int(size);
  }
  FILE* f = plinthor::OpenFile(TimPath, "rb");
  if (!f) return false;
  size_t got = std::fread(buffer, 1, size, f);
  int error = errno;
  std::fclose(f);
  if (got != size) {
    PrintLog(L"\nfread error:%d,%S\n", error, std::strerror(error));
    return false;
  }
  return true;
}

bool CImageBuilder::SignTim(CDigitalSignature& ds, const DigitalSignatureRecord& record, uint32_t signLength,
                            uint32_t sizeWithoutSignature) {
  if (TimFile) std::fflush(TimFile);
  int64_t present = PresentTimLength();
  if (present < 0) return false;
  uint32_t read = 0;
  uint32_t signedLength = SignedTimLength(signLength, sizeWithoutSignature, uint32_t(present), &read);
  std::vector<uint8_t> buffer;
  try {
    buffer.assign(signedLength, 0);
  } catch (const std::bad_alloc&) {
    PrintLog(L"  Error: Memory allocation for TimBuffer failed in EncryptTimImgWithRSA()!\n");
    return false;
  }
  if (!ReadTim(buffer.data(), read)) return false;
  std::wstring name = HashNameFromSize(record.HashAlgorithmID);
  if (IsEcdsaAlgorithm(record.SignatureAlgorithmID)) {
    if (!CalcEcdsaSign(ds, buffer.data(), buffer.size(), name, Signature)) {
      PrintLog(L"CalcEcdsaSign error in EncryptTimImgWithECDSA.\n");
      return false;
    }
    return true;
  }
  if (!RsaSignWithDsKey(ds, buffer.data(), buffer.size(), name, Signature)) return false;
  ReverseSignatureWords(Signature, record.SignatureAlgorithmID, ds.GetDsaKey()->GetKeySize());
  return true;
}

bool CImageBuilder::InstallDigitalSignature(const DigitalSignatureRecord& record) {
  std::vector<uint8_t> area = MakeSignatureArea(record, Signature);
  return WriteTim(area.data(), area.size());
}

bool CImageBuilder::UpdateTimSelfHash() {
  CloseTim();
  bool stored = TimStoreHeld();
  std::vector<uint8_t> tim;
  if (stored) {
    PackageStore& store = GetPackageStore();
    tim.resize(store.GetImageSize(TimPath));
    if (!store.ImageExists(TimPath) || store.Seek(TimPath, 0, 0) != 0 ||
        (!tim.empty() && store.Read(TimPath, tim.data(), tim.size()) != int(tim.size()))) {
      MessageBoxPrintf(L"Save %s Blf file Failed,Errorcode:%d", TimPath.c_str(), 0);
      return false;
    }
  } else {
    FILE* f = plinthor::OpenFile(TimPath, "rb");
    if (!f) {
      MessageBoxPrintf(L"Save %s Blf file Failed,Errorcode:%d", TimPath.c_str(), errno);
      return false;
    }
    int64_t length = plinthor::StreamLength(f);
    tim.resize(size_t(std::max<int64_t>(length, 0)));
    bool ok = length >= 0 && std::fread(tim.data(), 1, tim.size(), f) == tim.size();
    std::fclose(f);
    if (!ok) return false;
  }
  if (tim.size() < kTimHeaderSize + 60) return false;
  uint32_t version = GetWord(tim.data());
  const uint8_t* entry = tim.data() + kTimHeaderSize;
  std::wstring name = HashNameFromSize(GetWord(entry + 24));
  if (name.empty()) return true;  // no self-hash asked for
  uint32_t size = GetWord(entry + 20);
  size_t hashBytes = version < 0x30400 ? 32 : 64;
  if (size == 0) return true;
  std::vector<uint8_t> hashed(size, 0xFF);
  std::memcpy(hashed.data(), tim.data(), std::min<size_t>(size, tim.size()));
  uint8_t digest[64] = {};
  if (!HashBuffer(hashed.data(), size, name, digest)) return false;
  size_t at = kTimHeaderSize + 28;
  if (stored) {
    PackageStore& store = GetPackageStore();
    return store.Seek(TimPath, int64_t(at), 0) == 0 && store.Write(TimPath, digest, 1, hashBytes);
  }
  std::memcpy(tim.data() + at, digest, hashBytes);
  FILE* f = plinthor::OpenFile(TimPath, "wb");
  if (!f) {
    MessageBoxPrintf(L"Save %s Blf file Failed,Errorcode:%d", TimPath.c_str(), errno);
    return false;
  }
  bool ok = std::fwrite(tim.data(), 1, tim.size(), f) == tim.size();
  return std::fclose(f) == 0 && ok;
}

bool CImageBuilder::PrependID(const std::wstring& imagePath, const CImageDescription& image) {
  if (!image.GetEnable()) return true;
  std::wstring leaf = Normalised(imagePath);
  if (size_t slash = leaf.rfind(L'\\'); slash != std::wstring::npos) leaf = leaf.substr(slash + 1);
  if (size_t dot = leaf.rfind(L'.'); dot != std::wstring::npos) leaf = leaf.substr(0, dot);
  std::wstring name = image.GetIdName() == L"DKBI" ? L"Dkb.bin" : leaf + L"_h.bin";
  std::wstring entry = BaseFolder + L"\\temp\\" + name;
  FILE* in = plinthor::OpenFile(imagePath, "rb");
  if (!in) {
    PrintLog(L"Could not open %s , it maybe not exist\n", imagePath.c_str());
    return false;
  }
  std::wstring idText = image.GetImageId();
  uint32_t id = 0;
  if (!idText.empty() && idText[0] == L'0') {
    id = CTimLib::ParseDwordText(idText.c_str());
  } else {
    int value = 0;
    if (std::swscanf(idText.c_str(), L"%i", &value) == 1) id = uint32_t(value);
  }
  uint8_t idBytes[4];
  for (int b = 0; b < 4; ++b) idBytes[b] = uint8_t(id >> (8 * b));
  PackageStore& store = GetPackageStore();
  store.Close();  // reopened for update by the first write
  bool ok = store.Write(entry, idBytes, 1, 4) &&
            CopyInPieces(in, plinthor::StreamLength(in),
                         [&](const uint8_t* p, size_t n) { return store.Write(entry, p, 1, n); });
  std::fclose(in);
  if (!ok) PrintLog(L"Error: %s write error\n", entry.c_str());
  return ok;
}

namespace {
uint32_t HeaderWord(const uint8_t* header, int index) { return GetWord(header + 4 * index); }
enum HeaderIndex { kVersion = 0, kNumImages = 11, kNumKeys = 12, kSizeOfReserved = 13 };
}  // namespace

bool CImageBuilder::ProcessImages(const TimBuildParts& parts, bool fbfMode, bool trusted, bool dkbMode,
                                  const std::wstring& outputPath, uint32_t& signLength) {
  uint32_t version = HeaderWord(parts.Header, kVersion);
  if (HeaderWord(parts.Header, kNumImages) != parts.Images->size()) return false;
  if (TimEntrySize(version) == 0) return false;
  uint32_t algorithm = parts.SignatureRecord ? parts.SignatureRecord->SignatureAlgorithmID : 0;
  uint32_t sizeWithoutSignature = TimSizeWithoutSignature(parts.TimSize, trusted, algorithm);
  for (CImageDescription* image : *parts.Images) {
    bool ok = image->GetIdName().find(L"TIM") != std::wstring::npos
                  ? ProcessTimImage(*image, parts.Header, version, parts.TimSize, trusted, dkbMode, algorithm,
                                    outputPath, sizeWithoutSignature, signLength)
                  : ProcessImage(*image, version, fbfMode, trusted, dkbMode);
    if (!ok) return false;
  }
  if (TimFile) std::fflush(TimFile);
  return true;
}

bool CImageBuilder::WriteBody(const TimBuildParts& parts, bool fbfMode, bool trusted, bool dkbMode,
                              const std::wstring& outputPath, uint32_t& signLength) {
  auto fail = [&](const wchar_t* message) {
    PrintLog(L"%s", message);
    CloseTim();
    return false;
  };
  if (!ProcessImages(parts, fbfMode, trusted, dkbMode, outputPath, signLength)) return fail(L"\nProcessImages failed\n");
  int64_t dsAlgorithm = parts.Signature && parts.Signature->GetDsaKey()
                            ? int64_t(parts.Signature->GetDsaKey()->GetEncryptAlgorithmId())
                            : -1;
  if (trusted && !WriteKeyRecords(*parts.Keys, HeaderWord(parts.Header, kNumKeys), HeaderWord(parts.Header, kVersion),
                                  dsAlgorithm))
    return fail(L"ProcessKeyInfo failed\n");
  if (!WriteReservedArea(*parts.Reserved, HeaderWord(parts.Header, kSizeOfReserved)))
    return fail(L"ProcessReservedData failed\n");
  CloseTim();
  return true;
}

bool CImageBuilder::BuildParts(const TimBuildParts& parts, bool fbfMode, bool trusted, bool dkbMode) {
  uint32_t signLength = 0;
  if (!WriteBody(parts, fbfMode, trusted, dkbMode, L"", signLength)) return false;
  bool result = true;
  if (trusted) {
    const DigitalSignatureRecord& record = *parts.SignatureRecord;
    uint32_t sizeWithoutSignature = TimSizeWithoutSignature(parts.TimSize, true, record.SignatureAlgorithmID);
    result = WriteSignatureHead(record, HeaderWord(parts.Header, kVersion));
    CloseTim();
    result = result && SignTim(*parts.Signature, record, signLength, sizeWithoutSignature) &&
             InstallDigitalSignature(record);
  } else if (!dkbMode) {
    result = UpdateTimSelfHash();
  }
  CloseTim();
  return result;
}

bool CImageBuilder::BuildPartsWithoutSignature(const TimBuildParts& parts, const std::wstring& outputPath) {
  uint32_t signLength = 0;
  if (!WriteBody(parts, false, true, false, outputPath, signLength)) return false;
  TimPath = outputPath;
  bool ok = WriteSignatureHead(*parts.SignatureRecord, HeaderWord(parts.Header, kVersion));
  CloseTim();
  return ok;
}
