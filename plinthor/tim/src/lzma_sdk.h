// The LZMA SDK's C interface and the glue both LZMA users share: the allocator and the level-5
// encoder properties.
#pragma once

extern "C" {
#include "LzmaDec.h"
#include "LzmaEnc.h"
}

namespace plinthor {

extern ISzAlloc g_LzmaAlloc;

// Level 5 with every other property at the level's default, one thread, no end marker.
inline CLzmaEncProps LzmaLevel5Props() {
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = 5;
  props.numThreads = 1;
  props.writeEndMark = 0;
  return props;
}

}  // namespace plinthor
