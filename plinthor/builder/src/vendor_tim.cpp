// The vendor-DDR and eMMC variants of a download: one TIM per DDR variant of the
// DDR_Flash_Mcp_Map, and one FBF NTIM per final FBF set.
#include "platform/winformat.h"
#include "plinthor/builder/ddr_variants.h"
#include "plinthor/builder/package_builder.h"
#include "plinthor/model/erd_init.h"
#include "plinthor/tim/image_builder.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

// Up to `count` characters from `at`; empty when the text is shorter.
std::wstring Slice(const std::wstring& text, size_t at, size_t count) {
  // substr throws when the start lies beyond the end, so the test turns a short text into an empty
  // result. Slice(L"ABCDEF123456", 6, 6) gives "123456", and with "ABC" it gives nothing.
  return at < text.size() ? text.substr(at, count) : std::wstring();
}

// The folder of a path up to and including its last separator, and the name after it. Paths
// beside the BLF may come with either separator.
std::wstring FolderPart(const std::wstring& path) {
  // The separator stays with the folder, so that FolderPart followed by NamePart gives the path
  // back and a prefix can be put between them. A path without a separator has an empty folder.
  size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}
std::wstring NamePart(const std::wstring& path) {
  size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

}  // namespace

// Pairs each entry of the map with the vendor package of the same DDR id, in map order. An entry
// without a package is skipped, while two packages for one id are an error. The result borrows its
// package pointers from `main`, so those packages must outlive it. Results are appended, and some
// may already be there when false is returned.
bool CollectVendorDdrVariants(CTimDescriptor& main, const CReservedPackageData& map,
                              std::vector<VendorDdrVariant>& variants) {
  for (const DdrFlashMapPair& pair : ReadDdrFlashMapPairs(map)) {
    CVendorDDRInitialization* found = nullptr;
    for (CErdBase* package : main.GetExtendedReservedData().GetPackages()) {
      auto* vendor = package && package->GetTypeCode() == 'r' ? dynamic_cast<CVendorDDRInitialization*>(package)
                                                              : nullptr;
      if (!vendor || vendor->GetDdrId() != pair.DdrId) continue;
      if (found) {
        // Both would make their TIMs under one name, the later one replacing the other.
        PrintLog(L"Two Vendor_DDR_Initialization packages have the DDR id %s.\n", pair.DdrId.c_str());
        return false;
      }
      found = vendor;
    }
    if (found) variants.push_back({pair.Variant(), found});
  }
  return true;
}

// Ids are compared as numbers rather than as text, and the first match wins. `signature` is left
// untouched when nothing matches.
bool CPackageBuilder::GetNandSignatureFromVendorDdrPid(std::wstring nandId, std::wstring& signature) {
  const uint32_t value = TextToNumber(nandId);
  for (const NandSignature* record : Parser.GetNandSignatures())
    for (const NandIdImages* id : record->NandIds)
      if (TextToNumber(id->NandId) == value) {
        signature = record->NandSign_Value;
        return true;
      }
  return false;
}

// Builds one TIM per variant by putting a DDR package made from the vendor's data into the
// descriptor, building, and taking it out again. Throughout, SizeOfReserved has to follow the
// package list: every insertion or removal adjusts it by that package's size. The descriptor's own
// DDR package is deleted and not put back; only its pid lives on in the packages made here.
bool CPackageBuilder::PrepareforVendorTimFiles(CTimDescriptor& descriptor) {
  std::vector<CErdBase*>& packages = descriptor.GetExtendedReservedData().GetPackages();
  TimHeader& header = descriptor.GetTimHeader();
  // The descriptor's own DDR initialization gives way to each vendor's in turn.
  std::wstring ddrPid;
  for (auto it = packages.begin(); it != packages.end(); ++it) {
    auto* ddr = *it && (*it)->GetTypeCode() == 'q' ? dynamic_cast<CDDRInitialization*>(*it) : nullptr;
    if (!ddr) continue;
    ddrPid = ddr->GetDdrPid();
    // The size must be taken off while the package still exists, and the loop must end after the
    // erase, which invalidates the iterator.
    header.SizeOfReserved -= ddr->PackageSize();
    packages.erase(it);
    delete ddr;
    break;
  }
  // The map and the vendor packages come from MainDescriptor, whichever descriptor is being built.
  CReservedPackageData* map = FindDdrFlashMcpMap(MainDescriptor);
  if (!map) {
    PrintLog(L"DDR_Flash_Mcp_Map is not configured for Vendor_DDR_Initialization.\n");
    return false;
  }
  std::vector<VendorDdrVariant> variants;
  // All variants are gathered before the first build, so a duplicate DDR id stops the run before
  // any vendor TIM is made, and the package list is not being searched while the loop below
  // changes it.
  if (!CollectVendorDdrVariants(MainDescriptor, *map, variants)) return false;

  for (const VendorDdrVariant& variant : variants) {
    auto* ddr = new CDDRInitialization;
    ddr->AssignFromVendorDdr(ddrPid, *variant.Package);
    packages.push_back(ddr);
    header.SizeOfReserved += ddr->PackageSize();
    const uint32_t signature = header.BootFlashSignature;
    // Undoes this pass: package, reserved size and boot signature. It deletes `ddr`, so it must
    // run exactly once on every way out of the pass, whether a missing NAND signature, an
    // exception or a finished build. The package is searched for by pointer instead of by a stored
    // iterator, which changes to the vector could invalidate.
    auto takeOut = [&] {
      auto it = std::find(packages.begin(), packages.end(), static_cast<CErdBase*>(ddr));
      if (it != packages.end()) packages.erase(it);
      header.SizeOfReserved -= ddr->PackageSize();
      header.BootFlashSignature = signature;
      delete ddr;
    };
    if (FlashFamilyType == kFlashTypeNand) {
      std::wstring nandSignature;
      // Characters 6 to 11 of the variant text are the NAND id; the first six select the DDR
      // vendor. On NAND the boot signature depends on that id, so it is replaced for this pass
      // only.
      if (!GetNandSignatureFromVendorDdrPid(Slice(variant.Text, 6, 6), nandSignature)) {
        PrintStdout(L"GetNandSignatureFromVendorDdrPid failed.\n");
        takeOut();
        return false;
      }
      header.BootFlashSignature = TextToNumber(nandSignature);
    }
    bool built;
    try {
      built = GenerateVendorTimFile(descriptor, variant.Text);
    } catch (...) {
      takeOut();
      throw;
    }
    // The descriptor is restored before the result is looked at, so the throw below leaves it
    // without the temporary package.
    takeOut();
    if (!built) {
      PrintStdout(L"GenerateVendorTimFile for TIM return false\n");
      throw CPlinthorexception(L"GenerateVendorTimFile for TIM failed");
    }
  }
  return true;
}

// Builds the TIM images of the descriptor, under a vendor-specific path when `variant` is given
// and under their own path when it is empty. A vendor without a name gives false; a failed build
// throws.
bool CPackageBuilder::GenerateVendorTimFile(CTimDescriptor& descriptor, std::wstring variant) {
  CImageBuilder builder(SkipTimBuilder);
  for (CImageDescription* image : descriptor.GetImages()) {
    if (image->GetIdName().find(L"TIM") == std::wstring::npos) continue;
    const std::wstring ownPath = image->GetImagePath();
    if (!variant.empty()) {
      std::wstring vendor = Slice(variant, 0, 6);
      // The vendor text is replaced by its name in place. Nothing has been changed on the image
      // yet, so returning here needs no restoring.
      if (!GetDDRVendorName(vendor)) return false;
      // For the path "out\TIM.bin", the vendor name "ABC" and the NAND id "123456", this gives
      // "out\ABC123456_TIM.bin".
      std::wstring vendorPath = platform::FormatW(L"%s%s%s_%s", FolderPart(ownPath).c_str(), vendor.c_str(),
                                                  Slice(variant, 6, 6).c_str(), NamePart(ownPath).c_str());
      image->SetImagePath(vendorPath);
      ImageNameMap[VendorTimKey(variant, image->GetTimIncluded())] = vendorPath;
    }
    if (!builder.BuildBinFile(HostFolder(), descriptor, uint32_t(Settings.Is64BitAddress), PlatFormType, SingleFbfMode,
                              Trusted, false)) {
      image->SetImagePath(ownPath);
      PrintStdout(L"BuildBinFile for TIM return false\n");
      throw CPlinthorexception(L"BuildBinFile for TIM failed");
    }
    if (!variant.empty()) {
      bool named = false;
      for (const std::unique_ptr<NamedImageList>& list : NamedImageLists) {
        if (list->Name != variant) continue;
        // The copy is taken while the image still bears the vendor path, so the named list refers
        // to the file just built.
        list->Images.push_back(new CImageDescription(*image));
        named = true;
      }
      if (!named) {
        auto list = std::make_unique<NamedImageList>();
        list->Name = variant;
        list->Images.push_back(new CImageDescription(*image));
        NamedImageLists.push_back(std::move(list));
      }
      // Without this the next variant would put its prefix in front of the previous one's.
      image->SetImagePath(ownPath);
    }
  }
  return true;
}

namespace {

// A copy of `from`'s files before `to`'s: each copy goes in front of the list's first file, so
// that the copies stand in reverse order.
void CopyToFront(const FbfSetRecord* from, FbfSetRecord& to) {
  // Fixed files A, B put before X give B, A, X. A null `from` adds nothing.
  if (from)
    for (const FbfFileEntry& file : from->Files) to.Files.push_front(file);
}
void CopyToEnd(const FbfSetRecord* from, FbfSetRecord& to) {
  if (from) to.Files.insert(to.Files.end(), from->Files.begin(), from->Files.end());
}

}  // namespace

// Selects the sets that CreateNTIMForFBFSets works on and completes them with the fixed images.
// With vendor DDR or eMMC alone the existing sets are extended in place; with both, combined sets
// are added to MapFbfSets. With neither, CurrentFbfSets stays as it was. Since sets are extended
// and not rebuilt, a second call on the same data would add the fixed files or the combined sets
// again.
bool CPackageBuilder::PrepareNTIMForFBFWithMulVendorDDRandEMMC() {
  const FbfSetRecord* fixed = FixedImageFbfSet.get();
  if (VendorDdr && !EmmcImageLists) {
    for (const std::unique_ptr<FbfSetRecord>& set : FbfSets) CopyToFront(fixed, *set);
    CurrentFbfSets = &FbfSets;
  } else if (VendorDdr && EmmcImageLists) {
    CurrentFbfSets = &MapFbfSets;
    if (CReservedPackageData* map = FindDdrFlashMcpMap(MainDescriptor)) {
      // Each map entry yields one set: the fixed files in reverse, then the files of the matching
      // DDR vendor, then those of the matching eMMC size. An entry that matches neither still
      // yields a set with the fixed files.
      for (const DdrFlashMapPair& pair : ReadDdrFlashMapPairs(*map)) {
        auto set = std::make_unique<FbfSetRecord>();
        CopyToFront(fixed, *set);
        set->DdrVendorId = pair.DdrId;
        const uint32_t ddr = TextToNumber(pair.DdrId);
        for (const std::unique_ptr<FbfSetRecord>& vendor : FbfSets)
          if (TextToNumber(vendor->DdrVendorId) == ddr) CopyToEnd(vendor.get(), *set);
        // A Flash value of 8 becomes 0x200000000 bytes and is written as "0x0200000000". The eMMC
        // sets are matched by number, so differences in zero padding do not matter.
        const uint64_t bytes = TextToQword(pair.Flash) << 30;  // the map gives GiB
        set->FlashInfo = platform::FormatW(L"0x%010I64X", static_cast<unsigned long long>(bytes));
        for (const std::unique_ptr<FbfSetRecord>& emmc : EmmcFbfSets)
          if (TextToQword(emmc->FlashInfo) == bytes) CopyToEnd(emmc.get(), *set);
        MapFbfSets.push_back(std::move(set));
      }
    } else {
      // Without a map every vendor set is combined with every eMMC set: two vendors and three
      // sizes give six sets.
      for (const std::unique_ptr<FbfSetRecord>& vendor : FbfSets)
        for (const std::unique_ptr<FbfSetRecord>& emmc : EmmcFbfSets) {
          auto set = std::make_unique<FbfSetRecord>();
          set->FlashInfo = emmc->FlashInfo;
          set->DdrVendorId = vendor->DdrVendorId;
          CopyToFront(fixed, *set);
          CopyToEnd(vendor.get(), *set);
          CopyToEnd(emmc.get(), *set);
          MapFbfSets.push_back(std::move(set));
        }
    }
  } else if (EmmcImageLists) {
    // Here the fixed files follow the set's own files and keep their order, unlike in the vendor
    // cases.
    for (const std::unique_ptr<FbfSetRecord>& set : EmmcFbfSets) CopyToEnd(fixed, *set);
    CurrentFbfSets = &EmmcFbfSets;
  }
  return true;
}

// Writes one NTIM per selected set and then puts that file at the head of the set. FbfImages is a
// work list, filled anew for each set and emptied on the handled failures as well. Having no sets
// counts as success.
bool CPackageBuilder::CreateNTIMForFBFSets() {
  if (!PrepareNTIMForFBFWithMulVendorDDRandEMMC()) {
    PrintLog(L"PrepareNTIMForFBFWithMulVendorDDRandEMMC failed");
    return false;
  }
  PrintStdout(L"\nCreating NTIM for FBF....\n");
  FbfNtimDescriptor = MainDescriptor;
  ClearImageList(FbfImages);
  const std::wstring ntimPath = TempPath(Trusted ? L"FBF_timheader.bin" : L"FBF_Ntimheader.bin");
  const CImageDescription* tim = nullptr;
  for (const CImageDescription* image : MainDescriptor.GetImages())
    if (image->GetTimIncluded() == 1 && image->GetIdName() == L"TIMH") {
      tim = image;
      break;
    }
  if (!tim) {
    // Every NTIM entry takes its fields from the TIM's: without it there is no NTIM.
    std::wstring text = L"The BLF has no TIMH image included in TIM 1: no NTIM for FBF can be made.\n";
    PrintStdout(L"%s", text.c_str());
    throw CPlinthorexception(text);
  }
  if (!CurrentFbfSets) {
    PrintStdout(L"Complete to create NTIM for FBF....\n\n");
    return true;
  }
  for (const std::unique_ptr<FbfSetRecord>& set : *CurrentFbfSets) {
    // The TIM entry leads, as the TIM builder and the boot ROM take the TIM's own entry first;
    // the FBF entries follow, each naming the next.
    auto* timEntry = new CImageDescription(*tim);
    timEntry->SetFlashEntryAddress(L"0xFFFFFFFF");
    timEntry->SetImageSizeToHashValue(0xFFFFFFFF);
    timEntry->SetNextIdName(L"0xFFFFFFFF");
    FbfImages.push_back(timEntry);
    for (const FbfFileEntry& file : set->Files) {
      auto* entry = new CImageDescription(*tim);
      // The set holds the id with its characters reversed, so "HMIT" becomes "TIMH".
      entry->SetIdName(std::wstring(file.ImageId.rbegin(), file.ImageId.rend()));
      entry->SetNextIdName(L"0xFFFFFFFF");
      entry->SetFlashEntryAddress(L"0X00000000");
      entry->SetLoadAddress(L"0xFFFFFFFF");
      // The last underscore and everything after it give way to ".bin": "out\boot_2.bin" becomes
      // "out\boot.bin". A path without an underscore is used unchanged.
      size_t cut = file.Path.find_last_of(L'_');
      entry->SetImagePath(cut == std::wstring::npos ? file.Path : file.Path.substr(0, cut) + L".bin");
      entry->SetImageType(L"FBF");
      entry->SetImageSizeToHashValue(0xFFFFFFFF);
      entry->SetTimIncluded(0);
      // back() is still the previous entry, so this must come before the push. The first file is
      // linked from the TIM entry, and the last keeps 0xFFFFFFFF as the end of the chain.
      FbfImages.back()->SetNextIdName(entry->GetIdName());
      FbfImages.push_back(entry);
    }

    std::wstring setNtimPath = ntimPath;
    if (!set->DdrVendorId.empty() || !set->FlashInfo.empty()) {
      // Both texts are turned into names in place, so copies are used and the set keeps its ids.
      std::wstring ddrName = set->DdrVendorId, emmcName = set->FlashInfo;
      if (!GetDDRVendorName(ddrName) || !FormatEmmcSizeName(emmcName)) {
        PrintLog(L"PrepareNTIMForFBFWithMulVendorDDRandEMMC failed");
        ClearImageList(FbfImages);
        return false;
      }
      const std::wstring folder = FolderPart(ntimPath), name = NamePart(ntimPath);
      // With the names "ABC" and "XY" the file becomes "ABC_XY_FBF_Ntimheader.bin"; with only one
      // of them the other part and its underscore are left out.
      if (!ddrName.empty() && !emmcName.empty())
        setNtimPath = platform::FormatW(L"%s%s_%s_%s", folder.c_str(), ddrName.c_str(), emmcName.c_str(), name.c_str());
      else
        setNtimPath = platform::FormatW(L"%s%s_%s", folder.c_str(), (ddrName.empty() ? emmcName : ddrName).c_str(),
                                        name.c_str());
    }
    timEntry->SetImagePath(setNtimPath);

    FbfNtimDescriptor.ClearImages();
    FbfNtimDescriptor.SetImages(FbfImages);
    // The extra one is the TIM entry: three files give four images. The NTIM itself joins
    // set->Files only after the build, so it is not counted here.
    FbfNtimDescriptor.GetTimHeader().NumImages = uint32_t(set->Files.size() + 1);
    if (PlatFormType == 19)
      FbfNtimDescriptor.GetTimHeader().SizeOfReserved -=
          FbfNtimDescriptor.GetExtendedReservedData().RemoveGppInitialization();
    FbfNtimDescriptor.SetTrusted(Trusted);
    FbfNtimDescriptor.SetChanged(true);
    CImageBuilder builder(SkipTimBuilder);
    if (!builder.BuildBinFile(HostFolder(), FbfNtimDescriptor, uint32_t(Settings.Is64BitAddress), PlatFormType,
                              SingleFbfMode, Trusted, false)) {
      ClearImageList(FbfImages);
      PrintStdout(L"BuildBinFile failed for Ntim of FBF\n");
      throw CPlinthorexception(L"BuildBinFile failed for Ntim of FBF");
    }
    // The id is read from timEntry, so this has to happen before the image list is cleared.
    set->Files.push_front({setNtimPath, timEntry->GetIdName()});
    ClearImageList(FbfImages);
  }
  PrintStdout(L"Complete to create NTIM for FBF....\n\n");
  return true;
}
