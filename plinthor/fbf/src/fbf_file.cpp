/*
 * Builds FBF flash images and reads them back for inspection. A loader takes flash properties from
 * the BLF settings, sizes the header buffer and adds one flash device. A header builder then
 * shares the binaries among the devices, places them and fills the buffer, and the dump writes
 * headers and data to the package store. The steps must run in that order, because they share the
 * device list, the block size, the header buffer and a loaded flag. Each builder has a second
 * variant for the Zelk92x header layout. Dumping an existing FBF to separate image files works
 * from the path alone and uses none of that state.
 */
#include "plinthor/fbf/fbf_file.h"

#include <algorithm>
#include <cstring>

#include "plinthor/fbf/image_convert.h"
#include "plinthor/store/package_store.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"
#include "plinthor/util/timlib.h"

namespace {

const wchar_t kFlashProperties[] = L"Flash_Properties";
// Smallest header region of a single-image FBF, in bytes. Sizing the buffer, checking that headers
// fit and reading a file back all depend on this one value.
constexpr size_t kSingleImageHeader = 8192;

}  // namespace

// The first two families match by prefix, so Zelk688 followed by any suffix still gives 2. On a
// false return the number is left untouched.
bool FbfPlatformNumber(const std::wstring& processorType, bool singleImage, uint32_t& number) {
  if (processorType.rfind(L"Zelk92x", 0) == 0 || processorType.rfind(L"Zelk92X", 0) == 0) {
    number = 1;
    return true;
  }
  if (processorType.rfind(L"Zelk688", 0) == 0) {
    number = 2;
    return true;
  }
  static const struct {
    const wchar_t* name;
    uint32_t number;
  } kExact[] = {{L"Zelk1202", 3},  {L"Zelk2128", 5},  {L"Zelk1802", 6},  {L"Zelk988", 8},
                {L"Zelk1088", 9},  {L"Zelk1928", 10}, {L"Zelk1920", 11}, {L"Zelk1822", 12},
                {L"Zelk1U88", 13}, {L"Zelk1928_A0", 14}, {L"Zelk1826", 15}, {L"Zelk1908", 16},
                {L"Zelk1936", 17}, {L"Zelk1956", 18}, {L"Zelk1918", 19}};
  // Names must match exactly here: a prefix test would stop at Zelk1928 and give Zelk1928_A0 the
  // number 10 instead of 14. Row order matters too. With the single-image flag set, Zelk2128 still
  // gives 5 because its row comes first, but Zelk988 gives 6 rather than 8, and so does an unknown
  // name, so the function can't fail in that mode.
  for (const auto& row : kExact) {
    if (processorType == row.name) {
      number = row.number;
      return true;
    }
    // The single-image flag takes every name not matched before the Zelk1802 row as 6.
    if (row.number == 6 && singleImage) {
      number = 6;
      return true;
    }
  }
  return false;
}

CFBF_File::CFBF_File(const std::wstring& name, bool singleImage) : Name(name), SingleImage(singleImage) {}

// The devices are owned here through raw pointers. One whose image list fails to load is deleted
// by the loader and never enters the list, so nothing is deleted twice.
CFBF_File::~CFBF_File() {
  for (CFlashDevice* device : Devices) delete device;
}

void CFBF_File::NewHeaderBuffer(size_t size) { HeaderBuffer.assign(size, 0); }

// For a single image the region is never smaller than 8192 bytes: a block size of 4096 gives 8192,
// while 16384 stays 16384. Without the flag it is exactly one block.
size_t CFBF_File::HeaderRegionSize() const {
  return SingleImage && Size_of_Block <= kSingleImageHeader ? kSingleImageHeader : Size_of_Block;
}

// The argument is the offset just past the last header byte. Both limits are tested because the
// region is computed from the current block size, while the buffer keeps the size it was given
// when a loader last ran.
bool CFBF_File::HeaderFits(uint64_t end) const {
  if (end <= HeaderRegionSize() && end <= HeaderBuffer.size()) return true;
  PrintLog(L"FBF headers of %s need %u bytes; the header region holds %u\n", Name.c_str(), unsigned(end),
           unsigned(HeaderRegionSize()));
  return false;
}

// Adds one device per call, so several calls describe several devices. Each call also replaces the
// header buffer with zeros, so headers have to be built after the last load. The block size isn't
// read from the settings here and must already be set. An unknown processor throws, while an image
// list that can't be read returns false.
bool CFBF_File::LoadDeviceConfig(std::list<CFlasherBinary*>& binaries, const std::list<CImageDescription*>* images,
                                 const std::list<EraseOnlyArea*>& eraseOnlyAreas, uint32_t eraseAll,
                                 uint32_t resetBbt, uint32_t nandId, uint32_t productionMode,
                                 uint32_t oldImageChecksum, uint32_t oldImageSize) {
  CBlfParser parser;
  // The test is case-sensitive and finds the extension anywhere in the name, not only at its end.
  if (Name.find(L".blf") == std::wstring::npos) parser.SetUseDefaults();
  FlashFamily = parser.GetBlfString(kFlashProperties, L"Flash_Family", L"NOT AVAILABLE", Name);
  FlashBlockSize = CTimLib::TextToDword(parser.GetBlfString(kFlashProperties, L"Flash_Block_Size", L"0x20000", Name));
  // The larger of the two sizes keeps the buffer as big as the region that is later checked and
  // written.
  NewHeaderBuffer(SingleImage ? std::max<size_t>(Size_of_Block, kSingleImageHeader) : Size_of_Block);
  uint32_t platform = 0;
  if (!FbfPlatformNumber(parser.GetBlfString(L"TIM_Configuration", L"Processor_Type", L"NOT AVAILABLE", Name),
                         SingleImage, platform))
    throw CPlinthorexception(L"unknown platform");
  uint8_t ueBoot = uint8_t(parser.GetBlfInt(L"UE_Options", L"UE_Boot_Option", Name.c_str(), 0));
  auto* device = new CFlashDevice(platform, Name, Size_of_Block, DeviceOptionWord, eraseAll, resetBbt, nandId,
                                  productionMode, ueBoot, oldImageChecksum, oldImageSize);
  // Images are read only in mode 2 and only when a list was passed. Otherwise the device is added
  // without reading any.
  if (Mode == 2 && images && !device->ReadImageList(FlashFamily, binaries, images, FlashBlockSize)) {
    delete device;
    return false;
  }
  device->SetEraseOnlyAreas(eraseOnlyAreas);
  Devices.push_back(device);
  Loaded = true;
  return true;
}

// Unlike the general loader, this one takes the block size from the settings, replacing any
// earlier value, and sizes the buffer to exactly that.
bool CFBF_File::LoadZelk92xDeviceConfig(std::list<CFlasherBinary*>& binaries,
                                        const std::list<CImageDescription*>* images,
                                        const std::list<EraseOnlyArea*>& eraseOnlyAreas) {
  CBlfParser parser;
  if (Name.find(L".blf") == std::wstring::npos) parser.SetUseDefaults();
  Zelk92x = true;
  FlashFamily = parser.GetBlfString(kFlashProperties, L"Flash_Family", L"NOT AVAILABLE", Name);
  FlashBlockSize = CTimLib::TextToDword(parser.GetBlfString(kFlashProperties, L"Flash_Block_Size", L"0x20000", Name));
  Size_of_Block = uint16_t(parser.GetBlfInt(kFlashProperties, L"FBF_Sector_Size", Name.c_str(), -1));
  NewHeaderBuffer(Size_of_Block);
  std::wstring processor = parser.GetBlfString(L"TIM_Configuration", L"Processor_Type", L"NOT AVAILIABLE", Name);
  // The name may appear anywhere in the processor text. Any other processor gets 255 and loading
  // goes on, where the general loader would throw.
  uint32_t platform =
      processor.find(L"Zelk92x") != std::wstring::npos || processor.find(L"Zelk92X") != std::wstring::npos ? 1 : 255;
  auto* device = new CFlashDevice(platform, Name, Size_of_Block, DeviceOptionWord, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 0);
  if (Mode == 2 && images && !device->ReadZelk92xImageList(FlashFamily, binaries, images, FlashBlockSize)) {
    delete device;
    return false;
  }
  device->SetEraseOnlyAreas(eraseOnlyAreas);
  Devices.push_back(device);
  Loaded = true;
  return true;
}

// The binaries each device takes over. One device takes the whole list. With several, each
// takes the images it read, so that no image is owned, numbered or written twice; binaries no
// device read go to the first.
static std::list<CFlasherBinary*> BinariesOf(const std::list<CFlashDevice*>& devices, const CFlashDevice* device,
                                             const std::list<CFlasherBinary*>& binaries) {
  // The result holds the same pointers in the same order; no binary is copied.
  if (devices.size() == 1) return binaries;
  std::list<CFlasherBinary*> mine;
  for (CFlasherBinary* b : binaries) {
    // Example with two devices: if the first read A, the second read B and neither read C, the
    // first gets A and C and the second gets B.
    bool any = std::any_of(devices.begin(), devices.end(), [b](const CFlashDevice* d) { return d->MadeBinary(b); });
    if (device->MadeBinary(b) || (!any && device == devices.front())) mine.push_back(b);
  }
  return mine;
}

// Works in two passes: the first places every device and checks that its headers fit, the second
// writes them. Zero means failure. After a placement or size failure the loaded flag is cleared,
// so further builds also return zero until a loader succeeds again.
uint32_t CFBF_File::BuildHeaders(std::list<CFlasherBinary*>& binaries) {
  // This flag keeps a valid build with nothing to program from looking like a failure. It is set
  // for an empty list or when some binary carries the no-data command.
  uint32_t result = binaries.empty() ? 1 : 0;
  Binaries = &binaries;
  DeviceOptionWord = 0;
  Master = MasterBlockHeader{};
  Zelk92xMaster = Zelk92xMasterBlockHeader{};
  if (!Loaded) return 0;
  if (Devices.size() > size_t(kFbfMaxDevices)) {
    PrintLog(L"An FBF file holds at most %d flash devices\n", kFbfMaxDevices);
    return 0;
  }
  for (CFlasherBinary* binary : binaries) {
    binary->SetBlockSize(Size_of_Block);
    if (binary->GetCommands() & kFbfCmdNoData) result = 1;
  }
  // Counting starts at 1, as it does again when the data is written, and the one counter is passed
  // through all devices in list order.
  uint32_t blockCounter = 1;
  // Kept in 64 bits so that a huge image count can't wrap round and pass the size check.
  uint64_t offset = sizeof(MasterBlockHeader);
  uint64_t program = 0, verify = 0, erase = 0;
  size_t k = 0;
  for (CFlashDevice* device : Devices) {
    device->AttachBinaries(BinariesOf(Devices, device, binaries));
    Master.SpareAreaSize[k] = uint16_t(device->GetSpareAreaSize());
    if (!device->Place(blockCounter)) {
      Loaded = false;
      return 0;
    }
    offset += sizeof(DeviceHeader) + sizeof(image_struct) * uint64_t(device->GetNumberOfImages());
    if (!HeaderFits(offset)) {
      Loaded = false;
      return 0;
    }
    program += device->BytesToProgram();
    verify += device->BytesToVerify();
    erase += device->BytesToErase();
    ++k;
  }
  Master.Bytes_To_Program = uint32_t(program);
  Master.Bytes_To_Verify = uint32_t(verify);
  Master.Number_of_Bytes_To_Erase = uint32_t(erase);
  Master.Format_Version = kFbfFormatVersion;
  Master.Size_of_Block = Size_of_Block;
  Master.DLerVersion = 1;
  Master.Main_Commands = 0;
  std::memcpy(Master.Magic, kFbfMagic, sizeof kFbfMagic);
  // Repeats the offsets of the first pass, so every header lands inside space already checked. The
  // 32-bit sum is enough because the total is known to fit the buffer.
  uint32_t at = sizeof(MasterBlockHeader), j = 0;
  for (CFlashDevice* device : Devices) {
    Master.deviceHeaderOffset[j++] = at;
    device->WriteHeaders(HeaderBuffer.data(), at);
    at += uint32_t(sizeof(DeviceHeader) + sizeof(image_struct) * device->GetNumberOfImages());
  }
  Master.nOfDevices = j;
  // The master header is copied last because its offsets and device count are only complete after
  // the loop.
  std::memcpy(HeaderBuffer.data(), &Master, sizeof Master);
  // The lowest bit may come from the flag: 0x20000 bytes with a no-data binary returns 0x20001.
  // Use the result as a success test and take the exact count from the master header.
  return Master.Bytes_To_Program | result;
}

// Follows the same two passes as the general builder, but an empty list doesn't set the flag, so
// with nothing to program it returns zero.
uint32_t CFBF_File::BuildZelk92xHeaders(std::list<CFlasherBinary*>* binaries) {
  if (!binaries) return 0;
  Binaries = binaries;
  DeviceOptionWord = 0;
  Master = MasterBlockHeader{};
  Zelk92xMaster = Zelk92xMasterBlockHeader{};
  if (!Loaded) return 0;
  if (Devices.size() > size_t(kFbfZelk92xMaxDevices)) {
    PrintLog(L"An FBF file holds at most %d flash devices\n", kFbfZelk92xMaxDevices);
    return 0;
  }
  uint32_t result = 0;
  for (CFlasherBinary* binary : *binaries) {
    binary->SetBlockSize(Size_of_Block);
    if (binary->GetCommands() & kFbfCmdNoData) result = 1;
  }
  uint32_t blockCounter = 1;
  uint64_t offset = sizeof(Zelk92xMasterBlockHeader), program = 0, verify = 0, erase = 0;
  size_t k = 0;
  for (CFlashDevice* device : Devices) {
    device->AttachBinaries(BinariesOf(Devices, device, *binaries));
    // Only the first four devices have a spare area entry; later ones are still placed and
    // counted.
    if (k < 4) Zelk92xMaster.SpareAreaSize[k] = uint16_t(device->GetSpareAreaSize());
    if (!device->PlaceZelk92x(blockCounter)) {
      Loaded = false;
      return 0;
    }
    // A device without images takes no header space. The writing loop skips it by the same
    // condition, and the two must stay in step or the offsets would differ from those checked.
    if (device->GetZelk92xNumberOfImages() > 0)
      offset += sizeof(Zelk92xDeviceHeader) + sizeof(Zelk92xImageStruct) * uint64_t(device->GetZelk92xNumberOfImages());
    if (!HeaderFits(offset)) {
      Loaded = false;
      return 0;
    }
    program += device->BytesToProgram();
    verify += device->BytesToVerify();
    erase += device->BytesToErase();
    ++k;
  }
  Zelk92xMaster.Bytes_To_Program = uint32_t(program);
  Zelk92xMaster.Bytes_To_Verify = uint32_t(verify);
  Zelk92xMaster.Number_of_Bytes_To_Erase = uint32_t(erase);
  Zelk92xMaster.Format_Version = kFbfZelk92xFormatVersion;
  Zelk92xMaster.Size_of_Block = Size_of_Block;
  Zelk92xMaster.DLerVersion = 1;
  std::memcpy(Zelk92xMaster.Magic, kFbfMagic, sizeof kFbfMagic);
  uint32_t at = sizeof(Zelk92xMasterBlockHeader), j = 0;
  for (CFlashDevice* device : Devices) {
    if (device->GetZelk92xNumberOfImages() == 0) continue;
    Zelk92xMaster.deviceHeaderOffset[j++] = at;
    device->WriteZelk92xHeaders(HeaderBuffer.data(), at);
    at += uint32_t(sizeof(Zelk92xDeviceHeader) + sizeof(Zelk92xImageStruct) * device->GetZelk92xNumberOfImages());
  }
  // Counts only the devices whose headers were written, which can be fewer than the devices
  // loaded.
  Zelk92xMaster.nOfDevices = j;
  std::memcpy(HeaderBuffer.data(), &Zelk92xMaster, sizeof Zelk92xMaster);
  return Zelk92xMaster.Bytes_To_Program | result;
}

// Needs headers built beforehand. The region is written first to hold its place, the data follows,
// and then the region is written again.
bool CFBF_File::DumpToFbfFile(const std::wstring& storeName, const std::wstring& imageIdText, uint32_t slot) {
  PrintStdout(L"\ndump to fbf file\n");
  StoreName = storeName;
  Slot = slot;
  // A single-image FBF pads YAFFS images in the small unit, for this dump only.
  ScopedYaffsPaddingUnit unit(SingleImage ? 1024 : GetYaffsPaddingUnit());
  PackageStore& store = GetPackageStore();
  // Only a text of exactly four characters is written in front of the headers, one byte per
  // character; any other length leaves the prefix out.
  const bool prefix = imageIdText.size() == 4;
  const size_t region = HeaderRegionSize();
  if (HeaderBuffer.size() < region) {
    PrintLog(L"FBF headers of %s were not built\n", Name.c_str());
    return false;
  }
  auto fail = [&](const std::wstring& why) {
    PrintLog(L"%s\n", why.c_str());
    return false;
  };
  if (prefix) {
    char id[4];
    for (int i = 0; i < 4; ++i) id[i] = char(imageIdText[size_t(i)]);
    if (!store.Write(storeName, id, 1, 4)) return fail(L"FBF " + storeName + L" cannot be written");
  }
  // One work buffer of 2048 blocks is shared by all devices; with 4096-byte blocks that is 8 MiB.
  std::vector<uint8_t> work(size_t(Size_of_Block) * 2048);
  if (!store.Write(storeName, HeaderBuffer.data(), 1, region)) return fail(L"FBF " + storeName + L" cannot be written");
  uint32_t blockCounter = 1;
  std::wstring error;
  for (CFlashDevice* device : Devices)
    if (!device->WriteData(blockCounter, work, storeName, slot, HeaderBuffer.data(), error)) return fail(error);
  // The device writers were handed the header buffer, so this second write stores its final
  // contents. The seek skips the four prefix bytes, which would otherwise be overwritten.
  if (store.Seek(storeName, prefix ? 4 : 0, 0) != 0 || !store.Write(storeName, HeaderBuffer.data(), 1, region))
    return fail(L"FBF " + storeName + L" cannot be written");
  PrintStdout(L"Finish to dump to fbf file\n");
  return true;
}

// Zero stands for an empty file as well as one that can't be opened, though only the latter shows
// a message. Lengths beyond 32 bits are capped at 0xFFFFFFFF, not wrapped.
uint32_t CFBF_File::FileLength(const std::wstring& path) {
  FILE* f = plinthor::OpenFile(path, "rb");
  if (!f) {
    MessageBoxPrintf(L"Open file \"%s\" failed!\n", path.c_str());
    return 0;
  }
  int64_t n = plinthor::StreamLength(f);
  std::fclose(f);
  return n > 0 ? uint32_t(std::min<int64_t>(n, 0xFFFFFFFF)) : 0;
}

// Prints the headers and extracts the images of an FBF in the general format; other format
// versions are rejected. The return value is 0 on every path, failures included.
int CFBF_File::Dump(const std::wstring& fbfPath) {
  FILE* f = plinthor::OpenFile(fbfPath, "rb");
  if (!f) {
    MessageBoxPrintf(L"Open file \"%s\" failed!\n", fbfPath.c_str());
    return 0;
  }
  // The header region: at least the master header, at most one block or the 8192-byte region.
  std::vector<uint8_t> region(65536 + kSingleImageHeader);
  // A short read is normal for a small file, so the count actually read is what gets checked and
  // passed to the header reader.
  size_t got = std::fread(region.data(), 1, region.size(), f);
  FbfHeaderView view;
  std::wstring error;
  if (got < sizeof(MasterBlockHeader) || !ReadFbfHeaders(region.data(), got, view, error) ||
      view.FormatVersion != kFbfFormatVersion) {
    PrintLog(L"Error: Not a valid FBF file");
    std::fclose(f);
    return 0;
  }
  const MasterBlockHeader& m = view.Master;
  PrintStdout(L"MasterBlockHeader.Format_Version=%d\n", int(m.Format_Version));
  PrintStdout(L"MasterBlockHeader.Size_of_Block=0x%08x\n", unsigned(m.Size_of_Block));
  PrintStdout(L"MasterBlockHeader.Bytes_To_Program=0x%08x\n", m.Bytes_To_Program);
  PrintStdout(L"MasterBlockHeader.Bytes_To_Verify=0x%08x\n", m.Bytes_To_Verify);
  PrintStdout(L"MasterBlockHeader.Number_of_Bytes_To_Erase=0x%08x\n", m.Number_of_Bytes_To_Erase);
  PrintStdout(L"MasterBlockHeader.Main_Commands=0x%08x\n", m.Main_Commands);
  PrintStdout(L"MasterBlockHeader.nOfDevices=%d\n", int(m.nOfDevices));
  PrintStdout(L"MasterBlockHeader.DLerVersion=%d\n", int(m.DLerVersion));
  PrintStdout(L"\n\n\n\n");
  std::vector<uint8_t> piece;
  for (size_t i = 0; i < view.Devices.size(); ++i) {
    const FbfDeviceView& d = view.Devices[i];
    PrintStdout(L"DeviceHeader[%d]:\n", int(i));
    PrintStdout(L"DeviceHeader[%d].DeviceFlags=0x%08x\n", int(i), d.Header.DeviceFlags);
    PrintStdout(L"DeviceHeader[%d].nOfImages=0x%08x\n", int(i), d.Header.nOfImages);
    PrintStdout(L"\n");
    for (size_t j = 0; j < d.Images.size(); ++j) {
      const image_struct& e = d.Images[j];
      PrintStdout(L"image_struct[%d].Flash_partitione=0x%llx\n", int(j), (unsigned long long)e.Flash_partition);
      PrintStdout(L"image_struct[%d].commands=0x%08x\n", int(j), e.commands);
      PrintStdout(L"image_struct[%d].First_Sector=0x%08x\n", int(j), e.First_Sector);
      PrintStdout(L"image_struct[%d].length=0x%llx\n", int(j), (unsigned long long)e.length);
      PrintStdout(L"image_struct[%d].Flash_Start_Address=0x%llx\n", int(j), (unsigned long long)e.Flash_Start_Address);
      PrintStdout(L"image_struct[%d].ChecksumFormatVersion2=0x%08x\n\n", int(j), e.ChecksumFormatVersion2);
      // Images with neither the program nor the erase command are listed but not extracted.
      if (!(e.commands & (kFbfCmdProgram | kFbfCmdErase))) continue;
      wchar_t name[64];
      if (e.Flash_partition != 0)
        std::swprintf(name, 64, L"_0x%x_%d.bin", e.Flash_Start_Address, int(e.Flash_partition));
      else
        std::swprintf(name, 64, L"_0x%x.bin", e.Flash_Start_Address);
      // The suffix is added to the full input path, extension included, so the images land beside
      // the FBF.
      const std::wstring outPath = fbfPath + name;
      FILE* out = plinthor::OpenFile(outPath, "wb");
      if (!out) {
        MessageBoxPrintf(L"Open file \"%s\" failed!\n", outPath.c_str());
        continue;
      }
      uint64_t left = e.length;
      // Sectors count in blocks from the start of the file: sector 3 with 4096-byte blocks starts
      // at byte 12288. Widening before the multiplication keeps offsets beyond 4 GiB intact.
      bool ok = fseeko(f, off_t(uint64_t(e.First_Sector) * m.Size_of_Block), SEEK_SET) == 0;
      while (ok && left > 0) {
        // Copying in pieces of at most 8 MiB bounds memory use whatever length the header gives;
        // 20 MiB goes as 8, 8 and 4. A short read or write ends this image, and the loop moves on
        // to the next.
        size_t n = size_t(std::min<uint64_t>(left, 8u << 20));
        piece.resize(n);
        size_t r = std::fread(piece.data(), 1, n, f);
        ok = r == n && std::fwrite(piece.data(), 1, n, out) == n;
        left -= r;
      }
      std::fclose(out);
    }
  }
  std::fclose(f);
  return 0;
}
