#include "plinthor/store/image_place.h"

#include <algorithm>

namespace plinthor {

namespace {

// Both separators count alike: paths come from BLF files written on Windows and from this host.
std::wstring Normalised(std::wstring path) {
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

}  // namespace

std::wstring StoreFolderOf(const std::wstring& hostFolder) { return hostFolder + L"\\temp"; }

ImagePlace ImagePlace::Of(const std::wstring& path, const std::wstring& storeFolder) {
  const bool store = !storeFolder.empty() && Normalised(path).find(Normalised(storeFolder + L"\\")) != std::wstring::npos;
  return ImagePlace(path, store);
}

ImagePlace ImagePlace::Entry(const std::wstring& storeFolder, const std::wstring& leaf) {
  return ImagePlace(storeFolder + L"\\" + leaf, true);
}

}  // namespace plinthor
