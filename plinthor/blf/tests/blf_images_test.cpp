// Image lists of tiny BLF files: paths, addresses, sizes, TIM flags and the per-chip lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "blf_parse_support.h"

namespace fs = std::filesystem;

namespace {

// Copied into a vector so that tests can use an index: element 0 is image 1. The pointers still
// belong to the parser and must not be used after it is gone or has parsed again.
std::vector<CImageDescription*> Images(CBlfParser& p) {
  auto& list = p.GetTimDescriptor().GetImages();
  return {list.begin(), list.end()};
}

// One disabled image (so that its file need not exist) with the keys given.
std::string OneImage(const std::string& keys) {
  // The keys come last so that they fall under [Image_List].
  return "Number_of_Images = 1\n[Image_List]\n1_Image_Enable = 0\n1_Image_ID_Name = SYSI\n" + keys;
}

}  // namespace

// Both kinds of slash separate folders, and "." and ".." are resolved even where the folder does
// not exist. A path that starts with either slash is left as it is.
TEST(BlfImages, RelativePathsAreJoinedToTheBlfFolder) {
  struct Row {
    const char* value;  // null: no Path key
    std::string expected;  // "$DIR" and "$UP" (its parent) stand for the folders
  };
  // The last two rows differ: a key with an empty value gives an empty path, while a key that is
  // absent gives the default name joined to the folder.
  const std::vector<Row> rows = {
      {"a.bin", "$DIR/a.bin"},
      {"sub/a.bin", "$DIR/sub/a.bin"},
      {"sub\\a.bin", "$DIR/sub/a.bin"},
      {"sub\\..\\a.bin", "$DIR/a.bin"},
      {".\\a.bin", "$DIR/a.bin"},
      {"sub//./a.bin", "$DIR/sub/a.bin"},
      {"..\\up.bin", "$UP/up.bin"},
      {"missing/folder/a.bin", "$DIR/missing/folder/a.bin"},
      {"/abs/x.bin", "/abs/x.bin"},
      {"\\abs\\x.bin", "\\abs\\x.bin"},
      {"", ""},
      {nullptr, "$DIR/NOT AVAILABLE"},
  };
  for (const Row& r : rows) {
    ParsedBlf p(MinimalBlf(OneImage(r.value ? std::string("1_Image_Path = ") + r.value + "\n" : "")));
    ASSERT_TRUE(p.result) << p.log;
    std::string expected = r.expected;
    std::string dir = platform::WideToUtf8(p.Dir());
    // rfind() with position 0 matches at the start alone, so a marker further inside a value would
    // stay.
    if (expected.rfind("$DIR", 0) == 0) expected.replace(0, 4, dir);
    if (expected.rfind("$UP", 0) == 0) expected.replace(0, 3, fs::path(dir).parent_path().string());
    EXPECT_EQ(platform::WideToUtf8(Images(p.parser)[0]->GetImagePath()), expected) << (r.value ? r.value : "(none)");
  }
}

// Two images share the name sys.img, and a file of that name also lies beside the BLF. If the
// parser dropped the missing folder "gone", image 1 would quietly take that file.
TEST(BlfImages, AMissingFolderIsNotDroppedSoNoSameNamedFileIsTaken) {
  const std::string list =
      "Number_of_Images = 2\n[Image_List]\n"
      "1_Image_ID_Name = SYSI\n1_Image_Path = gone/sys.img\n"
      "2_Image_ID_Name = OTHR\n2_Image_Path = here/sys.img\n";
  ParsedBlf p(MinimalBlf(list), true, true, {"sys.img", "here/sys.img"});
  ASSERT_TRUE(p.result) << p.log;
  auto images = Images(p.parser);
  // No Enable key is given: the missing file alone disables image 1, and its path is still kept as
  // joined.
  EXPECT_FALSE(images[0]->GetEnable());
  EXPECT_EQ(images[0]->GetImagePath(), p.Dir() + L"/gone/sys.img");
  EXPECT_TRUE(images[1]->GetEnable());
  EXPECT_EQ(images[1]->GetImagePath(), p.Dir() + L"/here/sys.img");
  EXPECT_NE(p.log.find("file " + platform::WideToUtf8(p.Dir()) + "/gone/sys.img is not exist\n"), std::string::npos);
}

// One row for each of the three lists that can name an image, with upper and lower case letters
// and both slashes. The log must hold the reason as well as the step that failed.
TEST(BlfImages, APathWithADriveLetterIsRefusedInEveryList) {
  struct Row {
    const char* what;
    std::string extra;
  };
  const std::vector<Row> rows = {
      {"image list", OneImage("1_Image_Path = C:\\images\\a.bin\n")},
      {"eMMC list", "[EMMC_Images_list_Property]\n1_ImageID_num = 1\n1_EmmcType_1_Image_Path = d:/a.bin\n"},
      {"NAND list", "[Flash_Properties]\nNand_Signature_Number = 1\n[Nand_Images_list_Property]\n"
                    "1_NandSign_NandIdNumber = 1\n1_NandSign_1_NandId_ImageNumber = 1\n"
                    "1_NandSign_1_NandId_1_Image_Path = Z:\\a.bin\n"},
  };
  for (const Row& r : rows) {
    ParsedBlf p(MinimalBlf(r.extra));
    EXPECT_FALSE(p.result) << r.what;
    EXPECT_NE(p.log.find("names a drive, which this system does not have\n"), std::string::npos) << r.what;
    EXPECT_NE(p.log.find("\nParseImageInfo failed\n"), std::string::npos) << r.what;
  }
}

// The bare name t.blf has no folder to join to, so the image path must be built from the process's
// current folder.
TEST(BlfImages, ABlfNamedWithoutAFolderLiesInTheCurrentFolder) {
  BlfFolder folder;
  folder.Write("t.blf", MinimalBlf(OneImage("1_Image_Path = a.bin\n")));
  std::string previous = fs::current_path().string();
  // The current folder belongs to the whole process. It is set back before the first assertion,
  // because a failed ASSERT leaves the test at once and later tests would run in the wrong folder.
  fs::current_path(folder.native());
  CBlfParser parser;
  testing::internal::CaptureStdout();
  bool ok = parser.ParseBlfFile(L"t.blf", false, false, false);
  testing::internal::GetCapturedStdout();
  fs::current_path(previous);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Images(parser)[0]->GetImagePath(), folder.path() + L"/a.bin");
}

// "1_Image_Path" is also the tail of "11_Image_Path". With the keys of image 11 first in the file,
// a search for the bare text would give image 1 the values of image 11.
TEST(BlfImages, ImageOneAfterImageElevenKeepsItsOwnKeys) {
  std::string list = "Number_of_Images = 11\n[Image_List]\n11_Image_Path = eleven.bin\n11_Image_ID_Name = ELVN\n";
  // Paths for images 1 to 10; image 11 already has its own. The id of image 1 is added after them,
  // far from the similar key of image 11.
  for (int i = 1; i <= 10; ++i) list += std::to_string(i) + "_Image_Path = img" + std::to_string(i) + ".bin\n";
  list += "1_Image_ID_Name = ONE1\n";
  ParsedBlf p(MinimalBlf(list), true, true, {"eleven.bin", "img1.bin"});
  ASSERT_TRUE(p.result) << p.log;
  auto images = Images(p.parser);
  ASSERT_EQ(images.size(), 11u);
  EXPECT_EQ(images[0]->GetImagePath(), p.Dir() + L"/img1.bin");
  EXPECT_EQ(images[0]->GetIdName(), L"ONE1");
  EXPECT_TRUE(images[0]->GetEnable());
  EXPECT_EQ(images[10]->GetImagePath(), p.Dir() + L"/eleven.bin");
  EXPECT_EQ(images[10]->GetIdName(), L"ELVN");
  // img5.bin is not among the files listed, yet its path is set like the others.
  EXPECT_EQ(images[4]->GetImagePath(), p.Dir() + L"/img5.bin");
}

// Each address is checked in three forms. The block form is the address divided by 512, rounded
// down: 16896 / 512 = 33 = 0x21, and 0xFFFFFFFF gives 0x007FFFFF.
TEST(BlfImages, FlashAddressesByVersionAndImageId) {
  struct Row {
    const char* version;
    const char* id;
    const char* address;  // null: no key
    // In order: the address as the BLF gives it, the same in blocks, and the one meant for the
    // TIM.
    const wchar_t *blf, *block, *tim;
  };
  // V2.0.0 keeps 32 bits, so 0x100000000 becomes 0. The V2.1.0 and V2.2.0 rows use ten digits, and
  // there the TIM gets the block form for SYSI but the full address for OBMI, WTMI, TZII and TIMH.
  // XOBMIX shows that it is enough for the id to contain OBMI. An absent key gives all F digits.
  const Row rows[] = {
      {"V2.0.0", "SYSI", "0x00100000", L"0x00100000", L"0x00000800", L"0x00100000"},
      {"V2.0.0", "SYSI", "0x100000000", L"0x00000000", L"0x00000000", L"0x00000000"},
      {"V2.0.0", "SYSI", nullptr, L"0xFFFFFFFF", L"0xFFFFFFFF", L"0xFFFFFFFF"},
      {"V2.0.0", "SYSI", "16896", L"0x00004200", L"0x00000021", L"0x00004200"},
      {"V2.2.0", "SYSI", nullptr, L"0xFFFFFFFFFF", L"0xFFFFFFFF", L"0xFFFFFFFF"},
      {"V2.2.0", "SYSI", "0x100000000", L"0x0100000000", L"0x00800000", L"0x00800000"},
      {"V2.2.0", "SYSI", "16896", L"0x0000004200", L"0x00000021", L"0x00000021"},
      {"V2.2.0", "OBMI", "0x100000000", L"0x0100000000", L"0x00800000", L"0x0100000000"},
      {"V2.2.0", "WTMI", "16896", L"0x0000004200", L"0x00000021", L"0x0000004200"},
      {"V2.2.0", "TZII", "0x8000", L"0x0000008000", L"0x00000040", L"0x0000008000"},
      {"V2.2.0", "TIMH", "0x0", L"0x0000000000", L"0x00000000", L"0x0000000000"},
      {"V2.1.0", "XOBMIX", "0x200", L"0x0000000200", L"0x00000001", L"0x0000000200"},
      {"V2.1.0", "SYSI", "0xFFFFFFFF", L"0x00FFFFFFFF", L"0x007FFFFF", L"0x007FFFFF"},
  };
  for (const Row& r : rows) {
    std::string keys = std::string("1_Image_ID_Name = ") + r.id + "\n1_Image_Partition_Number = 3\n";
    if (r.address) keys += std::string("1_Image_Flash_Entry_Address = ") + r.address + "\n";
    // The version section stands in front of everything else in the text.
    ParsedBlf p(std::string("[BLF_Version]\nBlf_Version_Number = ") + r.version + "\n" +
                MinimalBlf("Number_of_Images = 1\n[Image_List]\n1_Image_Enable = 0\n" + keys));
    ASSERT_TRUE(p.result) << p.log;
    CImageDescription* im = Images(p.parser)[0];
    std::string what = std::string(r.version) + " " + r.id + " " + (r.address ? r.address : "(none)");
    EXPECT_EQ(im->GetBlfFlashEntryAddress(), r.blf) << what;
    EXPECT_EQ(im->GetFlashEntryBlockAddress(), r.block) << what;
    EXPECT_EQ(im->GetFlashEntryAddress(), r.tim) << what;
  }
}

// Each row gives the keys and then all five results, so values left at their defaults are checked
// as well.
TEST(BlfImages, LoadAddressTypeEraseSizeAndSizeToHash) {
  struct Row {
    std::string keys;
    const wchar_t* load;
    const wchar_t* type;
    const wchar_t* eraseText;
    uint32_t erase;
    uint32_t toHash;
  };
  // A load address follows the C prefixes: 100 is decimal and becomes 0x64, 010 is octal and
  // becomes 8. The erase size differs: hex is rewritten with eight digits, while decimal 131072
  // keeps its text and counts as 0. The size to hash takes both forms.
  const std::vector<Row> rows = {
      {"", L"0xFFFFFFFF", L"0xFFFFFFFFFF", L"", 0, 0},
      {"1_Image_Load_Address = 0x1234\n1_Image_Type = YAFFS\n", L"0x00001234", L"YAFFS", L"", 0, 0},
      {"1_Image_Load_Address = 100\n1_Image_Erase_Size = 0x20000\n", L"0x00000064", L"0xFFFFFFFFFF", L"0x00020000", 0x20000, 0},
      {"1_Image_Load_Address = 010\n1_Image_Erase_Size = 131072\n", L"0x00000008", L"0xFFFFFFFFFF", L"131072", 0, 0},
      {"1_Image_Erase_Size = 0X10\n1_Image_Image_Size_To_Hash_in_bytes = 0x400\n", L"0xFFFFFFFF", L"0xFFFFFFFFFF",
       L"0x00000010", 16, 0x400},
      {"1_Image_Image_Size_To_Hash_in_bytes = 4096\n", L"0xFFFFFFFF", L"0xFFFFFFFFFF", L"", 0, 4096},
  };
  for (const Row& r : rows) {
    ParsedBlf p(MinimalBlf(OneImage(r.keys)));
    ASSERT_TRUE(p.result) << p.log;
    CImageDescription* im = Images(p.parser)[0];
    EXPECT_EQ(im->GetLoadAddress(), r.load) << r.keys;
    EXPECT_EQ(im->GetImageType(), r.type) << r.keys;
    EXPECT_EQ(im->GetEraseSizeText(), r.eraseText) << r.keys;
    EXPECT_EQ(im->GetEraseSize(), r.erase) << r.keys;
    EXPECT_EQ(im->GetImageSizeToHashValue(), r.toHash) << r.keys;
  }
}

// On eMMC the partition decides together with Tim_Included: 1 in partition 1 is the TIM, 5 in
// partition 2 the recovery TIM, and partition 3 the second recovery TIM with either 0 or 1. The
// other eMMC pairs tried set no flag.
TEST(BlfImages, TimFlagsByFlashTypeTimIncludedAndPartition) {
  struct Row {
    const char* family;
    const char* id;
    int enable, timIncluded, partition;
    int tim, recovery, second;
  };
  // In the rows of the other flash types, 1 sets the TIM flag whatever the partition, and 0 or 5
  // sets none. A disabled image sets no flag, nor does TIMHX, so the id must match in full.
  const Row rows[] = {
      {"eMMC", "TIMH", 1, 1, 1, 1, 0, 0}, {"eMMC", "TIMH", 1, 5, 2, 0, 1, 0}, {"eMMC", "TIMH", 1, 0, 3, 0, 0, 1},
      {"eMMC", "TIMH", 1, 1, 3, 0, 0, 1}, {"eMMC", "TIMH", 1, 1, 2, 0, 0, 0}, {"eMMC", "TIMH", 1, 5, 1, 0, 0, 0},
      {"eMMC", "TIMH", 0, 1, 1, 0, 0, 0}, {"eMMC", "TIMHX", 1, 1, 1, 0, 0, 0}, {"NAND", "TIMH", 1, 1, 2, 1, 0, 0},
      {"NAND", "TIMH", 1, 5, 2, 0, 0, 0}, {"SPI-NOR", "TIMH", 1, 1, 0, 1, 0, 0}, {"SPI-NAND", "TIMH", 1, 0, 3, 0, 0, 0},
  };
  for (const Row& r : rows) {
    // The longest row needs about 155 characters. A longer text would be cut by snprintf() without
    // an error, and the partition line at the end would be lost first.
    char keys[256];
    std::snprintf(keys, sizeof keys,
                  "Number_of_Images = 1\n[Image_List]\n1_Image_ID_Name = %s\n1_Image_Path = TIM.bin\n"
                  "1_Image_Enable = %d\n1_Image_Tim_Included = %d\n1_Image_Partition_Number = %d\n",
                  r.id, r.enable, r.timIncluded, r.partition);
    // TIM.bin is provided, so the Enable key of the row decides and not a missing file.
    ParsedBlf p(MinimalBlf(keys, "Zelk1822", r.family), true, true, {"TIM.bin"});
    ASSERT_TRUE(p.result) << p.log;
    std::string what = std::string(r.family) + " " + r.id + " enable " + std::to_string(r.enable) + " included " +
                       std::to_string(r.timIncluded) + " partition " + std::to_string(r.partition);
    EXPECT_EQ(p.parser.HasTim(), r.tim == 1) << what;
    EXPECT_EQ(p.parser.HasRecoveryTim(), r.recovery == 1) << what;
    EXPECT_EQ(p.parser.HasSecondRecoveryTim(), r.second == 1) << what;
  }
}

// Neither TIM file is there at the start. The first can be made beside the BLF; the second names a
// folder that does not exist and has to go elsewhere.
TEST(BlfImages, AMissingTimIsMadeWhereItCanBeWrittenElseInTheTempFolder) {
  const std::string list =
      "Number_of_Images = 2\n[Image_List]\n"
      "1_Image_ID_Name = TIMH\n1_Image_Path = TIM.bin\n"
      "2_Image_ID_Name = TIMH\n2_Image_Path = nofolder/TIM2.bin\n";
  {
    // Declared before the parse, which runs while ParsedBlf is being built, so that a message box
    // raised there is recorded.
    BoxRecorder boxes;
    // The entry temp/keep is there so that the folder temp exists.
    ParsedBlf p(MinimalBlf(list), true, true, {"temp/keep"});
    ASSERT_TRUE(p.result) << p.log;
    auto images = Images(p.parser);
    EXPECT_EQ(images[0]->GetImagePath(), p.Dir() + L"/TIM.bin");
    EXPECT_TRUE(fs::exists(fs::path(p.folder.native()) / "TIM.bin"));
    // The folder that does not exist cannot be written: the TIM goes to the host's temp folder.
    EXPECT_EQ(images[1]->GetImagePath(), p.Dir() + L"\\temp\\TIM2.bin");
    // The path above is compared with its backslashes, but the file itself lies in the folder temp
    // under the name TIM2.bin.
    EXPECT_TRUE(fs::exists(fs::path(p.folder.native()) / "temp/TIM2.bin"));
    EXPECT_TRUE(images[1]->GetEnable());
    EXPECT_NE(p.log.find("Dircetory have not written permission: " + platform::WideToUtf8(p.Dir()) + "/nofolder.\n"),
              std::string::npos);
    EXPECT_TRUE(boxes.texts.empty());
  }
  {
    BoxRecorder boxes;
    // Without the folder temp the second TIM cannot be made at all. The parse still succeeds, and
    // the failure is told in exactly one box.
    ParsedBlf p(MinimalBlf(list));
    ASSERT_TRUE(p.result) << p.log;
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], L"Open file \"" + p.Dir() + L"\\temp\\TIM2.bin\" failed!");
  }
}

// The blanks between label and value are part of what is compared, so a change in the trace's
// layout breaks this test.
TEST(BlfImages, ImageTracePrintsEveryImage) {
  BlfFolder folder;
  std::wstring path = folder.Write("t.blf", MinimalBlf(OneImage("1_Image_Erase_Size = 0x1000\n1_Image_Tim_Included = 2\n")));
  CBlfParser parser;
  // Must be set before the parse, as the trace is printed during it.
  parser.SetImageTrace(true);
  ConsoleForced console(1);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(parser.ParseBlfFile(path, false, false, false));
  std::string log = testing::internal::GetCapturedStdout();
  for (const char* line : {"\n 1 image info:\n", "1 Image Enable is:          0\n", "1 ImageID is:              SYSI\n",
                           "1 ImageID Tag is           0x53595349\n", "1 ImageEraseSize is:        0x00001000\n",
                           "1 ImgIncluedInTim is:       2\n", "1 ImgSizetohash is:         0x0\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

// The section name counts wherever it occurs in the text, even in a comment. For eMMC this sets
// the flag and, with no Number_of_EMMCTypes, makes one type; for NAND no signature appears without
// a count.
TEST(BlfImages, PerChipListsAreReadWhenTheTextNamesThem) {
  struct Row {
    const char* what;
    std::string extra;
    size_t emmcTypes;
    size_t nandSignatures;
    bool emmcFlag;
  };
  // The last row keeps apart two things: a type count of 0 gives an empty list, yet the flag is
  // still set.
  const std::vector<Row> rows = {
      {"no list", "", 0, 0, false},
      {"a comment names the NAND list", "; see Nand_Images_list_Property\n", 0, 0, false},
      {"a comment names the eMMC list", "; EMMC_Images_list_Property\n", 1, 0, true},
      {"eMMC sizes without image counts",
       "[Flash_Properties]\nNumber_of_EMMCTypes = 3\n[EMMC_Images_list_Property]\n2_EMMC_Size = 0x40000000\n", 3, 0, true},
      {"no eMMC type", "[Flash_Properties]\nNumber_of_EMMCTypes = 0\n[EMMC_Images_list_Property]\n", 0, 0, true},
  };
  for (const Row& r : rows) {
    ParsedBlf p(MinimalBlf(r.extra));
    ASSERT_TRUE(p.result) << r.what << p.log;
    EXPECT_EQ(p.parser.GetEmmcTypeImages().size(), r.emmcTypes) << r.what;
    EXPECT_EQ(p.parser.GetNandSignatures().size(), r.nandSignatures) << r.what;
    EXPECT_EQ(p.parser.HasEmmcImageLists(), r.emmcFlag) << r.what;
    // None of these texts gives an ImageID_num, so each type made is without images.
    for (EmmcTypeImages* t : p.parser.GetEmmcTypeImages()) EXPECT_TRUE(t->Images.empty());
  }
  // Only the second type has a size, which shows that the number in front of the key picks the
  // type and that the first is left empty.
  ParsedBlf sizes(MinimalBlf("[Flash_Properties]\nNumber_of_EMMCTypes = 2\n[EMMC_Images_list_Property]\n2_EMMC_Size = 0x40000000\n"));
  EXPECT_EQ(sizes.parser.GetEmmcTypeImages().front()->EMMC_Size, L"");
  EXPECT_EQ(sizes.parser.GetEmmcTypeImages().back()->EMMC_Size, L"0x40000000");
}

// ImageID_num without a number holds for each type that has no count of its own. Types 1 and 3
// thus read one image, while 2_ImageID_num gives type 2 two.
TEST(BlfImages, EmmcImageCountsPerTypeWithThePlainNameForAll) {
  const std::string list =
      "[Flash_Properties]\nNumber_of_EMMCTypes = 3\n[EMMC_Images_list_Property]\n"
      "ImageID_num = 1\n2_ImageID_num = 2\n"
      "1_EmmcType_1_Image_ID_Name = AAAA\n2_EmmcType_1_Image_ID_Name = BBBB\n2_EmmcType_2_Image_ID_Name = CCCC\n"
      "3_EmmcType_1_Image_ID_Name = DDDD\n";
  ParsedBlf p(MinimalBlf(list));
  ASSERT_TRUE(p.result) << p.log;
  std::vector<std::wstring> ids;
  for (EmmcTypeImages* t : p.parser.GetEmmcTypeImages()) {
    std::wstring names;
    // Each id is followed by a blank, so the expected texts end in one.
    for (CImageDescription* im : t->Images) names += im->GetIdName() + L" ";
    ids.push_back(names);
  }
  EXPECT_EQ(ids, (std::vector<std::wstring>{L"AAAA ", L"BBBB CCCC ", L"DDDD "}));
}

// The first file fills the image, reserved, erase-only and eMMC lists; the second names none of
// them. Anything still there after the second parse was left over from the first.
TEST(BlfImages, EveryParseStartsFromAResetButTheSettingsRecordStays) {
  BlfFolder folder;
  std::wstring first = folder.Write(
      "a.blf", MinimalBlf("Number_of_Images = 1\n[Image_List]\n1_Image_ID_Name = SYSI\n[Flash_Options]\nProductionMode = 3\n"
                          "[EraseOnly_Option]\nTotal_Eraseonly_Areas = 1\n[Reserved_Data]\nBBCS\nEnabled = 1\nEnd_BBCS\n"
                          "[End_Reserved_Data]\n[EMMC_Images_list_Property]\n",
                          "Zelk988"));
  std::wstring second = folder.Write("b.blf", MinimalBlf("Number_of_Images = 0\n", "Zelk1802"));
  CBlfParser parser;
  testing::internal::CaptureStdout();
  // The first flag comes back through IsForDownload(): true here, false after the second parse, so
  // it too is set anew each time.
  ASSERT_TRUE(parser.ParseBlfFile(first, true, false, false));
  EXPECT_EQ(parser.GetTimDescriptor().GetImages().size(), 1u);
  EXPECT_TRUE(parser.IsBbcsEnabled());
  EXPECT_TRUE(parser.IsForDownload());
  EXPECT_EQ(parser.GetEmmcTypeImages().size(), 1u);
  // The same parser on purpose; a new one would show nothing about the reset.
  ASSERT_TRUE(parser.ParseBlfFile(second, false, false, false));
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(parser.GetTimDescriptor().GetImages().empty());
  EXPECT_TRUE(parser.GetTimDescriptor().GetReservedPackages().empty());
  EXPECT_TRUE(parser.GetEraseOnlyAreas().empty());
  EXPECT_TRUE(parser.GetEmmcTypeImages().empty());
  EXPECT_FALSE(parser.IsBbcsEnabled());
  EXPECT_FALSE(parser.HasEmmcImageLists());
  EXPECT_FALSE(parser.IsForDownload());
  // The platform type follows the second file, so it does not stay as the settings record does.
  EXPECT_EQ(parser.GetParsedPlatFormType(), 6);
  // ProductionMode is read only from platform type 7 on: the record keeps the first file's.
  EXPECT_EQ(parser.GetBlfTextFields().ProductionMode, 3u);
}
