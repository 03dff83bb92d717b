// Several FBF files for one list of images, their names and ids, one FBF set per DDR vendor, the
// DDR vendor names and the LZMA-type images.
#include <algorithm>
#include <vector>

#include "builder_files.h"
#include "fbf_packing.h"
#include "platform/winformat.h"
#include "plinthor/builder/fbf_production.h"
#include "plinthor/fbf/fbf_file.h"
#include "plinthor/model/erd_init.h"
#include "plinthor/model/name_tables.h"
#include "plinthor/tim/lzma_file.h"
#include "plinthor/util/plinthor_exception.h"

using namespace plinthor::builder;

namespace plinthor::builder {

namespace {


// Rounds up to a whole number of units: 0x1001 with a unit of 0x1000 gives 0x2000, while 0x1000
// stays as it is. A unit of 0 returns the size unchanged instead of dividing by it.
uint64_t RoundUp(uint64_t size, uint64_t unit) { return unit ? (size + unit - 1) / unit * unit : size; }

// Turns one group of images into one FBF file: load the device configuration, build the headers,
// choose the name, dump. The steps depend on each other in that order, and a failure in loading,
// building or dumping throws, so a caller never goes on with a gap in its numbering.
void WriteFbf(CPackageBuilder& b, const std::vector<CImageDescription*>& group, bool last, const FbfPacking& p) {
  const wchar_t* failed = L"There is a error when generate FBF file";
  CFBF_File fbf(b.BlfPath, false);
  FbfBinaries binaries;
  // Only the list is new; its pointers still refer to the caller's image entries.
  ImageList images(group.begin(), group.end());
  const std::list<EraseOnlyArea*> none;
  // Taken before the counter moves on, so that the name, the slot and the test for file 0 all use
  // the same number.
  const int32_t n = *p.Counter;
  // Erase-all, the BBT reset and the production mode go into the last file of a set, and only if
  // the caller asked for them; the files before it get zeros.
  const bool options = last && p.LastFbfOptions;
  bool loaded;
  uint32_t built = 0;
  if (b.PlatFormType == kPlatformZelk92x) {
    // On this platform the erase-only areas travel with file number 0, not with the last file as
    // in the other branch.
    loaded = fbf.LoadZelk92xDeviceConfig(binaries.list, &images, n == 0 ? b.EraseOnlyAreas : none);
    if (loaded) built = fbf.BuildZelk92xHeaders(&binaries.list);
  } else {
    loaded = fbf.LoadDeviceConfig(binaries.list, &images, options ? b.EraseOnlyAreas : none,
                                  options ? b.EraseAllFlash : 0, options ? uint32_t(b.ResetBbt) : 0,
                                  b.Settings.FlashNandId, options ? b.ProductionMode : 0, 0xFFFFFFFF, 0);
    if (loaded) built = fbf.BuildHeaders(binaries.list);
  }
  if (!loaded) PrintStdout(L"ERROR: invalid flash ini file, cannot create the FBF image file!\n");
  // A header build that returns 0 counts as a failure just like a configuration that did not load.
  if (!loaded || !built) {
    PrintStdout(L"%s\n", failed);
    throw CPlinthorexception(failed);
  }
  // The final argument is true only if the last file is also number 0, which means that the whole
  // set fits into one file.
  FbfFileName name = MakeFbfFileName(p.Folder, p.Prefix, n, last && n == 0);
  if (const wchar_t* line = last ? p.FinalLine : p.WalkLine) PrintStdout(line, name.Path.c_str());
  // The counter behind p.Counter can be a caller's own copy, so it and the builder's
  // FbfFileCounter may differ. The last file uses its own number in either case.
  const uint32_t slot = uint32_t(p.BuilderCounterSlot && !last ? b.FbfFileCounter : n);
  if (!fbf.DumpToFbfFile(name.Path, name.ImageId, slot)) {
    PrintStdout(L"%s\n", failed);
    throw CPlinthorexception(failed);
  }
  // The file is recorded and the counter advanced only after the dump succeeded, so Files lists
  // just the files that were written.
  p.Files->push_back(FbfFileEntry{name.Path, name.ImageId});
  ++*p.Counter;
}

}  // namespace

// Fills FBF files greedily in list order and writes each as soon as the next image would exceed
// p.Limit. With a unit of 0x1000 and a limit of 0x5000, images of 0x1800 and 0x2000 bytes give
// 0x1000 + 0x2000 + 0x2000 = 0x5000 and still fit; one more byte-sized image makes 0x6000 and goes
// to the next file.
void PackFbfFiles(CPackageBuilder& b, ImageList& list, const FbfPacking& p) {
  const uint64_t unit = FbfUnitSize();
  std::vector<CImageDescription*> items(list.begin(), list.end()), group, written;
  // Entries are told apart by pointer, so two images with the same name or path are still packed
  // separately.
  auto isWritten = [&](const CImageDescription* e) { return std::find(written.begin(), written.end(), e) != written.end(); };
  auto indexOf = [&](const CImageDescription* e) { return size_t(std::find(items.begin(), items.end(), e) - items.begin()); };
  // Each file starts with one unit already used, before any image is counted.
  uint64_t total = unit;
  for (size_t i = 0; i < items.size();) {
    CImageDescription* entry = items[i];
    if (!entry->GetEnable() || entry->IsAppendedToTim() || isWritten(entry)) {
      ++i;
      continue;
    }
    total += RoundUp(MeasuredFileLength(entry->GetImagePath()), unit);
    // The image joins the group before the limit is tested, so on overflow the group contains the
    // one that did not fit, and both branches below have to take it out.
    group.push_back(entry);
    if (total <= p.Limit) {
      ++i;
      continue;
    }
    // The FBF is full: the images taken out are scanned again for the next one, from the first
    // of them on (those written meanwhile are passed over).
    size_t resume = i;
    // In a trusted package the images of one nonzero TimIncluded value must not be spread over two
    // files, so an overflow takes out the whole family. For A(2), B(1), C(2) with C overflowing, A
    // and C leave, B is written and the scan resumes at A, passing over B.
    if (b.Trusted && entry->GetTimIncluded() != 0) {
      const int32_t tim = entry->GetTimIncluded();
      for (auto it = group.begin(); it != group.end();) {
        if ((*it)->GetTimIncluded() != tim) {
          ++it;
          continue;
        }
        resume = std::min(resume, indexOf(*it));
        it = group.erase(it);
      }
      // Nothing but this family was in the file, so another empty FBF would overflow in the same
      // way.
      if (group.empty()) {
        std::wstring text = L"Error: total size of  these images which have the same TimIncludedType larger than fbf file size";
        PrintStdout(L"%s\n", text.c_str());
        throw CPlinthorexception(text);
      }
    } else {
      group.pop_back();
      // Only an image that the caller did not split can be too large for an empty FBF.
      if (group.empty()) {
        // The image was alone in the group, so total minus the initial unit is its length rounded
        // up to the unit.
        std::wstring text = platform::FormatW(L"Error: image %s of 0x%llX bytes does not fit into an FBF file of 0x%llX bytes.",
                                              entry->GetImagePath().c_str(), (unsigned long long)(total - unit),
                                              (unsigned long long)p.Limit);
        PrintStdout(L"%s\n", text.c_str());
        throw CPlinthorexception(text);
      }
    }
    // The group is not empty here, so every pass through this point writes at least one more
    // image; that is what makes the rescanning end.
    WriteFbf(b, group, false, p);
    written.insert(written.end(), group.begin(), group.end());
    group.clear();
    total = unit;
    i = resume;
  }
  PrintStdout(L"parsing  Blf File ....\n");
  // What is left forms the last file. It is written even when no image qualified, so a set has at
  // least one file.
  WriteFbf(b, group, true, p);
}

}  // namespace plinthor::builder

// Replaces a DDR id by a display name, in place. The second lowest byte is the vendor and the
// lowest the size: 0x0304 is vendor 3, size 4, which gives 64M in steps of 16M, or 2.0G for eMMC
// in steps of 0.5G. Empty text is accepted unchanged; an unknown vendor returns false and leaves
// the id in place.
bool CPackageBuilder::GetDDRVendorName(std::wstring& text) const {
  if (text.empty()) return true;
  const uint32_t value = TextToNumber(text), vendor = (value >> 8) & 0xFF, size = value & 0xFF;
  const DdrVendorEntry* entry = FindDdrVendor(vendor);
  if (!entry) {
    PrintLog(L"DDR Vendor Id 0x%x don't exist.\n", vendor);
    return false;
  }
  if (FlashFamilyType != kFlashTypeEmmc)
    text = platform::FormatW(L"DDR_%s_%dM", entry->VendorName, int(16 * size));
  else if (size == 1)
    text = platform::FormatW(L"DDR_%s_512M", entry->VendorName);
  else
    text = platform::FormatW(L"DDR_%s_%2.1fG", entry->VendorName, size * 0.5);
  return true;
}

// Compresses the images of the four LZMA types into the temporary folder and points their entries
// at the results. A failure stops at once, and the entries handled before it keep their compressed
// paths.
bool CPackageBuilder::CompressSpecLzmaImage(ImageList& images) {
  for (CImageDescription* image : images) {
    const std::wstring& type = image->GetImageType();
    if (type != L"YAFFS_LZMA" && type != L"UBIFS_LZMA" && type != L"JFFS2_LZMA" && type != L"RAW_LZMA") continue;
    const std::wstring path = image->GetImagePath();
    const std::wstring compressed = AbsBlfTempFolder() + L"\\" + FileNameOf(path) + L".lzma";
    CreateFolder(AbsBlfTempFolder());
    if (!LzmaProcessFile(path.c_str(), compressed.c_str(), 0)) {
      PrintLog(L"Compress file failed:%s\n", path.c_str());
      return false;
    }
    image->SetImagePath(compressed);
    // The size has to be measured again, because the entry now names the compressed file.
    image->SetImageSize(uint32_t(MeasuredFileLength(compressed)));
  }
  return true;
}

// Produces the FBF set of one variant: kind 1 is named after a DDR vendor, kind 2 after an eMMC
// size, anything else has no prefix. An id that cannot be turned into a name returns false before
// an entry is changed or a file written.
bool CPackageBuilder::GenerateMuitipleFBFFiles(int32_t* counter, const std::wstring& outputFolder, bool lastFbfOptions,
                                               int kind, ImageList& images, const std::wstring& ddrId,
                                               FbfSetRecord& set, const std::wstring& emmcText) {
  std::wstring prefix;
  if (kind == 1 && !ddrId.empty()) {
    prefix = ddrId;
    if (!GetDDRVendorName(prefix)) return false;
    prefix += L"_";
  } else if (kind == 2 && !emmcText.empty()) {
    prefix = emmcText;
    if (!FormatEmmcSizeName(prefix)) return false;
    prefix += L"_";
  }
  // This must come before the packing, which leaves out the entries that report IsAppendedToTim.
  if (HasTim && !AppendAllOBMToNtim(&images)) throw CPlinthorexception(L"AppendAllOBMToNtim failed");
  if (kind == 1 && !ddrId.empty()) {
    // The vendor's own TIM files, beside the TIM and named after the vendor.
    std::wstring vendor = ddrId;
    if (!GetDDRVendorName(vendor)) return false;
    for (CImageDescription* image : images) {
      if (!image->GetEnable() || image->IsAppendedToTim()) continue;
      if (!Contains(image->GetIdName(), L"TIMH") && image->GetIdName() != L"TIM4") continue;
      const std::wstring path = image->GetImagePath();
      // The vendor name goes in front of the file name within the same folder, so tim.bin becomes
      // DDR_<vendor>_64M_tim.bin for size 4 on a flash other than eMMC.
      image->SetImagePath(platform::FormatW(L"%s%s_%s", FolderOf(path).c_str(), vendor.c_str(), FileNameOf(path).c_str()));
      image->SetImageSize(uint32_t(MeasuredFileLength(image->GetImagePath())));
    }
  }
  set.DdrVendorId = ddrId;
  set.FlashInfo = emmcText;
  set.Kind = uint32_t(kind);
  FbfPacking packing;
  packing.Counter = counter;
  packing.Folder = outputFolder.empty() ? HostFolder() + L"\\temp" : outputFolder;
  packing.Prefix = prefix;
  packing.Limit = Settings.MaxFbfSplitSize;
  packing.LastFbfOptions = lastFbfOptions;
  packing.BuilderCounterSlot = true;
  packing.WalkLine = L"strFBFname is %s\n";
  packing.Files = &set.Files;
  PackFbfFiles(*this, images, packing);
  if (kind == 1) {
    // The TIM entries take their own paths again, so that the list can be packed for the next
    // vendor.
    for (const CImageDescription* main : MainDescriptor.GetImages())
      for (CImageDescription* image : images)
        if (image->GetIdName() == main->GetIdName() && image->GetTimIncluded() == main->GetTimIncluded() &&
            image->GetIdName() == L"TIMH")
          image->SetImagePath(main->GetImagePath());
    // TIM4 paths come from DtimImages rather than the main descriptor, and TimIncluded decides
    // which of them belongs to which entry.
    for (const CImageDescription* dtim : DtimImages)
      for (CImageDescription* image : images)
        if (image->GetIdName() == L"TIM4" && dtim->GetIdName() == L"TIM4" && image->GetTimIncluded() == dtim->GetTimIncluded())
          image->SetImagePath(dtim->GetImagePath());
  }
  return true;
}

// Writes one FBF set for each vendor DDR package of the main descriptor. All sets are packed from
// one list of copied images, so the path changes made for a vendor do not reach the descriptor's
// own entries.
bool CPackageBuilder::CreateFBFBinWithMultipleVendorDDR(const std::wstring& outputFolder) {
  if (!outputFolder.empty()) PrepareFbfOutputFolder(outputFolder);
  ImageList working;
  // Frees the copies on every way out, including the exceptions thrown while packing.
  struct Free {
    ImageList& list;
    ~Free() { ClearImageList(list); }
  } free{working};
  // These images are put in first, so they are also packed ahead of those from the main
  // descriptor.
  for (const CImageDescription* image : DtimImages)
    if (image->GetEnable() && image->GetTimIncluded() == 6) working.push_back(new CImageDescription(*image));
  for (const CImageDescription* image : MainDescriptor.GetImages())
    if (image->GetEnable() && (image->GetTimIncluded() == 1 || image->GetTimIncluded() == 5))
      working.push_back(new CImageDescription(*image));
  // All ids are gathered and checked before the first set is generated, so a duplicate cannot stop
  // the run halfway.
  std::vector<std::wstring> ids;
  for (CErdBase* package : MainDescriptor.GetExtendedReservedData().GetPackages()) {
    // The type code is what makes the static_cast below valid.
    if (!package || package->GetTypeCode() != 'r') continue;
    const std::wstring ddrId = static_cast<CVendorDDRInitialization*>(package)->GetDdrId();
    // Two packages of one DDR id would write their FBF files under one name.
    for (const std::wstring& seen : ids)
      if (TextToNumber(seen) == TextToNumber(ddrId))
        throw CPlinthorexception(platform::FormatW(
            L"Vendor_DDR_Initialization packages %s and %s have the same DDR id: each DDR vendor needs its own package.",
            seen.c_str(), ddrId.c_str()));
    ids.push_back(ddrId);
  }
  for (const std::wstring& ddrId : ids) {
    auto set = std::make_unique<FbfSetRecord>();
    SplitOversizedImages(working, ddrId);
    // Each vendor counts on its own copy, so every set starts at the same number and the prefix
    // keeps the names apart.
    int32_t counter = FbfFileCounter;
    if (!GenerateMuitipleFBFFiles(&counter, outputFolder, false, 1, working, ddrId, *set, L"")) return false;
    // A set is kept only once it is complete; if a later vendor fails, the sets before it stay in
    // FbfSets.
    FbfSets.push_back(std::move(set));
  }
  return true;
}
