// The exports on the road of a download: the instance record, the mode, reading a BLF,
// unpacking a download package, preparing with an FBF or for an upload, and the erase flag of
// the prepared FBF files.
#include <cstring>
#include <list>
#include <vector>

#include "export_frame.h"
#include "platform/utf.h"
#include "platform/winformat.h"
#include "plinthor/blf/blf_parser.h"
#include "plinthor/builder/fbf_sets.h"
#include "plinthor/builder/instance_params.h"
#include "plinthor/model/tim_layout.h"
#include "plinthor/store/package_reader.h"
#include "plinthor/util/byte_order.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/sevenzip.h"

using namespace plinthor;

namespace {

constexpr size_t kMasterHeaderSize = 76;
constexpr size_t kDeviceHeaderSize = 1804;  // 244 bytes and 30 image entries of 52 bytes
constexpr size_t kEraseAllOffset = 68;
// The TIM versions whose image entries the erase-flag rewrite knows: the model's ranges from
// 0x30101 up to 0x305FF.
constexpr uint32_t kOldestTimVersion = 0x30101;
constexpr uint32_t kNewestTimVersion = 0x305FF;

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

// The images a record's sets name: entries of an image store file when the store names them
// (the road of ReadBLF leaves its TIMs and FBFs there; a download package's record names the
// entries of its own store), files on disk otherwise. One image is open at a time.
class SetImages {
 public:
  explicit SetImages(const std::wstring& storeFile) : StorePath(storeFile) {
    std::list<std::wstring> names;
    HasStore = FileExists(storeFile) && Reader.LoadDirectory(storeFile, names);
  }
  SetImages(const SetImages&) = delete;
  SetImages& operator=(const SetImages&) = delete;
  ~SetImages() { Close(); }

  bool Open(const std::wstring& name, bool forWriting) {
    Close();
    InStore = HasStore && Reader.GetSegmentTable(name, Table);
    Name = name;
    if (InStore) {
      if (forWriting) File = OpenImageStoreFile(StorePath, "rb+");
      if (!forWriting || File) return true;
    } else {
      File = OpenFile(name, forWriting ? "rb+" : "rb");
      if (File) return true;
    }
    PrintLog(L"Open file failed:%s", name.c_str());
    return false;
  }
  int64_t Length() const { return InStore ? int64_t(Table.Length()) : StreamLength(File); }
  bool ReadAt(int64_t offset, void* buffer, size_t size) {
    if (offset < 0 || offset + int64_t(size) > Length()) return false;
    if (!InStore) return fseeko(File, offset, SEEK_SET) == 0 && std::fread(buffer, 1, size, File) == size;
    // A plain entry's read answers 1 for the whole piece, a segmented one the bytes read.
    return Reader.Seek(Name, uint32_t(offset)) &&
           Reader.Read(Name, buffer, size) == (Table.IsSegmented() ? int(size) : 1);
  }
  // False with a log line when the bytes cannot be written; in a store they must lie in one
  // piece of the entry's own, never in a piece other images share.
  bool WriteAt(int64_t offset, const void* data, size_t size) {
    int64_t at = InStore ? StoreOffset(offset, size) : offset;
    if (at < 0) {
      PrintLog(L"The bytes to rewrite in %s lie in a piece other images share; not written.\n", Name.c_str());
      return false;
    }
    if (!File || fseeko(File, at, SEEK_SET) != 0 || std::fwrite(data, 1, size, File) != size || std::fflush(File) != 0) {
      PrintLog(L"Write file failed:%s", Name.c_str());
      return false;
    }
    return true;
  }
  void Close() { CloseFileIfOpen(File); }

 private:
  // The store file offset of the entry's bytes [offset, offset + size), or -1.
  int64_t StoreOffset(int64_t offset, size_t size) const {
    if (!Table.IsSegmented()) return int64_t(Table.Start1) + offset;
    const struct {
      uint32_t start, end;
      bool shared;
    } pieces[] = {{Table.Start1, Table.End1, false}, {Table.Start2, Table.End2, true}, {Table.Start3, Table.End3, false}};
    int64_t logical = 0;
    for (const auto& p : pieces) {
      int64_t length = p.end > p.start ? int64_t(p.end - p.start) : 0;
      if (offset >= logical && offset + int64_t(size) <= logical + length)
        return p.shared ? -1 : int64_t(p.start) + (offset - logical);
      logical += length;
    }
    return -1;
  }

  PackageReader Reader;
  std::wstring StorePath;
  bool HasStore = false;
  bool InStore = false;
  std::wstring Name;
  SegmentTable Table;
  FILE* File = nullptr;
};

// The FBF ID of a set: the ID of the last image of the set's TIM. False with a log line when a
// file cannot be opened or the TIM cannot be read; `found` tells whether the set has a TIM.
bool FindSetFbfId(SetImages& images, const std::vector<std::wstring>& files, bool& found, uint32_t& fbfId) {
  found = false;
  for (const std::wstring& name : files) {
    if (!images.Open(name, false)) return false;
    uint8_t header[kTimHeaderSize];
    if (!images.ReadAt(0, header, sizeof header) || Le32(header + 4) != kTimIdentifier) continue;
    uint32_t version = Le32(header);
    const TimVersionLayout& layout = FindTimVersionLayout(version);
    if (version < kOldestTimVersion || version > kNewestTimVersion) {
      PrintLog(L"Tim version errro.0x%x\n", version);
      return false;
    }
    uint32_t numImages = Le32(header + 44);
    uint64_t last = kTimHeaderSize + (uint64_t(numImages) - 1) * layout.ImageEntrySize;
    uint8_t id[4];
    // A TIM without images, or shorter than its image table, names no FBF.
    if (numImages == 0 || !images.ReadAt(int64_t(last), id, sizeof id)) {
      PrintLog(L"Tim file %s has no image entry %u.\n", name.c_str(), numImages);
      return false;
    }
    fbfId = Le32(id);
    found = true;
    return true;
  }
  return true;
}

// Rewrites the EraseAll word of the set's FBF header file (the first file beginning with the
// FBF ID); `rewritten` tells whether there was one. A set whose files hold no such file stays
// as it is.
bool RewriteEraseAll(SetImages& images, const std::vector<std::wstring>& files, uint32_t fbfId, bool eraseAll,
                     bool& rewritten) {
  rewritten = false;
  for (const std::wstring& name : files) {
    if (!images.Open(name, true)) return false;
    uint8_t first[4];
    if (!images.ReadAt(0, first, sizeof first) || Le32(first) != fbfId) continue;
    uint8_t master[kMasterHeaderSize];
    if (!images.ReadAt(4, master, sizeof master)) {
      PrintLog(L"FBF file %s is too short for its master header.\n", name.c_str());
      return false;
    }
    // The offset comes from the file: the device header must lie inside it.
    int64_t at = int64_t(Le32(master + 60)) + 4;
    std::vector<uint8_t> device(kDeviceHeaderSize);
    if (!images.ReadAt(at, device.data(), device.size())) {
      PrintLog(L"FBF file %s has no device header at offset %u.\n", name.c_str(), Le32(master + 60));
      return false;
    }
    uint8_t word[4];
    PutLe32(word, eraseAll ? 1 : 0);
    if (!images.WriteAt(at + int64_t(kEraseAllOffset), word, sizeof word)) return false;
    rewritten = true;
    return true;
  }
  return true;
}

// The download preparation of the BLF, then the current record filled from it.
bool PrepareAndFillRecord(CPackageBuilder& b, const std::wstring& blf) {
  if (!b.PreTempForDownload(blf)) {
    PrintLog(L"Failed to prepare temp folder file for ovxdl download\n");
    return false;
  }
  PrintStdout(L"Complete to prepare temp folder file for ovxdl download\n");
  if (!b.Initilizeparameter()) {
    PrintLog(L"Initilizeparameter failed\n");
    return false;
  }
  return true;
}

std::vector<std::wstring> SetFiles(const FbfSetInfo* set) {
  std::vector<std::wstring> files;
  if (!set->ImageFiles) return files;
  for (ParamListNode* n = ParamListFirst(set->ImageFiles); !ParamListAtEnd(set->ImageFiles, n); n = n->Next)
    files.push_back(platform::Utf16ToWide(ParamStringValue(static_cast<ParamString*>(n->Element))));
  return files;
}

}  // namespace

extern "C" {

PLINTHOR_API InstanceParams* MallocInstanceParams(void) {
  return ExportFrame(kUnknownExceptionText, static_cast<InstanceParams*>(nullptr), [] { return NewInstanceParams(); });
}

PLINTHOR_API bool FreeInstanceParams(InstanceParams* params) {
  return ExportFrame(kUnknownExceptionText, true, [&] {
    if (params) {
      ExportBuilder().WorkFolders().ReleaseStore(params);  // the store it names may change now
      DeleteInstanceParams(params);
    }
    return true;
  });
}

PLINTHOR_API bool SetMode(void* context) {
  return ExportFrame(kUnknownExceptionText, true, [&] {
    CPackageBuilder& b = ExportBuilder();
    b.ModePointer = context;
    b.ModeGiven = context != nullptr;
    b.ModeSet = true;
    return true;
  });
}

PLINTHOR_API bool ReadBLF(InstanceParams* params, const char16_t* blfFile) {
  return ExportFrame(kUnknownExceptionText, false, [&] {
    CPackageBuilder& b = ExportBuilder();
    b.Reset();
    b.CurrentRecord = params;
    b.ForDownload = true;
    if (!PathGiven(blfFile)) {
      PrintLog(L"Input Arguments error.");
      return false;
    }
    if (!PrepareAndFillRecord(b, AbsolutePathArgument(blfFile))) return false;
    b.ClearEraseOnlyAreas();
    b.Reset();
    return true;
  });
}

PLINTHOR_API bool DownloadWithPackage(const char16_t* packageFile, InstanceParams* params) {
  return ExportFrame(kUnknownExceptionText, false, [&] {
    if (!packageFile || !params) {
      PrintLog(L"Input Arguments error.");
      return false;
    }
    CPackageBuilder& b = ExportBuilder();
    std::wstring package = AbsolutePathArgument(packageFile);
    if (!FileExists(package)) {
      MessageBoxPrintf(L"Download package \"%s\" don't exist,please check.", package.c_str());
      return false;
    }
    if (!Contains(package, L".zip") && !Contains(package, L".rar")) {
      MessageBoxPrintf(L"File format error,please input \".zip\" or \".rar\" compressed file.");
      return false;
    }
    std::wstring folder = platform::FormatW(L"%s\\TmpDownloadPackage", b.HostFolder().c_str());
    // The unpacked package a live record of another program names is never replaced under it.
    if (!b.WorkFolders().HoldStore(params)) {
      MessageBoxPrintf(L"The work folder %s is in use: another program prepared a download there and still holds it.\n",
                       folder.c_str());
      return false;
    }
    if (FileExists(folder)) DeleteTempFolder(folder, true);
    if (!RunSevenZipExtract(package, folder)) {
      PrintLog(L"Extrace error from %s to %s!", package.c_str(), folder.c_str());
      return false;
    }
    b.WorkFolders().SetPackageFolder(folder);
    std::wstring cfg = platform::FormatW(L"%s\\cfg.ini", folder.c_str());
    if (!FileExists(cfg)) {
      MessageBoxPrintf(L"file %s is not exist\n", cfg.c_str());
      return false;
    }
    std::wstring store = platform::FormatW(L"%s\\BinFile.bin", folder.c_str());
    if (!FileExists(store)) {
      MessageBoxPrintf(L"absent file \"%s\",please check.\n", store.c_str());
      return false;
    }
    ReplaceText(params->BinFilePath, platform::WideToUtf16(store));
    {
      // The sets of an earlier package name files of a folder that is gone now. A store that
      // cannot be read gives no FBF sets: the download cannot go on.
      ClearFbfSets(params);
      PackageReader reader;
      std::list<std::wstring> names;
      if (!reader.LoadDirectory(store, names) || !PrepareFbfSets(reader, *params, std::move(names))) {
        PrintLog(L"Read package image file %s failed: %s\n", store.c_str(), reader.LastError().c_str());
        return false;
      }
    }
    CBlfParser cfgReader;
    const wchar_t* section = L"DownloadPackageCfg";
    std::wstring version = cfgReader.GetBlfString(section, L"CfgVersion", L"", cfg);
    if (!Contains(version, L"V1.3")) {
      MessageBoxPrintf(
          L"Your Download package is not match with tool ,please use new makedownloadpackage tool to make "
          L"downloadpackage for download \n");
      return false;
    }
    cfgReader.GetBlfInt(section, L"FbfSetNum", cfg.c_str(), 0);
    cfgReader.GetBlfInt(section, L"DDRVendorTypeNum", cfg.c_str(), 0);
    cfgReader.GetBlfInt(section, L"FlashTypeNum", cfg.c_str(), 1);
    params->PlatFormType = cfgReader.GetBlfInt(section, L"PlatFormType", cfg.c_str(), -1);
    params->FlashPageSize = uint32_t(cfgReader.GetBlfInt(section, L"FlashPageSize", cfg.c_str(), 0));
    params->FlashFamilyType = uint32_t(cfgReader.GetBlfInt(section, L"FlashFamilyType", cfg.c_str(), 0));
    params->Command = uint32_t(cfgReader.GetBlfInt(section, L"Command", cfg.c_str(), 0));
    params->ProductionMode = uint32_t(cfgReader.GetBlfInt(section, L"ProductionMode", cfg.c_str(), 0));
    return true;
  });
}

PLINTHOR_API bool PrepareDownloadWithFBF(InstanceParams* params, const char16_t* blfFile, const char16_t* path3,
                                         const char16_t* path4) {
  return ExportFrame(kUnknownExceptionText, false, [&] {
    CPackageBuilder& b = ExportBuilder();
    b.Reset();
    if (!FileExists(b.TempFolder())) CreateFolder(b.TempFolder());
    b.SingleFbfMode = true;
    b.ForDownload = true;
    b.CurrentRecord = params;
    if (!PathGivenAndNotEmpty(path4) || !PathGiven(blfFile)) return false;
    b.FbfFilePath = AbsolutePathArgument(path4);
    if (!PathGivenAndNotEmpty(blfFile)) return false;
    std::wstring blf = AbsolutePathArgument(blfFile);
    b.BlfPath = blf;
    if (!PathGivenAndNotEmpty(path3)) return false;
    b.PreparationBlfPath = AbsolutePathArgument(path3);
    if (!PrepareAndFillRecord(b, blf)) return false;
    b.Reset();
    return true;
  });
}

PLINTHOR_API bool PrepareUpload(InstanceParams* params, const char16_t* uploadCfgFile) {
  return ExportFrame(kUnknownExceptionText, false, [&] {
    CPackageBuilder& b = ExportBuilder();
    b.Reset();
    b.CurrentRecord = params;
    if (!PathGiven(uploadCfgFile)) {
      PrintLog(L"Input Arguments error.");
      return false;
    }
    std::wstring path = AbsolutePathArgument(uploadCfgFile);
    if (b.PreforUpload(path)) {
      PrintStdout(L"Complete to  prepare Upload area information\n");
      return true;
    }
    PrintLog(L"Failed to prepare Upload area information\n");
    return false;
  });
}

PLINTHOR_API bool SetEraseFlashStatus(InstanceParams* params, bool eraseAll) {
  return ExportFrame(kUnknownExceptionText, false, [&] {
    if (!params) {
      PrintLog(L"Input Arguments error.");
      return false;
    }
    if (!params->FbfSetList) return true;
    // A package's record names its own store; a record of the download road, the library's.
    SetImages images(params->BinFilePath ? platform::Utf16ToWide(std::u16string(params->BinFilePath))
                                         : ExportBuilder().TempFolder() + L"\\BinFile.bin");
    int index = 0;
    for (ParamListNode* n = ParamListFirst(params->FbfSetList); !ParamListAtEnd(params->FbfSetList, n);
         n = n->Next, ++index) {
      std::vector<std::wstring> files = SetFiles(static_cast<const FbfSetInfo*>(n->Element));
      bool found = false;
      uint32_t fbfId = 0;
      if (!FindSetFbfId(images, files, found, fbfId)) return false;
      if (!found) {
        // Without its TIM a set names no FBF file; another set's ID would pick a wrong one.
        PrintLog(L"FBF set %d has no TIM file; its FBF files stay as they are.\n", index);
        continue;
      }
      bool rewritten = false;
      if (!RewriteEraseAll(images, files, fbfId, eraseAll, rewritten)) return false;
      if (!rewritten) continue;
      if (eraseAll) params->Command |= kCommandEraseAll;
      else params->Command &= ~kCommandEraseAll;
    }
    return true;
  });
}

PLINTHOR_API int GetEraseFlashStatus(const InstanceParams* params) {
  return ExportFrame(kUnknownExceptionText, 0, [&] { return params ? int(params->Command & kCommandEraseAll) : 0; });
}

}  // extern "C"
