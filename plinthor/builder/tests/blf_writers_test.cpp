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

[[maybe_unused]] mode_t ModeOf(const std::string& path) {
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

// The working copy in AbsBlfTemp: absolute paths, a zero CRC size per image of an untrusted
// document, owner-only, and no private key even when the document holds one.
TEST(BlfWriters, AbsoluteCopyHoldsNoPrivateKeyAndIsOwnerOnly) {
  struct Row {
    const char* fixture;
    std::string difference;
  };
  const Row rows[] = {
      {"nand32", "-SizeToCrc = 0\n+SizeToCrc =\n-Private = 0x11111111 0x22222222\n+Private =\n"},
      {"emmc64", "-Private = 0xC0000001 0xC0000002 0xC0000003 0xC0000004 0xC0000005 0xC0000006 0xC0000007 "
                 "0xC0000008\n+Private =\n-Private = 0xE0000001 0xE0000002\n+Private =\n"},
      {"untrusted", "-SizeToCrc =\n+SizeToCrc = 0\n-SizeToCrc =\n+SizeToCrc = 0\n-SizeToCrc =\n+SizeToCrc = 0\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fixture);
    Writers w(r.fixture);
    std::string before = w.Process();
    std::unique_ptr<BlfDocument> doc = w.b->MakeBlfDocument();
    ASSERT_TRUE(w.b->WriteAbsBlfCopy(*doc, w.blf));
    std::wstring copy = w.b->AbsBlfTempFolder() + L"\\Abs_" + platform::Utf8ToWide(r.fixture) + L".blf";
    EXPECT_EQ(w.b->AbsoluteCopyPath, copy);
    const std::string native = w.Native(copy);
    EXPECT_EQ(ModeOf(native), 0600u);
    EXPECT_NE(std::system(("grep -q Private_Key '" + native + "'").c_str()), 0);
    EXPECT_EQ(LineDiff(before, ParseDump(copy, w.dir)), r.difference);
  }
  // The bytes, with the fixture's folder for $DIR.
  Writers w("untrusted");
  w.Process();
  ASSERT_TRUE(w.b->WriteAbsBlfCopy(*w.b->MakeBlfDocument(), w.blf));
  ExpectSameBytes(w.Native(w.b->AbsoluteCopyPath), kExpected / "untrusted.abs.blf", w.Native(w.dir));
}

// Saving never destroys the file it cannot replace, and a document with a private key makes the
// saved file owner-only.
TEST(BlfWriters, SaveKeepsAFileItCannotReplaceAndGuardsKeys) {
  Writers w("nand32");
  w.Process();
  std::unique_ptr<BlfDocument> doc = w.b->MakeBlfDocument();
  const std::string native = w.Native(w.blf);
  const std::string original = ReadBytes(native);
  BoxRecorder boxes;
  ::chmod(native.c_str(), 0444);
  if (::access(native.c_str(), W_OK) != 0) {  // not as root
    EXPECT_FALSE(w.b->SaveBlfFile(*doc, w.blf));
    EXPECT_EQ(ReadBytes(native), original);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find(L"maybe your BLF is read only"), std::wstring::npos);
  }
  ::chmod(native.c_str(), 0644);
  ASSERT_TRUE(w.b->SaveBlfFile(*doc, w.blf));
  EXPECT_EQ(ModeOf(native), 0600u);  // the signing key's private words are in it
  EXPECT_EQ(std::system(("grep -q RSA_Private_Key '" + native + "'").c_str()), 0);
  // A file in a folder that does not exist is reported and nothing is made.
  EXPECT_FALSE(w.b->SaveBlfFile(*doc, w.dir + L"\\no\\such\\t.blf"));
  // No private words: the file keeps the mode it had.
  Writers u("untrusted");
  u.Process();
  const std::string untrusted = u.Native(u.blf);
  ::chmod(untrusted.c_str(), 0640);
  ASSERT_TRUE(u.b->SaveBlfFile(*u.b->MakeBlfDocument(), u.blf));
  EXPECT_EQ(ModeOf(untrusted), 0640u);
  for (const auto& e : fs::directory_iterator(fs::path(untrusted).parent_path()))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();  // no temp file stays
}
