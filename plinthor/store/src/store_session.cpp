#include "plinthor/store/store_session.h"

#include "plinthor/store/package_store.h"

namespace plinthor {

StoreSession::StoreSession(PackageStore& store, const std::wstring& folder, Mode mode) : Held(store), Folder(folder) {
  // "wb+" truncates the file and keeps it open for update: the emptied store and its session
  // begin with one open.
  if (mode == Mode::Fresh) Held.Reset();
  Held.Open(Folder.c_str(), mode == Mode::Fresh ? "wb+" : "rb+");
}

StoreSession::~StoreSession() {
  if (!Finished) Held.Close();
}

bool StoreSession::IsOpen() const { return !Finished && Held.IsOpen(); }

bool StoreSession::Flush() { return IsOpen() && Held.Flush(); }

bool StoreSession::Finish() {
  if (Finished) return false;
  Finished = true;
  return Held.WriteDirectory();
}

}  // namespace plinthor
