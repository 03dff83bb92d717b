// The TIM image builder: turns a TIM descriptor into a binary TIM file.
//
// A TIM is: the 56-byte header, one image entry per image (60, 64, 96 or 108 bytes by the TIM
// version), the key records (560, 564 or 596 bytes; trusted TIMs), the reserved area ('OPTH',
// package count + 1, the packages, 'Term', 8) and, for a trusted TIM, the digital-signature part:
// the head of the signature record (RSA: 556 bytes; ECDSA: 180 bytes, the algorithm, hash length
// and key size words, 32 zero bytes, public X and Y) and the signature (RSA: 256 bytes; ECDSA:
// R and S, 17 words each, then zeros to 632 bytes).
//
// Paths under "<base folder>\temp\" are entries of the image store BinFile.bin, not files: every
// part of such a TIM, and every read of such an image, goes through the store.
//
// The steps are methods, called in this order for one TIM: ProcessTimImage and ProcessImage per
// image in list order, WriteKeyRecords (trusted), WriteReservedArea, CloseTim,
// WriteSignatureHead, SignTim and InstallDigitalSignature (trusted), or UpdateTimSelfHash
// (untrusted, outside DKB mode).
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "plinthor/model/digital_signature.h"
#include "plinthor/model/erd_base.h"
#include "plinthor/model/image_description.h"
#include "plinthor/model/keys.h"
#include "plinthor/model/reserved_package_data.h"

inline constexpr uint32_t kTimHeaderSize = 56;
inline constexpr uint32_t kTimIdentifier = 0x54494D48;  // 'TIMH'

// The image type code of a Type text (whole and case-sensitive), 0 for any other text.
uint8_t GetImageTypeCode(const std::wstring& type);
// Image entry size by TIM version: 60, 64, 96 or 108; 0 for a version the builder does not write.
uint32_t TimEntrySize(uint32_t version);
// 20, 32 or 64 for an upper-cased "SHA-160", "SHA-256" or "SHA-512", else 0.
uint32_t HashAlgorithmNumber(std::wstring name);
// The bytes of the digital-signature part that the signature fills: 632 for ECDSA (5, 6), else 256.
uint32_t SignatureAreaSize(uint32_t algorithm);
// GetTimSizeWithoutSignature of a descriptor: its TIM size less the signature area when trusted.
uint32_t TimSizeWithoutSignature(uint32_t timSize, bool trusted, uint32_t algorithm);

// One image entry. `imageSize` goes into ImageSize unless the image has an erase size.
std::vector<uint8_t> MakeImageEntry(const CImageDescription& image, uint32_t version, int platformType,
                                    uint32_t imageSize);
// The reserved area of the packages; empty for no package.
std::vector<uint8_t> MakeReservedArea(const std::list<CReservedPackageData*>& packages);
// The head of the signature part as the TIM version stores it.
std::vector<uint8_t> MakeSignatureHead(const DigitalSignatureRecord& record, uint32_t version);
// The signature part that follows the head: the RSA signature buffer (64 words), or for ECDSA
// R and S from the buffer (r then s, (key bits + 31) / 32 words each) and zeros.
std::vector<uint8_t> MakeSignatureArea(const DigitalSignatureRecord& record, const uint32_t* signature);

// Steps 2 and 3 of BuildBinFile on the packages of the descriptor's extended reserved data:
// from platform 13 on, when an image map holds an image of type 3 (the PP-setting image), the
// first DDR initialization package loses its PP entries; on every platform every vendor DDR
// initialization package is removed and deleted. SizeOfReserved shrinks by the bytes removed.
void PrepareExtendedPackages(std::vector<CErdBase*>& packages, int platformType, uint32_t& sizeOfReserved);

// The bytes a signature covers: `signLength` (the TIM entry's ImageSizeToHash) rounded up to
// whole words, or the whole present TIM when signLength is the size without signature. How many
// of them are read from the TIM (the rest are zero): *readLength.
uint32_t SignedTimLength(uint32_t signLength, uint32_t sizeWithoutSignature, uint32_t presentLength,
                         uint32_t* readLength);
// The hash file for outside signing of an unsigned TIM (BuildPartsWithoutSignature): the raw
// digest, with the signature record's hash, of the bytes the builder signs. `openssl pkeyutl
// -sign -pkeyopt digest:<hash>` over it gives the RSA signature the builder would make.
bool WriteTimHashFile(const std::wstring& unsignedTim, const std::wstring& hashFile);

// The 32-bit value of the image id text, then the whole source file.
bool PrependImageIdToFile(const std::wstring& source, const std::wstring& target, const std::wstring& imageId);

// The parts of a TIM descriptor that a build reads. `Reserved` is the working list: the
// descriptor's reserved packages followed by those of its extended reserved data.
struct TimBuildParts {
  const uint8_t* Header = nullptr;  // the 56-byte TimHeader
  std::list<CImageDescription*>* Images = nullptr;
  const std::list<CKey*>* Keys = nullptr;
  const std::list<CReservedPackageData*>* Reserved = nullptr;
  CDigitalSignature* Signature = nullptr;
  const DigitalSignatureRecord* SignatureRecord = nullptr;
  uint32_t TimSize = 0;  // GetTimSize
};

class CImageBuilder : public CTimLib {
 public:
  explicit CImageBuilder(bool skipBuild = false) : SkipBuild(skipBuild) {}
  // Leaves a TIM file that is still open alone, as the library always has.
  ~CImageBuilder() override = default;

  void SetBaseFolder(const std::wstring& folder) { BaseFolder = folder; }
  const std::wstring& GetBaseFolder() const { return BaseFolder; }
  void SetPlatformType(int type) { PlatformType = type; }
  void SetAddress64(uint32_t flag) { Address64 = flag; }
  uint32_t GetAddress64() const { return Address64; }
  bool GetSkipBuild() const { return SkipBuild; }
  const std::wstring& GetTimPath() const { return TimPath; }
  void SetTimPath(const std::wstring& path) { TimPath = path; }
  // The RSA signature, least significant word first (algorithm 1: most significant first), or
  // ECDSA r then s.
  uint32_t* GetSignature() { return Signature; }

  // Steps 5 on of BuildBinFile: images, keys (trusted), reserved area, then the signature
  // (trusted) or the self-hash (untrusted outside DKB mode). The caller has stored the base
  // folder, the platform type and the 64-bit-address flag.
  bool BuildParts(const TimBuildParts& parts, bool fbfMode, bool trusted, bool dkbMode);
  // BuildTimNoDsAndTimHash: the trusted TIM without its signature into `outputPath`.
  bool BuildPartsWithoutSignature(const TimBuildParts& parts, const std::wstring& outputPath);

  // Whether the path is an entry of the image store: it contains "<base folder>\temp\".
  bool IsInTempFolder(const std::wstring& path) const;

  // The TIM's own entry: opens the TIM (at `outputPath` when given, else the image's Path),
  // writes the header and the entry. `timSize` is the descriptor's GetTimSize; for a trusted TIM
  // `sizeWithoutSignature` becomes the TIM size less the signature area and `signLength` the
  // bytes to sign; `signatureAlgorithm` is the signature record's algorithm.
  bool ProcessTimImage(CImageDescription& image, const uint8_t* header, uint32_t version, uint32_t timSize,
                       bool trusted, bool dkbMode, uint32_t signatureAlgorithm, const std::wstring& outputPath,
                       uint32_t& sizeWithoutSignature, uint32_t& signLength);
  // Any other image: measures and digests it, runs PrependID where due, writes its entry.
  bool ProcessImage(CImageDescription& image, uint32_t version, bool fbfMode, bool trusted, bool dkbMode);
  // `numKeys` is the header's NumKeys; `signatureAlgorithm` the signature key's algorithm or -1.
  bool WriteKeyRecords(const std::list<CKey*>& keys, uint32_t numKeys, uint32_t version, int64_t signatureAlgorithm);
  // False when the bytes written differ from the header's SizeOfReserved.
  bool WriteReservedArea(const std::list<CReservedPackageData*>& packages, uint32_t sizeOfReserved);
  void CloseTim();
  bool WriteSignatureHead(const DigitalSignatureRecord& record, uint32_t version);
  // Signs the TIM written so far with the signature key into the signature buffer.
  bool SignTim(CDigitalSignature& ds, const DigitalSignatureRecord& record, uint32_t signLength,
               uint32_t sizeWithoutSignature);
  bool InstallDigitalSignature(const DigitalSignatureRecord& record);
  // Untrusted TIMs: the first entry's hash becomes the digest of the TIM's first ImageSizeToHash
  // bytes (taken with that hash field zero). A TIM in the image store is updated in the store.
  bool UpdateTimSelfHash();

  // The "<name>_h.bin" (or "Dkb.bin" for DKBI) store entry: the image id, then the image file.
  bool PrependID(const std::wstring& imagePath, const CImageDescription& image);

 private:
  bool ProcessImages(const TimBuildParts& parts, bool fbfMode, bool trusted, bool dkbMode,
                     const std::wstring& outputPath, uint32_t& signLength);
  // Images, keys (trusted) and the reserved area, with their failure messages; the TIM closed.
  bool WriteBody(const TimBuildParts& parts, bool fbfMode, bool trusted, bool dkbMode, const std::wstring& outputPath,
                 uint32_t& signLength);
  bool WriteTim(const void* data, size_t size);
  bool TimStoreHeld() const { return IsInTempFolder(TimPath); }
  int64_t PresentTimLength();
  bool ReadTim(uint8_t* buffer, size_t size);
  // The first `size` bytes of an image (0xFF beyond its end) digested into its Hash.
  bool HashImage(const std::wstring& path, bool storeHeld, CImageDescription& image);

  FILE* TimFile = nullptr;
  std::wstring TimPath;
  std::wstring BaseFolder;
  uint32_t Address64 = 0;
  int PlatformType = 0;
  uint32_t Signature[64] = {};
  bool SkipBuild = false;
};
