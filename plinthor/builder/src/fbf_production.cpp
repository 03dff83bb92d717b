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
#include "builder_files.h"
#include "fbf_packing.h"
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




// Whether a file in a caller's output folder is one an FBF production writes there: FBF files
// ("FBF_h.bin", "FBF3_h.bin", with a DDR or eMMC prefix) and FBF NTIMs.
bool IsFbfProductFile(const std::wstring& name) {
  static const std::wregex fbf(L"^(.*_)?FBF[0-9a-z]?_h\\.bin$");
  static const std::wregex ntim(L"^(.*_)?FBF_N?timheader\\.bin$");
  return std::regex_match(name, fbf) || std::regex_match(name, ntim);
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

// The FBF without images of a full erase or a production mode from 4 on.
void WriteImagelessFbf(CPackageBuilder& b, const std::wstring& folder) {
  CFBF_File fbf(b.BlfPath, false);
  plinthor::builder::FbfBinaries binaries;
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
    return CreateFBFBinWithDdrFlashMcpMap(outputFolder);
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
    if (VendorDdr || EmmcImageLists) {
      if (!CheckImageOverlapwithMultipleDDRandEMMC())
        throw CPlinthorexception(L"CheckImageOverlapwithMultipleDDRandEMMC failed");
      if (!CreateFBFBinWithStaticImages(outputFolder, VendorDdr)) {
        PrintLog(L"CreateFBFBinWithStaticImages failed.\n");
        return false;
      }
      if (EmmcImageLists && !CreateFBFBinWithMultipleEMMCSize(outputFolder, !VendorDdr)) {
        PrintLog(L"CreateFBFBinWithMultipleEMMCSize failed.\n");
        return false;
      }
      if (VendorDdr && !CreateFBFBinWithMultipleVendorDDR(outputFolder)) {
        PrintLog(L"CreateFBFBinWithMultipleVendorDDR failed.\n");
        return false;
      }
      return true;
    }
  }
  const uint64_t unit = FbfUnitSize();
  const uint64_t capacity = FbfCapacity(Settings.MaxFbfSplitSize, FlashFamilyType);
  if (capacity <= unit)
    PrintAndThrow(platform::FormatW(L"Error: Max_FBF_Split_Size 0x%X leaves no room for images in an FBF file.",
                                    Settings.MaxFbfSplitSize));
  // Only images of the LZMA types are compressed.
  if (PlatFormType == 15 && !CompressSpecLzmaImage(main)) {
    PrintLog(L"CompressSpecLzmaImage failed.\n");
    return false;
  }

  OwnedImages working;
  for (CImageDescription* image : DtimImages) working.images.push_back(new CImageDescription(*image));
  for (CImageDescription* image : main) {
    if (!image->GetEnable()) continue;
    uint64_t length = QueryFileSize(image->GetImagePath());
    if (image->GetIdName() == L"TIMH") image->SetImageSize(uint32_t(length));
    if (length >= (uint64_t(1) << 32) || length > capacity - unit) {
      // The pieces go to the end of the working list; they are ordered with the rest.
      plinthor::builder::SplitImageOrThrow(*this, capacity - unit, working.images, image);
      continue;
    }
    working.images.push_back(new CImageDescription(*image));
  }
  std::wstring layout;
  if (!CheckImageLayout(working.images, layout)) throw CPlinthorexception(layout);
  working.images.sort(CompareImagesByTimIncluded);
  if (HasTim && !AppendAllOBMToNtim(&working.images)) throw CPlinthorexception(L"AppendAllOBMToNtim failed");

  auto set = std::make_unique<FbfSetRecord>();
  plinthor::builder::FbfPacking packing;
  packing.Counter = &FbfFileCounter;
  packing.Folder = folder;
  packing.Limit = capacity;
  packing.LastFbfOptions = true;
  packing.WalkLine = packing.FinalLine = L"strFBFname is %s\n";
  packing.Files = &set->Files;
  plinthor::builder::PackFbfFiles(*this, working.images, packing);
  FbfSets.push_back(std::move(set));
  PrintStdout(L"Complete to Create FBF Bin\n");
  std::fflush(stdout);
  return true;
}
