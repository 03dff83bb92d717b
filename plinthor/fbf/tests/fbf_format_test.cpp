// Tables of the FBF format: flash codes, skip blocks, image kinds, platform numbers, the XOR and
// header word checksums and the checked header reader.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fbf_test_support.h"
#include "plinthor/fbf/fbf_format.h"

TEST(FbfFormat, FlashCodesOfBootFlashSignatures) {
  const std::pair<const wchar_t*, uint32_t> rows[] = {
      {L"0x00000000", 0},  {L"0x4E414E01", 1},  {L"0x58495003", 3},  {L"0x4E414E04", 4},
      {L"0x4D4D4308", 8},  {L"0x5350490A", 10}, {L"0x4E414E0D", 13}, {L"0x5849500F", 15},
      {L"0x4E414E13", 19}, {L"0x53444914", 20}, {L"0x53504917", 23}, {L"0x5350491C", 28},
      {L" 0x4D4D4308 ; eMMC", 8}, {L"0x4d4d4308", 255}, {L"0x53504915", 255}, {L"NOT AVAILABLE", 255},
      // The first row whose text the value holds wins.
      {L"0x4E414E040x00000000", 0}};
  for (const auto& [text, code] : rows) EXPECT_EQ(FlashCodeFromSignature(text), code) << text;
}

TEST(FbfFormat, SkipBlocksNumberLists) {
  struct Row {
    const wchar_t* text;
    std::vector<uint32_t> blocks;
  };
  const Row rows[] = {{L"5, 9-7,12", {5, 7, 8, 9, 12}},
                      {L"", {}},
                      {L"   ", {}},
                      {L"3", {3}},
                      {L" 1 - 3 ", {1, 2, 3}},
                      {L"4-4, 0", {4, 0}},
                      {L"0-31", [] { std::vector<uint32_t> v; for (uint32_t i = 0; i < 32; ++i) v.push_back(i); return v; }()}};
  for (const Row& r : rows) {
    std::vector<uint32_t> blocks;
    std::wstring error;
    EXPECT_TRUE(ParseSkipBlocks(r.text, blocks, error)) << r.text;
    EXPECT_EQ(blocks, r.blocks) << r.text;
  }
  // More blocks than the device header holds, and items that are no numbers, are refused.
  for (const wchar_t* bad : {L"0-32", L"1,2,x", L"5,,6", L"1-", L"-3", L"4294967296", L"7 8"}) {
    std::vector<uint32_t> blocks;
    std::wstring error;
    EXPECT_FALSE(ParseSkipBlocks(bad, blocks, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(FbfFormat, ImageKindsComparedExactly) {
  const std::pair<const wchar_t*, uint32_t> rows[] = {
      {L"RAW", 0},        {L"WM", 1},          {L"YAFFS", 2},       {L"UBIFS", 3},      {L"JFFS2", 4},
      {L"RND", 5},        {L"SPARSE", 6},      {L"LZMA", 7},        {L"LZMA2", 8},      {L"YAFFS_LZMA", 9},
      {L"UBIFS_LZMA", 10}, {L"JFFS2_LZMA", 11}, {L"RAW_LZMA", 12},   {L"yaffs", 0},      {L"YAFFS ", 0}};
  for (const auto& [text, code] : rows) EXPECT_EQ(FbfImageKindCode(text), code) << text;
}

TEST(FbfFormat, PlatformNumbersOfProcessorTypes) {
  struct Row {
    const wchar_t* name;
    bool single;
    int number;  // -1: unknown platform
  };
  const Row rows[] = {{L"Zelk92x_ABC", false, 1}, {L"Zelk92X", false, 1},   {L"Zelk688B", false, 2},
                      {L"Zelk1202", false, 3},    {L"Zelk2128", false, 5},  {L"Zelk1802", false, 6},
                      {L"Zelk1802X", false, -1},  {L"Zelk1802X", true, 6},  {L"Zelk988", false, 8},
                      {L"Zelk1088", false, 9},    {L"Zelk1928", false, 10}, {L"Zelk1920", false, 11},
                      {L"Zelk1822", false, 12},   {L"Zelk1U88", false, 13}, {L"Zelk1928_A0", false, 14},
                      {L"Zelk1826", false, 15},   {L"Zelk1908", false, 16}, {L"Zelk1936", false, 17},
                      {L"Zelk1956", false, 18},   {L"Zelk1918", false, 19}, {L"NOT AVAILABLE", false, -1},
                      {L"NOT AVAILABLE", true, 6}, {L"Zelk1918", true, 6}, {L"Zelk1202", true, 3}};
  for (const Row& r : rows) {
    uint32_t n = 0;
    bool ok = FbfPlatformNumber(r.name, r.single, n);
    EXPECT_EQ(ok, r.number >= 0) << r.name;
    if (ok) {
      EXPECT_EQ(int(n), r.number) << r.name;
    }
  }
}

TEST(FbfFormat, XorChecksumPadsTheLastWordWithFF) {
  FbfWorld world;
  // 10 bytes counted as 12: the last word is 09 0A FF FF.
  std::string ten = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A";
  std::wstring path = world.Write("ten.bin", ten);
  FILE* f = plinthor::OpenFile(path, "rb");
  uint32_t sum = 0;
  ASSERT_TRUE(FbfXorChecksum(f, 0, 12, sum));
  EXPECT_EQ(sum, 0x04030201u ^ 0x08070605u ^ 0xFFFF0A09u);
  ASSERT_TRUE(FbfXorChecksum(f, 4, 4, sum));
  EXPECT_EQ(sum, 0x08070605u);
  ASSERT_TRUE(FbfXorChecksum(f, 0, 0, sum));
  EXPECT_EQ(sum, 0u);
  std::fclose(f);
  // Across the 8 MiB pieces the words are the same as in one pass.
  std::string big = PatternBytes((8u << 20) + 6, 3);
  path = world.Write("big.bin", big);
  f = plinthor::OpenFile(path, "rb");
  ASSERT_TRUE(FbfXorChecksum(f, 0, big.size() + 2, sum));
  std::fclose(f);
  uint32_t expect = 0;
  big += "\xFF\xFF";
  for (size_t i = 0; i < big.size(); i += 4) expect ^= Le32(big, i);
  EXPECT_EQ(sum, expect);
  EXPECT_FALSE(FbfXorChecksum(nullptr, 0, 4, sum));
}

// The checksum gathered while the data is copied, in pieces of any size (the data writer's
// blocks, and its 0xFF padding past the file), equals the one read from the file.
TEST(FbfFormat, XorChecksumGatheredInPiecesEqualsTheFilesOne) {
  FbfWorld world;
  std::string data = PatternBytes(1000, 5);
  struct Case {
    size_t fileBytes;  // of the data, then 0xFF
    uint64_t length;   // the checksum covers
    size_t piece;      // handed over this many at a time
  } cases[] = {{1000, 1000, 1000}, {1000, 1000, 7},  {999, 1000, 13}, {997, 1000, 1},  {1000, 900, 64},
               {998, 998, 512},    {997, 997, 999},  {5, 12, 3},      {0, 0, 4},       {1000, 1003, 10},
               {3, 17, 16},        {1, 4, 1},        {9, 29, 2}};
  for (const Case& c : cases) {
    uint32_t fromFile = 0;
    // A file of exactly fileBytes: the rest of `length` lies past its end.
    std::wstring part = world.Write("part.bin", data.substr(0, c.fileBytes));
    FILE* p = plinthor::OpenFile(part, "rb");
    ASSERT_TRUE(FbfXorChecksum(p, 0, c.length, fromFile));
    std::fclose(p);
    // The writer's stream: the file's bytes and 0xFF padding to a whole piece.
    std::string stream = data.substr(0, c.fileBytes);
    stream.resize((stream.size() + c.piece - 1) / c.piece * c.piece, '\xFF');
    FbfXorAccumulator sum(c.length);
    for (size_t at = 0; at < stream.size(); at += c.piece)
      sum.Add(reinterpret_cast<const uint8_t*>(stream.data()) + at, c.piece);
    EXPECT_EQ(sum.Value(), fromFile) << c.fileBytes << " bytes, length " << c.length << ", pieces of " << c.piece;
  }
}

TEST(FbfFormat, HeaderWordChecksum) {
  const uint8_t four[] = {0x01, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0x03, 0x00};
  // even words 1 + 0xFFFF wrap to 0; odd words 2 + 3.
  EXPECT_EQ(FbfHeaderWordChecksum(four, sizeof four), 5u);
  const uint8_t three[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // The odd last word is added unwrapped.
  EXPECT_EQ(FbfHeaderWordChecksum(three, sizeof three), 0xFFFFu * 3);
}

TEST(FbfFormat, MainCommandsNeedTheMagic) {
  MasterBlockHeader h{};
  EXPECT_FALSE(SetFbfMainCommands(h, 7));
  EXPECT_EQ(h.Main_Commands, 0u);
  std::memcpy(h.Magic, kFbfMagic, sizeof kFbfMagic);
  EXPECT_TRUE(SetFbfMainCommands(h, 7));
  EXPECT_EQ(h.Main_Commands, 7u);
}

TEST(FbfFormat, HeaderReaderRefusesWhatLiesOutsideTheData) {
  std::vector<uint8_t> block(4096, 0);
  MasterBlockHeader m{};
  std::memcpy(m.Magic, kFbfMagic, sizeof kFbfMagic);
  m.Format_Version = 11;
  m.nOfDevices = 1;
  m.deviceHeaderOffset[0] = 76;
  DeviceHeader d{};
  d.nOfImages = 2;
  std::memcpy(block.data(), &m, sizeof m);
  std::memcpy(block.data() + 76, &d, sizeof d);
  FbfHeaderView view;
  std::wstring error;
  ASSERT_TRUE(ReadFbfHeaders(block.data(), block.size(), view, error)) << error;
  ASSERT_EQ(view.Devices.size(), 1u);
  EXPECT_EQ(view.Devices[0].Images.size(), 2u);
  struct Row {
    const char* what;
    size_t size;
    void (*damage)(std::vector<uint8_t>&);
  };
  const Row rows[] = {
      {"short", 40, [](std::vector<uint8_t>&) {}},
      {"magic", 4096, [](std::vector<uint8_t>& b) { b[0] = 'X'; }},
      {"version", 4096, [](std::vector<uint8_t>& b) { b[32] = 12; }},
      {"devices", 4096, [](std::vector<uint8_t>& b) { b[52] = 5; }},
      {"offset", 4096, [](std::vector<uint8_t>& b) { b[61] = 0x10; }},
      {"entries", 4096, [](std::vector<uint8_t>& b) { b[76 + 240] = 31; }},
      {"entries past the end", 76 + 244 + 52, [](std::vector<uint8_t>&) {}},
      {"skip blocks", 4096, [](std::vector<uint8_t>& b) { b[76 + 92] = 33; }},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> b = block;
    r.damage(b);
    EXPECT_FALSE(ReadFbfHeaders(b.data(), r.size, view, error)) << r.what;
    EXPECT_FALSE(error.empty()) << r.what;
  }
}
