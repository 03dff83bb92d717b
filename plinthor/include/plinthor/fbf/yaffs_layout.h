// NAND page layouts of YAFFS2 images, by layout code.
#pragma once

#include <cstdint>

struct YaffsPageLayout {
  uint32_t PageDataBytes;
  uint32_t SpareBytes;
  uint32_t FlagA;
  uint32_t FlagB;
};

// Codes 0 to 7 fill the layout and give true; any other code gives false and leaves it alone.
bool InitYaffsPageLayout(YaffsPageLayout* layout, uint32_t code);
