// The library's work folders beside the host program: "temp" (with the image store
// BinFile.bin), "AbsBlfTemp", "TempSplit" and the folder of an unpacked package. They are made
// while the library loads and deleted while it unloads.
//
// Several programs (or instances of one) may use the library from the same program folder.
// Each holds a shared lock on "Plinthor.lock" there for as long as it has the library loaded;
// only a program that finds itself alone empties the image store at load and deletes the work
// folders at unload, so no instance removes another one's files.
#pragma once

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

 private:
  static bool StoreFolderInUse(const std::wstring& folder);

  std::wstring Exe, Temp, AbsBlfTemp, TempSplit, Package;
  int LockFd = -1;
  bool Alone = true;
};
