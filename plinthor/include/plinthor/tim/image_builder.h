// The TIM image builder: turns a TIM descriptor into a binary TIM file.
//
// The bytes are laid out by the model's WriteTimImage (tim_layout.h); the builder measures and
// digests the image files first, writes the TIM up to its signature, signs what it wrote and
// appends the signature (trusted TIMs), or puts the self-hash into the first entry (untrusted).
//
// Paths under "<base folder>\temp\" are entries of the image store BinFile.bin, not files (the
// rule of plinthor::ImagePlace): every part of such a TIM, and every read of such an image, goes
// through the store.
//
// The steps, in this order for one TIM: ProcessTimImage and ProcessImage per image in list
// order, the layout written up to the signature block (WriteBody), CloseTim, WriteSignatureHead,
// EncryptTimImgWithRSA or EncryptTimImgWithECDSA and InstallDigitalSignature (trusted), or
// UpdateTimSelfHash (untrusted, outside DKB mode).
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
#include "plinthor/model/tim_descriptor.h"
#include "plinthor/model/tim_layout.h"

// The image type code of a Type text (whole and case-sensitive), 0 for any other text.
inline uint8_t GetImageTypeCode(const std::wstring& type) { return uint8_t(ImageTypeCode(type)); }
// The bytes of the digital-signature part that the signature fills: 632 for ECDSA (5, 6), else 256.
inline uint32_t SignatureAreaSize(uint32_t algorithm) {
  return IsEcdsaAlgorithm(algorithm) ? kEcdsaSignatureBytes : kRsaSignatureBytes;
}
// GetTimSize less the signature area of the signature record's algorithm when the header's
// Trusted word is set; the whole size otherwise.
uint32_t GetTimSizeWithoutSignature(const CTimDescriptor& descriptor);

// The pre-pass BuildBinFile runs on the descriptor's extended reserved data before it lays out
// the TIM, taking out what the TIM must not carry: from platform 13 on, when an image map holds
// an image of type 3 (the PP-setting image), the first DDR initialization package loses its PP
// entries (the PP image sets them); on every platform every vendor DDR initialization package is
// removed and deleted (the vendor TIMs carry those). SizeOfReserved shrinks by the bytes removed.
void PrepareExtendedPackages(std::vector<CErdBase*>& packages, int platformType, uint32_t& sizeOfReserved);

// The bytes a signature covers: `signLength` (the TIM entry's ImageSizeToHash) rounded up to
// whole words, or the whole present TIM when signLength is the size without signature. How many
// of them are read from the TIM (the rest are zero): *readLength.
uint32_t SignedTimLength(uint32_t signLength, uint32_t sizeWithoutSignature, uint32_t presentLength,
                         uint32_t* readLength);
// The hash file for outside signing of an unsigned TIM (BuildTimNoDsAndTimHash): the raw
// digest, with the signature record's hash, of the bytes the builder signs. `openssl pkeyutl
// -sign -pkeyopt digest:<hash>` over it gives the RSA signature the builder would make.
bool WriteTimHashFile(const std::wstring& unsignedTim, const std::wstring& hashFile);

// The 32-bit value of the image id text, then the whole source file.
bool PrependImageIdToFile(const std::wstring& source, const std::wstring& target, const std::wstring& imageId);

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

  // The complete TIM of the descriptor at its TIM image's Path. `baseFolder` marks store-held
  // paths; `address64` is the BLF's 64-bit-address flag (image maps in 512-byte blocks). FBF mode
  // measures FBF images from their Path (and prefixes them); outside it, from "_h.bin". Trusted
  // adds keys and the signature; DKB mode prefixes every image and leaves out the self-hash. The
  // pre-pass on the extended reserved data changes the descriptor, and the images' descriptions
  // keep their measured size, hash and size to hash.
  bool BuildBinFile(const std::wstring& baseFolder, CTimDescriptor& descriptor, uint32_t address64, int platformType,
                    bool fbfMode, bool trusted, bool dkbMode);
  // The trusted TIM without its signature into `outputPath` (for signing outside): everything up
  // to the signature words. The base folder is the one the builder holds.
  bool BuildTimNoDsAndTimHash(uint32_t address64, CTimDescriptor& descriptor, const std::wstring& outputPath);

  // Whether the path is an entry of the image store: it contains "<base folder>\temp\".
  bool IsInTempFolder(const std::wstring& path) const;

  // The TIM's own entry: opens the TIM (at `outputPath` when given, else the image's Path) and
  // settles its size, size to hash and (zero) hash. For a trusted TIM `sizeWithoutSignature`
  // becomes the TIM size less the signature area and `signLength` the bytes to sign.
  bool ProcessTimImage(CImageDescription& image, const CTimDescriptor& descriptor, bool trusted, bool dkbMode,
                       const std::wstring& outputPath, uint32_t& sizeWithoutSignature, uint32_t& signLength);
  // Any other image: measures and digests it and runs PrependID where due.
  bool ProcessImage(CImageDescription& image, uint32_t version, bool fbfMode, bool trusted, bool dkbMode);
  void CloseTim();
  // ProcessDsaInfo: appends the head of the signature block (`head`, as laid out) to the TIM,
  // after checking that the record's key components can be digested.
  bool WriteSignatureHead(const CTimDescriptor& descriptor, const std::vector<uint8_t>& head);
  // Sign the first `signLength` bytes of the TIM written so far (rounded up to whole words) with
  // the descriptor's signature key into the signature buffer and the descriptor's signature.
  bool EncryptTimImgWithRSA(CTimDescriptor& descriptor, uint32_t signLength);
  bool EncryptTimImgWithECDSA(CTimDescriptor& descriptor, uint32_t signLength);
  // PKCS#1 v1.5 or ECDSA with the descriptor's signature key, into the signature buffer and the
  // descriptor's signature.
  bool RsaSignWithDsKey(CTimDescriptor& descriptor, const uint8_t* data, size_t length, const std::wstring& name);
  bool CalcEcdsaSign(CTimDescriptor& descriptor, const uint8_t* data, size_t length, const std::wstring& name);
  // Appends the signature words of the descriptor's signature block.
  bool InstallDigitalSignature(CTimDescriptor& descriptor);
  // Untrusted TIMs: the first entry's hash becomes the digest of the TIM's first ImageSizeToHash
  // bytes (taken with that hash field zero). A TIM in the image store is updated in the store.
  bool UpdateTimSelfHash();

  // The "<name>_h.bin" (or "Dkb.bin" for DKBI) store entry: the image id, then the image file.
  bool PrependID(const std::wstring& imagePath, const CImageDescription& image);

 private:
  bool ProcessImages(CTimDescriptor& descriptor, bool fbfMode, bool trusted, bool dkbMode,
                     const std::wstring& outputPath, uint32_t& signLength);
  // Images, then the layout written up to the signature block, with the failure messages of the
  // steps; the TIM closed. `head` receives the signature block's head (trusted).
  bool WriteBody(CTimDescriptor& descriptor, bool fbfMode, bool trusted, bool dkbMode, const std::wstring& outputPath,
                 uint32_t& signLength, std::vector<uint8_t>& head);
  bool SignTim(CTimDescriptor& descriptor, uint32_t signLength, bool ecdsa);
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
