// The download preparation: from one BLF to the entries of the image store that the download
// driver reads (PreTempForDownload), with the image checks and the disk-space check before it.

#include <sys/statvfs.h>

#include <cstdio>

#include "plinthor/builder/package_builder.h"
#include "plinthor/model/erd_base.h"
#include "plinthor/model/name_tables.h"
#include "plinthor/store/package_store.h"
#include "plinthor/store/store_session.h"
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

// A step of the preparation that failed: its console line, when it has one, then its text
// thrown. Every failure of the preparation travels so.
[[noreturn]] void Fail(const wchar_t* printed, const std::wstring& thrown) {
  if (printed) PrintStdout(L"%s", printed);
  throw CPlinthorexception(thrown);
}

void Require(bool done, const wchar_t* printed, const wchar_t* thrown) {
  if (!done) Fail(printed, thrown);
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
  if (!Folders.HoldStore(CurrentRecord)) {
    const std::wstring text = platform::FormatW(
        L"The work folder %s is in use: another program prepared a download there and still holds it.\n",
        TempFolder().c_str());
    Fail(text.c_str(), text);
  }
  ModeSet = true;
  CreateFolder(TempFolder());
  CreateFolder(AbsBlfTempFolder());
  PreparationBlfPath = blfPath;
  Require(ProcessBLF(blfPath, true, true), nullptr, L"ProcessBLF failed for some enable image is not exist ");
  // The DDR/flash map check answers true, or throws with its own text.
  CheckDdrFlashMcpMap();
  Require(CheckTimIncludedImgEnableState(), L"\nCheckTimIncludedImgEnableState failed\n",
          L"CheckTimIncludedImgEnableState failed");
  Require(CheckFlashImagelistcfg(), L"\nCheckEmmcImagelistcfg failed\n", L"CheckFlashImagelistcfg failed");
  Require(CheckDiskSpace(), nullptr, L"No hard disk size for generating fbf file");

  // The store of this preparation: emptied and opened once, for update, until the preparation
  // ends. The steps below write into it and never open or close it.
  plinthor::StoreSession session(GetPackageStore(), TempFolder(), plinthor::StoreSession::Mode::Fresh);
  Require(session.IsOpen(), nullptr, L"Create image store failed");
  Require(PrepareImgData(session), L"\nPrepareImgData failed\n", L"PrepareImgData failed");
  Require(CreateFBFBin(), nullptr, L"CreateFBFBin failed and return");
  PrintStdout(L"Successfully to generate FBF bin file\n");
  Require(CreateNTIMForFBF(), L"Create NTIM For FBF failed and return \n", L"Create NTIM For FBF failed and return");
  PrintStdout(L"Successfully to prepare temp folder file for ovxdl download\n");
  std::fflush(stdout);
  // Without its directory the store names nothing: the driver could fetch no entry.
  Require(session.Finish(), nullptr, L"Writing the directory of the image store failed");
  return true;
}

bool CPackageBuilder::PrepareImgData(plinthor::StoreSession& session) {
  PrintStdout(L"preparing image data.....\n\n");
  PrintStdout(L"Platform is %s.....\n\n", PlatformNameText(PlatFormType));
  if (!SingleFbfMode) Require(PrepareFBFList(), L"Prepare FBF list failed!\n", L"Prepare FBF list failed!\n");
  Require(GenerateDKBTim(), L"GenerateDKBTim return false\n", L"GenerateDKBTim failed");
  Require(GenerateTIMImgBin(), nullptr, L"GenerateTIMImgBin failed because of\n");
  PrintStdout(L"Complete to prepare image data.....\n\n");
  std::fflush(stdout);
  // The images and TIMs made so far are put on disk before the FBF production reads them; a
  // failure here shows in the production's own writes.
  session.Flush();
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
