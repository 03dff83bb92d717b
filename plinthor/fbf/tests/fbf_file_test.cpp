// FBF files built from BLF files into the image store: the layout byte for byte, entry order,
// erase-only entries, several devices, the single-image header, the Zelk92x layout, YAFFS images
// and the limits of the fixed containers.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <vector>

#include "fbf_test_support.h"
#include "plinthor/fbf/image_convert.h"

namespace {

// Flash geometry shared by most tests; the spare size of 64 reappears in the expected header.
const std::string kFlash = "Spare_Area_Size = 64\nData_Area_Size = 2048\n";

// Copies the value in the host's byte order to any offset, aligned or not. The string must already
// reach past the field, as nothing is grown.
void Put32(std::string& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void Put16(std::string& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }

// Computes the expected checksum independently of the code under test. The length must be a
// multiple of four, since each step reads a whole word; 10 bytes padded to 12 end in two 0xFF
// bytes.
uint32_t XorPadded(std::string data, size_t length) {
  data.resize(length, '\xFF');
  uint32_t x = 0;
  for (size_t i = 0; i < data.size(); i += 4) x ^= Le32(data, i);
  return x;
}

// Areas are numbered from 1 and each gets its own number as partition, so a test can tell from the
// partition which area an entry came from.
std::string Erase(const std::vector<std::string>& areas) {
  std::string s = "[EraseOnly_Option]\nTotal_Eraseonly_Areas = " + std::to_string(areas.size()) + "\n";
  int n = 0;
  for (const std::string& a : areas) {
    std::string p = std::to_string(++n) + "_Eraseonly_Area_";
    s += p + "Size = 0x20000\n" + p + "FlashStartAddress = " + a + "\n" + p + "Partition = " + std::to_string(n) +
         "\n" + p + "Enable = 1\n";
  }
  return s;
}

}  // namespace

// The 5000 bytes take two 4096-byte blocks after one block of headers, 12288 bytes in total. The
// four-character prefix only shifts the result, to 12292; offsets stored in the headers do not
// count it.
TEST(FbfFile, OneRawImageOf5000BytesByteForByte) {
  for (bool prefix : {false, true}) {
    FbfWorld w;
    std::string image = PatternBytes(5000, 1);
    w.Write("img1.bin", image);
    std::wstring blf = w.Write("one.blf", MakeBlf({{"IMG1", "img1.bin", "0x00A00000"}}, "eMMC", "Zelk1822", kFlash));
    FbfBuild b;
    ASSERT_TRUE(b.Run(w, {blf}, prefix ? L"FBF0" : L"")) << b.out;
    EXPECT_EQ(b.built, 5000u);

    // Starting from zeros means that a byte not set below must be zero in the built file as well.
    std::string e(12288, '\0');
    // Twelve bytes are the eleven characters and their terminating zero.
    std::memcpy(&e[0], "Belmora_FBF", 12);
    Put16(e, 24, 64);
    Put16(e, 32, 11);
    Put16(e, 34, 4096);
    Put32(e, 36, 5000);
    Put32(e, 40, 5000);
    Put32(e, 44, 5000);
    Put32(e, 52, 1);
    Put32(e, 56, 1);
    Put32(e, 60, 76);
    const size_t d = 76;
    Put32(e, d + 72, 1);           // ResetBBT
    Put32(e, d + 76, 0x2C);        // NandID
    Put32(e, d + 80, 0xFFFFFFFF);  // OldImageChecksum
    Put32(e, d + 224, 3);          // ProductionMode
    e[d + 229] = 12;               // PlatformNumber of Zelk1822
    Put32(e, d + 240, 1);
    // The device header takes 244 bytes, and the first image entry follows it directly at offset
    // 320.
    const size_t i = d + 244;
    Put32(e, i + 0, 0x494D4731);
    Put32(e, i + 4, 1);
    Put32(e, i + 12, 5000);
    Put32(e, i + 16, 3);
    // Block 0 holds the headers, so the first image starts at block 1.
    Put32(e, i + 20, 1);
    Put32(e, i + 24, 5000);
    Put32(e, i + 28, 0x00A00000);
    // The origin address, passed on as 0xFFFFFFFF, and the three reserved words.
    for (size_t k : {32, 36, 40, 44}) Put32(e, i + k, 0xFFFFFFFF);
    Put32(e, i + 48, XorPadded(image, 5000));
    e.replace(4096, 5000, image);
    std::fill(e.begin() + 4096 + 5000, e.end(), '\xFF');
    if (prefix) e = "FBF0" + e;
    ASSERT_EQ(b.bytes.size(), prefix ? 12292u : 12288u);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 12 KiB strings.
    EXPECT_TRUE(b.bytes == e);
    // Two blocks hold 8192 bytes, and 8192 - 5000 = 3192 are padding.
    EXPECT_EQ(b.bytes.substr(b.bytes.size() - 3192), std::string(3192, '\xFF'));
  }
}

// The sizes are chosen just past a limit: 4097 rounds to 4100 and needs a second block, 10 rounds
// to 12 and still takes one.
TEST(FbfFile, LengthsRoundToFourAndBlocksCountWholeBlocks) {
  FbfWorld w;
  w.Write("a.bin", PatternBytes(4097, 2));
  w.Write("b.bin", PatternBytes(10, 3));
  std::wstring blf = w.Write("t.blf", MakeBlf({{"IMGB", "b.bin", "0x00B00000"}, {"IMGA", "a.bin", "0x00A00000"}},
                                              "eMMC", "Zelk1822", kFlash));
  FbfBuild b;
  ASSERT_TRUE(b.Run(w, {blf})) << b.out;
  // An image entry is 52 bytes long, so the second one starts 52 after the first.
  const size_t e0 = 76 + 244, e1 = e0 + 52;
  // The list is walked from its end: IMGA comes first.
  EXPECT_EQ(Le32(b.bytes, e0), 0x494D4741u);
  EXPECT_EQ(Le32(b.bytes, e0 + 24), 4100u);
  EXPECT_EQ(Le32(b.bytes, e0 + 20), 1u);
  EXPECT_EQ(Le32(b.bytes, e1 + 24), 12u);
  EXPECT_EQ(Le32(b.bytes, e1 + 20), 3u);  // after IMGA's two blocks
  EXPECT_EQ(Le32(b.bytes, e1 + 48), XorPadded(PatternBytes(10, 3), 12));
  // The total adds the rounded lengths, 4100 + 12.
  EXPECT_EQ(Le32(b.bytes, 36), 4112u);
  // One header block, two for IMGA and one for IMGB.
  EXPECT_EQ(b.bytes.size(), 4096u * 4);
}

TEST(FbfFile, ImageOrderEraseOnlyEntriesAndTimhLast) {
  FbfWorld w;
  // The first letter of the name seeds the pattern, so the three images differ and a swapped one
  // would show.
  for (const char* n : {"tim.bin", "obm.bin", "img1.bin"}) w.Write(n, PatternBytes(300, n[0]));
  std::wstring blf = w.Write(
      "t.blf", MakeBlf({{"TIMH", "tim.bin", "0x00000000"}, {"OBMI", "obm.bin", "0x00040000"},
                        {"IMG1", "img1.bin", "0x00100000"}},
                       "eMMC", "Zelk1822", kFlash, Erase({"0x00A00000", "0x00C00000"})));
  FbfBuild b;
  ASSERT_TRUE(b.Run(w, {blf})) << b.out;
  // Two erase-only areas and three images.
  EXPECT_EQ(Le32(b.bytes, 76 + 240), 5u);
  const size_t e = 76 + 244;
  struct Row {
    uint32_t id, commands, first, length, address, erase, partition;
  };
  // Erase-only entries come first, and both groups run from last to first, which puts TIMH at the
  // end. The erase-only rows use no block, so IMG1 still starts at block 1. With no erase basis in
  // play an image's erase size equals its length.
  const Row rows[] = {{0, 2, 0, 0, 0x00C00000, 0x20000, 2},
                      {0, 2, 0, 0, 0x00A00000, 0x20000, 1},
                      {0x494D4731, 3, 1, 300, 0x00100000, 300, 0},
                      {0x4F424D49, 3, 2, 300, 0x00040000, 300, 0},
                      {0x54494D48, 3, 3, 300, 0, 300, 0}};
  for (size_t k = 0; k < 5; ++k) {
    size_t at = e + 52 * k;
    EXPECT_EQ(Le32(b.bytes, at), rows[k].id) << k;
    EXPECT_EQ(Le32(b.bytes, at + 16), rows[k].commands) << k;
    EXPECT_EQ(Le32(b.bytes, at + 20), rows[k].first) << k;
    EXPECT_EQ(Le32(b.bytes, at + 24), rows[k].length) << k;
    EXPECT_EQ(Le32(b.bytes, at + 28), rows[k].address) << k;
    EXPECT_EQ(Le32(b.bytes, at + 12), rows[k].erase) << k;
    EXPECT_EQ(Le32(b.bytes, at + 8), rows[k].partition) << k;
    // Without data there is nothing to sum, so the checksum field stays zero.
    if (rows[k].id == 0) {
      EXPECT_EQ(Le32(b.bytes, at + 48), 0u);
    }
  }
  // Erase-only entries add nothing to the totals.
  EXPECT_EQ(Le32(b.bytes, 36), 900u);
  EXPECT_EQ(Le32(b.bytes, 44), 900u);
  // TIMH is the third image with data and so lies in block 3.
  EXPECT_EQ(b.bytes.substr(3 * 4096, 300), PatternBytes(300, 't'));
}

// OBMI at 0x10000 and LOW1 at 0x8000 are dropped, while IMG1 at exactly 0x20000 stays. TIMH stays
// although its address is 0.
TEST(FbfFile, NandLeavesOutImagesBelowTheFirstBlockButTimh) {
  FbfWorld w;
  for (const char* n : {"tim.bin", "obm.bin", "low.bin", "img1.bin"}) w.Write(n, PatternBytes(64, n[0]));
  std::wstring blf = w.Write(
      "t.blf", MakeBlf({{"TIMH", "tim.bin", "0x00000000"}, {"OBMI", "obm.bin", "0x00010000"},
                        {"LOW1", "low.bin", "0x00008000"}, {"IMG1", "img1.bin", "0x00020000"}},
                       "NAND", "Zelk1822", kFlash + "[Flash_Options]\nSkip_Blocks_Number = 5, 9-7,12\n"));
  FbfBuild b;
  ASSERT_TRUE(b.Run(w, {blf})) << b.out;
  const size_t d = 76;
  EXPECT_EQ(Le32(b.bytes, d + 240), 2u);
  EXPECT_EQ(Le32(b.bytes, d + 244), 0x494D4731u);
  EXPECT_EQ(Le32(b.bytes, d + 244 + 52), 0x54494D48u);
  // The count of skip blocks comes just before the list itself.
  EXPECT_EQ(Le32(b.bytes, d + 92), 5u);
  // The reversed range 9-7 is stored in rising order as 7, 8, 9. The sixth word checks that
  // nothing follows the five blocks.
  const uint32_t skip[] = {5, 7, 8, 9, 12, 0};
  for (size_t k = 0; k < 6; ++k) EXPECT_EQ(Le32(b.bytes, d + 96 + 4 * k), skip[k]) << k;
}

// The erase-only address 0x100000000 does not fit a 32-bit field as bytes, but divided by 512 it
// is 0x800000. In the same way 0x40000 becomes 0x200.
TEST(FbfFile, BlockAddressesOfA64BitBlf) {
  FbfWorld w;
  w.Write("tim.bin", "TIMDATA!");
  w.Write("raw.bin", "RAWDATA!");
  std::wstring blf = w.Write("t.blf", MakeBlf({{"TIMH", "tim.bin", "0x40000"}, {"RAWI", "raw.bin", "0x40000"}},
                                              "eMMC", "Zelk1822", kFlash, Erase({"0x100000000"}), "V2.2.0"));
  FbfBuild b;
  ASSERT_TRUE(b.Run(w, {blf})) << b.out;
  const size_t e = 76 + 244;
  EXPECT_EQ(Le32(b.bytes, e + 28), 0x800000u);             // erase-only area in 512-byte blocks
  EXPECT_EQ(Le32(b.bytes, e + 52 + 0), 0x52415749u);
  EXPECT_EQ(Le32(b.bytes, e + 52 + 28), 0x200u);           // the block address, as the steps say
  EXPECT_EQ(Le32(b.bytes, e + 104 + 28), 0x200u);          // TIMH
}

// Each device header is followed by its own entries, while block numbers run on across devices.
TEST(FbfFile, ASecondDeviceFollowsTheFirstsEntries) {
  FbfWorld w;
  w.Write("a.bin", PatternBytes(5000, 7));
  w.Write("b.bin", PatternBytes(100, 8));
  w.Write("c.bin", PatternBytes(9000, 9));
  std::wstring one = w.Write("one.blf", MakeBlf({{"IMGB", "b.bin", "0x00B00000"}, {"IMGA", "a.bin", "0x00A00000"}},
                                                "eMMC", "Zelk1822", kFlash));
  std::wstring two = w.Write("two.blf", MakeBlf({{"IMGC", "c.bin", "0x00C00000"}}, "eMMC", "Zelk1826",
                                                "Spare_Area_Size = 16\n"));
  FbfBuild b;
  ASSERT_TRUE(b.Run(w, {one, two})) << b.out;
  EXPECT_EQ(Le32(b.bytes, 52), 2u);
  EXPECT_EQ(Le32(b.bytes, 60), 76u);
  // The second device header begins after the first one's 244 bytes and its two 52-byte entries,
  // at offset 424.
  EXPECT_EQ(Le32(b.bytes, 64), 76u + 244 + 52 * 2);
  // Every device is configured from the BLF the FBF is named after; its images from its own list.
  EXPECT_EQ(Le16(b.bytes, 26), 64u);
  const size_t d2 = 76 + 244 + 104;
  // Platform 12 belongs to Zelk1822 of the first BLF, although the second names Zelk1826.
  EXPECT_EQ(uint8_t(b.bytes[d2 + 229]), 12u);
  EXPECT_EQ(Le32(b.bytes, d2 + 240), 1u);
  EXPECT_EQ(Le32(b.bytes, d2 + 244 + 20), 4u);  // after the first device's 3 blocks
  // 5000 + 100 + 9000; each length is already a multiple of four.
  EXPECT_EQ(Le32(b.bytes, 36), 14100u);
  // One header block, then two, one and three data blocks.
  EXPECT_EQ(b.bytes.size(), 4096u * 7);
  EXPECT_EQ(b.bytes.substr(4096 * 4, 9000), PatternBytes(9000, 9));
}

// The header region stays 8192 bytes although the block size is 1024, so the data starts at 8192.
// The 3000 bytes fill three blocks, 3072 bytes, with 72 bytes of padding.
TEST(FbfFile, SingleImageHeaderIs8192Bytes) {
  for (bool prefix : {false, true}) {
    FbfWorld w;
    ConsoleForced console;
    std::string image = PatternBytes(3000, 4);
    std::wstring path = w.Write("single.img", image);
    // The padding unit is shared by the whole process; it is remembered here to check that
    // building and dumping leave it as it was.
    uint32_t unit = GetYaffsPaddingUnit();
    std::list<CFlasherBinary*> binaries;
    testing::internal::CaptureStdout();
    {
      // A name that is no BLF: Processor_Type is "NOT AVAILABLE", platform 6 with the flag.
      CFBF_File plain(path, false);
      EXPECT_THROW(plain.LoadDeviceConfig(binaries, nullptr, {}, 0, 0, 0, 0, 0xFFFFFFFF, 0), CPlinthorexception);
    }
    CFBF_File f(path, true);
    // The block size is set before the configuration is loaded and the headers are built, and the
    // binary below is given the same 1024.
    f.Size_of_Block = 1024;
    ASSERT_TRUE(f.LoadDeviceConfig(binaries, nullptr, {}, 0, 0, 0, 0, 0xFFFFFFFF, 0));
    binaries.push_back(new CFlasherBinary(path, L"RAW", 8, 6, 0, 0x494D4731, 0x1000, 1024, 3, 0, 0, 0, 0, 0x20000,
                                          0xFFFFFFFF));
    EXPECT_EQ(f.BuildHeaders(binaries), 3000u);
    EXPECT_EQ(f.GetHeaderBuffer().size(), 8192u);
    ASSERT_TRUE(f.DumpToFbfFile(w.StoreName("single.fbf"), prefix ? L"OTA1" : L"", 2));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(GetYaffsPaddingUnit(), unit);
    std::string bytes = w.ReadStore(w.StoreName("single.fbf"));
    // The prefix shifts each position in the file by four bytes.
    size_t base = prefix ? 4 : 0;
    ASSERT_EQ(bytes.size(), base + 8192 + 3072);
    if (prefix) {
      EXPECT_EQ(bytes.substr(0, 4), "OTA1");
    }
    EXPECT_EQ(bytes.substr(base, 11), "Belmora_FBF");
    EXPECT_EQ(Le16(bytes, base + 34), 1024u);
    EXPECT_EQ(uint8_t(bytes[base + 76 + 229]), 6u);
    // First_Sector counts from the start of the region, so block 1 lies inside it.
    EXPECT_EQ(Le32(bytes, base + 76 + 244 + 20), 1u);
    EXPECT_EQ(bytes.substr(base + 8192, 3000), image);
    EXPECT_EQ(bytes.substr(base + 8192 + 3000), std::string(72, '\xFF'));
  }
}

// The first image has commands 0x30, with bits 0 and 1 clear. Its entry remains in the header with
// the commands intact, but it takes no block, adds nothing to the total and leaves block 1 to the
// second image.
TEST(FbfFile, AnImageThatNeitherProgramsNorErasesWritesNoData) {
  FbfWorld w;
  ConsoleForced console;
  std::wstring a = w.Write("a.bin", PatternBytes(5000, 1)), b = w.Write("b.bin", PatternBytes(200, 2));
  std::wstring blf = w.Write("t.blf", MakeBlf({}, "eMMC", "Zelk1822", kFlash));
  std::list<CFlasherBinary*> binaries;
  testing::internal::CaptureStdout();
  CFBF_File f(blf, false);
  ASSERT_TRUE(f.LoadDeviceConfig(binaries, nullptr, {}, 0, 0, 0, 0, 0xFFFFFFFF, 0));
  // An Enable other than 0 or 1 leaves the kind bits only.
  binaries.push_back(new CFlasherBinary(a, L"UBIFS", 8, 12, 0, 0x41414141, 0x100000, 4096, 0x30, 0, 0, 0, 0, 0x20000,
                                        0xFFFFFFFF));
  binaries.push_back(new CFlasherBinary(b, L"RAW", 8, 12, 0, 0x42424242, 0x200000, 4096, 3, 0, 0, 0, 0, 0x20000,
                                        0xFFFFFFFF));
  EXPECT_EQ(f.BuildHeaders(binaries), 200u);
  ASSERT_TRUE(f.DumpToFbfFile(w.StoreName("f.bin"), L"", 0));
  testing::internal::GetCapturedStdout();
  std::string bytes = w.ReadStore(w.StoreName("f.bin"));
  const size_t e = 76 + 244;
  EXPECT_EQ(Le32(bytes, e + 16), 0x30u);
  EXPECT_EQ(Le32(bytes, e + 20), 0u);
  EXPECT_EQ(Le32(bytes, e + 24), 0u);
  EXPECT_EQ(Le32(bytes, e + 52 + 20), 1u);
  // One header block and one data block; the 5000 bytes of the first image would have added two
  // more.
  ASSERT_EQ(bytes.size(), 8192u);
  EXPECT_EQ(bytes.substr(4096, 200), PatternBytes(200, 2));
}

// Three separate limits: entries per device, size of the header region, and number of skip blocks.
TEST(FbfFile, ContainerLimitsAreRefused) {
  FbfWorld w;
  ConsoleForced console;
  // 31 entries in one device.
  std::vector<BlfImage> many;
  for (int i = 0; i < 31; ++i) {
    std::string n = "i" + std::to_string(i) + ".bin";
    w.Write(n, "x");
    // Four characters and the terminating zero, as in I007.
    char id[5];
    std::snprintf(id, sizeof id, "I%03d", i);
    // The address is written in decimal, with the images 1 MiB apart so that they do not overlap.
    many.push_back({id, n, std::to_string(0x100000 * (i + 1))});
  }
  {
    FbfBuild b;
    // The headers would need 76 + 244 + 31 * 52 = 1932 bytes, well within a 4096-byte region, so
    // the region size is not what this case tests.
    std::wstring blf = w.Write("many.blf", MakeBlf(many, "eMMC", "Zelk1822", kFlash));
    EXPECT_FALSE(b.Run(w, {blf})) << b.out;
    EXPECT_EQ(b.built, 0u);
  }
  // Headers larger than a 512-byte region.
  {
    // Six images need 76 + 244 + 6 * 52 = 632 bytes of headers, which exceeds 512.
    many.erase(many.begin() + 6, many.end());
    std::wstring blf = w.Write("six.blf", MakeBlf(many, "eMMC", "Zelk1822", kFlash));
    FbfBuild b;
    testing::internal::CaptureStdout();
    b.fbf = std::make_unique<CFBF_File>(blf, false);
    b.fbf->Size_of_Block = 512;
    CBlfParser& p = b.Parse(blf);
    // Loading still succeeds; the overflow shows only when the headers are built, as a result of
    // 0.
    ASSERT_TRUE(b.fbf->LoadDeviceConfig(b.binaries, &p.GetTimDescriptor().GetImages(), {}, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(b.fbf->BuildHeaders(b.binaries), 0u);
    testing::internal::GetCapturedStdout();
  }
  // 33 skip blocks.
  {
    // The range includes both ends, so 0-32 names 33 blocks, one more than allowed.
    std::wstring blf = w.Write("skip.blf", MakeBlf({}, "NAND", "Zelk1822", kFlash + "[Flash_Options]\nSkip_Blocks_Number = 0-32\n"));
    CFBF_File f(blf, false);
    std::list<CFlasherBinary*> binaries;
    std::wstring text;
    // If nothing is thrown the text stays empty and the comparison below fails.
    try {
      f.LoadDeviceConfig(binaries, nullptr, {}, 0, 0, 0, 0, 0, 0);
    } catch (const CPlinthorexception& e) {
      text = e.GetText();
    }
    EXPECT_EQ(text, L"Skip_Blocks_Number names more than 32 blocks");
  }
}

// Layout code 8 is past the last one in the layout table. The converter then gives no reason of
// its own, and WriteData supplies the text checked here.
TEST(FbfFile, AYaffsImageInTheCurrentLayoutFailsTheBuild) {
  FbfWorld w;
  ConsoleForced console;
  // Four whole pages of 2048 + 64 bytes, so the size check cannot be what fails.
  w.Write("fs.yaffs2", PatternBytes(2112 * 4, 5));
  std::wstring blf = w.Write("t.blf", MakeBlf({{"YAF1", "fs.yaffs2", "0x00A00000", "YAFFS"}}, "eMMC", "Zelk1822", kFlash));
  FbfBuild b;
  EXPECT_FALSE(b.Run(w, {blf}));
  // The headers were built successfully; the failure comes later, when the data is written.
  EXPECT_NE(b.built, 0u);
  EXPECT_NE(b.out.find("cannot be converted: page layout 8 is not known"), std::string::npos) << b.out;
}

namespace {

// The Zelk92x BLF as the FBF reads it; its images are parsed from a copy for a current
// processor (a Zelk92x BLF reaches the parser only after its conversion).
std::string Zelk92xBlf(const std::vector<BlfImage>& images, const std::string& family, const std::string& sections,
                       const std::string& processor = "Zelk92x") {
  return MakeBlf(images, family, processor, "Spare_Area_Size = 64\nData_Area_Size = 2048\nFBF_Sector_Size = 4096\n" + sections,
                 "[TIM Configuration]\nBoot_Flash_Signature = 0x4E414E04\n");
}

}  // namespace

// The device header starts at offset 100 instead of 76 and is 132 bytes long, and an image entry
// takes 28 bytes instead of 52.
TEST(FbfFile, Zelk92xHeaderLayout) {
  FbfWorld w;
  ConsoleForced console;
  w.Write("a.bin", PatternBytes(4097, 1));
  w.Write("b.bin", PatternBytes(10, 2));
  const std::string sections = "Number_of_Blocks_0 = 0x100\nStart_Address_0 = 0\nNumber_of_Blocks_1 = 0x200\n"
                               "Start_Address_1 = 0x2000001\n";
  std::wstring blf = w.Write("z.blf", Zelk92xBlf({{"IMGA", "a.bin", "0x00100000", "RAW", 1, 5},
                                                  {"IMGB", "b.bin", "0x02000001"}},
                                                 "NAND", sections));
  // The same images and sections under a current processor name: this copy supplies the image
  // list, while the first file configures the device.
  std::wstring list = w.Write("list.blf", Zelk92xBlf({{"IMGA", "a.bin", "0x00100000", "RAW", 1, 5},
                                                      {"IMGB", "b.bin", "0x02000001"}},
                                                     "NAND", sections, "Zelk1822"));
  FbfBuild b;
  ASSERT_TRUE(b.Run(w, {blf}, L"", true, {list})) << b.out;
  const std::string& f = b.bytes;
  EXPECT_EQ(f.substr(0, 11), "Belmora_FBF");
  EXPECT_EQ(Le16(f, 32), 10u);
  EXPECT_EQ(Le16(f, 34), 4096u);
  EXPECT_EQ(Le32(f, 36), 4107u);  // lengths are not rounded
  EXPECT_EQ(Le32(f, 52), 1u);
  EXPECT_EQ(Le32(f, 60), 100u);
  const size_t d = 100;
  EXPECT_EQ(Le32(f, d + 40), 0x100u);
  EXPECT_EQ(Le32(f, d + 44), 0x20000u);
  EXPECT_EQ(Le32(f, d + 48), 0u);
  EXPECT_EQ(Le32(f, d + 56), 0x100u);
  EXPECT_EQ(Le32(f, d + 60), 64u);
  EXPECT_EQ(Le32(f, d + 64), 0x200u);
  EXPECT_EQ(Le32(f, d + 124), 2u);
  EXPECT_EQ(uint8_t(f[d + 130]), 0u);  // NAND, flash code 4, 2048-byte pages
  const size_t e = d + 132;
  EXPECT_EQ(Le32(f, e + 4), 3u);  // IMGB (walked from the end): raw, partition 0
  EXPECT_EQ(Le32(f, e + 12), 10u);
  EXPECT_EQ(Le32(f, e + 16), 0x02000001u);
  EXPECT_EQ(Le32(f, e + 20), 0x20000u);
  // The length field says 10, yet the checksum runs over 12 bytes with two of 0xFF, because it
  // works on whole words.
  EXPECT_EQ(Le32(f, e + 24), XorPadded(PatternBytes(10, 2), 12));
  EXPECT_EQ(Le32(f, e + 28 + 4), 0x05000003u);  // partition 5 in bits 24-31
  // IMGB comes first and takes block 1, so IMGA starts at block 2.
  EXPECT_EQ(Le32(f, e + 28 + 8), 2u);
  EXPECT_EQ(Le32(f, e + 28 + 12), 4097u);
  // One header block, one for IMGB and two for the 4097 bytes of IMGA.
  EXPECT_EQ(f.size(), 4096u * 4);
}

// Runs flash sections that lack a field or are too many, then places an image beyond the only
// section.
TEST(FbfFile, Zelk92xFlashIniSections) {
  struct Row {
    const char* sections;
    const wchar_t* thrown;  // null: loads
  };
  const Row rows[] = {
      {"Number_of_Blocks_0 = 0x100\n", nullptr},  // the start value falls back to the number of blocks
      {"", L"Missing Start_Address field in flash ini"},
      {"Start_Address_0 = 0\n", L"Missing Number_of_Blocks field in flash ini"},
      {"Number_of_Blocks_0 = 1\nNumber_of_Blocks_1 = 1\nNumber_of_Blocks_2 = 1\nNumber_of_Blocks_3 = 1\n",
       L"Flasher support only 3 Flash Sections!"},
  };
  for (const Row& r : rows) {
    FbfWorld w;
    ConsoleForced console;
    std::wstring blf = w.Write("z.blf", Zelk92xBlf({}, "NAND", r.sections));
    CFBF_File f(blf, false);
    std::list<CFlasherBinary*> binaries;
    std::wstring text;
    testing::internal::CaptureStdout();
    try {
      EXPECT_TRUE(f.LoadZelk92xDeviceConfig(binaries, nullptr, {}));
    } catch (const CPlinthorexception& e) {
      text = e.GetText();
    }
    testing::internal::GetCapturedStdout();
    // A row that should load expects an empty text, so an unexpected exception fails here with its
    // message.
    EXPECT_EQ(text, r.thrown ? r.thrown : L"") << r.sections;
    if (!r.thrown) {
      EXPECT_EQ(f.GetDevices().front()->GetZelk92xHeader().Section0.StartValue, 0x100u);
    }
  }
  // An image outside every section.
  FbfWorld w;
  ConsoleForced console;
  w.Write("a.bin", PatternBytes(100, 1));
  // Sixteen blocks of 0x20000 bytes reach up to 0x200000, far below the image's address
  // 0x10000000.
  const std::string one = "Number_of_Blocks_0 = 0x10\nStart_Address_0 = 0\n";
  std::wstring blf = w.Write("z.blf", Zelk92xBlf({{"IMGA", "a.bin", "0x10000000"}}, "NAND", one));
  std::wstring list = w.Write("list.blf", Zelk92xBlf({{"IMGA", "a.bin", "0x10000000"}}, "NAND", one, "Zelk1822"));
  FbfBuild b;
  EXPECT_FALSE(b.Run(w, {blf}, L"", true, {list}));
  EXPECT_NE(b.thrown.find(L"No space for image: "), std::wstring::npos) << b.thrown;
}

// Checks the record on its own, without building an FBF: sizes, address units, rounding and
// numbering.
TEST(FbfFile, ImageDataFileRecords) {
  FbfWorld w;
  std::wstring ten = w.Write("ten.bin", "0123456789");
  // Erase-only: no file, the basis is the erase size.
  CFlasherBinary erase(L"Erase Only Image", L"ERASEONLY", 8, 12, 0, 0, 0x1000, 4096, 2, 0, 0, 1, 0x20000, 0x20000,
                       0xFFFFFFFF);
  EXPECT_TRUE(erase.IsEraseOnly());
  EXPECT_EQ(erase.GetFileSize(), 0u);
  // The larger of the basis 0x20000 and a file size of 0.
  EXPECT_EQ(erase.GetEraseSize(), 0x20000u);
  // Bit 18: the address is in 512-byte blocks.
  CFlasherBinary blocks(ten, L"RAW", 8, 12, 0, 1, 0x200, 4096, 0x40003, 0, 0, 0, 0, 0x20000, 0xFFFFFFFF);
  EXPECT_EQ(blocks.GetFlashAddress(), 0x40000u);
  // With basis 0 the erase size is the file's 10 bytes, taken before any rounding.
  EXPECT_EQ(blocks.GetEraseSize(), 10u);
  EXPECT_EQ(blocks.RoundedLength(), 12u);
  // Twelve bytes fit one block, so the first block 5 is also the last.
  EXPECT_EQ(blocks.Number(5), 5u);
  // Lower-case "yaffs" is no YAFFS image; Zelk92x lengths are not rounded.
  CFlasherBinary lower(ten, L"yaffs", 8, 1, 0, 1, 0, 4096, 3, 0, 0, 0, 0x100, 0x20000, 0xFFFFFFFF);
  EXPECT_FALSE(lower.IsYaffs());
  EXPECT_EQ(lower.RoundedLength(), 10u);
  EXPECT_EQ(lower.GetEraseSize(), 0x100u);
  // Without bits 0 and 1 no blocks are numbered.
  CFlasherBinary none(ten, L"RAW", 8, 12, 0, 1, 0, 4096, 0x30, 0, 0, 0, 0, 0x20000, 0xFFFFFFFF);
  // The counter minus one, so the next image would again start at block 5.
  EXPECT_EQ(none.Number(5), 4u);
  EXPECT_EQ(none.GetFirstBlock(), 0u);
  EXPECT_THROW(CFlasherBinary(w.root.path() + L"/missing.bin", L"RAW", 8, 12, 0, 1, 0, 4096, 3, 0, 0, 0, 0, 0, 0),
               CPlinthorexception);
}

// An image is read from where its place says: in the store's folder from the store's entry (the
// file there is an empty stand-in), whether the preparation's session holds the store open or no
// session holds it, and without opening the store; elsewhere from its file, even when the store
// holds an entry of that name (an FBF written for an output folder). Formerly an entry of the
// name was read wherever the path lay, and a closed store was opened again to read it.
TEST(FbfFile, AnImageIsReadFromWhereItsPlaceSays) {
  // The entry and the file differ in length, so the size alone tells which of them was read.
  struct Case {
    const char* name;
    bool inStoresFolder;
    bool entry;      // the store holds an entry of the path's name
    bool storeOpen;  // a session holds the store open
    uint64_t size;   // what the binary reads: the entry's 20 bytes or the file's 7
  } cases[] = {
      {"a store entry, the store held open", true, true, true, 20},
      {"a store entry, the store closed", true, true, false, 20},
      {"the store's folder without an entry", true, false, true, 7},
      {"a file of an entry's name", false, true, true, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FbfWorld w;
    // The second path lies in a subfolder outside the store's folder; only the place differs, not
    // the way the image is opened.
    const std::wstring path = c.inStoresFolder ? w.StoreName("TIM.bin") : w.Write("out/FBF_h.bin", "");
    WriteBytes(plinthor::NativeFilePath(path), "on disk");
    PackageStore& store = GetPackageStore();
    if (c.entry) ASSERT_TRUE(store.Write(path, "twenty bytes, stored", 1, 20));
    if (!c.storeOpen) store.Close();
    CFlasherBinary image(path, L"RAW", 8, 12, 0, 1, 0, 4096, 3, 0, 0, 0, 0, 0x20000, 0xFFFFFFFF);
    EXPECT_EQ(image.GetFileSize(), c.size);
    // Opening the image must neither open a closed store nor close one that a session holds.
    EXPECT_EQ(store.IsOpen(), c.storeOpen);
  }
}

// Image data that cannot be read (the file has shrunk since it was opened and measured) or
// cannot be stored (the disk is full) fails the write with its reason, in both forms.
TEST(FbfFile, ImageDataThatCannotBeReadOrStoredFailsTheWrite) {
  // The chunk WriteData uses for 4096-byte blocks, 8 MiB. The image is 4000 bytes longer, so it
  // takes one pass of the full-chunk loop and one padded tail, and each can be made to fail.
  const size_t chunk = 4096u * 2048u;
  struct Case {
    const char* name;
    size_t shrinkTo;  // 0: the file keeps its size
    rlim_t fileLimit;  // 0: no limit
    const char* why;
  } cases[] = {
      {"the file lost its last chunk", chunk + 10, 0, " cannot be read"},
      {"the file lost all but a few bytes", 5000, 0, " cannot be read"},
      {"the disk fills in the first chunk", 0, 1u << 20, " cannot be written to the image store"},
      {"the disk fills in the last piece", 0, chunk + 2048, " cannot be written to the image store"},
  };
  for (const Case& c : cases) {
    for (bool segmented : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (segmented ? ", segmented" : ", plain"));
      FbfWorld w;
      ConsoleForced console;
      const std::wstring path = w.Write("img.bin", PatternBytes(chunk + 4000, 5));
      CFlasherBinary binary(path, L"RAW", 8, 12, 0, 1, 0, 4096, 3, 0, 0, 0, 0, 0x20000, 0xFFFFFFFF);
      binary.SetChecksumLength(binary.RoundedLength());
      // Must follow the construction: the binary has already measured the file and still expects
      // the old length.
      if (c.shrinkTo) std::filesystem::resize_file(platform::WideToUtf8(path), c.shrinkTo);
      struct rlimit before {};
      ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
      // By default SIGXFSZ ends the process when a write passes the limit; ignored, it lets the
      // write fail with an error that the code can report.
      auto previous = std::signal(SIGXFSZ, SIG_IGN);
      testing::internal::CaptureStdout();
      if (c.fileLimit) {
        struct rlimit full = before;
        // Only the soft limit is lowered, so the old value can be restored without privileges.
        full.rlim_cur = c.fileLimit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
      }
      uint32_t blockCounter = 1;
      std::vector<uint8_t> work;
      std::wstring error;
      const bool ok = binary.WriteData(blockCounter, work, w.StoreName("FBF_h.bin"), 1, segmented, error);
      // The limit applies to the whole process, so it is lifted before the checks and any further
      // test output.
      setrlimit(RLIMIT_FSIZE, &before);
      std::signal(SIGXFSZ, previous);
      std::string out = testing::internal::GetCapturedStdout();
      EXPECT_FALSE(ok);
      // The reason must read the same in plain and segmented form.
      EXPECT_EQ(error, L"Image " + path + platform::Utf8ToWide(c.why));
      if (c.fileLimit) {
        EXPECT_NE(out.find("(disk full?)"), std::string::npos) << out;
      }
    }
  }
}

// One image more than the limit of 200 per device.
TEST(FbfFile, MoreThan200ImagesInADeviceAreRefused) {
  FbfWorld w;
  std::vector<BlfImage> images;
  for (int i = 0; i < 201; ++i) {
    std::string n = "i" + std::to_string(i) + ".bin";
    w.Write(n, "x");
    char id[5];
    std::snprintf(id, sizeof id, "J%03d", i);
    images.push_back({id, n, std::to_string(0x100000 * (i + 1))});
  }
  std::wstring blf = w.Write("many.blf", MakeBlf(images, "eMMC", "Zelk1822", kFlash));
  FbfBuild b;
  EXPECT_FALSE(b.Run(w, {blf}));
  EXPECT_NE(b.out.find("More than 200 images in one flash device"), std::string::npos);
  // The 200 images before the refused one remain in the list.
  EXPECT_EQ(b.binaries.size(), 200u);
}
