#include <cstdlib>

#include "lzma_sdk.h"
#include "plinthor/tim/lzma_file.h"

namespace plinthor {

namespace {
void* SzAlloc(void*, size_t size) { return std::malloc(size); }
void SzFree(void*, void* address) { std::free(address); }
}  // namespace

ISzAlloc g_LzmaAlloc = {SzAlloc, SzFree};

int LzmaCompressMemory(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  // LZMA grows incompressible data by a little over 1/128; the margin covers the range coder's
  // flush and tiny inputs.
  size_t capacity = size + size / 64 + 1024;
  out.assign(LZMA_PROPS_SIZE + capacity, 0);
  CLzmaEncProps props = LzmaLevel5Props();
  SizeT propsSize = LZMA_PROPS_SIZE;
  SizeT destLen = capacity;
  static const Byte kNothing = 0;
  SRes res = LzmaEncode(out.data() + LZMA_PROPS_SIZE, &destLen, size ? data : &kNothing, size, &props,
                        out.data(), &propsSize, 0, nullptr, &g_LzmaAlloc, &g_LzmaAlloc);
  if (res != SZ_OK) {
    out.clear();
    return res;
  }
  out.resize(LZMA_PROPS_SIZE + destLen);
  return SZ_OK;
}

}  // namespace plinthor
