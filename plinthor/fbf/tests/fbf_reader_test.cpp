// FBF files built from the BLF fixtures in data/, read back by an FBF reader of its own
// (data/fbf_reader.py, written from the file layout): every image it extracts equals its source
// padded with 0xFF to the entry's length (`cmp`), and the XOR checksums of the headers agree
// with the ones it computes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "fbf_test_support.h"
#include "plinthor/fbf/image_convert.h"

namespace {

struct Source {
  std::string bytes;
  bool yaffs = false;
};

// Builds the FBF, runs the reader and checks every image it extracted; returns how many.
int BuildAndRead(FbfWorld& w, const std::vector<std::string>& blfs, const std::vector<std::string>& lists,
                 const std::map<uint32_t, Source>& sources, bool zelk92x, const std::wstring& prefix) {
  std::vector<std::wstring> blfPaths, listPaths;
  for (const std::string& b : blfs) blfPaths.push_back(w.Write(b, ReadBytes(std::string(FBF_TEST_DATA) + "/" + b)));
  for (const std::string& b : lists) listPaths.push_back(w.Write(b, ReadBytes(std::string(FBF_TEST_DATA) + "/" + b)));
  FbfBuild build;
  EXPECT_TRUE(build.Run(w, blfPaths, prefix, zelk92x, listPaths)) << build.out << platform::WideToUtf8(build.thrown);
  std::string fbf = w.root.Native("out.fbf");
  WriteBytes(fbf, build.bytes);
  std::string outdir = w.root.Native("x");
  std::filesystem::create_directories(outdir);
  int status = -1;
  std::string listing = RunPython(ReadBytes(std::string(FBF_TEST_DATA) + "/fbf_reader.py"), fbf + " " + outdir, &status);
  EXPECT_EQ(status, 0) << listing;
  std::istringstream lines(listing);
  std::string file, header, computed;
  int count = 0;
  while (lines >> file >> header >> computed) {
    ++count;
    EXPECT_EQ(header, computed) << file;
    size_t at = file.rfind("_0x");
    uint32_t address = uint32_t(std::stoul(file.substr(at + 3, file.size() - at - 7), nullptr, 16));
    auto source = sources.find(address);
    if (source == sources.end()) {
      ADD_FAILURE() << "no source at address of " << file;
      continue;
    }
    std::string got = ReadBytes(file);
    std::string expected = source->second.bytes;
    if (source->second.yaffs) {
      // The converted pages, as the converter writes them.
      std::wstring path = w.Write("ref.yaffs2", expected);
      FILE* f = plinthor::OpenFile(path, "rb");
      uint32_t sum = 0;
      std::wstring why;
      std::wstring ref = w.StoreName("ref_" + std::to_string(address));
      EXPECT_TRUE(CImageConvert::ConvertYaffs2(sum, ref, f, 4, 0, why));
      std::fclose(f);
      expected = w.ReadStore(ref);
    }
    size_t want = zelk92x ? expected.size() : (expected.size() + 3) / 4 * 4;
    EXPECT_EQ(got.size(), want) << file;
    expected.resize(got.size(), '\xFF');
    std::string padded = file + ".expected";
    WriteBytes(padded, expected);
    EXPECT_EQ(std::system(("cmp -s " + file + " " + padded).c_str()), 0) << file;
  }
  return count;
}

}  // namespace

TEST(FbfReader, NandImagesReadBackWithAnOutsideReader) {
  FbfWorld w;
  std::map<uint32_t, Source> s = {{0x00000000, {PatternBytes(2000, 1)}},
                                  {0x00100000, {PatternBytes(3 * 4096 + 1, 2)}},
                                  {0x00600000, {PatternBytes(16384, 3)}}};
  w.Write("tim.bin", s[0x0].bytes);
  w.Write("obm.bin", PatternBytes(100, 4));
  w.Write("kernel.bin", s[0x100000].bytes);
  w.Write("system.img", s[0x600000].bytes);
  EXPECT_EQ(BuildAndRead(w, {"nand.blf"}, {}, s, false, L"DFBF"), 3);
}

// The data goes into the store one chunk (2048 blocks, 8 MiB) at a time: images of exactly one
// chunk, of one byte either side of a chunk, empty, of one byte, and of several chunks with an odd
// tail, through both the plain form (TIMH, the device's last image) and the segmented one.
TEST(FbfReader, ImagesAtTheEdgesOfAChunkReadBackWithAnOutsideReader) {
  const size_t chunk = 4096u * 2048u;
  struct Case {
    const char* name;
    size_t tim, kernel, system;
  } cases[] = {
      {"one chunk, an empty image, three chunks and 5 bytes", chunk, 0, 3 * chunk + 5},
      {"one byte, a chunk and one byte, a chunk less one byte", 1, chunk + 1, chunk - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FbfWorld w;
    std::map<uint32_t, Source> s = {{0x00000000, {PatternBytes(c.tim, 11)}},
                                    {0x00100000, {PatternBytes(c.kernel, 12)}},
                                    {0x00600000, {PatternBytes(c.system, 13)}}};
    w.Write("tim.bin", s[0x0].bytes);
    w.Write("obm.bin", PatternBytes(100, 4));
    w.Write("kernel.bin", s[0x100000].bytes);
    w.Write("system.img", s[0x600000].bytes);
    // The reader passes over entries without data.
    const int withData = (c.tim > 0) + (c.kernel > 0) + (c.system > 0);
    EXPECT_EQ(BuildAndRead(w, {"nand.blf"}, {}, s, false, L"DFBF"), withData);
  }
}

TEST(FbfReader, TwoDevicesNandAndEmmc) {
  FbfWorld w;
  std::map<uint32_t, Source> s = {{0x00000000, {PatternBytes(777, 5)}},
                                  {0x00100000, {PatternBytes(9001, 6)}},
                                  {0x00600000, {PatternBytes(4096 * 2050 + 3, 7)}}};  // more than one 8 MiB chunk
  w.Write("tim.bin", s[0x0].bytes);
  w.Write("obm.bin", PatternBytes(100, 4));
  w.Write("kernel.bin", s[0x100000].bytes);
  w.Write("system.img", s[0x600000].bytes);
  w.Write("boot.img", s[0x100000].bytes);
  std::string user = PatternBytes(12345, 8);
  w.Write("user.img", user);
  // The V2.2.0 list's addresses are in 512-byte blocks (0x100000 and 0x100000000); both
  // devices share tim.bin at address 0.
  s[0x800] = {s[0x100000].bytes};
  s[0x800000] = {user};
  EXPECT_EQ(BuildAndRead(w, {"nand.blf", "emmc.blf"}, {}, s, false, L"0FBF"), 6);
}

TEST(FbfReader, AZelk92xYaffsImageConvertedInAKnownLayout) {
  FbfWorld w;
  std::map<uint32_t, Source> s = {{0x00020000, {PatternBytes(5001, 9)}},
                                  {0x00100000, {PatternBytes(2112 * 70, 10), true}}};
  w.Write("obm.bin", s[0x20000].bytes);
  w.Write("rootfs.yaffs2", s[0x100000].bytes);
  EXPECT_EQ(BuildAndRead(w, {"zelk92x.blf"}, {"zelk92x_list.blf"}, s, true, L""), 2);
}

TEST(FbfReader, TheDumperPrintsTheHeadersAndExtractsTheImages) {
  FbfWorld w;
  ConsoleForced console;
  const std::string tim = PatternBytes(2000, 1), kernel = PatternBytes(3 * 4096 + 1, 2), sys = PatternBytes(16384, 3);
  w.Write("tim.bin", tim);
  w.Write("obm.bin", PatternBytes(100, 4));
  w.Write("kernel.bin", kernel);
  w.Write("system.img", sys);
  std::wstring blf = w.Write("nand.blf", ReadBytes(std::string(FBF_TEST_DATA) + "/nand.blf"));
  FbfBuild build;
  ASSERT_TRUE(build.Run(w, {blf}));
  std::wstring fbf = w.Write("nand.fbf", build.bytes);
  BoxRecorder boxes;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CFBF_File::Dump(fbf), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("MasterBlockHeader.Format_Version=11\n"), std::string::npos);
  EXPECT_NE(out.find("DeviceHeader[0].nOfImages=0x00000004\n"), std::string::npos);
  EXPECT_NE(out.find("image_struct[0].commands=0x00000002\n"), std::string::npos);
  struct Row {
    const char* file;
    std::string source;
  };
  const Row rows[] = {{"nand.fbf_0x0.bin", tim}, {"nand.fbf_0x100000.bin", kernel}, {"nand.fbf_0x600000.bin", sys},
                      {"nand.fbf_0x800000.bin", ""}};
  for (const Row& r : rows) {
    std::string expected = r.source;
    expected.resize((expected.size() + 3) / 4 * 4, '\xFF');
    EXPECT_TRUE(ReadBytes(w.root.Native(r.file)) == expected) << r.file;
  }
  EXPECT_EQ(CFBF_File::FileLength(fbf), build.bytes.size());
  // Not an FBF, and no file.
  std::wstring text = w.Write("text.fbf", std::string(200, 'x'));
  ConsoleForced logged;  // the build's own console setting ended with it
  testing::internal::CaptureStdout();
  EXPECT_EQ(CFBF_File::Dump(text), 0);
  EXPECT_EQ(CFBF_File::Dump(w.root.path() + L"/missing.fbf"), 0);
  EXPECT_EQ(CFBF_File::FileLength(w.root.path() + L"/missing.fbf"), 0u);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error: Not a valid FBF file"), std::string::npos);
  ASSERT_EQ(boxes.texts.size(), 2u);
  EXPECT_EQ(boxes.texts[0].rfind(L"Open file \"", 0), 0u);
}
