// The DKB TIM: the small TIM the boot ROM loads first. It names the DKB image (the boot loader
// under the id DKBI, stored as "Dkb.bin"), the TIM itself and, by platform, the boot images that
// go with it.

#include <memory>

#include "plinthor/builder/package_builder.h"
#include "plinthor/model/erd_base.h"
#include "plinthor/model/name_tables.h"
#include "plinthor/tim/image_builder.h"
#include "plinthor/util/plinthor_exception.h"
#include "platform/winformat.h"

namespace {

using namespace FbfImageConstants;

// The boot flash signature of the DKB TIM from platform 12 on.
constexpr uint32_t kDkbBootFlashSignature = 0x4E414E1E;

bool OneOf(int32_t value, std::initializer_list<int32_t> values) {
  for (int32_t v : values)
    if (v == value) return true;
  return false;
}

// Keeps one copy per slot: a later image of the same id replaces the earlier copy.
void Take(std::unique_ptr<CImageDescription>& slot, const CImageDescription& image) {
  slot = std::make_unique<CImageDescription>(image);
}

// Does not return: it prints the message and then throws, so callers need no exit of their own
// after it.
void FailDkbList(int32_t platform) {
  const wchar_t* name = CPackageBuilder::PlatformNameText(platform);
  PrintStdout(L"ERROR in Prepare %s DKBlist to be download into BootRom!\n", name);
  throw CPlinthorexception::Format(
      L"ERROR in Prepare %s DKBlist to be download into BootRom! NO OBMI in image list or not Appoint FlasherLoadAddress in blf\n",
      name);
}

// The first platform is included in the range. The number in the header and its text form are set
// together so that the two agree.
void ApplyDkbBootFlashSignature(CTimDescriptor& d, int32_t platform, int32_t firstPlatform) {
  if (platform < firstPlatform) return;
  d.GetTimHeader().BootFlashSignature = kDkbBootFlashSignature;
  d.SetBootFlashSignature(L"0x4E414E1E");
}

}  // namespace

// The sign is tested before the cast, since a negative type would turn into a huge unsigned one.
// The result is never null, so callers can pass it straight to a %s format.
const wchar_t* CPackageBuilder::PlatformNameText(int32_t platformType) {
  const wchar_t* name = platformType >= 0 ? PlatformName(uint32_t(platformType)) : nullptr;
  return name ? name : L"Unknown";
}

// Fills DkbImages through PrepareDKBlist, copies the main descriptor, swaps in that list and has
// the image builder write the binary. The changes for single platforms go into the copy only.
// Failures are thrown, so a return value of false does not occur.
bool CPackageBuilder::GenerateDKBTim() {
  const wchar_t* name = CPackageBuilder::PlatformNameText(PlatFormType);
  PrintStdout(L"Platform is %s.....\n\n", name);
  if (!PrepareDKBlist(PlatFormType)) FailDkbList(PlatFormType);
  bool hasTim = false;
  // Both list preparations simply leave out a TIM they do not find and still succeed, so its
  // presence has to be checked here.
  for (const CImageDescription* image : DkbImages) hasTim = hasTim || image->GetIdName() == L"TIMH";
  if (!hasTim) {
    PrintStdout(L"ERROR in Prepare %s DKBTimHeader to be download into BootRom!\n", name);
    throw CPlinthorexception::Format(
        L"ERROR in Prepare %s DKBTimHeader to be download into BootRom! NO TIM in image list.\n", name);
  }
  DkbDescriptor = MainDescriptor;
  SkipTimBuilder = Parser.GetBlfTextFields().SkipTimBuilder;
  Trusted = Parser.GetBlfTextFields().Trusted;
  DkbDescriptor.ClearImages();
  DkbDescriptor.SetImages(DkbImages);
  // The header was copied from the main descriptor and still counts that list's images, so the
  // count is set again for the shorter list.
  DkbDescriptor.GetTimHeader().NumImages = uint32_t(DkbImages.size());
  if (OneOf(PlatFormType, {3, 4, 6, 7, 8})) RemoveEscapeSequencePackage();
  // The reserved size in the header has to shrink by the amount the removal reports, and this must
  // happen before the binary is built from the descriptor.
  if (PlatFormType == 19) DkbDescriptor.GetTimHeader().SizeOfReserved -= DkbDescriptor.GetExtendedReservedData().RemoveGppInitialization();
  CImageBuilder builder;
  DkbDescriptor.SetTrusted(Trusted);
  ApplyDkbBootFlashSignature(DkbDescriptor, PlatFormType, 12);
  if (!builder.BuildBinFile(HostFolder(), DkbDescriptor, uint32_t(Settings.Is64BitAddress), PlatFormType, false,
                            Trusted, true)) {
    PrintStdout(L"BuildBinFile for DKB return false\n");
    throw CPlinthorexception(L"BuildBinFile for DKB failed");
  }
  return true;
}

// Starts from an empty DkbImages, so it can be called again for the same builder. The TIM path is
// set before either preparation runs, because both copy it into the TIM entry.
bool CPackageBuilder::PrepareDKBlist(int32_t platformType) {
  const wchar_t* name = CPackageBuilder::PlatformNameText(platformType);
  PrintStdout(L"Preparing %s DKBlist\n\n", name);
  ClearImageList(DkbImages);
  Settings.DkbTimPath = TempPath(Trusted ? L"DKB_timheader.bin" : L"DKB_ntimheader.bin");
  if (platformType == 2) {
    if (!PrepareTrobin2DKBlist()) {
      PrintLog(L"PrepareTrobin2DKBlist failed.\n");
      return false;
    }
  } else if (!PrepareTwoStagDKBlist()) {
    PrintLog(L"PrepareTwoStagDKBlist failed.\n");
    return false;
  }
  PrintStdout(L"complete to prepare %s DKBlist\n\n", name);
  return true;
}

// Collects copies of the TIMH, OBMI and WTMI images, leaving the main list unchanged. One OBMI
// image yields two entries, the DKB image and the OBMI itself. The entries are added as TIM, DKB,
// OBMI, WTMI, whatever their order in the main list.
bool CPackageBuilder::PrepareTrobin2DKBlist() {
  std::unique_ptr<CImageDescription> t, k, o, w;
  for (const CImageDescription* image : MainDescriptor.GetImages()) {
    const std::wstring id = image->GetIdName();
    if (id == L"TIMH") {
      Take(t, *image);
      t->SetNextImageId(DkbImage);
      t->SetImagePath(Settings.DkbTimPath);
      t->SetEnable(true);
      // The size copied from the main TIM does not apply to the DKB TIM, which has a file of its
      // own.
      t->SetImageSize(0);
      t->SetImageSizeToHashValue(Trusted ? 0xFFFFFFFFu : 0);
    } else if (id == L"OBMI") {
      if (!FileExists(image->GetImagePath())) {
        PrintLog(L"OBMI file must be exist to start");
        return false;
      }
      Settings.ObmImagePath = image->GetImagePath();
      // The DKB image is the boot loader itself under the DKB id, as on the two-stage platforms:
      // without it the entry would name no file.
      if (Settings.DkbImagePath.empty()) Settings.DkbImagePath = Settings.ObmImagePath;
      Take(k, *image);
      k->SetImageId(DkbImage);
      k->SetImagePath(Settings.DkbImagePath);
      k->SetEnable(true);
      k->SetImageSizeToHashValue(0);
      Take(o, *image);
      o->SetNextImageId(WtmImage);
      o->SetEnable(true);
      if (!Trusted) o->SetImageSizeToHashValue(0);
    } else if (id == L"WTMI") {
      if (!FileExists(image->GetImagePath())) {
        PrintLog(L"WTMI file must be exist to start");
        return false;
      }
      Take(w, *image);
      w->SetEnable(true);
      w->SetImageSizeToHashValue(0);
      w->SetNextIdName(AllOnes);
    }
  }
  for (std::unique_ptr<CImageDescription>* entry : {&t, &k, &o, &w})
    if (*entry) DkbImages.push_back(entry->release());
  PrintStdout(L"Complete to prepare Trobin2DKBlist\n\n");
  return true;
}

// Picks the images in one pass, then chooses the boot loader, and finally links the entries in
// list order. TIMH, WTMI and TZII count only when their TIM number is 1, and the last two only on
// the platforms listed.
bool CPackageBuilder::PrepareTwoStagDKBlist() {
  std::unique_ptr<CImageDescription> t, w, z;
  // These three point at entries of the main descriptor and are only read; the list receives
  // copies.
  const CImageDescription* timObm = nullptr;
  const CImageDescription* otherObm = nullptr;
  const CImageDescription* obm2 = nullptr;
  for (const CImageDescription* image : MainDescriptor.GetImages()) {
    const std::wstring id = image->GetIdName();
    const int32_t included = image->GetTimIncluded();
    if (id == L"TIMH" && included == 1) {
      TimPartition = image->GetPartitionNumber();
      Take(t, *image);
      t->SetNextImageId(DkbImage);
      t->SetImagePath(Settings.DkbTimPath);
      t->SetEnable(true);
      t->SetImageSize(0);
    } else if (id == L"WTMI" && included == 1 && OneOf(PlatFormType, {10, 13, 14, 17, 18})) {
      Take(w, *image);
      w->SetImageId(WtmImage);
      w->SetEnable(true);
      Settings.WtmImagePath = image->GetImagePath();
    } else if (id == L"TZII" && included == 1 && OneOf(PlatFormType, {10, 13, 14, 16, 17, 18, 19})) {
      Take(z, *image);
      z->SetImageId(TzImage);
      z->SetEnable(true);
      Settings.TziiImagePath = image->GetImagePath();
    } else if (id == L"OBMI") {
      (included == 1 ? timObm : otherObm) = image;
    } else if (id == L"OBM2" && (included == 0 || included == 1)) {
      obm2 = image;
    }
  }
  std::unique_ptr<CImageDescription> d;
  // An OBM2 image takes precedence over any OBMI, and ObmImagePath is then left as it was.
  if (obm2) {
    Settings.DkbImagePath = obm2->GetImagePath();
    Take(d, *obm2);
    d->SetImageId(DkbImage);
    d->SetNextIdName(AllOnes);
    d->SetImagePath(Settings.DkbImagePath);
    d->SetEnable(true);
    d->SetImageSizeToHashValue(0xFFFFFFFFu);
  } else {
    // An OBMI with TIM number 1 wins wherever it stands in the list. With one OBMI under number 2
    // and one under number 1, the latter is used; the former serves only when no other is there.
    const CImageDescription* obm = timObm ? timObm : otherObm;
    if (!obm) throw CPlinthorexception(L"OBMImage is NULL in prepareDKB list ");
    Settings.ObmImagePath = obm->GetImagePath();
    Settings.DkbImagePath = Settings.ObmImagePath;
    Take(d, *obm);
    d->SetImageId(DkbImage);
    d->SetImagePath(Settings.DkbImagePath);
    d->SetEnable(true);
  }
  // The fixed order matters, because the links below follow it. Releasing the pointers hands the
  // entries over to DkbImages, and empty slots are skipped.
  for (std::unique_ptr<CImageDescription>* entry : {&t, &d, &w, &z})
    if (*entry) DkbImages.push_back(entry->release());

  CImageDescription* previous = nullptr;
  for (CImageDescription* entry : DkbImages) {
    // Without trust the hash size is cleared as number and as text, and below platform 13 the hash
    // algorithm as well.
    if (!Trusted) {
      entry->SetImageSizeToHashValue(0);
      entry->SetImageSizeToHash(L"");
      if (PlatFormType < 13) entry->SetHashAlgorithmId(L"");
    }
    // Replaces the next ids copied from the main list: with TIM, DKB and TZ entries the TIM points
    // to DKB and DKB to TZ. The first entry's file is not looked for, since the TIM stands there
    // and its file is built only after this list.
    if (previous) {
      previous->SetNextImageId(entry->GetImageId());
      if (!FileExists(entry->GetImagePath())) {
        PrintLog(L"%s file must be exist to start", entry->GetImagePath().c_str());
        return false;
      }
    }
    previous = entry;
  }
  if (DkbImages.size() > 1) DkbImages.back()->SetNextIdName(AllOnes);
  return true;
}

// Removes at most one package, the first whose name contains the text. The erase invalidates the
// iterator, so the loop has to end there. The reserved size is computed anew even if nothing was
// removed.
void CPackageBuilder::RemoveEscapeSequencePackage() {
  auto& packages = DkbDescriptor.GetReservedPackages();
  for (auto it = packages.begin(); it != packages.end(); ++it) {
    if ((*it)->GetPackageName().find(L"ESCAPE_SEQUENCE") != std::wstring::npos) {
      delete *it;
      packages.erase(it);
      break;
    }
  }
  DkbDescriptor.GetTimHeader().SizeOfReserved = DkbDescriptor.GetReservedAreaSize();
}

// Gives the caller a descriptor with the DKB image list but builds no binary, and it leaves the
// reserved packages as copied. It rebuilds DkbImages on the way, and a failed preparation throws
// instead of returning false.
bool CPackageBuilder::PrepareDKBTimImgList(CTimDescriptor& out) {
  out = MainDescriptor;
  if (!PrepareDKBlist(PlatFormType)) FailDkbList(PlatFormType);
  out.ClearImages();
  out.SetImages(DkbImages);
  out.GetTimHeader().NumImages = uint32_t(DkbImages.size());
  ApplyDkbBootFlashSignature(out, PlatFormType, 12);
  return true;
}
