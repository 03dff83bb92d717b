// The FBF flash-package file: a header region (master header, per device a device header with
// its image entries) of one block, then each image's data padded with 0xFF to whole blocks.
// Two layouts share the magic: the current one (Format_Version 11: 76-byte master header,
// 244-byte device headers, 52-byte entries) and the Zelk92x one (Format_Version 10: 100, 132,
// 28 bytes). All numbers are little-endian; the structs below are the byte images on a
// little-endian host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline constexpr char kFbfMagic[] = "Belmora_FBF";
inline constexpr uint16_t kFbfFormatVersion = 11;
inline constexpr uint16_t kFbfZelk92xFormatVersion = 10;

// Sizes of the fixed containers: device-header offsets, skip blocks, entry slots a reader reads
// behind a device header, image files a device keeps.
inline constexpr int kFbfMaxDevices = 4;
inline constexpr int kFbfZelk92xMaxDevices = 10;
inline constexpr int kFbfMaxSkipBlocks = 32;
inline constexpr int kFbfMaxEntries = 30;
inline constexpr int kFbfMaxImages = 200;

// commands word
inline constexpr uint32_t kFbfCmdProgram = 0x1;
inline constexpr uint32_t kFbfCmdErase = 0x2;
inline constexpr uint32_t kFbfCmdNoData = 0x4;
inline constexpr uint32_t kFbfCmdBlockAddress = 0x40000;
inline constexpr uint32_t kFbfCmdNoDataKeep = 0xFF030004;

#pragma pack(push, 1)
struct MasterBlockHeader {
  char Magic[12];
  uint32_t Reserved[3];
  uint16_t SpareAreaSize[4];
  uint16_t Format_Version;
  uint16_t Size_of_Block;
  uint32_t Bytes_To_Program;
  uint32_t Bytes_To_Verify;
  uint32_t Number_of_Bytes_To_Erase;
  uint32_t Main_Commands;
  uint32_t nOfDevices;
  uint32_t DLerVersion;
  uint32_t deviceHeaderOffset[kFbfMaxDevices];
};

struct DeviceHeader {
  uint32_t DeviceFlags;
  uint32_t Reserved1[16];
  uint32_t EraseAll;
  uint32_t ResetBBT;
  uint32_t NandID;
  uint32_t OldImageChecksum;
  uint32_t OldImageSize;
  uint32_t Reserved2;
  uint32_t SkipBlockCount;
  uint32_t SkipBlocks[kFbfMaxSkipBlocks];
  uint32_t ProductionMode;
  uint8_t UE_Boot_Option;
  uint8_t PlatformNumber;
  uint8_t BBCS;
  uint8_t CRCS;
  uint32_t Reserved3[2];
  uint32_t nOfImages;
};

struct image_struct {
  uint32_t Image_ID;
  uint32_t Image_In_TIM;
  uint32_t Flash_partition;
  uint32_t Flash_erase_size;
  uint32_t commands;
  uint32_t First_Sector;
  uint32_t length;
  uint32_t Flash_Start_Address;
  uint32_t Origin_Flash_Address;
  uint32_t Reserved[3];
  uint32_t ChecksumFormatVersion2;
};

struct Zelk92xMasterBlockHeader {
  char Magic[12];
  uint32_t Reserved[3];
  uint16_t SpareAreaSize[4];
  uint16_t Format_Version;
  uint16_t Size_of_Block;
  uint32_t Bytes_To_Program;
  uint32_t Bytes_To_Verify;
  uint32_t Number_of_Bytes_To_Erase;
  uint32_t Main_Commands;
  uint32_t nOfDevices;
  uint32_t DLerVersion;
  uint32_t deviceHeaderOffset[kFbfZelk92xMaxDevices];
};

// One flash section of a Zelk92x device: number of blocks, block size, start value.
struct Zelk92xFlashSection {
  uint32_t NumberOfBlocks;
  uint32_t BlockSize;
  uint32_t StartValue;
};

struct Zelk92xDeviceHeader {
  uint32_t DeviceFlags;
  uint32_t Reserved1[9];
  Zelk92xFlashSection Section0;      // 40
  uint32_t Word52;
  uint32_t FlashBlockCount;          // 56
  uint32_t Spare_Area_Size;          // 60
  uint32_t Section1Blocks;           // 64
  uint32_t Reserved2[3];             // 68
  uint32_t Reserved3[3];             // 80
  Zelk92xFlashSection Section2;      // 92
  uint32_t Reserved4[5];             // 104
  uint32_t nOfImages;                // 124
  uint8_t Reserved5[2];
  uint8_t YaffsPageLayout;           // 130
  uint8_t Reserved6;
};

struct Zelk92xImageStruct {
  uint32_t flash_partition_size;
  uint32_t commands;
  uint32_t First_Sector;
  uint32_t length;
  uint32_t Flash_Start_Address;
  uint32_t Flash_block_size;
  uint32_t ChecksumFormatVersion2;
};
#pragma pack(pop)

static_assert(sizeof(MasterBlockHeader) == 76 && offsetof(MasterBlockHeader, deviceHeaderOffset) == 60);
static_assert(offsetof(MasterBlockHeader, Format_Version) == 32 && offsetof(MasterBlockHeader, nOfDevices) == 52);
static_assert(sizeof(DeviceHeader) == 244 && offsetof(DeviceHeader, EraseAll) == 68);
static_assert(offsetof(DeviceHeader, SkipBlocks) == 96 && offsetof(DeviceHeader, ProductionMode) == 224);
static_assert(offsetof(DeviceHeader, PlatformNumber) == 229 && offsetof(DeviceHeader, nOfImages) == 240);
static_assert(sizeof(image_struct) == 52 && offsetof(image_struct, ChecksumFormatVersion2) == 48);
static_assert(sizeof(Zelk92xMasterBlockHeader) == 100);
static_assert(sizeof(Zelk92xDeviceHeader) == 132 && offsetof(Zelk92xDeviceHeader, Section2) == 92);
static_assert(offsetof(Zelk92xDeviceHeader, nOfImages) == 124 && offsetof(Zelk92xDeviceHeader, YaffsPageLayout) == 130);
static_assert(sizeof(Zelk92xImageStruct) == 28);

// The image kind of a BLF Type text (bits 4-7 of the commands word), compared exactly; 0 raw.
uint32_t FbfImageKindCode(const std::wstring& type);

// The flash code of a Boot_Flash_Signature text: the first known signature it contains; 255.
uint32_t FlashCodeFromSignature(const std::wstring& signature);

// Skip_Blocks_Number: a comma list of block numbers and ranges "first-last" (either order).
// False with a reason for an item that is not a number or range, or more blocks than
// kFbfMaxSkipBlocks.
bool ParseSkipBlocks(const std::wstring& text, std::vector<uint32_t>& blocks, std::wstring& error);

// XOR of the little-endian 32-bit words of `length` bytes of `file` from `offset`; the last
// partial word and bytes past the file's end count as 0xFF. False when the file cannot be read.
bool FbfXorChecksum(FILE* file, uint64_t offset, uint64_t length, uint32_t& checksum);

// The same checksum of `length` bytes of a stream handed over in pieces of any size, so that it
// is gathered while the data is copied: bytes past `length` are left out, bytes missing at the
// end count as 0xFF.
class FbfXorAccumulator {
 public:
  explicit FbfXorAccumulator(uint64_t length = 0) : Length(length) {}
  void Add(const uint8_t* data, size_t size);
  uint32_t Value() const;

 private:
  uint64_t Length;
  uint64_t Offset = 0;  // stream bytes taken so far
  uint64_t Wide = 0;    // two words at a time: byte n of the stream at bit 8 * (n % 8)
};

// The format's 16-bit word checksum of a header buffer (no writer stores it).
uint32_t FbfHeaderWordChecksum(const uint8_t* data, size_t size);

// Sets Main_Commands when the magic is right; false and unchanged otherwise.
bool SetFbfMainCommands(MasterBlockHeader& header, uint32_t commands);

// The headers of an FBF held in memory (the bytes after any image-ID prefix), read and checked:
// every offset and count must lie within the data.
struct FbfDeviceView {
  DeviceHeader Header{};
  Zelk92xDeviceHeader Zelk92xHeader{};
  std::vector<image_struct> Images;
  std::vector<Zelk92xImageStruct> Zelk92xImages;
};
struct FbfHeaderView {
  uint16_t FormatVersion = 0;
  MasterBlockHeader Master{};
  Zelk92xMasterBlockHeader Zelk92xMaster{};
  std::vector<FbfDeviceView> Devices;
};
bool ReadFbfHeaders(const uint8_t* data, size_t size, FbfHeaderView& view, std::wstring& error);
