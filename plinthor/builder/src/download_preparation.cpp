// The download preparation: from one BLF to the entries of the image store that the download
// driver reads (PreTempForDownload), with the image checks and the disk-space check before it.

#include <sys/statvfs.h>

#include <cstdio>

#include "plinthor/builder/package_builder.h"
#include "plinthor/model/erd_base.h"
#include "plinthor/model/name_tables.h"
#include "plinthor/store/package_store.h"
#include "plinthor/util/plinthor_exception.h"
#include "platform/winformat.h"

namespace {

bool QueryFreeSpace(const std::wstring& folder, uint64_t& freeBytes) {
  struct statvfs fs {};
  if (::statvfs(plinthor::NativeFilePath(folder).c_str(), &fs) != 0) return false;
  // What this process may still write (blocks reserved for the super-user left out).
  freeBytes = uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
  return true;
}

CPackageBuilder::FreeSpaceQuery g_freeSpace = QueryFreeSpace;

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

[[noreturn]] void PrintAndThrow(const std::wstring& text) {
  PrintStdout(L"%s", text.c_str());
  throw CPlinthorexception(text);
}

bool ReopenStore() {
  PackageStore& store = GetPackageStore();
  return store.Open(nullptr, "rb+");
}

}  // namespace

CPackageBuilder::FreeSpaceQuery CPackageBuilder::SetFreeSpaceQuery(FreeSpaceQuery query) {
  FreeSpaceQuery previous = g_freeSpace;
  g_freeSpace = query ? query : QueryFreeSpace;
  return previous;
}

bool CPackageBuilder::PreTempForDownload(const std::wstring& blfPath) {
  PrintStdout(L"\nPreTempForDownload....\n");
  // The store a live record of another program names is never rewritten under it.
  if (!Folders.HoldStore(CurrentRecord))
    PrintAndThrow(platform::FormatW(
        L"The work folder %s is in use: another program prepared a download there and still holds it.\n",
        TempFolder().c_str()));
  ModeSet = true;
  CreateFolder(TempFolder());
  CreateFolder(AbsBlfTempFolder());
  PreparationBlfPath = blfPath;
  if (!ProcessBLF(blfPath, true, true)) throw CPlinthorexception(L"ProcessBLF failed for some enable image is not exist ");
  if (!CheckDdrFlashMcpMap()) return false;
  if (!CheckTimIncludedImgEnableState()) {
    PrintStdout(L"\nCheckTimIncludedImgEnableState failed\n");
    throw CPlinthorexception(L"CheckTimIncludedImgEnableState failed");
  }
  if (!CheckFlashImagelistcfg()) {
    PrintStdout(L"\nCheckEmmcImagelistcfg failed\n");
    throw CPlinthorexception(L"CheckFlashImagelistcfg failed");
  }
  if (!CheckDiskSpace()) throw CPlinthorexception(L"No hard disk size for generating fbf file");

  // A new, empty store for this preparation.
  PackageStore& store = GetPackageStore();
  store.Reset();
  store.Close();
  if (!store.Open(TempFolder().c_str(), "wb")) throw CPlinthorexception(L"Create image store failed");
  store.Close();
  store.Open(TempFolder().c_str(), "rb+");

  if (!PrepareImgData()) {
    PrintStdout(L"\nPrepareImgData failed\n");
    throw CPlinthorexception(L"PrepareImgData failed");
  }
  ReopenStore();
  if (!CreateFBFBin()) throw CPlinthorexception(L"CreateFBFBin failed and return");
  PrintStdout(L"Successfully to generate FBF bin file\n");
  if (!CreateNTIMForFBF()) {
    PrintStdout(L"Create NTIM For FBF failed and return \n");
    throw CPlinthorexception(L"Create NTIM For FBF failed and return");
  }
  PrintStdout(L"Successfully to prepare temp folder file for ovxdl download\n");
  std::fflush(stdout);
  // Without its directory the store names nothing: the driver could fetch no entry.
  if (!store.WriteDirectory()) throw CPlinthorexception(L"Writing the directory of the image store failed");
  store.Close();
  return true;
}

bool CPackageBuilder::PrepareImgData() {
  PrintStdout(L"preparing image data.....\n\n");
  PrintStdout(L"Platform is %s.....\n\n", PlatformNameText(PlatFormType));
  ReopenStore();
  if (!SingleFbfMode && !PrepareFBFList()) PrintAndThrow(L"Prepare FBF list failed!\n");
  if (!GenerateDKBTim()) {
    PrintStdout(L"GenerateDKBTim return false\n");
    throw CPlinthorexception(L"GenerateDKBTim failed");
  }
  ReopenStore();
  if (!GenerateTIMImgBin()) throw CPlinthorexception(L"GenerateTIMImgBin failed because of\n");
  PrintStdout(L"Complete to prepare image data.....\n\n");
  std::fflush(stdout);
  GetPackageStore().Close();
  return true;
}

bool CPackageBuilder::PrepareFBFList() {
  PrintStdout(L"Prepare FBF list.....\n");
  ClearImageList(FbfImages);
  for (const CImageDescription* image : MainDescriptor.GetImages()) {
    if (Contains(image->GetIdName(), L"WTMI")) Settings.WtmImagePath = image->GetImagePath();
    if (image->GetEnable()) FbfImages.push_back(new CImageDescription(*image));
  }
  PrintStdout(L"Prepare FBF list return.....\n");
  return true;
}

void CPackageBuilder::DetachDtimImages() {
  auto& images = MainDescriptor.GetImages();
  for (size_t n = DtimImages.size(); n > 0 && !images.empty(); --n) images.pop_back();
}

bool CPackageBuilder::CheckTimIncludedImgEnableState() {
  if (PlatFormType >= 7) {
    if (!ProcessDTIMMapInfo()) throw CPlinthorexception(L"PreProcessDTIMFiles failed\n");
  }
  auto& images = MainDescriptor.GetImages();
  // The DTIM files join the rules for the time of the check; they stay the DTIM list's.
  for (CImageDescription* dtim : DtimImages) images.push_back(dtim);
  struct Detach {
    CPackageBuilder& b;
    ~Detach() { b.DetachDtimImages(); }
  } detach{*this};

  const bool eraseSizeRule =
      PlatFormType == 3 || PlatFormType == 6 || PlatFormType == 12 || (PlatFormType == 15 && !Trusted);
  for (CImageDescription* y : images) {
    if (!y->GetEnable()) continue;
    const std::wstring yPath = y->GetImagePath();
    const bool yIsTim = Contains(y->GetIdName(), L"TIM");
    if (!FileExists(yPath)) {
      y->SetEnable(false);
      throw CPlinthorexception(platform::FormatW(L"file %s is not exist\n", yPath.c_str()));
    }
    for (CImageDescription* x : images) {
      if (x->GetTimIncluded() != y->GetTimIncluded()) continue;
      const std::wstring xPath = x->GetImagePath();
      if (eraseSizeRule) {
        if (yIsTim && x->GetPartitionNumber() == y->GetPartitionNumber() && !FileExists(xPath) &&
            x->GetEraseSizeText().empty())
          throw CPlinthorexception(platform::FormatW(
              L" %s should be set erase size if the image is not exist because it is included in (D)Tim , but %s is enable to download\n",
              xPath.c_str(), yPath.c_str()));
      } else if (x->GetTimIncluded() > 0 && x->GetPartitionNumber() == y->GetPartitionNumber()) {
        if (ModePointer) {
          if (yIsTim && !FileExists(xPath))
            throw CPlinthorexception(platform::FormatW(
                L" %s is not exist but it is included in (D)Tim, and (D)Tim file %s is enable to download",
                xPath.c_str(), yPath.c_str()));
        } else if (!x->GetEnable()) {
          throw CPlinthorexception(platform::FormatW(
              L" %s and %s should have same enable/disable staus since they have same tim include property\n",
              yPath.c_str(), xPath.c_str()));
        }
      }
    }
    FILE* f = plinthor::OpenFile(yPath, "rb");
    if (!f) throw CPlinthorexception(platform::FormatW(L"open %s failed\n", yPath.c_str()));
    int64_t length = plinthor::StreamLength(f);
    std::fclose(f);
    if (length < 0) throw CPlinthorexception(platform::FormatW(L"open %s failed\n", yPath.c_str()));
    // The entry's sizes are 32-bit: a longer file is held at the largest value.
    const uint32_t size = length > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(length);
    y->SetImageSize(size);
    if (!yIsTim && y->GetImageSizeToHashValue() > size) y->SetImageSizeToHashValue(size);
  }
  return true;
}

bool CPackageBuilder::CheckDiskSpace() {
  const uint64_t total = SumEnabledImageSizes();
  auto& emmcLists = Parser.GetEmmcTypeImages();
  const uint64_t lists = emmcLists.size();
  uint64_t first = 0;
  if (!emmcLists.empty()) {
    for (const CImageDescription* image : emmcLists.front()->Images) {
      FILE* f = plinthor::OpenFile(image->GetImagePath(), "rb");
      if (!f) {
        PrintLog(L"Open file %s failed when get file size.", image->GetImagePath().c_str());
        continue;
      }
      int64_t length = plinthor::StreamLength(f);
      std::fclose(f);
      if (length > 0) first += uint64_t(length);
    }
  }
  uint64_t packages = 1;
  for (const CErdBase* package : MainDescriptor.GetExtendedReservedData().GetPackages())
    if (package && (package->GetTypeCode() == 'q' || package->GetTypeCode() == 'r')) ++packages;
  const uint64_t required = 3 * total + lists * packages * first;
  uint64_t freeBytes = 0;
  if (g_freeSpace(HostFolder(), freeBytes) && freeBytes > required) return true;
  PrintStdout(L"DISK_FREE = %lu MB\n", static_cast<unsigned long>(freeBytes / 1048576));
  PrintLog(L"Disk availbel space insufficient.\n");
  return false;
}
