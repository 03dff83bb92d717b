// Loading a MediaTek firmware set: the download agent, the scatter file with its ROM images, the
// module name, the ROM table, the NV type list and the META handle, and each failure's text.
#include <cstring>

#include "mtk_fixture.h"

namespace mtktest {
namespace {

using ::testing::ElementsAre;

class MtkLoadTest : public MtkTest {};

TEST_F(MtkLoadTest, AFirmwareSetFillsTheEngine) {
  CString scatter = MakeFirmware();
  auto engine = NewEngine();
  // Set before LoadSet, which reads the NV type list and takes a META handle only for this
  // operation type.
  engine->m_nOpType = 1;
  ASSERT_TRUE(LoadSet(*engine, scatter)) << Narrow(engine->LastError());

  EXPECT_EQ(engine->m_wRomCount, 3);
  EXPECT_EQ(engine->m_strModuleName, L"AB12");
  const char* regions[] = {"PRELOADER", "ROM", "GPS"};
  for (int i = 0; i < 3; ++i) {
    const Rom_Info_Ex& rom = engine->m_RomInfoEx[i];
    EXPECT_STREQ(rom.name, regions[i]);
    // The default set numbers its images 1, 2 and 3, so each type is the index plus one.
    EXPECT_EQ(rom.rom_type, static_cast<uint32_t>(i + 1));
    EXPECT_EQ(rom.enable, 1u) << regions[i];  // the GPS ROM too: its enable stays 1
    EXPECT_EQ(std::string(rom.filepath), folder() + "/fw/" + std::string("AB12R01A02_") + regions[i] + ".bin");
  }
  EXPECT_STREQ(engine->m_szScatterPath, (folder() + "/fw/scatter.txt").c_str());
  EXPECT_EQ(engine->m_nNvTypeCount, 2);
  EXPECT_STREQ(engine->m_szNvTypes[0], "NVRAM");
  EXPECT_STREQ(engine->m_szNvTypes[1], "CALI");
  EXPECT_GE(engine->m_nMetaHandle, 0);

  // The calls in the order the load makes them, their arguments as the library received them.
  EXPECT_EQ(Fields(TraceOf("DA_Load").at(0))["path"], folder() + "/MTK_AllInOne_DA.bin");
  EXPECT_EQ(Fields(TraceOf("GetROMSetting").at(0))["path"], folder() + "/fw/scatter.txt");
  EXPECT_EQ(TraceOf("DL_SetPacketLength").at(0), "DL_SetPacketLength length=4096");
  EXPECT_THAT(TraceOf("DL_Rom_SetEnableAttr_Ex"),
              ElementsAre("DL_Rom_SetEnableAttr_Ex index=0 enable=1", "DL_Rom_SetEnableAttr_Ex index=1 enable=1",
                          "DL_Rom_SetEnableAttr_Ex index=2 enable=1"));
  std::vector<std::string> names;
  // The calls made once per ROM are left out here, so what remains is one fixed sequence. The
  // count and info pair occurs three times: twice during Load_Scat and once in Load_Bin, as the
  // failure texts in the tests below show.
  for (const std::string& n : TraceNames())
    if (n != "DL_Rom_GetInfo_Ex" && n != "DL_Rom_SetEnableAttr_Ex") names.push_back(n);
  EXPECT_THAT(names, ElementsAre("DA_Create", "DA_Load", "GetROMSetting", "DL_Create", "DL_CreateROMEntries",
                                 "DL_AutoLoadROMFiles", "DL_SetPacketLength", "DL_GetCount_Ex", "DL_Rom_GetInfoAll_Ex",
                                 "DL_GetInfo_Ex", "DL_GetCount_Ex", "DL_Rom_GetInfoAll_Ex", "DL_GetCount_Ex",
                                 "DL_Rom_GetInfoAll_Ex", "Brom_DebugOff", "META_DebugOff", "META_Deinit_r",
                                 "META_GetAvailableHandle", "META_Init_r"));
  EXPECT_EQ(TraceOf("META_Init_r").at(0), "META_Init_r handle=0 reserved=0x0");
}

// A version 1 scatter file takes the other set of exports: loading by region name, ROM calls
// without the Ex ending, and results in m_RomInfo. The bootloader call appears only when the
// scenario reports a bootloader.
TEST_F(MtkLoadTest, VersionOneLoadsByRegionNameAndChecksTheBootloader) {
  FirmwareSet set;
  set.version = 1;
  for (int bootloader : {0, 1}) {
    SCOPED_TRACE(bootloader);
    // Both rounds share one folder and one trace file, so the second round would otherwise count
    // the first one's calls too.
    ClearTrace();
    WriteScenario("[Brom]\nBootloader=" + std::to_string(bootloader) + "\n");
    CString scatter = MakeFirmware(set);
    auto engine = NewEngine();
    ASSERT_TRUE(LoadSet(*engine, scatter)) << Narrow(engine->LastError());
    EXPECT_EQ(TraceOf("DL_AutoLoadByScatRegionName").size(), 1u);
    EXPECT_EQ(Fields(TraceOf("DL_AutoLoadByScatRegionName").at(0))["kind"], "3");
    EXPECT_EQ(Fields(TraceOf("DL_AutoLoadByScatRegionName").at(0))["flag"], "1");
    EXPECT_TRUE(TraceOf("DL_AutoLoadROMFiles").empty());
    // The loop value doubles as the expected number of calls: none for 0, one for 1.
    EXPECT_EQ(TraceOf("DL_BL_SetEnableAttr").size(), static_cast<size_t>(bootloader));
    EXPECT_EQ(TraceOf("DL_Rom_GetInfo").size(), 3u);
    EXPECT_THAT(TraceOf("DL_Rom_SetEnableAttr"),
                ElementsAre("DL_Rom_SetEnableAttr index=0 enable=1", "DL_Rom_SetEnableAttr index=1 enable=1",
                            "DL_Rom_SetEnableAttr index=2 enable=1"));
    EXPECT_STREQ(engine->m_RomInfo[2].name, "GPS");
    EXPECT_EQ(engine->m_strModuleName, L"AB12");
  }
}

// The switch has to be set before Load_Scat, which hands each ROM's enable to the library. Only
// index 2, the GPS region, turns to 0, both in the call and in the engine's own table.
TEST_F(MtkLoadTest, TheGpsRomFollowsItsEnable) {
  CString scatter = MakeFirmware();
  auto engine = NewEngine();
  engine->m_nGpsRomEnable = 0;
  ASSERT_TRUE(engine->Load_DA_File(winFolder() + L"\\MTK_AllInOne_DA.bin"));
  ASSERT_TRUE(engine->Load_Scat(scatter)) << Narrow(engine->LastError());
  EXPECT_THAT(TraceOf("DL_Rom_SetEnableAttr_Ex"),
              ElementsAre("DL_Rom_SetEnableAttr_Ex index=0 enable=1", "DL_Rom_SetEnableAttr_Ex index=1 enable=1",
                          "DL_Rom_SetEnableAttr_Ex index=2 enable=0"));
  EXPECT_EQ(engine->m_RomInfoEx[2].enable, 0u);
}

// One forced failure. The scenario is a line for the [Result] section: "DA_Load=6" sets a result
// for that export, and a number after a dot picks the call, so "DL_Rom_GetInfo.2=14" fails the
// second call, whose text shows ROM index 1. The name also becomes part of the test's name, so it
// must be unique and use only letters, digits and underscores.
struct LoadFailure {
  const char* name;
  int version;
  std::string scenario;
  const wchar_t* text;
  const char* released;  // the handle's release seen in the trace
};

class MtkLoadFailureTest : public MtkTest, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(MtkLoadFailureTest, FailsWithItsTextAndLetsTheHandleGo) {
  const LoadFailure& c = GetParam();
  FirmwareSet set;
  set.version = c.version;
  CString scatter = MakeFirmware(set);
  // The bootloader is reported in every case, because the Bootloader row could not reach its
  // failing call without it.
  WriteScenario("[Brom]\nBootloader=1\n[Result]\n" + c.scenario + "\n");
  auto engine = NewEngine();
  // The && keeps a failed agent load from going on to the scatter file, whose own failure could
  // replace the text being checked.
  bool ok = engine->Load_DA_File(winFolder() + L"\\MTK_AllInOne_DA.bin") && engine->Load_Scat(scatter);
  ASSERT_FALSE(ok);
  EXPECT_EQ(engine->LastError(), CString(c.text));
  // An empty string means that the row expects no release: those steps fail before the handle in
  // question has been taken.
  if (*c.released) {
    EXPECT_FALSE(TraceOf(c.released).empty()) << c.released;
  }
}

// Each forced result is a different number, from 5 to 22, so a text that prints it cannot come
// from another row's step. VersionZero forces nothing: the library call succeeds with 0 and the
// engine itself refuses scatter version 0.
INSTANTIATE_TEST_SUITE_P(
    Steps, MtkLoadFailureTest,
    ::testing::Values(
        LoadFailure{"DA_Create", 2, "DA_Create=5", L"FAIL, DA_Create, Rtn = 5", ""},
        LoadFailure{"DA_Load", 2, "DA_Load=6", L"FAIL, DA_Load, Rtn = 6", "DA_Destroy"},
        LoadFailure{"GetROMSetting", 2, "GetROMSetting=7", L"FAIL, GetROMSetting, Rtn = 7, romSetting version = 0", ""},
        LoadFailure{"VersionZero", 0, "", L"FAIL, GetROMSetting, Rtn = 0, romSetting version = 0", ""},
        LoadFailure{"CreateROMEntries", 2, "DL_CreateROMEntries=8", L"FAIL, DL_CreateROMEntries, Rtn = 8", "DL_Destroy"},
        LoadFailure{"AutoLoadByRegion", 1, "DL_AutoLoadByScatRegionName=9", L"FAIL, DL_AutoLoadByScatRegionName, Rtn = 9", "DL_Destroy"},
        LoadFailure{"AutoLoad", 2, "DL_AutoLoadROMFiles=10", L"FAIL, DL_AutoLoadROMFiles, Rtn = 10", "DL_Destroy"},
        LoadFailure{"PacketLength", 2, "DL_SetPacketLength=11", L"FAIL, DL_SetPacketLength, Rtn = 11", "DL_Destroy"},
        LoadFailure{"Bootloader", 1, "DL_BL_SetEnableAttr=12", L"FAIL, DL_BL_SetEnableAttr, Rtn = 12", "DL_Destroy"},
        LoadFailure{"GetCount", 1, "DL_GetCount=13", L"FAIL, DL_GetCount, Rtn = 13", "DL_Destroy"},
        LoadFailure{"GetInfoV1", 1, "DL_Rom_GetInfo.2=14", L"FAIL, DL_Rom_GetInfo_Ex [1]", "DL_Destroy"},
        LoadFailure{"SetEnableV1", 1, "DL_Rom_SetEnableAttr.3=15", L"FAIL, DL_Rom_SetEnableAttr [2]", "DL_Destroy"},
        LoadFailure{"GetCountEx", 2, "DL_GetCount_Ex.1=16", L"FAIL, DL_GetCount_Ex, Rtn = 16", "DL_Destroy"},
        LoadFailure{"GetInfoAllEx", 2, "DL_Rom_GetInfoAll_Ex.1=17", L"FAIL, DL_Rom_GetInfoAll_Ex, Rtn = 17", "DL_Destroy"},
        LoadFailure{"GetInfoEx", 2, "DL_Rom_GetInfo_Ex.1=18", L"FAIL, DL_Rom_GetInfo_Ex [0]", "DL_Destroy"},
        LoadFailure{"SetEnableEx", 2, "DL_Rom_SetEnableAttr_Ex.2=19", L"FAIL, DL_Rom_SetEnableAttr_Ex [1]", "DL_Destroy"},
        LoadFailure{"GetInfo", 2, "DL_GetInfo_Ex=20", L"FAIL, DL_GetInfo_Ex, Rtn = 20", "DL_Destroy"},
        LoadFailure{"GetCountScat", 2, "DL_GetCount_Ex.2=21", L"FAIL, DL_GetCount_Ex-Load_Scat, Rtn = 21", "DL_Destroy"},
        LoadFailure{"GetInfoAllScat", 2, "DL_Rom_GetInfoAll_Ex.2=22", L"FAIL, DL_Rom_GetInfoAll_Ex-Load_Scat, Rtn = 22", "DL_Destroy"}),
    [](const ::testing::TestParamInfo<LoadFailure>& i) { return std::string(i.param.name); });

// One engine meets four broken inputs in turn, so each failure must also leave it able to report
// the next one with the right text.
TEST_F(MtkLoadTest, TheSetItselfCanBeBroken) {
  auto engine = NewEngine();
  // No download agent beside the program.
  FirmwareSet noDa;
  noDa.withDa = false;
  // The scatter path is kept for the later steps; each call of MakeFirmware writes to the same
  // place, so it stays valid.
  CString scatter = MakeFirmware(noDa);
  EXPECT_FALSE(engine->Load_DA_File(winFolder() + L"\\MTK_AllInOne_DA.bin"));
  EXPECT_EQ(engine->LastError(), L"FAIL, DA_Load, Rtn = 1002");
  // An image the scatter file names is missing.
  MakeFirmware();
  // The complete set has just been written again, so this image is the only thing missing.
  platform::RemovePath(winFolder() + L"\\fw\\AB12R01A02_ROM.bin");
  EXPECT_FALSE(engine->Load_Scat(scatter));
  EXPECT_EQ(engine->LastError(), L"FAIL, DL_AutoLoadROMFiles, Rtn = 1002");
  // A scatter file that is not one.
  WriteFile("fw/scatter.txt", "VERSION 2\nREGION x\n");
  EXPECT_FALSE(engine->Load_Scat(scatter));
  // The version in the text is 2 although the call failed, so the first line was read before the
  // second was refused.
  EXPECT_EQ(engine->LastError(), L"FAIL, GetROMSetting, Rtn = 1007, romSetting version = 2");
  // A scatter path longer than its 259-byte field.
  CString deep = winFolder();
  // Thirty times ten characters add 300, which passes the limit whatever the length of the test's
  // folder. No such folder has to exist, because the conversion of the path fails first.
  for (int i = 0; i < 30; ++i) deep += L"\\abcdefghi";
  EXPECT_FALSE(engine->Load_Scat(deep + L"\\scatter.txt"));
  EXPECT_EQ(engine->LastError(), L"FAIL, WideChar_To_MultiByte");
}

TEST_F(MtkLoadTest, RomTypesInTheRefusedRange) {
  // Both ends of the refused range and the value just outside each end: 0x10000000 and 0x100000FF
  // are refused, 0x0FFFFFFF and 0x10000100 are accepted.
  for (uint32_t type : {0x100000FFu, 0x10000000u, 0x10000100u, 0x0FFFFFFFu}) {
    SCOPED_TRACE(type);
    FirmwareSet set;
    // The second image carries the type, which is why the expected text names ROM 1.
    set.images[1].type = type;
    CString scatter = MakeFirmware(set);
    auto engine = NewEngine();
    bool refused = type >= 0x10000000u && type <= 0x100000FFu;
    EXPECT_EQ(engine->Load_Scat(scatter), !refused);
    if (refused) {
      EXPECT_EQ(engine->LastError(), CString(platform::FormatW(L"FAIL, Error ROM 1, 0x%08X", type)));
    }
  }
}

// An empty ROM list is a valid scatter file, and the calls that need at least one ROM are not
// made. The failure comes only later, when the module name is looked for in image names that do
// not exist.
TEST_F(MtkLoadTest, NoRomsSkipsThePerRomSteps) {
  FirmwareSet set;
  set.images.clear();
  CString scatter = MakeFirmware(set);
  auto engine = NewEngine();
  ASSERT_TRUE(engine->Load_Scat(scatter)) << Narrow(engine->LastError());
  EXPECT_EQ(engine->m_wRomCount, 0);
  EXPECT_TRUE(TraceOf("DL_Rom_GetInfoAll_Ex").empty());
  EXPECT_TRUE(TraceOf("DL_Rom_SetEnableAttr_Ex").empty());
  EXPECT_FALSE(engine->Get_Bin_Module_Flash_Name());
  EXPECT_EQ(engine->LastError(), L"Error, Bin file does not have module name and flash name!");
}

TEST_F(MtkLoadTest, ModuleNamesFromTheImageNames) {
  struct Case {
    const char* file;
    bool found;
    const wchar_t* name;  // or the failure text
  };
  // The name is the text in front of a revision such as R01A02, or of a form such as S01V2 when
  // there is no revision. "R01A02_X.bin" has a revision but nothing before it, so only the module
  // name is missed; "AB_CD.bin" has neither form and gets the longer text. In "XR1A02R05A06.bin"
  // the first R has a single digit after it, so the name runs on to R05. Underscores bound the
  // name, as in "flash_EC2XS12V3_rom.bin", which gives EC2X.
  const Case cases[] = {
      {"AB12R01A02_X.bin", true, L"AB12"},
      {"R01A02_X.bin", false, L"Error, Bin file does not have module name!"},
      {"AB_CD.bin", false, L"Error, Bin file does not have module name and flash name!"},
      {"XY9S01V2.bin", true, L"XY9"},
      {"__QQS01V2R03A04__.img", true, L"QQS01V2"},  // the revision pattern comes first
      {"flash_EC2XS12V3_rom.bin", true, L"EC2X"},
      {"XR1A02R05A06.bin", true, L"XR1A02"},       // the first R that starts a full pattern
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    FirmwareSet set;
    set.images = {{"ROM", c.file, 1, 100}};
    CString scatter = MakeFirmware(set);
    auto engine = NewEngine();
    ASSERT_TRUE(engine->Load_Scat(scatter)) << Narrow(engine->LastError());
    EXPECT_EQ(engine->Get_Bin_Module_Flash_Name(), c.found);
    // The third column is compared with the module name or the error text, depending on whether a
    // name is expected.
    EXPECT_EQ(c.found ? engine->m_strModuleName : engine->LastError(), CString(c.name));
  }
  // The first image that carries a name decides.
  FirmwareSet two;
  // The first image has no usable name and is passed over without an error; the third would give
  // ZZ, but the second has already decided.
  two.images = {{"A", "AB_CD.bin", 1, 10}, {"B", "MC60S01V1_B.bin", 1, 10}, {"C", "ZZR01A01.bin", 1, 10}};
  auto engine = NewEngine();
  ASSERT_TRUE(engine->Load_Scat(MakeFirmware(two)));
  EXPECT_TRUE(engine->Get_Bin_Module_Flash_Name());
  EXPECT_EQ(engine->m_strModuleName, L"MC60");
}

// The scatter file loads for all three methods; the question whether USB is supported is asked
// only in Load_Bin, and method 0 passes it without support.
TEST_F(MtkLoadTest, LoadBinNeedsUsbSupportForTheUsbWays) {
  WriteScenario("[Brom]\nUsbSupported=0\n");
  CString scatter = MakeFirmware();
  for (int method : {0, 1, 2}) {
    SCOPED_TRACE(method);
    auto engine = NewEngine();
    engine->m_nCommMethod = method;
    ASSERT_TRUE(engine->Load_Scat(scatter));
    EXPECT_EQ(engine->Load_Bin(), method == 0);
    if (method != 0) {
      EXPECT_EQ(engine->LastError(), L"FAIL, Brom_usb_supported = 0");
    }
  }
}

TEST_F(MtkLoadTest, LoadBinFailures) {
  CString scatter = MakeFirmware();
  // The numbers count calls over the whole test. Load_Scat makes calls 1 and 2 of both exports, so
  // Load_Bin's count is call 3 and fails before its info call. The second Load_Scat makes info
  // calls 3 and 4, which leaves call 5 for the second Load_Bin. An added or removed call in either
  // method shifts these numbers.
  WriteScenario("[Result]\nDL_GetCount_Ex.3=23\nDL_Rom_GetInfoAll_Ex.5=24\n");
  auto engine = NewEngine();
  ASSERT_TRUE(engine->Load_Scat(scatter));
  EXPECT_FALSE(engine->Load_Bin());
  EXPECT_EQ(engine->LastError(), L"FAIL, DL_GetCount_Ex-Load_Bin, Rtn = 23");
  EXPECT_TRUE(TraceOf("DL_Destroy").empty());  // a failed Load_Bin keeps the ROM list
  ASSERT_TRUE(engine->Load_Scat(scatter));
  EXPECT_FALSE(engine->Load_Bin());
  EXPECT_EQ(engine->LastError(), L"FAIL, DL_Rom_GetInfoAll_Ex-Load_Bin, Rtn = 24");
}

TEST_F(MtkLoadTest, NvTypeFiles) {
  auto engine = NewEngine();
  struct Case {
    const char* name;
    std::string text;
    int count;           // -1: refused
    const wchar_t* error;
  };
  // The limits lie at 31 bytes for a name and 50 names for a file, each tested with the last
  // accepted and the first refused value. An empty line counts as a name, and so does a last line
  // without a line end.
  const Case cases[] = {
      {"two names", "NVRAM\r\nCALI\r\n", 2, L""},
      {"an empty line", "NVRAM\r\n\r\nLAST", 3, L""},
      {"31 bytes", std::string(31, 'N') + "\n", 1, L""},
      {"32 bytes", std::string(32, 'N') + "\n", -1, L"FAIL, Wchar to multi byte in nv type 1 file!"},
      {"50 names", [] { std::string s; for (int i = 0; i < 50; ++i) s += "N" + std::to_string(i) + "\n"; return s; }(), 50, L""},
      {"51 names", [] { std::string s; for (int i = 0; i < 51; ++i) s += "N" + std::to_string(i) + "\n"; return s; }(), -1,
       L"FAIL, Nv type 1 file has more than 50 names!"},
  };
  // A starting count that no case expects: the first file must set it to 2, not add to it.
  engine->m_nNvTypeCount = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("TYPE_1.txt", c.text);
    // The engine is shared by all the cases, so a refused file is checked against the count left
    // by the one before.
    const int before = engine->m_nNvTypeCount;
    EXPECT_EQ(engine->Load_Nv_Type_File(1, winFolder()), c.count >= 0);
    EXPECT_EQ(engine->m_nNvTypeCount, c.count >= 0 ? c.count : before);  // a refusal keeps the list
    if (c.count < 0) {
      EXPECT_EQ(engine->LastError(), CString(c.error));
      EXPECT_EQ(window().statuses().back(), CString(c.error));
    }
  }
  WriteFile("TYPE_1.txt", "A\n\nB\n");
  ASSERT_TRUE(engine->Load_Nv_Type_File(1, winFolder()));
  // The empty line keeps its place in the table, so B stands at index 2 and not at 1.
  EXPECT_STREQ(engine->m_szNvTypes[1], "");
  // No TYPE_3.txt has been written to the folder, so opening it fails.
  EXPECT_FALSE(engine->Load_Nv_Type_File(3, winFolder()));
  EXPECT_EQ(engine->LastError(), L"FAIL, Open Nv Type 3 File!");
  EXPECT_EQ(window().statuses().back(), L"FAIL, Open Nv Type 3 File!");
}

TEST_F(MtkLoadTest, MetaHandleFailures) {
  // The expected text carries both the number and the library's own name for it, so the error
  // lookup is tested along with the step's name.
  for (auto [scenario, text] : {std::pair{"META_GetAvailableHandle=5", L"FAIL, META_GetAvailableHandle, [5], META_FAILED"},
                                std::pair{"META_Init_r=1004", L"FAIL, META_Init_r, [1004], META_TIMEOUT"}}) {
    SCOPED_TRACE(std::string(scenario));
    WriteScenario(std::string("[Result]\n") + scenario + "\n");
    auto engine = NewEngine();
    EXPECT_FALSE(engine->Init_Meta_Handle());
    EXPECT_EQ(engine->LastError(), CString(text));
    // The window is shared by both engines, so only the newest status belongs to this round.
    EXPECT_EQ(window().statuses().back(), CString(text));
  }
}

TEST_F(MtkLoadTest, AMissingLibraryIsNamed) {
  // The constructor has already copied the library into the folder, so it is taken away before the
  // engine first binds.
  platform::RemovePath(winFolder() + L"\\libMETA_APP.so");
  auto engine = NewEngine();
  EXPECT_FALSE(engine->Load_DA_File(winFolder() + L"\\MTK_AllInOne_DA.bin"));
  // The comparison stops after 32 characters, just past "failed! ", and leaves what follows
  // unchecked. The text uses the Windows library name although the file removed is a .so.
  EXPECT_EQ(engine->LastError().Left(32), L"FAIL, Load META_APP.dll failed! ");
}

TEST_F(MtkLoadTest, ALoadReplacesTheHeldHandlesAndDestructionReleasesThem) {
  CString scatter = MakeFirmware();
  {
    auto engine = NewEngine();
    engine->m_nOpType = 1;
    ASSERT_TRUE(LoadSet(*engine, scatter));
    // Cleared between the loads, so the first lines of the trace belong to the second load alone.
    ClearTrace();
    ASSERT_TRUE(LoadSet(*engine, scatter));
    std::vector<std::string> names = TraceNames();
    // The second load lets the first set's handles go before it takes new ones.
    EXPECT_THAT(std::vector<std::string>(names.begin(), names.begin() + 3), ElementsAre("DA_Unload", "DA_Destroy", "DA_Create"));
    EXPECT_FALSE(TraceOf("DL_Rom_UnloadAll").empty());
    // The engine is destroyed at the end of this block, so after this clearing the trace holds
    // only what its destructor calls.
    ClearTrace();
  }
  // The match is exact: the agent goes first, then the ROM list, each unloaded before it is
  // destroyed, and the META handle last, with nothing released twice.
  EXPECT_THAT(TraceNames(), ElementsAre("DA_Unload", "DA_Destroy", "DL_Rom_UnloadAll", "DL_Destroy", "META_Deinit_r"));
}

}  // namespace
}  // namespace mtktest
