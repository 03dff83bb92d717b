// Binary-diff patches for web/OTA packages.
//
// Patch file (every number 8 bytes, sign and magnitude: little-endian magnitude in bytes 0-3,
// bytes 4-7 zero, bit 7 of byte 7 set for a negative value):
//   0 "BSDIFF40", 8 control block length, 16 diff block length, 24 new size, 32 old size,
//   40 control block (triples: diff bytes, extra bytes, old seek), diff block, extra block.
// MakeBsdiffPatch compresses each block as one bzip2 stream; raw patches keep them as they are.
// The header is bsdiff 4.3's with the old size added, so standard bspatch reads a patch once
// bytes 32-39 are removed. Sizes are 32-bit: files of 2 GiB and more are outside the format.
//
// Paths are 8-bit texts (UTF-8) in the library's path form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The whole new file against the whole old file. 0 on success; 1 on failure, after printing
// the reason on standard output.
int MakeBsdiffPatch(const char* patchPath, const char* oldPath, const char* newPath);

// The uncompressed patch of two memory blocks. 0 on success, -1 when the patch could not be
// written completely (logged).
int MakeRawBsdiffPatch(const uint8_t* oldData, int32_t oldSize, const uint8_t* newData, int32_t newSize,
                       const char* patchPath);

// LZMA-compresses the data (level 5 settings) into an LZMA patch file (5 property bytes, the
// 32-bit length, 4 zero bytes, the stream) when its size is below the best size so far, and makes
// that size the new best. True when written. A file that could not be written completely gives
// false and sets *failed (when given); the best size then stays.
bool WriteLzmaPatchIfSmaller(uint32_t length, const uint8_t* data, const char* path, bool* failed = nullptr);

// One record per new fragment.
struct FragmentRecord {
  int32_t Choice = 0;      // old fragment patched against, 1-based; 0: patch from nothing
  int32_t Visiting = 0;
  int32_t Cut = 0;
  int32_t KeptChoice = 0;  // the choice before the fragment was cut
};

// Cuts the new image into fragments of `fragmentSize` bytes and writes, per new fragment k, the
// smallest LZMA patch among its candidates as "<base>_<k>_<old fragment>" (0: from nothing);
// dependency cycles between fragments are cut so that a device can apply them in place.
// `chosen` has `chosenCapacity` entries, indexed by fragment from 1. Returns the fragment
// count, or -1 on failure (logged).
int MakeSplitBsdiffPatch(const char* basePath, const char* oldPath, const char* newPath, int32_t fragmentSize,
                         int32_t* chosen, size_t chosenCapacity, uint32_t* oldChecksum, uint32_t* oldSize,
                         bool windowMode);

// XOR of the little-endian 32-bit words over the length rounded down to a multiple of 4.
uint32_t XorWords(const uint8_t* data, size_t length);

// records[1..count].
void BreakFragmentCycles(int count, FragmentRecord* records);
// Redoes every cut fragment against its own old fragment or from nothing. False when a patch
// could not be made, read back or written (logged).
bool RedoCutFragments(const uint8_t* oldData, const uint8_t* newData, const char* basePath, FragmentRecord* records,
                      int count, int32_t newSize, int32_t oldSize, int32_t fragmentSize, int32_t* chosen);

namespace plinthor {

// The patch functions' shared state: the best LZMA patch size so far of the fragment at work.
// kNoPatchYet: nothing written yet, so the first candidate is always kept.
inline constexpr uint32_t kNoPatchYet = 0xFFFFFFFFu;
void SetBestPatchSize(uint32_t size);
uint32_t GetBestPatchSize();

// The "%s_%d_%d" name of a fragment patch.
std::string FragmentPatchName(const char* basePath, int fragment, int choice);

// bsdiff's building blocks.
void WriteSignMagnitude(int32_t value, uint8_t* out);
// Suffix array of `old` (oldSize + 1 entries in I; V is working space of the same size).
void SuffixSort(int32_t* I, int32_t* V, const uint8_t* old, int32_t oldSize);
int32_t MatchLength(const uint8_t* old, int32_t oldSize, const uint8_t* data, int32_t size);
// Longest match of `data` in `old`; its old position into *pos.
int32_t SuffixSearch(const int32_t* I, const uint8_t* old, int32_t oldSize, const uint8_t* data, int32_t size,
                     int32_t* pos);

}  // namespace plinthor
