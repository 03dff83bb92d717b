#include "plinthor/tim/bsdiff_patch.h"

#include "patch_tools.h"
#include "tim_test_support.h"

namespace {

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

TEST(SignMagnitude, LittleEndianMagnitudeAndTopBitForNegatives) {
  struct Case {
    int32_t value;
    const char* bytes;
  } cases[] = {
      {0, "\x00\x00\x00\x00\x00\x00\x00\x00"},
      {-5, "\x05\x00\x00\x00\x00\x00\x00\x80"},
      {-1, "\x01\x00\x00\x00\x00\x00\x00\x80"},
      {0x12345678, "\x78\x56\x34\x12\x00\x00\x00\x00"},
      {INT32_MIN, "\x00\x00\x00\x80\x00\x00\x00\x80"},
  };
  for (const Case& c : cases) {
    uint8_t out[8];
    plinthor::WriteSignMagnitude(c.value, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), std::string(c.bytes, 8)) << c.value;
  }
}

struct PairCase {
  const char* name;
  size_t oldSize;
  int edit;  // 0: identical, 1: edited, 2: unrelated
};

class WholeFilePatch : public testing::TestWithParam<PairCase> {};

// Without the old-size field the patch is Debian bsdiff's, byte for byte, and bspatch applies it.
// (Debian's tools cannot map an empty file: the empty old file is checked by the dump below.)
TEST_P(WholeFilePatch, IsDebianBsdiffsPatchPlusTheOldSize) {
  ScratchFolder dir;
  const PairCase& c = GetParam();
  std::string old = MixedData(c.oldSize, 21);
  std::string fresh = c.edit == 0 ? old : c.edit == 1 ? Edited(old, 22) : MixedData(c.oldSize / 2 + 1000, 23);
  WriteBytes(dir / "old", old);
  WriteBytes(dir / "new", fresh);
  ASSERT_EQ(MakeBsdiffPatch((dir / "p40").c_str(), (dir / "old").c_str(), (dir / "new").c_str()), 0);
  std::string patch = ReadBytes(dir / "p40");
  ASSERT_GE(patch.size(), 40u);
  std::string oldSizeField(8, '\0');
  for (int i = 0; i < 4; ++i) oldSizeField[i] = char(old.size() >> (8 * i));
  EXPECT_EQ(patch.substr(32, 8), oldSizeField);
  WriteBytes(dir / "p32", patch.substr(0, 32) + patch.substr(40));
  ASSERT_EQ(Shell("bspatch " + dir / "old" + " " + dir / "out" + " " + dir / "p32"), 0);
  EXPECT_TRUE(ReadBytes(dir / "out") == fresh);
  ASSERT_EQ(Shell("bsdiff " + dir / "old" + " " + dir / "new" + " " + dir / "ref"), 0);
  EXPECT_TRUE(ReadBytes(dir / "ref") == ReadBytes(dir / "p32")) << "differs from Debian bsdiff";
}

INSTANTIATE_TEST_SUITE_P(Pairs, WholeFilePatch,
                         testing::Values(PairCase{"Identical", 50000, 0}, PairCase{"Edited", 300000, 1},
                                         PairCase{"Unrelated", 40000, 2}, PairCase{"OneByteOld", 1, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Identical files: one triple (N, 0, -N), an all-zero diff block and no extra bytes; an empty old
// file puts the whole new file into the extra block.
TEST(WholeFilePatch, TheTriplesOfIdenticalFilesAndOfAnEmptyOldFile) {
  ScratchFolder dir;
  WriteBytes(dir / "py", kPatchPy);
  std::string data = MixedData(5000, 4);
  WriteBytes(dir / "a", data);
  WriteBytes(dir / "empty", "");
  ASSERT_EQ(MakeBsdiffPatch((dir / "same").c_str(), (dir / "a").c_str(), (dir / "a").c_str()), 0);
  EXPECT_EQ(Trim(RunPython(kPatchPy, "dump bz2 " + dir / "same")), "[(5000, 0, -5000)] diff 5000 zero extra 0");
  ASSERT_EQ(MakeBsdiffPatch((dir / "fromnothing").c_str(), (dir / "empty").c_str(), (dir / "a").c_str()), 0);
  EXPECT_EQ(Trim(RunPython(kPatchPy, "dump bz2 " + dir / "fromnothing")), "[(0, 5000, 0)] diff 0 zero extra 5000");
}

// A failure is returned with its reason, never ends the process.
TEST(WholeFilePatch, FailuresAreReturnedWithTheirMessage) {
  ScratchFolder dir;
  WriteBytes(dir / "a", "abcd");
  struct Case {
    std::string patch, old, fresh, message;
  } cases[] = {
      {dir / "p", dir / "missing", dir / "a", "Open failed :" + dir / "missing"},
      {dir / "p", dir / "a", dir / "missing", "Open failed :" + dir / "missing"},
      {dir / "nofolder/p", dir / "a", dir / "a", "Open failed " + dir / "nofolder/p"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(MakeBsdiffPatch(c.patch.c_str(), c.old.c_str(), c.fresh.c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
  }
}

// Raw patches of memory blocks, applied by the Python applier.
TEST(RawPatch, AppliedByAnIndependentApplier) {
  ConsoleForced console;
  ScratchFolder dir;
  std::string old = MixedData(20000, 31);
  struct Case {
    std::string old, fresh;
  } cases[] = {{old, Edited(old, 32)}, {old, old}, {"", MixedData(3000, 33)}, {old, ""}, {old.substr(0, 4097), old}};
  for (const Case& c : cases) {
    ASSERT_EQ(MakeRawBsdiffPatch(reinterpret_cast<const uint8_t*>(c.old.data()), int32_t(c.old.size()),
                                 reinterpret_cast<const uint8_t*>(c.fresh.data()), int32_t(c.fresh.size()),
                                 (dir / "raw").c_str()),
              0);
    WriteBytes(dir / "old", c.old);
    WriteBytes(dir / "new", c.fresh);
    EXPECT_EQ(Trim(RunPython(kPatchPy, "apply raw " + dir / "old" + " " + dir / "raw" + " " + dir / "new")), "ok")
        << c.old.size() << " -> " << c.fresh.size();
  }
}

// A patch that cannot be written is a failure of the call.
TEST(RawPatch, AFileThatCannotBeCreatedFails) {
  ConsoleForced console;
  ScratchFolder dir;
  uint8_t byte = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(MakeRawBsdiffPatch(&byte, 1, &byte, 1, (dir / "nofolder/raw").c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), dir / "nofolder/raw");
  // A full device: every write after the header's buffer fills fails.
  if (std::filesystem::exists("/dev/full")) {
    std::string big = MixedData(1 << 20, 2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(MakeRawBsdiffPatch(nullptr, 0, reinterpret_cast<const uint8_t*>(big.data()), int32_t(big.size()),
                                 "/dev/full"),
              -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("fwrite(/dev/full)"), std::string::npos);
  }
}

}  // namespace
