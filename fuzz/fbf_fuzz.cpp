// The header region of an FBF file as a package or an upgrade brings it: the checked header
// reader over the bytes, with and without the 4-byte image-id prefix.
#include <cstdint>
#include <cstring>
#include <string>

#include "plinthor/fbf/fbf_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FbfHeaderView view;
  std::wstring error;
  for (size_t skip : {size_t(0), size_t(4)}) {
    if (size < skip) break;
    if (!ReadFbfHeaders(data + skip, size - skip, view, error)) continue;
    // Everything the reader handed over lies inside the input: walk it.
    uint64_t sum = view.Master.Bytes_To_Program;
    for (const FbfDeviceView& d : view.Devices) {
      for (uint32_t k = 0; k < d.Header.SkipBlockCount; ++k) sum += d.Header.SkipBlocks[k];
      for (const image_struct& e : d.Images) sum += uint64_t(e.First_Sector) * view.Master.Size_of_Block + e.length;
      for (const Zelk92xImageStruct& e : d.Zelk92xImages) sum += e.length;
    }
    MasterBlockHeader m = view.Master;
    SetFbfMainCommands(m, uint32_t(sum));
    FbfHeaderWordChecksum(data + skip, size - skip);
  }
  return 0;
}
