// The download-road exports called in process: the record, the mode, the erase flag of the
// prepared FBF files and the download package.
#include <unistd.h>

#include <filesystem>
#include <list>

#include "export_fixture.h"
#include "platform/process.h"
#include "plinthor/util/file_utils.h"
#include "plinthor/store/package_reader.h"
#include "record_view.h"
#include "road_fixtures.h"
#include "store_fixtures.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFbfd = 0x46424644;  // "FBFD": the file begins "DFBF"

// Reads a little-endian word by starting at the highest byte: 44 46 42 46 gives 0x46424644. The
// cast to uint8_t keeps a byte above 0x7F from being sign-extended over the others.
uint32_t Get32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(b[at + i]);
  return v;
}

// A TIM header with one image entry per ID (the last ID is the set's FBF ID).
std::string TimFile(uint32_t version, const std::vector<uint32_t>& ids, size_t entrySize) {
  // The fixed part is 56 bytes, with the version at 0, the TIMH ID at 4 and the number of images
  // at 44; the entries follow directly.
  std::string b(56, '\0');
  Set32(b, 0, version);
  Set32(b, 4, 0x54494D48);
  Set32(b, 44, uint32_t(ids.size()));
  for (uint32_t id : ids) {
    // The filler makes a wrong entry size show: a reader that steps by the wrong amount meets
    // 0x11111111 instead of an ID.
    std::string entry(entrySize, '\x11');
    Set32(entry, 0, id);
    b += entry;
  }
  // Bytes after the last entry, so the FBF ID cannot be found by counting back from the end of the
  // file.
  return b + std::string(40, '\x22');
}

// An FBF header file as the download road leaves it: the 4-byte image ID, the 76-byte master
// header (Format_Version 11, one device) and the device header at `deviceOffset` from the master
// header's start.
std::string FbfHeaderFile(uint32_t id, uint32_t deviceOffset = 96, uint32_t eraseAll = 0, uint32_t resetBbt = 1) {
  // With the default offset of 96 the device header starts at file position 100, its erase word at
  // 168 and its reset word at 172. The file is 4 + 96 + 1804 + 64 = 1968 bytes long.
  std::string b;
  Put32(b, id);
  std::string master(76, '\0');
  // The explicit length of 12 takes in the closing zero byte, which a plain string literal would
  // lose.
  master.replace(0, 12, std::string("Belmora_FBF\0", 12));
  master[32] = 11;   // Format_Version
  master[35] = 0x02;  // 512-byte blocks
  Set32(master, 52, 1);
  Set32(master, 60, deviceOffset);
  b += master;
  // Fills the gap up to the device header with zeros. The offset must be at least 76, or this
  // would cut the master header.
  b.resize(4 + deviceOffset, '\0');
  std::string device(1804, '\0');
  Set32(device, 68, eraseAll);
  Set32(device, 72, resetBbt);
  b += device;
  // Bytes behind the device header, which a rewrite must leave alone.
  return b + std::string(64, '\x33');
}

// The erase options of the FBF file's device headers, as the FBF reader prints them.
std::string FbfFlags(const ExportFixture& t, const std::string& leaf) {
  // The flags are read by a Python script, not by the code under test, so a wrong offset in the
  // export cannot hide behind the same mistake in the check.
  fs::create_directories(t.root.Native("fbf_out"));
  int status = 0;
  std::string out = RunPython(ReadBytes(std::string(PLINTHOR_FBF_DATA) + "/fbf_reader.py"),
                              t.root.Native(leaf) + " " + t.root.Native("fbf_out") + " --flags", &status);
  // A failed reader returns its output as text; it cannot equal an expected flag line, and the
  // test's message then shows the cause.
  return status == 0 ? out : "reader failed: " + out;
}

// The set keeps the order of the leaves, which the tests use to put the TIM in different places.
// The function returns void because ASSERT_TRUE needs that; a failed assertion leaves only this
// helper, not the calling test.
void AddSet(InstanceParams* r, const ExportFixture& t, const std::vector<std::string>& leaves) {
  auto* set = new FbfSetInfo;
  for (const std::string& leaf : leaves) set->AddImageFile(t.Arg(leaf));
  ASSERT_TRUE(ParamListPushBack(r->FbfSetList, set));
}

}  // namespace

// Fixes the defaults a host can rely on after allocation, and what the calls do with a null
// record: freeing succeeds, the erase status reads 0, and setting it fails without a message box.
TEST(InstanceRecordExports, MallocGivesTheInitialRecordAndFreeTakesNull) {
  ExportFixture t;
  InstanceParams* r = MallocInstanceParams();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->PlatFormType, 4);
  EXPECT_EQ(r->FlashFamilyType, 5u);
  EXPECT_EQ(r->Command, 0u);
  ASSERT_NE(r->FbfSetList, nullptr);
  EXPECT_EQ(r->FbfSetList->Count, 0u);
  ASSERT_NE(r->UploadAreaList, nullptr);
  EXPECT_EQ(r->BinFilePath, nullptr);
  EXPECT_EQ(GetEraseFlashStatus(r), 0);
  EXPECT_TRUE(FreeInstanceParams(r));
  EXPECT_TRUE(FreeInstanceParams(nullptr));
  EXPECT_EQ(GetEraseFlashStatus(nullptr), 0);
  EXPECT_FALSE(SetEraseFlashStatus(nullptr, true));
  EXPECT_TRUE(t.boxes.texts.empty());
}

// Only the address of the context is compared. It has to survive both a direct Reset and the one
// inside an export; only SetMode changes it, and null clears it.
TEST(InstanceRecordExports, TheModeContextOutlivesResetsUntilTheNextSetMode) {
  ExportFixture t;
  int context = 0;
  EXPECT_TRUE(SetMode(&context));
  EXPECT_EQ(t.b().ModePointer, &context);
  t.b().Reset();
  testing::internal::CaptureStdout();
  ReadBLF(nullptr, u"none.blf");  // resets on entry
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(t.b().ModePointer, &context);
  EXPECT_TRUE(SetMode(nullptr));
  EXPECT_EQ(t.b().ModePointer, nullptr);
}

// The erase flag of every set's FBF header file, found through the ID of the last image of the
// set's TIM; the entry size follows the TIM version.
TEST(EraseFlashExport, RewritesTheEraseWordOfEachSetsFbfHeader) {
  // The cases walk through the TIM versions and their entry sizes of 60, 64, 96 and 108 bytes, up
  // to 3.5.255. The number of images varies so that the last entry lies at a different position.
  struct Case {
    const char* name;
    uint32_t version;
    size_t entrySize;
    size_t images;
  } cases[] = {
      {"3.1.1", 0x30101, 60, 3},  {"3.2.0", 0x30200, 64, 2},  {"3.3.0", 0x30300, 64, 4},
      {"3.4.0 five images: the ID at 440", 0x30400, 96, 5},   {"3.4.1", 0x30401, 108, 2},
      {"3.5.0", 0x30500, 108, 3}, {"3.5.255", 0x305FF, 108, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportFixture t;
    std::vector<uint32_t> ids;
    // Writing i + 1 < images gives one filler ID fewer than there are images without subtracting
    // from an unsigned count. With one image the loop does not run and the FBF ID is the only
    // entry.
    for (size_t i = 0; i + 1 < c.images; ++i) ids.push_back(0x494D4730 + uint32_t(i));  // "0GMI", ...
    ids.push_back(kFbfd);
    std::string tim = TimFile(c.version, ids, c.entrySize);
    // The fifth entry starts at 56 + 4 * 96 = 440.
    if (c.version == 0x30400) {
      EXPECT_EQ(Get32(tim, 440), kFbfd);
    }
    WriteBytes(t.root.Native("tim.bin"), tim);
    // A file that begins with another image's ID stays as it is.
    std::string other = FbfHeaderFile(0x494D4730);
    WriteBytes(t.root.Native("other.bin"), other);
    WriteBytes(t.root.Native("fbf.bin"), FbfHeaderFile(kFbfd));
    // A second set, of one TIM and one FBF, is rewritten too.
    WriteBytes(t.root.Native("tim2.bin"), TimFile(c.version, {kFbfd}, c.entrySize));
    // The device header lies at 200 here and at 96 in the first set, so a fixed offset would fail:
    // this erase word is at 4 + 200 + 68 = 272.
    WriteBytes(t.root.Native("fbf2.bin"), FbfHeaderFile(kFbfd, 200));
    ExportRecord rec;
    // The TIM is second of three files here and last of two in the next set, so it must be found
    // wherever it stands in a set.
    AddSet(rec.r, t, {"other.bin", "tim.bin", "fbf.bin"});
    AddSet(rec.r, t, {"fbf2.bin", "tim2.bin"});
    // Bit 0 of Command is the erase flag. Starting from 0x14 shows that the other bits are kept:
    // setting gives 0x15, clearing gives 0x14 again.
    rec.r->Command = 0x14;

    std::string before = ReadBytes(t.root.Native("fbf.bin"));
    ASSERT_TRUE(SetEraseFlashStatus(rec.r, true));
    EXPECT_EQ(rec.r->Command, 0x15u);
    EXPECT_EQ(GetEraseFlashStatus(rec.r), 1);
    EXPECT_EQ(FbfFlags(t, "fbf.bin"), "device 0 EraseAll=1 ResetBBT=1\n");
    EXPECT_EQ(FbfFlags(t, "fbf2.bin"), "device 0 EraseAll=1 ResetBBT=1\n");
    EXPECT_EQ(ReadBytes(t.root.Native("other.bin")), other);
    // Only the word at 4 + offset + 68 changed.
    std::string after = ReadBytes(t.root.Native("fbf.bin"));
    ASSERT_EQ(after.size(), before.size());
    // The bytes left out are 168 to 171, the erase word itself.
    for (size_t i = 0; i < after.size(); ++i)
      if (i < 4 + 96 + 68 || i >= 4 + 96 + 72) {
        ASSERT_EQ(after[i], before[i]) << "byte " << i;
      }

    // The file started with an erase word of 0, so switching the flag off must bring back the very
    // same bytes.
    ASSERT_TRUE(SetEraseFlashStatus(rec.r, false));
    EXPECT_EQ(rec.r->Command, 0x14u);
    EXPECT_EQ(GetEraseFlashStatus(rec.r), 0);
    EXPECT_EQ(FbfFlags(t, "fbf.bin"), "device 0 EraseAll=0 ResetBBT=1\n");
    EXPECT_EQ(ReadBytes(t.root.Native("fbf.bin")), before);
    EXPECT_TRUE(t.boxes.texts.empty());
  }
}

TEST(EraseFlashExport, RefusesWhatItCannotReadAndTouchesNoWrongFile) {
  // Each case is one set of a TIM and an FBF file. The versions lie just outside the known range:
  // 0x30600 follows 0x305FF, and 0x30100 comes before 0x30101. The shortened file keeps 1500
  // bytes, while a full device header at offset 96 needs 1904.
  struct Case {
    const char* name;
    std::string tim;
    std::string fbf;
    const char* log;  // the log line, or "" for none
    // Finding no file with the FBF ID is no error: the call returns true and rewrites nothing.
    bool ok;
    bool rewritten;
  } cases[] = {
      {"a TIM version past the known ones", TimFile(0x30600, {kFbfd}, 108), FbfHeaderFile(kFbfd),
       "Tim version errro.0x30600\n", false, false},
      {"a TIM version before them", TimFile(0x30100, {kFbfd}, 60), FbfHeaderFile(kFbfd), "Tim version errro.0x30100\n",
       false, false},
      {"a device header offset past the file's end", TimFile(0x30500, {kFbfd}, 108), FbfHeaderFile(kFbfd).substr(0, 1500),
       "has no device header at offset 96.\n", false, false},
      {"a TIM without images", TimFile(0x30500, {}, 108), FbfHeaderFile(kFbfd), "has no image entry 0.\n", false, false},
      {"no file begins with the FBF ID", TimFile(0x30500, {kFbfd}, 108), FbfHeaderFile(0x11111111), "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportFixture t;
    WriteBytes(t.root.Native("tim.bin"), c.tim);
    WriteBytes(t.root.Native("fbf.bin"), c.fbf);
    ExportRecord rec;
    AddSet(rec.r, t, {"tim.bin", "fbf.bin"});
    testing::internal::CaptureStdout();
    EXPECT_EQ(SetEraseFlashStatus(rec.r, true), c.ok);
    std::string out = testing::internal::GetCapturedStdout();
    if (*c.log) {
      EXPECT_NE(out.find(c.log), std::string::npos) << out;
    }
    // The comparison is true when the file is unchanged, hence the negated flag.
    EXPECT_EQ(ReadBytes(t.root.Native("fbf.bin")) == c.fbf, !c.rewritten);
    // Command stays 0 even in the case that returns true: the erase bit follows a rewrite, not the
    // mere success of the call.
    EXPECT_EQ(rec.r->Command, 0u);
  }
}

// A set without a TIM names no FBF file: it is left alone, never searched with another set's
// FBF ID (or 0), which would rewrite the wrong file.
TEST(EraseFlashExport, ASetWithoutTimIsLeftAlone) {
  // Two traps surround the one proper set. zero.bin would match an ID left at 0, and same.bin,
  // coming after the TIM's set, would match an ID carried over from it.
  ExportFixture t;
  std::string zeroId = FbfHeaderFile(0);
  std::string sameId = FbfHeaderFile(kFbfd);
  WriteBytes(t.root.Native("zero.bin"), zeroId);
  WriteBytes(t.root.Native("same.bin"), sameId);
  WriteBytes(t.root.Native("tim.bin"), TimFile(0x30500, {kFbfd}, 108));
  WriteBytes(t.root.Native("fbf.bin"), FbfHeaderFile(kFbfd));
  ExportRecord rec;
  AddSet(rec.r, t, {"zero.bin"});
  AddSet(rec.r, t, {"tim.bin", "fbf.bin"});
  AddSet(rec.r, t, {"same.bin"});
  testing::internal::CaptureStdout();
  EXPECT_TRUE(SetEraseFlashStatus(rec.r, true));
  std::string out = testing::internal::GetCapturedStdout();
  // Sets are numbered from 0 in the log, so the two without a TIM are 0 and 2.
  EXPECT_NE(out.find("FBF set 0 has no TIM file; its FBF files stay as they are.\n"), std::string::npos);
  EXPECT_NE(out.find("FBF set 2 has no TIM file"), std::string::npos);
  EXPECT_EQ(ReadBytes(t.root.Native("zero.bin")), zeroId);
  EXPECT_EQ(ReadBytes(t.root.Native("same.bin")), sameId);
  EXPECT_EQ(FbfFlags(t, "fbf.bin"), "device 0 EraseAll=1 ResetBBT=1\n");
  // One rewritten set is enough for the record's flag to be set.
  EXPECT_EQ(GetEraseFlashStatus(rec.r), 1);
}

// Without sets the call succeeds but leaves Command as it was, so the erase bit is not set: 4
// stays 4.
TEST(EraseFlashExport, AMissingFileEndsTheRewriteAndNoSetsChangeNothing) {
  ExportFixture t;
  ExportRecord empty;
  empty.r->Command = 4;
  EXPECT_TRUE(SetEraseFlashStatus(empty.r, true));
  EXPECT_EQ(empty.r->Command, 4u);

  WriteBytes(t.root.Native("tim.bin"), TimFile(0x30500, {kFbfd}, 108));
  WriteBytes(t.root.Native("fbf.bin"), FbfHeaderFile(kFbfd));
  ExportRecord rec;
  AddSet(rec.r, t, {"tim.bin", "fbf.bin"});
  // The missing file is in the second set, so the first one has already been rewritten when the
  // call fails.
  AddSet(rec.r, t, {"gone.bin"});
  testing::internal::CaptureStdout();
  EXPECT_FALSE(SetEraseFlashStatus(rec.r, true));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Open file failed:" + t.root.Native("gone.bin")), std::string::npos) << out;
  // The set before the failing one keeps its change.
  EXPECT_EQ(FbfFlags(t, "fbf.bin"), "device 0 EraseAll=1 ResetBBT=1\n");
}

// The host's order: ReadBLF, then SetEraseFlashStatus on the record it filled. The record names
// entries of the image store: the EraseAll word is rewritten in the FBF's entry of BinFile.bin,
// nothing else changes, and no file is made from the entries' names.
TEST(EraseFlashExport, RewritesTheWordInTheImageStoreAfterReadBlf) {
  // Here the record is filled by ReadBLF, so its file names are keys of entries in BinFile.bin and
  // not paths of files on disk.
  ExportFixture t;
  RoadBlf spec;
  spec.images = {{.id = "TIMH", .path = "TIM.bin", .timIncluded = 1},
                 {.id = "OBMI", .path = "obm.bin", .timIncluded = 1, .bytes = 3000, .flash = "0x40000", .load = "0xD1000000"},
                 {.id = "SYSI", .path = "sys.img", .timIncluded = 0, .bytes = 20000, .flash = "0x100000"}};
  std::wstring blf = WriteRoadBlf(t.root, "road", spec);
  ExportRecord rec;
  testing::internal::CaptureStdout();
  bool read = ReadBLF(rec.r, platform::WideToUtf16(blf).c_str());
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(read) << out;
  ASSERT_EQ(FbfSets(*rec.r).size(), 1u);
  const std::wstring temp = t.root.path() + L"\\temp\\";
  // Opens the store anew on each call, so it sees what is on disk after the export and nothing
  // kept in memory. Any failure gives an empty string.
  auto entry = [&](const std::wstring& name) {
    PackageReader reader;
    std::list<std::wstring> names;
    std::string bytes;
    if (!reader.LoadDirectory(temp + L"BinFile.bin", names)) return bytes;
    bytes.resize(size_t(reader.GetImageSize(name)));
    SegmentTable table;
    reader.GetSegmentTable(name, table);
    int got = reader.Seek(name, 0) ? reader.Read(name, bytes.data(), bytes.size()) : 0;
    // Read answers in two ways: the number of bytes for a segmented image, and 1 for one without
    // segments. Anything else counts as a failed read and empties the result.
    if (got != (table.IsSegmented() ? int(bytes.size()) : 1)) bytes.clear();
    return bytes;
  };
  // The Python reader needs a file, so the entry is copied out under a name of its own.
  auto flags = [&] {
    WriteBytes(t.root.Native("fbf_entry.bin"), entry(temp + L"FBF_h.bin"));
    std::string listing = FbfFlags(t, "fbf_entry.bin");
    return listing.substr(0, listing.find('\n') + 1);  // the device line; the images follow
  };
  // The TIM's entry is kept as well, to show that rewriting the FBF header leaves its neighbour
  // alone.
  const std::string before = entry(temp + L"FBF_h.bin"), ntim = entry(temp + L"FBF_Ntimheader.bin");
  ASSERT_FALSE(before.empty());
  // The starting state must be known: ResetBBT is 0 here, and the checks below expect it to stay 0
  // while EraseAll changes.
  ASSERT_EQ(flags(), "device 0 EraseAll=0 ResetBBT=0\n");
  // Setting first and clearing second ends at the initial state, so the whole entry can be
  // compared with its first bytes after the loop.
  for (bool eraseAll : {true, false}) {
    SCOPED_TRACE(eraseAll);
    testing::internal::CaptureStdout();
    bool ok = SetEraseFlashStatus(rec.r, eraseAll);
    out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << out;
    EXPECT_EQ(GetEraseFlashStatus(rec.r), eraseAll ? 1 : 0);
    EXPECT_EQ(flags(), eraseAll ? "device 0 EraseAll=1 ResetBBT=0\n" : "device 0 EraseAll=0 ResetBBT=0\n");
    EXPECT_EQ(entry(temp + L"FBF_Ntimheader.bin"), ntim);
  }
  EXPECT_EQ(entry(temp + L"FBF_h.bin"), before);
  // On this file system a backslash is an ordinary character in a name. Had an entry's name been
  // opened as a path, a file with backslashes in its name would now lie in the root folder.
  for (const fs::directory_entry& e : fs::directory_iterator(t.root.native()))
    EXPECT_EQ(e.path().filename().string().find('\\'), std::string::npos) << e.path();
}

namespace {

// A download package made by the real 7-Zip from a folder DownloadPackage with the given files.
struct PackageMaker {
  // Held by reference, so the fixture must outlive the maker; the tests use it as a temporary
  // within one statement.
  const ExportFixture& t;
  bool Make(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& files) {
    // The source folder is named after the archive and emptied first, so files of an earlier
    // package with the same name do not slip into the next one.
    std::string source = t.root.Native("src_" + archive);
    fs::remove_all(source);
    fs::create_directories(source + "/DownloadPackage");
    for (const auto& [name, bytes] : files) WriteBytes(source + "/DownloadPackage/" + name, bytes);
    platform::ProcessOptions options;
    options.workingFolder = source;
    // The archive is made under a plain .zip name and then renamed, so 7-Zip does not have to deal
    // with names such as "pkg.rar.zz". The rename also leaves no old archive to which the next run
    // would add.
    std::string zip = t.root.Native(archive + ".made.zip");
    // The folder is given relative to the working folder, so the archive's entries begin with
    // "DownloadPackage/" and hold nothing of the test's own path.
    platform::ProcessResult r = platform::RunProcess({"7z", "a", "-tzip", "-mx1", zip, "DownloadPackage"}, options);
    if (r.exitCode != 0) return false;
    fs::rename(zip, t.root.Native(archive));
    return true;
  }
};

// A folder of the machine that made the package. It need not exist here: the entries keep these
// full names, and the record must name them in the same form.
const std::wstring kMaker = L"D:\\Maker\\temp\\";

// The platform goes into the FBF image only. The tests pass 9 while cfg.ini says 15, which shows
// which of the two the record takes.
std::string StoreFile(uint8_t platform) {
  DeviceSettings s;
  s.platform = platform;
  s.resetBbt = 1;
  // The FBF header is stored before its TIM, while the record is expected to list the TIM first.
  return PackageFile({{kMaker + L"FBF_h.bin", BuildFbfImage(s)},
                      {kMaker + L"FBF_Ntimheader.bin", "ntim"},
                      {kMaker + L"DKB_ntimheader.bin", "dkbtim"},
                      {kMaker + L"Dkb.bin", "dkb"}});
}

// An empty version leaves the CfgVersion line out altogether, and withPlatform does the same for
// PlatFormType, so missing keys can be tested as well as wrong values.
std::string Cfg(const std::string& version, bool withPlatform = true) {
  std::string cfg = "[DownloadPackageCfg]\r\n";
  if (!version.empty()) cfg += "CfgVersion = " + version + "\r\n";
  cfg += "FbfSetNum = 1\r\nDDRVendorTypeNum = 1\r\nFlashTypeNum = 1\r\n0_DDRVendorName = Reserve\r\n";
  // Two images are announced but only number 0 is named. The test still expects both in the set,
  // since they are taken from the store.
  cfg += "0_DDRVendorID_EMMC_ImageNum = 2\r\n0_DDRVendorID_EMMC_Image_0 = FBF_Ntimheader.bin\r\n";
  cfg += "DKBbin = Dkb.bin\r\nDKBTim = DKB_ntimheader.bin\r\n";
  if (withPlatform) cfg += "PlatFormType = 15\r\n";
  cfg += "FlashFamilyType = 1\r\nFlashPageSize=2048\r\nProductionMode = 3\r\nCommand = 21\r\n";
  return cfg;
}

}  // namespace

// Packages made by the real 7-Zip: the extension test, the configuration version and the record
// the package fills.
TEST(DownloadPackageExport, UnpacksAPackageAndFillsTheRecord) {
  // The extension test looks for ".zip" or ".rar" anywhere in the name and minds the case; the
  // version test asks whether the value contains "V1.3". A null box in a refused case means that
  // its text is not compared.
  struct Case {
    const char* name;
    std::string archive;
    std::string cfg;
    bool ok;
    const wchar_t* box;  // the message box of a refusal
    int32_t platform;
  } cases[] = {
      {"a .zip.bak name passes the extension test", "pkg.zip.bak", Cfg("V1.3"), true, nullptr, 15},
      {"an upper-case .ZIP fails it", "pkg.ZIP", Cfg("V1.3"), false,
       L"File format error,please input \".zip\" or \".rar\" compressed file.", 0},
      {".rar anywhere in the name passes", "pkg.rar.zz", Cfg("V1.3"), true, nullptr, 15},
      {"CfgVersion V1.30 contains V1.3", "pkg.zip", Cfg("V1.30"), true, nullptr, 15},
      {"without CfgVersion the tool does not match", "pkg.zip", Cfg(""), false,
       L"Your Download package is not match with tool ,please use new makedownloadpackage tool to make "
       L"downloadpackage for download \n",
       0},
      {"an older CfgVersion does not match", "pkg.zip", Cfg("V1.2"), false, nullptr, 0},
      {"without PlatFormType the type is -1", "pkg.zip", Cfg("V1.3", false), true, nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportFixture t;
    // The second pair of parentheses is needed because the commas inside the braces would
    // otherwise split the macro's arguments.
    ASSERT_TRUE((PackageMaker{t}.Make(c.archive, {{"BinFile.bin", StoreFile(9)}, {"cfg.ini", c.cfg}})));
    ExportRecord rec;
    testing::internal::CaptureStdout();
    bool ok = DownloadWithPackage(t.Arg(c.archive).c_str(), rec.r);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, c.ok);
    if (c.box) {
      ASSERT_EQ(t.boxes.texts.size(), 1u);
      EXPECT_EQ(t.boxes.texts[0], c.box);
    }
    // A refused package has no filled record to look at.
    if (!c.ok) continue;
    EXPECT_TRUE(t.boxes.texts.empty());
    // The package is unpacked into a folder beside the archive, and this folder also becomes the
    // builder's package folder.
    const std::wstring folder = t.root.path() + L"\\TmpDownloadPackage";
    ASSERT_NE(rec.r->BinFilePath, nullptr);
    EXPECT_EQ(platform::Utf16ToWide(rec.r->BinFilePath), folder + L"\\BinFile.bin");
    EXPECT_EQ(t.b().WorkFolders().PackageFolder(), folder);
    EXPECT_EQ(ReadBytes(t.root.Native("TmpDownloadPackage/cfg.ini")), c.cfg);  // unpacked flat
    // The sets come from the store, the settings from cfg.ini.
    std::vector<FbfSetInfo*> sets = FbfSets(*rec.r);
    // The entry names carry no vendor ID in front of "FBF_h.bin", and the set's ID is then
    // "Reserve".
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(ParamStringValue(&sets[0]->DDRVendorID), u"Reserve");
    EXPECT_EQ(ImageFiles(sets[0]), (std::vector<std::u16string>{platform::WideToUtf16(kMaker + L"FBF_Ntimheader.bin"),
                                                                platform::WideToUtf16(kMaker + L"FBF_h.bin")}));
    EXPECT_EQ(platform::Utf16ToWide(rec.r->DkbTimFile), kMaker + L"DKB_ntimheader.bin");
    // 15 comes from cfg.ini, although the FBF image was built with 9; without the key the record
    // holds -1 and does not fall back on the image.
    EXPECT_EQ(rec.r->PlatFormType, c.platform);
    EXPECT_EQ(rec.r->FlashFamilyType, 1u);
    EXPECT_EQ(rec.r->FlashPageSize, 2048u);
    EXPECT_EQ(rec.r->ProductionMode, 3u);
    EXPECT_EQ(rec.r->Command, 21u);
  }
}

// Each case lacks or damages one piece. An unreadable store is reported in the log, the other
// three in a message box; an empty text in a case means that this channel is not checked.
TEST(DownloadPackageExport, RefusesMissingPiecesWithTheirTexts) {
  ExportFixture t;
  const std::string folder = platform::WideToUtf8(t.root.path() + L"\\TmpDownloadPackage");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // empty: no package at all
    std::string box;
    std::string log;
  } cases[] = {
      {"no package", {}, "Download package \"" + t.root.Native("pkg.zip") + "\" don't exist,please check.", ""},
      {"no cfg.ini", {{"BinFile.bin", StoreFile(9)}}, "file " + folder + "\\cfg.ini is not exist\n", ""},
      {"no BinFile.bin", {{"cfg.ini", Cfg("V1.3")}}, "absent file \"" + folder + "\\BinFile.bin\",please check.\n", ""},
      {"a store that cannot be read", {{"BinFile.bin", "not a store"}, {"cfg.ini", Cfg("V1.3")}}, "",
       "Read package image file " + folder + "\\BinFile.bin failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so the last package and, below, the last boxes are removed
    // first. Without this the texts of one case would be counted in the next.
    fs::remove(t.root.Native("pkg.zip"));
    if (!c.files.empty()) {
      ASSERT_TRUE((PackageMaker{t}.Make("pkg.zip", c.files)));
    }
    t.boxes.texts.clear();
    ExportRecord rec;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(DownloadWithPackage(t.Arg("pkg.zip").c_str(), rec.r));
    std::string out = testing::internal::GetCapturedStdout();
    if (!c.box.empty()) {
      ASSERT_EQ(t.boxes.texts.size(), 1u);
      EXPECT_EQ(platform::WideToUtf8(t.boxes.texts[0]), c.box);
    }
    if (!c.log.empty()) {
      EXPECT_NE(out.find(c.log), std::string::npos) << out;
    }
    // A refused package must leave no set behind in the record.
    EXPECT_EQ(FbfSets(*rec.r).size(), 0u);
  }
  // Null arguments end in a logged error and a false result; neither pointer may be followed.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(DownloadWithPackage(nullptr, nullptr));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Input Arguments error."), std::string::npos);
}

// A damaged archive: the log names the package first, then the folder it was unpacked into.
TEST(DownloadPackageExport, AnArchiveThatDoesNotUnpackIsLoggedPackageFirst) {
  ExportFixture t;
  // The name passes the extension test and the bytes begin like a zip file, so the failure comes
  // from the unpacking itself.
  WriteBytes(t.root.Native("bad.zip"), "PK\x03\x04 damaged");
  ExportRecord rec;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(DownloadWithPackage(t.Arg("bad.zip").c_str(), rec.r));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Extrace error from " + t.root.Native("bad.zip") + " to " +
                     platform::WideToUtf8(t.root.path() + L"\\TmpDownloadPackage") + "!"),
            std::string::npos)
      << out;
}

// A record the host keeps for its whole run: the next package replaces the sets and the store
// path of the one before, and the folder holds the new package's files only.
TEST(DownloadPackageExport, ANextPackageReplacesTheLastOnesSetsAndFiles) {
  // The first package holds a file that the second lacks. If the folder were not emptied between
  // the two, that file would still be there at the end.
  ExportFixture t;
  ASSERT_TRUE((PackageMaker{t}.Make("one.zip", {{"BinFile.bin", StoreFile(9)}, {"cfg.ini", Cfg("V1.3")},
                                               {"only_in_one.txt", "1"}})));
  // Another maker folder, so an entry name left over from the first package could not pass for one
  // of the second.
  const std::wstring maker2 = L"E:\\Other\\temp\\";
  // These names start with two IDs: "0x0011", which the set takes as its vendor ID, and "0xFFFF"
  // before "FBF_h.bin".
  std::string store2 = PackageFile({{maker2 + L"0x00110xFFFFFBF_h.bin", BuildFbfImage({})},
                                    {maker2 + L"0x00110xFFFFFBF_Ntimheader.bin", "ntim"}});
  ASSERT_TRUE((PackageMaker{t}.Make("two.zip", {{"BinFile.bin", store2}, {"cfg.ini", Cfg("V1.3")}})));
  // One record serves both calls. With the sets merely appended there would be two of them after
  // the second package.
  ExportRecord rec;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(DownloadWithPackage(t.Arg("one.zip").c_str(), rec.r));
  ASSERT_TRUE(DownloadWithPackage(t.Arg("two.zip").c_str(), rec.r));
  testing::internal::GetCapturedStdout();
  std::vector<FbfSetInfo*> sets = FbfSets(*rec.r);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(ParamStringValue(&sets[0]->DDRVendorID), u"0x0011");
  // Index 1 is the FBF header, as the TIM stands first in a set.
  EXPECT_EQ(ImageFiles(sets[0])[1], platform::WideToUtf16(maker2 + L"0x00110xFFFFFBF_h.bin"));
  EXPECT_FALSE(FileExists(t.root.Win(L"TmpDownloadPackage\\only_in_one.txt")));
}

// Paths hold at most 1023 units: a longer one is refused by the frame, not cut.
TEST(DownloadPackageExport, APathOfTheBufferSizeIsRefused) {
  ExportFixture t;
  ExportRecord rec;
  // The root path, one separator and the name add up to 1023 units. The assertion below checks
  // this, as the limit is only met if the conversion keeps the length.
  std::u16string fits = t.Arg(std::string(1023 - t.root.native().size() - 1, 'a'));
  ASSERT_EQ(fits.size(), 1023u);
  std::u16string tooLong = fits + u"b";
  testing::internal::CaptureStdout();
  // Both calls fail, but at different points: the first path is accepted and its file is not
  // found, while the second is one unit too long and never gets as far as the search. The two box
  // texts tell these apart.
  EXPECT_FALSE(DownloadWithPackage(fits.c_str(), rec.r));
  EXPECT_FALSE(DownloadWithPackage(tooLong.c_str(), rec.r));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(t.boxes.texts.size(), 2u);
  EXPECT_EQ(t.boxes.texts[0].find(L"Download package \""), 0u);  // the long path got through
  EXPECT_EQ(t.boxes.texts[1].find(L"\nPlinthor exception:\nPath "), 0u) << platform::WideToUtf8(t.boxes.texts[1]);
  EXPECT_NE(t.boxes.texts[1].find(L"is longer than 1023 characters."), std::wstring::npos);
}
