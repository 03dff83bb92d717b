// The package-making exports called in process: cfg.ini line by line, the packages as the real
// 7z lists them, the FBF maker's folder rules and the RND wrappers over the C lists.
#include <filesystem>
#include <functional>
#include <set>

#include "export_fixture.h"
#include "package_cfg.h"
#include "plinthor/builder/master_header.h"
#include "plinthor/builder/rnd_file.h"
#include "plinthor/util/file_utils.h"
#include "record_view.h"
#include "road_fixtures.h"
#include "store_fixtures.h"

namespace fs = std::filesystem;

namespace {

// The lines of a text with CR LF line ends; a line without its CR shows as "<no CR>".
std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  // A closing line feed adds no extra empty entry, because `at` then equals the size and the loop
  // ends. Text after the last line feed is still a line: "a\r\nb" gives "a" and "b<no CR>", so a
  // missing CR LF at the end of the file shows up in a comparison.
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    else line += "<no CR>";
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// `7z l -slt`: the paths the archive holds.
std::set<std::string> ArchivePaths(const std::string& archive) {
  std::set<std::string> paths;
  std::string out;
  // The path stands between single quotes in the shell command, so it must not contain one itself.
  // If the command cannot be started the set stays empty, and the callers' checks for expected
  // entries then fail.
  if (FILE* p = popen(("7z l -slt '" + archive + "'").c_str(), "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) {
      std::string line = buf;
      if (line.rfind("Path = ", 0) == 0) {
        line = line.substr(7);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // 7z also prints a "Path = " line for the archive itself. It repeats the name given on the
        // command line, so comparing with the argument drops it and leaves the entries.
        if (line != archive) paths.insert(line);
      }
    }
    pclose(p);
  }
  return paths;
}

// Builds one FBF set on the heap and hands it to the record's list; nothing in these tests deletes
// it. The vendor type count goes into SetOption1: the first case of TheLinesOfARecord gives 2 to
// its first set and 0 to its second, and expects "DDRVendorTypeNum = 2" once for the package.
FbfSetInfo* AddSet(InstanceParams* r, const char16_t* id, const char16_t* flash, uint32_t vendorTypes,
                   std::vector<std::u16string> files) {
  auto* set = new FbfSetInfo;
  AssignParamString(&set->DDRVendorID, id);
  AssignParamString(&set->FlashInfo, flash);
  set->SetOption1 = vendorTypes;
  for (const std::u16string& f : files) set->AddImageFile(f);
  ParamListPushBack(r->FbfSetList, set);
  return set;
}


// The base BLF that the tests change to suit themselves. Its processor gives platform 6, as the
// cfg.ini in ThePackageRebuildsTheRecord shows, so a package made from it unchanged names no OBM,
// WTM or TZII file.
RoadBlf OneFbfBlf() {
  RoadBlf blf;
  blf.processor = "Zelk1802";
  blf.images = {{"TIMH", "tim.bin", 1, 0, "0x0"},
                {"OBMI", "obm.bin", 1, 0x3000, "0x40000"},
                {"OSLO", "oslo.bin", 0, 0x5123, "0x100000"}};
  return blf;
}

}  // namespace

// ---- cfg.ini of a download package ----

TEST(PackageCfg, TheLinesOfARecord) {
  ExportFixture t;
  struct Case {
    const char* what;
    int32_t platform;
    bool twoSets;
    std::vector<std::string> lines;
  } cases[] = {
      {"platform 10, two sets of three and one images", 10, true,
       {"[DownloadPackageCfg]", "CfgVersion = V1.3", "FbfSetNum = 2", "DDRVendorTypeNum = 2", "FlashTypeNum = 1",
        "0_DDRVendorName = DDR_SAMSUNG_128M", "0_DDRVendorID = 0x0108", "0_FlashInfo = 0xEC",
        "0_DDRVendorID_EMMC_ImageNum = 3", "0_DDRVendorID_EMMC_Image_0 = DKB_timheader.bin",
        "0_DDRVendorID_EMMC_Image_1 = TIMH_h.bin", "0_DDRVendorID_EMMC_Image_2 = FBF_h.bin", "1_DDRVendorName = ",
        "1_DDRVendorID = ", "1_FlashInfo = ", "1_DDRVendorID_EMMC_ImageNum = 1",
        "1_DDRVendorID_EMMC_Image_0 = FBF1_h.bin", "DKBbin = Dkb.bin", "DKBTim = DKB_timheader.bin",
        "WTMFile = WTM_h.bin", "TZIIFile = TZII_h.bin", "PlatFormType = 10", "FlashFamilyType = 0",
        "FlashPageSize=2048", "ProductionMode = 4", "Command = 5"}},
      {"platform 2: OBM and WTM, no TZII", 2, false,
       {"[DownloadPackageCfg]", "CfgVersion = V1.3", "FbfSetNum = 0", "DDRVendorTypeNum = 0", "FlashTypeNum = 1",
        "DKBbin = Dkb.bin", "DKBTim = DKB_timheader.bin", "OBMFile = OBM_h.bin", "WTMFile = WTM_h.bin",
        "PlatFormType = 2", "FlashFamilyType = 0", "FlashPageSize=2048", "ProductionMode = 4", "Command = 5"}},
      {"platform 6: none of the three", 6, false,
       {"[DownloadPackageCfg]", "CfgVersion = V1.3", "FbfSetNum = 0", "DDRVendorTypeNum = 0", "FlashTypeNum = 1",
        "DKBbin = Dkb.bin", "DKBTim = DKB_timheader.bin", "PlatFormType = 6", "FlashFamilyType = 0",
        "FlashPageSize=2048", "ProductionMode = 4", "Command = 5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExportRecord rec;
    InstanceParams* r = rec.r;
    if (c.twoSets) {
      // cfg.ini names files without their folders. The third path uses backslashes, so the name
      // has to be cut after either kind of separator.
      AddSet(r, u"0x0108", u"0xEC", 2, {u"/x/temp/DKB_timheader.bin", u"/x/temp/TIMH_h.bin", u"C:\\temp\\FBF_h.bin"});
      // An empty vendor ID must still give its lines, with nothing after "= ". The file here has
      // no folder at all and has to come through unchanged.
      AddSet(r, u"", u"", 0, {u"FBF1_h.bin"});
    }
    // The five file fields are filled in every case, so a line absent from the expected list was
    // left out because of the platform and not because its field was empty: 10 leaves out OBM, 2
    // leaves out TZII, 6 leaves out all three.
    ReplaceText(r->DkbImageFile, u"/x/temp/Dkb.bin");
    ReplaceText(r->DkbTimFile, u"/x/temp/DKB_timheader.bin");
    ReplaceText(r->ObmFile, u"/x/temp/OBM_h.bin");
    ReplaceText(r->WtmFile, u"/x/temp/WTM_h.bin");
    ReplaceText(r->TziiFile, u"/x/temp/TZII_h.bin");
    r->PlatFormType = c.platform;
    r->FlashFamilyType = 0;
    r->FlashPageSize = 2048;
    r->ProductionMode = 4;
    r->Command = 5;
    // The flash family is 0 in the record and in the builder alike, so the expected line holds
    // whichever of the two it is taken from.
    t.b().FlashFamilyType = 0;
    plinthor::PackageCfgText cfg;
    ASSERT_TRUE(plinthor::MakePackageCfg(t.b(), *r, cfg));
    EXPECT_EQ(CrLfLines(cfg.Text), c.lines);

    // The reader of DownloadWithPackage finds every value, the one without blanks too.
    ASSERT_TRUE(cfg.Write(t.root.Win(L"cfg.ini")));
    CBlfParser reader;
    // The defaults 0 and -1 differ from every expected value (2048 for the page size; 10, 2 or 6
    // for the platform), so a key the parser misses cannot pass as a match.
    EXPECT_EQ(reader.GetBlfInt(L"DownloadPackageCfg", L"FlashPageSize", t.root.Win(L"cfg.ini").c_str(), 0), 2048);
    EXPECT_EQ(reader.GetBlfInt(L"DownloadPackageCfg", L"PlatFormType", t.root.Win(L"cfg.ini").c_str(), -1), c.platform);
  }
}

TEST(PackageCfg, AnUnknownDdrVendorStopsTheLines) {
  ExportFixture t;
  ExportRecord rec;
  // The message names 0x63, the high byte of 0x6308. The known ID 0x0108 in the test above has
  // 0x01 there and the same low byte, so it is the high byte that makes this vendor unknown.
  AddSet(rec.r, u"0x6308", u"", 1, {u"FBF_h.bin"});
  plinthor::PackageCfgText cfg;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(plinthor::MakePackageCfg(t.b(), *rec.r, cfg));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("DDR Vendor Id 0x63 don't exist."), std::string::npos);
}

// ---- MakeDownloadPackage ----

TEST(MakeDownloadPackageExport, TheToolAndBlfVersionsMustMatch) {
  // The version limit depends on the processor: V2.2.0 is refused for Zelk1826 but accepted for
  // Zelk1928, which in turn refuses V2.0.0. The rows for Zelk1802 and Zelk1202 show V1.0.0 and V9
  // passing.
  struct Case {
    const char* processor;
    const char* version;
    bool matched;
  } cases[] = {{"Zelk1826", "V2.2.0", false}, {"Zelk1826", "V3.0.0", true}, {"Zelk1802", "V1.0.0", true},
               {"Zelk1202", "V9", true},      {"Zelk1928", "V2.2.0", true}, {"Zelk1928", "V2.0.0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.processor) + " " + c.version);
    ExportFixture t;
    RoadBlf blf = OneFbfBlf();
    blf.processor = c.processor;
    blf.blfVersion = c.version;
    std::u16string path = platform::WideToUtf16(WriteRoadBlf(t.root, "v", blf));
    t.b().PlatFormType = 77;  // shows whether the builder was reset
    testing::internal::CaptureStdout();
    bool made = MakeDownloadPackage(path.c_str(), t.Arg("p.zip").c_str());
    std::string out = testing::internal::GetCapturedStdout();
    // The message must be absent exactly when the row says matched. The result of a matched row is
    // not checked, as this test is about the version gate and not about the package.
    EXPECT_EQ(out.find("Tool version is not matched with blf version.\n") == std::string::npos, c.matched) << out;
    if (!c.matched) {
      EXPECT_FALSE(made);
      // The 77 is still there, so a mismatch is refused before the builder is reset and leaves its
      // state alone.
      EXPECT_EQ(t.b().PlatFormType, 77);
    }
  }
  // A new fixture is needed because the one in the loop cleared the export builder when it was
  // destroyed at the end of each round.
  ExportFixture t;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(MakeDownloadPackage(nullptr, u"p.zip"));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Blf file name or download package name is NULL.\n"),
            std::string::npos);
}

// The package holds the prepared folder and cfg.ini; unpacked, it gives the record that reading
// the BLF gives.
TEST(MakeDownloadPackageExport, ThePackageRebuildsTheRecord) {
  ExportFixture t;
  std::u16string blf = platform::WideToUtf16(WriteRoadBlf(t.root, "one", OneFbfBlf()));
  testing::internal::CaptureStdout();
  bool made = MakeDownloadPackage(blf.c_str(), t.Arg("pkg.zip").c_str());
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(made) << out;
  // The folder the package was gathered in is removed once the archive exists, although the
  // archive keeps "DownloadPackage" as its top folder.
  EXPECT_FALSE(fs::exists(t.root.Native("DownloadPackage")));
  std::set<std::string> paths = ArchivePaths(t.root.Native("pkg.zip"));
  for (const char* entry : {"DownloadPackage", "DownloadPackage/cfg.ini", "DownloadPackage/BinFile.bin"})
    EXPECT_TRUE(paths.count(entry)) << entry;

  // Two routes to the same record: one filled by unpacking the package, the other by preparing the
  // BLF directly. Both are declared after the fixture, so they are freed while its builder still
  // exists.
  ExportRecord fromPackage, fromBlf;
  ASSERT_TRUE(DownloadWithPackage(t.Arg("pkg.zip").c_str(), fromPackage.r));
  // The record a preparation of the BLF gives, as ReadBLF makes it.
  t.b().Reset();
  // The builder fills whatever record this pointer names and is only lent it here. It has to be
  // set after the Reset above and before the preparation that fills the record.
  t.b().CurrentRecord = fromBlf.r;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(t.b().PreTempForDownload(platform::Utf16ToWide(blf)));
  ASSERT_TRUE(t.b().Initilizeparameter());
  testing::internal::GetCapturedStdout();
  // The record is freed before the fixture at the end of the test, so the builder must let go of
  // it first or it would be left pointing at freed memory.
  t.b().CurrentRecord = nullptr;
  const InstanceParams &a = *fromPackage.r, &b = *fromBlf.r;
  EXPECT_EQ(a.PlatFormType, b.PlatFormType);
  EXPECT_EQ(a.FlashFamilyType, b.FlashFamilyType);
  EXPECT_EQ(a.FlashPageSize, b.FlashPageSize);
  EXPECT_EQ(a.ProductionMode, b.ProductionMode);
  EXPECT_EQ(a.Command, b.Command);
  ASSERT_EQ(FbfSets(a).size(), 1u);
  ASSERT_EQ(FbfSets(a).size(), FbfSets(b).size());
  for (size_t i = 0; i < FbfSets(a).size(); ++i) {
    std::vector<std::u16string> fa = ImageFiles(FbfSets(a)[i]), fb = ImageFiles(FbfSets(b)[i]);
    ASSERT_EQ(fa.size(), fb.size());
    // Just the file names are compared, since the unpacked package and the direct preparation keep
    // their files in different folders.
    for (size_t j = 0; j < fa.size(); ++j)
      EXPECT_EQ(fs::path(Utf8(fa[j])).filename(), fs::path(Utf8(fb[j])).filename());
  }
  // This is the cfg.ini that DownloadWithPackage unpacked; it stays in TmpDownloadPackage after
  // the call, so the text that travelled inside the archive can be checked line by line.
  std::vector<std::string> lines = CrLfLines(ReadBytes(t.root.Native("TmpDownloadPackage/cfg.ini")));
  // FlashPageSize is the record's: the preparation leaves it 0.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[DownloadPackageCfg]", "CfgVersion = V1.3", "FbfSetNum = 1", "DDRVendorTypeNum = 0",
                       "FlashTypeNum = 1", "0_DDRVendorName = ", "0_DDRVendorID = ", "0_FlashInfo = ",
                       "0_DDRVendorID_EMMC_ImageNum = 2", "0_DDRVendorID_EMMC_Image_0 = FBF_Ntimheader.bin",
                       "0_DDRVendorID_EMMC_Image_1 = FBF_h.bin", "DKBbin = Dkb.bin", "DKBTim = DKB_ntimheader.bin",
                       "PlatFormType = 6", "FlashFamilyType = 0", "FlashPageSize=0", "ProductionMode = 0",
                       "Command = 0"}));
}

// ---- MakeDownloadPackageWithAllExistImages ----

namespace {

// Makes the least of a TIM that the export reads: a 56-byte header with the version at 0, the
// identifier at 4 and the image count at 44, then one entry per ID, zero except for the ID at its
// start. Three entries of 96 bytes give 56 + 288 = 344 bytes.
std::string TimOf(uint32_t version, const std::vector<std::string>& ids, size_t entrySize) {
  std::string b(56, '\0');
  Set32(b, 0, version);
  Set32(b, 4, 0x54494D48);
  Set32(b, 44, uint32_t(ids.size()));
  for (const std::string& id : ids) {
    std::string entry(entrySize, '\0');
    // The first character lands in the most significant byte: "TIMH" becomes 0x54494D48, the same
    // number the header carries at offset 4. The casts to uint8_t keep a character above 0x7F from
    // spreading its sign over the other bytes. An ID must have four characters.
    uint32_t v = uint32_t(uint8_t(id[0])) << 24 | uint32_t(uint8_t(id[1])) << 16 | uint32_t(uint8_t(id[2])) << 8 |
                 uint8_t(id[3]);
    Set32(entry, 0, v);
    b += entry;
  }
  return b;
}

// A complete set of inputs for MakeDownloadPackageWithAllExistImages: BLF, DKB TIM, TIM and a
// folder of header images. The fixture is the first member because the paths are built from its
// program folder. A test may change or delete files between construction and Make, since the
// export reads them when it is called.
struct ExistingImages {
  ExportFixture t;
  std::u16string blf, dkbTim, tim, headers;
  // The default version and entry size belong together: 0x30400 is read with 96-byte entries. A
  // caller that changes the version has to choose an entry size to go with it, unless the mismatch
  // is what it tests.
  explicit ExistingImages(RoadBlf road, uint32_t timVersion = 0x30400, size_t entrySize = 96) {
    blf = platform::WideToUtf16(WriteRoadBlf(t.root, "ex", road));
    WriteBytes(t.root.Native("ex/DKB_timheader.bin"), "dkb tim");
    // The IDs decide which files the export looks for. TIMH stands for the TIM itself, OBMI for
    // OBMI_h.bin and FBFD for FBF_h.bin, without the D, so the headers folder must hold the last
    // two.
    WriteBytes(t.root.Native("ex/TIMH.bin"), TimOf(timVersion, {"TIMH", "OBMI", "FBFD"}, entrySize));
    fs::create_directories(t.root.Native("headers/sub"));
    WriteBytes(t.root.Native("headers/OBMI_h.bin"), "obm");
    WriteBytes(t.root.Native("headers/FBF_h.bin"), "fbf");
    WriteBytes(t.root.Native("headers/we\"ird*?.bin"), "a name 7z must take literally");
    WriteBytes(t.root.Native("headers/sub/deep.bin"), "deep");
    dkbTim = t.Arg("ex/DKB_timheader.bin");
    tim = t.Arg("ex/TIMH.bin");
    headers = t.Arg("headers");
  }
  // Captures the console itself, so it must not be called while another capture is running:
  // googletest allows one at a time and aborts on a second. Pass `out` to get the text.
  bool Make(std::string* out = nullptr) {
    testing::internal::CaptureStdout();
    bool made = MakeDownloadPackageWithAllExistImages(blf.c_str(), dkbTim.c_str(), tim.c_str(), headers.c_str(),
                                                      t.Arg("all.zip").c_str());
    std::string o = testing::internal::GetCapturedStdout();
    if (out) *out = o;
    return made;
  }
  // Reads the cfg.ini that the export leaves in the temp folder, not the copy in the archive.
  std::vector<std::string> Cfg() { return CrLfLines(ReadBytes(t.root.Native("temp/cfg.ini"))); }
};

}  // namespace

TEST(MakeDownloadPackageWithAllExistImagesExport, CfgLinesAndTheArchive) {
  RoadBlf road = OneFbfBlf();
  road.processor = "Zelk688";  // platform 2: OBM_h.bin as well
  road.eraseAll = 2;
  road.resetBbt = true;
  ExistingImages x(road);
  std::string out;
  ASSERT_TRUE(x.Make(&out)) << out;
  // Order and spacing are part of the check: the OBMFile and DKBbin lines have blanks around the
  // equals sign, the others have none. The edge table below expects Command=4 for Reset_BBT alone,
  // so the other 16 of the 20 come from Erase_All_Flash 2.
  EXPECT_EQ(x.Cfg(), (std::vector<std::string>{"[DownloadPackageCfg]", "ImageNum=3", "Image_0=TIMH.bin",
                                               "Image_1=OBMI_h.bin", "Image_2=FBF_h.bin", "DKBTim=DKB_timheader.bin",
                                               "OBMFile = OBM_h.bin", "DKBbin = Dkb.bin", "PlatFormType=2",
                                               "FlashFamilyType=0", "FlashPageSize=2048", "ProductionMode=0",
                                               "Command=20"}));
  // Dkb.bin: the image behind its ID, first character in the most significant byte.
  EXPECT_EQ(ReadBytes(x.t.root.Native("temp/Dkb.bin")).substr(0, 4), "IBKD");
  // The archive has no top folder, unlike the one from MakeDownloadPackage. The headers folder
  // goes in whole, subfolder and odd file name included, beside files that the call itself puts in
  // the temp folder, such as OBM_h.bin, which the headers folder does not hold.
  std::set<std::string> paths = ArchivePaths(x.t.root.Native("all.zip"));
  for (const char* entry : {"DKB_timheader.bin", "TIMH.bin", "cfg.ini", "Dkb.bin", "OBM_h.bin", "BinFile.bin",
                            "OBMI_h.bin", "FBF_h.bin", "we\"ird*?.bin", "sub", "sub/deep.bin"})
    EXPECT_TRUE(paths.count(entry)) << entry << " in " << testing::PrintToString(paths);
}

// The version decides both whether a TIM is read and how long its entries are. 0x30101 passes with
// 60-byte entries while 0x30000 is refused at the same size. Entries of 96 bytes suit 0x30400 but
// leave a 0x30500 TIM too short, which must be reported and not read past the end.
TEST(MakeDownloadPackageWithAllExistImagesExport, TheTableOfItsEdges) {
  struct Case {
    const char* what;
    int eraseAll;
    bool resetBbt;
    bool dataAreaSize;
    uint32_t timVersion;
    size_t entrySize;
    bool made;
    std::string line;  // in cfg.ini, or on the console when not made
  } cases[] = {
      {"Erase_All_Flash 0 and Reset_BBT 1", 0, true, true, 0x30400, 96, true, "Command=4"},
      {"no Data_Area_Size", 1, false, false, 0x30400, 96, true, "FlashPageSize=NOT AVAILABLE"},
      {"a TIM of version 0x30101", 1, false, true, 0x30101, 60, true, "Command=1"},
      {"a TIM of version 0x30000", 0, false, true, 0x30000, 60, false, "Don't support TimHeaderVer:0x30000"},
      {"a TIM of version 0x30600", 0, false, true, 0x30600, 108, false, "Don't support TimHeaderVer:0x30600"},
      {"a TIM shorter than its entries", 0, false, true, 0x30500, 96, false, "is shorter than its 3 image entries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RoadBlf road = OneFbfBlf();
    road.eraseAll = c.eraseAll;
    road.resetBbt = c.resetBbt;
    ExistingImages x(road, c.timVersion, c.entrySize);
    if (!c.dataAreaSize) {
      std::string text = ReadBytes(x.t.root.Native("ex/ex.blf"));
      // Cuts the whole line, from the key through its line feed; the + 1 takes the line feed
      // along, so no blank line stays behind. The BLF must contain the key, as erase throws when
      // the position is npos.
      text.erase(text.find("Data_Area_Size"), text.find('\n', text.find("Data_Area_Size")) - text.find("Data_Area_Size") + 1);
      WriteBytes(x.t.root.Native("ex/ex.blf"), text);
    }
    std::string out;
    EXPECT_EQ(x.Make(&out), c.made) << out;
    if (c.made) {
      std::vector<std::string> lines = x.Cfg();
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << testing::PrintToString(lines);
    } else {
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
      // A refused TIM leaves no text in cfg.ini and no archive, so a caller cannot mistake a
      // half-made package for a finished one.
      EXPECT_EQ(ReadBytes(x.t.root.Native("temp/cfg.ini")), "");
      EXPECT_FALSE(fs::exists(x.t.root.Native("all.zip")));
    }
  }
}

TEST(MakeDownloadPackageWithAllExistImagesExport, MissingInputsThrowIntoTheFrame) {
  ExistingImages x(OneFbfBlf());
  // Starts the count from zero, so the two boxes checked below belong to the two calls that
  // follow, in that order.
  x.t.boxes.texts.clear();
  EXPECT_FALSE(MakeDownloadPackageWithAllExistImages(x.blf.c_str(), nullptr, x.tim.c_str(), x.headers.c_str(),
                                                     x.t.Arg("all.zip").c_str()));
  // The TIM still lists FBFD, so the export goes looking for this file and names it in the second
  // box. The path there joins a folder written with slashes and a name behind a backslash, and the
  // expected text keeps that mixture.
  fs::remove(x.t.root.Native("headers/FBF_h.bin"));
  EXPECT_FALSE(x.Make());
  ASSERT_EQ(x.t.boxes.texts.size(), 2u);
  EXPECT_EQ(x.t.boxes.texts[0],
            L"\nPlinthor exception:\nAll parameters are must be set ,any NULL parameter is invlid input!!!\n\n");
  EXPECT_EQ(x.t.boxes.texts[1], L"\nPlinthor exception:\nfile " + x.t.root.path() + L"/headers\\FBF_h.bin is not exist!!!\n\n");
}

// ---- FBFMake ----

TEST(FBFMakeExport, TheProgramsOwnFoldersAreNeverReplaced) {
  ExportFixture t;
  std::u16string blf = platform::WideToUtf16(WriteRoadBlf(t.root, "one", OneFbfBlf()));
  // Each choice overlaps the program folder: the folder itself, one inside it, and two above it.
  // The BLF is a good one, so the refusal can only be due to the folder.
  for (const std::u16string& folder : {platform::WideToUtf16(t.root.path()), t.Arg("temp"), std::u16string(u"/"),
                                       platform::WideToUtf16(fs::path(t.root.native()).parent_path().wstring())}) {
    SCOPED_TRACE(Utf8(folder));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(FBFMake(blf.c_str(), folder.c_str()));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("holds the program's own files"), std::string::npos);
    EXPECT_TRUE(fs::exists(t.root.Native("one/one.blf")));
  }
}

TEST(FBFMakeExport, TheOutputFolderIsReplacedByTheTempFolder) {
  ExportFixture t;
  std::u16string blf = platform::WideToUtf16(WriteRoadBlf(t.root, "one", OneFbfBlf()));
  // BinFile.bin marks the folder as the output of an earlier run, which is what lets it be
  // replaced; a folder with just a foreign file is refused in the next test. The stale subfolder
  // shows that the old content is removed and not merged with the new.
  fs::create_directories(t.root.Native("fbfs/old"));
  WriteBytes(t.root.Native("fbfs/BinFile.bin"), "an earlier store");
  WriteBytes(t.root.Native("fbfs/old/FBF_h.bin"), "stale");
  testing::internal::CaptureStdout();
  bool made = FBFMake(blf.c_str(), t.Arg("fbfs").c_str());
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(made) << out;
  EXPECT_FALSE(fs::exists(t.root.Native("fbfs/old")));
  EXPECT_NE(ReadBytes(t.root.Native("fbfs/BinFile.bin")), "an earlier store");
  EXPECT_FALSE(fs::exists(t.root.Native("temp")));
}

// An output path that is not a folder an earlier FBF maker left is refused before anything is
// made, and nothing of the caller's is deleted.
TEST(FBFMakeExport, AnOutputThatIsNotTheLibrarysFolderIsRefused) {
  struct Case {
    const char* name;
    std::function<void(ExportFixture&)> make;  // what lies at the output path
    const char* output;                        // the output path, in the program folder
    const char* kept;                          // a file that must stay
    const char* text;
  } cases[] = {
      {"an existing file", [](ExportFixture& t) { WriteBytes(t.root.Native("out.bin"), "mine"); }, "out.bin", "out.bin",
       "is an existing file or link, not a folder"},
      {"the BLF itself", [](ExportFixture&) {}, "one/one.blf", "one/one.blf", "is an existing file or link, not a folder"},
      {"the BLF's folder", [](ExportFixture&) {}, "one", "one/one.blf", "holds the BLF"},
      {"a folder of the caller's",
       [](ExportFixture& t) {
         fs::create_directories(t.root.Native("mine"));
         WriteBytes(t.root.Native("mine/notes.txt"), "mine");
       },
       "mine", "mine/notes.txt", "holds files this library did not make"},
      {"a link to a folder",
       [](ExportFixture& t) {
         fs::create_directories(t.root.Native("elsewhere"));
         WriteBytes(t.root.Native("elsewhere/BinFile.bin"), "mine");
         // The target holds a BinFile.bin, so as a real folder it would look like earlier output.
         // The refusal therefore rests on the path being a link, and the file behind the link must
         // survive.
         fs::create_directory_symlink(t.root.Native("elsewhere"), t.root.Native("link"));
       },
       "link", "elsewhere/BinFile.bin", "is an existing file or link, not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportFixture t;
    std::u16string blf = platform::WideToUtf16(WriteRoadBlf(t.root, "one", OneFbfBlf()));
    c.make(t);
    // Taken after `make` has put its files in place, as in most rows the kept file does not exist
    // before that.
    std::string before = ReadBytes(t.root.Native(c.kept));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(FBFMake(blf.c_str(), t.Arg(c.output).c_str()));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
    // The preparation writes its name to the console when it runs, so its absence shows that the
    // output path was checked first.
    EXPECT_EQ(out.find("PreTempForDownload"), std::string::npos) << out;
    EXPECT_EQ(ReadBytes(t.root.Native(c.kept)), before);
    EXPECT_TRUE(fs::exists(t.root.Native("one/obm.bin")));
  }
}

// ---- RNDBuilder and RNDParser over the C lists ----

namespace {

// The empty braces zero the whole buffer, which is what ends the copied text. Nothing checks the
// length: the text must be shorter than the buffer.
PlinthorPathBuffer PathBuffer(const std::u16string& text) {
  PlinthorPathBuffer b{};
  std::copy(text.begin(), text.end(), b.Text);
  return b;
}

}  // namespace

TEST(RndExports, BuildAndParseThroughTheCLists) {
  ExportFixture t;
  WriteBytes(t.root.Native("id.bin"), "IDENT");
  // The explicit length 4 keeps the three zero bytes, which a plain literal would lose. 0xA2 is
  // 162, the size of the whole file: 4 + 158. The parsed entry must report the same size.
  WriteBytes(t.root.Native("mep.bin"), std::string("\xA2\0\0\0", 4) + std::string(158, 'm'));
  PlinthorPathBuffer idPaths[] = {PathBuffer(u"id.bin")};
  PlinthorPathBuffer mepPaths[] = {PathBuffer(t.Arg("mep.bin"))};
  RndBuildItem list[] = {{0, RND_TYPE_FILE, idPaths, 1}, {0, RND_TYPE_MEP, mepPaths, 1}};
  RndBuildItems items{2, list};
  testing::internal::CaptureStdout();
  ASSERT_TRUE(RNDBuilder(&items, u"out.rnd"));
  EXPECT_EQ(Utf8(idPaths[0].Text), t.root.native() + "/id.bin");  // written back absolute
  // The two inputs hold 5 + 162 = 167 bytes, yet the file is 0x20000 = 131072 bytes long. The
  // relative output name, like the relative input, is taken from the program folder.
  EXPECT_EQ(ReadBytes(t.root.Native("out.rnd")).size(), 0x20000u);

  RndEntryRecord records[2];
  // The list carries its room and its count apart: room for 1, none filled yet. The parser must
  // not write past the room.
  RndEntryList one{records, 1, 0};
  EXPECT_FALSE(RNDParser(u"out.rnd", t.Arg("few").c_str(), &one));  // room for one entry only
  // Too little room is a failure, but what fitted remains: the first entry is counted and its file
  // written, the second is not. A caller has to expect files in the folder after a false result.
  EXPECT_EQ(one.Count, 1u);
  EXPECT_TRUE(fs::exists(t.root.Native("few/IMEI.bin")));
  EXPECT_FALSE(fs::exists(t.root.Native("few/mep.bin")));

  RndEntryList all{records, 2, 0};
  ASSERT_TRUE(RNDParser(u"out.rnd", t.Arg("all").c_str(), &all));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(all.Count, 2u);
  EXPECT_EQ(records[0].EntryType, RND_TYPE_FILE);
  // The name comes from the RND file and not from the input: id.bin went in as RND_TYPE_FILE and
  // comes out as IMEI.bin.
  EXPECT_STREQ(records[0].Name, "IMEI.bin");
  EXPECT_EQ(records[0].ContentSize, 5u);
  EXPECT_EQ(records[1].EntryType, RND_TYPE_MEP);
  EXPECT_EQ(records[1].ContentSize, 162u);
  EXPECT_EQ(ReadBytes(t.root.Native("all/mep.bin")), ReadBytes(t.root.Native("mep.bin")));
}

// Failures come back as false with their message, never as an exception.
TEST(RndExports, FailuresAreResultsNotExceptions) {
  ExportFixture t;
  PlinthorPathBuffer missing[] = {PathBuffer(u"missing.bin")};
  RndBuildItem list[] = {{0, 0xCAFE0020, missing, 1}};
  RndBuildItems items{1, list};
  RndEntryRecord records[1];
  RndEntryList entries{records, 1, 0};
  PlinthorPathBuffer unterminated;
  // Fills the buffer to its last element without a zero, so a reader that looks for the end of the
  // text must stop at the end of the buffer.
  std::fill(std::begin(unterminated.Text), std::end(unterminated.Text), u'x');
  RndBuildItem bad[] = {{0, RND_TYPE_FILE, &unterminated, 1}};
  RndBuildItems badItems{1, bad};
  WriteBytes(t.root.Native("bad.rnd"), std::string(20, '\0'));

  testing::internal::CaptureStdout();
  EXPECT_FALSE(RNDBuilder(&items, u"out.rnd"));   // a listed file that does not exist
  EXPECT_FALSE(RNDBuilder(&items, u""));          // "Input RNDFilename is empty"
  EXPECT_FALSE(RNDBuilder(&badItems, u"out.rnd"));
  EXPECT_FALSE(RNDBuilder(nullptr, u"out.rnd"));
  EXPECT_FALSE(RNDParser(u"bad.rnd", t.Arg("out").c_str(), &entries));
  EXPECT_FALSE(RNDParser(u"bad.rnd", t.Arg("out").c_str(), nullptr));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(t.root.Native("out.rnd")));
  EXPECT_NE(out.find("don't exist."), std::string::npos) << out;
  // Six calls fail but three show a box: the empty name, the unterminated path and the damaged
  // file, in call order. The missing input is reported on the console instead, and the two null
  // lists return false without a box.
  ASSERT_EQ(t.boxes.texts.size(), 3u);
  EXPECT_EQ(t.boxes.texts[0], L"\nPlinthor exception:\nInput RNDFilename is empty\n\n");
  EXPECT_EQ(t.boxes.texts[1], L"\nPlinthor exception:\nAn RND item path is not terminated in its buffer.\n\n");
  EXPECT_NE(t.boxes.texts[2].find(L"is damaged"), std::wstring::npos);
}

// An output file whose folder is not there is not made: the folder is not created and the
// export fails, as a file that cannot be created fails.
TEST(OutputFolders, AMissingOutputFolderIsNotCreated) {
  struct Case {
    const char* name;
    std::function<bool(ExportFixture&, const std::u16string& output)> call;
    const char* leaf;  // the output file, in the missing folder
  } cases[] = {
      {"MakeDownloadPackage",
       [](ExportFixture& t, const std::u16string& output) {
         // The inputs are complete in both rows, so the missing output folder is the one thing
         // that can make the call fail.
         std::u16string blf = platform::WideToUtf16(WriteRoadBlf(t.root, "one", OneFbfBlf()));
         return MakeDownloadPackage(blf.c_str(), output.c_str());
       },
       "pkg.zip"},
      {"RNDBuilder",
       [](ExportFixture& t, const std::u16string& output) {
         WriteBytes(t.root.Native("id.bin"), "IDENT");
         PlinthorPathBuffer paths[] = {PathBuffer(t.Arg("id.bin"))};
         RndBuildItem list[] = {{0, RND_TYPE_FILE, paths, 1}};
         RndBuildItems items{1, list};
         return RNDBuilder(&items, output.c_str());
       },
       "out.rnd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportFixture t;
    testing::internal::CaptureStdout();
    bool made = c.call(t, t.Arg(std::string("missing/") + c.leaf));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(made);
    EXPECT_FALSE(fs::exists(t.root.Native("missing")));
  }
}

TEST(MasterHeader, StartsWithTheMagicAndDownloaderVersion1) {
  CMasterHeader h;
  // Both strings are built with length 12, so the zero byte after the 11 characters is compared as
  // well; without a length the text would end there and that byte would go unchecked.
  EXPECT_EQ(std::string(h.Header.Magic, 12), std::string("Belmora_FBF\0", 12));
  EXPECT_EQ(h.Header.Main_Commands, 0u);
  EXPECT_EQ(h.Header.DLerVersion, 1u);
  EXPECT_EQ(h.Header.nOfDevices, 0u);
}

// ---- NTimBuilder and the web-upgrade FBF exports ----

TEST(NTimBuilderExport, CopiesTheTimsOutAndAlwaysResets) {
  ExportFixture t;
  // The boot image lies in the TIM's flash block: appending glues it onto the TIM.
  RoadBlf road = OneFbfBlf();
  road.images[1].flash = "0x2000";
  std::u16string blf = platform::WideToUtf16(WriteRoadBlf(t.root, "one", road));
  // Kept from before the first build, to be searched for in the finished TIM: it must turn up when
  // appending is on and be absent when it is off.
  const std::string obm = ReadBytes(t.root.Native("one/obm.bin"));
  fs::create_directories(t.root.Native("work"));
  struct Case {
    const char* what;
    std::u16string out;
    bool append;
    bool copied;
    std::u16string work;  // the NTIM work folder; empty: none given
  } cases[] = {{"an output folder", t.Arg("tims"), false, true, u""},
               {"no output folder", u"", false, false, u""},
               {"the boot image appended", t.Arg("tims"), true, true, u""},
               {"a work folder of its own", t.Arg("tims"), false, true, t.Arg("work")},
               {"a work folder that does not exist", t.Arg("tims"), false, true, t.Arg("nowhere")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One fixture serves all rows, so the output folder is removed each time; otherwise an earlier
    // row's tim.bin would pass for a new copy. It also shows that this export creates the folder
    // itself.
    fs::remove_all(t.root.Native("tims"));
    t.b().PlatFormType = 77;
    testing::internal::CaptureStdout();
    bool built = NTimBuilder(blf.c_str(), c.out.c_str(), c.append, true, c.work.empty() ? nullptr : c.work.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(built) << out;
    EXPECT_NE(out.find("\nTimBuilder  Successfully.....\n"), std::string::npos);
    EXPECT_EQ(fs::exists(t.root.Native("tims/tim.bin")), c.copied);
    if (c.copied) {
      const std::string tim = ReadBytes(t.root.Native("tims/tim.bin"));
      // The build updates tim.bin in the BLF's folder too, so the copy must match it byte for
      // byte, appended boot image included.
      EXPECT_EQ(tim, ReadBytes(t.root.Native("one/tim.bin")));
      EXPECT_EQ(tim.find(obm) != std::string::npos, c.append);
    }
    // The 77 set before the call must be gone after success, and after the failed read below as
    // well, so one call leaves no platform behind for the next.
    EXPECT_EQ(t.b().PlatFormType, kPlatformUnknown);
  }
  // A BLF that cannot be read: false without the success line, and still reset.
  t.b().PlatFormType = 77;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(NTimBuilder(t.Arg("none.blf").c_str(), t.Arg("tims").c_str(), false, false, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("TimBuilder  Successfully"), std::string::npos);
  EXPECT_EQ(t.b().PlatFormType, kPlatformUnknown);
}

TEST(WebUpgradeExports, AFailureIsShownAndTheBuilderReset) {
  ExportFixture t;
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which);
    // Both exports run on the same fixture, so the boxes of the first are dropped before those of
    // the second are counted.
    t.boxes.texts.clear();
    t.b().PlatFormType = 77;
    bool made = which == 0 ? DoFBFMakeforSplitImage(u"a.blf", u"0x1000", nullptr, nullptr)
                           : DoFBFMakeforBSDiffSplitImage(u"a.blf", u"0x1000", nullptr, nullptr, 0x1000, -1, true);
    EXPECT_FALSE(made);
    EXPECT_EQ(t.b().PlatFormType, kPlatformUnknown);
    // The missing BLF's own box, then the exception the export shows.
    ASSERT_EQ(t.boxes.texts.size(), 2u);
    EXPECT_NE(t.boxes.texts[0].find(L"is not exist!"), std::wstring::npos);
    EXPECT_NE(t.boxes.texts[1].find(L"ProcessBLF failed for some enable image is not exist "), std::wstring::npos);
  }
}
