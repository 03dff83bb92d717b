#include "plinthor/builder/fbf_unit.h"

#include <atomic>

#include "plinthor/fbf/image_convert.h"

namespace {
std::atomic<uint32_t> g_fbfUnit{4096};
}  // namespace

uint32_t GetFbfUnitSize() { return g_fbfUnit.load(); }

ScopedFbfUnit::ScopedFbfUnit(uint32_t unit)
    : Previous(g_fbfUnit.exchange(unit)), PreviousPadding(SetYaffsPaddingUnit(unit)) {}

ScopedFbfUnit::~ScopedFbfUnit() {
  SetYaffsPaddingUnit(PreviousPadding);
  g_fbfUnit = Previous;
}
