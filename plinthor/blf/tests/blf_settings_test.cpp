// Global settings of tiny BLF files: the platform and flash-type tables, the 64-bit address flag,
// defaults, erase-only areas, the TIM header words and the limits of a parse.
#include <gtest/gtest.h>

#include <vector>

#include "blf_parse_support.h"

// Covers the newer key, Processor_Type in [TIM_Configuration]. Platform 0 is reached through the
// older key in the next test, and no row here gives 1, 4 or 7.
TEST(BlfPlatform, ProcessorTable) {
  struct Row {
    const char* processor;
    int32_t type;
    const char* log;
  };
  const Row rows[] = {
      {"Zelk688", 2, "Trobin2"},   {"Zelk1202", 3, "Pellow"},     {"Zelk2128", 5, "Trobin3"},
      {"Zelk1802", 6, "Rubeck"},   {"Zelk988", 8, "Ostvan"},      {"Zelk1088", 9, "Tamsin"},
      {"Zelk1928", 10, "Ilvar"},   {"Zelk1920", 11, "Tamsin_LTE"}, {"Zelk1822", 12, "Rubeck2"},
      {"Zelk1U88", 13, "Tamsin2"}, {"Zelk1928_A0", 14, "Ilvar_A0"}, {"Zelk1826", 15, "Rubeck3"},
      {"Zelk1908", 16, "Qwo1"},    {"Zelk1936", 17, "Tamsin3"},   {"Zelk1956", 18, "Tamsin4"},
      {"Zelk1918", 19, "Qwo2"},
  };
  for (const Row& r : rows) {
    BlfFolder folder;
    // There is no [BLF_Version] section, so a known processor is accepted without a version.
    std::wstring path = folder.Write("p.blf", std::string("[TIM_Configuration]\nProcessor_Type = ") + r.processor + "\n");
    CBlfParser parser;
    // A number that no platform has, so the later check proves that the call wrote its result.
    int32_t type = -7;
    ConsoleForced console(1);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(parser.GetPlatFormType(path, type));
    // Compares the whole output: the platform line has to be the only one.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(r.log) + " platform type\n");
    EXPECT_EQ(type, r.type) << r.processor;
  }
}

TEST(BlfPlatform, OlderLayoutVersionAndUnknownProcessors) {
  struct Row {
    const char* what;
    std::string blf;
    int32_t type;           // after the call; -7 unchanged
    const wchar_t* thrown;  // or null when it returns
    bool result;
  };
  // The older layout writes its section and key with blanks instead of underscores. There Zelk92x
  // or Zelk92X may stand inside a longer text, but a small z does not match. An unknown processor
  // normally sets 255 and throws. In a V2.0.0 file it gives false instead and leaves the type
  // untouched.
  const std::vector<Row> rows = {
      {"older key Zelk92x", "[TIM Configuration]\nProcessor Type = Zelk92x\n", 0, nullptr, true},
      {"older key Zelk92X inside a text", "[TIM Configuration]\nProcessor Type = PXA Zelk92X B0\n", 0, nullptr, true},
      {"older key zelk92x in lower case", "[TIM Configuration]\nProcessor Type = zelk92x\n", 255,
       L"Unknown platform type", false},
      {"unknown processor of a V2.0.0 BLF", "[BLF_Version]\nBlf_Version_Number = V2.0.0\n[TIM_Configuration]\nProcessor_Type = Zelk1\n",
       -7, nullptr, false},
      {"processor in lower case", "[BLF_Version]\nBlf_Version_Number = V2.2.0\n[TIM_Configuration]\nProcessor_Type = zelk1928\n",
       255, L"Unknown platform type", false},
      {"no processor at all", "[S]\nA = 1\n", 255, L"Unknown platform type", false},
  };
  for (const Row& r : rows) {
    BlfFolder folder;
    std::wstring path = folder.Write("p.blf", r.blf);
    CBlfParser parser;
    int32_t type = -7;
    // Stays false when the call throws, since the assignment is then never reached.
    bool result = false;
    testing::internal::CaptureStdout();
    std::wstring thrown = ThrownText([&] { result = parser.GetPlatFormType(path, type); });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(thrown, r.thrown ? r.thrown : L"(no exception)") << r.what;
    EXPECT_EQ(result, r.result) << r.what;
    EXPECT_EQ(type, r.type) << r.what;
  }
}

TEST(BlfFlashType, FamilyTable) {
  CBlfParser parser;
  struct Row {
    const wchar_t* family;
    uint32_t type;
    bool throws;
  };
  // Names must match exactly, in case and in blanks, so "eMMC " with a trailing blank is unknown.
  const Row rows[] = {
      {L"NAND", 0, false},  {L"eMMC", 1, false},  {L"SPI-NOR", 2, false}, {L"SPI-NAND", 4, false},
      {L"EMMC", 10, true},  {L"nand", 10, true},  {L"", 10, true},       {L"eMMC ", 10, true},
  };
  testing::internal::CaptureStdout();
  for (const Row& r : rows) {
    uint32_t type = 99;
    // The inner check runs only if the call returns. For the throwing rows the type and the text
    // below are what counts.
    std::wstring thrown = ThrownText([&] { EXPECT_TRUE(parser.GetFlashType(type, r.family)); });
    // An unknown family has already set the type to 10 by the time it throws, so a caller that
    // catches the exception finds a changed value.
    EXPECT_EQ(type, r.type) << platform::WideToUtf8(r.family);
    EXPECT_EQ(thrown, r.throws ? L"Unknown flash Type to support...." : L"(no exception)");
  }
  testing::internal::GetCapturedStdout();
}

TEST(BlfSettings, SixtyFourBitFlagFollowsTheVersionTextAndOtherwiseStays) {
  BlfFolder folder;
  // One parser serves all steps, so their order is part of the test: a file without a version
  // keeps the flag of the step before.
  CBlfParser parser;
  struct Step {
    const char* version;  // null: no [BLF_Version] section
    int32_t flag;
  };
  // The third step has no version and keeps the 1 set by V2.2.0. "V3.0.0 V2.2.0" follows a 1, so
  // its 0 shows that the flag was cleared and not just kept. The last step does the same for
  // "V2.1.0 V2.0.0", although V2.1.0 alone switches the flag on. The small v in "release v2.2.0"
  // does not count as a version that sets it.
  const Step steps[] = {
      {nullptr, 0},      {"V2.2.0", 1},        {nullptr, 1}, {"V2.0.0", 0}, {"release v2.2.0", 0},
      {"BLF V2.1.0 b", 1}, {"V3.0.0 V2.2.0", 0}, {"V1.0", 0},  {"V2.2.0", 1}, {"V2.1.0 V2.0.0", 0},
  };
  for (const Step& s : steps) {
    std::string blf = s.version ? std::string("[BLF_Version]\nBlf_Version_Number = ") + s.version + "\n" : "";
    blf += MinimalBlf("Number_of_Images = 0\n", "Zelk1822", "NAND");
    std::wstring path = folder.Write("v.blf", blf);
    // Every step writes to the same path. Without the release the parser would go on reading the
    // cached text of the step before.
    parser.ReleaseBlfBuffer();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(parser.ParseBlfFile(path, false, false, false));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(parser.GetBlfTextFields().Is64BitAddress, s.flag) << (s.version ? s.version : "(none)");
  }
}

TEST(BlfSettings, DefaultsOfAnAlmostEmptyFile) {
  ParsedBlf p(MinimalBlf("", "Zelk1802", "NAND"));
  ASSERT_TRUE(p.result) << p.log;
  const BlfTextFields& s = p.parser.GetBlfTextFields();
  // With no line in the file the sizes fall back to 128 KiB for a flash block, 32 MiB for an OTA
  // image and 256 MiB for both split sizes.
  EXPECT_EQ(s.FlashBlockSize, 0x20000u);
  EXPECT_EQ(s.MaxOtaImageSize, 0x2000000u);
  EXPECT_EQ(s.MaxFbfSplitSize, 0x10000000u);
  EXPECT_EQ(s.MaxUploadSplitSize, 0x10000000u);
  EXPECT_EQ(s.FbfSectorSize, -1);
  EXPECT_EQ(s.FlashNandId, 0);
  EXPECT_EQ(s.BlfVersionNumber, L"NOT AVAILABLE");
  EXPECT_EQ(s.DataAreaSize, L"NOT AVAILABLE");
  // This text is empty when missing, unlike the others here, which read NOT AVAILABLE.
  EXPECT_EQ(s.SkipBlocksNumber, L"");
  CTimDescriptor& d = p.parser.GetTimDescriptor();
  EXPECT_EQ(d.GetIssueDate(), L"NOT AVAILABLE");
  EXPECT_EQ(d.GetOemUniqueId(), L"NOT AVAILABLE");
  EXPECT_EQ(d.GetBootFlashSignature(), L"NOT AVAILABLE");
  // No Number_of_Images: -1 in the header word, no image.
  EXPECT_EQ(d.GetTimHeader().NumImages, 0xFFFFFFFFu);
  // The count of -1 is no error: the parse succeeds and simply creates no image.
  EXPECT_TRUE(d.GetImages().empty());
  // Without a package the reserved size is 0; the 16 bytes of the area itself count only once
  // there is one.
  EXPECT_EQ(d.GetTimHeader().SizeOfReserved, 0u);
  EXPECT_EQ(d.GetTimHeader().NumKeys, 0u);
  EXPECT_NE(p.log.find("Number of images in blf file is -1\n"), std::string::npos);
}

TEST(BlfSettings, ProductionModeFromPlatformSevenOnAndFlasherLoadAddressNever) {
  // Zelk1802 is platform 6 and Zelk988 is platform 8, one on each side of the limit. Both files
  // say ProductionMode = 3, but only platform 8 takes it over.
  for (auto [processor, mode] : {std::pair{"Zelk1802", 0u}, std::pair{"Zelk988", 3u}}) {
    ParsedBlf p(MinimalBlf("FlasherLoadAddress = 0x1000\n[Flash_Options]\nProductionMode = 3\n", processor, "NAND"));
    ASSERT_TRUE(p.result);
    EXPECT_EQ(p.parser.GetBlfTextFields().ProductionMode, mode) << processor;
    // The line stands in the file for both processors, and the field stays empty all the same.
    EXPECT_EQ(p.parser.GetBlfTextFields().FlasherLoadAddress, L"");
  }
}

TEST(BlfSettings, UnknownPlatformOfAV200FileGivesFalseWithoutALine) {
  // The version makes the difference: with V2.2.0 an unknown processor throws, as the next test
  // shows.
  ParsedBlf p("[BLF_Version]\nBlf_Version_Number = V2.0.0\n[TIM_Configuration]\nProcessor_Type = Zelk5\n");
  EXPECT_FALSE(p.result);
  EXPECT_EQ(p.thrown, L"(no exception)");
  EXPECT_EQ(p.log.find("platform"), std::string::npos) << p.log;
}

TEST(BlfSettings, FailuresThatThrow) {
  struct Row {
    const char* what;
    std::string blf;
    const wchar_t* thrown;
  };
  const std::vector<Row> rows = {
      {"unknown flash family", MinimalBlf("", "Zelk1822", "EMMC"), L"Unknown flash Type to support...."},
      {"unknown processor", "[BLF_Version]\nBlf_Version_Number = V2.2.0\n[TIM_Configuration]\nProcessor_Type = X\n",
       L"Unknown platform type"},
  };
  for (const Row& r : rows) {
    // ParsedBlf catches the exception and keeps its text, so a failing parse can be checked like
    // any other.
    ParsedBlf p(r.blf);
    EXPECT_EQ(p.thrown, r.thrown) << r.what;
  }
  // The missing file needs a parser of its own, because ParsedBlf always writes the file it
  // parses.
  CBlfParser parser;
  BlfFolder folder;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ThrownText([&] { parser.ParseBlfFile(folder.PathOf("none.blf"), true, true, true); }), L"Open blf file failed");
  testing::internal::GetCapturedStdout();
}

TEST(BlfSettings, UntrustedIlvarA0GetsAllOnesWtmTextsOthersKeepTheirs) {
  // The 0x12345678 from the file shows up in neither result. Zelk1928_A0 ends with all ones,
  // Zelk1928 with 0x4D4D4308.
  for (auto [processor, wtm] : {std::pair{"Zelk1928_A0", L"0xffffffff"}, std::pair{"Zelk1928", L"0x4D4D4308"}}) {
    ParsedBlf p(MinimalBlf("WTM_Save_State_Flash_Signature = 0x12345678\n", processor, "NAND"));
    ASSERT_TRUE(p.result);
    CTimDescriptor& d = p.parser.GetTimDescriptor();
    EXPECT_EQ(d.GetWtmSaveStateFlashSignature(), wtm);
    // The header word has to agree with the text, so changing one without the other fails here.
    EXPECT_EQ(d.GetTimHeader().WtmSaveStateFlashSignature, CTimLib::TextToDword(wtm));
  }
}

TEST(BlfSettings, EraseOnlyAreasIn32And64BitForms) {
  // The total says three, but area 2 has no lines at all. It still has to get its record, filled
  // with defaults, so that area 3 keeps its place.
  const std::string areas =
      "[EraseOnly_Option]\nTotal_Eraseonly_Areas = 3\n"
      "1_Eraseonly_Area_FlashStartAddress = 0x1200000000\n1_Eraseonly_Area_Size = 0x1000\n"
      "1_Eraseonly_Area_Partition = 5\n1_Eraseonly_Area_Enable = 0\n"
      "3_Eraseonly_Area_FlashStartAddress = 4096\n";
  struct Row {
    const char* version;
    std::wstring first, missing, third;
  };
  // V2.0.0 gives 32-bit addresses with 8 hex digits, V2.2.0 gives the 64-bit form with 10. The
  // decimal 4096 is rewritten as hex in both.
  for (const Row& r : {Row{"V2.0.0", L"0x00000000", L"0x00000000", L"0x00001000"},
                       Row{"V2.2.0", L"0x1200000000", L"0x0000000000", L"0x0000001000"}}) {
    ParsedBlf p(std::string("[BLF_Version]\nBlf_Version_Number = ") + r.version + "\n" + MinimalBlf(areas, "Zelk1822", "NAND"));
    ASSERT_TRUE(p.result) << p.log;
    std::vector<EraseOnlyArea*> a(p.parser.GetEraseOnlyAreas().begin(), p.parser.GetEraseOnlyAreas().end());
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0]->FlashStartAddress, r.first) << r.version;  // 32 bits keep the low word: 0
    // The size is kept as written and is not padded like the address.
    EXPECT_EQ(a[0]->Size, L"0x1000");
    EXPECT_EQ(a[0]->Partition, 5);
    EXPECT_EQ(a[0]->Enable, 0);
    // A missing address becomes zero in the width of the file, whereas a missing size reads NOT
    // AVAILABLE. The partition is then -1 and the area is enabled.
    EXPECT_EQ(a[1]->FlashStartAddress, r.missing);
    EXPECT_EQ(a[1]->Size, L"NOT AVAILABLE");
    EXPECT_EQ(a[1]->Partition, -1);
    EXPECT_EQ(a[1]->Enable, 1);
    EXPECT_EQ(a[2]->FlashStartAddress, r.third);
  }
}

TEST(BlfSettings, CountsBeyondTheRecordLimitAreRefused) {
  struct Row {
    const char* what;
    std::string extra;
    const char* line;
  };
  // Several rows add a second [Flash_Properties] section. Its counts are found because the lookup
  // runs on from the first one through the rest of the file. In the row for all types, 1000 types
  // pass on their own, and so do not raise the message about types; with 1000 images each they
  // would need 1,000,000 records.
  const std::vector<Row> rows = {
      {"images", "Number_of_Images = 2000000000\n", "Too many images in blf file: 2000000000\n"},
      {"erase-only areas", "[EraseOnly_Option]\nTotal_Eraseonly_Areas = 20000\n", "Too many erase only areas in blf file: 20000\n"},
      {"eMMC types", "[Flash_Properties]\nNumber_of_EMMCTypes = 99999\n[EMMC_Images_list_Property]\n",
       "Too many eMMC types in blf file: 99999\n"},
      {"eMMC images of all types", "[Flash_Properties]\nNumber_of_EMMCTypes = 1000\n[EMMC_Images_list_Property]\nImageID_num = 1000\n",
       "Too many eMMC images in blf file: 1000\n"},
      {"NAND ids", "[Flash_Properties]\nNand_Signature_Number = 1\n[Nand_Images_list_Property]\n1_NandSign_NandIdNumber = 0x7FFFFFFF\n",
       "Too many NAND ids in blf file: 2147483647\n"},
  };
  for (const Row& r : rows) {
    ParsedBlf p(MinimalBlf(r.extra, "Zelk1822", "NAND"));
    EXPECT_FALSE(p.result) << r.what;
    // The result would also be false after an exception, so the logged line is what shows that the
    // count was the reason. It prints the number in decimal: 0x7FFFFFFF appears as 2147483647.
    EXPECT_NE(p.log.find(r.line), std::string::npos) << r.what << "\n" << p.log;
  }
}
