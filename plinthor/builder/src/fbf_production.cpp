// FBF production: the BLF's images, split where one would not fit, ordered by TIM and address,
// packed into as many FBF files as the size limit needs and recorded as one FBF set.
#include <algorithm>

#include "builder_files.h"
#include "fbf_packing.h"
#include "platform/winformat.h"
#include "plinthor/builder/fbf_production.h"
#include "plinthor/builder/fbf_unit.h"
#include "plinthor/builder/package_builder.h"
#include "plinthor/fbf/fbf_file.h"
#include "plinthor/model/image_layout.h"
#include "plinthor/util/plinthor_exception.h"

using namespace plinthor::builder;

namespace {

constexpr uint64_t kEmmcReserve = 0x1E00000;
constexpr uint64_t kFlashReserve = 0x300000;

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

// The FBF without images of a full erase or a production mode from 4 on. One that cannot be
// built stops the production: the download would go on without its erase settings.
void WriteImagelessFbf(CPackageBuilder& b, const std::wstring& folder) {
  const wchar_t* failed = L"There is a error when generate FBF file";
  CFBF_File fbf(b.BlfPath, false);
  std::list<CFlasherBinary*> binaries;  // stays empty: there are no images
  PrintStdout(L"parsing  Blf File ....\n");
  if (!fbf.LoadDeviceConfig(binaries, nullptr, b.EraseOnlyAreas, b.EraseAllFlash, b.ResetBbt ? 1 : 0,
                            b.Settings.FlashNandId, b.ProductionMode, 0xFFFFFFFFu, 0) ||
      !fbf.BuildHeaders(binaries))
    PrintAndThrow(failed);
  std::wstring file, id;
  FbfFileName(0, true, file, id);
  const std::wstring path = folder + L"\\" + file;
  PrintStdout(L"strFBFname is %s\n", path.c_str());
  if (!fbf.DumpToFbfFile(path, id, uint32_t(b.FbfFileCounter))) PrintAndThrow(failed);
  ++b.FbfFileCounter;
  auto set = std::make_unique<FbfSetRecord>();
  set->Files.push_back({path, id});
  b.FbfSets.push_back(std::move(set));
}

}  // namespace

uint64_t FbfCapacity(uint32_t maxFbfSplitSize, uint32_t flashFamilyType) {
  uint64_t reserve = flashFamilyType == kFlashTypeEmmc ? kEmmcReserve : kFlashReserve;
  return maxFbfSplitSize > reserve ? maxFbfSplitSize - reserve : maxFbfSplitSize;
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

bool CPackageBuilder::CreateFBFBin(const std::wstring& outputFolder) {
  PrepareOutputFolder(outputFolder);
  const std::wstring folder = outputFolder.empty() ? HostFolder() + L"\\temp" : outputFolder;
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
    if (!CheckImageOverlapwithMultipleDDRandEMMC())
      throw CPlinthorexception(L"CheckImageOverlapwithMultipleDDRandEMMC failed");
    auto failed = [](const wchar_t* step) {
      PrintLog(L"%s failed.\n", step);
      return false;
    };
    if (VendorDdr && !EmmcImageLists)
      return CreateFBFBinWithStaticImages(outputFolder, true) && CreateFBFBinWithMultipleVendorDDR(outputFolder);
    if (EmmcImageLists) {
      // The images every variant shares, one set per eMMC size and, with vendor DDR, per vendor.
      if (!CreateFBFBinWithStaticImages(outputFolder, VendorDdr)) return failed(L"CreateFBFBinWithStaticImages");
      if (!CreateFBFBinWithMultipleEMMCSize(outputFolder, !VendorDdr))
        return failed(L"CreateFBFBinWithMultipleEMMCSize");
      if (VendorDdr && !CreateFBFBinWithMultipleVendorDDR(outputFolder))
        return failed(L"CreateFBFBinWithMultipleVendorDDR");
      return true;
    }
  }
  const uint64_t unit = GetFbfUnitSize();
  const uint64_t capacity = FbfCapacity(Settings.MaxFbfSplitSize, FlashFamilyType);
  if (capacity <= unit)
    PrintAndThrow(platform::FormatW(L"Error: Max_FBF_Split_Size 0x%X leaves no room for images in an FBF file.",
                                    Settings.MaxFbfSplitSize));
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
    if (length < (uint64_t(1) << 32) && length <= capacity - unit) {
      working.images.push_back(new CImageDescription(*image));
      continue;
    }
    if (Trusted && image->GetTimIncluded() != 0)
      PrintAndThrow(platform::FormatW(
                        L"Error:File %s is included in TIM %d in trusted mode\u951b\u5b91an't be splited to two FBF files.",
                        image->GetImagePath().c_str(), image->GetTimIncluded()),
                    L"\n\n");
    // The parts are appended to the working list.
    if (image->GetImageType().find(L"SPARSE") != std::wstring::npos) {
      if (!SplitSparseImage(capacity - unit, working.images, image))
        PrintAndThrow(platform::FormatW(L"Error: SplitSparseImage %s file failed", image->GetImagePath().c_str()));
    } else if (!SplitSingleImage(working.images, image, capacity - unit)) {
      PrintAndThrow(platform::FormatW(L"Error: SplitSingleImage %s file failed", image->GetImagePath().c_str()));
    }
  }
  std::wstring layout;
  if (!CheckImageLayout(working.images, layout)) throw CPlinthorexception(layout);
  working.images.sort(CompareImagesByTimIncluded);
  if (HasTim && !AppendAllOBMToNtim(&working.images)) throw CPlinthorexception(L"AppendAllOBMToNtim failed");

  auto set = std::make_unique<FbfSetRecord>();
  FbfPacking packing;
  packing.Counter = &FbfFileCounter;
  packing.PathPrefix = folder + L"\\";
  packing.Limit = capacity;
  packing.LastFbfOptions = true;
  packing.BuilderCounterSlot = true;
  packing.WalkLine = packing.FinalLine = L"strFBFname is %s\n";
  packing.Files = &set->Files;
  PackFbfFiles(*this, working.images, packing);
  FbfSets.push_back(std::move(set));
  PrintStdout(L"Complete to Create FBF Bin\n");
  std::fflush(stdout);
  return true;
}
