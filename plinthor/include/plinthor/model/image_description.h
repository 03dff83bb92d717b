// One image of a TIM descriptor: its identifier and that of the image after it, where it goes in
// flash and in memory, how much of it is hashed and checked, its file, type, partition and erase
// size, and the digest the image builder computes for it.
//
// Values stay the texts the BLF states; the builder converts them when it writes binary data.
// The identifier is kept both as a tag (TIMH) and as hex text (0x54494D48); the id setters keep
// the two in step, and of two calls that set an identifier the later one decides both forms.
#pragma once

#include <cstdint>
#include <string>

#include "plinthor/util/timlib.h"

class CImageDescription : public CTimLib {
 public:
  CImageDescription();
  // Copies every field, the digest included.
  CImageDescription(const CImageDescription& other);
  // Copies every field but the digest, which becomes 64 zero bytes.
  CImageDescription& operator=(const CImageDescription& other);
  ~CImageDescription() override = default;

  // SHA-160, SHA-256 or SHA-512 digest of the first ImageSizeToHashValue bytes (20, 32 or 64
  // bytes used); written by the image builder.
  uint8_t Hash[64];

  // The tag; "<None>" or an empty text make the hex form 0xFFFFFFFF.
  void SetIdName(std::wstring text);
  // The hex text; the tag becomes the value's four bytes, most significant first, each
  // sign-extended to 16 bits, zero bytes kept as NUL characters.
  void SetImageId(std::wstring text);
  // "0xFFFFFFFF" is stored as "<None>".
  void SetNextIdName(std::wstring text);
  void SetNextImageId(std::wstring text);
  std::wstring GetIdName() const { return IdName; }
  std::wstring GetImageId() const { return ImageId; }
  std::wstring GetNextIdName() const { return NextIdName; }
  std::wstring GetNextImageId() const { return NextImageId; }

  // The 32-bit address written into the TIM's image entry.
  std::wstring GetFlashEntryAddress() const { return FlashEntryAddress; }
  void SetFlashEntryAddress(std::wstring text) { FlashEntryAddress = std::move(text); Changed = true; }
  // The whole image's flash entry address when the package builder has split the image.
  std::wstring GetOriginFlashEntryAddress() const { return OriginFlashEntryAddress; }
  void SetOriginFlashEntryAddress(std::wstring text) { OriginFlashEntryAddress = std::move(text); Changed = true; }
  // The byte address as the BLF gives it ("0x%010I64X" or "0x%08X").
  std::wstring GetBlfFlashEntryAddress() const { return BlfFlashEntryAddress; }
  void SetBlfFlashEntryAddress(std::wstring text) { BlfFlashEntryAddress = std::move(text); Changed = true; }
  // The flash address in 512-byte units.
  std::wstring GetFlashEntryBlockAddress() const { return FlashEntryBlockAddress; }
  void SetFlashEntryBlockAddress(std::wstring text) { FlashEntryBlockAddress = std::move(text); Changed = true; }
  std::wstring GetLoadAddress() const { return LoadAddress; }
  void SetLoadAddress(std::wstring text) { LoadAddress = std::move(text); Changed = true; }
  std::wstring GetSizeToCrc() const { return SizeToCrc; }
  void SetSizeToCrc(std::wstring text) { SizeToCrc = std::move(text); Changed = true; }
  std::wstring GetImagePath() const { return ImagePath; }
  void SetImagePath(std::wstring text) { ImagePath = std::move(text); Changed = true; }
  std::wstring GetHashAlgorithmId() const { return HashAlgorithmId; }
  void SetHashAlgorithmId(std::wstring text) { HashAlgorithmId = std::move(text); Changed = true; }
  std::wstring GetImageSizeToHash() const { return ImageSizeToHash; }
  void SetImageSizeToHash(std::wstring text) { ImageSizeToHash = std::move(text); Changed = true; }
  std::wstring& GetEraseSizeText() { return EraseSizeText; }
  const std::wstring& GetEraseSizeText() const { return EraseSizeText; }
  void SetEraseSizeText(std::wstring text) { EraseSizeText = std::move(text); Changed = true; }
  // RAW, YAFFS, UBIFS, JFFS2, RND, SPARSE, LZMA ...
  std::wstring& GetImageType() { return ImageType; }
  void SetImageType(std::wstring text) { ImageType = std::move(text); Changed = true; }

  // Size of the image file, set by whoever opens it.
  uint32_t GetImageSize() const { return ImageSize; }
  void SetImageSize(uint32_t value) { ImageSize = value; Changed = true; }
  // Bytes to hash: 0 means not hashed, 0xFFFFFFFF the whole file.
  uint32_t GetImageSizeToHashValue() const { return ImageSizeToHashValue; }
  void SetImageSizeToHashValue(uint32_t value) { ImageSizeToHashValue = value; Changed = true; }
  uint32_t GetPartitionNumber() const { return PartitionNumber; }
  void SetPartitionNumber(uint32_t value) { PartitionNumber = value; Changed = true; }
  // Bytes to erase; 0 means not given.
  uint32_t GetEraseSize() const { return EraseSize; }
  void SetEraseSize(uint32_t value) { EraseSize = value; Changed = true; }
  // 1 or more: the image travels with the TIM.
  int32_t GetTimIncluded() const { return TimIncluded; }
  void SetTimIncluded(int32_t value) { TimIncluded = value; Changed = true; }
  bool GetEnable() const { return Enable; }
  void SetEnable(bool value) { Enable = value; Changed = true; }
  // Set on an image the package builder has appended to its TIM file; never cleared.
  bool IsAppendedToTim() const { return AppendedToTim; }
  void SetAppendedToTim() { AppendedToTim = true; Changed = true; }

  // Set by every setter; the descriptor asks it to know whether its BLF must be written again.
  bool IsChanged() const { return Changed; }
  void SetChanged(bool changed) { Changed = changed; }

 private:
  // The defaults shared by construction and assignment; OriginFlashEntryAddress, EraseSizeText,
  // Enable and TimIncluded are left alone.
  void SetDefaults();
  void CopyFieldsFrom(const CImageDescription& other);

  std::wstring IdName;
  std::wstring ImageId;
  std::wstring NextIdName;
  std::wstring NextImageId;
  std::wstring FlashEntryAddress;
  std::wstring OriginFlashEntryAddress;
  std::wstring BlfFlashEntryAddress;
  std::wstring FlashEntryBlockAddress;
  std::wstring LoadAddress;
  std::wstring SizeToCrc;
  std::wstring ImagePath;
  std::wstring HashAlgorithmId;
  std::wstring ImageSizeToHash;
  uint32_t ImageSize;
  uint32_t ImageSizeToHashValue;
  uint32_t PartitionNumber;
  uint32_t EraseSize;
  std::wstring EraseSizeText;
  std::wstring ImageType;
  // Every creator sets both; a new description starts disabled and not with the TIM.
  bool Enable = false;
  bool AppendedToTim;
  int32_t TimIncluded = 0;
  bool Changed = false;
};
