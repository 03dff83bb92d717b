// FBF sets for a BLF that serves several hardware variants: the checks of its variant lists, the
// set of the images every variant shares, one set per eMMC size, one set per DDR vendor and NAND
// part of a multi-chip package, and the FBF NTIM of every set.
#include <set>
#include <vector>

#include "builder_files.h"
#include "fbf_packing.h"
#include "platform/winformat.h"
#include "plinthor/builder/fbf_production.h"
#include "plinthor/fbf/fbf_file.h"
#include "plinthor/model/erd_init.h"
#include "plinthor/model/image_layout.h"
#include "plinthor/store/package_store.h"
#include "plinthor/tim/image_builder.h"
#include "plinthor/util/plinthor_exception.h"

using namespace plinthor::builder;

namespace {

// Gives the first package of that name, or null without one. The package still belongs to the
// descriptor, so the pointer must not be freed or kept past a change of the descriptor.
const CReservedPackageData* FindMcpMap(CTimDescriptor& d) {
  for (const CReservedPackageData* package : d.GetReservedPackages())
    if (package && package->GetPackageName() == L"DDR_Flash_Mcp_Map") return package;
  return nullptr;
}

// A null word becomes an empty text instead of being dropped. The map is read by position, and a
// missing word would shift every pair after it.
std::vector<std::wstring> Words(const CReservedPackageData& package) {
  std::vector<std::wstring> words;
  for (const std::wstring* word : package.GetDataList()) words.push_back(word ? CTimLib::TrimBlanks(*word) : L"");
  return words;
}

// Type code 'r' marks the vendor DDR packages; the static_cast relies on that test, as nothing
// else checks the type.
std::vector<std::wstring> VendorDdrIds(CTimDescriptor& d) {
  std::vector<std::wstring> ids;
  for (CErdBase* package : d.GetExtendedReservedData().GetPackages())
    if (package && package->GetTypeCode() == 'r') ids.push_back(static_cast<CVendorDDRInitialization*>(package)->GetDdrId());
  return ids;
}

// Ends every failed check in this file's way: the text is printed and then thrown. The checks
// below therefore return true or do not return at all.
[[noreturn]] void Refuse(const std::wstring& text) {
  PrintStdout(L"%s\n", text.c_str());
  throw CPlinthorexception(text);
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// id x 2^30, or none when that does not fit 64 bits.
bool GibToBytes(uint64_t gib, uint64_t& bytes) {
  // 2^34 x 2^30 is 2^64, one more than 64 bits can hold, so 2^34 - 1 is the largest value taken.
  // On false, bytes is left unchanged.
  if (gib >= (uint64_t(1) << 34)) return false;
  bytes = gib << 30;
  return true;
}

CImageDescription* FindById(ImageList& list, const std::wstring& idName) {
  for (CImageDescription* image : list)
    if (image->GetIdName() == idName) return image;
  return nullptr;
}

bool IdInList(const std::list<CImageDescription*>& list, const std::wstring& idName) {
  for (const CImageDescription* image : list)
    if (image->GetIdName() == idName) return true;
  return false;
}

// Owns the image copies put into it and clears them on every way out of a scope, a thrown
// exception included. It must not be copied, since both lists would then clear the same pointers.
struct OwnedList {
  ImageList Images;
  ~OwnedList() { ClearImageList(Images); }
};

}  // namespace

// Makes the key of ImageNameMap. Variant "0x120x34" and TIM 1 give "0x120x34|1". The lookup goes
// by text, so the ids must be spelled the same when a file is stored and when it is looked up.
std::wstring CPackageBuilder::VendorTimKey(const std::wstring& variant, int32_t timIncluded) {
  return platform::FormatW(L"%s|%d", variant.c_str(), timIncluded);
}

// Turns a size in bytes into a name, counting in steps of 512 MiB (2^29). 0x20000000 gives n = 1
// and "Emmc_512MB"; 0x200000000 gives n = 16 and "Emmc_8.0GB". An empty text passes unchanged, and
// a size that is no multiple of 0x80000 gives false with the text untouched.
bool CPackageBuilder::FormatEmmcSizeName(std::wstring& text) {
  if (text.empty()) return true;
  const uint64_t size = TextToQword(text);
  if (size % 0x80000 != 0) return false;
  const uint32_t n = uint32_t(size >> 29);
  text = n == 1 ? platform::FormatW(L"Emmc_%dMB", 512) : platform::FormatW(L"Emmc_%2.1fGB", n / 2.0);
  return true;
}

// Checks the DDR/flash map in both directions: every id in the map must be configured, and every
// configured id must be in the map. DDR ids are checked for any flash family, flash ids for NAND
// and eMMC.
bool CPackageBuilder::CheckDdrFlashMcpMap() {
  const CReservedPackageData* map = FindMcpMap(MainDescriptor);
  if (FlashFamilyType == kFlashTypeNand) {
    // On NAND, several NAND lists need vendor DDR packages, and vendor DDR packages need the map.
    // Other families may go without a map and leave at the return below.
    if (NandImageLists && !VendorDdr) Refuse(L"Please config Vendor_DDR_Initialization to support mutliple NandId.");
    if (VendorDdr && !map)
      Refuse(L"Nand flash should config DDR_Flash_Map reserved data package to support mutilpe Flash type.");
  }
  if (!map) return true;
  const std::vector<std::wstring> words = Words(*map);
  std::vector<std::wstring> pids, flashIds;
  // For example, N = 2 needs five words: the 2 and two pairs of DDR id and flash id. The product
  // is taken in 64 bits so that a huge N cannot wrap round to a matching count. A map with no
  // words passes here, but any configured DDR id is then refused at the end.
  if (!words.empty()) {
    // Word 0 is the number of pairs N, and the pairs follow it: exactly 2N + 1 words.
    if (uint64_t(words.size()) != 2 * uint64_t(TextToNumber(words[0])) + 1)
      Refuse(L"DDR_Flash_Map reserved data package config error.");
    for (size_t i = 1; i + 1 < words.size(); i += 2) {
      pids.push_back(words[i]);
      flashIds.push_back(words[i + 1]);
    }
  }
  const std::vector<std::wstring> vendorIds = VendorDdrIds(MainDescriptor);
  // Compares values, not spelling, so two ways of writing the same number count as one id.
  auto hasNumber = [](const std::vector<std::wstring>& texts, uint32_t value) {
    for (const std::wstring& t : texts)
      if (TextToNumber(t) == value) return true;
    return false;
  };
  for (const std::wstring& pid : pids)
    if (!hasNumber(vendorIds, TextToNumber(pid)))
      Refuse(L"DDR_PID " + Quoted(pid) + L" don't exist in Vendor_DDR_Initialization.");
  std::vector<std::wstring> nandIds;
  for (const NandSignature* signature : GetNandImageLists())
    for (const NandIdImages* id : signature->NandIds) nandIds.push_back(id->NandId);
  std::vector<std::wstring> emmcSizes;
  for (const EmmcTypeImages* type : GetEmmcImageLists()) emmcSizes.push_back(type->EMMC_Size);
  // For eMMC the map holds the size in GiB and the image list holds it in bytes: 8 in the map
  // matches 0x200000000 in the list. Such sizes pass 32 bits, hence TextToQword here and
  // TextToNumber for NAND ids.
  for (const std::wstring& flash : flashIds) {
    if (FlashFamilyType == kFlashTypeNand) {
      if (!hasNumber(nandIds, TextToNumber(flash)))
        Refuse(L"NandId " + Quoted(flash) + L" don't exist in Nand_Images_list_Property.");
    } else if (FlashFamilyType == kFlashTypeEmmc) {
      uint64_t bytes = 0;
      bool found = false;
      if (GibToBytes(TextToQword(flash), bytes))
        for (const std::wstring& size : emmcSizes) found = found || TextToQword(size) == bytes;
      if (!found)
        Refuse(L"eMMC size " + Quoted(CTimLib::FormatHex40(TextToQword(flash) << 30)) +
               L" don't exist in EMMC_Images_list_Property.");
    }
  }
  const wchar_t* notInMap = L" don't exist in DDR_Flash_Map reserved data package.";
  // The opposite direction: a configured flash part that no pair names is refused as well.
  if (FlashFamilyType == kFlashTypeNand) {
    for (const std::wstring& id : nandIds)
      if (!hasNumber(flashIds, TextToNumber(id))) Refuse(L"NandId " + Quoted(id) + notInMap);
  } else if (FlashFamilyType == kFlashTypeEmmc) {
    for (const std::wstring& size : emmcSizes) {
      bool found = false;
      for (const std::wstring& flash : flashIds) {
        uint64_t bytes = 0;
        // The size is compared only after GibToBytes has succeeded; otherwise bytes would still be
        // the 0 it started with.
        found = found || (GibToBytes(TextToQword(flash), bytes) && bytes == TextToQword(size));
      }
      if (!found) Refuse(L"eMMC size " + Quoted(size) + notInMap);
    }
  }
  // Runs for every flash family, unlike the two branches above.
  for (const std::wstring& id : vendorIds)
    if (!hasNumber(pids, TextToNumber(id))) Refuse(L"Vendor DDR Pid" + Quoted(id) + notInMap);
  return true;
}

// Every per-chip image needs a main image of the same id name. The set builders below look up the
// main image by that name and lay the placement over it, and they pass over a placement that finds
// none. The reverse is not required: a main image may be missing from the per-chip lists.
bool CPackageBuilder::CheckFlashImagelistcfg() {
  const auto& main = MainDescriptor.GetImages();
  for (const EmmcTypeImages* type : GetEmmcImageLists())
    for (const CImageDescription* image : type->Images)
      if (!IdInList(main, image->GetIdName()))
        Refuse(platform::FormatW(L"Image ID %s in emmc image list is not found in blf image list configuration.please "
                                 L"check your blf configuration",
                                 image->GetIdName().c_str()));
  for (const NandSignature* signature : GetNandImageLists())
    for (const NandIdImages* id : signature->NandIds)
      for (const CImageDescription* image : id->Images)
        if (!IdInList(main, image->GetIdName()))
          Refuse(platform::FormatW(L"Image ID %s in Nand image list is not found in blf image list configuration.please "
                                   L"check your blf configuration",
                                   image->GetIdName().c_str()));
  return true;
}

// Makes the set of the images that do not depend on the variant. With vendor DDR, the DTIM images
// of TIM 6 and the main images of TIM 1 and 5 are left out; with eMMC lists, the images that the
// first eMMC type names are left out too. Disabled images never take part.
bool CPackageBuilder::CreateFBFBinWithStaticImages(const std::wstring& outputFolder, bool lastFbfOptions) {
  if (!outputFolder.empty()) PrepareFbfOutputFolder(outputFolder);
  // The set works on copies, so splitting and packing do not touch the images of the descriptor
  // and DTIM lists.
  OwnedList copies;
  // The first eMMC type stands for all of them when deciding which images depend on the size.
  const EmmcTypeImages* firstEmmc = GetEmmcImageLists().empty() ? nullptr : GetEmmcImageLists().front();
  auto inFirstEmmc = [&](const CImageDescription* image) {
    return firstEmmc && IdInList(firstEmmc->Images, image->GetIdName());
  };
  if (VendorDdr)
    for (const CImageDescription* image : DtimImages)
      if (image->GetEnable() && image->GetTimIncluded() != 6) copies.Images.push_back(new CImageDescription(*image));
  for (const CImageDescription* image : MainDescriptor.GetImages()) {
    if (!image->GetEnable()) continue;
    if (VendorDdr && (image->GetTimIncluded() == 1 || image->GetTimIncluded() == 5)) continue;
    if (EmmcImageLists && inFirstEmmc(image)) continue;
    copies.Images.push_back(new CImageDescription(*image));
  }
  FixedImageFbfSet = std::make_unique<FbfSetRecord>();
  SplitOversizedImages(copies.Images, L"");
  // The member counter is passed by address, so the numbering goes on from its present value and
  // the member follows it.
  if (!GenerateMuitipleFBFFiles(&FbfFileCounter, outputFolder, lastFbfOptions, 3, copies.Images, L"",
                                *FixedImageFbfSet, L"")) {
    PrintLog(L"GenerateMuitipleFBFFiles failed for Fixed images");
    return false;
  }
  return true;
}

bool CPackageBuilder::CreateFBFBinWithMultipleEMMCSize(const std::wstring& outputFolder, bool lastFbfOptions) {
  if (!outputFolder.empty()) PrepareFbfOutputFolder(outputFolder);
  // Every eMMC size starts from the same counter value, so the sets number their files alike. The
  // member moves on after all sizes have succeeded, to where the last one ended; with no eMMC
  // types it stays as it was.
  const int32_t start = FbfFileCounter;
  int32_t reached = start;
  for (const EmmcTypeImages* type : GetEmmcImageLists()) {
    OwnedList copies;
    for (const CImageDescription* placement : type->Images) {
      const CImageDescription* image = FindById(MainDescriptor.GetImages(), placement->GetIdName());
      if (!image) continue;
      auto* copy = new CImageDescription(*image);
      // The copy goes into the list before the placement is applied, so it is freed even if that
      // step throws.
      copies.Images.push_back(copy);
      // Name, type and TIM number stay those of the main image, while path, addresses, erase size
      // and size to hash come from this eMMC size's entry.
      TakePlacement(*copy, *placement);
    }
    auto set = std::make_unique<FbfSetRecord>();
    SplitOversizedImages(copies.Images, type->EMMC_Size);
    int32_t counter = start;
    if (!GenerateMuitipleFBFFiles(&counter, outputFolder, lastFbfOptions, 2, copies.Images, L"", *set, type->EMMC_Size))
      return false;
    reached = counter;
    EmmcFbfSets.push_back(std::move(set));
  }
  FbfFileCounter = reached;
  return true;
}

// Checks the layout once for each combination a device can have. With vendor DDR and eMMC lists
// that is the product, so two vendors and three sizes give six checks; otherwise it is one per
// vendor or one per eMMC size. Without any variant nothing is checked and the result is true.
bool CPackageBuilder::CheckImageOverlapwithMultipleDDRandEMMC() {
  // Holds pointers to the builder's own lists, not copies, so those lists must not change while
  // the variants are walked.
  std::vector<std::vector<const std::list<CImageDescription*>*>> variants;
  if (VendorDdr) {
    for (const auto& vendor : NamedImageLists) {
      if (EmmcImageLists)
        for (const EmmcTypeImages* type : GetEmmcImageLists()) variants.push_back({&vendor->Images, &type->Images});
      else
        variants.push_back({&vendor->Images});
    }
  } else {
    for (const EmmcTypeImages* type : GetEmmcImageLists()) variants.push_back({&type->Images});
  }
  for (const auto& variant : variants) {
    // A fresh copy for each variant; otherwise the paths of one variant would carry over into the
    // next check.
    OwnedList all;
    for (const CImageDescription* image : MainDescriptor.GetImages())
      if (image->GetEnable()) all.Images.push_back(new CImageDescription(*image));
    for (const CImageDescription* image : DtimImages)
      if (image->GetEnable()) all.Images.push_back(new CImageDescription(*image));
    // The vendor's list is applied before the eMMC list, so where both name an image the eMMC path
    // stays.
    for (const std::list<CImageDescription*>* list : variant)
      for (const CImageDescription* own : *list)
        for (CImageDescription* image : all.Images)
          if (image->GetIdName() == own->GetIdName()) image->SetImagePath(own->GetImagePath());
    std::wstring message;
    if (!CheckImageLayout(all.Images, message)) Refuse(message);
  }
  return true;
}

// Makes the FBF sets of the DDR/flash map. For each pair it copies all main and DTIM images,
// points the TIMs at the files built for that pair, applies the placements of the matching NAND id
// and packs the result. Without a map no set is made, yet CurrentFbfSets is still pointed at the
// list.
bool CPackageBuilder::CreateFBFBinWithDdrFlashMcpMap(const std::wstring& outputFolder) {
  if (!outputFolder.empty() && !IsFolder(outputFolder) && !CreateFolder(outputFolder))
    throw CPlinthorexception(platform::FormatW(L"Create temp folder \"%s\" failed.", outputFolder.c_str()));
  const CReservedPackageData* map = FindMcpMap(MainDescriptor);
  const std::vector<std::wstring> words = map ? Words(*map) : std::vector<std::wstring>();
  std::set<std::wstring> made;
  // Pairs only while both of their words exist.
  for (size_t i = 1; i + 1 < words.size(); i += 2) {
    const std::wstring& pid = words[i];
    const std::wstring& flash = words[i + 1];
    OwnedList copy;
    for (const CImageDescription* image : MainDescriptor.GetImages()) copy.Images.push_back(new CImageDescription(*image));
    for (const CImageDescription* image : DtimImages) copy.Images.push_back(new CImageDescription(*image));
    for (CImageDescription* image : copy.Images) {
      if (!Contains(image->GetIdName(), L"TIM")) continue;
      // The key joins the pair's two words with the image's TIM number, so each TIM finds its own
      // file. A TIM with no entry keeps its path and size.
      auto found = ImageNameMap.find(VendorTimKey(pid + flash, image->GetTimIncluded()));
      if (found == ImageNameMap.end()) continue;
      image->SetImagePath(found->second);
      image->SetImageSize(uint32_t(MeasuredFileLength(found->second)));
    }
    for (const NandSignature* signature : GetNandImageLists())
      for (const NandIdImages* id : signature->NandIds) {
        // The ids are compared as numbers, the way CheckDdrFlashMcpMap matched them.
        if (TextToNumber(id->NandId) != TextToNumber(flash)) continue;
        for (const CImageDescription* placement : id->Images)
          if (CImageDescription* image = FindById(copy.Images, placement->GetIdName())) TakePlacement(*image, *placement);
      }
    // Stays in Settings after the call; GenerateMcpFbfFiles prints it and, when only erasing,
    // hands it to the device configuration.
    Settings.FlashNandId = 0xFFFF;
    auto set = std::make_unique<FbfSetRecord>();
    set->DdrVendorId = pid;
    set->FlashInfo = L"0xFFFF";
    // The name holds the DDR id but not the pair's flash id, so all pairs with one DDR id share
    // it.
    const std::wstring name = pid + L"0xFFFF";
    // Must be the same folder rule as in GenerateMcpFbfFiles, because the test below asks the
    // package store about the very path of the set's first file. A set found there is skipped and
    // gets no record in MapFbfSets.
    const std::wstring folder = outputFolder.empty() ? HostFolder() + L"\\temp" : outputFolder;
    // A DDR id that the map names twice gives one set.
    if (made.count(name) || GetPackageStore().ImageExists(MakeFbfFileName(folder, name + L"_", 0, true).Path)) continue;
    made.insert(name);
    if (!GenerateMcpFbfFiles(outputFolder, copy.Images, name, set->Files)) return false;
    MapFbfSets.push_back(std::move(set));
  }
  // CreateNTIMForDdrFbfSets walks this pointer, so it has to run after this method. If a set
  // fails, the method leaves before this line and the pointer keeps its old value.
  CurrentFbfSets = &MapFbfSets;
  return true;
}

// Packs one set and adds its files to the given list. It changes the image list: an image that is
// too large is deleted and its pieces take its place, so the list must hold heap copies that
// nothing else uses.
bool CPackageBuilder::GenerateMcpFbfFiles(const std::wstring& outputFolder, ImageList& images, const std::wstring& name,
                                          std::list<FbfFileEntry>& files) {
  PrintStdout(L"EraseAll is %d\n", int(EraseAllFlash));
  PrintStdout(L"ResetBBT is %d\n", int(ResetBbt));
  PrintStdout(L"NandID is 0x%x\n", unsigned(Settings.FlashNandId));
  // Each set counts its files from 0; the prefix with the set's name keeps the files of different
  // sets apart.
  FbfFileCounter = 0;
  const std::wstring folder = outputFolder.empty() ? HostFolder() + L"\\temp" : outputFolder;
  const std::wstring prefix = name.empty() ? std::wstring() : name + L"_";
  if (EraseAllFlash == 2 || ProductionMode >= 4) {
    // Nothing to program: one FBF that only erases.
    PrintStdout(L"parsing  Blf File ....\n");
    CFBF_File fbf(BlfPath, false);
    std::list<CFlasherBinary*> binaries;
    if (!fbf.LoadDeviceConfig(binaries, nullptr, EraseOnlyAreas, EraseAllFlash, uint32_t(ResetBbt), Settings.FlashNandId,
                              ProductionMode, 0xFFFFFFFF, 0)) {
      PrintStdout(L"There is a error when generate FBF file\n");
      throw CPlinthorexception(L"There is a error when generate FBF file");
    }
    if (!fbf.BuildHeaders(binaries)) return false;
    const FbfFileName file = MakeFbfFileName(folder, prefix, 0, true);
    PrintStdout(L"strFBFname is %s\n", file.Path.c_str());
    if (!fbf.DumpToFbfFile(file.Path, file.ImageId, 0)) {
      PrintStdout(L"There is a error when generate FBF file\n");
      throw CPlinthorexception(L"There is a error when generate FBF file");
    }
    // The erase-only set consists of this one file, so the counter ends at 1.
    files.push_back(FbfFileEntry{file.Path, file.ImageId});
    ++FbfFileCounter;
    return true;
  }
  if (PlatFormType == 15 && !CompressSpecLzmaImage(images)) {
    PrintLog(L"CompressSpecLzmaImage failed.\n");
    return false;
  }
  // The part of the split size kept free: 3 MiB for the four listed platform types, 30 MiB for all
  // others.
  const uint64_t margin = (PlatFormType == 3 || PlatFormType == 6 || PlatFormType == 12 || PlatFormType == 15) ? 0x300000 : 0x1E00000;
  const uint64_t unit = FbfUnitSize();
  // Below the margin the limit would wrap round to almost 4 GiB.
  if (Settings.MaxFbfSplitSize <= margin + unit)
    throw CPlinthorexception(platform::FormatW(
        L"Max_FBF_Split_Size 0x%X is not larger than the FBF margin 0x%X and one FBF unit: no FBF file can be made.",
        Settings.MaxFbfSplitSize, unsigned(margin)));
  // With a split size of 0x10000000 and a margin of 0x300000 the limit is 0xFD00000. An image may
  // use up to the limit less one unit, which the check above keeps greater than zero.
  const uint64_t limit = Settings.MaxFbfSplitSize - margin;
  for (auto it = images.begin(); it != images.end();) {
    CImageDescription* image = *it;
    if (!image->GetEnable()) {
      ++it;
      continue;
    }
    const uint64_t size = MeasuredFileLength(image->GetImagePath());
    // The TIM's size is refreshed from its file even though the image itself may stay whole.
    if (image->GetIdName() == L"TIMH") image->SetImageSize(uint32_t(size));
    if (size <= limit - unit) {
      ++it;
      continue;
    }
    // The pieces take the image's place in the list.
    OwnedList pieces;
    // The pieces sit in an OwnedList while the split runs, so those already made are freed if it
    // throws.
    SplitImageOrThrow(*this, limit - unit, pieces.Images, image);
    // The splice puts the pieces before the old image and leaves the temporary list empty, so its
    // destructor has nothing to clear. Erasing the old entry then moves on to the next image, and
    // the new pieces are not measured again.
    images.splice(it, pieces.Images);
    delete image;
    it = images.erase(it);
  }
  FbfPacking packing;
  packing.Counter = &FbfFileCounter;
  packing.Folder = folder;
  packing.Prefix = prefix;
  packing.Limit = limit;
  packing.LastFbfOptions = true;
  packing.WalkLine = L"FBF file name is %s\n";
  packing.FinalLine = L"FBF file name is %s\n";
  packing.Files = &files;
  PackFbfFiles(*this, images, packing);
  return true;
}

// Builds one NTIM for each set, listing the set's FBF files, and puts it at the front of that set.
// Every entry is a copy of the main TIMH image with its fields overwritten.
bool CPackageBuilder::CreateNTIMForDdrFbfSets() {
  PrintStdout(L"\nCreating NTIM for FBF....\n");
  // The base is a copy, so changing its image list below leaves the builder's other descriptors
  // alone. The text descriptor is preferred if it has images.
  FbfNtimDescriptor = TimDescriptor.GetImages().empty() ? MainDescriptor : TimDescriptor;
  const wchar_t* ntimName = Trusted ? L"FBF_timheader.bin" : L"FBF_Ntimheader.bin";
  const CImageDescription* tim = nullptr;
  for (const CImageDescription* image : MainDescriptor.GetImages())
    if (image->GetIdName() == L"TIMH" && image->GetTimIncluded() == 1) {
      tim = image;
      break;
    }
  // Without the TIM there is nothing to take the entries' fields from.
  if (!tim) Refuse(L"The BLF has no TIMH image included in TIM 1: no FBF NTIM can be made.");
  // Without sets there is nothing to build and the result is true, but the TIMH check above has
  // already applied.
  if (!CurrentFbfSets) return true;
  CImageBuilder builder(SkipTimBuilder);
  for (const std::unique_ptr<FbfSetRecord>& set : *CurrentFbfSets) {
    OwnedList images;
    auto* header = new CImageDescription(*tim);
    // A set with DDR id 0x12 and flash info 0xFFFF gets the file name
    // "0x120xFFFF_FBF_timheader.bin" in trusted mode; a set without a DDR id gets the plain name.
    header->SetImagePath(TempPath(set->DdrVendorId.empty() ? std::wstring(ntimName)
                                                           : set->DdrVendorId + set->FlashInfo + L"_" + ntimName));
    header->SetFlashEntryAddress(L"0xFFFFFFFF");
    header->SetImageSizeToHashValue(0xFFFFFFFF);
    images.Images.push_back(header);
    for (const FbfFileEntry& file : set->Files) {
      // Ids that are not four characters long are passed over. TIMH is passed over as well,
      // because a finished set has its NTIM at the front and a second run must not list it as an
      // FBF.
      if (file.ImageId.size() != 4 || file.ImageId == L"TIMH") continue;
      auto* entry = new CImageDescription(*tim);
      // The NTIM names an FBF by its id read backwards: "DFBF" is FBFD, "0FBF" FBF0, "aFBF" FBFa.
      entry->SetIdName(std::wstring(file.ImageId.rbegin(), file.ImageId.rend()));
      entry->SetNextImageId(L"0xFFFFFFFF");
      entry->SetLoadAddress(L"0xFFFFFFFF");
      entry->SetFlashEntryAddress(L"0X00000000");
      std::wstring path = file.Path;
      // The entry names the file without the "_h" part: "a_0_h.bin" becomes "a_0.bin". A path
      // without that ending is kept.
      size_t cut = path.rfind(L"_h.bin");
      if (cut != std::wstring::npos) path.replace(cut, 6, L".bin");
      entry->SetImagePath(path);
      entry->SetImageType(L"FBF");
      entry->SetImageSizeToHashValue(0xFFFFFFFF);
      entry->SetTimIncluded(0);
      // Links the chain: the image at the back, at first the TIM header, gets this entry's name as
      // its successor. This must come before the push_back, or the entry would point at itself.
      images.Images.back()->SetNextIdName(entry->GetIdName());
      images.Images.push_back(entry);
    }
    // Closes the chain at the last image. For a set without usable files that is the header
    // itself.
    images.Images.back()->SetNextIdName(L"0xFFFFFFFF");
    FbfNtimDescriptor.ClearImages();
    FbfNtimDescriptor.SetImages(images.Images);
    // The count includes the header, so two FBF files give 3.
    FbfNtimDescriptor.GetTimHeader().NumImages = uint32_t(images.Images.size());
    FbfNtimDescriptor.SetTrusted(Trusted);
    FbfNtimDescriptor.SetChanged(true);
    if (!builder.BuildBinFile(HostFolder(), FbfNtimDescriptor, uint32_t(Settings.Is64BitAddress), PlatFormType,
                              SingleFbfMode, Trusted, false)) {
      PrintStdout(L"BuildBinFile failed for Ntim of FBF\n");
      throw CPlinthorexception(L"BuildBinFile failed for Ntim of FBF");
    }
    // The driver takes the NTIM first, as with the other FBF sets.
    set->Files.push_front(FbfFileEntry{header->GetImagePath(), L"TIMH"});
  }
  PrintStdout(L"Complete to create NTIM for FBF....\n\n");
  return true;
}
