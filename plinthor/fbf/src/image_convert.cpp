/*
 * Converts a YAFFS2 image, page by page, into the form the flasher expects and appends it to an
 * entry of the image store. Page data is copied unchanged, while spare bytes are moved to the
 * positions its layout code selects, with 0xFF in the gaps. The checksum covers the converted
 * pages, not the 0xFF padding that fills up the last block. The size of the padding writes is a
 * process-wide setting with its own accessors.
 */
#include "plinthor/fbf/image_convert.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "plinthor/fbf/yaffs_layout.h"
#include "plinthor/store/package_store.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

// Sets only how many 0xFF bytes go into one write; the amount of padding does not depend on it.
std::atomic<uint32_t> g_paddingUnit{4096};

struct SpareMove {
  uint32_t outOffset;
  uint32_t length;
};

// The flasher's spare positions per layout code: consecutive input spare bytes go to these runs.
struct SpareRow {
  int count;
  SpareMove moves[8];
};

// Indexed by layout code. Each run must end inside the spare size of its code: in the fifth row
// the last run ends at 62 + 2 = 64. A row with no runs leaves the whole spare area 0xFF.
const SpareRow kSpareRows[8] = {
    {1, {{2, 38}}},
    {1, {{2, 30}}},
    {0, {}},
    {1, {{2, 62}}},
    {8, {{2, 3}, {14, 2}, {18, 3}, {30, 2}, {34, 3}, {46, 2}, {50, 3}, {62, 2}}},
    {0, {}},
    {8, {{2, 4}, {18, 4}, {34, 4}, {50, 4}, {66, 4}, {82, 4}, {98, 4}, {114, 4}}},
    {0, {}},
};

// Reads little-endian words on any host. A tail shorter than four bytes is ignored, which loses
// nothing here because page and spare sizes are multiples of four.
uint32_t XorWords(const uint8_t* p, size_t n) {
  uint32_t x = 0;
  for (size_t i = 0; i + 4 <= n; i += 4)
    x ^= uint32_t(p[i]) | uint32_t(p[i + 1]) << 8 | uint32_t(p[i + 2]) << 16 | uint32_t(p[i + 3]) << 24;
  return x;
}

}  // namespace

uint32_t GetYaffsPaddingUnit() { return g_paddingUnit.load(); }
void UseSmallFbfUnit() { g_paddingUnit = 1024; }
void ResetFbfUnitForTests() { g_paddingUnit = 4096; }
// Returns the previous unit so that a caller can put it back.
uint32_t SetYaffsPaddingUnit(uint32_t unit) { return g_paddingUnit.exchange(unit); }

// The checksum is XORed into the value passed in, so the caller must start it at 0. An unknown
// layout code fails with message untouched.
bool CImageConvert::ConvertYaffs2(uint32_t& checksum, const std::wstring& target, FILE* source,
                                  uint32_t layoutCode, uint32_t blockSize, std::wstring& message) {
  YaffsPageLayout layout;
  if (!InitYaffsPageLayout(&layout, layoutCode) || !source) return false;
  int64_t n = plinthor::StreamLength(source);
  const uint64_t page = layout.PageDataBytes + layout.SpareBytes;
  // An empty image is refused too. For a 2048 + 64 layout the size must be a multiple of 2112.
  if (n <= 0 || uint64_t(n) % page != 0) {
    message = L" Yaffs2 image size is not multiple of page size and oob area size";
    return false;
  }
  // A block size of 0 asks for no padding.
  uint64_t pad = 0;
  // Four pages of 2112 bytes are 8448; with 4096-byte blocks 256 are left over, so 3840 bytes of
  // padding follow.
  if (blockSize != 0 && uint64_t(n) % blockSize != 0) pad = blockSize - uint64_t(n) % blockSize;
  if (fseeko(source, 0, SEEK_SET) != 0) {
    message = L" Yaffs2 image cannot be read";
    return false;
  }
  PackageStore& store = GetPackageStore();
  const SpareRow& row = kSpareRows[layoutCode];
  // Pages are converted in batches; the output bytes are the same as page by page.
  const size_t batchPages = 64;
  std::vector<uint8_t> in(batchPages * page), out(batchPages * page);
  uint64_t left = uint64_t(n) / page;
  while (left > 0) {
    size_t pages = static_cast<size_t>(std::min<uint64_t>(left, batchPages));
    size_t bytes = pages * page;
    if (std::fread(in.data(), 1, bytes, source) != bytes) {
      message = L" Yaffs2 image cannot be read";
      return false;
    }
    for (size_t k = 0; k < pages; ++k) {
      const uint8_t* src = &in[k * page];
      uint8_t* dst = &out[k * page];
      std::memcpy(dst, src, layout.PageDataBytes);
      checksum ^= XorWords(dst, layout.PageDataBytes);
      const uint8_t* spareIn = src + layout.PageDataBytes;
      uint8_t* spareOut = dst + layout.PageDataBytes;
      std::memset(spareOut, 0xFF, layout.SpareBytes);
      uint32_t taken = 0;
      // Input spare bytes are taken without gaps: in the fifth row bytes 0-2 go to offset 2, bytes
      // 3-4 to offset 14, and so on.
      for (int m = 0; m < row.count; ++m) {
        std::memcpy(spareOut + row.moves[m].outOffset, spareIn + taken, row.moves[m].length);
        taken += row.moves[m].length;
      }
      checksum ^= XorWords(spareOut, layout.SpareBytes);
    }
    if (!store.Write(target, out.data(), 1, bytes)) {
      message = L" Yaffs2 image cannot be written to the image store";
      return false;
    }
    left -= pages;
  }
  if (pad > 0) {
    uint32_t unit = GetYaffsPaddingUnit();
    std::vector<uint8_t> ff(unit, 0xFF);
    while (pad > 0) {
      size_t piece = static_cast<size_t>(std::min<uint64_t>(pad, unit));
      if (!store.Write(target, ff.data(), 1, piece)) {
        message = L" Yaffs2 image cannot be written to the image store";
        return false;
      }
      pad -= piece;
    }
  }
  return true;
}
