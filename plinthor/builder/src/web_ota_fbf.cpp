// The web/OTA upgrade package "fbf.bin": the BLF's field-upgradable images, whole or as bsdiff
// patches against the images on the device, in one FBF beside the host program.
#include <map>

#include "platform/utf.h"
#include "platform/winformat.h"
#include "plinthor/builder/fbf_production.h"
#include "plinthor/builder/package_builder.h"
#include "plinthor/fbf/fbf_file.h"
#include "plinthor/store/package_store.h"
#include "plinthor/store/store_session.h"
#include "plinthor/tim/bsdiff_patch.h"
#include "plinthor/util/plinthor_exception.h"
#include "web_ota.h"

using plinthor::builder::SlashedFileName;

// Throws at the first enabled image whose ID is TIMH, OBMI or RBLI. A disabled image with such an
// ID passes, so a BLF may keep its boot entries as long as they are switched off.
void plinthor::builder::RefuseBootImagesForOta(const ImageList& images) {
  for (const CImageDescription* image : images) {
    const std::wstring id = image->GetIdName();
    if (image->GetEnable() && (id == L"TIMH" || id == L"OBMI" || id == L"RBLI"))
      throw CPlinthorexception(
          L"TIM,OBM and ReliableData can't be upgrate through OTA,please disable these images in blf.");
  }
}

namespace {

bool Given(const wchar_t* folder) { return folder && *folder; }

// The binaries the FBF's devices did not take over.
struct FlasherBinaries {
  std::list<CFlasherBinary*> list;
  ~FlasherBinaries() {
    for (CFlasherBinary* b : list)
      if (!b->IsOwned()) delete b;
  }
};

}  // namespace

// Splits the image list, builds the FBF as an entry of the session's store, copies it out to the
// host folder and then measures the file. The session must be open on entry; its store is released
// once the dump has been tried.
bool CPackageBuilder::WriteWebUpgradeFbf(plinthor::StoreSession& session, const wchar_t* otaSplitSize,
                                         size_t maxEntries, uint32_t blockSize, uint32_t oldChecksum,
                                         uint32_t oldSize) {
  ImageList& images = MainDescriptor.GetImages();
  std::wstring split;
  // Types 6 and 3 take the split size from the caller, type 15 from Settings. For other types, and
  // for a null size, split stays empty and the images go in unsplit.
  if (PlatFormType == 6 || PlatFormType == 3) {
    split = otaSplitSize ? otaSplitSize : L"";
  } else if (PlatFormType == 15) {
    if (!CompressSpecLzmaImage(images)) {
      PrintLog(L"CompressSpecLzmaImage failed.\n");
      return false;
    }
    split = Settings.OtaImageSplitSize;
  }
  if (!split.empty() && !SplitImagesBySize(CTimLib::TextToDword(split))) return false;

  // Counted after the split, so whatever the split adds to the list counts, and so do disabled
  // images. With a limit of 30, a list of 30 passes and one of 31 is refused.
  if (images.size() > maxEntries) {
    PrintLog(L"\n\nError:Splite size is too small or total images size is too large.\n\n");
    return false;
  }
  // One-image packages carry the flash defaults, never what an earlier BLF left in the builder.
  const BlfTextFields defaults;
  const bool own = !SingleImageOta;
  const uint32_t eraseAll = own ? EraseAllFlash : uint32_t(defaults.EraseAllFlash);
  const uint32_t resetBbt = own ? (ResetBbt ? 1 : 0) : (defaults.ResetBbt ? 1 : 0);
  const uint32_t nandId = own ? Settings.FlashNandId : defaults.FlashNandId;
  const uint32_t production = own ? ProductionMode : defaults.ProductionMode;

  const std::wstring output = platform::FormatW(L"%s\\fbf.bin", HostFolder().c_str());
  {
    CFBF_File fbf(BlfPath, SingleImageOta);
    fbf.Size_of_Block = uint16_t(blockSize);
    // Declared after fbf and so destroyed before it: IsOwned is asked while the FBF and its
    // devices still exist.
    FlasherBinaries binaries;
    const std::list<EraseOnlyArea*> none;
    if (!fbf.LoadDeviceConfig(binaries.list, &images, none, eraseAll, resetBbt, nandId, production, oldChecksum,
                              oldSize)) {
      PrintLog(L"ERROR: invalid flash ini file, cannot create the FBF image file!");
      return false;
    }
    if (!fbf.BuildHeaders(binaries.list)) {
      PrintLog(L"createVirtualFBF failed.\n");
      return false;
    }
    // The copy out reads the entry through the session's open store; the release closes it.
    PackageStore& store = session.Store();
    // The same string names the store entry and the file on disk. Extraction is tried only after a
    // good dump, and the store is released in either case before a partial file is deleted.
    bool written = fbf.DumpToFbfFile(output, L"", uint32_t(FbfFileCounter)) && store.ExtractImage(output);
    store.Release();
    if (!written) {
      DeleteFileForce(output);
      PrintLog(L"Write file %s failed.\n", output.c_str());
      return false;
    }
  }
  uint64_t size = 0;
  if (!GetFileSize64(output, size)) {
    // The package cannot be measured, so it is no package.
    PrintLog(L"Open file %s failed when get file size.", output.c_str());
    return false;
  }
  // A package of exactly MaxOtaImageSize passes; a larger one is deleted so that no oversized
  // fbf.bin stays behind. One-image packages have no limit here.
  if (!SingleImageOta && size > Settings.MaxOtaImageSize) {
    DeleteFileForce(output);
    PrintLog(L"OTA image size is too larger and Max_OTA_Image_Size is 0x%x!\n\n", Settings.MaxOtaImageSize);
    return false;
  }
  return true;
}

bool CPackageBuilder::DoFBFMakefileforWebUpgrade(const wchar_t* blfPath, const wchar_t* otaSplitSize,
                                                 const wchar_t* oldImageFolder, const wchar_t* newImageFolder) {
  Reset();
  CreateFolder(TempFolder());
  ForDownload = true;
  if (!blfPath || !*blfPath) return false;
  BlfPath = blfPath;
  PrintStdout(L"\nDoFBFMakefileforWebUpgrade....\n\n");
  // The maker's store: emptied and opened once, for update, until the package is copied out.
  plinthor::StoreSession session(GetPackageStore(), TempFolder(), plinthor::StoreSession::Mode::Fresh);
  if (!session.IsOpen()) {
    PrintLog(L"Create image store in %s failed.\n", TempFolder().c_str());
    return false;
  }
  if (!ProcessBLF(blfPath, true, true))
    throw CPlinthorexception(L"ProcessBLF failed for some enable image is not exist ");

  // One entry per ID: the first keeps the place and takes the address of the later ones.
  ImageList& images = MainDescriptor.GetImages();
  plinthor::builder::RefuseBootImagesForOta(images);
  std::map<std::wstring, CImageDescription*> first;
  // For enabled SYSA entries at 0x1000, 0x2000 and 0x3000 the first stays and its origin address
  // ends as 0x3000, since each later one overwrites it. Disabled entries are neither recorded nor
  // removed.
  for (auto it = images.begin(); it != images.end();) {
    CImageDescription* image = *it;
    if (!image->GetEnable()) {
      ++it;
      continue;
    }
    const std::wstring id = image->GetIdName();
    auto known = first.find(id);
    if (known == first.end()) {
      first[id] = image;
      ++it;
      continue;
    }
    known->second->SetOriginFlashEntryAddress(image->GetFlashEntryAddress());
    // The list holds plain pointers, so erasing the node alone would leak the image.
    delete image;
    it = images.erase(it);
  }

  // Patches are made only when both folders are given; with one or none the whole images are
  // packed.
  if (Given(oldImageFolder) && Given(newImageFolder)) {
    const std::wstring patchFolder = std::wstring(newImageFolder) + L"\\patchfolder";
    CreateFolder(patchFolder);
    for (CImageDescription* image : images) {
      if (!image->GetEnable()) continue;
      const std::wstring name = SlashedFileName(image->GetImagePath());
      // The parts are joined without a separator, so name has to bring its own leading backslash.
      // One file name is looked up in both folders and reused for the patch.
      const std::wstring fresh = newImageFolder + name, old = oldImageFolder + name, patch = patchFolder + name;
      if (!FileExists(fresh) || !FileExists(old))
        throw CPlinthorexception::Format(L"%s or %s is not exist for Differential Upgrading.\n", fresh.c_str(),
                                         old.c_str());
      if (MakeBsdiffPatch(platform::WideToUtf8(patch).c_str(), platform::WideToUtf8(old).c_str(),
                          platform::WideToUtf8(fresh).c_str()) != 0)
        throw CPlinthorexception(L"bsdiffpatch fail for Differential Upgrading.\n");
      // From here on the image stands for its patch, so the split and the packing work on the
      // patch file.
      image->SetImagePath(patch);
    }
  }
  return WriteWebUpgradeFbf(session, otaSplitSize, 30, 2 * FbfUnitSize(), 0xFFFFFFFFu, 0);
}
