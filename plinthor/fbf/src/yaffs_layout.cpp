/*
 * Looks up the page layout for codes 0 to 7 and refuses a null pointer or a higher code.
 */
#include "plinthor/fbf/yaffs_layout.h"

bool InitYaffsPageLayout(YaffsPageLayout* layout, uint32_t code) {
  static const YaffsPageLayout kLayouts[8] = {
      {2048, 64, 0, 0}, {2048, 64, 0, 1}, {4096, 128, 0, 0}, {4096, 128, 0, 1},
      {2048, 64, 1, 0}, {2048, 64, 1, 1}, {4096, 128, 1, 0}, {4096, 128, 1, 1},
  };
  // On refusal the caller's layout is left unchanged.
  if (!layout || code > 7) return false;
  *layout = kLayouts[code];
  return true;
}
