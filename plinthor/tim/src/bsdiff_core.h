// The difference computation that both patch makers share.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace plinthor {

struct BsdiffResult {
  std::vector<std::array<int32_t, 3>> Triples;  // diff length, extra length, old seek
  std::vector<uint8_t> Diff;
  std::vector<uint8_t> Extra;
};

// The first four bytes of every suffix in suffix-array order, big-endian, beside the array: a
// search then mostly compares without reaching into the old data.
struct SuffixHeads {
  std::vector<uint32_t> Head;  // Head[x]: suffix I[x]'s first four bytes
  // The heads the search's first 16 levels probe, level by level (256 KiB that stay in the
  // cache, where the probes into Head would each touch a line of their own).
  static constexpr size_t kTopNodes = (size_t(1) << 16) - 1;
  std::vector<uint32_t> Top;
  int32_t Short[4];            // the x whose suffixes have fewer than four bytes, -1 for none
};
bool MakeSuffixHeads(const int32_t* I, const uint8_t* old, int32_t oldSize, SuffixHeads& heads);
// SuffixSearch, faster with the heads and with the same result.
int32_t SuffixSearch(const int32_t* I, const uint8_t* old, int32_t oldSize, const uint8_t* data, int32_t size,
                     int32_t* pos, const SuffixHeads* heads);

// `I` is the suffix array of `old` (SuffixSort), `heads` its heads or null. False when memory
// runs out.
bool ComputeBsdiff(const int32_t* I, const uint8_t* old, int32_t oldSize, const uint8_t* data, int32_t newSize,
                   BsdiffResult& result, const SuffixHeads* heads = nullptr);

// The 40-byte header.
void MakePatchHeader(uint8_t* header, int32_t controlLength, int32_t diffLength, int32_t newSize, int32_t oldSize);

// Suffix array of a block (oldSize + 1 entries); false when memory runs out.
bool SortOld(const uint8_t* old, int32_t oldSize, std::vector<int32_t>& I);

// The uncompressed patch in memory, as MakeRawBsdiffPatch writes it to its file.
void AppendRawPatch(const BsdiffResult& diff, int32_t newSize, int32_t oldSize, std::vector<uint8_t>& out);

// Opens a file by an 8-bit library path.
FILE* OpenNarrowPath(const char* path, const char* mode);
bool RemoveNarrowPath(const char* path);
// Reads a whole file; false when it cannot be opened or read.
enum class ReadWholeResult { kOk, kOpenFailed, kNoMemory, kReadFailed };
ReadWholeResult ReadWholeFile(const char* path, std::vector<uint8_t>& data);

}  // namespace plinthor
