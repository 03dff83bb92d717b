// The library's work folders beside the host program: "temp" (with the image store
// BinFile.bin), "AbsBlfTemp", "TempSplit" and the folder of an unpacked package. They are made
// while the library loads and deleted while it unloads.
//
// Several programs (or instances of one) may use the library from the same program folder.
// Each holds a shared lock on "Plinthor.lock" there for as long as it has the library loaded;
// only a program that finds itself alone empties the image store at load and deletes the work
// folders at unload, so no instance removes another one's files.
//
// The prepared image store is one program's at a time: a preparation takes the store's lock
// ("Plinthor.store.lock" there) and keeps it for the life of the record it filled, until that
// record is freed or the program prepares again (or unloads). Another program's preparation
// waits a bounded time for it, then fails naming the folder in use; so a store that a live record
// names never changes under it.
#pragma once

#include <cstdint>
#include <string>

class PackageWorkFolders {
 public:
  // The load steps, for the host program's folder.
  explicit PackageWorkFolders(const std::wstring& exeFolder);
  // The unload steps.
  ~PackageWorkFolders();
  PackageWorkFolders(const PackageWorkFolders&) = delete;
  PackageWorkFolders& operator=(const PackageWorkFolders&) = delete;

  const std::wstring& ExeFolder() const { return Exe; }
  const std::wstring& TempFolder() const { return Temp; }
  const std::wstring& AbsBlfTempFolder() const { return AbsBlfTemp; }
  const std::wstring& TempSplitFolder() const { return TempSplit; }
  const std::wstring& PackageFolder() const { return Package; }
  void SetPackageFolder(const std::wstring& folder) { Package = folder; }
  // Whether this instance was alone with the folders when it loaded.
  bool LoadedAlone() const { return Alone; }
  // Whether another program has the library loaded from the same folder now.
  bool SharedWithOthers() const;

  // Takes the store's lock for a preparation that fills `record` (which may be null), waiting
  // up to kStoreWaitMs (the platform clock) while another program holds it. False when it stays
  // held. Taken again by this program, it only changes hands to the new record.
  bool HoldStore(const void* record);
  // Gives the lock back when `record` is the one it is held for.
  void ReleaseStore(const void* record);
  bool HoldsStore() const { return StoreHeld; }
  static constexpr uint64_t kStoreWaitMs = 10000;

 private:
  static bool StoreFolderInUse(const std::wstring& folder);

  std::wstring Exe, Temp, AbsBlfTemp, TempSplit, Package;
  int LockFd = -1;
  bool Alone = true;
  int StoreLockFd = -1;
  bool StoreHeld = false;
  const void* StoreRecord = nullptr;
};
