// The BLF package engine against the download driver stand-in and the download library's test
// double: unpacking, the BLF checks and rewriting, the hand-over, the driver's reports, Stop.
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "engines/package_downloader.h"
#include "package_fixture.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/services.h"
#include "platform/utf.h"

using namespace packagetest;

namespace {

class PackageEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
      std::lock_guard<std::mutex> lock(mutex_);
      boxes_.push_back(r.text);
      return IDOK;
    });
  }
  void TearDown() override { platform::SetMessageBoxHandler(previous_); }

  std::vector<CString> Boxes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
  }
  void ClearBoxes() {
    std::lock_guard<std::mutex> lock(mutex_);
    boxes_.clear();
  }
  std::unique_ptr<CPackageDownloader> Engine(const std::string& package) {
    auto engine = std::make_unique<CPackageDownloader>();
    engine->SetMessageTarget(window_.Handle(), 1);
    engine->Set_Package_File(CString(platform::Utf8ToWide(package).c_str()));
    return engine;
  }
  // The driver's thread, as the stand-in tells it.
  bool DriverRunning() {
    void* driver = dlopen((folder_.native() + "/libOvxdlDownLoad.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!driver) return false;
    auto running = reinterpret_cast<int (*)()>(dlsym(driver, "OvxdlThreadRunning"));
    const bool yes = running && running() != 0;
    dlclose(driver);
    return yes;
  }
  bool TempPackageExists() { return Exists(folder_.native() + "/TempPackage"); }

  ProgramFolder folder_;
  StatusWindow window_;

 private:
  std::mutex mutex_;
  std::vector<CString> boxes_;
  platform::MessageBoxHandler previous_;
};

}  // namespace

TEST(PackageRules, TheBlfVersionMustSuitTheProcessor) {
  struct Case {
    const wchar_t* processor;
    const wchar_t* version;
    bool ok;
  } cases[] = {
      {L"Zelk1826", L"V3.0.0", true},  {L"Zelk1826", L"V2.2.0", false}, {L"zelk1826", L"v3.0.0", true},
      {L"Zelk1826", L"V3.0.00", false}, {L"Zelk1202", L"V1.0.0", true}, {L"Zelk1802", L"", true},
      {L"ZELK1802", L"anything", true}, {L"Zelk1822", L"V2.2.0", true}, {L"Zelk1822", L"V3.0.0", false},
      {L"Zelk1908", L"v2.2.0", true},   {L"", L"V2.2.0", true},         {L"", L"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CPackageDownloader::Version_Matches(c.processor, c.version), c.ok) << CStringA(c.processor).GetString()
                                                                                  << " " << CStringA(c.version).GetString();
}

TEST(PackageRules, EraseFlagsFollowTheEraseOption) {
  struct Case {
    const wchar_t* text;
    int option;
    const wchar_t* want;
  } cases[] = {
      {L"Erase_All_Flash = 1\n", 0, L"Erase_All_Flash = 0\n"},
      {L"Erase_All_Flash = 1\n", 1, L"Erase_All_Flash = 0\n"},
      {L"Erase_All_Flash=1\n", 0, L"Erase_All_Flash=1\n"},  // written without blanks: left alone
      {L"1_Eraseonly_Area_Enable = 1\n2_Eraseonly_Area_Enable = 1\n", 0,
       L"1_Eraseonly_Area_Enable = 0\n2_Eraseonly_Area_Enable = 0\n"},
      {L"1_Eraseonly_Area_Enable = 1\n2_Eraseonly_Area_Enable = 0\n", 1,
       L"1_Eraseonly_Area_Enable = 0\n2_Eraseonly_Area_Enable = 1\n"},
      {L"1_Eraseonly_Area_Enable = 0\n2_Eraseonly_Area_Enable = 1\n", 1,
       L"1_Eraseonly_Area_Enable = 0\n2_Eraseonly_Area_Enable = 1\n"},
      {L"Erase_All_Flash = 2\n", 0, L"Erase_All_Flash = 2\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CPackageDownloader::Rewrite_Erase_Flags(c.text, c.option), CString(c.want)) << CStringA(c.text).GetString();
}

// Each erase option as the library is given it and as the FBF headers carry it: never a
// whole-flash erase; option 0 no erase area, option 1 area 2 only.
TEST_F(PackageEngineTest, EachEraseOptionReachesTheFbfHeaders) {
  struct Case {
    BlfOptions blf;
    int option;
    std::vector<uint32_t> areas;
  } cases[] = {
      {{"Zelk1822", "V2.2.0", "Erase_All_Flash = 1", "1_Eraseonly_Area_Enable = 1", "2_Eraseonly_Area_Enable = 1"}, 0, {}},
      {{"Zelk1822", "V2.2.0", "Erase_All_Flash = 1", "1_Eraseonly_Area_Enable = 1", "2_Eraseonly_Area_Enable = 0"},
       1, {kArea2Address / kEmmcBlock}},
      {{"Zelk1826", "V3.0.0", "Erase_All_Flash = 0", "1_Eraseonly_Area_Enable = 0", "2_Eraseonly_Area_Enable = 0"},
       1, {kArea2Address}},  // a V3.0.0 BLF gives byte addresses
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string package = folder_.MakeBlfPackage("erase" + std::to_string(n++) + ".zip", SampleImages(), c.blf);
    StatusWindow window;
    auto engine = Engine(package);
    engine->SetMessageTarget(window.Handle(), 1);
    ASSERT_TRUE(engine->Start_Download(c.option)) << CStringA(engine->LastError()).GetString();
    const std::string seen = ReadBytes(folder_.native() + "/ReadBLF.seen");
    EXPECT_NE(seen.find("Erase_All_Flash = 0"), std::string::npos);
    EXPECT_EQ(seen.find("Erase_All_Flash = 1"), std::string::npos);
    EXPECT_NE(seen.find(c.option == 0 ? "2_Eraseonly_Area_Enable = 0" : "2_Eraseonly_Area_Enable = 1"), std::string::npos);
    EXPECT_NE(seen.find("1_Eraseonly_Area_Enable = 0"), std::string::npos);
    const FbfErase erase = ReadFbfErase(folder_.PreparedFbf(), folder_.native());
    EXPECT_EQ(erase.eraseAll, 0u);
    EXPECT_EQ(erase.eraseOnlyAddresses, c.areas);
    ASSERT_TRUE(window.WaitForState(8));
    EXPECT_TRUE(engine->Stop_Download());
  }
  EXPECT_TRUE(Boxes().empty());
}

// The version check through a start: a mismatch stops before the library is asked, silently; a
// lower-case processor and version pass.
TEST_F(PackageEngineTest, TheVersionRuleDecidesWhetherTheLibraryReadsTheBlf) {
  struct Case {
    std::string processor, version;
    bool reaches;
  } cases[] = {{"Zelk1826", "V3.0.0", true}, {"zelk1826", "v3.0.0", true}, {"Zelk1826", "V2.2.0", false},
               {"Zelk1802", "V9.9.9", true}, {"Zelk1202", "", true},        {"Zelk1908", "V3.0.0", false},
               {"Zelk1908", "V2.2.0", true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.processor + " " + c.version);
    unlink((folder_.native() + "/ReadBLF.path").c_str());
    BlfOptions blf;
    blf.processor = c.processor;
    blf.version = c.version;
    StatusWindow window;
    auto engine = Engine(folder_.MakeBlfPackage("v" + std::to_string(n++) + ".zip", SampleImages(), blf));
    engine->SetMessageTarget(window.Handle(), 1);
    if (engine->Start_Download(0)) {
      EXPECT_TRUE(window.WaitForState(8));
    }
    EXPECT_EQ(Exists(folder_.native() + "/ReadBLF.path"), c.reaches);
    EXPECT_TRUE(engine->Stop_Download());
  }
  // Only a processor the library does not know gives its box ("ReadBLF failed").
  for (const CString& box : Boxes()) EXPECT_EQ(box, L"ReadBLF failed");
}

TEST_F(PackageEngineTest, ADownloadPutsEveryImageIntoTheFlashAtItsFbfAddress) {
  const std::vector<Image> images = SampleImages();
  folder_.SetScenario({{"Percents", "0,30,60,100"}});
  auto engine = Engine(folder_.MakeBlfPackage("pkg.zip", images));
  ASSERT_TRUE(engine->Start_Download(1)) << CStringA(engine->LastError()).GetString() << " "
                                         << ReadBytes(folder_.native() + "/ReadBLF.why");
  ASSERT_TRUE(window_.WaitForState(8));
  EXPECT_EQ(window_.States(), (std::vector<int>{1, 2, 3, 4, 10, 10, 10, 5, 5, 5, 5, 11, 8}));
  std::vector<int> percents;
  for (const PackageStatusInfo& r : window_.Reports())
    if (r.nState == 5) percents.push_back(r.nPercent);
  EXPECT_EQ(percents, (std::vector<int>{0, 30, 60, 100}));
  for (std::thread::id id : window_.Threads()) EXPECT_NE(id, std::this_thread::get_id());

  // Every image, read from the FBF by the Python reader, lies byte for byte in the flash at the
  // address its entry gives, and equals the package's file.
  const std::string fbf = folder_.native() + "/prepared.fbf";
  WriteBytes(fbf, folder_.PreparedFbf());
  const std::vector<FbfImage> found = ReadFbfImages(fbf, folder_.native() + "/fbf");
  ASSERT_EQ(found.size(), images.size());
  for (const Image& image : images) {
    SCOPED_TRACE(image.file);
    // A V2.2.0 BLF's eMMC addresses are 512-byte blocks in the TIM and FBF.
    auto at = std::find_if(found.begin(), found.end(), [&](const FbfImage& f) { return f.address == image.address / kEmmcBlock; });
    ASSERT_NE(at, found.end());
    const std::string fixture = folder_.native() + "/fixture-" + image.file;
    WriteBytes(fixture, image.bytes);
    EXPECT_EQ(RunTool({"cmp", "-n", std::to_string(image.bytes.size()), at->path, fixture}).exitCode, 0);
    EXPECT_TRUE(FlashHolds(folder_.FlashPath(at->device), fixture, at->address));
  }
  // The erase-only area (option 1: area 2) is blank in the flash.
  EXPECT_EQ(folder_.Flash().substr(kArea2Address / kEmmcBlock, kAreaSize), std::string(kAreaSize, '\xFF'));

  EXPECT_TRUE(TempPackageExists());  // the driver works from it until Stop
  EXPECT_TRUE(engine->Stop_Download());
  EXPECT_FALSE(TempPackageExists());
  EXPECT_FALSE(DriverRunning());
  EXPECT_TRUE(Boxes().empty());
}

// Each start unpacks the package anew: what the run before left in the folder is deleted first.
TEST_F(PackageEngineTest, StartingTwiceUnpacksThePackageTwice) {
  auto engine = Engine(folder_.MakeBlfPackage("pkg.zip", SampleImages()));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    StatusWindow window;
    engine->SetMessageTarget(window.Handle(), 1);
    ASSERT_TRUE(engine->Start_Download(0));
    EXPECT_FALSE(Exists(folder_.native() + "/TempPackage/left-over"));
    EXPECT_TRUE(Exists(folder_.native() + "/TempPackage/pkg.blf"));
    ASSERT_TRUE(window.WaitForState(8));
    WriteBytes(folder_.native() + "/TempPackage/left-over", "x");  // no Stop: the folder stays
  }
  EXPECT_EQ(engine->m_arrFiles.size(), SampleImages().size() + 1);
  EXPECT_TRUE(engine->Stop_Download());
}

// A failing or stalled download ends with the driver's thread stopped and the work folder gone.
TEST_F(PackageEngineTest, FailuresAndStallsEndWithTheDriverStopped) {
  struct Case {
    std::map<std::string, std::string> scenario;
    int last;  // the last state reported
  } cases[] = {
      {{{"Result", "Fail"}, {"FailState", "5"}, {"FailPercent", "50"}}, 6},
      {{{"Result", "Fail"}, {"FailState", "3"}}, 6},
      {{{"Result", "Fail"}, {"FailState", "11"}}, 6},
      {{{"Result", "Stall"}, {"StallPercent", "25"}}, 5},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    StatusWindow window;
    folder_.SetScenario(c.scenario);
    auto engine = Engine(folder_.MakeBlfPackage("f" + std::to_string(n++) + ".zip", SampleImages()));
    engine->SetMessageTarget(window.Handle(), 1);
    ASSERT_TRUE(engine->Start_Download(0));
    if (c.last == 6) {
      ASSERT_TRUE(window.WaitForState(6));
    } else {
      for (int i = 0; i < 2000 && folder_.Trace().find("stalled") == std::string::npos; ++i) usleep(10000);
      ASSERT_NE(folder_.Trace().find("stalled"), std::string::npos);
      EXPECT_TRUE(DriverRunning());
    }
    EXPECT_TRUE(engine->Stop_Download());
    EXPECT_FALSE(DriverRunning());
    EXPECT_FALSE(TempPackageExists());
    const std::vector<int> states = window.States();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), c.last);
    EXPECT_EQ(std::count(states.begin(), states.end(), 8), 0);
  }
}

TEST_F(PackageEngineTest, AnEngineDestroyedDuringADownloadStopsTheDriverFirst) {
  folder_.SetScenario({{"Result", "Stall"}});
  {
    auto engine = Engine(folder_.MakeBlfPackage("pkg.zip", SampleImages()));
    ASSERT_TRUE(engine->Start_Download(0));
    ASSERT_TRUE(window_.WaitForState(5));
  }
  EXPECT_FALSE(DriverRunning());
  EXPECT_NE(folder_.Trace().find("terminated"), std::string::npos);
}

// 7-Zip's success is its exit code 0 with its verdict; anything else leaves no folder behind.
TEST_F(PackageEngineTest, UnpackingCountsOnlyWhen7ZipSucceeds) {
  struct Case {
    const char* name;
    const char* script;  // the "x" command's behaviour; "l" lists nothing
    int result;
  } cases[] = {
      {"killed", "kill -9 $$", 0},
      {"verdict but exit code 2", "echo 'Everything is Ok'; exit 2", 0},
      {"exit code 0 without verdict", "exit 0", 0},
      {"a real extraction", "", 1},
      {"cannot be started", nullptr, -1},
  };
  const std::string package = folder_.MakeBlfPackage("pkg.zip", SampleImages());
  const std::string tool = folder_.native() + "/7z";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.script && *c.script) {
      WriteBytes(tool, std::string("#!/bin/sh\nif [ \"$1\" = l ]; then exit 0; fi\nmkdir -p \"${3#-o}\"/x\n") + c.script + "\n");
      chmod(tool.c_str(), 0700);
    } else if (!c.script) {
      WriteBytes(tool, "#!/nonexistent/interpreter\n");
      chmod(tool.c_str(), 0700);
    } else {
      unlink(tool.c_str());
    }
    auto engine = Engine(package);
    EXPECT_EQ(engine->Unpack_Package(), c.result) << CStringA(engine->LastError()).GetString();
    EXPECT_EQ(TempPackageExists(), c.result == 1);
  }
  unlink(tool.c_str());
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(PackageEngineTest, WithNo7ZipTheStartSaysSo) {
  auto engine = Engine(folder_.MakeBlfPackage("pkg.zip", SampleImages()));
  const char* path = std::getenv("PATH");
  const std::string saved = path ? path : "";
  setenv("PATH", folder_.native().c_str(), 1);
  EXPECT_FALSE(engine->Start_Download(0));
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(Boxes(), std::vector<CString>{L"there is no 7z.exe , please check"});
  EXPECT_EQ(folder_.Trace().find("InitializeBL"), std::string::npos);
}

// Entries that would land outside the folder, and links, are refused before anything is unpacked.
TEST_F(PackageEngineTest, PackagesThatReachOutsideTheirFolderAreRefused) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> links;
    const char* outside;  // what must not appear (relative to the program folder)
  } cases[] = {
      {"parent entry", {{"pkg.blf", "x"}, {"../escaped.txt", "x"}}, {}, "escaped.txt"},
      {"nested parent entry", {{"pkg.blf", "x"}, {"a/../../escaped2.txt", "x"}}, {}, "escaped2.txt"},
      {"absolute entry", {{"pkg.blf", "x"}, {"/tmp/escaped3-ovxdl.txt", "x"}}, {}, nullptr},
      {"link", {{"pkg.blf", "x"}}, {{"images", "/etc"}}, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = Engine(folder_.MakeZip("bad" + std::to_string(n++) + ".zip", c.files, c.links));
    EXPECT_EQ(engine->Unpack_Package(), 0);
    EXPECT_FALSE(TempPackageExists());
    if (c.outside) {
      EXPECT_FALSE(Exists(folder_.native() + "/" + c.outside));
    }
    EXPECT_FALSE(engine->Start_Download(0));
    EXPECT_NE(engine->LastError().Find(L"FAIL, The package holds"), -1) << CStringA(engine->LastError()).GetString();
  }
  EXPECT_FALSE(Exists("/tmp/escaped3-ovxdl.txt"));
  EXPECT_EQ(folder_.Trace().find("InitializeBL"), std::string::npos);
}

// Problems of the BLF stop the start before the driver is called; some are reported by a box.
TEST_F(PackageEngineTest, BlfProblemsStopTheStartBeforeTheDriver) {
  const std::vector<Image> images = SampleImages();
  std::map<std::string, std::string> two{{"a.blf", PackageBlf(images)}, {"sub/b.blf", PackageBlf(images)}};
  std::map<std::string, std::string> none{{"tim.bin", "x"}};
  // A BLF whose image path leads out of the package (its images all lie inside it).
  auto leading = [&](const std::string& path) {
    std::vector<Image> named = images;
    named[2].file = path;
    std::map<std::string, std::string> files{{"pkg.blf", PackageBlf(named)}};
    for (const Image& i : images) files[i.file] = i.bytes;
    return files;
  };
  struct Case {
    const char* name;
    std::string package;
    bool failReadBlf;
    std::vector<CString> boxes;
    const wchar_t* error;  // the start's failure text, or null
  } cases[] = {
      {"no BLF", folder_.MakeZip("none.zip", none), false,
       {L"No blf file is found, this zip file maybe a invalid zip or you downloadmode is not right , please check it"},
       nullptr},
      {"two BLFs", folder_.MakeZip("two.zip", two), false, {}, nullptr},
      {"ReadBLF fails", folder_.MakeBlfPackage("fails.zip", images), true, {L"ReadBLF failed"}, nullptr},
      {"an image path up out of the package", folder_.MakeZip("up.zip", leading("..\\..\\system.img")), false, {},
       L"FAIL, The blf file names ..\\..\\system.img, which lies outside the package!"},
      {"an absolute image path", folder_.MakeZip("abs.zip", leading("/etc/passwd")), false, {},
       L"FAIL, The blf file names /etc/passwd, which lies outside the package!"},
      {"a sub-folder that climbs back out", folder_.MakeZip("sub.zip", leading("sub/../../system.img")), false, {},
       L"FAIL, The blf file names sub/../../system.img, which lies outside the package!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearBoxes();
    unlink((folder_.native() + "/ReadBLF.path").c_str());
    if (c.failReadBlf) WriteBytes(folder_.native() + "/ReadBLF.fail", "");
    auto engine = Engine(c.package);
    EXPECT_FALSE(engine->Start_Download(0));
    EXPECT_EQ(Boxes(), c.boxes);
    if (c.error) {
      EXPECT_EQ(engine->LastError(), CString(c.error));
      EXPECT_FALSE(Exists(folder_.native() + "/ReadBLF.path"));  // the library never read it
    }
    unlink((folder_.native() + "/ReadBLF.fail").c_str());
  }
  EXPECT_EQ(folder_.Trace().find("InitializeBL"), std::string::npos);
  EXPECT_TRUE(window_.States().empty());
}

TEST_F(PackageEngineTest, TheSecondPackageFormGoesToTheLibraryWhole) {
  const std::string package = folder_.MakeBlfPackage("whole.zip", SampleImages());
  WritePrivateProfileString(L"Package_Setting", L"Package_File", platform::Utf8ToWide(package).c_str(),
                            (folder_.windows() + L"\\QuillmarkDownloader.ini").GetString());
  WritePrivateProfileString(L"Package_Setting", L"DownloadPackage_Type", L"1",
                            (folder_.windows() + L"\\QuillmarkDownloader.ini").GetString());
  struct Case {
    bool libraryFails;
    std::vector<CString> boxes;
  } cases[] = {{true, {L"DownloadWithPackage failed"}}, {false, {}}};
  for (const Case& c : cases) {
    ClearBoxes();
    if (c.libraryFails) WriteBytes(folder_.native() + "/DownloadWithPackage.fail", "");
    else unlink((folder_.native() + "/DownloadWithPackage.fail").c_str());
    CPackageDownloader engine;
    engine.SetMessageTarget(window_.Handle(), 1);
    engine.Read_Package_Setting();
    EXPECT_EQ(engine.m_nPackageType, 1);
    // The double fills no set: the driver refuses the record.
    EXPECT_FALSE(engine.Start_Download(0));
    EXPECT_EQ(ReadBytes(folder_.native() + "/DownloadWithPackage.seen"), package);
    EXPECT_EQ(Boxes(), c.boxes);
    EXPECT_EQ(folder_.Trace().find("InitializeBL") != std::string::npos, !c.libraryFails);
  }
  EXPECT_FALSE(TempPackageExists());  // never unpacked by the engine
}

TEST(PackageLibraries, MissingLibrariesAndEntryPointsAreReported) {
  std::vector<CString> boxes;
  platform::MessageBoxHandler previous = platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest& r) {
    boxes.push_back(r.text);
    return IDOK;
  });
  {
    ProgramFolder folder(false, true);
    CPackageDownloader engine;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Find(L"LoadLibrary for Plinthor.dll failed\n"), 0) << CStringA(boxes[0]).GetString();
    EXPECT_GT(boxes[0].GetLength(), 36);  // the system's text follows
    EXPECT_FALSE(engine.Start_Download(0));
    EXPECT_EQ(engine.LastError(), L"FAIL, Plinthor.dll is not loaded!");
    EXPECT_TRUE(engine.Stop_Download());  // the driver was loaded: TerminateBL answers
  }
  boxes.clear();
  {
    ProgramFolder folder(true, false);
    CPackageDownloader engine;
    EXPECT_TRUE(boxes.empty());
    // The library loaded is the one beside the program, by its absolute path.
    void* beside = dlopen((folder.native() + "/libPlinthor.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(beside, nullptr);
    if (beside) dlclose(beside);
    EXPECT_NE(engine.m_instance.m_pParams, nullptr);
    EXPECT_TRUE(engine.Stop_Download());  // never loaded
    EXPECT_FALSE(engine.Start_Download(0));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Find(L"LoadLibrary for OvxdlDownLoad.dll failed \n"), 0) << CStringA(boxes[0]).GetString();
  }
  boxes.clear();
  {
    // A driver that cannot stop: Stop says so and keeps the work folder.
    ProgramFolder folder;
    folder.SetScenario({{"TerminateFails", "1"}, {"Result", "Stall"}});
    StatusWindow window;
    CPackageDownloader engine;
    engine.SetMessageTarget(window.Handle(), 1);
    engine.Set_Package_File(CString(platform::Utf8ToWide(folder.MakeBlfPackage("p.zip", SampleImages())).c_str()));
    ASSERT_TRUE(engine.Start_Download(0));
    EXPECT_FALSE(engine.Stop_Download());
    EXPECT_EQ(boxes, std::vector<CString>{L"TerminateBL failed"});
    EXPECT_TRUE(Exists(folder.native() + "/TempPackage"));
    folder.SetScenario({{"Result", "Stall"}});
    EXPECT_TRUE(engine.Stop_Download());
  }
  platform::SetMessageBoxHandler(previous);
}

// The copy the page receives: every field of the driver's record, its text always terminated
// within its 1024 units; a copy no window takes is freed.
TEST(PackageCallback, TheDriversRecordIsCopiedWithItsTextBounded) {
  StatusWindow window;
  PackageStatusInfo driver{};
  driver.nReserved0 = 7;
  driver.nPercent = 42;
  driver.nState = 10;
  driver.nReserved2932 = 9;
  driver.reserved2924[3] = 5;
  for (char16_t& c : driver.szText) c = u'L';  // no terminator
  CPackageDownloader::PackageProgressCallback(window.Handle(), 3, &driver);
  CPackageDownloader::PackageProgressCallback(window.Handle(), 3, nullptr);
  CPackageDownloader::PackageProgressCallback(nullptr, 3, &driver);  // no window: freed
  ASSERT_EQ(window.Reports().size(), 1u);
  const PackageStatusInfo copy = window.Reports()[0];
  EXPECT_EQ(copy.nReserved0, 7);
  EXPECT_EQ(copy.nPercent, 42);
  EXPECT_EQ(copy.nState, 10);
  EXPECT_EQ(copy.nReserved2932, 9);
  EXPECT_EQ(copy.reserved2924[3], 5);
  EXPECT_EQ(copy.szText[1023], u'\0');
  EXPECT_EQ(PackageStatusText(copy).GetLength(), 1023);
}
