// Packing a list of images into as many FBF files as the size limit asks, shared by the FBF
// producers of the package builder.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "plinthor/builder/package_builder.h"
#include "plinthor/fbf/flasher_binary.h"

namespace plinthor::builder {

struct FbfPacking {
  int32_t* Counter = nullptr;  // the number of the next FBF file, advanced per file
  std::wstring Folder;         // the output folder, or the host folder's temp folder
  std::wstring Prefix;         // before "FBF" in every name ("DDR_HYNIX_512M_")
  uint64_t Limit = 0;          // bytes of one FBF: one unit plus each image rounded up to units
  bool LastFbfOptions = false;      // the last FBF carries the erase settings and erase-only areas
  bool BuilderCounterSlot = false;  // FBFs of the walk go to the store slot of the builder's counter
  const wchar_t* WalkLine = nullptr;   // console line with the path of an FBF written during the walk
  const wchar_t* FinalLine = nullptr;  // ... of the last FBF
  std::list<FbfFileEntry>* Files = nullptr;
};

// The enabled images not yet appended to their TIM, packed in list order into FBF files named
// by MakeFbfFileName: the single last file of a counter at 0 is "FBF_h.bin". In trusted mode
// the images of one TIM stay in one FBF. Every FBF that cannot be configured, built or written
// throws CPlinthorexception, as does an image too large for an empty FBF: an FBF left out would
// leave its images out of the download.
void PackFbfFiles(CPackageBuilder& builder, ImageList& images, const FbfPacking& packing);

// The binaries an FBF's devices did not take over stay the caller's to delete.
struct FbfBinaries {
  std::list<CFlasherBinary*> list;
  FbfBinaries() = default;
  FbfBinaries(const FbfBinaries&) = delete;
  FbfBinaries& operator=(const FbfBinaries&) = delete;
  ~FbfBinaries() {
    for (CFlasherBinary* b : list)
      if (!b->IsOwned()) delete b;
  }
};

}  // namespace plinthor::builder
