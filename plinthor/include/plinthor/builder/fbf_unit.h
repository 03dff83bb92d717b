// The FBF unit (FbfUnitSize) and the YAFFS padding unit for the length of one call: the
// small-unit web/OTA FBF works in 1024-byte units, and later downloads count in the usual unit
// again.
#pragma once

#include <cstdint>

// Both units at `unit` while the object lives; the earlier values come back at its end, also
// when the call ends by an exception.
class ScopedFbfUnit {
 public:
  explicit ScopedFbfUnit(uint32_t unit);
  ~ScopedFbfUnit();
  ScopedFbfUnit(const ScopedFbfUnit&) = delete;
  ScopedFbfUnit& operator=(const ScopedFbfUnit&) = delete;

 private:
  uint32_t Previous;
  uint32_t PreviousPadding;
};
