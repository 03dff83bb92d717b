/*
 * Checks package reading against store files built byte by byte, so the reader is tested without
 * the store's own writer. One test loads a valid directory, then sizes, reads and seeks images
 * whose bytes lie in several ranges. The other damages a valid file in different ways and expects
 * each load to fail with a console message, an error text and no names. Each file is written to a
 * fresh temp folder before the reader loads it.
 */
#include "plinthor/store/package_reader.h"

#include "plinthor/util/plinthor_exception.h"
#include "store_fixtures.h"
#include "test_support.h"

TEST(PackageReader, ReadsSegmentedImagesOfOlderPackages) {
  TempProgramFolder root;
  std::string data;
  // Each byte equals its own offset, so a read from the wrong place cannot match by chance.
  for (int i = 0; i < 170; ++i) data.push_back(static_cast<char>(i));
  // An owner with 100 own bytes and a 50-byte shared piece, and a later image with 20 own bytes
  // that refers to the piece.
  WriteBytes(root.Native("BinFile.bin"),
             BuildStoreFile(data, {{L"later", {150, 170, 100, 150, 170, 170}}, {L"owner", {0, 100, 100, 150, 150, 150}}}));
  PackageReader reader;
  std::list<std::wstring> names;
  ASSERT_TRUE(reader.LoadDirectory(root.Win(L"BinFile.bin"), names));
  EXPECT_EQ(names, (std::list<std::wstring>{L"later", L"owner"}));
  // The ranges are 150 to 170, 100 to 150 and an empty third: 20 + 50 + 0 = 70.
  EXPECT_EQ(reader.GetImageSize(L"later"), 70u);
  std::string later(70, '\0');
  EXPECT_EQ(reader.Read(L"later", later.data(), 70), 70);
  EXPECT_EQ(later, data.substr(150, 20) + data.substr(100, 50));
  std::string owner(150, '\0');
  EXPECT_EQ(reader.Read(L"owner", owner.data(), 150), 150);
  EXPECT_EQ(owner, data.substr(0, 150));
  // Five bytes remain in the first segment (95 to 99); the other five must come from the second
  // (100 to 104).
  ASSERT_TRUE(reader.Seek(L"owner", 95));
  char five[10];
  EXPECT_EQ(reader.Read(L"owner", five, 10), 10);  // across the segment boundary
  EXPECT_EQ(std::string(five, 10), data.substr(95, 10));
  EXPECT_EQ(reader.Read(L"none", five, 1), 0);
}

TEST(PackageReader, MalformedFilesAreRefusedWithAMessage) {
  TempProgramFolder root;
  ConsoleForced console;
  const std::string data(64, 'd');
  std::string good = BuildStoreFile(data, {{L"a", {0, 0, 0, 0, 0, 32}}, {L"b", {32, 0, 0, 0, 0, 64}}});
  // Works on a copy of the valid file, so a case differs from it in a single 32-bit field.
  auto with = [&](size_t at, uint32_t v) {
    std::string b = good;
    Set32(b, at, v);
    return b;
  };
  // The directory follows the 64 data bytes: count at 64, name length at 68, four name bytes at
  // 72, then six 32-bit offsets from 76, the last at 96.
  const size_t n = 64, firstL = 68, firstStart1 = 76, firstEnd3 = 96;
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"shorter than a directory", "abc"},
      {"directory offset past the end", with(good.size() - 4, 0xFFFFFF00u)},
      {"directory offset at the trailer", with(good.size() - 4, static_cast<uint32_t>(good.size() - 4))},
      {"huge name length", with(firstL, 0xFFFFFFF0u)},
      {"odd name length", with(firstL, 3)},
      {"zero name length", with(firstL, 0)},
      {"name length past the directory", with(firstL, 2000)},
      {"huge entry count", with(n, 0x7FFFFFFFu)},
      {"more entries than present", with(n, 3)},
      {"fewer entries than present", with(n, 1)},
      {"offsets past the data", with(firstEnd3, 65)},
      {"start after end", with(firstStart1, 40)},
      {"segment past the data", with(firstStart1 + 4, 0x80000000u)},
      {"duplicate names", BuildStoreFile(data, {{L"a", {0, 0, 0, 0, 0, 32}}, {L"a", {32, 0, 0, 0, 0, 64}}})},
      {"empty name", BuildStoreFile(data, {{L"", {0, 0, 0, 0, 0, 32}}})},
      {"trailing bytes", [&] {
         // Inserted before the four-byte trailer, which still gives 64 as the directory's start;
         // the surplus follows the last entry.
         std::string b = good;
         b.insert(b.size() - 4, "xxxx");
         return b;
       }()},
  };
  for (const auto& c : cases) {
    WriteBytes(root.Native("BinFile.bin"), c.bytes);
    PackageReader reader;
    std::list<std::wstring> names;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reader.LoadDirectory(root.Win(L"BinFile.bin"), names)) << c.what;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(names.empty()) << c.what;
    EXPECT_NE(out.find("Package image file"), std::string::npos) << c.what;
    EXPECT_FALSE(reader.LastError().empty()) << c.what;
  }
  PackageReader reader;
  std::list<std::wstring> names;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(reader.LoadDirectory(root.Win(L"missing.bin"), names));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Open package image file"), std::string::npos);
  WriteBytes(root.Native("BinFile.bin"), good);
  // The reader that just failed must still load the undamaged file, which also shows that the
  // refusals above come from the damage.
  EXPECT_TRUE(reader.LoadDirectory(root.Win(L"BinFile.bin"), names));
}
