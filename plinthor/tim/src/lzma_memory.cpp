#include <cstdint>
#include <cstdlib>

#include "lzma_sdk.h"
#include "plinthor/tim/lzma_file.h"

namespace plinthor {

namespace {
void* SzAlloc(void*, size_t size) { return std::malloc(size); }
void SzFree(void*, void* address) { std::free(address); }
}  // namespace

ISzAlloc g_LzmaAlloc = {SzAlloc, SzFree};

namespace {

// Stops the encoder once the bytes it has produced (which the finished stream only adds to)
// pass the limit. The encoder reports after every 32 KiB of input.
struct StreamLimit {
  ICompressProgress vt;
  UInt64 limit;
};

SRes CheckStreamLimit(void* p, UInt64, UInt64 outSize) {
  return outSize > static_cast<StreamLimit*>(p)->limit ? SZ_ERROR_PROGRESS : SZ_OK;
}

}  // namespace

LzmaMemoryEncoder::LzmaMemoryEncoder() : encoder_(LzmaEnc_Create(&g_LzmaAlloc)) {
  CLzmaEncProps props = LzmaLevel5Props();
  if (encoder_ && LzmaEnc_SetProps(encoder_, &props) != SZ_OK) {
    LzmaEnc_Destroy(encoder_, &g_LzmaAlloc, &g_LzmaAlloc);
    encoder_ = nullptr;
  }
}

LzmaMemoryEncoder::~LzmaMemoryEncoder() {
  if (encoder_) LzmaEnc_Destroy(encoder_, &g_LzmaAlloc, &g_LzmaAlloc);
}

int LzmaMemoryEncoder::Compress(const uint8_t* data, size_t size, size_t streamLimit, std::vector<uint8_t>& out) {
  out.clear();
  if (!encoder_) return kLzmaMemError;
  // LZMA grows incompressible data by a little over 1/128; the margin covers the range coder's
  // flush and tiny inputs.
  size_t capacity = size + size / 64 + 1024;
  out.assign(LZMA_PROPS_SIZE + capacity, 0);
  SizeT propsSize = LZMA_PROPS_SIZE;
  SizeT destLen = capacity;
  static const Byte kNothing = 0;
  StreamLimit limit{{CheckStreamLimit}, streamLimit};
  SRes res = LzmaEnc_WriteProperties(encoder_, out.data(), &propsSize);
  if (res == SZ_OK)
    res = LzmaEnc_MemEncode(encoder_, out.data() + LZMA_PROPS_SIZE, &destLen, size ? data : &kNothing, size, 0,
                            streamLimit < capacity ? &limit.vt : nullptr, &g_LzmaAlloc, &g_LzmaAlloc);
  if (res == SZ_OK && destLen > streamLimit) res = SZ_ERROR_PROGRESS;
  if (res != SZ_OK) {
    out.clear();
    return res == SZ_ERROR_PROGRESS ? kLzmaOverLimit : res;
  }
  out.resize(LZMA_PROPS_SIZE + destLen);
  return SZ_OK;
}

int LzmaCompressMemory(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  return LzmaMemoryEncoder().Compress(data, size, SIZE_MAX, out);
}

}  // namespace plinthor
