#include "plinthor/builder/package_builder.h"

#include "platform/utf.h"
#include "platform/winformat.h"
#include "plinthor/model/erd_base.h"
#include "plinthor/store/package_store.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

// The file name part of a path: after its last backslash (or slash); the whole text without one.
std::wstring FileNamePart(const std::wstring& path) {
  size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

template <typename T>
void DeleteAll(std::list<T*>& list) {
  for (T* element : list) delete element;
  list.clear();
}

// The ten texts and every settings word; the WTM and TZII image paths are the builder's own.
void CopyBlfSettings(const BlfTextFields& from, BlfTextFields& to) {
  std::wstring wtm = to.WtmImagePath, tzii = to.TziiImagePath;
  to = from;
  to.WtmImagePath = std::move(wtm);
  to.TziiImagePath = std::move(tzii);
}

}  // namespace

NamedImageList::~NamedImageList() { ClearImageList(Images); }

void ClearImageList(ImageList& list) { DeleteAll(list); }

void ThrowStepNotAvailable(const wchar_t* step) {
  std::wstring text = platform::FormatW(L"%s is not available in this build of the library.", step);
  PrintLog(L"%s\n", text.c_str());
  throw CPlinthorexception(text);
}

CPackageBuilder::CPackageBuilder(const std::wstring& hostFolder) : Folders(hostFolder) {
  Reset();
  PlatFormType = kPlatformUnknown;
  FbfFileCounter = 0;
  UploadMode = TimIncluded1 = TimIncluded2 = ModeSet = false;
  CurrentRecord = nullptr;
  ModePointer = nullptr;
  AbsoluteCopy = DtimFlag = VendorDdr = NandImageLists = EmmcImageLists = BbcsEnabled = CrcsEnabled = false;
}

CPackageBuilder::~CPackageBuilder() {
  AbsoluteCopy = false;
  Reset();
  // The folders go with Folders, the last member made and the first one ended.
}

bool CPackageBuilder::ClearEraseOnlyAreas() {
  DeleteAll(EraseOnlyAreas);
  return true;
}

void CPackageBuilder::ClearUploadAreas() { DeleteAll(UploadAreas); }

void CPackageBuilder::Reset() {
  PlatFormType = kPlatformUnknown;
  Trusted = SkipTimBuilder = SingleFbfMode = ForDownload = false;
  EraseAllFlash = 0;
  ProductionMode = 0;
  UploadMode = HasTim = HasRecoveryTim = HasSecondRecoveryTim = false;
  VendorDdr = EmmcImageLists = NandImageLists = DtimFlag = BbcsEnabled = CrcsEnabled = false;
  CurrentFbfSets = nullptr;
  SingleImageOta = false;
  for (CTimDescriptor* d : {&DkbDescriptor, &TimDescriptor, &RecoveryTimDescriptor, &SecondRecoveryTimDescriptor,
                            &FbfNtimDescriptor, &MainDescriptor, &TextDescriptor, &DtimDescriptor})
    d->Reset();
  Settings.TziiImagePath.clear();
  Settings.WtmImagePath.clear();
  ImageNameMap.clear();
  FbfFileCounter = 0;
  FbfFilePath.clear();
  BlfPath.clear();
  ClearImageList(FbfImages);
  ClearEraseOnlyAreas();
  ClearImageList(DtimGenerationImages);
  ClearImageList(DtimImages);
  ClearImageList(DkbImages);
  for (ImageList& list : TimImages) ClearImageList(list);
  FbfSets.clear();
  EmmcFbfSets.clear();
  MapFbfSets.clear();
  FixedImageFbfSet.reset();
  NamedImageLists.clear();
  ClearUploadAreas();
}

void CPackageBuilder::MakeConvertedBlfPath(const std::wstring& blfPath) {
  ConvertedBlfPath = platform::FormatW(L"%s\\Cvt_%s", AbsBlfTempFolder().c_str(), FileNamePart(blfPath).c_str());
}

void CPackageBuilder::MakeAbsoluteBlfCopyPath(const std::wstring& blfPath) {
  size_t cut = blfPath.find_last_of(L'\\');
  AbsoluteCopyPath = AbsBlfTempFolder() + L"\\Abs_" + (cut == std::wstring::npos ? L"" : blfPath.substr(cut + 1));
}

bool CPackageBuilder::ProcessBLF(const std::wstring& blfPathIn, bool parseSignatureData, bool parseDtimKeys) {
  PrintStdout(L"\nProcessBLF.....\n");
  std::wstring path = blfPathIn;
  if (!SetAbsolutePath(path, false)) throw CPlinthorexception(L"SetAbsolutePath failed ");
  if (!FileExists(path)) {
    MessageBoxPrintf(L" file \"%s\" is not exist!\n", path.c_str());
    return false;
  }
  Parser.ReleaseBlfBuffer();
  if (!Parser.GetPlatFormType(path, PlatFormType)) {
    PrintLog(L"GetPlatFormType failed in blf %s\n", path.c_str());
    throw CPlinthorexception(L"GetPlatFormType failed");
  }
  bool converted = PlatFormType == 0;
  if (converted) {
    // The older chip family's BLF is converted into AbsBlfTemp first.
    Parser.SetBlfPath(path);
    MakeConvertedBlfPath(path);
    ThrowStepNotAvailable(L"Conversion of an old-format BLF");
  }
  std::wstring file = path;
  if (AbsoluteCopy) {
    MakeAbsoluteBlfCopyPath(path);
    if (AbsoluteCopyPath != path) Parser.ReleaseBlfBuffer();
    file = AbsoluteCopyPath;
  }
  if (!Parser.ParseBlfFile(file, ForDownload, parseSignatureData, parseDtimKeys)) {
    PrintLog(L"Parse blf failed:%s\n", file.c_str());
    return false;
  }
  MainDescriptor = Parser.GetTimDescriptor();
  const BlfTextFields& parsed = Parser.GetBlfTextFields();
  CopyBlfSettings(parsed, Settings);
  Trusted = parsed.Trusted;
  SkipTimBuilder = parsed.SkipTimBuilder;
  HasTim = Parser.HasTim();
  HasRecoveryTim = Parser.HasRecoveryTim();
  HasSecondRecoveryTim = Parser.HasSecondRecoveryTim();
  EraseAllFlash = uint32_t(parsed.EraseAllFlash);
  ResetBbt = parsed.ResetBbt;
  ProductionMode = parsed.ProductionMode;
  EmmcImageLists = Parser.HasEmmcImageLists();
  NandImageLists = !Parser.GetNandSignatures().empty();
  BbcsEnabled = Parser.IsBbcsEnabled();
  CrcsEnabled = Parser.IsCrcsEnabled();
  BlfPath = Parser.GetBlfPath();
  VendorDdr = false;
  for (CErdBase* package : MainDescriptor.GetExtendedReservedData().GetPackages())
    if (package && package->GetTypeCode() == 'r') VendorDdr = true;
  PrintStdout(L"\nProcessBLF return.....\n");
  for (const EraseOnlyArea* area : Parser.GetEraseOnlyAreas()) EraseOnlyAreas.push_back(new EraseOnlyArea(*area));
  PlatFormType = Parser.GetParsedPlatFormType();
  if (!Parser.GetFlashType(FlashFamilyType, Settings.FlashFamily)) {
    PrintLog(L"Get flash type failed.\n");
    return false;
  }
  PrintStdout(L"\nProcessBLF return.....\n");
  return true;
}

bool CPackageBuilder::ProcessTimDSInfo(const std::wstring& dsBlfPath) {
  if (!Parser.ParseBlfDSAInfo(dsBlfPath)) {
    PrintLog(L"Process Tim Digital Signature Public Key Failed.");
    return false;
  }
  CTimDescriptor& parsed = Parser.GetTimDescriptor();
  MainDescriptor.SetSignatureRecord(parsed.GetSignatureRecord());
  CKey* key = parsed.GetDigitalSignature().GetDsaKey();
  MainDescriptor.GetDigitalSignature().SetDsaKey(key ? key->Clone() : nullptr);
  return true;
}

bool CPackageBuilder::ProcessDTimKeyInfo(const std::wstring& dtimKeyBlfPath) {
  if (!Parser.ParseBlfDTIMKeyInfo(dtimKeyBlfPath)) {
    PrintLog(L"Process DTim Key Data File Failed.");
    return false;
  }
  CKey* key = Parser.GetTimDescriptor().GetDtimKey();
  MainDescriptor.SetDtimKey(key ? key->Clone() : nullptr);
  return true;
}

bool CPackageBuilder::Initilizeparameter() {
  PrintStdout(L"\nInitializing parameter.....\n");
  InstanceParams* r = CurrentRecord;
  if (!r) return true;
  ClearFbfSets(r);
  if (UploadMode) {
    PrintStdout(L"Initializing Upload Info parameter.....\n");
    r->Command |= kCommandUpload;
    return true;
  }
  if (!r->FbfSetList) r->FbfSetList = NewParamList();
  if (CurrentFbfSets && r->FbfSetList) {
    for (const std::unique_ptr<FbfSetRecord>& set : *CurrentFbfSets) {
      auto info = std::make_unique<FbfSetInfo>();
      AssignParamString(&info->DDRVendorID, platform::WideToUtf16(set->DdrVendorId));
      AssignParamString(&info->FlashInfo, platform::WideToUtf16(set->FlashInfo));
      for (const FbfFileEntry& file : set->Files) info->AddImageFile(platform::WideToUtf16(file.Path));
      if (VendorDdr) info->SetOption1 = uint32_t(FbfSets.size());
      if (EmmcImageLists) info->SetOption2 = uint32_t(EmmcFbfSets.size());
      if (!ParamListPushBack(r->FbfSetList, info.get())) throw std::bad_alloc();
      info.release();
    }
  }
  // The names under which the image steps stored these images in the store. A record the host
  // keeps for its whole run gets new texts per download: the old ones are freed.
  auto storeName = [&](const std::wstring& path) {
    std::wstring name = FileNamePart(path);
    size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos) name.erase(dot);
    return platform::FormatW(L"%s\\temp\\%s", HostFolder().c_str(), name.c_str()) + L"_h.bin";
  };
  if (!Settings.DkbImagePath.empty()) {
    Settings.DkbImagePath = platform::FormatW(L"%s\\temp\\%s", HostFolder().c_str(), L"Dkb.bin");
    ReplaceText(r->DkbImageFile, platform::WideToUtf16(Settings.DkbImagePath));
  }
  ReplaceText(r->DkbTimFile, platform::WideToUtf16(Settings.DkbTimPath));
  if (!Settings.ObmImagePath.empty()) Settings.ObmImagePath = storeName(Settings.ObmImagePath);
  ReplaceText(r->ObmFile, platform::WideToUtf16(Settings.ObmImagePath));
  if (!Settings.WtmImagePath.empty()) {
    Settings.WtmImagePath = storeName(Settings.WtmImagePath);
    ReplaceText(r->WtmFile, platform::WideToUtf16(Settings.WtmImagePath));
  }
  if (!Settings.TziiImagePath.empty()) {
    Settings.TziiImagePath = storeName(Settings.TziiImagePath);
    ReplaceText(r->TziiFile, platform::WideToUtf16(Settings.TziiImagePath));
  }
  r->PlatFormType = PlatFormType;
  r->FlashFamilyType = FlashFamilyType;
  r->ProductionMode = Settings.ProductionMode;
  r->BbcsEnable = Settings.BbcsEnabled ? 1 : 0;
  r->CrcsEnable = Settings.CrcsEnabled ? 1 : 0;
  r->Command = (EraseAllFlash == 1 ? kCommandEraseAll : 0) | (ResetBbt ? kCommandResetBbt : 0) |
               (EraseAllFlash == 2 ? kCommandEraseAllAndDownload : 0);
  return true;
}

CPackageBuilder& GetPackageBuilder() {
  GetPackageStore();  // made first, so that it ends after the builder
  static CPackageBuilder builder;
  return builder;
}
