/*
 * Checks that images fit their erase sizes and that no two in the same partition overlap in flash.
 * A first pass compares files with erase sizes, then a second compares images pair by pair, taking
 * an image's extent from its erase size, its sparse header or its file length. The check stops at
 * the first problem.
 */
#include "plinthor/model/image_layout.h"

#include <cstdarg>
#include <cstdio>

#include "plinthor/model/image_description.h"
#include "plinthor/util/byte_order.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

constexpr uint32_t kSparseMagic = 0xED26FF3A;
constexpr size_t kSparseHeaderSize = 32;

// Built from single bytes, so neither host byte order nor alignment matters: 0x34, 0x12 gives
// 0x1234.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void SetMessage(std::wstring& message, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  plinthor::FormatBounded(message, 1024, format, args);
  va_end(args);
}

// A missing file measures 0 (logged by GetFileSize64).
uint64_t FileSize(const CImageDescription& image) {
  uint64_t size = 0;
  if (!GetFileSize64(image.GetImagePath(), size)) return 0;
  return size;
}

// A non-zero erase size wins, even for a sparse image, whose file is then not opened. A bad sparse
// header fails the call, whereas a missing plain file just counts as 0 bytes.
bool ExtentSize(CImageDescription& image, uint64_t& size) {
  if (image.GetEraseSize() != 0) {
    size = image.GetEraseSize();
  } else if (image.GetImageType() == L"SPARSE") {
    if (!GetSparseFileRawSize(image.GetImagePath(), size)) {
      PrintLog(L"GetSparseFileRawSize failed.%s", image.GetImagePath().c_str());
      return false;
    }
  } else {
    size = FileSize(image);
  }
  return true;
}

}  // namespace

// Reads the header alone and computes the expanded size from it. The size argument is set only on
// success.
bool GetSparseFileRawSize(std::wstring path, uint64_t& size) {
  FILE* file = plinthor::OpenFile(path, "rb");
  if (!file) {
    PrintLog(L"Open sparse file failed:%s", path.c_str());
    return false;
  }
  uint8_t header[kSparseHeaderSize];
  size_t got = std::fread(header, 1, sizeof header, file);
  std::fclose(file);
  // A file shorter than the header has no magic to speak of.
  if (got < sizeof header || plinthor::Le32(header) != kSparseMagic) {
    PrintLog(L"Parse sparse file error:Sparse_BadMagic.SparseFile:%s\n", path.c_str());
    return false;
  }
  if (Le16(header + 4) != 1 || Le16(header + 8) != 32 || Le16(header + 10) != 16) {
    PrintLog(L"Parse sparse file error:Sparse_IncompatibleFormat.SparseFile:%s\n", path.c_str());
    return false;
  }
  // The cast makes the product 64 bits wide: 4096 times 2,000,000 is 8,192,000,000, which 32 bits
  // cannot hold.
  size = static_cast<uint64_t>(plinthor::Le32(header + 12)) * plinthor::Le32(header + 16);
  return true;
}

bool CheckImageLayout(const std::list<CImageDescription*>& images, std::wstring& message) {
  for (const CImageDescription* image : images) {
    // Compared in 64 bits, so that a file of 4 GiB or more cannot pass as a small one.
    if (image->GetEraseSize() != 0 && image->GetEraseSize() < FileSize(*image)) {
      SetMessage(message, L"Error: ImageFileSize is larger than ImageEraseSize,ImageID: %s\n",
                 image->GetIdName().c_str());
      return false;
    }
  }
  for (auto a = images.begin(); a != images.end(); ++a) {
    // Walks back from the end until it meets a, so a pair is seen once and no image meets itself.
    // Three images give 1-3, 1-2, 2-3.
    for (auto b = images.end(); --b != a;) {
      uint64_t sizeA, sizeB;
      // Measured before the partitions are compared, so an unreadable sparse file fails the check
      // even if its partner lies elsewhere. That failure goes to the log and leaves message as it
      // was.
      if (!ExtentSize(**a, sizeA) || !ExtentSize(**b, sizeB)) return false;
      if ((*a)->GetPartitionNumber() != (*b)->GetPartitionNumber()) continue;
      uint64_t startA = TextToQword((*a)->GetBlfFlashEntryAddress());
      uint64_t startB = TextToQword((*b)->GetBlfFlashEntryAddress());
      // A YAFFS extent counts as 31/32 of its size: 0x100000 becomes 0xF8000.
      if ((*a)->GetImageType() == L"YAFFS") sizeA -= sizeA >> 5;
      if ((*b)->GetImageType() == L"YAFFS") sizeB -= sizeB >> 5;
      // The image that starts lower must end at or before the other's start. With one at 0x20000
      // of size 0x10000, a second at 0x30000 passes and one at 0x2FFFF overlaps.
      bool overlap = startA <= startB ? startB < startA + sizeA : startA < startB + sizeB;
      if (!overlap) continue;
      std::wstring idA = (*a)->GetIdName(), idB = (*b)->GetIdName();
      PrintStdout(L"Error: Images %s and %s overlap in flash\n", idA.c_str(), idB.c_str());
      SetMessage(message, L"Error: Images %s and %s overlap in flash\n", idA.c_str(), idB.c_str());
      return false;
    }
  }
  return true;
}
