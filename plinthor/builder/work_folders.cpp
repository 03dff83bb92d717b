/*
 * Lets several instances share the work folders under one program folder, using a flock on
 * Plinthor.lock. The constructor tries for the exclusive lock: the winner empties BinFile.bin and
 * then downgrades to shared, a loser waits for a shared lock and keeps the contents. The
 * destructor deletes the folders only if it can get the exclusive lock back.
 */
#include "builder/work_folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>

#include "model/file_utils.h"
#include "model/package_store.h"
#include "model/plinthor_exception.h"
#include "platform/winformat.h"

namespace {

std::wstring FolderPath(const wchar_t* format, const std::wstring& exe) {
  std::wstring path = platform::FormatW(format, exe.c_str());
  return path.substr(0, 1023);
}

// Waits a bounded time for a shared lock: another instance holds the lock exclusively only
// while it loads or unloads.
bool TakeSharedLock(int fd) {
  // 500 tries, 10 ms apart, bound the wait at about 5 seconds.
  for (int i = 0; i < 500; ++i) {
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) return true;
    usleep(10000);
  }
  return false;
}

// The instance whose lock guards the store's folder.
std::atomic<PackageWorkFolders*> g_active{nullptr};

}  // namespace

bool PackageWorkFolders::SharedWithOthers() const {
  if (LockFd < 0) return false;
  // Exclusive is refused while another open descriptor, even one in this process, holds a lock on
  // the file.
  if (flock(LockFd, LOCK_EX | LOCK_NB) != 0) return true;
  flock(LockFd, LOCK_SH);
  return false;
}

bool PackageWorkFolders::StoreFolderInUse(const std::wstring& folder) {
  PackageWorkFolders* active = g_active.load();
  // Folders other than the registered instance's own temp folder are never reported as in use.
  return active && folder == active->Temp && active->SharedWithOthers();
}

PackageWorkFolders::PackageWorkFolders(const std::wstring& exeFolder) : Exe(exeFolder) {
  Temp = FolderPath(L"%s\\temp", Exe);
  AbsBlfTemp = FolderPath(L"%s\\AbsBlfTemp", Exe);
  TempSplit = FolderPath(L"%s\\TempSplit", Exe);
  std::string lockPath = plinthor::NativeFilePath(Exe + L"\\Plinthor.lock");
  LockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (LockFd >= 0 && flock(LockFd, LOCK_EX | LOCK_NB) != 0) {
    Alone = false;
    TakeSharedLock(LockFd);
  }
  CreateFolder(Temp);
  CreateFolder(AbsBlfTemp);
  PackageStore& store = GetPackageStore();
  // Alone: BinFile.bin is created empty. Otherwise the other instance's store stays as it is.
  store.Open(Temp.c_str(), Alone ? "wb" : "ab");
  store.Close();
  // Downgrading only after the store is emptied keeps waiting instances from writing to it before
  // then.
  if (LockFd >= 0 && Alone) flock(LockFd, LOCK_SH);
  PackageWorkFolders* none = nullptr;
  // Only the first instance registers; later ones leave its check in place.
  if (g_active.compare_exchange_strong(none, this))
    PackageStore::SetFolderInUseCheck(&PackageWorkFolders::StoreFolderInUse);
}

PackageWorkFolders::~PackageWorkFolders() {
  PackageWorkFolders* self = this;
  if (g_active.compare_exchange_strong(self, nullptr)) PackageStore::SetFolderInUseCheck(nullptr);
  bool last = true;
  if (LockFd >= 0) last = flock(LockFd, LOCK_EX | LOCK_NB) == 0;
  if (last) {
    for (const std::wstring* folder : {&AbsBlfTemp, &Temp, &TempSplit, &Package}) {
      if (folder->empty() || !FileExists(*folder)) continue;
      if (!DeleteTempFolder(*folder, true)) PrintStdout(L"DeleteTempFolder failed\n");
    }
  } else {
    PrintStdout(L"Work folders in %s are in use by another program; kept\n", Exe.c_str());
  }
  // Closing gives up the lock, so it must follow the deletion.
  if (LockFd >= 0) ::close(LockFd);
}
