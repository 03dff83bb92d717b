// LzmaProcessFile: the SDK's stream encoder and a buffered decode loop over two C streams.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lzma_sdk.h"
#include "plinthor/tim/lzma_file.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

constexpr size_t kBufferSize = 65536;
// The 5 property bytes, then the uncompressed size as 8 little-endian bytes: 13 in all. Encode and
// Decode must agree on this layout.
constexpr size_t kHeaderSize = LZMA_PROPS_SIZE + 8;
constexpr size_t kPathBytes = 1024;  // a path longer than this (terminator included) is unusable

// Each LzmaProcessFile call overwrites this, so read it through LastLzmaFileResult before the next
// call.
int g_LastResult = 0;

struct FileInStream {
  // Must stay the first member: the SDK passes back a pointer to it, which ReadFromFile casts to
  // the whole struct.
  ISeqInStream vt;
  FILE* file;
};

struct FileOutStream {
  ISeqOutStream vt;
  FILE* file;
};

// `size` carries the request in and the count read out. Zero bytes with SZ_OK tells the encoder
// that the input has ended, so a read error has to be told apart with ferror.
SRes ReadFromFile(void* p, void* buf, size_t* size) {
  FILE* file = static_cast<FileInStream*>(p)->file;
  if (*size == 0) return SZ_OK;
  *size = std::fread(buf, 1, *size, file);
  return std::ferror(file) ? SZ_ERROR_READ : SZ_OK;
}

// A count below `size` is how the encoder learns that the write failed.
size_t WriteToFile(void* p, const void* buf, size_t size) {
  if (size == 0) return 0;
  return std::fwrite(buf, 1, size, static_cast<FileOutStream*>(p)->file);
}

// Reads up to `size` bytes; false on a read error.
bool ReadBlock(FILE* file, uint8_t* buffer, size_t& size) {
  // Fewer bytes than asked for is normal at the end of the file; the caller sees it in `size`.
  size = std::fread(buffer, 1, size, file);
  return !std::ferror(file);
}

int Encode(FILE* in, FILE* out) {
  // The length is needed up front: it goes into the header ahead of the stream, and with no end
  // marker written it is what tells Decode where to stop.
  int64_t length = plinthor::StreamLength(in);
  if (length < 0) return SZ_ERROR_READ;
  CLzmaEncHandle encoder = LzmaEnc_Create(&plinthor::g_LzmaAlloc);
  if (!encoder) return SZ_ERROR_MEM;
  CLzmaEncProps props = plinthor::LzmaLevel5Props();
  SRes res = LzmaEnc_SetProps(encoder, &props);
  if (res == SZ_OK) {
    Byte header[kHeaderSize];
    SizeT propsSize = LZMA_PROPS_SIZE;
    res = LzmaEnc_WriteProperties(encoder, header, &propsSize);
    // Lowest byte first: a length of 300 (0x12C) is stored as 2C 01 and six zero bytes.
    for (int i = 0; i < 8; ++i) header[propsSize + i] = Byte(uint64_t(length) >> (8 * i));
    if (res == SZ_OK && std::fwrite(header, 1, kHeaderSize, out) != kHeaderSize) res = SZ_ERROR_WRITE;
    if (res == SZ_OK) {
      FileInStream inStream{{ReadFromFile}, in};
      FileOutStream outStream{{WriteToFile}, out};
      res = LzmaEnc_Encode(encoder, &outStream.vt, &inStream.vt, nullptr, &plinthor::g_LzmaAlloc,
                           &plinthor::g_LzmaAlloc);
    }
  }
  LzmaEnc_Destroy(encoder, &plinthor::g_LzmaAlloc, &plinthor::g_LzmaAlloc);
  return res;
}

int Decode(FILE* in, FILE* out) {
  uint8_t header[kHeaderSize];
  size_t got = kHeaderSize;
  if (!ReadBlock(in, header, got)) return SZ_ERROR_READ;
  if (got < kHeaderSize) return SZ_ERROR_INPUT_EOF;

  uint64_t unpackSize = 0;
  bool sizeKnown = false;
  // Eight 0xFF bytes mean the size is unknown and the stream must carry an end marker; one other
  // byte makes it a real size.
  for (int i = 0; i < 8; ++i) {
    uint8_t b = header[LZMA_PROPS_SIZE + i];
    if (b != 0xFF) sizeKnown = true;
    unpackSize |= uint64_t(b) << (8 * i);
  }
  PrintStdout(L"___unpackSize=%x___", unsigned(unpackSize & 0xFFFFFFFFu));

  CLzmaDec state;
  LzmaDec_Construct(&state);
  SRes res = LzmaDec_Allocate(&state, header, LZMA_PROPS_SIZE, &plinthor::g_LzmaAlloc);
  if (res != SZ_OK) return res;
  LzmaDec_Init(&state);

  std::vector<uint8_t> inBuf(kBufferSize), outBuf(kBufferSize);
  size_t inPos = 0, inSize = 0;
  for (;;) {
    // Refill only once the block is used up, as the decoder may stop early when the output buffer
    // is full. At the end of the file inSize becomes 0 and the decoder runs without input.
    if (inPos == inSize) {
      inSize = kBufferSize;
      inPos = 0;
      if (!ReadBlock(in, inBuf.data(), inSize)) {
        res = SZ_ERROR_READ;
        break;
      }
    }
    SizeT inProcessed = inSize - inPos;
    SizeT outProcessed = kBufferSize;
    ELzmaFinishMode finish = LZMA_FINISH_ANY;
    // The last block is cut to what remains, and the stream must be able to end there. For 70000
    // bytes the first pass allows 65536 with LZMA_FINISH_ANY, the second 4464 with
    // LZMA_FINISH_END.
    if (sizeKnown && outProcessed > unpackSize) {
      outProcessed = SizeT(unpackSize);
      finish = LZMA_FINISH_END;
    }
    ELzmaStatus status;
    res = LzmaDec_DecodeToBuf(&state, outBuf.data(), &outProcessed, inBuf.data() + inPos, &inProcessed,
                              finish, &status);
    inPos += inProcessed;
    // With an unknown size this may wrap around, which is harmless because later uses check
    // sizeKnown first.
    unpackSize -= outProcessed;
    if (outProcessed && std::fwrite(outBuf.data(), 1, outProcessed, out) != outProcessed) {
      res = SZ_ERROR_WRITE;
      break;
    }
    if (res != SZ_OK || (sizeKnown && unpackSize == 0)) break;
    // No progress means the input ran out or an end marker was met. Only a marker in a stream of
    // unknown size is a proper end; otherwise data is missing.
    if (inProcessed == 0 && outProcessed == 0) {
      if (sizeKnown || status != LZMA_STATUS_FINISHED_WITH_MARK) res = SZ_ERROR_DATA;
      break;
    }
  }
  LzmaDec_Free(&state, &plinthor::g_LzmaAlloc);
  return res;
}

// The path as the file system takes it; empty when it does not fit the path buffer.
std::wstring UsablePath(const wchar_t* path) {
  std::wstring text = path ? path : L"";
  if (plinthor::NativeFilePath(text).size() + 1 > kPathBytes) return std::wstring();
  return text;
}

}  // namespace

// Returns 1 on success and 0 on failure; mode 0 compresses, any other value decompresses. The
// input is opened first so that a missing one does not truncate an existing output.
int LzmaProcessFile(const wchar_t* input, const wchar_t* output, int mode) {
  std::wstring inPath = UsablePath(input), outPath = UsablePath(output);
  FILE* in = inPath.empty() ? nullptr : plinthor::OpenFile(inPath, "rb");
  if (!in) {
    g_LastResult = SZ_ERROR_READ;
    PrintStdout(L"Can not open input file\n");
    return 0;
  }
  FILE* out = outPath.empty() ? nullptr : plinthor::OpenFile(outPath, "wb");
  if (!out) {
    std::fclose(in);
    g_LastResult = SZ_ERROR_WRITE;
    PrintStdout(L"Can not open output file\n");
    return 0;
  }
  int res = mode == 0 ? Encode(in, out) : Decode(in, out);
  std::fclose(in);
  // Data still buffered reaches the file only here: a failure now is a failed write.
  if (std::fclose(out) != 0 && res == SZ_OK) res = SZ_ERROR_WRITE;
  g_LastResult = res;
  switch (res) {
    case SZ_OK: return 1;
    case SZ_ERROR_DATA: PrintStdout(L"Data error\n"); break;
    case SZ_ERROR_MEM: PrintStdout(L"Can not allocate memory\n"); break;
    case SZ_ERROR_READ: PrintStdout(L"Can not read input file\n"); break;
    case SZ_ERROR_WRITE: PrintStdout(L"Can not write output file\n"); break;
    // Other codes, such as SZ_ERROR_INPUT_EOF for a short header, print nothing and are found only
    // through LastLzmaFileResult.
    default: break;
  }
  return 0;
}

bool LzmaCompressFile(const wchar_t* input, const wchar_t* output) { return LzmaProcessFile(input, output, 0) != 0; }
bool LzmaDecompressFile(const wchar_t* input, const wchar_t* output) { return LzmaProcessFile(input, output, 1) != 0; }

namespace plinthor {
int LastLzmaFileResult() { return g_LastResult; }
}  // namespace plinthor
