// One flash device of an FBF file: its flash properties and image list read from the BLF, its
// device header and entries, and the data of its images.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "plinthor/blf/blf_parser.h"
#include "plinthor/fbf/fbf_format.h"
#include "plinthor/fbf/flasher_binary.h"

class CImageDescription;

class CFlashDevice {
 public:
  // Reads the flash properties (the flash-ini keys for the Zelk92x family). Throws
  // CPlinthorexception for missing flash-ini keys, too many sections or a Skip_Blocks_Number
  // the header cannot hold.
  CFlashDevice(uint32_t platformNumber, const std::wstring& blfPath, uint32_t sizeOfBlock, uint32_t optionWord,
               uint32_t eraseAll, uint32_t resetBbt, uint32_t nandId, uint32_t productionMode,
               uint8_t ueBootOption, uint32_t oldImageChecksum, uint32_t oldImageSize);
  CFlashDevice(const CFlashDevice&) = delete;
  CFlashDevice& operator=(const CFlashDevice&) = delete;
  virtual ~CFlashDevice();

  bool ReadImageList(const std::wstring& flashFamily, std::list<CFlasherBinary*>& binaries,
                     const std::list<CImageDescription*>* images, uint32_t obmLimit);
  bool ReadZelk92xImageList(const std::wstring& flashFamily, std::list<CFlasherBinary*>& binaries,
                            const std::list<CImageDescription*>* images, uint32_t obmLimit);
  void SetEraseOnlyAreas(const std::list<EraseOnlyArea*>& areas);
  void AttachBinaries(const std::list<CFlasherBinary*>& binaries);
  // Numbers the data blocks and makes the entries; false (logged) when they do not fit.
  bool Place(uint32_t& blockCounter);
  bool PlaceZelk92x(uint32_t& blockCounter);
  // Copies the device header and its entries into `buffer` at `offset`; remembers where.
  void WriteHeaders(uint8_t* buffer, uint32_t offset);
  void WriteZelk92xHeaders(uint8_t* buffer, uint32_t offset);
  uint64_t BytesToProgram() const;
  uint64_t BytesToVerify() const;
  uint64_t BytesToErase() const;
  // Writes the data list's images into the store image; YAFFS checksums go into their own
  // entries in `headerBuffer`. False with a reason on failure.
  bool WriteData(uint32_t& blockCounter, std::vector<uint8_t>& workBuffer, const std::wstring& storeName,
                 uint32_t slot, uint8_t* headerBuffer, std::wstring& error);

  // Whether the binary was made by this device's image-list reading.
  bool MadeBinary(const CFlasherBinary* binary) const;

  uint32_t GetNumberOfImages() const { return Header.nOfImages; }
  uint32_t GetZelk92xNumberOfImages() const { return Zelk92xHeader.nOfImages; }
  const DeviceHeader& GetHeader() const { return Header; }
  const Zelk92xDeviceHeader& GetZelk92xHeader() const { return Zelk92xHeader; }
  uint32_t GetSpareAreaSize() const { return SpareAreaSize; }
  uint32_t GetSectionCount() const { return SectionCount; }
  const std::list<CFlashImage*>& GetImages() const { return Images; }
  const std::list<CFlasherBinary*>& GetDataList() const { return DataList; }

 private:
  void ReadBlfProperties();
  void ReadFlashIniProperties();
  bool ReadList(const std::wstring& flashFamily, std::list<CFlasherBinary*>& binaries,
                const std::list<CImageDescription*>* images, uint32_t obmLimit, bool zelk92x);
  bool Is64BitBlf();
  void MakeEraseOnlyEntries(bool wide);
  bool FitsEntries(size_t count) const;

  DeviceHeader Header{};
  Zelk92xDeviceHeader Zelk92xHeader{};
  uint32_t SpareAreaSize = 0, DataAreaSize = 0, FlashBlockSize = 0;
  std::wstring BlfPath;
  std::wstring FlashFamily;
  std::vector<Zelk92xFlashSection> Sections;
  uint32_t SectionCount = 0;
  uint32_t DataOffset = 0;
  std::list<CFlashImage*> Images;
  std::list<CFlasherBinary*> DataList;
  std::list<CFlasherBinary*> EraseOnlyList;
  std::list<const CFlasherBinary*> MadeBinaries;
  std::list<EraseOnlyArea> EraseOnlyAreas;
  uint32_t SizeOfBlock;
  uint32_t OptionWord;
  uint32_t PlatformNumber;
  uint32_t ImagesRead = 0;
  uint32_t HeaderOffset = 0;  // where WriteHeaders put the device header
  CBlfParser Parser;
};
