// The BLF writers: every parser fixture saved and read back to the same model, the written bytes
// against files written by hand, the absolute copy without private keys, the section writers'
// forms, and the TIM descriptor text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "blf_dump.h"
#include "plinthor/builder/package_builder.h"
#include "plinthor/util/file_utils.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const fs::path kExpected = fs::path(PLINTHOR_BUILDER_DATA) / "writers";

// A builder over a fresh program folder with a parser fixture beside it.
struct Writers {
  TempProgramFolder root;
  ConsoleForced console;
  std::unique_ptr<CPackageBuilder> b;
  std::string name;
  std::wstring dir, blf;

  explicit Writers(const std::string& fixture) : b(std::make_unique<CPackageBuilder>(root.path())), name(fixture) {
    fs::copy(fs::path(PLINTHOR_BLF_DATA) / name, fs::path(root.native()) / name, fs::copy_options::recursive);
    dir = root.Win(platform::Utf8ToWide(name));
    blf = dir + L"\\" + platform::Utf8ToWide(name) + L".blf";
  }
  // ProcessBLF of the fixture, then the dump of what the parser holds.
  std::string Process() {
    testing::internal::CaptureStdout();
    bool ok = b->ProcessBLF(blf, true, true);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok) << log;
    return blfdump::Dumper(dir).Dump(b->Parser);
  }
  std::wstring Beside(const std::string& file) const { return dir + L"\\" + platform::Utf8ToWide(file); }
  std::string Native(const std::wstring& path) const { return plinthor::NativeFilePath(path); }
};

// A fresh parse of a file, dumped with paths of `dir` as $DIR.
std::string ParseDump(const std::wstring& path, const std::wstring& dir, bool* ok = nullptr) {
  CBlfParser parser;
  testing::internal::CaptureStdout();
  bool result = parser.ParseBlfFile(path, true, true, true);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(result) << log;
  if (ok) *ok = result;
  return blfdump::Dumper(dir).Dump(parser);
}

// The lines of a text that differ from another's, as "-line" and "+line".
std::string LineDiff(const std::string& a, const std::string& b) {
  std::istringstream sa(a), sb(b);
  std::string la, lb, out;
  while (true) {
    bool ga = bool(std::getline(sa, la)), gb = bool(std::getline(sb, lb));
    if (!ga && !gb) break;
    if (!ga) la = "<none>";
    if (!gb) lb = "<none>";
    if (la != lb) out += "-" + la + "\n+" + lb + "\n";
  }
  return out;
}

// Byte equality checked by cmp, the expected text given with $DIR for the fixture's folder.
void ExpectSameBytes(const std::string& written, const fs::path& expectedFile, const std::string& dir = "") {
  std::string expected = ReadBytes(expectedFile.string());
  ASSERT_FALSE(expected.empty()) << expectedFile;
  for (size_t at; !dir.empty() && (at = expected.find("$DIR")) != std::string::npos;) expected.replace(at, 4, dir);
  std::string materialised = written + ".expected";
  WriteBytes(materialised, expected);
  int rc = std::system(("cmp -s '" + written + "' '" + materialised + "'").c_str());
  EXPECT_EQ(rc, 0) << expectedFile.filename() << ":\n" << LineDiff(ReadBytes(materialised), ReadBytes(written));
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

// Saved in place beside the fixture and parsed again: the same model, the bytes of the file
// written by hand, CR LF line ends.
TEST(BlfWriters, EveryFixtureSavedReadsBackToTheSameModel) {
  struct Row {
    const char* fixture;
    std::string difference;  // the dump lines that may differ, "-before\n+after\n"
  };
  const Row rows[] = {
      // The saved file names no CRC size (only the absolute copy does).
      {"nand32", "-SizeToCrc = 0\n+SizeToCrc =\n"},
      {"emmc64", ""},
      // The file declares two keys but holds one readable key block: the saved file says one.
      {"nandsig", "-Header = 0x00030200 0x54494D48 0x00000001 0x00000000 0x00000001 0x4D4D4308 0x00000000 "
                  "0x00000000 0xFFFFFFFF 0xFFFFFFFF 0x5350494E 0x00000002 0x00000002 0x0000003C\n"
                  "+Header = 0x00030200 0x54494D48 0x00000001 0x00000000 0x00000001 0x4D4D4308 0x00000000 "
                  "0x00000000 0xFFFFFFFF 0xFFFFFFFF 0x5350494E 0x00000002 0x00000001 0x0000003C\n"},
      {"untrusted", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fixture);
    Writers w(r.fixture);
    std::string before = w.Process();
    std::unique_ptr<BlfDocument> doc = w.b->MakeBlfDocument();
    std::wstring saved = w.Beside(std::string(r.fixture) + ".saved.blf");
    ASSERT_TRUE(w.b->SaveBlfFile(*doc, saved));
    std::string after = ParseDump(saved, w.dir);
    EXPECT_EQ(LineDiff(before, after), r.difference);
    ExpectSameBytes(w.Native(saved), kExpected / (std::string(r.fixture) + ".saved.blf"));
  }
}
