// One preparation's hold on the image store.
//
// A preparation opens the store once, in its mode, and holds it until it ends: the writers below
// it (the TIM builder, the FBF writer, the NTIM's glue) write and read through the store while the
// session holds it open for update, and never open or close the store themselves. Where a later
// step reads the store's file from disk the preparation flushes it (Flush); at its end it appends
// the directory (Finish). A session that ends without Finish, as a failed preparation does, closes
// the file as it stands: every byte written so far is on disk.
#pragma once

#include <string>

#include "plinthor/store/image_place.h"

class PackageStore;

namespace plinthor {

class StoreSession {
 public:
  enum class Mode {
    Fresh,     // the store is emptied: its file truncated, its entries forgotten
    Continue,  // the store's entries and file stay; new entries go after them
  };

  // Opens `store` on `folder` for reading and writing in `mode`. IsOpen tells whether it could.
  StoreSession(PackageStore& store, const std::wstring& folder, Mode mode);
  ~StoreSession();
  StoreSession(const StoreSession&) = delete;
  StoreSession& operator=(const StoreSession&) = delete;

  bool IsOpen() const;
  PackageStore& Store() const { return Held; }
  // Where `path` lies for this session's store.
  ImagePlace PlaceOf(const std::wstring& path) const { return ImagePlace::Of(path, Folder); }
  // Puts every byte written so far into the file, which stays open.
  bool Flush();
  // Appends the store's directory and closes the file; the session holds nothing afterwards.
  bool Finish();

 private:
  PackageStore& Held;
  std::wstring Folder;
  bool Finished = false;
};

}  // namespace plinthor
