/*
 * Converts generated YAFFS2 pages through the global package store and compares the resulting
 * image byte for byte with one worked out from hand-written tables. ConvertFixture sets up the
 * store and runs each conversion from a source file to a freshly named image, which it then reads
 * back. The tests cover the page layout of each code, where spare bytes land, padding up to the
 * block size, and refused input. The checksum is passed in and out, so each test also checks how
 * its starting value is carried on.
 */
#include "plinthor/fbf/image_convert.h"

#include <random>

#include "plinthor/fbf/yaffs_layout.h"
#include "plinthor/store/package_store.h"
#include "plinthor/util/file_utils.h"
#include "test_support.h"

namespace {

// The library's store on a temp folder, with one image name to convert into.
struct ConvertFixture {
  ConvertFixture() {
    folder = root.Win(L"temp");
    CreateFolder(folder);
    PackageStore& s = GetPackageStore();
    s.Reset();
    s.Open(folder.c_str(), "wb");
    s.Close();
    s.Open(nullptr, "rb+");
  }
  // This body runs before the members are destroyed, so the global store is reset while root still
  // exists.
  ~ConvertFixture() { GetPackageStore().Reset(); }
  // Converts `source` bytes; returns the image's bytes (empty when nothing was written).
  bool Convert(const std::string& source, uint32_t code, uint32_t block, std::string& out, uint32_t& checksum,
               std::wstring& message) {
    std::string path = root.Native("src.yaffs2");
    WriteBytes(path, source);
    FILE* f = std::fopen(path.c_str(), "rb");
    // A new name per call keeps a refused conversion from reading back the image of an earlier
    // one.
    std::wstring name = folder + L"\\img" + std::to_wstring(++count) + L".bin";
    bool ok = CImageConvert::ConvertYaffs2(checksum, name, f, code, block, message);
    std::fclose(f);
    PackageStore& s = GetPackageStore();
    // The size comes from the store, so an image that was never written must report 0 here for the
    // refusal tests to hold.
    out.assign(s.GetImageSize(name), '\0');
    s.Seek(name, 0, 0);
    s.Read(name, out.data(), 1, out.size());
    return ok;
  }
  TempProgramFolder root;
  std::wstring folder;
  int count = 0;
};

// The same seed gives the same bytes on every run, so a failure can be repeated.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string b(n, '\0');
  for (char& c : b) c = static_cast<char>(rng());
  return b;
}

// XOR of the little-endian 32-bit words. One to three bytes left at the end would be ignored, but
// pages of 2112 or 4224 bytes leave none.
uint32_t XorAll(const std::string& b) {
  uint32_t x = 0;
  for (size_t i = 0; i + 4 <= b.size(); i += 4)
    x ^= uint32_t(uint8_t(b[i])) | uint32_t(uint8_t(b[i + 1])) << 8 | uint32_t(uint8_t(b[i + 2])) << 16 |
         uint32_t(uint8_t(b[i + 3])) << 24;
  return x;
}

}  // namespace

TEST(YaffsLayout, CodesZeroToSeven) {
  // Bit 0 of the code gives FlagB, bit 1 the larger page and bit 2 FlagA: code 5 is 101 in binary,
  // so 2048 + 64 bytes with both flags set.
  struct Row {
    uint32_t code;
    YaffsPageLayout layout;
  } rows[] = {{0, {2048, 64, 0, 0}}, {1, {2048, 64, 0, 1}}, {2, {4096, 128, 0, 0}}, {3, {4096, 128, 0, 1}},
              {4, {2048, 64, 1, 0}}, {5, {2048, 64, 1, 1}}, {6, {4096, 128, 1, 0}}, {7, {4096, 128, 1, 1}}};
  for (const auto& r : rows) {
    YaffsPageLayout l{};
    ASSERT_TRUE(InitYaffsPageLayout(&l, r.code));
    EXPECT_EQ(l.PageDataBytes, r.layout.PageDataBytes);
    EXPECT_EQ(l.SpareBytes, r.layout.SpareBytes);
    EXPECT_EQ(l.FlagA, r.layout.FlagA);
    EXPECT_EQ(l.FlagB, r.layout.FlagB);
  }
  // A refused code must leave the caller's layout as it was.
  YaffsPageLayout untouched{1, 2, 3, 4};
  EXPECT_FALSE(InitYaffsPageLayout(&untouched, 8));
  EXPECT_EQ(untouched.PageDataBytes, 1u);
  EXPECT_EQ(untouched.FlagB, 4u);
}

// Every page: the data unchanged, the output spare area 0xFF except the listed moves of
// consecutive input spare bytes (input range -> output range).
TEST(YaffsConvert, SpareBytesMoveToTheFlasherPositions) {
  ConvertFixture f;
  struct Move {
    int in0, in1, out0;
  };
  struct Row {
    uint32_t code;
    std::vector<Move> moves;
  } rows[] = {
      {0, {{0, 37, 2}}},
      {1, {{0, 29, 2}}},
      {2, {}},
      {3, {{0, 61, 2}}},
      {4, {{0, 2, 2}, {3, 4, 14}, {5, 7, 18}, {8, 9, 30}, {10, 12, 34}, {13, 14, 46}, {15, 17, 50}, {18, 19, 62}}},
      {5, {}},
      {6, {{0, 3, 2}, {4, 7, 18}, {8, 11, 34}, {12, 15, 50}, {16, 19, 66}, {20, 23, 82}, {24, 27, 98}, {28, 31, 114}}},
      {7, {}},
  };
  for (const auto& r : rows) {
    YaffsPageLayout l;
    InitYaffsPageLayout(&l, r.code);
    const size_t page = l.PageDataBytes + l.SpareBytes;
    std::string source = RandomBytes(3 * page, r.code + 1);
    std::string expected;
    for (int p = 0; p < 3; ++p) {
      std::string in = source.substr(p * page, page);
      std::string spare(l.SpareBytes, '\xFF');
      // For code 4 the move {3, 4, 14} puts input spare bytes 3 and 4 at output 14 and 15. Codes
      // without moves keep a spare area of 0xFF only.
      for (const Move& m : r.moves)
        for (int k = m.in0; k <= m.in1; ++k) spare[m.out0 + (k - m.in0)] = in[l.PageDataBytes + k];
      expected += in.substr(0, l.PageDataBytes) + spare;
    }
    std::string out;
    uint32_t checksum = 0x12345678;
    std::wstring message;
    // With one page as the block size, three pages are already whole blocks, so no padding blurs
    // the comparison.
    ASSERT_TRUE(f.Convert(source, r.code, static_cast<uint32_t>(page), out, checksum, message)) << r.code;
    EXPECT_EQ(out, expected) << "code " << r.code;
    EXPECT_EQ(checksum, 0x12345678u ^ XorAll(expected)) << "code " << r.code;
    EXPECT_TRUE(message.empty());
  }
}

TEST(YaffsConvert, PaddingToWholeBlocks) {
  ConvertFixture f;
  struct Case {
    size_t pages;
    uint32_t block;
    size_t pad;
  } cases[] = {
      {63, 0x20000, 129088},       // 0x20000 x 2 - 133,056
      {62, 2112 * 31, 0},          // a multiple of the block size
      {1, 2112, 0},
      {1, 0, 0},                   // no block size: no padding
  };
  for (bool small : {false, true}) {
    // The second pass repeats the cases with the smaller unit, as the padded length must not
    // depend on it.
    if (small) UseSmallFbfUnit();
    for (const auto& c : cases) {
      std::string source(c.pages * 2112, '\xFF');
      std::string out;
      uint32_t checksum = 0xCAFE;
      std::wstring message;
      ASSERT_TRUE(f.Convert(source, 0, c.block, out, checksum, message));
      ASSERT_EQ(out.size(), source.size() + c.pad) << c.pages;
      EXPECT_EQ(out.find_first_not_of('\xFF'), std::string::npos);
      // Pages and padding both hold an even number of 0xFFFFFFFF words, which cancel out.
      EXPECT_EQ(checksum, 0xCAFEu);  // all-0xFF pages change nothing
    }
  }
  EXPECT_EQ(GetYaffsPaddingUnit(), 1024u);
  // The fixture does not restore the unit, so it is put back here for later tests.
  ResetFbfUnitForTests();
  EXPECT_EQ(GetYaffsPaddingUnit(), 4096u);
}

TEST(YaffsConvert, SizesThatAreNotWholePagesAreRefused) {
  ConvertFixture f;
  const std::wstring expected = L" Yaffs2 image size is not multiple of page size and oob area size";
  // Empty input is refused too, although 0 is a multiple of the page size; the others are one byte
  // too long and a page without its spare area.
  for (const std::string& source : {std::string(), std::string(2112 + 1, 'x'), std::string(2048, 'x')}) {
    std::string out;
    uint32_t checksum = 5;
    std::wstring message;
    EXPECT_FALSE(f.Convert(source, 0, 0x20000, out, checksum, message)) << source.size();
    EXPECT_EQ(message, expected);
    EXPECT_TRUE(out.empty());  // nothing written
    EXPECT_EQ(checksum, 5u);
  }
  std::string out;
  uint32_t checksum = 0;
  std::wstring message;
  EXPECT_FALSE(f.Convert(std::string(2112, 'x'), 8, 0x20000, out, checksum, message));
  EXPECT_TRUE(message.empty());  // an unknown code: no message
}
