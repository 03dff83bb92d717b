// Images too large for one FBF file, cut into parts that each fit: sparse images at chunk
// boundaries (every part again a sparse image), all others into pieces of the split limit.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "builder_files.h"
#include "platform/winformat.h"
#include "plinthor/builder/fbf_production.h"
#include "plinthor/builder/package_builder.h"
#include "plinthor/util/byte_order.h"
#include "plinthor/util/plinthor_exception.h"

using namespace plinthor::builder;

namespace {

constexpr uint32_t kSparseMagic = 0xED26FF3A;
constexpr uint16_t kChunkRaw = 0xCAC1;
constexpr uint16_t kChunkDontCare = 0xCAC3;
// The walk through the chunks and the size checks on them count with these two header sizes, so a
// change here moves every offset that SplitSparseImage computes.
constexpr size_t kFileHeaderBytes = 32;
constexpr size_t kChunkHeaderBytes = 16;
constexpr size_t kCopyBufferBytes = 0x800000;

using plinthor::Le16;
using plinthor::Le32;
using plinthor::PutLe32;

// Copies n bytes from `in` (at its position) to `out` through the buffer.
bool CopyBytes(FILE* in, FILE* out, uint64_t n, std::vector<uint8_t>& buffer) {
  while (n > 0) {
    // A 20 MiB copy through an 8 MiB buffer goes as 8, 8 and 4 MiB. The buffer must not be empty:
    // a piece of 0 bytes would never bring n down.
    size_t piece = size_t(std::min<uint64_t>(n, buffer.size()));
    if (std::fread(buffer.data(), 1, piece, in) != piece) return false;
    if (std::fwrite(buffer.data(), 1, piece, out) != piece) return false;
    n -= piece;
  }
  return true;
}

}  // namespace

uint64_t CPackageBuilder::SplitLimit() const {
  const uint64_t max = Settings.MaxFbfSplitSize, unit = FbfUnitSize();
  // A smaller setting would wrap the limit round to almost 4 GiB and nothing would be split.
  if (max <= unit)
    throw CPlinthorexception(platform::FormatW(
        L"Max_FBF_Split_Size 0x%X is not larger than the FBF unit (%u bytes): images cannot be split into FBF files.",
        Settings.MaxFbfSplitSize, unsigned(unit)));
  // The unit taken off is the one an FBF needs besides its images. With a setting of 0x1000000 and
  // a unit of 4096 the limit is 0xFFF000.
  return max - unit;
}

namespace {

// A part of `source`: a copy with its own file in the split folder and its flash address.
CImageDescription* MakePart(const CImageDescription& source, const std::wstring& splitFolder, int number,
                            uint64_t address, bool address64, bool sparse) {
  // The copy keeps all other settings of the source. The caller owns it until it is put into an
  // image list.
  auto* part = new CImageDescription(source);
  part->SetImagePath(
      platform::FormatW(L"%s\\%d_%s", splitFolder.c_str(), number, FileNameOf(source.GetImagePath()).c_str()));
  if (!address64) {
    std::wstring text = CTimLib::FormatHex32(uint32_t(address));
    part->SetBlfFlashEntryAddress(text);
    part->SetFlashEntryAddress(text);
  } else {
    // With 64-bit addresses the BLF field keeps the byte address, while the two flash entry fields
    // take 512-byte blocks: for a sparse part, byte address 0x200000 becomes block 0x1000.
    part->SetBlfFlashEntryAddress(CTimLib::FormatHex40(address));
    std::wstring blocks = sparse ? CTimLib::FormatHex32(uint32_t(address >> 9))
                                 : ConvertFlashAddressToBlocks(part->GetBlfFlashEntryAddress());
    part->SetFlashEntryBlockAddress(blocks);
    part->SetFlashEntryAddress(blocks);
  }
  return part;
}

}  // namespace

// Replaces the images above the limit by their parts. The originals are collected and removed
// after the walk, because erasing one during it would invalidate the iterator standing on it.
// Parts go to the end of the list, so the list order is no longer the address order.
bool CPackageBuilder::SplitOversizedImages(ImageList& images, std::wstring /*name*/) {
  const uint64_t limit = SplitLimit();
  std::vector<CImageDescription*> split;
  // Parts appended during the walk are visited too; being within the limit, they stay.
  for (auto it = images.begin(); it != images.end(); ++it) {
    CImageDescription* entry = *it;
    const uint64_t size = QueryFileSize(entry->GetImagePath());
    if (Contains(entry->GetIdName(), L"TIM")) entry->SetImageSize(uint32_t(size));
    if (size <= limit) continue;
    SplitImageOrThrow(*this, limit, images, entry);
    split.push_back(entry);
  }
  for (CImageDescription* entry : split) {
    images.remove(entry);
    delete entry;
  }
  return true;
}

// Copies whole chunks into a part until the next one would pass the limit, then starts another
// part at the flash address reached so far. On failure the open part is deleted, but parts
// finished earlier stay in the list.
bool CPackageBuilder::SplitSparseImage(uint64_t limit, ImageList& images, CImageDescription* entry) {
  PrintStdout(L"SplitSparseImage......\n");
  CreateFolder(TempSplitFolder());
  uint64_t address = TextToQword(entry->GetBlfFlashEntryAddress());
  const std::wstring path = entry->GetImagePath();
  FILE* in = plinthor::OpenFile(path, "rb");
  if (!in) {
    PrintLog(L"Error: Can't open  %s file!\n", path.c_str());
    return false;
  }
  uint8_t header[kFileHeaderBytes];
  if (std::fread(header, 1, sizeof header, in) != sizeof header) {
    PrintLog(L"Read file failed.%s\n", path.c_str());
    std::fclose(in);
    return false;
  }
  if (Le32(header) != kSparseMagic) {
    PrintLog(L"Sparse file format error.%s\n", path.c_str());
    std::fclose(in);
    return false;
  }
  const uint32_t blockSize = Le32(header + 12), totalChunks = Le32(header + 20);
  // The expanded size, in 64 bits because the product can pass 4 GiB: 4096-byte blocks times
  // 0x200000 blocks give 8 GiB.
  const uint64_t totalRaw = uint64_t(blockSize) * Le32(header + 16);
  std::vector<uint8_t> buffer(kCopyBufferBytes, 0);

  FILE* out = nullptr;
  CImageDescription* part = nullptr;
  // Three different measures: position is the offset of the next chunk header in the source,
  // partLength the file bytes of the current part with its headers, and raw the expanded bytes
  // that part covers on flash.
  uint64_t position = kFileHeaderBytes, partLength = 0, raw = 0;
  uint32_t chunks = 0;
  int number = 0;
  bool newPart = true;
  auto closeAll = [&] {
    if (out) std::fclose(out);
    out = nullptr;
    delete part;
    part = nullptr;
    std::fclose(in);
  };
  auto fail = [&](const wchar_t* box) {
    if (box) MessageBoxPrintf(L"%s", box);
    closeAll();
    return false;
  };
  // The part's header is the source's with its own block and chunk counts.
  auto closePart = [&]() -> bool {
    uint8_t own[kFileHeaderBytes];
    std::memcpy(own, header, sizeof own);
    PutLe32(own + 16, blockSize ? uint32_t(raw / blockSize) : 0);
    PutLe32(own + 20, chunks);
    // The counts are known only when the part ends, so the finished header is written over the
    // placeholder at offset 0.
    bool ok = std::fflush(out) == 0 && fseeko(out, 0, SEEK_SET) == 0 && std::fwrite(own, 1, sizeof own, out) == sizeof own &&
              std::fflush(out) == 0;
    int64_t length = plinthor::StreamLength(out);
    part->SetImageSize(length < 0 ? 0 : uint32_t(length));
    std::fclose(out);
    out = nullptr;
    // The list owns the part from here on, even if the header write failed; the null pointer keeps
    // closeAll from deleting it a second time.
    images.push_back(part);
    part = nullptr;
    partLength = raw = 0;
    return ok && length >= 0;
  };
  // The index advances only after a chunk is written, so a chunk that did not fit is read again
  // for the next part. A file with no chunks gives no parts.
  for (uint32_t j = 0; j < totalChunks;) {
    if (newPart) {
      part = MakePart(*entry, TempSplitFolder(), number, address, Settings.Is64BitAddress != 0, true);
      out = plinthor::OpenFile(part->GetImagePath(), "wb");
      if (!out) {
        MessageBoxPrintf(L"Open file %s failed,Errorcode:%d", part->GetImagePath().c_str(), errno);
        return fail(nullptr);
      }
      uint8_t placeholder[kFileHeaderBytes] = {};
      // Reserves the 32 header bytes, so that the first chunk lands at its right offset before the
      // counts exist.
      if (std::fwrite(placeholder, 1, sizeof placeholder, out) != sizeof placeholder) return fail(nullptr);
      partLength = kFileHeaderBytes;
      chunks = 0;
      raw = 0;
      ++number;
      newPart = false;
    }
    uint8_t chunk[kChunkHeaderBytes];
    if (fseeko(in, off_t(position), SEEK_SET) != 0 || std::fread(chunk, 1, sizeof chunk, in) != sizeof chunk)
      return fail(nullptr);
    position += kChunkHeaderBytes;
    partLength += kChunkHeaderBytes;
    const uint16_t type = Le16(chunk);
    const uint64_t n = uint64_t(blockSize) * Le32(chunk + 8);
    const uint32_t totalSize = Le32(chunk + 12);
    uint64_t data = 0;  // the bytes that follow the chunk header in the file
    if (type == kChunkRaw) {
      // A raw chunk stores its blocks in full: 10 blocks of 4096 bytes need a total size of 40960
      // + 16 = 40976.
      if (totalSize != n + kChunkHeaderBytes) return fail(L"Sparse Error:Sparse_BadChunkSize.\n");
      data = n;
    } else if (type == kChunkDontCare) {
      // A don't-care chunk has no data in the file, but its n bytes still count as flash space
      // below.
      if (totalSize != kChunkHeaderBytes) return fail(L"Sparse Error:Sparse_BogusDontCareChunk.\n");
    } else {
      return fail(L"Sparse Error:Sparse_UnknownChunkId.\n");
    }
    raw += n;
    if (raw > totalRaw) return fail(L"Sparse Error:Sparse_ImageLengthLimitExceeded.\n");
    // The address moves by the expanded size, not by the bytes in the file; otherwise a part after
    // a don't-care chunk would be flashed too low.
    address += n;
    position += data;
    partLength += data;
    if (partLength > limit) {
      // The chunk does not fit: the part ends before it and the next one starts with it.
      address -= n;
      // Steps back over header and data, so that the next round reads the same chunk header again.
      position -= data + kChunkHeaderBytes;
      raw -= n;
      const uint32_t placed = chunks;
      if (!closePart()) return fail(nullptr);
      newPart = true;
      // The chunk did not even fit into a part holding nothing but the file header. Another part
      // would fail in the same way, and the loop would never end.
      if (placed == 0) {
        std::wstring text = L"Splite sparse image error: one chunck size of sparese file is larger than FBF size.";
        PrintStdout(L"%s\n\n", text.c_str());
        std::fclose(in);
        throw CPlinthorexception(text);
      }
      continue;
    }
    ++chunks;
    if (std::fwrite(chunk, 1, sizeof chunk, out) != sizeof chunk) return fail(nullptr);
    // The position already lies behind the data, so the copy starts at position - data.
    if (data && (fseeko(in, off_t(position - data), SEEK_SET) != 0 || !CopyBytes(in, out, data, buffer))) {
      PrintLog(L"Read file failed.%s\n", path.c_str());
      return fail(nullptr);
    }
    // The last chunk has no successor to overflow the part, so the part is closed here.
    if (j == totalChunks - 1 && !closePart()) return fail(nullptr);
    ++j;
  }
  std::fclose(in);
  return true;
}

// Cuts the file into pieces of the limit, with the rest in the last one. A 10 MiB image with an
// erase size of 12 MiB and a limit of 4 MiB gives sizes 4, 4, 2 and erase sizes 4, 4, 4, at
// address offsets 0, 4 and 8 MiB. The limit must be above 0, or the loop would not advance.
bool CPackageBuilder::SplitSingleImage(ImageList& images, CImageDescription* entry, uint64_t limit) {
  CreateFolder(TempSplitFolder());
  const std::wstring path = entry->GetImagePath();
  const uint64_t size = QueryFileSize(path);
  // A disabled image counts as success but adds no parts.
  if (!entry->GetEnable()) return true;
  FILE* in = plinthor::OpenFile(path, "rb");
  if (!in) {
    PrintLog(L"Error: Can't open  %s file!\n", path.c_str());
    return false;
  }
  uint64_t remaining = size;
  // The erase size left for the last part; an erase size below the file size (refused by the
  // layout check) leaves it 0 instead of wrapping round.
  uint64_t eraseRemaining = entry->GetEraseSize() ? entry->GetEraseSize() : size;
  uint64_t address = TextToQword(entry->GetBlfFlashEntryAddress());
  std::vector<uint8_t> buffer(kCopyBufferBytes, 0);
  for (int number = 1; remaining > 0; ++number) {
    CImageDescription* part = MakePart(*entry, TempSplitFolder(), number, address, Settings.Is64BitAddress != 0, false);
    FILE* out = plinthor::OpenFile(part->GetImagePath(), "wb");
    if (!out) {
      MessageBoxPrintf(L"Save %s Blf file Failed,Errorcode:%d", FileNameOf(path).c_str(), errno);
      delete part;
      std::fclose(in);
      return false;
    }
    const bool more = remaining > limit;
    const uint64_t take = more ? limit : remaining;
    // Full pieces erase just what they fill, so they do not reach into the next piece; the last
    // one takes all the erase space left over.
    const uint64_t erase = more ? limit : eraseRemaining;
    part->SetImageSize(uint32_t(take));
    part->SetEraseSize(uint32_t(erase));
    part->SetEraseSizeText(CTimLib::FormatHex32(uint32_t(erase)));
    bool copied = CopyBytes(in, out, take, buffer) && std::fflush(out) == 0;
    int64_t length = plinthor::StreamLength(out);
    std::fclose(out);
    if (!copied || length < 0) {
      PrintLog(L"Read file failed.%s\n", path.c_str());
      delete part;
      std::fclose(in);
      return false;
    }
    // The length measured in the written file replaces the planned one.
    part->SetImageSize(uint32_t(length));
    images.push_back(part);
    if (more) {
      remaining -= limit;
      eraseRemaining = eraseRemaining > limit ? eraseRemaining - limit : 0;
      address += limit;
    } else {
      remaining = 0;
    }
  }
  std::fclose(in);
  return true;
}

// Adds the sizes stored in the entries without looking at the files, so SetImageSize must have
// been called before. The 64-bit sum can pass 4 GiB.
uint64_t CPackageBuilder::SumEnabledImageSizes() const {
  uint64_t sum = 0;
  for (const CImageDescription* image : MainDescriptor.GetImages())
    if (image->GetEnable()) sum += image->GetImageSize();
  return sum;
}
