// Whole BLF files into the model: four fixtures against dumps written by hand, then the
// settings, platform and flash-type tables, erase-only areas, paths and TIM flags.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "blf_dump.h"
#include "blf_test_support.h"

namespace fs = std::filesystem;

namespace {

// The fixture's folder copied into a fresh program folder, parsed with the flags given.
struct ParsedFixture {
  BlfFolder folder;
  CBlfParser parser;
  bool result = false;
  std::string log;
  std::wstring dir;

  ParsedFixture(const std::string& name, bool readDsa = true, bool readDtimKeys = true) {
    fs::path to = fs::path(folder.native()) / name;
    fs::copy(fs::path(PLINTHOR_TEST_DATA) / name, to, fs::copy_options::recursive);
    dir = platform::Utf8ToWide(to.string());
    ConsoleForced console(1);
    testing::internal::CaptureStdout();
    result = parser.ParseBlfFile(dir + L"/" + platform::Utf8ToWide(name) + L".blf", true, readDsa, readDtimKeys);
    log = testing::internal::GetCapturedStdout();
  }
  std::string Dump() { return blfdump::Dumper(dir).Dump(parser); }
  std::string Expected(const std::string& name) { return ReadFileText(fs::path(PLINTHOR_TEST_DATA) / name / (name + ".dump")); }
};

}  // namespace

TEST(BlfParse, Nand32BitTrustedFile) {
  ParsedFixture f("nand32");
  ASSERT_TRUE(f.result) << f.log;
  EXPECT_EQ(f.Dump(), f.Expected("nand32"));
  // The missing TIM is made empty where it will be written; the image in a folder that does not
  // exist is reported by its joined path.
  EXPECT_TRUE(fs::exists(fs::path(f.folder.native()) / "nand32/TIM.bin"));
  EXPECT_EQ(fs::file_size(fs::path(f.folder.native()) / "nand32/TIM.bin"), 0u);
  EXPECT_NE(f.log.find("file " + platform::WideToUtf8(f.dir) + "/nofolder/sys.img is not exist\n"), std::string::npos);
  EXPECT_NE(f.log.find("Rubeck2 platform type\n"), std::string::npos);
  EXPECT_NE(f.log.find("complete to parsing blf file\n\n"), std::string::npos);
}

TEST(BlfParse, Emmc64BitFileWithEmmcLists) {
  ParsedFixture f("emmc64");
  ASSERT_TRUE(f.result) << f.log;
  EXPECT_EQ(f.Dump(), f.Expected("emmc64"));
  EXPECT_TRUE(fs::exists(fs::path(f.folder.native()) / "emmc64/TIM_rec.bin"));
}

TEST(BlfParse, NandSignatureListsWithAnOldTimVersion) {
  ParsedFixture f("nandsig");
  ASSERT_TRUE(f.result) << f.log;
  EXPECT_EQ(f.Dump(), f.Expected("nandsig"));
}

TEST(BlfParse, UntrustedFileReadsNoKeys) {
  ParsedFixture f("untrusted");
  ASSERT_TRUE(f.result) << f.log;
  EXPECT_EQ(f.Dump(), f.Expected("untrusted"));
  // The image named in a folder that does not exist is missing, although a file of its name lies
  // in the BLF's folder.
  EXPECT_NE(f.log.find("file " + platform::WideToUtf8(f.dir) + "/gone/img.bin is not exist\n"), std::string::npos);
}
