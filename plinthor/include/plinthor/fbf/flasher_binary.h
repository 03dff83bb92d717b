// One image of an FBF file: its data file (CFlasherBinary) and its entry (CFlashImage).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "plinthor/fbf/fbf_format.h"
#include "plinthor/store/image_place.h"

// Platform number 1 is the Zelk92x family (the Format_Version 10 layout).
inline constexpr uint32_t kFbfPlatformZelk92x = 1;
// The page-layout code the current layout passes; no YAFFS layout has it.
inline constexpr uint32_t kFbfCurrentPageLayout = 8;

class CFlasherBinary {
 public:
  // Opens the image (none for type "ERASEONLY"): an entry of the image store or a file, as its
  // place says; throws CPlinthorexception "Unable to open file: %s" when it cannot be read.
  CFlasherBinary(const plinthor::ImagePlace& image, const std::wstring& typeText, uint32_t pageLayoutCode,
                 uint32_t platformNumber, uint32_t imageInTim, uint32_t imageId, uint32_t flashAddress,
                 uint32_t blockSize, uint32_t commands, uint32_t spareAreaSize, uint32_t dataAreaSize,
                 uint32_t partition, uint32_t eraseSizeBasis, uint32_t flashBlockSize, uint32_t originAddress);
  // The same for `path`, placed against the image store's folder.
  CFlasherBinary(const std::wstring& path, const std::wstring& typeText, uint32_t pageLayoutCode,
                 uint32_t platformNumber, uint32_t imageInTim, uint32_t imageId, uint32_t flashAddress,
                 uint32_t blockSize, uint32_t commands, uint32_t spareAreaSize, uint32_t dataAreaSize,
                 uint32_t partition, uint32_t eraseSizeBasis, uint32_t flashBlockSize, uint32_t originAddress);
  CFlasherBinary(const CFlasherBinary&) = delete;
  CFlasherBinary& operator=(const CFlasherBinary&) = delete;
  virtual ~CFlasherBinary();

  bool IsEraseOnly() const { return !HasPath; }
  bool IsYaffs() const { return YaffsMarker == 2; }
  // Whether the image programs or erases, so that it has data blocks.
  bool HasData() const { return (Commands & (kFbfCmdProgram | kFbfCmdErase)) != 0; }
  const std::wstring& GetPath() const { return Path; }
  const std::wstring& GetType() const { return Type; }
  uint32_t GetPageLayoutCode() const { return PageLayoutCode; }
  uint32_t GetPlatformNumber() const { return PlatformNumber; }
  uint32_t GetImageId() const { return ImageId; }
  uint32_t GetFlashAddress() const { return FlashAddress; }
  uint32_t GetOriginAddress() const { return OriginAddress; }
  uint32_t GetFirstBlock() const { return FirstBlock; }
  uint32_t GetLastBlock() const { return LastBlock; }
  // The XOR checksum of the data WriteData wrote (for YAFFS images the conversion's); 0 before.
  uint32_t GetDataChecksum() const { return DataChecksum; }
  uint64_t GetFileSize() const { return FileSize; }
  uint32_t GetCommands() const { return Commands; }
  uint32_t GetBlockSize() const { return BlockSize; }
  void SetBlockSize(uint32_t size) { BlockSize = size; }
  uint32_t GetSpareAreaSize() const { return SpareAreaSize; }
  void SetSpareAreaSize(uint32_t size) { if (SpareAreaSize == 0) SpareAreaSize = size; }
  uint32_t GetDataAreaSize() const { return DataAreaSize; }
  uint32_t GetFlashBlockSize() const { return FlashBlockSize; }
  uint32_t GetEraseSize() const { return EraseSize; }
  uint32_t GetPartition() const { return Partition; }
  uint32_t GetImageInTim() const { return ImageInTim; }
  bool IsOwned() const { return Owned; }
  void SetOwned(bool owned) { Owned = owned; }

  // The file size rounded up to 4 (stored back), unchanged for the Zelk92x family.
  uint32_t RoundedLength();
  // Numbers the data blocks from `blockCounter`; the last block, or blockCounter - 1 without data.
  uint32_t Number(uint32_t blockCounter);
  // The checksum that WriteData is to gather: of the first `length` bytes of the image's data
  // (the rest of a last word counting as 0xFF), as the image's entry gives its length.
  void SetChecksumLength(uint64_t length) {
    ChecksumLength = length;
    DataChecksum = 0;
  }
  // Writes the image's data into the store image `storeName`: plain with PackageStore::Write, or
  // through the store's segment slots, and gathers its checksum on the way (the data is read
  // once). False with a reason when the data cannot be converted, read or written.
  bool WriteData(uint32_t& blockCounter, std::vector<uint8_t>& workBuffer, const std::wstring& storeName,
                 uint32_t slot, bool segmented, std::wstring& error);

 private:
  std::wstring Path;
  bool HasPath = false;
  std::wstring Type;
  uint32_t PageLayoutCode;
  uint32_t PlatformNumber;
  uint32_t ImageId;
  uint32_t FlashAddress;
  uint32_t OriginAddress;
  uint32_t FirstBlock = 0;
  uint32_t LastBlock = 0;
  uint32_t DataChecksum = 0;
  uint64_t ChecksumLength = 0;
  uint64_t FileSize = 0;
  uint64_t DataBytes = 0;  // the file's own length; FileSize may be rounded up
  FILE* File = nullptr;
  uint32_t Commands;
  uint32_t BlockSize;
  uint32_t YaffsMarker;
  uint32_t SpareAreaSize;
  uint32_t DataAreaSize;
  uint32_t FlashBlockSize;
  uint32_t EraseSize;
  uint32_t Partition;
  uint32_t ImageInTim;
  bool Owned = false;
  uint32_t PieceCount = 1;
};

// The header entry of one image, in the layout its device uses.
class CFlashImage {
 public:
  CFlashImage(CFlasherBinary* binary, uint32_t platformNumber);
  virtual ~CFlashImage() = default;

  bool IsZelk92x() const { return Zelk92x; }
  CFlasherBinary* GetBinary() const { return Binary; }
  const std::wstring& GetFileName() const { return FileName; }
  image_struct Entry{};
  Zelk92xImageStruct Zelk92xEntry{};
  uint32_t DataOffset = 0;

  uint32_t GetCommands() const { return Zelk92x ? Zelk92xEntry.commands : Entry.commands; }
  uint32_t GetLength() const { return Zelk92x ? Zelk92xEntry.length : Entry.length; }
  void SetFirstSector(uint32_t v) { (Zelk92x ? Zelk92xEntry.First_Sector : Entry.First_Sector) = v; }
  void SetLength(uint32_t v) { (Zelk92x ? Zelk92xEntry.length : Entry.length) = v; }
  void SetChecksum(uint32_t v) { (Zelk92x ? Zelk92xEntry.ChecksumFormatVersion2 : Entry.ChecksumFormatVersion2) = v; }

 private:
  CFlasherBinary* Binary;
  std::wstring FileName;
  std::wstring TypeText;
  bool Zelk92x;
};
