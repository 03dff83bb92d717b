#include "plinthor/builder/work_folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "platform/clock.h"
#include "platform/winformat.h"
#include "plinthor/store/image_place.h"
#include "plinthor/store/package_store.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

std::wstring FolderPath(const wchar_t* format, const std::wstring& exe) {
  std::wstring path = platform::FormatW(format, exe.c_str());
  return path.substr(0, 1023);
}

// Locks on the lock file are open-file-description locks: a conversion between shared and
// exclusive is atomic (a failed one keeps the lock held), and a probe never sees our own lock.
bool SetLock(int fd, short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Whether another program holds a lock on the file.
bool OthersHoldLock(int fd) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// Waits a bounded time for a shared lock: another program holds the lock exclusively only
// while it loads or unloads.
bool TakeSharedLock(int fd) {
  for (int i = 0; i < 500; ++i) {
    if (SetLock(fd, F_RDLCK)) return true;
    usleep(10000);
  }
  return false;
}

// The instance whose lock guards the store's folder.
std::atomic<PackageWorkFolders*> g_active{nullptr};

}  // namespace

bool PackageWorkFolders::SharedWithOthers() const { return LockFd >= 0 && OthersHoldLock(LockFd); }

bool PackageWorkFolders::StoreFolderInUse(const std::wstring& folder) {
  PackageWorkFolders* active = g_active.load();
  return active && folder == active->Temp && active->SharedWithOthers();
}

PackageWorkFolders::PackageWorkFolders(const std::wstring& exeFolder) : Exe(exeFolder) {
  Temp = plinthor::StoreFolderOf(Exe).substr(0, 1023);
  AbsBlfTemp = FolderPath(L"%s\\AbsBlfTemp", Exe);
  TempSplit = FolderPath(L"%s\\TempSplit", Exe);
  std::string lockPath = plinthor::NativeFilePath(Exe + L"\\Plinthor.lock");
  LockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (LockFd >= 0 && !SetLock(LockFd, F_WRLCK)) {
    Alone = false;
    TakeSharedLock(LockFd);
  }
  CreateFolder(Temp);
  CreateFolder(AbsBlfTemp);
  PackageStore& store = GetPackageStore();
  // Alone: BinFile.bin is created empty. Otherwise the other instance's store stays as it is.
  store.Open(Temp.c_str(), Alone ? "wb" : "ab");
  store.Close();
  if (LockFd >= 0 && Alone) SetLock(LockFd, F_RDLCK);
  PackageWorkFolders* none = nullptr;
  if (g_active.compare_exchange_strong(none, this))
    PackageStore::SetFolderInUseCheck(&PackageWorkFolders::StoreFolderInUse);
}

bool PackageWorkFolders::HoldStore(const void* record) {
  if (StoreHeld) {
    StoreRecord = record;
    return true;
  }
  if (StoreLockFd < 0) {
    std::string path = plinthor::NativeFilePath(Exe + L"\\Plinthor.store.lock");
    StoreLockFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (StoreLockFd < 0) return false;
  }
  platform::Deadline deadline(kStoreWaitMs);
  while (!SetLock(StoreLockFd, F_WRLCK)) {
    if (deadline.Expired()) return false;
    platform::SleepMs(std::min<uint64_t>(50, deadline.LeftMs() + 1));
  }
  StoreHeld = true;
  StoreRecord = record;
  return true;
}

void PackageWorkFolders::ReleaseStore(const void* record) {
  if (!StoreHeld || record != StoreRecord) return;
  SetLock(StoreLockFd, F_UNLCK);
  StoreHeld = false;
  StoreRecord = nullptr;
}

PackageWorkFolders::~PackageWorkFolders() {
  PackageWorkFolders* self = this;
  if (g_active.compare_exchange_strong(self, nullptr)) PackageStore::SetFolderInUseCheck(nullptr);
  bool last = true;
  if (LockFd >= 0) last = SetLock(LockFd, F_WRLCK);
  if (last) {
    for (const std::wstring* folder : {&AbsBlfTemp, &Temp, &TempSplit, &Package}) {
      if (folder->empty() || !FileExists(*folder)) continue;
      if (!DeleteTempFolder(*folder, true)) PrintStdout(L"DeleteTempFolder failed\n");
    }
  } else {
    PrintStdout(L"Work folders in %s are in use by another program; kept\n", Exe.c_str());
  }
  if (LockFd >= 0) ::close(LockFd);
  if (StoreLockFd >= 0) ::close(StoreLockFd);
}
