// The scrambler's constants from Brissel.ini beside the library. Every case copies the built
// library into a folder of its own, writes (or leaves out) the setting there, and loads that
// copy: so each case sees only its own setting, however the cases are run.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "brissel.h"

namespace fs = std::filesystem;

namespace {

const char kHello[] = "Hello, world";
// "Hello, world" with the default constants (0x5EB1, 0xA3C7, 0x1F6D).
const char kHelloDefault[] = "AWIIICEBELIYHTCEGPIBIMHM";
// ... with start 0x1234, multiplier 3, addend 0x0101.
const char kHelloOther[] = "DMGQHYERIBJEFTGMAOGSAGGJ";
// ... with start 0x1234 and the default multiplier and addend.
const char kHelloStartOnly[] = "DMBSDOFEJOJLJADUDQAWEHAL";
// ... with all three constants 65535.
const char kHelloMax[] = "HBDXEFEFEGBUBIENEEEJEHDS";

// The output folder: the test programs live in its tests/ subfolder.
fs::path OutFolder() {
  if (const char* out = std::getenv("SUITE_OUT"); out && *out) return out;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// One copy of the library in a folder of its own.
class LibraryCopy {
 public:
  LibraryCopy() {
    char pattern[] = "/tmp/brissel-test-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    fs::copy_file(OutFolder() / "libBrissel.so", folder_ / "libBrissel.so");
  }
  ~LibraryCopy() {
    if (handle_) dlclose(handle_);
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  LibraryCopy(const LibraryCopy&) = delete;
  LibraryCopy& operator=(const LibraryCopy&) = delete;

  fs::path Ini() const { return folder_ / "Brissel.ini"; }
  void WriteIni(const std::string& text) const {
    std::ofstream f(Ini(), std::ios::binary | std::ios::trunc);
    f << text;
  }

  void Load() {
    const std::string path = (folder_ / "libBrissel.so").string();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(dlerror());
    encrypt_ = reinterpret_cast<BrisselTextFunction>(dlsym(handle_, "TarnwickFactory_Encrypt"));
    decrypt_ = reinterpret_cast<BrisselTextFunction>(dlsym(handle_, "TarnwickFactory_Decrypt"));
    if (!encrypt_ || !decrypt_) throw std::runtime_error("exports not found");
  }

  std::string Encrypt(const std::string& in) const {
    CStringA out;
    encrypt_(CStringA(in), &out);
    return out.str();
  }
  std::string Decrypt(const std::string& in) const {
    CStringA out;
    decrypt_(CStringA(in), &out);
    return out.str();
  }

 private:
  fs::path folder_;
  void* handle_ = nullptr;
  BrisselTextFunction encrypt_ = nullptr;
  BrisselTextFunction decrypt_ = nullptr;
};

std::string Loaded(const std::string* ini, const std::string& plain) {
  LibraryCopy lib;
  if (ini) lib.WriteIni(*ini);
  lib.Load();
  return lib.Encrypt(plain);
}

TEST(BrisselKeySetting, DefaultsWhenTheSettingIsMissing) {
  LibraryCopy lib;
  lib.Load();
  EXPECT_EQ(lib.Encrypt(kHello), kHelloDefault);
  EXPECT_EQ(lib.Decrypt(kHelloDefault), kHello);
}

TEST(BrisselKeySetting, OtherConstantsWhenTheSettingIsPresent) {
  LibraryCopy lib;
  lib.WriteIni("[Key]\nStart=0x1234\nMultiplier=3\nAddend=0x0101\n");
  lib.Load();
  EXPECT_EQ(lib.Encrypt(kHello), kHelloOther);
  EXPECT_EQ(lib.Decrypt(kHelloOther), kHello);
  // Letters scrambled with the defaults do not come back under other constants.
  EXPECT_NE(lib.Decrypt(kHelloDefault), kHello);
}

// Both directions read the one setting: whatever the constants, decrypting what encrypting
// wrote gives the bytes back, zero bytes and every byte value included.
TEST(BrisselKeySetting, BothDirectionsAgreeUnderOtherConstants) {
  const char* settings[] = {
      "[Key]\nStart=0x1234\nMultiplier=3\nAddend=0x0101\n",
      "[Key]\nStart=0\nMultiplier=0\nAddend=0\n",
      "[Key]\nStart=65535\nMultiplier=65535\nAddend=65535\n",
      "[Key]\nMultiplier=2\n",
  };
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (const char* ini : settings) {
    SCOPED_TRACE(ini);
    LibraryCopy lib;
    lib.WriteIni(ini);
    lib.Load();
    EXPECT_EQ(lib.Decrypt(lib.Encrypt(all)), all);
    for (size_t length : {0u, 1u, 2u, 5u, 33u, 250u}) {
      std::string plain;
      for (size_t i = 0; i < length; ++i) plain.push_back(static_cast<char>(i % 3 == 0 ? 0 : byte(rng)));
      const std::string letters = lib.Encrypt(plain);
      ASSERT_EQ(letters.size(), 2 * length);
      EXPECT_EQ(lib.Decrypt(letters), plain);
    }
  }
}

TEST(BrisselKeySetting, HowTheSettingIsWritten) {
  const struct {
    const char* ini;
    const char* expected;
  } cases[] = {
      {"[Key]\nStart=4660\nMultiplier=0x3\nAddend=257\n", kHelloOther},              // decimal
      {"[key]\nSTART=0X1234\nmultiplier=0x0003\naddend=0x101\n", kHelloOther},      // any case
      {"\xEF\xBB\xBF[Key]\r\nStart = 0x1234\r\nMultiplier= 3 \r\nAddend =0x0101\r\n", kHelloOther},
      {"; scrambler constants\n[Other]\nStart=1\n[ Key ]\n# comment\nStart=0x1234\n"
       "Multiplier=3\nAddend=0x0101\n", kHelloOther},
      {"[Key]\nStart=0x1234\nMultiplier=3\nAddend=0x0101\nStart=1\n", kHelloOther},  // first wins
      {"[Key]\nStart=0x1234\n", kHelloStartOnly},                                    // others default
      {"[Key]\nStart=0xFFFF\nMultiplier=65535\nAddend=0xffff\n", kHelloMax},
      {"[Other]\nStart=0x1234\nMultiplier=3\nAddend=0x0101\n", kHelloDefault},       // wrong section
      {"Start=0x1234\nMultiplier=3\nAddend=0x0101\n", kHelloDefault},                // no section
      {"", kHelloDefault},                                                            // empty file
      {"\x01\x02garbage\xFF\n[Key\nStart\n=3\n", kHelloDefault},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    const std::string ini = c.ini;
    EXPECT_EQ(Loaded(&ini, kHello), c.expected);
  }
}

// A value that is not a number 0..65535 leaves that constant at its default; the others still
// come from the setting.
TEST(BrisselKeySetting, BadValuesKeepTheDefault) {
  const char* bad[] = {"", "abc", "65536", "0x10000", "-1", "+5", "0x", "0x1G", "12 34",
                       "1e3", "077777777777", "0x1234;comment"};
  for (const char* value : bad) {
    SCOPED_TRACE(value);
    const std::string all_bad = std::string("[Key]\nStart=") + value + "\nMultiplier=" + value +
                                "\nAddend=" + value + "\n";
    EXPECT_EQ(Loaded(&all_bad, kHello), kHelloDefault);
    const std::string start_good = std::string("[Key]\nStart=0x1234\nMultiplier=") + value +
                                   "\nAddend=" + value + "\n";
    EXPECT_EQ(Loaded(&start_good, kHello), kHelloStartOnly);
  }
}

TEST(BrisselKeySetting, UnreadableSettingGivesDefaults) {
  LibraryCopy lib;
  fs::create_directory(lib.Ini());  // a folder where the file should be
  lib.Load();
  EXPECT_EQ(lib.Encrypt(kHello), kHelloDefault);
}

// Each loaded copy reads the setting beside itself, not beside the program or in the working
// folder; and an edit of the setting counts from the next call on.
TEST(BrisselKeySetting, EachLibraryReadsTheSettingBesideItself) {
  LibraryCopy plain_copy, other_copy;
  other_copy.WriteIni("[Key]\nStart=0x1234\nMultiplier=3\nAddend=0x0101\n");
  plain_copy.Load();
  other_copy.Load();
  EXPECT_EQ(plain_copy.Encrypt(kHello), kHelloDefault);
  EXPECT_EQ(other_copy.Encrypt(kHello), kHelloOther);

  plain_copy.WriteIni("[Key]\nStart=0x1234\n");
  EXPECT_EQ(plain_copy.Encrypt(kHello), kHelloStartOnly);
  EXPECT_EQ(plain_copy.Decrypt(kHelloStartOnly), kHello);
  fs::remove(plain_copy.Ini());
  EXPECT_EQ(plain_copy.Encrypt(kHello), kHelloDefault);
}

}  // namespace
