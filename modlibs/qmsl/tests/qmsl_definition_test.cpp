// The QMSL library's NV definition reader, fed the files a damaged install could hold.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "qmsl/qlib.h"
#include "sim/simport.h"

namespace {

// The library as the engine loads it: a copy in the program folder, whose ComPorts.ini names
// the simulated port.
struct Qmsl {
  void* lib = nullptr;
  decltype(&QLIB_ConnectServer) ConnectServer = nullptr;
  decltype(&QLIB_DisconnectServer) DisconnectServer = nullptr;
  decltype(&QLIB_NV_LoadNVDefinitionFile) LoadNVDefinitionFile = nullptr;
  decltype(&QLIB_NV_LoadNVsFromMobile) LoadNVsFromMobile = nullptr;
};

// Puts the single item at the bottom of `depth` open elements: a depth of 2 gives <a><a><NvItem
// id="1"/></a></a>. A reader that called itself once per level would use stack in step with
// `depth`, which is what the depth of 100000 in the case table puts to the test.
std::string DeepNesting(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<a>";
  s += "<NvItem id=\"1\"/>";
  for (int i = 0; i < depth; ++i) s += "</a>";
  return s;
}

class QmslDefinition : public ::testing::Test {
 protected:
  // A failed ASSERT leaves SetUp at once, but gtest still runs TearDown. The library pointer and
  // the handle therefore start as null, and TearDown tests both before using them.
  void SetUp() override {
    const std::string copy = folder_.native() + "/libQMSL_MSVC9R.so";
    std::filesystem::copy_file(SUITE_OUT_DIR "/libQMSL_MSVC9R.so", copy);
    // RTLD_NOW resolves the library's functions here, so an unresolved one fails the load with a
    // dlerror text instead of stopping a later call.
    q_.lib = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(q_.lib, nullptr) << dlerror();
    q_.ConnectServer = reinterpret_cast<decltype(q_.ConnectServer)>(dlsym(q_.lib, "QLIB_ConnectServer"));
    q_.DisconnectServer = reinterpret_cast<decltype(q_.DisconnectServer)>(dlsym(q_.lib, "QLIB_DisconnectServer"));
    q_.LoadNVDefinitionFile = reinterpret_cast<decltype(q_.LoadNVDefinitionFile)>(dlsym(q_.lib, "QLIB_NV_LoadNVDefinitionFile"));
    q_.LoadNVsFromMobile = reinterpret_cast<decltype(q_.LoadNVsFromMobile)>(dlsym(q_.lib, "QLIB_NV_LoadNVsFromMobile"));
    ASSERT_TRUE(q_.ConnectServer && q_.DisconnectServer && q_.LoadNVDefinitionFile && q_.LoadNVsFromMobile);
    // The number has to be the one module_ was built with, 9, or there is no simulated port to
    // connect to.
    handle_ = q_.ConnectServer(9);
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    // Disconnecting comes before dlclose, because the function called here lives in the library
    // that dlclose may unmap.
    if (handle_) q_.DisconnectServer(handle_);
    if (q_.lib) dlclose(q_.lib);
  }

  // Loads `xml` as the definition file; the result code, and the item count in `count`.
  uint32_t Load(const std::string& xml, unsigned short& count, unsigned char& result) {
    const std::string path = folder_.native() + "/NvDefinition.xml";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the library opens the file. Binary mode keeps the bytes of `xml` as they are.
    std::ofstream(path, std::ios::binary) << xml;
    // 99 is none of the codes the tests expect (0, 2, 3 and 7), so a call that leaves the code
    // unwritten shows up as a mismatch.
    uint32_t code = 99;
    count = 0;
    result = q_.LoadNVDefinitionFile(handle_, path.c_str(), &count, &code);
    return code;
  }

  // Members are destroyed in reverse order, so the folder outlives the simulated port declared
  // after it.
  sim::ScopedProgramFolder folder_;
  sim::SimPort module_{9};
  Qmsl q_;
  QLIB_HANDLE handle_ = nullptr;
};

TEST_F(QmslDefinition, ItemsAreReadAndBadFilesLoadNothing) {
  struct Case {
    const char* name;
    std::string xml;
    uint32_t code;
    // Compared only in rows whose code is 0; the zeros in the other rows are not checked.
    unsigned short count;
  } cases[] = {
      {"two items", "<?xml version=\"1.0\"?>\r\n<NvDefinition>\r\n  <NvItem id=\"550\"/>\r\n  <NvItem id=\"4678\"/>\r\n</NvDefinition>\r\n", 0, 2},
      {"nested and spaced", "<NvDefinition><Group><NvItem  id = \"1\" /></Group><NvItem id=\"65535\"/></NvDefinition>", 0, 2},
      {"no items", "<NvDefinition/>", 3, 0},
      {"no element", "NvItem id=\"5\"", 3, 0},
      {"unterminated element", "<NvDefinition><NvItem id=\"5\"", 3, 0},
      {"commented item skipped", "<!-- <NvItem id=\"x\"/> --><NvItem id=\"5\"/><NvItems/>", 0, 1},
      {"single quotes, '>' in a value", "<NvItem id='12' name=\"a>b\"/>", 0, 1},
      {"attribute without value", "<NvItem id/>", 3, 0},
      {"id past the item range", "<NvDefinition><NvItem id=\"99999999999\"/></NvDefinition>", 3, 0},
      {"id 65536", "<NvDefinition><NvItem id=\"65536\"/></NvDefinition>", 3, 0},
      {"id not a number", "<NvDefinition><NvItem id=\"-4\"/></NvDefinition>", 3, 0},
      {"id missing", "<NvDefinition><NvItem/></NvDefinition>", 3, 0},
      {"50 KB of blanks in an element", "<NvDefinition><NvItem" + std::string(50000, ' ') + "id=\"7\"/></NvDefinition>", 0, 1},
      {"deep nesting", DeepNesting(100000), 0, 1},
  };
  for (const Case& c : cases) {
    unsigned short count = 0;
    unsigned char result = 0;
    EXPECT_EQ(Load(c.xml, count, result), c.code) << c.name;
    // Holds for the rows with code 3 too: the return value tells that the file could be read, the
    // code whether it gave a definition.
    EXPECT_EQ(result, 1) << c.name << ": the file was read";
    if (c.code == 0) {
      EXPECT_EQ(count, c.count) << c.name;
    }
  }
}

// The order matters: the good load must come first, so that item 10 is there to be forgotten. If
// the failed load kept it, the read from the mobile would have a definition to work with and would
// not answer 7.
TEST_F(QmslDefinition, AFailedLoadForgetsTheEarlierDefinition) {
  unsigned short count = 0;
  unsigned char result = 0;
  ASSERT_EQ(Load("<NvDefinition><NvItem id=\"10\"/></NvDefinition>", count, result), 0u);
  ASSERT_EQ(Load("<NvDefinition><NvItem id=\"x\"/></NvDefinition>", count, result), 3u);
  uint32_t code = 99;
  EXPECT_EQ(q_.LoadNVsFromMobile(handle_, &count, &code), 0);
  EXPECT_EQ(code, 7u) << "no definition is loaded";
}

TEST_F(QmslDefinition, MissingFileAndNullArguments) {
  uint32_t code = 99;
  unsigned short count = 0;
  // A file that cannot be opened returns 0 with code 2, unlike a readable file with bad content,
  // which returns 1 with code 3.
  EXPECT_EQ(q_.LoadNVDefinitionFile(handle_, "/nonexistent/NvDefinition.xml", &count, &code), 0);
  EXPECT_EQ(code, 2u);
  EXPECT_EQ(q_.LoadNVDefinitionFile(handle_, nullptr, &count, &code), 0);
  EXPECT_EQ(q_.LoadNVDefinitionFile(nullptr, "x", &count, &code), 0);
}

}  // namespace
