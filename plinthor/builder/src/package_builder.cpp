/*
 * Turns a parsed BLF into the state of one download and builds the TIM files from it. ProcessBLF
 * fills MainDescriptor, Settings and the flags, so it has to run before the steps that read them.
 * GenerateTim then splits the images of MainDescriptor into one list per TIM, picks a writable
 * path for each TIM file and has CImageBuilder write it. PrepareFBFTimImgList derives a further
 * descriptor for the FBF files from the same source, and Initilizeparameter hands the outcome to
 * the host through CurrentRecord. The image lists hold raw pointers that the builder owns; Reset
 * frees them and makes the object ready for another BLF.
 */
#include "plinthor/builder/package_builder.h"

#include "plinthor/builder/fbf_production.h"
#include "plinthor/builder/old_format_conversion.h"

#include "platform/utf.h"
#include "platform/winformat.h"
#include "plinthor/model/erd_base.h"
#include "plinthor/store/package_store.h"
#include "plinthor/tim/image_builder.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

// The file name part of a path: after its last backslash (or slash); the whole text without one.
std::wstring FileNamePart(const std::wstring& path) {
  size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// The list owns its elements. Clearing it after the deletes leaves no dangling pointers, so a
// second call finds an empty list and does nothing.
template <typename T>
void DeleteAll(std::list<T*>& list) {
  for (T* element : list) delete element;
  list.clear();
}

// The ten texts and every settings word; the WTM and TZII image paths are the builder's own.
void CopyBlfSettings(const BlfTextFields& from, BlfTextFields& to) {
  // Both paths are saved first because the assignment of the whole struct overwrites them too.
  std::wstring wtm = to.WtmImagePath, tzii = to.TziiImagePath;
  to = from;
  to.WtmImagePath = std::move(wtm);
  to.TziiImagePath = std::move(tzii);
}

}  // namespace

// The list object owns the images it names, so a plain member-wise copy of it would delete them
// twice.
NamedImageList::~NamedImageList() { ClearImageList(Images); }

void ClearImageList(ImageList& list) { DeleteAll(list); }


// Reset gives most members their start value, but it leaves CurrentRecord, ModePointer,
// AbsoluteCopy and ModeSet alone, so those get theirs here.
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

// Brings the builder back to the state before any BLF. The host's CurrentRecord stays attached.
// Elements of the raw pointer lists are freed here, so no pointer to an image or area taken from
// this builder may be used afterwards.
void CPackageBuilder::Reset() {
  PlatFormType = kPlatformUnknown;
  Trusted = SkipTimBuilder = SingleFbfMode = ForDownload = false;
  EraseAllFlash = 0;
  ProductionMode = 0;
  UploadMode = HasTim = HasRecoveryTim = HasSecondRecoveryTim = false;
  VendorDdr = EmmcImageLists = NandImageLists = DtimFlag = BbcsEnabled = CrcsEnabled = false;
  // Dropped together with the set lists emptied below. Initilizeparameter tests this pointer, so
  // with null it adds no sets instead of walking a list that is gone.
  CurrentFbfSets = nullptr;
  SingleImageOta = false;
  for (CTimDescriptor* d : {&DkbDescriptor, &TimDescriptor, &RecoveryTimDescriptor, &SecondRecoveryTimDescriptor,
                            &FbfNtimDescriptor, &MainDescriptor, &TextDescriptor, &DtimDescriptor})
    d->Reset();
  // These two need clearing by hand: CopyBlfSettings keeps them when it takes over a new BLF, so
  // they would otherwise carry over from the last one. The other settings are overwritten by that
  // copy.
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

// For example, D:\a\x.blf gives Cvt_x.blf in the temp folder. ProcessBLF parses this path after
// the conversion.
void CPackageBuilder::MakeConvertedBlfPath(const std::wstring& blfPath) {
  ConvertedBlfPath = platform::FormatW(L"%s\\Cvt_%s", AbsBlfTempFolder().c_str(), FileNamePart(blfPath).c_str());
}

// Only a backslash ends the folder part here. D:\a\x.blf gives Abs_x.blf, in the same folder as
// the converted copies but with another prefix, so the two kinds cannot collide.
void CPackageBuilder::MakeAbsoluteBlfCopyPath(const std::wstring& blfPath) {
  size_t cut = blfPath.find_last_of(L'\\');
  AbsoluteCopyPath = AbsBlfTempFolder() + L"\\Abs_" + (cut == std::wstring::npos ? L"" : blfPath.substr(cut + 1));
}

// Throws when no absolute path or platform type can be had; a missing file and a failed
// conversion, parse or flash type lookup return false. The flash type is looked up last, so after
// that failure the members already hold the new BLF's values. EraseOnlyAreas is appended to and
// not cleared, so a second BLF without a Reset between adds its areas to the first one's.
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
  // Type 0, as read from the unparsed file, selects the conversion. The choice is kept in a flag
  // because PlatFormType is overwritten after the parse.
  bool converted = PlatFormType == 0;
  std::wstring file = path;
  if (converted) {
    // The older chip family's BLF is converted into AbsBlfTemp first and the copy parsed.
    Parser.SetBlfPath(path);
    // The path has to be set before the conversion: the converter is given this builder, and its
    // result is then read from ConvertedBlfPath.
    MakeConvertedBlfPath(path);
    if (!ConvertOldBlf2New(*this, path)) {
      PrintLog(L"\nConvertOldBlf2New failed....\n");
      return false;
    }
    file = ConvertedBlfPath;
    if (!Parser.ParseBlfFile(file, ForDownload, parseSignatureData, parseDtimKeys)) {
      PrintLog(L"ParseBlfFile failed for zelk92x\n");
      return false;
    }
    OldFormatBlfPath = path;
  } else {
    if (AbsoluteCopy) {
      MakeAbsoluteBlfCopyPath(path);
      if (AbsoluteCopyPath != path) Parser.ReleaseBlfBuffer();
      file = AbsoluteCopyPath;
    }
    if (!Parser.ParseBlfFile(file, ForDownload, parseSignatureData, parseDtimKeys)) {
      PrintLog(L"Parse blf failed:%s\n", file.c_str());
      return false;
    }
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
  // Recomputed for each BLF: one package with type code 'r' is enough to set it. It later makes
  // GenerateTim prepare vendor files and Initilizeparameter fill SetOption1.
  VendorDdr = false;
  for (CErdBase* package : MainDescriptor.GetExtendedReservedData().GetPackages())
    if (package && package->GetTypeCode() == 'r') VendorDdr = true;
  PrintStdout(L"\nProcessBLF return.....\n");
  // The areas are copied because ClearEraseOnlyAreas deletes the builder's elements, while the
  // parser goes on holding its own.
  for (const EraseOnlyArea* area : Parser.GetEraseOnlyAreas()) EraseOnlyAreas.push_back(new EraseOnlyArea(*area));
  // The type found by the full parse replaces the one read before it. For a converted file the
  // next block overrides it again, so that order matters.
  PlatFormType = Parser.GetParsedPlatFormType();
  if (converted) {
    // The older family's FBF headers; the converted file names no production mode, so none is
    // kept from an earlier BLF.
    PlatFormType = kPlatformZelk92x;
    ProductionMode = 0;
    Settings.ProductionMode = 0;
  }
  if (!Parser.GetFlashType(FlashFamilyType, Settings.FlashFamily)) {
    PrintLog(L"Get flash type failed.\n");
    return false;
  }
  PrintStdout(L"\nProcessBLF return.....\n");
  return true;
}

// Takes only the signature record and the DSA key from a separate BLF; the rest of MainDescriptor
// stays as ProcessBLF left it. This one therefore runs after ProcessBLF, which would overwrite
// both.
bool CPackageBuilder::ProcessTimDSInfo(const std::wstring& dsBlfPath) {
  if (!Parser.ParseBlfDSAInfo(dsBlfPath)) {
    PrintLog(L"Process Tim Digital Signature Public Key Failed.");
    return false;
  }
  CTimDescriptor& parsed = Parser.GetTimDescriptor();
  MainDescriptor.SetSignatureRecord(parsed.GetSignatureRecord());
  // Cloned so that the parser's descriptor and MainDescriptor do not share one key object. A file
  // without a key passes null on.
  CKey* key = parsed.GetDigitalSignature().GetDsaKey();
  MainDescriptor.GetDigitalSignature().SetDsaKey(key ? key->Clone() : nullptr);
  return true;
}

// Works like ProcessTimDSInfo, but for the DTIM key alone. A failed parse leaves the key in
// MainDescriptor unchanged.
bool CPackageBuilder::ProcessDTimKeyInfo(const std::wstring& dtimKeyBlfPath) {
  if (!Parser.ParseBlfDTIMKeyInfo(dtimKeyBlfPath)) {
    PrintLog(L"Process DTim Key Data File Failed.");
    return false;
  }
  CKey* key = Parser.GetTimDescriptor().GetDtimKey();
  MainDescriptor.SetDtimKey(key ? key->Clone() : nullptr);
  return true;
}

// Fills the host's record from the settings and the current FBF sets. Without a record there is
// nothing to fill, which counts as success. It replaces image paths in Settings by store names, so
// it expects the BLF's paths there: a name that is already obm_h.bin would become obm_h_h.bin.
bool CPackageBuilder::Initilizeparameter() {
  PrintStdout(L"\nInitializing parameter.....\n");
  InstanceParams* r = CurrentRecord;
  if (!r) return true;
  ClearFbfSets(r);
  if (UploadMode) {
    PrintStdout(L"Initializing Upload Info parameter.....\n");
    // The bit is added to the command and the other bits stay. The download branch at the end
    // assigns the whole word instead, which drops an upload bit left from before.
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
      // The two options carry the number of sets in the whole list, not the index of this one, so
      // each record added here gets the same values.
      if (VendorDdr) info->SetOption1 = uint32_t(FbfSets.size());
      if (EmmcImageLists) info->SetOption2 = uint32_t(EmmcFbfSets.size());
      // The unique_ptr keeps the record until the list has accepted it, so the throw frees it.
      // Releasing it earlier would leak it on failure.
      if (!ParamListPushBack(r->FbfSetList, info.get())) throw std::bad_alloc();
      info.release();
    }
  }
  // The names under which the image steps stored these images in the store. A record the host
  // keeps for its whole run gets new texts per download: the old ones are freed.
  auto storeName = [&](const std::wstring& path) {
    // Folder and last extension are dropped: C:\img\obm.bin gives obm_h.bin and a.b.bin gives
    // a.b_h.bin. A name without a dot just gets the ending.
    std::wstring name = FileNamePart(path);
    size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos) name.erase(dot);
    return TempPath(name + L"_h.bin");
  };
  if (!Settings.DkbImagePath.empty()) {
    Settings.DkbImagePath = TempPath(L"Dkb.bin");
    ReplaceText(r->DkbImageFile, platform::WideToUtf16(Settings.DkbImagePath));
  }
  // The DKB TIM and OBM texts are written even when empty, which removes those of an earlier
  // download. The WTM and TZII texts are written only when the path is set.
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
  // EraseAllFlash 1 and 2 select different bits, so the two erase commands never occur together,
  // and another value selects neither. The bad block table bit is independent of them.
  r->Command = (EraseAllFlash == 1 ? kCommandEraseAll : 0) | (ResetBbt ? kCommandResetBbt : 0) |
               (EraseAllFlash == 2 ? kCommandEraseAllAndDownload : 0);
  return true;
}

namespace {

// The ID_Name of the header image of a TIM type; a text no ID_Name equals for other types.
std::wstring TimHeaderIdName(uint32_t type) {
  switch (type) {
    // Types 1 and 5 share one name, so the name alone does not tell the TIM from the recovery TIM.
    // Callers compare GetTimIncluded() as well. As 5 is taken by the recovery TIM, TIM4 has type
    // 6.
    case 1:
    case 5:
      return L"TIMH";
    case 2:
      return L"TIM1";
    case 3:
      return L"TIM2";
    case 4:
      return L"TIM3";
    case 6:
      return L"TIM4";
    default:
      return platform::FormatW(L"0x%08X", type + 0x54494D37u);
  }
}

[[noreturn]] void PrintAndThrow(const std::wstring& text) {
  // The text goes through "%s" because it may hold a path, and a percent sign in it must not be
  // read as a format.
  PrintStdout(L"%s", text.c_str());
  throw CPlinthorexception(text);
}

// Appends a copy of the image to the list, as the next image of the entry before it.
void AppendChained(ImageList& list, const CImageDescription& image) {
  auto* copy = new CImageDescription(image);
  // The link is set before the push, while back() is still the preceding image. After it, the new
  // copy would point to itself.
  if (!list.empty()) list.back()->SetNextIdName(copy->GetIdName());
  list.push_back(copy);
}

void EndChain(ImageList& list) {
  // A copy still carries the next name it had in the BLF, which may belong to an image outside
  // this list. The last one therefore gets the end value; an empty list is left alone.
  if (!list.empty()) list.back()->SetNextIdName(L"0xFFFFFFFF");
}

// `out` := the main descriptor with copies of the list as its images.
void DescriptorWithImages(CTimDescriptor& out, const CTimDescriptor& main, const ImageList& images) {
  // The whole descriptor is copied first for its header, keys and reserved data, then its images
  // are exchanged. NumImages has to follow, as it would otherwise still count all images of the
  // BLF.
  out = main;
  out.ClearImages();
  out.SetImages(images);
  out.GetTimHeader().NumImages = uint32_t(images.size());
}

}  // namespace

// Builds the descriptor of a single TIM type in `out`. TimImages[0] is appended to and not
// cleared, so it must be empty on entry if `out` is to hold this type only. A missing image file
// or header ends the call by exception.
bool CPackageBuilder::PrepareTimImgList(uint32_t type, CTimDescriptor& out) {
  const std::wstring header = TimHeaderIdName(type);
  bool found = false;
  ImageList& list = TimImages[0];
  for (CImageDescription* image : MainDescriptor.GetImages()) {
    if (image->GetTimIncluded() != int32_t(type)) continue;
    bool isHeader = image->GetIdName() == header;
    found = found || isHeader;
    // The header image is the TIM itself, so its file need not exist yet. The others are content
    // the TIM describes and must be on disk.
    if (!isHeader && !FileExists(image->GetImagePath()))
      PrintAndThrow(platform::FormatW(L"file %s is not exist but it is included in Tim\n", image->GetImagePath().c_str()));
    AppendChained(list, *image);
  }
  EndChain(list);
  if (!found) PrintAndThrow(L"TIMH file is not included but it is enable!\n");
  DescriptorWithImages(out, MainDescriptor, list);
  if (type != 1 && type != 5) {
    // TIM1 to TIM4 carry no reserved data.
    out.GetTimHeader().SizeOfReserved = 0;
    out.GetExtendedReservedData().Clear();
    for (CReservedPackageData* package : out.GetReservedPackages()) delete package;
    out.GetReservedPackages().clear();
  }
  return true;
}

// Makes a descriptor with one header entry and one entry per FBF file, all modelled on the BLF's
// TIMH image. FbfFileCounter must be final before the call, since it decides the number and the
// names of the entries.
bool CPackageBuilder::PrepareFBFTimImgList(CTimDescriptor& out, const std::wstring& outputFolder) {
  PrintStdout(L"\nCreating TIM for FBF....\n");
  out = MainDescriptor;
  ClearImageList(FbfImages);
  const CImageDescription* tim = nullptr;
  for (const CImageDescription* image : MainDescriptor.GetImages()) {
    if (image->GetIdName() == L"TIMH" && image->GetTimIncluded() == 1) {
      tim = image;
      break;
    }
  }
  // Without the TIM there is nothing to take the entries' fields from.
  if (!tim) PrintAndThrow(L"The BLF has no TIMH image included in TIM 1: no FBF TIM can be made.\n");
  const int32_t n = FbfFileCounter;
  auto* header = new CImageDescription(*tim);
  // The link from the header is set here by number, depending on whether one or several FBF files
  // follow. fbfEntry does not touch it when it adds the first entry.
  header->SetNextImageId(n > 1 ? L"0x46424630" : L"0x46424644");
  header->SetFlashEntryAddress(L"0xFFFFFFFF");
  header->SetImagePath(platform::FormatW(L"%s\\%s", outputFolder.c_str(), L"FBF_timheader.bin"));
  header->SetImageSizeToHashValue(0xFFFFFFFF);
  FbfImages.push_back(header);
  auto fbfEntry = [&](const std::wstring& idName, const std::wstring& path) {
    // With only the header in the list there is no link to set. From the second FBF entry on, the
    // one before is made to point to the new one.
    if (FbfImages.size() > 1) FbfImages.back()->SetNextIdName(idName);
    FbfImages.push_back(NewFbfTimEntry(*tim, idName, path));
  };
  if (n == 1) {
    fbfEntry(L"FBFD", platform::FormatW(L"%s\\%s.bin", outputFolder.c_str(), L"FBF"));
  } else {
    // Three files give the entries FBF0, FBF1 and FBF2 with FBF0.bin, FBF1.bin and FBF2.bin. A
    // single file takes the branch above and has no digit in its name.
    for (int32_t k = 0; k < n; ++k)
      fbfEntry(platform::FormatW(L"%s%d", L"FBF", k), platform::FormatW(L"%s\\%s%d.bin", outputFolder.c_str(), L"FBF", k));
  }
  EndChain(FbfImages);
  DescriptorWithImages(out, MainDescriptor, FbfImages);
  PrintStdout(L"Complete to Prepare FBF TIM Images List....\n\n");
  return true;
}

// The loop runs on after a match, so with several matching images the last one's path is returned.
// Without a match `path` keeps the caller's value. The disk is not looked at.
bool CPackageBuilder::FindDTimFileByType(uint32_t type, std::wstring& path) {
  const std::wstring header = TimHeaderIdName(type);
  bool found = false;
  for (CImageDescription* image : MainDescriptor.GetImages()) {
    if (image->GetTimIncluded() == int32_t(type) && image->GetIdName() == header) {
      path = image->GetImagePath();
      found = true;
    }
  }
  return found;
}

// Sorts the images into the requested TIM lists in one pass and makes a descriptor from each.
// Lists that are not requested keep their content. A missing TIMH image throws for the first two
// TIMs; the third has no such check.
bool CPackageBuilder::PrepareTimIncludedLists(bool hasTim, bool hasRecoveryTim, bool hasSecondRecoveryTim) {
  const bool flags[3] = {hasTim, hasRecoveryTim, hasSecondRecoveryTim};
  if (!hasTim && !hasRecoveryTim && !hasSecondRecoveryTim) return true;
  for (int i = 0; i < 3; ++i)
    if (flags[i]) ClearImageList(TimImages[i]);
  for (CImageDescription* image : MainDescriptor.GetImages()) {
    bool timh = image->GetIdName() == L"TIMH";
    if (hasTim && image->GetTimIncluded() == 1) {
      AppendChained(TimImages[0], *image);
      if (timh) TimIncluded1 = true;
    }
    if (hasRecoveryTim && image->GetTimIncluded() == 5) {
      AppendChained(TimImages[1], *image);
      if (timh) TimIncluded2 = true;
    }
    // This list goes by partition number and not by TIM type. An image with TIM type 1 in
    // partition 3 therefore lands in two lists, each with its own copy and its own link.
    if (hasSecondRecoveryTim && image->GetPartitionNumber() == 3) AppendChained(TimImages[2], *image);
  }
  for (ImageList& list : TimImages) EndChain(list);
  if (hasTim && !TimIncluded1) PrintAndThrow(L"TIMH file is not included but it is enable!\n");
  if (hasRecoveryTim && !TimIncluded2) PrintAndThrow(L"TIMH Recovery file is not included but it is enable!\n");
  CTimDescriptor* descriptors[3] = {&TimDescriptor, &RecoveryTimDescriptor, &SecondRecoveryTimDescriptor};
  for (int i = 0; i < 3; ++i) {
    if (!flags[i]) continue;
    Trusted = Parser.GetBlfTextFields().Trusted;
    SkipTimBuilder = Parser.GetBlfTextFields().SkipTimBuilder;
    DescriptorWithImages(*descriptors[i], MainDescriptor, TimImages[i]);
  }
  return true;
}

// In single FBF mode no TIM is built and the call succeeds at once. Otherwise failures leave by
// exception, so a normal return means that each TIM present was built.
bool CPackageBuilder::GenerateTim() {
  PrintStdout(L"\nGenerateTim.....\n");
  if (SingleFbfMode) return true;
  SkipTimBuilder = Parser.GetBlfTextFields().SkipTimBuilder;
  if (!PrepareTimIncludedLists(HasTim, HasRecoveryTim, HasSecondRecoveryTim))
    PrintAndThrow(L"Prepare Tim included list failed!\n");
  CTimDescriptor* descriptors[3] = {&TimDescriptor, &RecoveryTimDescriptor, &SecondRecoveryTimDescriptor};
  const bool present[3] = {HasTim, HasRecoveryTim, HasSecondRecoveryTim};
  // A TIM goes beside its BLF when that folder can be written, else into the store.
  for (CTimDescriptor* d : descriptors) {
    for (CImageDescription* image : d->GetImages()) {
      if (image->GetIdName().find(L"TIMH") == std::wstring::npos) continue;
      const std::wstring path = image->GetImagePath();
      const std::wstring folder = GetParentFolder(path);
      if (IsFolderWritable(folder.c_str(), true)) {
        // A read-only file of an earlier run would block the new TIM from being written, so it is
        // removed first.
        if (FileExists(path) && IsReadOnlyFile(path)) {
          PrintStdout(L"delete read-only file: %s\n", path.c_str());
          DeleteFileForce(path);
        }
      } else {
        PrintStdout(L"Dircetory have not written permission: %s.\n", folder.c_str());
        std::wstring name = path;
        // The text is cut in place inside the string's buffer. name.size() does not follow, which
        // is why the result is read through c_str() and not as a string.
        StripFolderPart(name.data());
        const std::wstring target = TempPath(name.c_str());
        // The file is there for the checks that look for it on disk; the TIM goes to the store.
        if (FILE* f = plinthor::OpenFile(target, "wb")) std::fclose(f);
        // The BLF's own entry follows, so that the FBF carries the TIM built here and not the
        // file that lay beside the BLF.
        for (CImageDescription* own : MainDescriptor.GetImages())
          if (own->GetIdName() == image->GetIdName() && own->GetImagePath() == image->GetImagePath())
            own->SetImagePath(target);
        // Changed last, because the loop above finds the matching BLF entry by comparing with the
        // old path.
        image->SetImagePath(target);
      }
    }
  }
  CImageBuilder builder(SkipTimBuilder);
  for (int i = 0; i < 3; ++i) {
    if (!present[i]) continue;
    CTimDescriptor& d = *descriptors[i];
    std::unique_ptr<CErdBase> gpp;
    uint32_t gppSize = 0;
    // The package is taken out for the build only. With SizeOfReserved 100 and a package of 40
    // bytes, the build sees 60, and 100 is restored afterwards.
    if (PlatFormType == 14) {
      // Platform 14 builds its TIM files without the GPP initialization package.
      auto& packages = d.GetExtendedReservedData().GetPackages();
      for (auto it = packages.begin(); it != packages.end(); ++it) {
        if (*it && (*it)->GetTypeCode() == 'p') {
          // The unique_ptr owns the package while it is out of the list, so an exception from the
          // build still frees it.
          gpp.reset(*it);
          gppSize = gpp->PackageSize();
          packages.erase(it);
          d.GetTimHeader().SizeOfReserved -= gppSize;
          break;
        }
      }
    }
    bool built = builder.BuildBinFile(HostFolder(), d, uint32_t(Settings.Is64BitAddress), PlatFormType, SingleFbfMode,
                                      Trusted, false);
    // Restored before the result is examined, so the descriptor is complete again on failure too.
    // The package returns at the end of the list, not at its former place.
    if (gpp) {
      d.GetTimHeader().SizeOfReserved += gppSize;
      d.GetExtendedReservedData().GetPackages().push_back(gpp.release());
    }
    if (!built) {
      if (i == 0) {
        PrintStdout(L"BuildBinFile for TIM return false\n");
        throw CPlinthorexception(L"BuildBinFile for TIM failed");
      }
      PrintStdout(L"BuildBinFile for recovery TIM return false\n");
      throw CPlinthorexception(L"BuildBinFile for recovery TIM return false");
    }
    // Runs once for each TIM that was built, after its file has been written.
    if (VendorDdr && !PrepareforVendorTimFiles(d)) {
      PrintStdout(L"BuildBinFile for TIM return false\n");
      throw CPlinthorexception(L"PrepareforVendorTimFiles for TIM failed");
    }
  }
  PrintStdout(L"\nGenerateTim  Successfully.....\n");
  return true;
}

bool CPackageBuilder::GenerateTIMImgBin() {
  PrintStdout(L"\nGenerating image bin ....\n");
  // The order of the tests matters: in single FBF mode or without a main TIM, GenerateTim is not
  // called at all. The DTIM step for platform types from 7 on runs in those cases as well.
  if (SingleFbfMode || !HasTim || GenerateTim()) {
    if (PlatFormType >= 7 && !HandleDTIMFiles()) throw CPlinthorexception(L"HandleDTIMFiles failed\n");
    return true;
  }
  return false;
}

CPackageBuilder& GetPackageBuilder() {
  GetPackageStore();  // made first, so that it ends after the builder
  static CPackageBuilder builder;
  return builder;
}

void CPackageBuilder::SetNTimBlfWorkFolder(const std::wstring& folder) {
  // A path that is not a folder is ignored without a message, and the parser keeps the key data
  // path it had.
  if (IsFolder(folder)) NTimBlfParser.SetKeyDataPath(folder);
}
