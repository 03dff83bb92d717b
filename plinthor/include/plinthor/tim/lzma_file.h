// Whole-file ".lzma" compression: 5 property bytes, the uncompressed size as a 64-bit
// little-endian number (all 0xFF: unknown, the stream ends with an end marker), the LZMA stream.
// Files written here carry the true size and no end marker, with the settings of level 5
// (16 MiB dictionary, lc 3, lp 0, pb 2, 32 fast bytes, bt4 match finder, cut value 32).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Mode 0 compresses `input` into `output`, any other mode expands it. 1 on success, 0 on failure
// (the message has been printed on standard output).
int LzmaProcessFile(const wchar_t* input, const wchar_t* output, int mode);
bool LzmaCompressFile(const wchar_t* input, const wchar_t* output);
bool LzmaDecompressFile(const wchar_t* input, const wchar_t* output);

namespace plinthor {

// The LZMA SDK's result codes, as LzmaProcessFile's steps return them.
enum LzmaResult : int {
  kLzmaOk = 0,
  kLzmaDataError = 1,
  kLzmaMemError = 2,
  kLzmaUnsupported = 4,
  kLzmaParamError = 5,
  kLzmaInputEof = 6,
  kLzmaReadError = 8,
  kLzmaWriteError = 9,
};

// The result code of the last LzmaProcessFile (for tests and callers that need the reason).
int LastLzmaFileResult();

// One-call compression of a memory block with the file settings: 5 property bytes and the
// stream, no size and no end marker. `out` receives props + stream. Returns an LzmaResult.
int LzmaCompressMemory(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

// The result of a compression given up because the stream would be longer than its limit.
inline constexpr int kLzmaOverLimit = 10;

// An encoder with the file settings kept for several compressions, so that its tables are made
// once. A compression may be given up (kLzmaOverLimit, `out` empty) as soon as the stream alone
// is known to become longer than `streamLimit` bytes: a caller looking for the smallest of
// several compressions stops the ones that cannot win early. A stream that completes within the
// limit is LzmaCompressMemory's.
class LzmaMemoryEncoder {
 public:
  LzmaMemoryEncoder();
  ~LzmaMemoryEncoder();
  LzmaMemoryEncoder(const LzmaMemoryEncoder&) = delete;
  LzmaMemoryEncoder& operator=(const LzmaMemoryEncoder&) = delete;
  int Compress(const uint8_t* data, size_t size, size_t streamLimit, std::vector<uint8_t>& out);

 private:
  void* encoder_;
};

}  // namespace plinthor
