// What the two web/OTA package makers share.
#pragma once

#include <string>

#include "plinthor/builder/package_builder.h"

namespace plinthor::builder {

// A backslash and the file name of the path (its folder may be written with either slash): the
// name under which the image lies in the old, new and patch folders.
inline std::wstring SlashedFileName(const std::wstring& path) {
  size_t cut = path.find_last_of(L"\\/");
  return L"\\" + (cut == std::wstring::npos ? path : path.substr(cut + 1));
}

// The TIM, the OBM and the reliable data are never upgraded in the field: throws
// CPlinthorexception when one of them is enabled.
void RefuseBootImagesForOta(const ImageList& images);

}  // namespace plinthor::builder
