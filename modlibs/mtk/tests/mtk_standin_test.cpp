// The MediaTek stand-ins keep the libraries' contract: they refuse records the engine has not
// filled as the library needs them, and read only scatter files of their documented form.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "mtk/mtk_records.h"
#include "platform/paths.h"
#include "sim/simport.h"

namespace {

class MtkStandInTest : public ::testing::Test {
 protected:
  // The library looks for its scenario and writes its trace beside itself, so each test loads a
  // copy from its own folder and sees only its own files.
  MtkStandInTest() {
    const char* out = std::getenv("SUITE_OUT");
    std::string from = std::string(out ? out : SUITE_OUT_DIR) + "/libbrom.so";
    std::ifstream in(from, std::ios::binary);
    // The temporary stream is closed at the end of this statement, so dlopen finds the complete
    // file.
    std::ofstream(folder_.native() + "/libbrom.so", std::ios::binary) << in.rdbuf();
    lib_ = dlopen((folder_.native() + "/libbrom.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  ~MtkStandInTest() override {
    // The destructor body runs before the members are destroyed, so the library is unloaded while
    // its folder still exists.
    if (lib_) dlclose(lib_);
  }
  template <class Fn>
  Fn* Get(const char* name) {
    return reinterpret_cast<Fn*>(dlsym(lib_, name));
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = folder_.native() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  sim::ScopedProgramFolder folder_;
  void* lib_ = nullptr;
};

TEST_F(MtkStandInTest, ScatterFiles) {
  // The assertion ends the test here if loading failed, before Get would look up a symbol through
  // a null handle.
  ASSERT_NE(lib_, nullptr) << dlerror();
  auto getRomSetting = Get<decltype(GetROMSetting)>("GetROMSetting");
  auto setting = std::make_unique<ROM_SETTING>();
  struct Case {
    std::string text;
    int result;
    uint32_t version, count;
  };
  // Thirty-five entries are the most a scatter file may hold: the last two cases expect 35 to pass
  // and a 36th to fail with the count still at 35.
  std::string rom35;
  for (int i = 0; i < 35; ++i) rom35 += "ROM R" + std::to_string(i) + " 1 a.bin\n";
  // Without a VERSION line the version is expected to be 2, also where the file is refused.
  // Comments, blank lines and text after '#' add no entry.
  const Case cases[] = {Case{"# comment\nVERSION 1\n\nROM A 10 a.bin # the first\nROM B 0x2 sub\\b.bin\n", 0, 1, 2},
                        Case{"ROM A 1 a.bin\n", 0, 2, 1}, Case{"VERSION x\n", kMtkErrBadScatter, 2, 0},
                        Case{"ROM A 1\n", kMtkErrBadScatter, 2, 0}, Case{"PARTITION A\n", kMtkErrBadScatter, 2, 0},
                        Case{rom35, 0, 2, 35}, Case{rom35 + "ROM X 1 x.bin\n", kMtkErrBadScatter, 2, 35}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    *setting = {};
    EXPECT_EQ(getRomSetting(Write("s.txt", c.text).c_str(), setting.get(), 0), c.result);
    EXPECT_EQ(setting->version, c.version);
    EXPECT_EQ(setting->count, c.count);
  }
  getRomSetting(Write("s.txt", "VERSION 1\nROM A 10 a.bin\nROM B 0x2 sub\\b.bin\n").c_str(), setting.get(), 0);
  EXPECT_STREQ(setting->entries[1].name, "B");
  // The number is read as hex with or without 0x: "10" gives 0x10.
  EXPECT_EQ(setting->entries[0].rom_type, 0x10u);
  // A relative image path is resolved against the scatter file's folder, with its backslash turned
  // into a slash.
  EXPECT_EQ(std::string(setting->entries[1].filepath), folder_.native() + "/sub/b.bin");
  EXPECT_EQ(getRomSetting(Write("s.txt", "").c_str(), setting.get(), 1), kMtkErrInvalidArg);
  EXPECT_EQ(getRomSetting((folder_.native() + "/none.txt").c_str(), setting.get(), 0), kMtkErrNoFile);
}

TEST_F(MtkStandInTest, TheFlashCallRefusesRecordsItCannotUse) {
  ASSERT_NE(lib_, nullptr) << dlerror();
  auto flash = Get<decltype(FlashDownload)>("FlashDownload");
  // make_unique value-initialises the records, so the first two calls pass them without any field
  // filled in.
  auto com = std::make_unique<COM_PORT_SETTING>();
  auto arg = std::make_unique<FLASHTOOL_ARG>();
  auto result = std::make_unique<FLASHTOOL_RESULT>();
  auto dl = std::make_unique<FLASHTOOL_DOWNLOAD_ARG>();
  auto dlResult = std::make_unique<FLASHTOOL_DOWNLOAD_RESULT>();
  int stop = -1;
  EXPECT_EQ(flash(com.get(), arg.get(), result.get(), dl.get(), dlResult.get(), &stop), kMtkErrInvalidArg);
  EXPECT_EQ(flash(com.get(), arg.get(), result.get(), dl.get(), dlResult.get(), nullptr), kMtkErrInvalidArg);
  // Handles the library never gave out are refused too.
  int bogus = 0;
  // The address of a local variable is non-null yet was never handed out by the library. The
  // fields below are filled so that the records are no longer blank.
  arg->da_handle = &bogus;
  dl->dl_handle = &bogus;
  com->baudrate = 1;
  com->timeout_read = com->timeout_write = 0x0FFFFFFF;
  arg->boot_timeout = 300000;
  dl->v296 = 1;
  EXPECT_EQ(flash(com.get(), arg.get(), result.get(), dl.get(), dlResult.get(), &stop), kMtkErrInvalidArg);
  // All refusals return the same code, so the trace beside the copied library is read for the
  // stated reason.
  std::ifstream trace(folder_.native() + "/MtkTrace.txt");
  std::string all((std::istreambuf_iterator<char>(trace)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("FlashDownload refused: arguments"), std::string::npos);
}

}  // namespace
