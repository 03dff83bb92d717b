// The package-making and FBF exports: download packages, FBF files, TIM and NTIM headers, web
// and over-the-air FBFs, and RND files.
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <vector>

#include "export_frame.h"
#include "package_cfg.h"
#include "platform/utf.h"
#include "platform/winformat.h"
#include "plinthor/blf/blf_parser.h"
#include "plinthor/builder/instance_params.h"
#include "plinthor/builder/rnd_file.h"
#include "plinthor/model/tim_layout.h"
#include "plinthor/tim/image_builder.h"
#include "plinthor/util/byte_order.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/util/sevenzip.h"

using namespace plinthor;

namespace {

// The TIM versions whose image entries the package maker reads: the model's ranges from
// 0x30101 up to 0x305FF.
constexpr uint32_t kOldestTimVersion = 0x30101;
constexpr uint32_t kNewestTimVersion = 0x305FF;

const wchar_t kPackageSection[] = L"DownloadPackageCfg";

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

// Works on a terminated copy, because StripFolderPart edits the buffer it is given in place.
std::wstring FileName(const std::wstring& path) {
  std::vector<wchar_t> buffer(path.begin(), path.end());
  buffer.push_back(L'\0');
  StripFolderPart(buffer.data());
  return buffer.data();
}

// A null path gives an empty name, so a cfg.ini line built from it keeps its key and has no value.
std::wstring FileName(const char16_t* path) {
  return path ? FileName(platform::Utf16ToWide(std::u16string_view(path, platform::Utf16Length(path)))) : L"";
}

bool PlatformIn(int32_t type, std::initializer_list<int32_t> types) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// A folder argument the caller left out arrives as an empty text: the web/OTA maker then has no
// folder.
bool DoFBFMakefileforWebUpgradeStep(CPackageBuilder& b, const std::wstring& blf, const std::wstring& split,
                                    const std::wstring& oldFolder, const std::wstring& newFolder) {
  return b.DoFBFMakefileforWebUpgrade(blf.c_str(), split.c_str(), oldFolder.c_str(), newFolder.c_str());
}
bool DoBSDiffFBFMakefileforWebUpgradeStep(CPackageBuilder& b, const std::wstring& path, const std::wstring& split,
                                          const std::wstring& oldFolder, const std::wstring& newFolder,
                                          int fragmentSize, int flashAddress, bool windowedSearch) {
  // The C interface carries the flash address as a signed int. The cast brings back addresses from
  // 0x80000000 up, which arrive as negative numbers: -2147483648 becomes 0x80000000.
  return b.DoBSDiffFBFMakefileforWebUpgrade(path.c_str(), split.c_str(), oldFolder.c_str(), newFolder.c_str(),
                                            fragmentSize, uint32_t(flashAddress), windowedSearch);
}

// The instance record an export owns for the length of its call; the builder points at it only
// meanwhile.
class PrivateRecord {
 public:
  // The record is initialised before the builder can see it. The builder must outlive this object,
  // which keeps a reference to it.
  explicit PrivateRecord(CPackageBuilder& b) : B(b) {
    InitInstanceParams(&Record);
    B.CurrentRecord = &Record;
  }
  ~PrivateRecord() { Release(); }
  // Takes the record away from the builder before its contents are released, so that the builder
  // is not left pointing at a dead record. A CurrentRecord that was set to another record
  // meanwhile is left alone. After an explicit call the destructor runs this a second time on the
  // same record.
  void Release() {
    if (B.CurrentRecord == &Record) B.CurrentRecord = nullptr;
    B.WorkFolders().ReleaseStore(&Record);
    ReleaseInstanceParams(&Record);
  }
  InstanceParams Record{};

 private:
  CPackageBuilder& B;
};

// A folder the FBF maker may delete: not the host program's folder or a folder above it, and
// not the temp folder it moves there.
bool MayReplaceFolder(const CPackageBuilder& b, const std::wstring& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Both sides are made canonical first, so that "..", links and relative parts cannot hide that
  // two spellings name one folder. A path that cannot be resolved counts as not replaceable.
  fs::path target = fs::weakly_canonical(NativeFilePath(folder), ec);
  if (ec || target.empty()) return false;
  for (const std::wstring& kept : {b.HostFolder(), b.TempFolder()}) {
    fs::path k = fs::weakly_canonical(NativeFilePath(kept), ec);
    if (ec) return false;
    // The path from the output folder to the kept folder tells how they lie. For output C:\Tool
    // and kept C:\Tool\Temp it is "Temp", and for two equal folders it is ".", so both are
    // refused. For output C:\Tool\Out and kept C:\Tool it is "..", which is allowed, as is an
    // empty result, where no relative path exists.
    auto rel = k.lexically_relative(target);
    if (!rel.empty() && *rel.begin() != "..") return false;  // the same folder or one above it
  }
  return true;
}

// What an existing output path of the FBF maker may be: nothing yet, or a folder that an earlier
// FBF maker left (empty, or holding its image store). Anything else is refused with its text
// before the preparation, so no file of the caller's is ever deleted: a file (the BLF itself,
// say), a link, a folder of the caller's, or a folder that holds the BLF.
std::wstring OutputFolderRefusal(const std::wstring& folder, const std::wstring& blf) {
  namespace fs = std::filesystem;
  // An empty result means that the folder may be used; any other text is the refusal to show. The
  // checks only read the disk.
  std::error_code ec;
  const fs::path target = NativeFilePath(folder);
  // symlink_status does not follow a link, so a link to a folder is not a directory here and is
  // refused below like a file.
  const fs::file_status status = fs::symlink_status(target, ec);
  if (ec || !fs::exists(status)) return L"";
  if (!fs::is_directory(status))
    return platform::FormatW(L"The output folder %s is an existing file or link, not a folder; nothing is changed.\n",
                             folder.c_str());
  fs::path b = fs::weakly_canonical(NativeFilePath(blf), ec);
  fs::path t = fs::weakly_canonical(target, ec);
  if (!ec) {
    // The same test as in MayReplaceFolder, with the BLF as the inner path: D:\out\cfg\a.blf seen
    // from D:\out is cfg\a.blf, so deleting D:\out would take the BLF with it.
    auto rel = b.lexically_relative(t);
    if (!rel.empty() && *rel.begin() != "..")
      return platform::FormatW(L"The output folder %s holds the BLF; choose another.\n", folder.c_str());
  }
  bool empty = true, store = false;
  for (const fs::directory_entry& e : fs::directory_iterator(target, ec)) {
    empty = false;
    // One regular BinFile.bin marks the whole folder as an earlier result, whatever lies beside
    // it. A folder or a link of that name does not count.
    if (e.path().filename() == "BinFile.bin" && e.is_regular_file(ec) && !e.is_symlink(ec)) store = true;
  }
  if (ec || (!empty && !store))
    return platform::FormatW(L"The output folder %s holds files this library did not make; choose another.\n",
                             folder.c_str());
  return L"";
}

// Every entry of a folder, as 7-Zip's "folder\*" would pick them: files and sub-folders.
std::vector<std::wstring> FolderEntries(const std::wstring& folder) {
  namespace fs = std::filesystem;
  // A sub-folder is one entry and is not descended into. A folder that cannot be opened gives an
  // empty list. The sort makes the order independent of the one in which the file system lists its
  // entries.
  std::vector<std::wstring> out;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(NativeFilePath(folder), ec))
    out.push_back(platform::Utf8ToWide(e.path().string()));
  std::sort(out.begin(), out.end());
  return out;
}

// The part of an RND build item's path buffer that holds its text; a buffer without a
// terminator is refused.
std::wstring BufferPath(const PlinthorPathBuffer& buffer) {
  // The scan is bounded by the buffer size, so a buffer without a zero is not read past its end. A
  // result of 1024 means that no terminator was found; a text of 1023 units still passes.
  size_t n = platform::Utf16Length(buffer.Text, PLINTHOR_PATH_UNITS);
  if (n >= PLINTHOR_PATH_UNITS) throw CPlinthorexception(L"An RND item path is not terminated in its buffer.");
  return platform::Utf16ToWide(std::u16string_view(buffer.Text, n));
}

// The closing Reset of the exports that reset whatever happened, in a frame of its own.
void ClosingReset(CPackageBuilder* b) {
  // `b` is null when the export failed before it had a builder. An exception from Reset is shown
  // and ends here, so it cannot change the export's result or leave the C function.
  ExportFrame(kErrorCatchText, false, [&] {
    if (b) b->Reset();
    return true;
  });
}

// The web and over-the-air FBF exports: the builder operation (which resets first), its failure
// line, and the closing Reset.
template <typename Step>
bool WebUpgradeFrame(Step&& step) {
  // Kept outside the body so that the closing Reset still knows the builder after the step has
  // thrown.
  CPackageBuilder* builder = nullptr;
  bool result = ExportFrame(kErrorCatchText, false, [&] {
    builder = &ExportBuilder();
    // The failure line is printed only when the step returns false. A step that throws skips it
    // and is shown in a message box by the frame; both give false.
    if (step(*builder)) return true;
    PrintStdout(L"DoFBFMakefileforWebUpgrade failed.\n");
    return false;
  });
  ClosingReset(builder);
  return result;
}

}  // namespace

namespace plinthor {

// The arguments must match the wide format, as with wprintf. Only a newline at the very end gets
// its CR: "a\n" becomes "a\r\n", while a newline inside the line stays as it is. The files are
// opened in binary mode, so nothing else adds one.
void PackageCfgText::Line(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring line = platform::VFormatW(format, args);
  va_end(args);
  if (!line.empty() && line.back() == L'\n') line.insert(line.size() - 1, 1, L'\r');
  Text += platform::WideToUtf8(line);
}

// Mode "wb" also empties a file that is already there. The close counts towards success.
bool PackageCfgText::Create(const std::wstring& path) {
  FILE* f = OpenFile(path, "wb");
  return f && std::fclose(f) == 0;
}

bool PackageCfgText::Write(const std::wstring& path) const {
  FILE* f = OpenFile(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(Text.data(), 1, Text.size(), f) == Text.size();
  // The close comes first in the condition so that the file is closed after a short write too. Its
  // result matters, because buffered bytes may reach the disk only then.
  return std::fclose(f) == 0 && ok;
}

// Collects the lines from the record and touches no file. After false, `cfg` holds the lines made
// up to the unknown vendor, so the caller must not write it.
bool MakePackageCfg(CPackageBuilder& b, const InstanceParams& r, PackageCfgText& cfg) {
  cfg.Line(L"[%s]\n", kPackageSection);
  cfg.Line(L"%s = %s\n", L"CfgVersion", L"V1.3");
  // The pointers lead into the record's own list, so the record must not be released while they
  // are in use.
  std::vector<const FbfSetInfo*> sets;
  if (r.FbfSetList)
    for (ParamListNode* n = ParamListFirst(r.FbfSetList); !ParamListAtEnd(r.FbfSetList, n); n = n->Next)
      sets.push_back(static_cast<const FbfSetInfo*>(n->Element));
  cfg.Line(L"%s = %d\n", L"FbfSetNum", int(sets.size()));
  // A record without sets writes the counts the reader takes when they are missing.
  cfg.Line(L"%s = %d\n", L"DDRVendorTypeNum", sets.empty() ? 0 : int(sets.front()->SetOption1));
  // Both counts are taken from the first set only and stand for the whole package.
  cfg.Line(L"%s = %d\n", L"FlashTypeNum", sets.empty() ? 1 : int(sets.front()->SetOption2));
  int i = 0;
  for (const FbfSetInfo* set : sets) {
    std::wstring id = platform::Utf16ToWide(ParamStringValue(&set->DDRVendorID));
    // GetDDRVendorName works on one text in both directions: the ID goes in and the name comes
    // back in its place. The copy keeps the ID for its own line.
    std::wstring name = id;
    if (!b.GetDDRVendorName(name)) return false;
    cfg.Line(L"%d_%s = %s\n", i, L"DDRVendorName", name.c_str());
    cfg.Line(L"%d_%s = %s\n", i, L"DDRVendorID", id.c_str());
    cfg.Line(L"%d_%s = %s\n", i, L"FlashInfo", platform::Utf16ToWide(ParamStringValue(&set->FlashInfo)).c_str());
    std::vector<std::wstring> files;
    if (set->ImageFiles)
      for (ParamListNode* n = ParamListFirst(set->ImageFiles); !ParamListAtEnd(set->ImageFiles, n); n = n->Next)
        files.push_back(FileName(platform::Utf16ToWide(ParamStringValue(static_cast<ParamString*>(n->Element)))));
    // The number in front is the set and the one behind is the image. Set 0 with two files gives
    // 0_DDRVendorID_EMMC_ImageNum = 2, then 0_DDRVendorID_EMMC_Image_0 and
    // 0_DDRVendorID_EMMC_Image_1.
    cfg.Line(L"%d_%s_%s = %d\n", i, L"DDRVendorID_EMMC", L"ImageNum", int(files.size()));
    for (size_t j = 0; j < files.size(); ++j)
      cfg.Line(L"%d_%s_%s%d = %s\n", i, L"DDRVendorID_EMMC", L"Image_", int(j), files[j].c_str());
    ++i;
  }
  cfg.Line(L"%s = %s\n", L"DKBbin", FileName(r.DkbImageFile).c_str());
  cfg.Line(L"%s = %s\n", L"DKBTim", FileName(r.DkbTimFile).c_str());
  // The two DKB lines above are always written, but the next three need both a file in the record
  // and a fitting platform. Platform 2 can have OBMFile and WTMFile but no TZIIFile; platform 16
  // can have TZIIFile alone. MakeDownloadPackageWithAllExistImages repeats these platform lists
  // and has to stay in step with them.
  const int32_t p = r.PlatFormType;
  if (r.ObmFile && p == 2) cfg.Line(L"%s = %s\n", L"OBMFile", FileName(r.ObmFile).c_str());
  if (r.WtmFile && PlatformIn(p, {2, 10, 13, 14, 17, 18})) cfg.Line(L"%s = %s\n", L"WTMFile", FileName(r.WtmFile).c_str());
  if (r.TziiFile && PlatformIn(p, {10, 13, 14, 16, 17, 18, 19}))
    cfg.Line(L"%s = %s\n", L"TZIIFile", FileName(r.TziiFile).c_str());
  cfg.Line(L"%s = %d\n", L"PlatFormType", p);
  cfg.Line(L"%s = %d\n", L"FlashFamilyType", int(r.FlashFamilyType));
  cfg.Line(L"%s=%d\n", L"FlashPageSize", int(r.FlashPageSize));
  cfg.Line(L"%s = %d\n", L"ProductionMode", int(r.ProductionMode));
  cfg.Line(L"%s = %d\n", L"Command", int(r.Command));
  return true;
}

}  // namespace plinthor

extern "C" {

// The preparation fills the temp folder and, through the builder's CurrentRecord, the private
// record. The temp folder is then moved to DownloadPackage beside the host program, cfg.ini is
// made there from the record, and the folder is compressed into the package. A failure after the
// move leaves DownloadPackage on disk, and the next call deletes it before its own move.
PLINTHOR_API bool MakeDownloadPackage(const char16_t* blfFile, const char16_t* packageFile) {
  return ExportFrame(kUnknownExceptionText, false, [&] {
    if (!blfFile || !packageFile) {
      PrintStdout(L"Blf file name or download package name is NULL.\n");
      return false;
    }
    {
      // The tool and the BLF must be of one generation; the BLF is read as the caller named it.
      const std::wstring asPassed = PathArgument(blfFile);
      CBlfParser versionReader;
      std::wstring processor = versionReader.GetBlfString(L"TIM_Configuration", L"Processor_Type", L"", asPassed);
      std::wstring version = versionReader.GetBlfString(L"BLF_Version", L"Blf_Version_Number", L"", asPassed);
      // Read from the top, first match wins: a processor text with Zelk1826 needs V3.0.0, one with
      // Zelk1202 or Zelk1802 passes with any BLF version, and any other text, an empty one
      // included, needs V2.2.0.
      bool matched = Contains(processor, L"Zelk1826")                                    ? Contains(version, L"V3.0.0")
                     : Contains(processor, L"Zelk1202") || Contains(processor, L"Zelk1802") ? true
                                                                                           : Contains(version, L"V2.2.0");
      if (!matched) {
        PrintStdout(L"Tool version is not matched with blf version.\n");
        return false;
      }
    }
    CPackageBuilder& b = ExportBuilder();
    b.Reset();
    // Must stand before the preparation, which needs a current record. Its destructor releases the
    // record on every early return and throw below.
    PrivateRecord record(b);
    if (IsFolder(b.TempFolder())) DeleteTempFolder(b.TempFolder(), false);
    else CreateFolder(b.TempFolder());

    std::wstring blf = PathArgument(blfFile);
    if (!SetAbsolutePath(blf, false)) {
      PrintStdout(L"SetAbsolutePath failed.%s\n", blf.c_str());
      return false;
    }
    if (!b.PreTempForDownload(blf)) {
      PrintStdout(L"Failed to prepare temp folder file\n");
      return false;
    }
    PrintStdout(L"Complete to prepare temp folder file\n");
    if (!b.Initilizeparameter()) {
      PrintStdout(L"Initilize Parameter failed.");
      return false;
    }

    const std::wstring packageFolder = platform::FormatW(L"%s\\DownloadPackage", b.HostFolder().c_str());
    // A folder left by an earlier call has to go first, so that its files do not get into this
    // package.
    DeleteTempFolder(packageFolder, true);
    // Without the move the package would hold nothing of the preparation.
    if (!MoveFolder(b.TempFolder(), packageFolder)) return false;

    const std::wstring cfgPath = platform::FormatW(L"%s\\cfg.ini", packageFolder.c_str());
    PrintStdout(L"Write config file: %s\n\n", cfgPath.c_str());
    if (!PackageCfgText::Create(cfgPath)) {
      PrintStdout(L"Create file %s failed.\n", cfgPath.c_str());
      return false;
    }
    PackageCfgText cfg;
    // cfg.ini was created empty just above, so a vendor ID without a name ends the call with an
    // empty file instead of half a description.
    if (!MakePackageCfg(b, record.Record, cfg)) return false;
    if (!cfg.Write(cfgPath)) {
      PrintStdout(L"Write file %s failed.\n", cfgPath.c_str());
      return false;
    }
    // The text of cfg.ini is written, so nothing below needs the record any more.
    record.Release();

    std::wstring package = PathArgument(packageFile);
    // The package's folder must be there: the archiver would make a missing one.
    if (!SetAbsolutePath(package, false) || !IsFolder(GetParentFolder(package))) {
      PrintStdout(L"SetAbsolutePath failed.%s\n", package.c_str());
      return false;
    }
    DeleteFileForce(package);
    PrintStdout(L"Compress file from %s to %s \n\n.", packageFolder.c_str(), package.c_str());
    if (!RunSevenZipCompress(packageFolder, package)) {
      PrintStdout(L"Compress file failed,file name is %s", packageFolder.c_str());
      DeleteFileForce(package);  // no half-written package
      return false;
    }
    b.ClearEraseOnlyAreas();
    b.Reset();
    DeleteTempFolder(packageFolder, true);
    return true;
  });
}

// Builds a package from headers that exist already, without a preparation run. The TIM file tells
// which header files must be there, the BLF gives the platform, flash and command values, and a
// few images are copied into the temp folder with their ID in front. The archive takes the two TIM
// files and the contents of the temp and header folders. Null arguments and missing input files
// throw and are shown in a message box; most other failures print a line.
PLINTHOR_API bool MakeDownloadPackageWithAllExistImages(const char16_t* blfFile, const char16_t* dkbTimFile,
                                                        const char16_t* timFile, const char16_t* headerFolder,
                                                        const char16_t* packageFile) {
  return ExportFrame(kUnknownExceptionText, false, [&] {
    // Null has to be caught here, because PathArgument turns it into an empty text that can no
    // longer be told from an empty argument.
    if (!blfFile || !dkbTimFile || !timFile || !headerFolder || !packageFile)
      throw CPlinthorexception(L"All parameters are must be set ,any NULL parameter is invlid input!!!");
    const std::wstring blf = AbsolutePathArgument(blfFile), dkbTim = AbsolutePathArgument(dkbTimFile),
                       tim = AbsolutePathArgument(timFile), headers = AbsolutePathArgument(headerFolder),
                       package = AbsolutePathArgument(packageFile);
    // The package is left out of this check, since it is the output and need not exist yet.
    for (const std::wstring* path : {&blf, &dkbTim, &tim, &headers})
      if (!FileExists(*path)) throw CPlinthorexception::Format(L"file %s is not exist!!!", path->c_str());
    CPackageBuilder& b = ExportBuilder();
    const std::wstring temp = b.TempFolder();
    if (!IsFolder(temp)) CreateFolder(temp);

    CBlfParser blfReader;
    int32_t platformType = kPlatformUnknown;
    if (!blfReader.GetPlatFormType(blf, platformType)) {
      PrintStdout(L"GetPlatFormType failed in blf %s\n", blf.c_str());
      return false;
    }

    const std::wstring cfgPath = platform::FormatW(L"%s\\cfg.ini", temp.c_str());
    PrintStdout(L"Write config file: %s\n\n", cfgPath.c_str());
    if (!PackageCfgText::Create(cfgPath)) {
      PrintStdout(L"Create file %s failed.\n", cfgPath.c_str());
      return false;
    }
    PackageCfgText cfg;
    cfg.Line(L"[%s]\n", kPackageSection);

    FILE* f = OpenFile(tim, "rb");
    if (!f) throw CPlinthorexception::Format(L"open file %s failed!!!", tim.c_str());
    // Closes the TIM file on every way out of the body, early returns and exceptions alike.
    struct Closer {
      FILE* f;
      ~Closer() { std::fclose(f); }
    } closer{f};
    uint8_t header[kTimHeaderSize];
    if (std::fread(header, 1, sizeof header, f) != sizeof header) {
      PrintStdout(L"Read TIM header of %s failed.\n", tim.c_str());
      return false;
    }
    // The version is the first word of the header and the image count is the word at byte 44.
    const uint32_t version = Le32(header), numImages = Le32(header + 44);
    // Collected before the version is checked, which does no harm: the text reaches the disk only
    // in the Write near the end, so a refused version leaves cfg.ini empty.
    cfg.Line(L"%s=%d\n", L"ImageNum", int(numImages));
    if (version < kOldestTimVersion || version > kNewestTimVersion) {
      PrintStdout(L"Don't support TimHeaderVer:0x%x", version);
      return false;
    }
    // The entry size depends on the version, so the range check has to come first. The length test
    // below is done in 64 bits because the count can be any 32-bit value: in 32 bits, 0x10000000
    // entries of 16 bytes would wrap to 0 and pass.
    const uint32_t entrySize = FindTimVersionLayout(version).ImageEntrySize;
    // The count comes from the file: its entries must be there.
    if (int64_t(kTimHeaderSize) + int64_t(numImages) * entrySize > StreamLength(f)) {
      PrintStdout(L"TIM file %s is shorter than its %u image entries.\n", tim.c_str(), numImages);
      return false;
    }
    std::vector<uint8_t> entry(entrySize);
    for (uint32_t j = 0; j < numImages; ++j) {
      if (std::fread(entry.data(), 1, entry.size(), f) != entry.size()) {
        PrintStdout(L"Read TIM image entry %u of %s failed.\n", j, tim.c_str());
        return false;
      }
      // Only the first word of an entry is used, the image ID. The whole entry is still read, so
      // that the stream stands at the next one.
      std::wstring id = CTimLib::IdHexToText(CTimLib::FormatHex32(Le32(entry.data())));
      // Stays empty for TIMH, whose file is the TIM itself and was checked above. Every other ID
      // needs a header file: OBMI asks for OBMI_h.bin in the header folder, while FBFD goes by the
      // shorter name FBF_h.bin.
      std::wstring needed;
      if (id == L"TIMH") {
        cfg.Line(L"%s%d=%s\n", L"Image_", int(j), FileName(tim).c_str());
      } else if (id == L"FBFD") {
        cfg.Line(L"%s%d=FBF_h.bin\n", L"Image_", int(j));
        needed = platform::FormatW(L"%s\\FBF_h.bin", headers.c_str());
      } else {
        cfg.Line(L"%s%d=%s_h.bin\n", L"Image_", int(j), id.c_str());
        needed = platform::FormatW(L"%s\\%s_h.bin", headers.c_str(), id.c_str());
      }
      if (!needed.empty() && !FileExists(needed))
        throw CPlinthorexception::Format(L"file %s is not exist!!!", needed.c_str());
    }
    cfg.Line(L"%s=%s\n", L"DKBTim", FileName(dkbTim).c_str());

    // Fills the image list of MainDescriptor, which the loop below walks.
    if (!b.ProcessBLF(blf, false, false)) {
      PrintStdout(L"ProcessBLF failed.\n");
      return false;
    }
    // Puts the image into the temp folder under a new name with the given ID in front. The ID is
    // chosen by the caller and may differ from the image's own.
    auto prepend = [&](const CImageDescription* image, const wchar_t* target, const wchar_t* id) {
      return PrependImageIdToFile(image->GetImagePath(), platform::FormatW(L"%s\\%s", temp.c_str(), target),
                                  CTimLib::IdTextToHex(id));
    };
    auto prependOrThrow = [&](const CImageDescription* image, const wchar_t* target, const wchar_t* id) {
      if (!prepend(image, target, id))
        throw CPlinthorexception::Format(L"PrependIDEx for file %s is not exist!!!", image->GetImagePath().c_str());
    };
    for (const CImageDescription* image : b.MainDescriptor.GetImages()) {
      const std::wstring id = image->GetIdName();
      if (PlatformIn(platformType, {2, 10, 13, 14, 17, 18}) && id == L"WTMI") {
        prependOrThrow(image, L"WTM_h.bin", L"WTMI");
        cfg.Line(L"%s = WTM_h.bin\n", L"WTMFile");
      }
      // One OBMI image can serve twice. On platform 2 it becomes OBM_h.bin with the ID OBMI and
      // also Dkb.bin with the ID DKBI; on other platforms only Dkb.bin is made.
      if (id == L"OBMI" && image->GetTimIncluded() == 1) {
        if (platformType == 2) {
          prepend(image, L"OBM_h.bin", L"OBMI");
          cfg.Line(L"%s = OBM_h.bin\n", L"OBMFile");
        }
        prependOrThrow(image, L"Dkb.bin", L"DKBI");
        cfg.Line(L"%s = Dkb.bin\n", L"DKBbin");
      }
      if (PlatformIn(platformType, {10, 13, 14, 16, 17, 18, 19}) && id == L"TZII" && image->GetTimIncluded() == 1) {
        prependOrThrow(image, L"TZII_h.bin", L"TZII");
        cfg.Line(L"%s = TZII_h.bin\n", L"TZIIFile");
      }
    }

    uint32_t flashType = kFlashTypeUnknown;
    blfReader.GetFlashType(flashType, blfReader.GetBlfString(L"Flash_Properties", L"Flash_Family", L"", blf));
    const int32_t eraseAll = blfReader.GetBlfInt(L"Flash_Options", L"Erase_All_Flash", blf.c_str(), 0);
    const int32_t resetBbt = blfReader.GetBlfInt(L"Flash_Options", L"Reset_BBT", blf.c_str(), 0);
    // Erase_All_Flash chooses between two flags, and values other than 1 and 2 set neither.
    // Reset_BBT adds its own flag for any value but 0. With 2 and 1 the command is
    // kCommandEraseAllAndDownload | kCommandResetBbt; with 0 and 0 it is 0.
    uint32_t command = (eraseAll == 1 ? kCommandEraseAll : 0) | (eraseAll == 2 ? kCommandEraseAllAndDownload : 0) |
                       (resetBbt != 0 ? kCommandResetBbt : 0);
    cfg.Line(L"%s=%d\n", L"PlatFormType", platformType);
    cfg.Line(L"%s=%d\n", L"FlashFamilyType", int(flashType));
    // Written as the BLF's own text, not as a number, so that a missing size can appear as NOT
    // AVAILABLE.
    cfg.Line(L"%s=%s\n", L"FlashPageSize",
             blfReader.GetBlfString(L"Flash_Properties", L"Data_Area_Size", L"NOT AVAILABLE", blf).c_str());
    cfg.Line(L"%s=%d\n", L"ProductionMode", blfReader.GetBlfInt(L"Flash_Options", L"ProductionMode", blf.c_str(), 0));
    cfg.Line(L"%s=%d\n", L"Command", int(command));
    // Has to happen before the archiver runs: cfg.ini lies in the temp folder and would otherwise
    // be packed empty.
    if (!cfg.Write(cfgPath)) {
      PrintStdout(L"Write file %s failed.\n", cfgPath.c_str());
      return false;
    }

    // The "a" command of 7-Zip adds to an archive that exists, so an old package would keep its
    // former entries.
    DeleteFileForce(package);
    // One argument per name, the two folders' contents listed here: no shell, no wildcard.
    std::vector<std::wstring> args{L"a", L"-mx1", L"-spd", L"--"};
    // 7-Zip takes the first name after "--" as the archive and the rest as files to add, so the
    // package must lead this list.
    for (const std::wstring& path : {package, dkbTim, tim}) args.push_back(platform::Utf8ToWide(NativeFilePath(path)));
    for (const std::wstring& folder : {temp, headers})
      for (const std::wstring& e : FolderEntries(folder)) args.push_back(e);
    if (!RunSevenZipCommand(args)) {
      PrintStdout(L"Compress file failed,file name is %s", package.c_str());
      return false;
    }
    return true;
  });
}

// All checks of the output folder come before the preparation, and the old output is deleted only
// once the new files are complete in the temp folder. A refused or failed preparation therefore
// leaves an earlier result as it was.
PLINTHOR_API bool FBFMake(const char16_t* blfFile, const char16_t* outputFolder) {
  return ExportFrame(kUnknownExceptionText, false, [&] {
    CPackageBuilder& b = ExportBuilder();
    if (!PathGivenAndNotEmpty(outputFolder)) {
      PrintLog(L"Input Arguments error.");
      return false;
    }
    const std::wstring output = AbsolutePathArgument(outputFolder);
    if (!MayReplaceFolder(b, output)) {
      PrintLog(L"The output folder %s holds the program's own files; choose another.\n", output.c_str());
      return false;
    }
    const std::wstring blf = AbsolutePathArgument(blfFile);
    if (std::wstring refusal = OutputFolderRefusal(output, blf); !refusal.empty()) {
      PrintLog(L"%s", refusal.c_str());
      return false;
    }
    {
      b.Reset();
      // The inner block ends the record, and with it its hold on the image store, before the temp
      // folder is moved away.
      PrivateRecord record(b);
      if (!b.PreTempForDownload(blf)) {
        PrintLog(L"Failed to prepare fbf files\n");
        return false;
      }
      PrintStdout(L"Complete to prepare fbf files for download\n");
      b.Reset();
    }
    // An output folder that does not exist yet needs no deletion; one that cannot be deleted stops
    // the call before the move.
    if (FileExists(output) && !DeleteTempFolder(output, true)) {
      PrintStdout(L"DeleteTempFolder failed\n");
      return false;
    }
    if (!MoveFolder(b.TempFolder(), output)) {
      PrintStdout(L"Move %s to %s failed\n", b.TempFolder().c_str(), output.c_str());
      return false;
    }
    return true;
  });
}

// Processes the BLF, generates the TIM and copies the results to the output folder if one is
// given. A failed GenerateTim does not stop the call: the DTIM step and the copying still run, and
// the result is false. The closing Reset runs on every path once the builder is known.
PLINTHOR_API bool NTimBuilder(const char16_t* blfFile, const char16_t* timOutputFolder, bool appendImages,
                              bool enableAllImages, const char16_t* workFolder) {
  CPackageBuilder* builder = nullptr;
  bool result = ExportFrame(kErrorCatchText, false, [&] {
    CPackageBuilder& b = ExportBuilder();
    builder = &b;
    bool ok = true;
    b.Reset();
    b.PreparationBlfPath = PathArgument(blfFile);
    const std::wstring blf = AbsolutePathArgument(blfFile);
    if (PathGiven(workFolder)) {
      const std::wstring work = PathArgument(workFolder);
      // A work folder that does not exist is passed over without a message, and the call goes on
      // without it. It is set before ProcessBLF so that it is in place when the BLF is read.
      if (IsFolder(work)) b.SetNTimBlfWorkFolder(work);
    }
    if (!b.ProcessBLF(blf, true, true)) return false;
    // Comes after ProcessBLF, which provides the images, and before GenerateTim, which works with
    // them.
    if (enableAllImages) b.MainDescriptor.EnableAllImages();
    if (!b.GenerateTim()) ok = false;
    else if (appendImages) b.AppendAllOBMToNtim(&b.MainDescriptor.GetImages());
    // Only platforms numbered 7 and up have this step. Its failure throws, so nothing is copied
    // and the frame returns false.
    if (b.PlatFormType >= 7 && !b.HandleDTIMFiles()) throw CPlinthorexception(L"HandleDTIMFiles failed\n");
    if (PathGivenAndNotEmpty(timOutputFolder)) {
      const std::wstring out = AbsolutePathArgument(timOutputFolder);
      // From the two image lists only images whose ID contains TIM are copied; the files in
      // ImageNameMap are copied whatever their key.
      for (const CImageDescription* image : b.MainDescriptor.GetImages())
        if (Contains(image->GetIdName(), L"TIM")) CopyFileToFolder(image->GetImagePath(), out);
      for (const CImageDescription* image : b.DtimImages)
        if (Contains(image->GetIdName(), L"TIM")) CopyFileToFolder(image->GetImagePath(), out);
      for (const auto& [key, path] : b.ImageNameMap) CopyFileToFolder(path, out);
    }
    return ok;
  });
  // Comes after the copying, which still reads the builder's image lists.
  ClosingReset(builder);
  if (result) PrintStdout(L"\nTimBuilder  Successfully.....\n");
  return result;
}

PLINTHOR_API bool DoFBFMakeforSplitImage(const char16_t* blfFile, const char16_t* splitSize,
                                         const char16_t* oldImageFolder, const char16_t* newImageFolder) {
  return WebUpgradeFrame([&](CPackageBuilder& b) {
    // The paths go on as the caller gave them, not made absolute. They are converted inside the
    // step, so an over-long one throws within the frame, and a null one becomes an empty text.
    return DoFBFMakefileforWebUpgradeStep(b, PathArgument(blfFile), PathArgument(splitSize),
                                          PathArgument(oldImageFolder), PathArgument(newImageFolder));
  });
}

PLINTHOR_API bool DoFBFMakeforBSDiffSplitImage(const char16_t* blfFile, const char16_t* splitSize,
                                               const char16_t* oldImageFolder, const char16_t* newImageFolder,
                                               int fragmentSize, int imageFlashAddress, bool windowedSearch) {
  return WebUpgradeFrame([&](CPackageBuilder& b) {
    return DoBSDiffFBFMakefileforWebUpgradeStep(b, PathArgument(blfFile), PathArgument(splitSize),
                                                PathArgument(oldImageFolder), PathArgument(newImageFolder),
                                                fragmentSize, imageFlashAddress, windowedSearch);
  });
}

PLINTHOR_API bool RNDBuilder(RndBuildItems* items, const char16_t* rndFile) {
  return ExportFrame(kUnknownExceptionText, false, [&] {
    // A count of 0 with a null Items pointer is accepted here and gives an empty source list; a
    // count without items is refused. The paths of each item follow the same rule below.
    if (!items || (items->Count && !items->Items)) {
      PrintLog(L"Input Arguments error.");
      return false;
    }
    std::vector<RndSourceItem> sources(items->Count);
    for (uint32_t i = 0; i < items->Count; ++i) {
      const RndBuildItem& in = items->Items[i];
      if (in.PathCount && !in.Paths) {
        PrintLog(L"Input Arguments error.");
        return false;
      }
      sources[i].Unused = in.Unused;
      sources[i].Type = in.EntryType;
      // All paths are copied before the build starts, so an item that is refused here leaves every
      // caller buffer unchanged.
      for (uint32_t k = 0; k < in.PathCount; ++k) sources[i].Paths.push_back(BufferPath(in.Paths[k]));
    }
    const std::wstring rnd = PathArgument(rndFile);
    // The caller's buffers receive the absolute paths, also when the build stops half-way.
    auto writeBack = [&] {
      // Relies on `sources` still having the same items and path counts as the caller's list. Each
      // path is cut to 1023 units if it is longer.
      for (uint32_t i = 0; i < items->Count; ++i)
        for (uint32_t k = 0; k < items->Items[i].PathCount; ++k)
          CopyToPathBuffer(sources[i].Paths[k], items->Items[i].Paths[k].Text);
    };
    bool built;
    try {
      built = BuildReliableDataFile(sources, rnd.c_str());
    } catch (...) {
      // The exception is passed on after the copy, so the frame still shows its message and
      // returns false.
      writeBack();
      throw;
    }
    // Reached for both results, so a build that returns false updates the buffers too.
    writeBack();
    return built;
  });
}

// Appends to the caller's list and does not clear it, so several files can be parsed into one
// list.
PLINTHOR_API bool RNDParser(const char16_t* rndFile, const char16_t* outputFolder, RndEntryList* entries) {
  return ExportFrame(kUnknownExceptionText, false, [&] {
    // Count above Capacity must be refused here, because the free space is worked out below as
    // their difference. A list with capacity 0 may have null Records.
    if (!rndFile || !outputFolder || !entries || entries->Count > entries->Capacity ||
        (entries->Capacity && !entries->Records)) {
      PrintLog(L"Input Arguments error.");
      return false;
    }
    const std::wstring rnd = PathArgument(rndFile);
    const std::wstring folder = AbsolutePathArgument(outputFolder);
    std::vector<RndExtractedEntry> found;
    // The parser is told how many records are free: with Capacity 10 and Count 3 it may return 7,
    // and the first goes into Records[3]. The copy loop has no bound of its own and relies on that
    // limit.
    bool ok = ParseReliableDataFile(rnd.c_str(), folder.c_str(), found, entries->Capacity - entries->Count);
    // Runs for a failed parse too, so the caller gets the entries that were found before the
    // failure along with the result false.
    for (const RndExtractedEntry& e : found) {
      RndEntryRecord& out = entries->Records[entries->Count++];
      out.EntryType = e.Type;
      // Copies the full width of the name field as raw bytes and adds no terminator.
      std::memcpy(out.Name, e.Name, sizeof out.Name);
      out.Reserved1 = e.Reserved1;
      out.Reserved2 = e.Reserved2;
      out.ContentSize = e.Size;
    }
    return ok;
  });
}

}  // extern "C"
