/*
 * Represents one image of an FBF, or one erase-only area, and writes the image's bytes to the
 * image store. The constructor opens and measures the image, RoundedLength settles its length,
 * Number gives it block numbers, and WriteData copies or converts the bytes and keeps their
 * checksum. CFlashImage turns such a record into header entries in both the current and the
 * Zelk92x form. It calls RoundedLength when there is data, and that changes the record's FileSize,
 * which Number and WriteData read afterwards.
 */
#include "plinthor/fbf/flasher_binary.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "plinthor/fbf/image_convert.h"
#include "plinthor/store/package_store.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

// An image whose place is the image store (a TIM the builder wrote there because its own folder
// was not writable) is read from the store's file, through an unnamed temporary copy, by a reading
// handle of its own: what the preparation's session wrote is flushed first, and the store is never
// opened or closed here. A store place the store holds no entry for is the file there (the empty
// TIM that stands in the store's folder when no TIM was built into the store). Any other place is
// a file.
FILE* OpenImage(const plinthor::ImagePlace& place) {
  PackageStore& store = GetPackageStore();
  const std::wstring& path = place.Path();
  if (!place.InStore() || !store.ImageExists(path)) return plinthor::OpenFile(path, "rb");
  SegmentTable table;
  // The flush has to come before the second handle is opened, since that handle sees only what has
  // reached the file.
  if (!store.GetSegmentTable(path, table) || !store.Flush()) return nullptr;
  FILE* own = plinthor::OpenImageStoreFile(store.GetFilePath(), "rb");
  if (!own) return nullptr;
  FILE* copy = std::tmpfile();
  uint64_t left = store.GetImageSize(path);
  uint64_t position = table.Start1;
  // Copies in pieces of at most 1 MiB. An entry of size 0 gives an empty buffer, the loop is
  // skipped and the caller gets an empty temporary file.
  std::vector<uint8_t> piece(std::min<uint64_t>(left, 1u << 20));
  bool ok = copy != nullptr;
  while (ok && left > 0) {
    const size_t n = size_t(std::min<uint64_t>(left, piece.size()));
    ok = plinthor::ReadImageBytes(own, table, position, piece.data(), n) == n &&
         std::fwrite(piece.data(), 1, n, copy) == n;
    left -= n;
  }
  CloseFileIfOpen(own);
  // With no temporary file ok is already false, so fflush is not reached with a null stream, which
  // would flush the whole process's output streams instead.
  if (!ok || std::fflush(copy) != 0) {
    CloseFileIfOpen(copy);
    return nullptr;
  }
  std::rewind(copy);
  return copy;
}

}  // namespace

CFlasherBinary::CFlasherBinary(const std::wstring& path, const std::wstring& typeText, uint32_t pageLayoutCode,
                               uint32_t platformNumber, uint32_t imageInTim, uint32_t imageId,
                               uint32_t flashAddress, uint32_t blockSize, uint32_t commands,
                               uint32_t spareAreaSize, uint32_t dataAreaSize, uint32_t partition,
                               uint32_t eraseSizeBasis, uint32_t flashBlockSize, uint32_t originAddress)
    : CFlasherBinary(plinthor::ImagePlace::Of(path, GetPackageStore().GetFolder()), typeText, pageLayoutCode,
                     platformNumber, imageInTim, imageId, flashAddress, blockSize, commands, spareAreaSize,
                     dataAreaSize, partition, eraseSizeBasis, flashBlockSize, originAddress) {}

// With kFbfCmdBlockAddress set in the commands the address arrives in 512-byte blocks and is kept
// in bytes: 0x200 becomes 0x40000. Throws if the image cannot be opened.
CFlasherBinary::CFlasherBinary(const plinthor::ImagePlace& image, const std::wstring& typeText,
                               uint32_t pageLayoutCode, uint32_t platformNumber, uint32_t imageInTim, uint32_t imageId,
                               uint32_t flashAddress, uint32_t blockSize, uint32_t commands,
                               uint32_t spareAreaSize, uint32_t dataAreaSize, uint32_t partition,
                               uint32_t eraseSizeBasis, uint32_t flashBlockSize, uint32_t originAddress)
    : Type(typeText),
      PageLayoutCode(pageLayoutCode),
      PlatformNumber(platformNumber),
      ImageId(imageId),
      FlashAddress((commands & kFbfCmdBlockAddress) ? flashAddress * 512u : flashAddress),
      OriginAddress(originAddress),
      Commands(commands),
      BlockSize(blockSize),
      YaffsMarker(typeText == L"YAFFS" ? 2 : 0),
      SpareAreaSize(spareAreaSize),
      DataAreaSize(dataAreaSize),
      FlashBlockSize(flashBlockSize),
      EraseSize(0),
      Partition(partition),
      ImageInTim(imageInTim) {
  if (typeText != L"ERASEONLY") {
    Path = image.Path();
    HasPath = true;
    File = OpenImage(image);
    if (!File) throw CPlinthorexception::Format(L"Unable to open file: %s", Path.c_str());
    int64_t n = plinthor::StreamLength(File);
    // Both sizes start equal but part later: RoundedLength may raise FileSize, while DataBytes
    // stays the count of bytes that can be read from the file.
    FileSize = DataBytes = n > 0 ? uint64_t(n) : 0;
    fseeko(File, 0, SEEK_SET);
  }
  // A basis of 0 means the file's own size; any other basis is raised to the file size if smaller.
  // A 10-byte file with basis 0x100 gives 0x100. The result is capped at 32 bits.
  uint64_t erase = eraseSizeBasis == 0 ? FileSize : std::max<uint64_t>(eraseSizeBasis, FileSize);
  EraseSize = uint32_t(std::min<uint64_t>(erase, 0xFFFFFFFFu));
}

CFlasherBinary::~CFlasherBinary() { CloseFileIfOpen(File); }

// Rounds FileSize itself up to a multiple of four, not just the returned value: 4097 becomes 4100.
// Zelk92x lengths stay exact. Calling it again changes nothing.
uint32_t CFlasherBinary::RoundedLength() {
  if (PlatformNumber != kFbfPlatformZelk92x) FileSize = (FileSize + 3) & ~uint64_t(3);
  return uint32_t(std::min<uint64_t>(FileSize, 0xFFFFFFFFu));
}

// Takes the first free block and returns the last one used, so the next image starts at the result
// plus one. With 4096-byte blocks, 5000 bytes and counter 1 give blocks 1 to 2. A record without
// data returns the counter minus one, which leaves the same block free for the next.
uint32_t CFlasherBinary::Number(uint32_t blockCounter) {
  if (!HasData()) {
    FirstBlock = LastBlock = 0;
    return blockCounter - 1;
  }
  FirstBlock = blockCounter;
  uint64_t blocks = BlockSize ? (FileSize + BlockSize - 1) / BlockSize : 0;
  LastBlock = uint32_t(blockCounter + blocks - 1);
  return LastBlock;
}

// Returns true at once when no file is open. On failure it sets error and leaves pieces already
// written in the store; blockCounter may have moved past the chunks that succeeded.
bool CFlasherBinary::WriteData(uint32_t& blockCounter, std::vector<uint8_t>& workBuffer,
                               const std::wstring& storeName, uint32_t slot, bool segmented,
                               std::wstring& error) {
  if (!File) return true;
  PackageStore& store = GetPackageStore();
  const uint64_t blocks = BlockSize ? (FileSize + BlockSize - 1) / BlockSize : 0;
  if (IsYaffs()) {
    uint32_t checksum = 0;
    std::wstring why;
    if (!CImageConvert::ConvertYaffs2(checksum, storeName, File, PageLayoutCode, BlockSize, why)) {
      // The converter leaves its message empty when it does not know the layout code, so the
      // reason is supplied here.
      error = L"YAFFS image " + Path + L" cannot be converted: " +
              (why.empty() ? L"page layout " + std::to_wstring(PageLayoutCode) + L" is not known" : why);
      return false;
    }
    DataChecksum = checksum;
    blockCounter += uint32_t(blocks);
  } else {
    // A full chunk is 2048 blocks, 8 MiB for 4096-byte blocks. The caller's buffer only grows, so
    // it can be reused from image to image.
    const size_t chunk = size_t(BlockSize) * 2048;
    if (workBuffer.size() < chunk) workBuffer.resize(chunk);
    if (fseeko(File, 0, SEEK_SET) != 0) {
      error = L"Image " + Path + L" cannot be read";
      return false;
    }
    FbfXorAccumulator sum(ChecksumLength);
    // Checksum and store receive the same bytes, padding included. In segmented form the slot goes
    // only with the final padded piece; full chunks pass 0.
    auto put = [&](const uint8_t* data, size_t n, bool last) {
      sum.Add(data, n);
      if (!segmented) return store.Write(storeName, data, 1, n);
      return store.WriteSegment(storeName, data, n, last ? int(slot) : 0);
    };
    uint64_t remaining = DataBytes;
    while (remaining >= chunk) {
      if (std::fread(workBuffer.data(), 1, chunk, File) != chunk) {
        error = L"Image " + Path + L" cannot be read";
        return false;
      }
      if (!put(workBuffer.data(), chunk, false)) {
        error = L"Image " + Path + L" cannot be written to the image store";
        return false;
      }
      blockCounter += 2048;
      remaining -= chunk;
    }
    if (remaining > 0) {
      // The fill must precede the read: whatever the read does not cover stays 0xFF and becomes
      // the padding. The bytes that RoundedLength added also come from here, as only DataBytes are
      // read.
      std::memset(workBuffer.data(), 0xFF, chunk);
      size_t r = std::fread(workBuffer.data(), 1, size_t(remaining), File);
      if (r != remaining) {
        error = L"Image " + Path + L" cannot be read";
        return false;
      }
      // Rounds up to whole blocks: with 4096-byte blocks a tail of 4000 bytes is written as 4096.
      size_t padded = (r + BlockSize - 1) / BlockSize * BlockSize;
      if (!put(workBuffer.data(), padded, true)) {
        error = L"Image " + Path + L" cannot be written to the image store";
        return false;
      }
      blockCounter += uint32_t(padded / BlockSize);
    }
    DataChecksum = sum.Value();
  }
  CloseFileIfOpen(File);
  return true;
}

CFlashImage::CFlashImage(CFlasherBinary* binary, uint32_t platformNumber)
    : Binary(binary), Zelk92x(platformNumber == kFbfPlatformZelk92x) {
  FileName = binary && !binary->IsEraseOnly() ? binary->GetPath() : L"Not a filename";
  TypeText = binary ? binary->GetType() : L"Error";
  // A null binary yields only the two placeholder texts set above.
  if (!binary) return;
  Zelk92xEntry.flash_partition_size = binary->GetEraseSize();
  Zelk92xEntry.commands = binary->GetCommands();
  Zelk92xEntry.Flash_Start_Address = binary->GetFlashAddress();
  Zelk92xEntry.Flash_block_size = binary->GetFlashBlockSize();
  Entry.Image_ID = binary->GetImageId();
  Entry.Image_In_TIM = binary->GetImageInTim();
  Entry.Flash_partition = binary->GetPartition();
  Entry.Flash_erase_size = binary->GetEraseSize();
  Entry.commands = binary->GetCommands();
  Entry.Flash_Start_Address = binary->GetFlashAddress();
  Entry.Origin_Flash_Address = binary->GetOriginAddress();
  Entry.Reserved[0] = Entry.Reserved[1] = Entry.Reserved[2] = 0xFFFFFFFF;
  // Without data the length is not set here, so an image that is neither programmed nor erased
  // claims no bytes.
  if (binary->HasData()) SetLength(binary->RoundedLength());
}
