// bsdiff 4.3's suffix sorting (Larsson and Sadakane's qsufsort) and match search, on 32-bit
// positions.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "bsdiff_core.h"
#include "plinthor/tim/bsdiff_patch.h"

namespace plinthor {

namespace {

// Sorts the group I[start, start+len) by the rank h positions on; ternary split for long groups,
// selection for short ones. The recursion is on the smaller side only.
void Split(int32_t* I, int32_t* V, int32_t start, int32_t len, int32_t h) {
  while (len >= 16) {
    int32_t x = V[I[start + len / 2] + h];
    int32_t jj = 0, kk = 0;
    for (int32_t i = start; i < start + len; ++i) {
      int32_t v = V[I[i] + h];
      if (v < x) ++jj;
      if (v == x) ++kk;
    }
    jj += start;
    kk += jj;
    int32_t i = start, j = 0, k = 0;
    while (i < jj) {
      int32_t v = V[I[i] + h];
      if (v < x) {
        ++i;
      } else if (v == x) {
        std::swap(I[i], I[jj + j]);
        ++j;
      } else {
        std::swap(I[i], I[kk + k]);
        ++k;
      }
    }
    while (jj + j < kk) {
      if (V[I[jj + j] + h] == x) {
        ++j;
      } else {
        std::swap(I[jj + j], I[kk + k]);
        ++k;
      }
    }
    // The order matters for the result: lower group, then the equal group's ranks, then the
    // upper group, as bsdiff does it.
    if (jj > start) Split(I, V, start, jj - start, h);
    for (int32_t n = 0; n < kk - jj; ++n) V[I[jj + n]] = kk - 1;
    if (jj == kk - 1) I[jj] = -1;
    if (start + len <= kk) return;
    len = start + len - kk;
    start = kk;
  }
  for (int32_t k = start; k < start + len;) {
    int32_t j = 1;
    int32_t x = V[I[k] + h];
    for (int32_t i = 1; k + i < start + len; ++i) {
      int32_t v = V[I[k + i] + h];
      if (v < x) {
        x = v;
        j = 0;
      }
      if (v == x) {
        std::swap(I[k + j], I[k + i]);
        ++j;
      }
    }
    for (int32_t i = 0; i < j; ++i) V[I[k + i]] = k + j - 1;
    if (j == 1) I[k] = -1;
    k += j;
  }
}

}  // namespace

void SuffixSort(int32_t* I, int32_t* V, const uint8_t* old, int32_t oldSize) {
  int32_t buckets[256] = {};
  for (int32_t i = 0; i < oldSize; ++i) ++buckets[old[i]];
  for (int i = 1; i < 256; ++i) buckets[i] += buckets[i - 1];
  for (int i = 255; i > 0; --i) buckets[i] = buckets[i - 1];
  buckets[0] = 0;
  for (int32_t i = 0; i < oldSize; ++i) I[++buckets[old[i]]] = i;
  I[0] = oldSize;
  for (int32_t i = 0; i < oldSize; ++i) V[i] = buckets[old[i]];
  V[oldSize] = 0;
  for (int i = 1; i < 256; ++i)
    if (buckets[i] == buckets[i - 1] + 1) I[buckets[i]] = -1;
  I[0] = -1;

  for (int32_t h = 1; I[0] != -(oldSize + 1); h += h) {
    int32_t len = 0;
    int32_t i = 0;
    while (i < oldSize + 1) {
      if (I[i] < 0) {
        len -= I[i];
        i -= I[i];
      } else {
        if (len) I[i - len] = -len;
        len = V[I[i]] + 1 - i;
        Split(I, V, i, len, h);
        i += len;
        len = 0;
      }
    }
    if (len) I[i - len] = -len;
  }
  for (int32_t i = 0; i < oldSize + 1; ++i) I[V[i]] = i;
}

int32_t MatchLength(const uint8_t* old, int32_t oldSize, const uint8_t* data, int32_t size) {
  int32_t n = std::min(oldSize, size);
  int32_t i = 0;
  while (i < n && old[i] == data[i]) ++i;
  return i;
}

namespace {

uint32_t BigEndianHead(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace

bool MakeSuffixHeads(const int32_t* I, const uint8_t* old, int32_t oldSize, SuffixHeads& heads) {
  try {
    heads.Head.assign(size_t(oldSize) + 1, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  int shorts = 0;
  for (int& x : heads.Short) x = -1;
  for (int32_t x = 0; x <= oldSize; ++x) {
    if (oldSize - I[x] >= 4)
      heads.Head[size_t(x)] = BigEndianHead(old + I[x]);
    else
      heads.Short[shorts++] = x;
  }
  // The search's first levels: node n probes the middle of its range, its lower half is node
  // 2n + 1, its upper half 2n + 2.
  try {
    heads.Top.assign(SuffixHeads::kTopNodes, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  struct Range {
    size_t node;
    int32_t st, en;
  };
  std::vector<Range> todo{{0, 0, oldSize}};
  while (!todo.empty()) {
    Range r = todo.back();
    todo.pop_back();
    if (r.node >= SuffixHeads::kTopNodes || r.en - r.st < 2) continue;
    int32_t x = r.st + (r.en - r.st) / 2;
    heads.Top[r.node] = heads.Head[size_t(x)];
    todo.push_back({2 * r.node + 1, r.st, x});
    todo.push_back({2 * r.node + 2, x, r.en});
  }
  return true;
}

int32_t SuffixSearch(const int32_t* I, const uint8_t* old, int32_t oldSize, const uint8_t* data, int32_t size,
                     int32_t* pos, const SuffixHeads* heads) {
  // With the heads, a probe whose suffix and data differ in their first four bytes is decided
  // there (a suffix of fewer bytes always goes the long way): the same decisions as memcmp's.
  const bool useHeads = heads && size >= 4;
  const uint32_t dataHead = useHeads ? BigEndianHead(data) : 0;
  int32_t st = 0, en = oldSize;
  size_t node = 0;
  while (en - st >= 2) {
    int32_t x = st + (en - st) / 2;
    bool below;
    uint32_t head = 0;
    if (useHeads) head = node < SuffixHeads::kTopNodes ? heads->Top[node] : heads->Head[size_t(x)];
    if (useHeads && head != dataHead && x != heads->Short[0] && x != heads->Short[1] && x != heads->Short[2] &&
        x != heads->Short[3]) {
      below = head < dataHead;
    } else {
      // memcmp over the shorter length; most probes differ in the first byte, decided here.
      const uint8_t* suffix = old + I[x];
      int32_t n = std::min(oldSize - I[x], size);
      below = n > 0 && (*suffix != *data ? *suffix < *data : std::memcmp(suffix, data, size_t(n)) < 0);
    }
    if (below)
      st = x;
    else
      en = x;
    node = 2 * node + (below ? 2 : 1);
  }
  int32_t x = MatchLength(old + I[st], oldSize - I[st], data, size);
  int32_t y = MatchLength(old + I[en], oldSize - I[en], data, size);
  if (x > y) {
    *pos = I[st];
    return x;
  }
  *pos = I[en];
  return y;
}

int32_t SuffixSearch(const int32_t* I, const uint8_t* old, int32_t oldSize, const uint8_t* data, int32_t size,
                     int32_t* pos) {
  return SuffixSearch(I, old, oldSize, data, size, pos, nullptr);
}

void WriteSignMagnitude(int32_t value, uint8_t* out) {
  uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(magnitude >> (8 * i));
  std::memset(out + 4, 0, 4);
  if (value < 0) out[7] |= 0x80;
}

}  // namespace plinthor
