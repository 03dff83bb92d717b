// One FBF file being built: devices configured from a BLF, the header region, and the dump of
// header and image data into an image of the image store "BinFile.bin".
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "plinthor/blf/blf_parser.h"
#include "plinthor/fbf/fbf_format.h"
#include "plinthor/fbf/flash_device.h"
#include "plinthor/fbf/flasher_binary.h"

class CImageDescription;

// The platform number of a Processor_Type text; false for an unknown one (any unknown name is 6
// with the single-image flag).
bool FbfPlatformNumber(const std::wstring& processorType, bool singleImage, uint32_t& number);

class CFBF_File {
 public:
  CFBF_File(const std::wstring& name, bool singleImage);
  CFBF_File(const CFBF_File&) = delete;
  CFBF_File& operator=(const CFBF_File&) = delete;
  virtual ~CFBF_File();

  bool LoadDeviceConfig(std::list<CFlasherBinary*>& binaries, const std::list<CImageDescription*>* images,
                        const std::list<EraseOnlyArea*>& eraseOnlyAreas, uint32_t eraseAll, uint32_t resetBbt,
                        uint32_t nandId, uint32_t productionMode, uint32_t oldImageChecksum, uint32_t oldImageSize);
  bool LoadZelk92xDeviceConfig(std::list<CFlasherBinary*>& binaries, const std::list<CImageDescription*>* images,
                               const std::list<EraseOnlyArea*>& eraseOnlyAreas);
  // Nonzero on success: Bytes_To_Program, or 1 for an empty list or an image without data blocks.
  uint32_t BuildHeaders(std::list<CFlasherBinary*>& binaries);
  uint32_t BuildZelk92xHeaders(std::list<CFlasherBinary*>* binaries);
  // Writes the FBF into the store image `storeName`, after the 4-byte prefix `imageIdText` when it
  // has 4 characters. False (logged) when an image cannot be converted, read or written.
  bool DumpToFbfFile(const std::wstring& storeName, const std::wstring& imageIdText, uint32_t slot);

  // Prints the headers of the FBF file `fbfPath` (no image-id prefix) and extracts each image
  // that programs or erases to "<fbfPath>_0x<address>[_<partition>].bin". Always 0.
  static int Dump(const std::wstring& fbfPath);
  // The file's length; 0 (after a message box) when it cannot be opened.
  static uint32_t FileLength(const std::wstring& path);

  uint16_t Size_of_Block = 4096;
  const std::wstring& GetName() const { return Name; }
  const std::wstring& GetFlashFamily() const { return FlashFamily; }
  const MasterBlockHeader& GetMasterHeader() const { return Master; }
  const Zelk92xMasterBlockHeader& GetZelk92xMasterHeader() const { return Zelk92xMaster; }
  const std::vector<uint8_t>& GetHeaderBuffer() const { return HeaderBuffer; }
  const std::list<CFlashDevice*>& GetDevices() const { return Devices; }
  bool IsLoaded() const { return Loaded; }

 private:
  void NewHeaderBuffer(size_t size);
  size_t HeaderRegionSize() const;
  bool HeaderFits(uint64_t end) const;

  std::wstring Name;
  std::wstring FlashFamily;
  std::wstring StoreName;
  bool Loaded = false;
  int32_t Mode = 2;
  std::list<CFlashDevice*> Devices;
  uint32_t Slot = 0;
  std::list<CFlasherBinary*>* Binaries = nullptr;
  uint32_t DeviceOptionWord = 0;
  MasterBlockHeader Master{};
  Zelk92xMasterBlockHeader Zelk92xMaster{};
  uint32_t FlashBlockSize = 0;
  std::vector<uint8_t> HeaderBuffer;
  bool SingleImage;
  bool Zelk92x = false;
};
