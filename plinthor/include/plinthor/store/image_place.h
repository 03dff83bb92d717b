// Where an image lies: an entry of the image store or a file on disk.
//
// The store lives in the "temp" folder of the host program's folder; a path inside that folder
// names an entry of its BinFile.bin (the entry's name is the path), any other path a file. The
// place is decided once, here, from the path and the store's folder, and handed down: the TIM
// builder, the FBF NTIM's glue and the builder's paths all ask this one rule.
#pragma once

#include <string>

namespace plinthor {

// The image store's folder of a host program folder: "<host>\temp".
std::wstring StoreFolderOf(const std::wstring& hostFolder);

class ImagePlace {
 public:
  // The place of `path` for a store on `storeFolder`; with no store folder every path is a file.
  static ImagePlace Of(const std::wstring& path, const std::wstring& storeFolder);
  // The store entry `leaf` of the store on `storeFolder`.
  static ImagePlace Entry(const std::wstring& storeFolder, const std::wstring& leaf);

  bool InStore() const { return Store; }
  // The file's path, or the entry's name.
  const std::wstring& Path() const { return Name; }

 private:
  ImagePlace(std::wstring path, bool store) : Name(std::move(path)), Store(store) {}
  std::wstring Name;
  bool Store = false;
};

}  // namespace plinthor
