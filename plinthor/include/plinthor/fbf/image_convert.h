// Conversion of YAFFS2 images into the flasher's page layout, written into the image store.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The unit in which 0xFF padding is written: 4096 bytes, 1024 once the FBF file model has
// switched to its small unit (it stays so for later writes).
uint32_t GetYaffsPaddingUnit();
void UseSmallFbfUnit();
void ResetFbfUnitForTests();
// Sets the unit and gives the one it replaces.
uint32_t SetYaffsPaddingUnit(uint32_t unit);

// The padding unit for one build: set on construction, the previous one restored afterwards.
class ScopedYaffsPaddingUnit {
 public:
  explicit ScopedYaffsPaddingUnit(uint32_t unit) : Previous(SetYaffsPaddingUnit(unit)) {}
  ~ScopedYaffsPaddingUnit() { SetYaffsPaddingUnit(Previous); }
  ScopedYaffsPaddingUnit(const ScopedYaffsPaddingUnit&) = delete;
  ScopedYaffsPaddingUnit& operator=(const ScopedYaffsPaddingUnit&) = delete;

 private:
  uint32_t Previous;
};

class CImageConvert {
 public:
  virtual ~CImageConvert() = default;

  // Copies the YAFFS2 image `source` page by page into the store image `target`, moving each
  // page's spare bytes to the flasher's positions, XORs every written 32-bit word into
  // `checksum` and pads the image with 0xFF to whole blocks. On a size error `message` gets the
  // reason.
  static bool ConvertYaffs2(uint32_t& checksum, const std::wstring& target, FILE* source,
                            uint32_t layoutCode, uint32_t blockSize, std::wstring& message);
};
