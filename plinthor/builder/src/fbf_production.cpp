// FBF production: the BLF's images, split where one would not fit, ordered by TIM and address,
// packed into as many FBF files as the size limit needs and recorded as one FBF set.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <regex>

#include "platform/utf.h"
#include "platform/winformat.h"
#include "plinthor/builder/fbf_production.h"
#include "plinthor/builder/package_builder.h"
#include "plinthor/fbf/fbf_file.h"
#include "plinthor/model/image_layout.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

std::atomic<uint32_t> g_fbfUnit{4096};

constexpr uint64_t kEmmcReserve = 0x1E00000;
constexpr uint64_t kFlashReserve = 0x300000;
constexpr int32_t kLetterNumbers = 10;  // from 10 on FBF numbers are letters
constexpr int32_t kLastFbfNumber = kLetterNumbers + 25;

// Prints the text and its line ends, then throws the text.
[[noreturn]] void PrintAndThrow(const std::wstring& text, const wchar_t* lineEnds = L"\n") {
  PrintStdout(L"%s%s", text.c_str(), lineEnds);
  throw CPlinthorexception(text);
}

// Copies of image entries that the production owns, freed when it ends (by an exception too).
struct OwnedImages {
  ImageList images;
  OwnedImages() = default;
  OwnedImages(const OwnedImages&) = delete;
  OwnedImages& operator=(const OwnedImages&) = delete;
  ~OwnedImages() { ClearImageList(images); }
};

// The binaries an FBF's devices did not take over stay the caller's to delete.
struct FbfBinaries {
  std::list<CFlasherBinary*> list;
  FbfBinaries() = default;
  FbfBinaries(const FbfBinaries&) = delete;
  FbfBinaries& operator=(const FbfBinaries&) = delete;
  ~FbfBinaries() {
    for (CFlasherBinary* b : list)
      if (!b->IsOwned()) delete b;
  }
};

uint64_t RoundUp(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

// The file's length for packing; 0 (logged) when it cannot be opened.
uint64_t PackedFileLength(const std::wstring& path) {
  FILE* f = plinthor::OpenFile(path, "rb");
  if (!f) {
    PrintLog(L"Open file %s failed when get file size.", path.c_str());
    return 0;
  }
  int64_t length = plinthor::StreamLength(f);
  std::fclose(f);
  return length > 0 ? uint64_t(length) : 0;
}

// Whether a file in a caller's output folder is one an FBF production writes there: FBF files
// ("FBF_h.bin", "FBF3_h.bin", with a DDR or eMMC prefix) and FBF NTIMs.
bool IsFbfProductFile(const std::wstring& name) {
  static const std::wregex fbf(L"^(.*_)?FBF[0-9a-z]?_h\\.bin$");
  static const std::wregex ntim(L"^(.*_)?FBF_N?timheader\\.bin$");
  return std::regex_match(name, fbf) || std::regex_match(name, ntim);
}

bool HasLzmaType(const ImageList& images) {
  for (CImageDescription* image : images) {
    const std::wstring& type = image->GetImageType();
    if (type == L"YAFFS_LZMA" || type == L"UBIFS_LZMA" || type == L"JFFS2_LZMA" || type == L"RAW_LZMA") return true;
  }
  return false;
}

const wchar_t kFbfFailed[] = L"There is a error when generate FBF file";

}  // namespace

// Removes what an earlier production left in the caller's folder and nothing else: the folder
// and the caller's own files in it stay.
void PrepareFbfOutputFolder(const std::wstring& folder) {
  if (FileExists(folder)) {
    bool ok = true;
    std::error_code error;
    std::filesystem::directory_iterator it(plinthor::NativeFilePath(folder), error), end;
    for (ok = !error; ok && it != end; it.increment(error)) {
      if (error) {
        ok = false;
        break;
      }
      std::wstring name = platform::Utf8ToWide(it->path().filename().string());
      if (!it->is_regular_file(error) || !IsFbfProductFile(name)) continue;
      std::wstring path = folder + L"\\" + name;
      DeleteFileForce(path);
      if (FileExists(path)) ok = false;
    }
    if (!ok) {
      PrintStdout(L"DeleteTempFolder failed\n");
      throw CPlinthorexception::Format(L"Delete temp files failed in folder \"%s\".", folder.c_str());
    }
  }
  if (!CreateFolder(folder)) throw CPlinthorexception::Format(L"Create temp folder \"%s\" failed.", folder.c_str());
}

uint32_t FbfUnitSize() { return g_fbfUnit.load(); }

uint32_t SetFbfUnitSize(uint32_t unit) { return g_fbfUnit.exchange(unit); }

uint64_t FbfCapacity(uint32_t maxFbfSplitSize, uint32_t flashFamilyType) {
  uint64_t reserve = flashFamilyType == kFlashTypeEmmc ? kEmmcReserve : kFlashReserve;
  return maxFbfSplitSize > reserve ? maxFbfSplitSize - reserve : maxFbfSplitSize;
}

std::wstring FbfTimIdName(int32_t number) {
  if (number >= kLetterNumbers && number <= kLastFbfNumber)
    return platform::FormatW(L"%s%c", L"FBF", wchar_t(L'a' + number - kLetterNumbers));
  return platform::FormatW(L"%s%d", L"FBF", number);
}

FbfFileName MakeFbfFileName(const std::wstring& folder, const std::wstring& prefix, int32_t number, bool unnumbered) {
  if (unnumbered) return {platform::FormatW(L"%s\\%sFBF_h.bin", folder.c_str(), prefix.c_str()), L"DFBF"};
  if (number < 0 || number > kLastFbfNumber)
    throw CPlinthorexception::Format(L"FBF file number %d has no name: at most %d FBF files are named.", number,
                                     kLastFbfNumber + 1);
  if (number < kLetterNumbers)
    return {platform::FormatW(L"%s\\%sFBF%d_h.bin", folder.c_str(), prefix.c_str(), number),
            platform::FormatW(L"%dFBF", number)};
  wchar_t letter = wchar_t(L'a' + number - kLetterNumbers);
  return {platform::FormatW(L"%s\\%sFBF%c_h.bin", folder.c_str(), prefix.c_str(), letter),
          platform::FormatW(L"%cFBF", letter)};
}

bool CompareImagesByTimIncluded(const CImageDescription* a, const CImageDescription* b) {
  // Tim_Included 0 sorts between 1 and 2: twice the value, 0 as 3.
  auto rank = [](const CImageDescription* i) { return i->GetTimIncluded() == 0 ? 3 : 2 * int64_t(i->GetTimIncluded()); };
  if (rank(a) != rank(b)) return rank(a) < rank(b);
  uint32_t x = CTimLib::TextToDword(a->GetBlfFlashEntryAddress());
  uint32_t y = CTimLib::TextToDword(b->GetBlfFlashEntryAddress());
  if (x != 0xFFFFFFFFu && y != 0xFFFFFFFFu) return x < y;
  return (CTimLib::TextToDword(a->GetFlashEntryBlockAddress()) & ~0x1FFu) <
         (CTimLib::TextToDword(b->GetFlashEntryBlockAddress()) & ~0x1FFu);
}

namespace {

// One FBF of the production from the entries of `group`: configured from the BLF, built and
// dumped into the store under its name; recorded in `set`. The last FBF carries the erase-only
// areas and the erase settings. A device configuration, header build or dump that fails stops
// the production: an FBF left out would leave its images out of the download.
void WriteFbf(CPackageBuilder& b, const ImageList& group, bool last, const std::wstring& folder, FbfSetRecord& set) {
  if (last) PrintStdout(L"parsing  Blf File ....\n");
  const std::list<EraseOnlyArea*> none;
  CFBF_File fbf(b.BlfPath, false);
  FbfBinaries binaries;
  bool loaded;
  uint32_t built = 0;
  if (b.PlatFormType == kPlatformZelk92x) {
    loaded = fbf.LoadZelk92xDeviceConfig(binaries.list, &group, b.FbfFileCounter == 0 ? b.EraseOnlyAreas : none);
    if (loaded) built = fbf.BuildZelk92xHeaders(&binaries.list);
  } else {
    loaded = last ? fbf.LoadDeviceConfig(binaries.list, &group, b.EraseOnlyAreas, b.EraseAllFlash, b.ResetBbt ? 1 : 0,
                                         b.Settings.FlashNandId, b.ProductionMode, 0xFFFFFFFFu, 0)
                  : fbf.LoadDeviceConfig(binaries.list, &group, none, 0, 0, b.Settings.FlashNandId, 0, 0xFFFFFFFFu, 0);
    if (loaded) built = fbf.BuildHeaders(binaries.list);
  }
  if (!loaded) {
    PrintStdout(L"ERROR: invalid flash ini file, cannot create the FBF image file!\n");
    throw CPlinthorexception(kFbfFailed);
  }
  if (!built) PrintAndThrow(kFbfFailed);
  FbfFileName name = MakeFbfFileName(folder, L"", b.FbfFileCounter, last && b.FbfFileCounter == 0);
  PrintStdout(L"strFBFname is %s\n", name.Path.c_str());
  if (!fbf.DumpToFbfFile(name.Path, name.ImageId, uint32_t(b.FbfFileCounter)))
    PrintAndThrow(kFbfFailed);
  ++b.FbfFileCounter;
  set.Files.push_back({name.Path, name.ImageId});
}

// The FBF without images of a full erase or a production mode from 4 on.
void WriteImagelessFbf(CPackageBuilder& b, const std::wstring& folder) {
  CFBF_File fbf(b.BlfPath, false);
  FbfBinaries binaries;
  PrintStdout(L"parsing  Blf File ....\n");
  if (!fbf.LoadDeviceConfig(binaries.list, nullptr, b.EraseOnlyAreas, b.EraseAllFlash, b.ResetBbt ? 1 : 0,
                            b.Settings.FlashNandId, b.ProductionMode, 0xFFFFFFFFu, 0))
    PrintAndThrow(kFbfFailed);
  if (!fbf.BuildHeaders(binaries.list)) PrintAndThrow(kFbfFailed);
  FbfFileName name = MakeFbfFileName(folder, L"", 0, true);
  PrintStdout(L"strFBFname is %s\n", name.Path.c_str());
  if (!fbf.DumpToFbfFile(name.Path, name.ImageId, uint32_t(b.FbfFileCounter)))
    PrintAndThrow(kFbfFailed);
  ++b.FbfFileCounter;
  auto set = std::make_unique<FbfSetRecord>();
  set->Files.push_back({name.Path, name.ImageId});
  b.FbfSets.push_back(std::move(set));
}

}  // namespace

bool CPackageBuilder::CreateFBFBin(const std::wstring& outputFolder) {
  const bool toFolder = !outputFolder.empty();
  if (toFolder) PrepareFbfOutputFolder(outputFolder);
  const std::wstring folder = toFolder ? outputFolder : HostFolder() + L"\\temp";
  if ((FlashFamilyType == kFlashTypeNand || FlashFamilyType == kFlashTypeSpiNand) && VendorDdr)
    ThrowStepNotAvailable(L"CreateFBFBinWithDdrFlashMap");
  PrintStdout(L"EraseAll is %d\n", int(EraseAllFlash));
  PrintStdout(L"ResetBBT is %d\n", ResetBbt ? 1 : 0);
  PrintStdout(L"NandID is 0x%x\n", unsigned(Settings.FlashNandId));
  if (EraseAllFlash == 2 || ProductionMode >= 4) {
    WriteImagelessFbf(*this, folder);
    return true;
  }
  ImageList& main = MainDescriptor.GetImages();
  if (FlashFamilyType == kFlashTypeEmmc) {
    auto obm2 = std::find_if(main.begin(), main.end(), [](CImageDescription* i) { return i->GetIdName() == L"OBM2"; });
    if (obm2 != main.end()) {
      delete *obm2;
      main.erase(obm2);
    }
    // The sets of several DDR vendors or eMMC sizes, with their overlap check; a BLF with
    // neither has nothing to overlap and goes on with the plain production. In order: the
    // overlap check, then the fixed images, the eMMC-size sets and the vendor-DDR sets.
    if (VendorDdr || EmmcImageLists) ThrowStepNotAvailable(L"CheckImageOverlapwithMultipleDDRandEMMC");
  }
  const uint64_t unit = FbfUnitSize();
  const uint64_t capacity = FbfCapacity(Settings.MaxFbfSplitSize, FlashFamilyType);
  if (capacity <= unit)
    PrintAndThrow(platform::FormatW(L"Error: Max_FBF_Split_Size 0x%X leaves no room for images in an FBF file.",
                                    Settings.MaxFbfSplitSize));
  // Only images of the LZMA types are compressed.
  if (PlatFormType == 15 && HasLzmaType(main)) ThrowStepNotAvailable(L"CompressSpecLzmaImage");

  OwnedImages working;
  for (CImageDescription* image : DtimImages) working.images.push_back(new CImageDescription(*image));
  for (CImageDescription* image : main) {
    if (!image->GetEnable()) continue;
    uint64_t length = QueryFileSize(image->GetImagePath());
    if (image->GetIdName() == L"TIMH") image->SetImageSize(uint32_t(length));
    if (length >= (uint64_t(1) << 32) || length > capacity - unit) {
      if (Trusted && image->GetTimIncluded() != 0)
        PrintAndThrow(platform::FormatW(
            L"Error:File %s is included in TIM %d in trusted mode\u951b\u5b91an't be splited to two FBF files.",
                                        image->GetImagePath().c_str(), image->GetTimIncluded()),
                      L"\n\n");
      if (image->GetImageType().find(L"SPARSE") != std::wstring::npos) ThrowStepNotAvailable(L"SplitSparseImage");
      ThrowStepNotAvailable(L"SplitSingleImage");
    }
    working.images.push_back(new CImageDescription(*image));
  }
  std::wstring layout;
  if (!CheckImageLayout(working.images, layout)) throw CPlinthorexception(layout);
  working.images.sort(CompareImagesByTimIncluded);
  if (HasTim && !AppendAllOBMToNtim(&working.images)) throw CPlinthorexception(L"AppendAllOBMToNtim failed");

  auto set = std::make_unique<FbfSetRecord>();
  ImageList group;
  uint64_t filled = unit;
  for (auto it = working.images.begin(); it != working.images.end();) {
    CImageDescription* entry = *it;
    if (!entry->GetEnable() || entry->IsAppendedToTim()) {
      ++it;
      continue;
    }
    filled += RoundUp(PackedFileLength(entry->GetImagePath()), unit);
    group.push_back(entry);
    if (filled <= capacity) {
      ++it;
      continue;
    }
    // Full: the entries that overflow go back and start the next FBF, from the first of them on.
    auto resume = it;
    if (Trusted && entry->GetTimIncluded() != 0) {
      // The images of one TIM travel in one FBF.
      const int32_t tim = entry->GetTimIncluded();
      auto first = std::find_if(group.begin(), group.end(), [tim](CImageDescription* i) { return i->GetTimIncluded() == tim; });
      resume = std::find(working.images.begin(), working.images.end(), *first);
      group.remove_if([tim](CImageDescription* i) { return i->GetTimIncluded() == tim; });
      if (group.empty())
        PrintAndThrow(
            L"Error: total size of  these images which have the same TimIncludedType larger than fbf file size");
    } else {
      group.pop_back();
      if (group.empty())
        PrintAndThrow(platform::FormatW(
            L"Error: image %s of 0x%llX bytes does not fit into an FBF file of 0x%llX bytes.",
            entry->GetImagePath().c_str(), (unsigned long long)(filled - unit), (unsigned long long)capacity));
    }
    WriteFbf(*this, group, false, folder, *set);
    group.clear();
    filled = unit;
    it = resume;
  }
  WriteFbf(*this, group, true, folder, *set);
  FbfSets.push_back(std::move(set));
  PrintStdout(L"Complete to Create FBF Bin\n");
  std::fflush(stdout);
  return true;
}
