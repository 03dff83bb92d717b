// Packing a list of images into as many FBF files as the size limit asks, shared by the FBF set
// makers of the package builder.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "plinthor/builder/package_builder.h"

namespace plinthor::builder {

struct FbfPacking {
  int32_t* Counter = nullptr;       // the number of the next FBF file, advanced per file
  std::wstring PathPrefix;          // folder and name prefix of every file ("...\\temp\\DDR_x_512M_")
  uint64_t Limit = 0;               // bytes of one FBF: one unit plus each image rounded up to units
  bool LastFbfOptions = false;      // the last FBF carries the erase settings and erase-only areas
  bool BuilderCounterSlot = false;  // FBFs of the walk go to the store slot of the builder's counter
  const wchar_t* WalkLine = nullptr;   // console line with the path of an FBF written during the walk
  const wchar_t* FinalLine = nullptr;  // ... of the last FBF
  std::list<FbfFileEntry>* Files = nullptr;
};

// The enabled images not yet appended to their TIM, packed in list order. In trusted mode the
// images of one TIM stay in one FBF. Throws CPlinthorexception for every failure.
void PackFbfFiles(CPackageBuilder& builder, ImageList& images, const FbfPacking& packing);

// The file name and image id of FBF number n: "FBF_h.bin"/"DFBF" for the single last file,
// "FBF<n>_h.bin"/"<n>FBF" for 0-9, letters from 10 ("FBFa_h.bin"/"aFBF"). Throws for a number
// beyond 'z' (more than 36 FBF files).
void FbfFileName(int32_t n, bool single, std::wstring& file, std::wstring& id);

}  // namespace plinthor::builder
