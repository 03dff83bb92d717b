// The NTIM that lists the FBF files for the download driver, and the boot images glued onto the
// TIM file when they share its flash block.
#include <algorithm>
#include <vector>

#include "platform/winformat.h"
#include "plinthor/builder/fbf_production.h"
#include "plinthor/builder/package_builder.h"
#include "plinthor/store/image_place.h"
#include "plinthor/store/package_store.h"
#include "plinthor/tim/image_builder.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

constexpr size_t kPiece = 0x800000;  // data moves in pieces of at most 8 MiB

// The TIM file that ConcatenateTIMWithImg grows: a plain file, or an entry of the image store
// when it lies in the store's folder.
class TimAppender {
 public:
  explicit TimAppender(const std::wstring& path) : Path(path) {
    InStore = plinthor::ImagePlace::Of(path, GetPackageStore().GetFolder()).InStore();
  }
  TimAppender(const TimAppender&) = delete;
  TimAppender& operator=(const TimAppender&) = delete;
  ~TimAppender() { CloseFileIfOpen(File); }

  bool Open() {
    if (!InStore) {
      File = plinthor::OpenFile(Path, "ab");
      return File != nullptr;
    }
    PackageStore& store = GetPackageStore();
    if (!store.ImageExists(Path)) return false;
    // An entry grows in place: only the last one of the store can, or it would overwrite the
    // entries behind it.
    SegmentTable table;
    if (!store.Write(Path, "", 1, 0)) return false;  // opens the store for update
    store.RefreshDataEnd();
    if (!store.GetSegmentTable(Path, table) || table.IsSegmented() || table.End3 != store.GetDataEnd()) {
      PrintLog(L"TIM %s is not the last image of the image store; it cannot grow\n", Path.c_str());
      return false;
    }
    return store.Seek(Path, 0, 2) == 0;
  }
  int64_t Length() {
    if (InStore) return GetPackageStore().GetImageSize(Path);
    std::fflush(File);
    return plinthor::StreamLength(File);
  }
  bool Append(const uint8_t* data, size_t size) {
    if (InStore) return GetPackageStore().Write(Path, data, 1, size);
    return std::fwrite(data, 1, size, File) == size;
  }
  bool Close() {
    if (InStore) return true;
    bool ok = std::fflush(File) == 0;
    return CloseFileIfOpen(File) == 0 && ok;
  }

 private:
  std::wstring Path;
  bool InStore = false;
  FILE* File = nullptr;
};

CImageDescription* FindTimImage(const ImageList& images) {
  for (CImageDescription* image : images)
    if (image->GetTimIncluded() == 1 && image->GetIdName() == L"TIMH") return image;
  return nullptr;
}

}  // namespace

CImageDescription* NewFbfTimEntry(const CImageDescription& tim, const std::wstring& idName, const std::wstring& path) {
  auto* e = new CImageDescription();
  e->SetIdName(idName);
  e->SetNextIdName(L"0xFFFFFFFF");
  e->SetLoadAddress(L"0xFFFFFFFF");
  e->SetFlashEntryAddress(L"0X00000000");
  e->SetSizeToCrc(tim.GetSizeToCrc());
  e->SetImagePath(path);
  e->SetImageType(L"FBF");
  e->SetEnable(tim.GetEnable());
  e->SetPartitionNumber(tim.GetPartitionNumber());
  e->SetEraseSize(tim.GetEraseSize());
  e->SetEraseSizeText(tim.GetEraseSizeText());
  e->SetImageSizeToHashValue(0xFFFFFFFF);
  e->SetTimIncluded(0);
  return e;
}

bool CompareImagesByTimPartition(const CImageDescription* a, const CImageDescription* b, uint32_t timPartition) {
  bool aIn = a->GetPartitionNumber() == timPartition, bIn = b->GetPartitionNumber() == timPartition;
  if (aIn != bIn) {
    PrintStdout(L"tim partition number is mismatch for file  \"%s\" failed!\n",
                (aIn ? b : a)->GetImagePath().c_str());
    return false;
  }
  if (a->GetPartitionNumber() != b->GetPartitionNumber()) return a->GetPartitionNumber() < b->GetPartitionNumber();
  return TextToQword(a->GetBlfFlashEntryAddress()) < TextToQword(b->GetBlfFlashEntryAddress());
}

bool ConcatenateTIMWithImg(std::list<CImageDescription*>* images, const std::wstring& timPath, uint64_t timAddress,
                           uint32_t timPartition) {
  if (!images) {
    PrintLog(L"plist is NULL \n");
    return false;
  }
  if (images->empty()) return true;
  TimAppender tim(timPath);
  if (!tim.Open()) {
    PrintLog(L"Open TIM file  %s failed when padding \n", timPath.c_str());
    return false;
  }
  images->sort([timPartition](const CImageDescription* a, const CImageDescription* b) {
    return CompareImagesByTimPartition(a, b, timPartition);
  });
  std::vector<uint8_t> buffer;
  for (const CImageDescription* image : *images) {
    FILE* in = plinthor::OpenFile(image->GetImagePath(), "rb");
    if (!in) {
      // Marked as glued, the image would be packed nowhere: the download would lack it.
      PrintLog(L"Open image file %s failed when padding TIM file %s\n", image->GetImagePath().c_str(),
               timPath.c_str());
      tim.Close();
      return false;
    }
    int64_t have = tim.Length();
    int64_t offset = int64_t(TextToQword(image->GetBlfFlashEntryAddress())) - int64_t(timAddress);
    if (have < 0 || have > offset) {
      PrintLog(L"DTIM file  %s size is larger image offset, it is invalid \n", timPath.c_str());
      std::fclose(in);
      tim.Close();
      return false;
    }
    bool ok = true;
    for (int64_t pad = offset - have; ok && pad > 0;) {
      size_t n = size_t(std::min<int64_t>(pad, int64_t(kPiece)));
      buffer.assign(n, 0xFF);
      ok = tim.Append(buffer.data(), n);
      pad -= int64_t(n);
    }
    int64_t left = plinthor::StreamLength(in);
    std::fseek(in, 0, SEEK_SET);
    while (ok && left > 0) {
      size_t n = size_t(std::min<int64_t>(left, int64_t(kPiece)));
      buffer.resize(n);
      ok = std::fread(buffer.data(), 1, n, in) == n && tim.Append(buffer.data(), n);
      left -= int64_t(n);
    }
    std::fclose(in);
    if (!ok || left < 0) {
      PrintLog(L"Padding TIM file %s with %s failed\n", timPath.c_str(), image->GetImagePath().c_str());
      tim.Close();
      return false;
    }
  }
  return tim.Close();
}

bool CPackageBuilder::AppendAllOBMToNtim(ImageList* images) {
  const std::wstring& family = Settings.FlashFamily;
  if (family.find(L"NAND") == std::wstring::npos && family != L"SPI-NOR") return true;
  if (!images || images->empty()) {
    PrintLog(L"Image list is empty.\n");
    return false;
  }
  ImageList glued;
  uint64_t timAddress = 0;
  std::wstring timPath;
  if (HasTim) {
    for (CImageDescription* image : *images) {
      if (image->GetIdName().find(L"TIMH") != std::wstring::npos && image->GetTimIncluded() == 1) {
        timAddress = TextToQword(image->GetBlfFlashEntryAddress());
        timPath = image->GetImagePath();
      }
      if (image->GetTimIncluded() != 1 || !image->GetEnable() || image->GetPartitionNumber() != TimPartition) continue;
      uint32_t at = CTimLib::TextToDword(image->GetBlfFlashEntryAddress());
      if (timAddress < (uint64_t(1) << 32) && timAddress < at && at - timAddress < Settings.FlashBlockSize) {
        image->SetAppendedToTim();
        glued.push_back(image);
      }
    }
  }
  if (!ConcatenateTIMWithImg(&glued, timPath, timAddress, TimPartition)) {
    PrintLog(L"ConcatenateTIMWithImg failed\n");
    return false;
  }
  return true;
}

bool CPackageBuilder::CreateNTIMForFBF() {
  const bool emmcVariant = (VendorDdr || EmmcImageLists) && EraseAllFlash != 2 && ProductionMode < 4 &&
                           FlashFamilyType == kFlashTypeEmmc;
  if (emmcVariant) return CreateNTIMForFBFSets();
  if (VendorDdr && (FlashFamilyType == kFlashTypeNand || FlashFamilyType == kFlashTypeSpiNand))
    return CreateNTIMForDdrFbfSets();
  PrintStdout(L"\nCreating NTIM for FBF....\n");
  FbfNtimDescriptor = MainDescriptor;
  ClearImageList(FbfImages);
  CImageDescription* tim = FindTimImage(MainDescriptor.GetImages());
  if (!tim) {
    // The entries take their flash properties from the TIM image: without it there is no NTIM.
    std::wstring text = L"The BLF has no TIMH image included in TIM 1: no NTIM for FBF can be made.\n";
    PrintStdout(L"%s", text.c_str());
    throw CPlinthorexception(text);
  }
  const std::wstring ntimPath =
      TempPath(Trusted ? L"FBF_timheader.bin" : L"FBF_Ntimheader.bin");
  const int32_t count = SingleFbfMode ? 1 : FbfFileCounter;
  // The TIM's own entry keeps the TIM image's hash algorithm, so that its self-hash is made.
  auto* header = new CImageDescription(*tim);
  header->SetNextImageId(count <= 1 ? L"0x46424644" : L"0x46424630");
  header->SetFlashEntryAddress(L"0xFFFFFFFF");
  header->SetImagePath(ntimPath);
  header->SetImageSizeToHashValue(0xFFFFFFFF);
  FbfImages.push_back(header);
  if (FbfSets.empty()) FbfSets.push_back(std::make_unique<FbfSetRecord>());
  std::list<FbfFileEntry>& files = FbfSets.front()->Files;
  if (SingleFbfMode) {
    // The caller's FBF file is the one FBF.
    FbfImages.push_back(NewFbfTimEntry(*tim, L"FBFD", FbfFilePath));
    files.push_back({ntimPath, header->GetIdName()});
    files.push_back({FbfFilePath, L"FBFD"});
  } else {
    files.push_front({ntimPath, header->GetIdName()});
    if (count == 1) {
      FbfImages.push_back(NewFbfTimEntry(*tim, L"FBFD", TempPath(L"FBF.bin")));
    } else {
      for (int32_t i = 0; i < count; ++i) {
        std::wstring id = FbfTimIdName(i);
        FbfImages.push_back(NewFbfTimEntry(*tim, id, TempPath(id + L".bin")));
      }
    }
  }
  // Each entry names the next; the last names none.
  for (auto it = std::next(FbfImages.begin()); it != FbfImages.end(); ++it) {
    auto next = std::next(it);
    if (next != FbfImages.end()) (*it)->SetNextIdName((*next)->GetIdName());
  }
  CurrentFbfSets = &FbfSets;
  FbfNtimDescriptor.ClearImages();
  FbfNtimDescriptor.SetImages(FbfImages);
  FbfNtimDescriptor.GetTimHeader().NumImages = uint32_t(FbfImages.size());
  if (PlatFormType == 19)
    FbfNtimDescriptor.GetTimHeader().SizeOfReserved -= FbfNtimDescriptor.GetExtendedReservedData().RemoveGppInitialization();
  FbfNtimDescriptor.SetTrusted(Trusted);
  CImageBuilder builder;
  if (SingleFbfMode) {
    // The build makes the NTIM's store entry before it stores the caller's FBF (with its id in
    // front) and writes the NTIM last, over an entry made in between. Stored first, the FBF lies
    // before the NTIM's entry, and the build's own copy rewrites it in place.
    builder.SetBaseFolder(HostFolder());
    if (!builder.PrependID(FbfFilePath, *FbfImages.back())) {
      PrintStdout(L"BuildBinFile failed for Ntim of FBF\n");
      throw CPlinthorexception(L"BuildBinFile failed for Ntim of FBF");
    }
    std::wstring leaf = FbfFilePath.substr(FbfFilePath.find_last_of(L"\\/") + 1);
    leaf = leaf.substr(0, leaf.rfind(L'.'));
    GetPackageStore().Seek(TempPath(leaf + L"_h.bin"), 0, 0);
  }
  if (!builder.BuildBinFile(HostFolder(), FbfNtimDescriptor, uint32_t(Settings.Is64BitAddress), PlatFormType,
                            SingleFbfMode, Trusted, false)) {
    PrintStdout(L"BuildBinFile failed for Ntim of FBF\n");
    throw CPlinthorexception(L"BuildBinFile failed for Ntim of FBF");
  }
  PrintStdout(L"Complete to create NTIM for FBF....\n\n");
  return true;
}
