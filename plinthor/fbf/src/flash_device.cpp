/*
 * Builds one flash device's share of an FBF, from its configuration to its headers and image data.
 * The constructor reads the flash properties, ReadList turns enabled image descriptions into
 * binaries, and AttachBinaries takes over the list to be written. Place or PlaceZelk92x then
 * creates the image entries, a header writer copies them into the header buffer, and WriteData
 * writes the data and patches each checksum into that buffer. The steps must run in this order,
 * because each uses what the one before stored, such as Images and HeaderOffset. The platform
 * number selects between two header and entry layouts.
 */
#include "plinthor/fbf/flash_device.h"

#include <algorithm>
#include <cstring>

#include "plinthor/model/image_description.h"
#include "plinthor/store/package_store.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"
#include "plinthor/util/timlib.h"

namespace {

const wchar_t kFlashProperties[] = L"Flash_Properties";

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }
bool BeginsWith(const std::wstring& text, const wchar_t* part) { return text.rfind(part, 0) == 0; }

// Bytes to program, verify or erase: the lengths of the entries whose commands have `bits`.
template <class Entry>
uint64_t SumLengths(const std::list<CFlashImage*>& images, uint32_t bits, Entry entry) {
  uint64_t sum = 0;
  for (const CFlashImage* image : images) {
    const auto& e = entry(image);
    // An entry counts once if at least one of the bits is set, so commands 3 tested against 7 adds
    // its length a single time.
    if (e.commands & bits) sum += e.length;
  }
  return sum;
}

}  // namespace

// Header is filled for both platforms, although the Zelk92x path writes Zelk92xHeader. Either
// property reader can throw, so construction fails on a bad configuration.
CFlashDevice::CFlashDevice(uint32_t platformNumber, const std::wstring& blfPath, uint32_t sizeOfBlock,
                           uint32_t optionWord, uint32_t eraseAll, uint32_t resetBbt, uint32_t nandId,
                           uint32_t productionMode, uint8_t ueBootOption, uint32_t oldImageChecksum,
                           uint32_t oldImageSize)
    : BlfPath(blfPath), SizeOfBlock(sizeOfBlock), OptionWord(optionWord), PlatformNumber(platformNumber) {
  Header.EraseAll = eraseAll;
  Header.ResetBBT = resetBbt;
  Header.NandID = nandId;
  Header.OldImageChecksum = oldImageChecksum;
  Header.OldImageSize = oldImageSize;
  Header.ProductionMode = productionMode;
  Header.UE_Boot_Option = ueBootOption;
  Header.PlatformNumber = uint8_t(platformNumber);
  // The switch is set before either reader runs, since both fetch their values through Parser. The
  // test is case sensitive and matches ".blf" anywhere in the path.
  if (!Contains(BlfPath, L".blf")) Parser.SetUseDefaults();
  if (platformNumber == kFbfPlatformZelk92x)
    ReadFlashIniProperties();
  else
    ReadBlfProperties();
}

// The entries go before the binaries they refer to. MadeBinaries holds only a record of pointers
// and is not freed here, so binaries that were made but not attached belong to the holder of the
// list they were added to.
CFlashDevice::~CFlashDevice() {
  for (CFlashImage* image : Images) delete image;
  for (CFlasherBinary* binary : EraseOnlyList) delete binary;
  for (CFlasherBinary* binary : DataList) delete binary;
}

void CFlashDevice::ReadBlfProperties() {
  const bool noFile = !Contains(BlfPath, L".blf");
  // These two flags are read straight from the file and not through Parser, so the case without a
  // file has to be handled here.
  Header.BBCS = noFile ? 0 : uint8_t(CBlfParser::GetReservedBlockEnabled(L"BBCS", L"End_BBCS", BlfPath));
  Header.CRCS = noFile ? 0 : uint8_t(CBlfParser::GetReservedBlockEnabled(L"CRCS", L"End_CRCS", BlfPath));
  // Skip_Blocks_Number belongs to [Flash_Options], where the BLF writer puts it.
  std::wstring skip = Parser.GetBlfString(L"Flash_Options", L"Skip_Blocks_Number", L"", BlfPath);
  std::vector<uint32_t> blocks;
  std::wstring error;
  if (!ParseSkipBlocks(skip, blocks, error)) throw CPlinthorexception(error);
  Header.SkipBlockCount = uint32_t(blocks.size());
  // The count needs no check at this point, because ParseSkipBlocks has already refused more than
  // kFbfMaxSkipBlocks.
  std::copy(blocks.begin(), blocks.end(), Header.SkipBlocks);
  FlashFamily = Parser.GetBlfString(kFlashProperties, L"Flash_Family", L"", BlfPath);
  // The -1 fallback turns into 0xFFFFFFFF in the unsigned fields, while the block size falls back
  // to 0x20000, or 131072 bytes.
  SpareAreaSize = uint32_t(Parser.GetBlfInt(kFlashProperties, L"Spare_Area_Size", BlfPath.c_str(), -1));
  DataAreaSize = uint32_t(Parser.GetBlfInt(kFlashProperties, L"Data_Area_Size", BlfPath.c_str(), -1));
  FlashBlockSize = uint32_t(Parser.GetBlfInt(kFlashProperties, L"Flash_Block_Size", BlfPath.c_str(), 0x20000));
}

// Fills Zelk92xHeader and Sections. Section 0 is required, and further sections are read until a
// block count is absent.
void CFlashDevice::ReadFlashIniProperties() {
  const wchar_t* path = BlfPath.c_str();
  Zelk92xHeader.FlashBlockCount = uint32_t(Parser.GetBlfInt(kFlashProperties, L"Number_of_Blocks_0", path, 0));
  SpareAreaSize = uint32_t(Parser.GetBlfInt(kFlashProperties, L"Spare_Area_Size", path, 0));
  Zelk92xHeader.Spare_Area_Size = SpareAreaSize;
  DataAreaSize = uint32_t(Parser.GetBlfInt(kFlashProperties, L"Data_Area_Size", path, 0));
  FlashBlockSize = uint32_t(Parser.GetBlfInt(kFlashProperties, L"Flash_Block_Size", path, -1));
  uint32_t code = FlashCodeFromSignature(
      Parser.GetBlfString(L"TIM Configuration", L"Boot_Flash_Signature", L"NOT AVAILABLE", BlfPath));
  std::wstring family = Parser.GetBlfString(kFlashProperties, L"Flash_Family", L"NOT AVAILABLE", BlfPath);
  uint8_t layout = 0;
  // The layout stays 0 for other page sizes. With 4096-byte pages, NAND with code 13 gives 3 and
  // ONENAND gives 6; with 2048 they give 1 and 4. A family that is neither gives 30, and other
  // NAND codes keep 0.
  if (DataAreaSize == 2048 || DataAreaSize == 4096) {
    const bool big = DataAreaSize == 4096;
    if (family == L"NAND") {
      if (code == 4) layout = big ? 2 : 0;
      if (code == 13) layout = big ? 3 : 1;
    } else {
      layout = family == L"ONENAND" ? (big ? 6 : 4) : 30;
    }
  }
  Zelk92xHeader.YaffsPageLayout = layout;
  for (uint32_t i = 0;; ++i) {
    std::wstring blocksKey = L"Number_of_Blocks_" + std::to_wstring(i);
    // The start value has a key of its own; files that carry only the number of blocks give it.
    int32_t start = Parser.GetBlfInt(kFlashProperties, (L"Start_Address_" + std::to_wstring(i)).c_str(), path, -1);
    int32_t count = Parser.GetBlfInt(kFlashProperties, blocksKey.c_str(), path, -1);
    if (start == -1) start = count;
    // The key carries no section number, so all sections get the same block size.
    uint32_t blockSize =
        CTimLib::TextToDword(Parser.GetBlfString(kFlashProperties, L"Flash_Block_Size", L"0x20000", BlfPath));
    // These checks ensure that Sections has at least one element, which the header fields below
    // and the fallback to section 0 in PlaceZelk92x depend on.
    if (i == 0) {
      if (start == -1) {
        PrintLog(L"pszDEV_HEADER_I=%s, pszStart_Address_I=%s", L"DEV_HEADER_0", L"Start_Address_0");
        throw CPlinthorexception(L"Missing Start_Address field in flash ini");
      }
      if (blockSize == 0xFFFFFFFFu) throw CPlinthorexception(L"Missing Block_Size field in flash ini");
      if (count == -1) throw CPlinthorexception(L"Missing Number_of_Blocks field in flash ini");
    }
    if (count == -1) break;
    // This comes after the test for a missing count, so exactly three sections pass and only a
    // fourth one throws.
    if (i >= 3) throw CPlinthorexception(L"Flasher support only 3 Flash Sections!");
    Sections.push_back({uint32_t(count), blockSize, uint32_t(start)});
  }
  SectionCount = uint32_t(Sections.size());
  Zelk92xHeader.Section0 = Sections[0];
  if (SectionCount > 1) Zelk92xHeader.Section1Blocks = Sections[1].NumberOfBlocks;
  if (SectionCount > 2) Zelk92xHeader.Section2 = Sections[2];
  if (Zelk92xHeader.FlashBlockCount == 0xFFFFFFFFu) Zelk92xHeader.FlashBlockCount = Sections[0].NumberOfBlocks / 50;
}

// The version is matched as a substring and read again on each call. In such files ReadList can
// take block addresses for some images, and Place gives erase-only areas in units of 512 bytes.
bool CFlashDevice::Is64BitBlf() {
  std::wstring v = Parser.GetBlfString(L"BLF_Version", L"Blf_Version_Number", L"NOT AVAILABLE", BlfPath);
  return Contains(v, L"V2.1.0") || Contains(v, L"V2.2.0");
}

bool CFlashDevice::ReadImageList(const std::wstring& flashFamily, std::list<CFlasherBinary*>& binaries,
                                 const std::list<CImageDescription*>* images, uint32_t obmLimit) {
  return ReadList(flashFamily, binaries, images, obmLimit, false);
}

bool CFlashDevice::ReadZelk92xImageList(const std::wstring& flashFamily, std::list<CFlasherBinary*>& binaries,
                                        const std::list<CImageDescription*>* images, uint32_t obmLimit) {
  return ReadList(flashFamily, binaries, images, obmLimit, true);
}

// The walk goes from the last description to the first, so binaries are appended in reverse and
// the first image comes last. ImagesRead carries over between calls, which makes the image limit
// one per device. After a false return, the binaries made so far remain in the caller's list.
bool CFlashDevice::ReadList(const std::wstring& flashFamily, std::list<CFlasherBinary*>& binaries,
                            const std::list<CImageDescription*>* images, uint32_t obmLimit, bool zelk92x) {
  const bool wide = !zelk92x && Is64BitBlf();
  if (!images) return true;
  // "ONENAND" passes the Contains test but not BeginsWith, so it counts as NAND only off Zelk92x.
  // The parameter flashFamily steers the OBM rule, and the member FlashFamily steers the rule for
  // the first flash block.
  const bool nandFamily = zelk92x ? BeginsWith(flashFamily, L"NAND") : Contains(flashFamily, L"NAND");
  const bool bootFlash = zelk92x ? BeginsWith(FlashFamily, L"NAND") || BeginsWith(FlashFamily, L"SPI-NOR")
                                 : Contains(FlashFamily, L"NAND") || BeginsWith(FlashFamily, L"SPI-NOR");
  const CImageDescription* first = images->empty() ? nullptr : images->front();
  for (auto it = images->rbegin(); it != images->rend(); ++it) {
    CImageDescription* image = *it;
    const bool isFirst = image == first;
    if (!image->GetEnable()) continue;
    uint32_t timAddress = CTimLib::TextToDword(image->GetFlashEntryAddress());
    uint64_t blfAddress = zelk92x ? timAddress : TextToQword(image->GetBlfFlashEntryAddress());
    std::wstring idName = image->GetIdName();
    // OBM images below the limit are left out on NAND, except when the image is the first in the
    // list.
    if (nandFamily && Contains(idName, L"OBM") && blfAddress < obmLimit && !isFirst) continue;
    std::wstring type = image->GetImageType();
    uint32_t imageId = CTimLib::TextToDword(image->GetImageId());
    std::wstring path = image->GetImagePath();
    // The text is tested, not the number, so an explicit erase size of 0 is kept and only an
    // absent one falls back to the image size.
    uint32_t eraseBasis = image->GetEraseSizeText().empty() ? image->GetImageSize() : image->GetEraseSize();
    // The kind code sits above the low four bits, and 3 sets the two bits that BytesToVerify and
    // BytesToErase look for. "UBIFS" gives 3 * 16 + 3 = 51, or 0x33.
    uint32_t commands = FbfImageKindCode(type) * 16 + (image->GetEnable() ? 3 : 0);
    uint32_t partition = image->GetPartitionNumber();
    // On Zelk92x the partition moves to the top byte of both values: partition 2 becomes
    // 0x02000000. Zero and numbers above 254 stay unshifted and leave commands alone.
    if (zelk92x && partition >= 1 && partition <= 254) {
      commands |= partition << 24;
      partition <<= 24;
    }
    uint32_t address = timAddress;
    if (wide && (partition == 3 || idName == L"TIMH" || idName == L"OBMI" || idName == L"WTMI" || idName == L"TZII"))
      address = CTimLib::TextToDword(image->GetFlashEntryBlockAddress());
    std::wstring origin = image->GetOriginFlashEntryAddress();
    // 0xFFFFFFFF marks an image without an origin address, as it does for erase-only areas.
    uint32_t originAddress = zelk92x || origin.empty() ? 0xFFFFFFFFu : CTimLib::TextToDword(origin);
    // On boot flash, the first flash block is kept for TIMH. With 0x20000-byte blocks, an OBMI
    // image at 0x10000 is skipped.
    if (blfAddress < FlashBlockSize && bootFlash && idName != L"TIMH") {
      if (isFirst) break;
      continue;
    }
    // The limit is tested after the skips above, so images left out do not use it up.
    if (ImagesRead >= uint32_t(kFbfMaxImages)) {
      PrintLog(L"More than %d images in one flash device of file %s\n", kFbfMaxImages, BlfPath.c_str());
      return false;
    }
    // The image's place is decided here, once, and handed to its binary.
    const plinthor::ImagePlace place = plinthor::ImagePlace::Of(path, GetPackageStore().GetFolder());
    // The file is opened only to find an unreadable path early, before a binary is made for it.
    if (FILE* f = plinthor::OpenFile(path, "rb")) {
      std::fclose(f);
    } else {
      MessageBoxPrintf(L"Unable to open file: %s", path.c_str());
      return false;
    }
    // A failure in the constructor is turned into a log line and a false return, so callers need
    // only test the result.
    try {
      uint32_t layout = zelk92x ? Zelk92xHeader.YaffsPageLayout : kFbfCurrentPageLayout;
      binaries.push_back(new CFlasherBinary(place, type, layout, PlatformNumber, uint32_t(image->GetTimIncluded()),
                                            imageId, address, SizeOfBlock, commands, SpareAreaSize, DataAreaSize,
                                            partition, eraseBasis, FlashBlockSize, originAddress));
    } catch (const CPlinthorexception& e) {
      PrintLog(L"Error: %s", e.GetText().c_str());
      return false;
    }
    MadeBinaries.push_back(binaries.back());
    ++ImagesRead;
    if (isFirst) break;
  }
  return true;
}

// Compares addresses, not contents: a different binary made from the same image does not match.
bool CFlashDevice::MadeBinary(const CFlasherBinary* binary) const {
  return std::find(MadeBinaries.begin(), MadeBinaries.end(), binary) != MadeBinaries.end();
}

// The areas are copied, so the caller's objects may go away before Place uses them.
void CFlashDevice::SetEraseOnlyAreas(const std::list<EraseOnlyArea*>& areas) {
  EraseOnlyAreas.clear();
  for (const EraseOnlyArea* area : areas) EraseOnlyAreas.push_back(*area);
}

// Takes ownership of the binaries and deletes those attached before. The new list must not contain
// a binary that is already attached, since the old ones are deleted first.
void CFlashDevice::AttachBinaries(const std::list<CFlasherBinary*>& binaries) {
  for (CFlasherBinary* binary : DataList) delete binary;
  DataList = binaries;
  for (CFlasherBinary* binary : DataList) binary->SetOwned(true);
}

// These binaries go to EraseOnlyList and not to DataList, so WriteData does not visit them and the
// destructor frees them separately.
void CFlashDevice::MakeEraseOnlyEntries(bool wide) {
  const bool zelk92x = PlatformNumber == kFbfPlatformZelk92x;
  for (const EraseOnlyArea& area : EraseOnlyAreas) {
    if (area.Enable == 0) continue;
    uint64_t a = TextToQword(area.FlashStartAddress);
    // The address is parsed in 64 bits, so one beyond 4 GiB can still fit once divided: 0x100000
    // becomes 0x800.
    uint32_t address = wide ? uint32_t(a / 512) : uint32_t(a);
    uint32_t size = CTimLib::TextToDword(area.Size);
    auto* binary = new CFlasherBinary(L"Erase Only Image", L"ERASEONLY",
                                      zelk92x ? Zelk92xHeader.YaffsPageLayout : kFbfCurrentPageLayout,
                                      PlatformNumber, 0, 0, address, SizeOfBlock, kFbfCmdErase, SpareAreaSize,
                                      DataAreaSize, uint32_t(area.Partition), size, FlashBlockSize, 0xFFFFFFFFu);
    EraseOnlyList.push_back(binary);
    auto* image = new CFlashImage(binary, PlatformNumber);
    // Length and sector are zero because the area has no data in the file. The size to erase was
    // given to the binary instead.
    image->SetLength(0);
    image->SetFirstSector(0);
    // Pushing to the front puts erase-only entries ahead of the data images, with the last area
    // listed coming first.
    Images.push_front(image);
  }
}

// Both placing methods ask this before they create anything, so a refusal leaves Images as it was.
// ReadFbfHeaders applies the same limit when reading.
bool CFlashDevice::FitsEntries(size_t count) const {
  if (count <= size_t(kFbfMaxEntries)) return true;
  PrintLog(L"Flash device of file %s has %u image entries; an FBF device holds at most %d\n", BlfPath.c_str(),
           unsigned(count), kFbfMaxEntries);
  return false;
}

// Attach the binaries and set the erase-only areas first, and call this once per device, because
// entries are added to Images without clearing it. The block counter is passed on, so a later
// device can continue where this one stopped.
bool CFlashDevice::Place(uint32_t& blockCounter) {
  const bool wide = Is64BitBlf();
  size_t areas = std::count_if(EraseOnlyAreas.begin(), EraseOnlyAreas.end(),
                               [](const EraseOnlyArea& a) { return a.Enable != 0; });
  if (!FitsEntries(areas + DataList.size())) return false;
  MakeEraseOnlyEntries(wide);
  for (CFlasherBinary* binary : DataList) {
    uint32_t last = binary->Number(blockCounter);
    // If Number returns 7, the next binary starts at block 8. A binary without data leaves the
    // counter alone, so it takes up no blocks in the file.
    if (binary->HasData()) blockCounter = last + 1;
    auto* image = new CFlashImage(binary, PlatformNumber);
    image->DataOffset = DataOffset;
    uint32_t length = binary->RoundedLength();
    if (binary->HasData()) {
      // The sector counts blocks of SizeOfBlock from the start of the file. With DataOffset 8192,
      // blocks of 4096 and first block 3, it is 2 + 3 = 5. DataOffset should be a multiple of the
      // block size, as the division drops a remainder.
      image->Entry.First_Sector = DataOffset / SizeOfBlock + binary->GetFirstBlock();
      image->Entry.length = length;
      // The checksum is gathered while the data is written (WriteData).
      binary->SetChecksumLength(length);
    } else if (binary->GetCommands() & kFbfCmdNoData) {
      // An image without data keeps just the command bits in the mask and points to no sector, but
      // its length still tells how much flash it covers.
      image->Entry.commands &= kFbfCmdNoDataKeep;
      image->Entry.First_Sector = 0;
      image->Entry.length = length;
    }
    Images.push_back(image);
  }
  // The count includes erase-only entries and must be set before WriteHeaders copies Header.
  Header.nOfImages = uint32_t(Images.size());
  return true;
}

// Works like Place, but also finds the flash section for each image, and records the exact file
// size where Place records the rounded length.
bool CFlashDevice::PlaceZelk92x(uint32_t& blockCounter) {
  size_t areas = std::count_if(EraseOnlyAreas.begin(), EraseOnlyAreas.end(),
                               [](const EraseOnlyArea& a) { return a.Enable != 0; });
  if (!FitsEntries(areas + DataList.size())) return false;
  MakeEraseOnlyEntries(false);
  for (CFlasherBinary* binary : DataList) {
    uint32_t last = binary->Number(blockCounter);
    if (binary->HasData()) blockCounter = last + 1;
    auto* image = new CFlashImage(binary, PlatformNumber);
    Images.push_back(image);
    uint64_t a = binary->GetFlashAddress(), length = binary->GetFileSize();
    auto holds = [&](const Zelk92xFlashSection& s) {
      // The end is exclusive and computed in 64 bits. A section at 0 with 100 blocks of 0x20000
      // ends at 0xC80000, and an image that stops exactly there fits.
      uint64_t end = uint64_t(s.StartValue) + uint64_t(s.NumberOfBlocks) * s.BlockSize;
      return s.StartValue <= a && a + length <= end;
    };
    size_t k = 0;
    while (k < Sections.size() && !holds(Sections[k])) ++k;
    // When no single section holds the whole image, the range test below and the block size in the
    // entry both start from section 0.
    if (k == Sections.size()) k = 0;
    uint64_t end = uint64_t(Sections[k].StartValue) + uint64_t(Sections[k].NumberOfBlocks) * Sections[k].BlockSize;
    for (size_t n = k + 1; n < Sections.size() && Sections[n].StartValue == end + 1; ++n)
      end = uint64_t(Sections[n].StartValue) + uint64_t(Sections[n].NumberOfBlocks) * Sections[n].BlockSize;
    // The entry is already in Images, so the destructor frees it after this throw too.
    if (a < Sections[k].StartValue || a + length > end)
      throw CPlinthorexception::Format(L"No space for image: %s in flash address space\n",
                                       image->GetFileName().c_str());
    image->Zelk92xEntry.Flash_block_size = Sections[k].BlockSize;
    binary->SetSpareAreaSize(SpareAreaSize);
    image->DataOffset = DataOffset;
    if (binary->HasData()) {
      image->Zelk92xEntry.First_Sector = DataOffset / SizeOfBlock + binary->GetFirstBlock();
      image->Zelk92xEntry.length = uint32_t(length);
      // The length has to be known before WriteData, which gathers the checksum over exactly this
      // many bytes.
      binary->SetChecksumLength(length);
    }
  }
  Zelk92xHeader.nOfImages = uint32_t(Images.size());
  return true;
}

// The buffer must have room at offset for the header and all entries. The structs are copied byte
// for byte, so their memory layout is the file format. Entries follow the header without gaps in
// the order of Images, and WriteData relies on that to find them again.
void CFlashDevice::WriteHeaders(uint8_t* buffer, uint32_t offset) {
  // WriteData uses this position to patch the checksums, so it must run after the headers are
  // written and with the same buffer.
  HeaderOffset = offset;
  std::memcpy(buffer + offset, &Header, sizeof Header);
  PrintStdout(L"\nWriting Device Header:\n");
  PrintStdout(L"m_dev.nOfImages = %d\n", int(Header.nOfImages));
  PrintStdout(L"m_dev.DeviceFlags = %d\n", int(Header.DeviceFlags));
  uint32_t at = offset + uint32_t(sizeof Header);
  for (const CFlashImage* image : Images) {
    const image_struct& e = image->Entry;
    PrintStdout(L"\nImage file name:%s", image->GetFileName().c_str());
    std::memcpy(buffer + at, &e, sizeof e);
    at += uint32_t(sizeof e);
    PrintStdout(L"\nimage header:\n");
    PrintStdout(L"image->Image_ID = 0x%08x \n", e.Image_ID);
    PrintStdout(L"image->Image_In_TIM = 0x%x \n", e.Image_In_TIM);
    PrintStdout(L"image->Flash_partition = 0x%08x \n", e.Flash_partition);
    PrintStdout(L"image->Flash_erase_size = 0x%08x \n", e.Flash_erase_size);
    PrintStdout(L"image->commands = 0x%x \n", e.commands);
    PrintStdout(L"image->First_Sector = 0x%x \n", e.First_Sector);
    PrintStdout(L"image->length = 0x%08x \n", e.length);
    PrintStdout(L"image->Flash_Start_Address = 0x%08x \n", e.Flash_Start_Address);
    // This is the value from before the data is written; the gathered checksum replaces it in
    // WriteData.
    PrintStdout(L"image->ChecksumFormatVersion2 = 0x%x \n", e.ChecksumFormatVersion2);
  }
}

// Follows the same scheme as WriteHeaders with the Zelk92x structs, whose entries have another
// size. The buffer position must therefore be worked out with these types here and in WriteData
// alike.
void CFlashDevice::WriteZelk92xHeaders(uint8_t* buffer, uint32_t offset) {
  HeaderOffset = offset;
  std::memcpy(buffer + offset, &Zelk92xHeader, sizeof Zelk92xHeader);
  PrintStdout(L"\nWriting Device Header:\n");
  PrintStdout(L"m_Zelk92xdev.nOfImages = %d\n", int(Zelk92xHeader.nOfImages));
  PrintStdout(L"m_Zelk92xdev.DeviceFlags = %d\n", int(Zelk92xHeader.DeviceFlags));
  uint32_t at = offset + uint32_t(sizeof Zelk92xHeader);
  for (const CFlashImage* image : Images) {
    const Zelk92xImageStruct& e = image->Zelk92xEntry;
    PrintStdout(L"\nImage file name:%s", image->GetFileName().c_str());
    std::memcpy(buffer + at, &e, sizeof e);
    at += uint32_t(sizeof e);
    PrintStdout(L"\nimage header:\n");
    PrintStdout(L"image->flash_partition_size = 0x%x \n", e.flash_partition_size);
    PrintStdout(L"image->ChecksumFormatVersion2 = 0x%x \n", e.ChecksumFormatVersion2);
    PrintStdout(L"image->commands = 0x%x \n", e.commands);
    PrintStdout(L"image->First_Sector = 0x%x \n", e.First_Sector);
    PrintStdout(L"image->length = 0x%x \n", e.length);
    PrintStdout(L"image->Flash_Start_Address = 0x%x \n", e.Flash_Start_Address);
    PrintStdout(L"image->Flash_block_size = %x \n", e.Flash_block_size);
  }
}

// Mask 7 covers the low three command bits, so an entry with commands 3 and length 4096 adds 4096
// here and to the verify and erase totals as well. Kind codes and partition numbers sit above
// these bits and have no influence.
uint64_t CFlashDevice::BytesToProgram() const {
  if (PlatformNumber == kFbfPlatformZelk92x)
    return SumLengths(Images, 7, [](const CFlashImage* i) -> const Zelk92xImageStruct& { return i->Zelk92xEntry; });
  return SumLengths(Images, 7, [](const CFlashImage* i) -> const image_struct& { return i->Entry; });
}

uint64_t CFlashDevice::BytesToVerify() const {
  if (PlatformNumber == kFbfPlatformZelk92x)
    return SumLengths(Images, 1, [](const CFlashImage* i) -> const Zelk92xImageStruct& { return i->Zelk92xEntry; });
  return SumLengths(Images, 1, [](const CFlashImage* i) -> const image_struct& { return i->Entry; });
}

// This sums data lengths, not erase sizes, so erase-only entries, whose length is 0, add nothing.
uint64_t CFlashDevice::BytesToErase() const {
  if (PlatformNumber == kFbfPlatformZelk92x)
    return SumLengths(Images, 2, [](const CFlashImage* i) -> const Zelk92xImageStruct& { return i->Zelk92xEntry; });
  return SumLengths(Images, 2, [](const CFlashImage* i) -> const image_struct& { return i->Entry; });
}

// Visits the binaries in the order in which they were placed. It stops at the first failure, with
// the checksums of earlier images already in the header buffer.
bool CFlashDevice::WriteData(uint32_t& blockCounter, std::vector<uint8_t>& workBuffer, const std::wstring& storeName,
                             uint32_t slot, uint8_t* headerBuffer, std::wstring& error) {
  const bool zelk92x = PlatformNumber == kFbfPlatformZelk92x;
  const size_t n = DataList.size();
  size_t i = 0;
  for (CFlasherBinary* binary : DataList) {
    const uint32_t id = binary->GetImageId();
    // Position matters as well as the id: the first id counts only at the front of a list of two
    // or more, the second only at the end, even in a list of one. Such images get false as the
    // fifth argument of the binary's WriteData.
    const bool plain = (i == 0 && id == 0x54494D34 && i != n - 1) || (i == n - 1 && id == 0x54494D48);
    // The position advances before the skip below, so binaries without data still count.
    ++i;
    // An image that neither programs nor erases has no data blocks, so it writes none.
    if (!binary->HasData()) continue;
    if (!binary->WriteData(blockCounter, workBuffer, storeName, slot, !plain, error)) return false;
    // The checksum gathered while writing goes into the image's own entry, in the header region
    // too (which DumpToFbfFile writes again after the data).
    size_t index = 0;
    // The index runs over all entries, erase-only ones included. With two of those in front, the
    // first data image has index 2 and its entry starts two entry sizes after the device header.
    for (CFlashImage* image : Images) {
      if (image->GetBinary() == binary) {
        image->SetChecksum(binary->GetDataChecksum());
        if (zelk92x)
          std::memcpy(headerBuffer + HeaderOffset + sizeof Zelk92xHeader + index * sizeof(Zelk92xImageStruct),
                      &image->Zelk92xEntry, sizeof(Zelk92xImageStruct));
        else
          std::memcpy(headerBuffer + HeaderOffset + sizeof Header + index * sizeof(image_struct), &image->Entry,
                      sizeof(image_struct));
        // Place makes one entry for each binary, so the search can end at the first match.
        break;
      }
      ++index;
    }
  }
  return true;
}
