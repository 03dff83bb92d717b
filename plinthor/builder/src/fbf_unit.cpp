/*
 * Sets the FBF and YAFFS padding units for one scope; destruction restores both, so scopes must
 * nest.
 */
#include "plinthor/builder/fbf_unit.h"

#include "plinthor/builder/fbf_production.h"
#include "plinthor/fbf/image_convert.h"

ScopedFbfUnit::ScopedFbfUnit(uint32_t unit) : Previous(SetFbfUnitSize(unit)), PreviousPadding(SetYaffsPaddingUnit(unit)) {}

ScopedFbfUnit::~ScopedFbfUnit() {
  SetYaffsPaddingUnit(PreviousPadding);
  SetFbfUnitSize(Previous);
}
