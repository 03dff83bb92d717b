/*
 * Builds a TIM from a descriptor: it measures and hashes the listed images, writes the TIM's body,
 * then either signs it or puts a self-hash into it. BuildBinFile runs the whole path, while
 * BuildTimNoDsAndTimHash stops before the signature. The output is a disk file or an entry of the
 * package store, and the steps share it through TimPath and TimFile. Order matters: the TIM's own
 * entry creates the output before other images are processed, and the signature's head must be
 * written before the TIM is read back for signing, with the signature itself last.
 */
#include "plinthor/tim/image_builder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>

#include "plinthor/model/erd_init.h"
#include "plinthor/model/erd_lists.h"
#include "plinthor/store/image_place.h"
#include "plinthor/store/package_store.h"
#include "plinthor/tim/image_crypto.h"
#include "plinthor/util/byte_order.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

// PrependID looks for the last backslash alone, so forward slashes are converted first.
std::wstring Normalised(std::wstring path) {
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

constexpr size_t kCopyPiece = 8u << 20;

// Copies the rest of an open file to `write` in pieces of at most 8 MiB.
template <typename Write>
bool CopyInPieces(FILE* in, int64_t length, Write write) {
  // The buffer is no larger than the data, so small files do not cost 8 MiB. A file of 20 MiB goes
  // through it in pieces of 8, 8 and 4.
  std::vector<uint8_t> buffer(size_t(std::min<int64_t>(length, int64_t(kCopyPiece))));
  while (length > 0) {
    size_t piece = size_t(std::min<int64_t>(length, int64_t(kCopyPiece)));
    // If the file ends early without a read error, the missing bytes go out as 0xFF and the copy
    // still has the full length.
    std::fill(buffer.begin(), buffer.begin() + long(piece), uint8_t(0xFF));
    if (std::fread(buffer.data(), 1, piece, in) != piece && std::ferror(in)) return false;
    if (!write(buffer.data(), piece)) return false;
    length -= int64_t(piece);
  }
  return true;
}

}  // namespace

// Without Trusted the TIM has no signature area to leave out, and the full size is returned.
uint32_t GetTimSizeWithoutSignature(const CTimDescriptor& descriptor) {
  uint32_t size = descriptor.GetTimSize();
  if (descriptor.GetTimHeader().Trusted == 0) return size;
  return size - SignatureAreaSize(descriptor.GetSignatureRecord().SignatureAlgorithmID);
}

// Changes the descriptor's packages before sizes are computed, subtracting from sizeOfReserved
// what it takes away. The vector owns its packages: vendor DDR packages are deleted here, so
// pointers to them must not be kept.
void PrepareExtendedPackages(std::vector<CErdBase*>& packages, int platformType, uint32_t& sizeOfReserved) {
  // From platform 13 on, an image map with image type 3 makes the first DDR package lose its Pp
  // entries. Later DDR packages are left alone because the loop breaks after the first.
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
      // The size has to be read before the package is deleted.
      sizeOfReserved -= vendor->PackageSize();
      delete vendor;
      it = packages.erase(it);
    } else {
      ++it;
    }
  }
}

// Gives the length to hash or sign, and through readLength how many of those bytes come from the
// TIM; the caller zero-fills the rest. SignTim and WriteTimHashFile both use it, so the digest and
// the signature cover the same bytes.
uint32_t SignedTimLength(uint32_t signLength, uint32_t sizeWithoutSignature, uint32_t presentLength,
                         uint32_t* readLength) {
  uint32_t length = signLength;
  *readLength = std::min(signLength, presentLength);
  // When the whole unsigned TIM is to be signed, everything present is covered, even if it is
  // longer. With signLength 1000 and 1002 bytes present, 1002 are read and the result is 1004, two
  // zero bytes filling the last word. A shorter signLength of 500 is kept as it is.
  if (signLength == sizeWithoutSignature) {
    length = std::max(signLength, presentLength);
    *readLength = presentLength;
  }
  return uint32_t((uint64_t(length) + 3) & ~uint64_t(3));
}

// Finds everything it needs in the TIM's own bytes, with no descriptor: the version picks the
// entry sizes, the counts in the header give the offset of the signature record, and that record
// names the hash size.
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
  const TimVersionLayout& layout = FindTimVersionLayout(plinthor::Le32(tim.data()));
  // Offset of the signature record: header, image entries, key entries and reserved area. The sum
  // is made in 64 bits so that large counts in the file cannot wrap it below the size check.
  uint64_t head = kTimHeaderSize + uint64_t(plinthor::Le32(tim.data() + 44)) * layout.ImageEntrySize +
                  uint64_t(plinthor::Le32(tim.data() + 48)) * layout.KeyEntrySize + plinthor::Le32(tim.data() + 52);
  // At least one image entry is required because its word at 20, the size to hash, is read next.
  // The 8 bytes at head include the hash length at head + 4.
  if (!layout.Written || plinthor::Le32(tim.data() + 44) == 0 || head + 8 > tim.size()) return false;
  // The unsigned TIM is the TIM without its signature: its length is the size without signature.
  uint32_t signLength = plinthor::Le32(tim.data() + kTimHeaderSize + 20), read = 0;
  uint32_t present = uint32_t(tim.size());
  std::vector<uint8_t> signedBytes(SignedTimLength(signLength, present, present, &read), 0);
  std::memcpy(signedBytes.data(), tim.data(), read);
  uint32_t hashLength = plinthor::Le32(tim.data() + head + 4);
  uint8_t digest[64];
  // The name comes from the size in the record; when hashing fails the output file has not been
  // created yet.
  if (!HashBuffer(signedBytes.data(), signedBytes.size(), HashNameFromSize(hashLength), digest)) return false;
  FILE* out = plinthor::OpenFile(hashFile, "wb");
  if (!out) {
    PrintLog(L"Could not open %s , it maybe not exist\n", hashFile.c_str());
    return false;
  }
  ok = std::fwrite(digest, 1, hashLength, out) == hashLength;
  // Closing comes first in the expression so that it also happens after a failed write.
  return std::fclose(out) == 0 && ok;
}

// Writes the id as four bytes followed by the source's content. A failure during the copy leaves a
// partial target file.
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
  // Lowest byte first: 0x11223344 is written as 44 33 22 11.
  for (int b = 0; b < 4; ++b) id[b] = uint8_t(value >> (8 * b));
  bool ok = std::fwrite(id, 1, 4, out) == 4 &&
            CopyInPieces(in, plinthor::StreamLength(in),
                         [&](const uint8_t* p, size_t n) { return std::fwrite(p, 1, n, out) == n; });
  std::fclose(in);
  if (std::fclose(out) != 0) ok = false;
  return ok;
}

// With no base folder set, no path counts as stored and images are read from disk.
bool CImageBuilder::IsInTempFolder(const std::wstring& path) const {
  if (BaseFolder.empty()) return false;
  return plinthor::ImagePlace::Of(path, plinthor::StoreFolderOf(BaseFolder)).InStore();
}

// On disk the file is reopened in append mode when closed, so the steps may call CloseTim between
// them and still continue at its end. A write of size 0 still opens the file.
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
  // Clearing the pointer makes repeated calls harmless and lets WriteTim know it must reopen.
  TimFile = nullptr;
}

// Starts a fresh output and settles how many bytes of the TIM are hashed. In a trusted build it
// also sets signLength, which SignTim needs later. The caller's sizeWithoutSignature is used as
// given when the build is not trusted.
bool CImageBuilder::ProcessTimImage(CImageDescription& image, const CTimDescriptor& descriptor, bool trusted,
                                    bool dkbMode, const std::wstring& outputPath, uint32_t& sizeWithoutSignature,
                                    uint32_t& signLength) {
  uint32_t version = descriptor.GetTimHeader().Version;
  uint32_t timSize = descriptor.GetTimSize();
  if (!FindTimVersionLayout(version).Written) return false;
  image.SetImageSize(timSize);
  if (version >= 0x30400) PrintStdout(L"Tim file name is %s\n", image.GetImagePath().c_str());
  CloseTim();
  // An explicit output path wins over the path in the image entry, and TimPath then steers all
  // later reads and writes.
  TimPath = outputPath.empty() ? image.GetImagePath() : outputPath;
  if (TimStoreHeld()) {
    PackageStore& store = GetPackageStore();
    // The write opens the store for update when it is not so already.
    if (!store.Write(TimPath, "", 1, 0)) return false;
    if (dkbMode) store.ClearFirstBlock(TimPath);
  } else {
    // Truncates what an earlier build left; the later appends depend on starting from an empty
    // file.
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
    sizeWithoutSignature = timSize - SignatureAreaSize(descriptor.GetSignatureRecord().SignatureAlgorithmID);
    // Caps the size, which also resolves 0xFFFFFFFF. With a TIM of 3000 bytes and a signature area
    // of 512, that value becomes 2488, while a requested 1000 stays.
    if (image.GetImageSizeToHashValue() > sizeWithoutSignature) image.SetImageSizeToHashValue(sizeWithoutSignature);
    signLength = image.GetImageSizeToHashValue();
  } else if (!dkbMode && (version < 0x30400 || !image.GetHashAlgorithmId().empty())) {
    image.SetImageSizeToHashValue(sizeWithoutSignature);
  }
  // The TIM's own hash field stays zero: the self-hash of an untrusted TIM is taken over it.
  std::fill(std::begin(image.Hash), std::end(image.Hash), uint8_t(0));
  return true;
}

// Hashes the first GetImageSizeToHashValue bytes into image.Hash. A size of 0 succeeds and leaves
// the hash as it was.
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
  // If more bytes are to be hashed than the image has, the remainder counts as 0xFF: a size of
  // 1024 over an image of 1000 bytes hashes 24 of them.
  std::vector<uint8_t> buffer(size, 0xFF);
  uint32_t have = std::min(size, store.GetImageSize(path));
  if (store.Seek(path, 0, 0) != 0) return false;
  if (have && store.Read(path, buffer.data(), have) != int(have)) return false;
  return HashBuffer(buffer.data(), size, image.GetHashAlgorithmId(), image.Hash);
}

// Determines the image's size first, since the number of bytes to hash may depend on it, then
// writes the id-prefixed copy if one is wanted, and hashes last.
bool CImageBuilder::ProcessImage(CImageDescription& image, uint32_t version, bool fbfMode, bool trusted,
                                 bool dkbMode) {
  if (!FindTimVersionLayout(version).Written) return false;
  if (!TimFile && !TimStoreHeld()) return false;  // the TIM's own entry comes first
  std::wstring path = image.GetImagePath();
  // Outside fbfMode an FBF image is taken from its copy with the id in front, so b.fbf is looked
  // up as b_h.bin in the same folder.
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
  // The id's four bytes are not part of the image's size: a copy of 1004 bytes gives 1000, and one
  // shorter than the id gives 0.
  if (available && prefixed) size = size >= 4 ? size - 4 : 0;
  if (!available) {
    if (image.GetTimIncluded() < 1) {
      PrintLog(L"Error: Cannot open image file name %s\n", path.c_str());
      return false;
    }
    // A missing image with TimIncluded of at least 1 takes its erase size. It can pass only in an
    // untrusted build that asks for no hash, because both branches below refuse an unavailable
    // image they have to hash.
    size = image.GetEraseSize();
  }
  image.SetImageSize(size);
  if ((image.GetImageType() == L"FBF" && fbfMode) || (!fbfMode && dkbMode)) {
    if (!PrependID(image.GetImagePath(), image)) {
      PrintLog(L"PrependID failed\n");
      return false;
    }
  }
  // 0xFFFFFFFF stands for the whole image and must be replaced before HashImage, which takes the
  // number literally.
  if (image.GetImageSizeToHashValue() == 0xFFFFFFFFu) image.SetImageSizeToHashValue(size);
  // A trusted build decides by TimIncluded, whatever the algorithm field says; an untrusted one
  // decides by the algorithm and the size.
  if (trusted) {
    if (image.GetTimIncluded() >= 1 && (!available || !HashImage(path, storeHeld, image))) return false;
  } else if (!image.GetHashAlgorithmId().empty() && image.GetImageSizeToHashValue() > 0) {
    if (!available || !HashImage(path, storeHeld, image)) return false;
  }
  return true;
}

// Appends the part of the signature block that precedes the signature. It has to be in the output
// before SignTim reads it back, as it belongs to the signed bytes.
bool CImageBuilder::WriteSignatureHead(const CTimDescriptor& descriptor, const std::vector<uint8_t>& head) {
  // The record's components must be digestible with its hash length; a failure is only told.
  const DigitalSignatureRecord& record = descriptor.GetSignatureRecord();
  KeyRecord key{};
  key.HashAlgorithmID = record.HashAlgorithmID;
  key.KeySize = record.KeySize;
  key.EncryptAlgorithmID = record.SignatureAlgorithmID;
  // The two algorithm families fill a different number of words, so the copy length follows the
  // record's algorithm.
  if (IsEcdsaAlgorithm(record.SignatureAlgorithmID)) {
    std::copy(record.Words, record.Words + 2 * key_layout::kEcdsaWords, key.Components);
  } else {
    std::copy(record.Words, record.Words + 2 * key_layout::kRsaWords, key.Components);
  }
  if (!GenerateKeyHash(key, descriptor.GetTimHeader().Version, -1)) PrintStdout(L"CalcHash failed in ProcessDsaInfo.\n");
  if (!TimStoreHeld()) CloseTim();
  return WriteTim(head.data(), head.size());
}

int64_t CImageBuilder::PresentTimLength() {
  if (TimStoreHeld()) return GetPackageStore().GetImageSize(TimPath);
  // The length is taken through a second handle, which would not see bytes still buffered in
  // TimFile.
  if (TimFile) std::fflush(TimFile);
  FILE* f = plinthor::OpenFile(TimPath, "rb");
  if (!f) return -1;
  int64_t length = plinthor::StreamLength(f);
  std::fclose(f);
  return length;
}

// Reads from the beginning of the TIM whatever was written last, and counts a short read as a
// failure.
bool CImageBuilder::ReadTim(uint8_t* buffer, size_t size) {
  if (size == 0) return true;
  if (TimStoreHeld()) {
    PackageStore& store = GetPackageStore();
    return store.Seek(TimPath, 0, 0) == 0 && store.Read(TimPath, buffer, size) == int(size);
  }
  FILE* f = plinthor::OpenFile(TimPath, "rb");
  if (!f) return false;
  size_t got = std::fread(buffer, 1, size, f);
  // Saved at once because fclose may change errno before it is printed.
  int error = errno;
  std::fclose(f);
  if (got != size) {
    PrintLog(L"\nfread error:%d,%S\n", error, std::strerror(error));
    return false;
  }
  return true;
}

// Reads the TIM back as it was written and signs those bytes, leaving the result in Signature.
// Nothing is written to the TIM here; InstallDigitalSignature does that.
bool CImageBuilder::SignTim(CTimDescriptor& descriptor, uint32_t signLength, bool ecdsa) {
  if (TimFile) std::fflush(TimFile);
  int64_t present = PresentTimLength();
  if (present < 0) return false;
  uint32_t read = 0;
  uint32_t signedLength = SignedTimLength(signLength, GetTimSizeWithoutSignature(descriptor), uint32_t(present), &read);
  std::vector<uint8_t> buffer;
  try {
    // The zero fill matters: ReadTim supplies only the first read bytes, and the padding up to
    // signedLength is signed along with them.
    buffer.assign(signedLength, 0);
  } catch (const std::bad_alloc&) {
    PrintLog(L"  Error: Memory allocation for TimBuffer failed in EncryptTimImgWithRSA()!\n");
    return false;
  }
  if (!ReadTim(buffer.data(), read)) return false;
  std::wstring name = HashNameFromSize(descriptor.GetSignatureRecord().HashAlgorithmID);
  if (!ecdsa) return RsaSignWithDsKey(descriptor, buffer.data(), buffer.size(), name);
  if (!CalcEcdsaSign(descriptor, buffer.data(), buffer.size(), name)) {
    PrintLog(L"CalcEcdsaSign error in EncryptTimImgWithECDSA.\n");
    return false;
  }
  return true;
}

bool CImageBuilder::EncryptTimImgWithRSA(CTimDescriptor& descriptor, uint32_t signLength) {
  return SignTim(descriptor, signLength, false);
}

bool CImageBuilder::EncryptTimImgWithECDSA(CTimDescriptor& descriptor, uint32_t signLength) {
  return SignTim(descriptor, signLength, true);
}

bool CImageBuilder::RsaSignWithDsKey(CTimDescriptor& descriptor, const uint8_t* data, size_t length,
                                     const std::wstring& name) {
  // The leading :: selects the free function; without it the name would resolve to this member.
  return ::RsaSignWithDsKey(descriptor.GetDigitalSignature(), data, length, name, Signature);
}

bool CImageBuilder::CalcEcdsaSign(CTimDescriptor& descriptor, const uint8_t* data, size_t length,
                                  const std::wstring& name) {
  return ::CalcEcdsaSign(descriptor.GetDigitalSignature(), data, length, name, Signature);
}

// Builds the full signature block but writes only its last area bytes, because WriteSignatureHead
// has already written those in front. For a block of 1000 bytes and an area of 256, bytes 744 to
// 999 go out.
bool CImageBuilder::InstallDigitalSignature(CTimDescriptor& descriptor) {
  const DigitalSignatureRecord& record = descriptor.GetSignatureRecord();
  std::vector<uint8_t> block =
      TimSignatureBlock(record, descriptor.GetDigitalSignature(), descriptor.GetTimHeader().Version);
  size_t area = SignatureAreaSize(record.SignatureAlgorithmID);
  return WriteTim(block.data() + block.size() - area, area);
}

// Works on the finished TIM: the first image entry names the size at 20 and the algorithm at 24,
// and the digest goes to 28. ProcessTimImage zeroed that field before the body was written, so the
// digest is taken with the field at zero.
bool CImageBuilder::UpdateTimSelfHash() {
  // The file is read through a new handle, so buffered bytes must be on disk first.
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
  uint32_t version = plinthor::Le32(tim.data());
  const uint8_t* entry = tim.data() + kTimHeaderSize;
  std::wstring name = HashNameFromSize(plinthor::Le32(entry + 24));
  if (name.empty()) return true;  // no self-hash asked for
  uint32_t size = plinthor::Le32(entry + 20);
  // The hash field is 32 bytes wide before version 0x30400 and 64 from there on.
  size_t hashBytes = version < 0x30400 ? 32 : 64;
  if (size == 0) return true;
  std::vector<uint8_t> hashed(size, 0xFF);
  std::memcpy(hashed.data(), tim.data(), std::min<size_t>(size, tim.size()));
  // Zeroed because the whole field is written: a 32-byte digest in a 64-byte field is followed by
  // 32 zero bytes.
  uint8_t digest[64] = {};
  if (!HashBuffer(hashed.data(), size, name, digest)) return false;
  size_t at = kTimHeaderSize + 28;
  if (stored) {
    PackageStore& store = GetPackageStore();
    // In the store the field is patched in place, whereas a disk file is rewritten whole below.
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

// Writes a copy of the image with its id in front into the store, named after the image's file:
// boot.img becomes boot_h.bin. A disabled image is skipped and counts as done.
bool CImageBuilder::PrependID(const std::wstring& imagePath, const CImageDescription& image) {
  if (!image.GetEnable()) return true;
  std::wstring leaf = Normalised(imagePath);
  if (size_t slash = leaf.rfind(L'\\'); slash != std::wstring::npos) leaf = leaf.substr(slash + 1);
  if (size_t dot = leaf.rfind(L'.'); dot != std::wstring::npos) leaf = leaf.substr(0, dot);
  std::wstring name = image.GetIdName() == L"DKBI" ? L"Dkb.bin" : leaf + L"_h.bin";
  std::wstring entry = plinthor::ImagePlace::Entry(plinthor::StoreFolderOf(BaseFolder), name).Path();
  FILE* in = plinthor::OpenFile(imagePath, "rb");
  if (!in) {
    PrintLog(L"Could not open %s , it maybe not exist\n", imagePath.c_str());
    return false;
  }
  std::wstring idText = image.GetImageId();
  uint32_t id = 0;
  // Text starting with 0 goes to ParseDwordText; other text is read as a signed number, so -5
  // becomes 0xFFFFFFFB. Text that is not a number leaves the id at 0.
  if (!idText.empty() && idText[0] == L'0') {
    id = CTimLib::ParseDwordText(idText.c_str());
  } else {
    int value = 0;
    if (std::swscanf(idText.c_str(), L"%i", &value) == 1) id = uint32_t(value);
  }
  uint8_t idBytes[4];
  for (int b = 0; b < 4; ++b) idBytes[b] = uint8_t(id >> (8 * b));
  PackageStore& store = GetPackageStore();
  bool ok = store.Write(entry, idBytes, 1, 4) &&
            CopyInPieces(in, plinthor::StreamLength(in),
                         [&](const uint8_t* p, size_t n) { return store.Write(entry, p, 1, n); });
  std::fclose(in);
  if (!ok) PrintLog(L"Error: %s write error\n", entry.c_str());
  return ok;
}

bool CImageBuilder::ProcessImages(CTimDescriptor& descriptor, bool fbfMode, bool trusted, bool dkbMode,
                                  const std::wstring& outputPath, uint32_t& signLength) {
  const TimHeader& header = descriptor.GetTimHeader();
  // The header's count and the list must agree, since the header is what a reader of the TIM goes
  // by.
  if (header.NumImages != descriptor.GetImages().size()) return false;
  if (!FindTimVersionLayout(header.Version).Written) return false;
  uint32_t sizeWithoutSignature = GetTimSizeWithoutSignature(descriptor);
  for (CImageDescription* image : descriptor.GetImages()) {
    // An id name containing TIM marks the TIM's own entry. It has to stand before the other
    // entries in the list, because ProcessImage refuses to run until the output is open.
    bool ok = image->GetIdName().find(L"TIM") != std::wstring::npos
                  ? ProcessTimImage(*image, descriptor, trusted, dkbMode, outputPath, sizeWithoutSignature, signLength)
                  : ProcessImage(*image, header.Version, fbfMode, trusted, dkbMode);
    if (!ok) return false;
  }
  return true;
}

// Checks and measures everything before composing the TIM in memory, so sizes and hashes are
// already in the descriptor when the bytes are made. The signature's head is handed back in head
// for the caller to append.
bool CImageBuilder::WriteBody(CTimDescriptor& descriptor, bool fbfMode, bool trusted, bool dkbMode,
                              const std::wstring& outputPath, uint32_t& signLength, std::vector<uint8_t>& head) {
  auto fail = [&](const wchar_t* message) {
    PrintLog(L"%s", message);
    CloseTim();
    return false;
  };
  if (!ProcessImages(descriptor, fbfMode, trusted, dkbMode, outputPath, signLength))
    return fail(L"\nProcessImages failed\n");
  const TimHeader& header = descriptor.GetTimHeader();
  // Keys are checked against the header's count only for a trusted TIM.
  if (trusted && header.NumKeys != descriptor.GetKeys().size()) return fail(L"ProcessKeyInfo failed\n");
  CKey* dsKey = descriptor.GetDigitalSignature().GetDsaKey();
  // -1 tells GenerateKeyHash that there is no signing key to go by.
  int64_t dsAlgorithm = dsKey ? int64_t(dsKey->GetEncryptAlgorithmId()) : -1;
  bool keyFailed = false;
  TimWriteOptions options;
  options.PlatformType = uint32_t(PlatformType);
  options.ImageMapsInBlocks = Address64 != 0;
  options.Trusted = trusted;
  // Called while the TIM is being composed. It notes its own failure in keyFailed, because
  // WriteTimImage returns the same false for keys and for the reserved area and the log needs to
  // tell them apart.
  options.PrepareKeyRecord = [&](size_t, CKey&, KeyRecord& record) {
    if (GenerateKeyHash(record, header.Version, dsAlgorithm)) return true;
    PrintLog(L"Error: Generating the Key Hash has failed!\n");
    keyFailed = true;
    return false;
  };
  std::vector<uint8_t> tim;
  std::wstring error;
  // The images and the version have been checked: what is left to fail is a key or the
  // reserved area's size.
  if (!WriteTimImage(descriptor, options, tim, error))
    return fail(keyFailed ? L"ProcessKeyInfo failed\n" : L"ProcessReservedData failed\n");
  // A trusted TIM is composed with its signature block at the end. Only what precedes the block is
  // written now; head takes the block without its signature area, which is filled after signing.
  size_t body = tim.size() - (trusted ? kSignatureBlockSize : 0);
  if (!WriteTim(tim.data(), body)) return fail(L"\nProcessImages failed\n");
  head.clear();
  if (trusted)
    head.assign(tim.begin() + long(body),
                tim.end() - long(SignatureAreaSize(descriptor.GetSignatureRecord().SignatureAlgorithmID)));
  CloseTim();
  return true;
}

// Prepares the packages, writes the body and then finishes the TIM: a trusted one gets its
// signature, another one its self-hash, and in dkbMode an untrusted one gets neither. With
// SkipBuild set it reports success without touching anything.
bool CImageBuilder::BuildBinFile(const std::wstring& baseFolder, CTimDescriptor& descriptor, uint32_t address64,
                                 int platformType, bool fbfMode, bool trusted, bool dkbMode) {
  if (SkipBuild) return true;
  // A reference into the header, so the adjusted size is in place before WriteBody computes the
  // TIM's size from it.
  uint32_t& sizeOfReserved = descriptor.GetTimHeader().SizeOfReserved;
  uint32_t before = sizeOfReserved;
  PrepareExtendedPackages(descriptor.GetExtendedReservedData().GetPackages(), platformType, sizeOfReserved);
  // When the pre-pass took the last packages, no reserved area is left, nor its head and end.
  if (sizeOfReserved != before && sizeOfReserved == 16 && descriptor.GetReservedAreaSize() == 0) sizeOfReserved = 0;
  Address64 = address64;
  PlatformType = platformType;
  BaseFolder = baseFolder;
  uint32_t signLength = 0;
  std::vector<uint8_t> head;
  // The empty output path sends the TIM to the path in its own image entry.
  if (!WriteBody(descriptor, fbfMode, trusted, dkbMode, L"", signLength, head)) return false;
  bool result = true;
  if (trusted) {
    const DigitalSignatureRecord& record = descriptor.GetSignatureRecord();
    WriteSignatureHead(descriptor, head);
    CloseTim();
    if (IsEcdsaAlgorithm(record.SignatureAlgorithmID)) {
      result = EncryptTimImgWithECDSA(descriptor, signLength);
    } else {
      result = EncryptTimImgWithRSA(descriptor, signLength);
      CKey* key = descriptor.GetDigitalSignature().GetDsaKey();
      // RSA results have their words reversed between signing and installing; ECDSA results are
      // installed as they come. Without a key the size passed is 0.
      if (result) ReverseSignatureWords(Signature, record.SignatureAlgorithmID, key ? key->GetKeySize() : 0);
    }
    result = result && InstallDigitalSignature(descriptor);
  } else if (!dkbMode) {
    // A TIM without its self-hash is refused by the devices: the failure is the build's.
    result = UpdateTimSelfHash();
  }
  CloseTim();
  return result;
}

// Writes a trusted TIM up to and including the signature's head, leaving the signature out.
// PrepareExtendedPackages is not run, so the packages go in as they are, and PlatformType and
// BaseFolder keep the values they had before the call.
bool CImageBuilder::BuildTimNoDsAndTimHash(uint32_t address64, CTimDescriptor& descriptor,
                                           const std::wstring& outputPath) {
  Address64 = address64;
  uint32_t signLength = 0;
  std::vector<uint8_t> head;
  if (!WriteBody(descriptor, false, true, false, outputPath, signLength, head)) return false;
  TimPath = outputPath;
  bool ok = WriteSignatureHead(descriptor, head);
  CloseTim();
  return ok;
}
