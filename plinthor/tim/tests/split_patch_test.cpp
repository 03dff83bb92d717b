#include <sstream>

#include "patch_tools.h"
#include "plinthor/tim/bsdiff_patch.h"
#include "tim_test_support.h"

namespace {

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string ChoiceList(const std::vector<int32_t>& chosen, int count) {
  std::string out;
  for (int k = 1; k <= count; ++k) out += (k > 1 ? "," : "") + std::to_string(chosen[size_t(k)]);
  return out;
}

struct SplitCase {
  const char* name;
  bool window;
  int32_t fragment;
  std::string (*makeOld)();
  std::string (*makeNew)(const std::string& old);
  int expectCount;
};

std::string Old64K() { return MixedData(64 * 1024, 41); }
std::string Old16K() { return MixedData(16 * 1024, 42); }
// Fragments moved around: new fragment k resembles old fragment k+2, the first two the last two.
std::string Rotated(const std::string& old) {
  std::string s = old.substr(8192) + old.substr(0, 8192);
  return Edited(s, 43);
}
std::string Grown(const std::string& old) { return Edited(old, 44) + MixedData(10000, 45); }
std::string Swapped(const std::string& old) {
  // Fragments 1 and 2 (4 KiB) trade places: each new one is best patched from the other's old.
  return old.substr(4096, 4096) + old.substr(0, 4096) + old.substr(8192);
}

// The fragment choices made the plain way from the patch functions: every candidate in order
// patched into a scratch file, read back and written as "<base>_<k>_<i>" when its LZMA patch is
// smaller than the best so far; then the cycles cut and the cut fragments redone.
std::vector<int32_t> ReferenceChoices(const std::string& old, const std::string& fresh, int32_t size, bool window,
                                      const std::string& base) {
  const auto* o = reinterpret_cast<const uint8_t*>(old.data());
  const auto* n = reinterpret_cast<const uint8_t*>(fresh.data());
  int32_t oldSize = int32_t(old.size()), newSize = int32_t(fresh.size());
  int count = (newSize + size - 1) / size, oldCount = (oldSize + size - 1) / size;
  std::vector<int32_t> chosen(size_t(count) + 1);
  std::vector<FragmentRecord> records(size_t(count) + 1);
  const std::string scratch = base + "_scratch";
  for (int k = 1; k <= count; ++k) {
    std::vector<int> candidates;
    for (int i = window ? k - 6 : 1; i <= (window ? k + 6 : oldCount); ++i)
      if (i >= 1 && i <= oldCount) candidates.push_back(i);
    if (!window || k + 6 > oldCount) candidates.push_back(0);
    plinthor::SetBestPatchSize(plinthor::kNoPatchYet);
    int32_t choice = -1;
    for (int i : candidates) {
      int32_t oldLength = i ? std::min(size, oldSize - (i - 1) * size) : 0;
      EXPECT_EQ(MakeRawBsdiffPatch(i ? o + (i - 1) * size : nullptr, oldLength, n + (k - 1) * size,
                                   std::min(size, newSize - (k - 1) * size), scratch.c_str()),
                0);
      std::string raw = ReadBytes(scratch);
      std::string target = plinthor::FragmentPatchName(base.c_str(), k, i);
      if (WriteLzmaPatchIfSmaller(uint32_t(raw.size()), reinterpret_cast<const uint8_t*>(raw.data()),
                                  target.c_str())) {
        if (choice >= 0) std::filesystem::remove(plinthor::FragmentPatchName(base.c_str(), k, choice));
        choice = i;
      }
    }
    records[size_t(k)].Choice = chosen[size_t(k)] = choice;
  }
  std::filesystem::remove(scratch);
  BreakFragmentCycles(count, records.data());
  EXPECT_TRUE(RedoCutFragments(o, n, base.c_str(), records.data(), count, newSize, oldSize, size, chosen.data()));
  return chosen;
}

class SplitPatch : public testing::TestWithParam<SplitCase> {};

// Every chosen file decodes with xz and, applied in place in dependency order by the Python
// rebuilder, turns the old image into the new one.
TEST_P(SplitPatch, XzDecodesTheSetAndItRebuildsTheNewImageInPlace) {
  ConsoleForced console;
  ScratchFolder dir;
  const SplitCase& c = GetParam();
  std::string old = c.makeOld(), fresh = c.makeNew(old);
  WriteBytes(dir / "old.bin", old);
  WriteBytes(dir / "new.bin", fresh);
  std::vector<int32_t> chosen(1024, -7);
  uint32_t checksum = 0, oldSize = 0;
  testing::internal::CaptureStdout();
  int count = MakeSplitBsdiffPatch((dir / "patch").c_str(), (dir / "old.bin").c_str(), (dir / "new.bin").c_str(),
                                   c.fragment, chosen.data(), chosen.size(), &checksum, &oldSize, c.window);
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(count, c.expectCount) << log;
  EXPECT_EQ(oldSize, old.size());
  EXPECT_EQ(checksum, XorWords(reinterpret_cast<const uint8_t*>(old.data()), old.size()));
  EXPECT_FALSE(std::filesystem::exists(dir / "patch"));
  std::ostringstream expectStart;
  expectStart << "oldsize[" << old.size() << "],newsize[" << fresh.size() << "]\r\nnew_frag_num[1]\r\n";
  EXPECT_EQ(log.rfind(expectStart.str(), 0), 0u) << log.substr(0, 200);
  // Exactly the chosen files are left.
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().rfind("patch_", 0) == 0) ++files;
  EXPECT_EQ(files, size_t(count));
  for (int k = 1; k <= count; ++k) {
    EXPECT_GE(chosen[size_t(k)], 0);
    EXPECT_TRUE(std::filesystem::exists(plinthor::FragmentPatchName((dir / "patch").c_str(), k, chosen[size_t(k)])));
  }
  EXPECT_EQ(Trim(RunPython(kPatchPy, "fragments " + dir / "patch" + " " + dir / "old.bin" + " " + dir / "new.bin" +
                                         " " + std::to_string(c.fragment) + " " + ChoiceList(chosen, count))),
            "ok");
  EXPECT_EQ(Trim(RunPython(kPatchPy, "bspatch " + dir / "patch" + " " + dir / "old.bin" + " " + dir / "new.bin" +
                                         " " + std::to_string(c.fragment) + " " + ChoiceList(chosen, count))),
            "ok");

  // The choice is the one of patching every candidate in order to a file and keeping the first
  // of the smallest compressed ones, cycles then cut as before: the same files, byte for byte.
  testing::internal::CaptureStdout();
  std::vector<int32_t> reference = ReferenceChoices(old, fresh, c.fragment, c.window, dir / "ref");
  testing::internal::GetCapturedStdout();
  for (int k = 1; k <= count; ++k) {
    ASSERT_EQ(chosen[size_t(k)], reference[size_t(k)]) << "fragment " << k;
    EXPECT_TRUE(ReadBytes(plinthor::FragmentPatchName((dir / "patch").c_str(), k, chosen[size_t(k)])) ==
                ReadBytes(plinthor::FragmentPatchName((dir / "ref").c_str(), k, chosen[size_t(k)])))
        << "fragment " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sets, SplitPatch,
    testing::Values(SplitCase{"WindowRotated", true, 4096, Old64K, Rotated, 17},
                    SplitCase{"FullRotated", false, 4096, Old64K, Rotated, 17},
                    SplitCase{"WindowGrown", true, 8192, Old16K, Grown, 4},
                    SplitCase{"FullSwapped", false, 4096, Old16K, Swapped, 4},
                    SplitCase{"SmallerThanOneFragment", true, 1 << 20, Old16K, Grown, 1},
                    SplitCase{"ExactMultiple", false, 4096, Old16K, [](const std::string& o) { return o; }, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// Window mode tries old fragments k-6 .. k+6 and, only past the old image's end, the patch from
// nothing; the log names the choice of each fragment.
TEST(SplitPatch, WindowModeLogsEachChoice) {
  ConsoleForced console;
  ScratchFolder dir;
  std::string old = Old16K();
  WriteBytes(dir / "old.bin", old);
  WriteBytes(dir / "new.bin", old);
  std::vector<int32_t> chosen(1024);
  uint32_t checksum = 0, oldSize = 0;
  testing::internal::CaptureStdout();
  ASSERT_EQ(MakeSplitBsdiffPatch((dir / "p").c_str(), (dir / "old.bin").c_str(), (dir / "new.bin").c_str(), 4096,
                                 chosen.data(), chosen.size(), &checksum, &oldSize, true),
            4);
  std::string log = testing::internal::GetCapturedStdout();
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(chosen[size_t(k)], k);  // identical fragments: each its own old fragment
    std::string line = "create image_" + std::to_string(k) + "_" + std::to_string(k) + "\r\narrSecond[" +
                       std::to_string(k) + "] = " + std::to_string(k) + "\n";
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

// Refusals: each returns -1 with its log line.
TEST(SplitPatch, RefusalsReturnMinusOne) {
  ConsoleForced console;
  ScratchFolder dir;
  WriteBytes(dir / "odd.bin", MixedData(4097, 1));
  WriteBytes(dir / "new.bin", MixedData(40000, 2));
  std::vector<int32_t> chosen(1024);
  uint32_t checksum = 0, size = 0;
  struct Case {
    std::string old;
    int32_t fragment;
    size_t capacity;
    std::string line;
  } cases[] = {
      {dir / "odd.bin", 4096, 1024, "oldsize[4097] not align 4 Bytes\n"},
      {dir / "new.bin", 0, 1024, "get fragSzie 0\n"},
      {dir / "missing.bin", 4096, 1024, "open " + dir / "missing.bin" + " fail\n"},
      // 40000 bytes in 4096-byte fragments are 10 fragments: a table of 10 entries holds 9.
      {dir / "new.bin", 4096, 10, "new image has 10 fragments, more than 9\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(MakeSplitBsdiffPatch((dir / "p").c_str(), c.old.c_str(), (dir / "new.bin").c_str(), c.fragment,
                                   chosen.data(), c.capacity, &checksum, &size, false),
              -1);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
}

// A fragment whose every patch is larger than the new image still gets its patch file (the
// first candidate is always kept).
TEST(SplitPatch, IncompressibleFragmentsStillGetAPatchFile) {
  ConsoleForced console;
  ScratchFolder dir;
  WriteBytes(dir / "old.bin", MixedData(64, 8));
  WriteBytes(dir / "new.bin", MixedData(40, 9));
  std::vector<int32_t> chosen(1024, -7);
  uint32_t checksum = 0, size = 0;
  testing::internal::CaptureStdout();
  ASSERT_EQ(MakeSplitBsdiffPatch((dir / "p").c_str(), (dir / "old.bin").c_str(), (dir / "new.bin").c_str(), 16,
                                 chosen.data(), chosen.size(), &checksum, &size, false),
            3);
  testing::internal::GetCapturedStdout();
  for (int k = 1; k <= 3; ++k)
    EXPECT_TRUE(std::filesystem::exists(plinthor::FragmentPatchName((dir / "p").c_str(), k, chosen[size_t(k)])))
        << k << " chose " << chosen[size_t(k)];
  EXPECT_EQ(Trim(RunPython(kPatchPy, "fragments " + dir / "p" + " " + dir / "old.bin" + " " + dir / "new.bin" +
                                         " 16 " + ChoiceList(chosen, 3))),
            "ok");
}

// Cycles: which fragments are cut.
TEST(BreakFragmentCycles, CutsOneFragmentPerCycle) {
  struct Case {
    const char* name;
    std::vector<int32_t> choices;  // fragment 1 first
    std::vector<int32_t> cut;      // 1 where cut
  } cases[] = {
      {"TwoEachOther", {2, 1}, {0, 1}},
      {"OwnFragmentsAreNoDependency", {1, 2, 3}, {0, 0, 0}},
      {"ChainWithoutCycle", {2, 3, 0}, {0, 0, 0}},
      {"ThreeCycle", {2, 3, 1}, {0, 1, 0}},
      {"TwoCycles", {2, 1, 4, 3}, {0, 1, 0, 1}},
      {"FromNothingIsNoDependency", {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    int n = int(c.choices.size());
    std::vector<FragmentRecord> records(size_t(n) + 1);
    for (int k = 1; k <= n; ++k) records[size_t(k)].Choice = c.choices[size_t(k - 1)];
    BreakFragmentCycles(n, records.data());
    for (int k = 1; k <= n; ++k) {
      const FragmentRecord& r = records[size_t(k)];
      EXPECT_EQ(r.Cut, c.cut[size_t(k - 1)]) << c.name << " fragment " << k;
      EXPECT_EQ(r.Visiting, 0) << c.name;
      if (r.Cut) {
        EXPECT_EQ(r.Choice, 0) << c.name;
        EXPECT_EQ(r.KeptChoice, c.choices[size_t(k - 1)]) << c.name;
      } else {
        EXPECT_EQ(r.Choice, c.choices[size_t(k - 1)]) << c.name;
      }
    }
  }
}

// The LZMA patch file: written only when smaller than the best so far; equal sizes keep the
// earlier one; a file that cannot be written is a failure and leaves the best size.
TEST(LzmaPatch, WrittenOnlyWhenSmallerAndFailuresAreReported) {
  ConsoleForced console;
  ScratchFolder dir;
  std::string data = MixedData(5000, 12);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  plinthor::SetBestPatchSize(plinthor::kNoPatchYet);
  bool failed = true;
  ASSERT_TRUE(WriteLzmaPatchIfSmaller(5000, bytes, (dir / "a").c_str(), &failed));
  EXPECT_FALSE(failed);
  std::string file = ReadBytes(dir / "a");
  EXPECT_EQ(plinthor::GetBestPatchSize(), file.size());
  EXPECT_EQ(file.substr(5, 8), std::string("\x88\x13\x00\x00\x00\x00\x00\x00", 8));
  ASSERT_EQ(Shell("xz --format=lzma -dc " + dir / "a" + " > " + dir / "a.out"), 0);
  EXPECT_TRUE(ReadBytes(dir / "a.out") == data);

  EXPECT_FALSE(WriteLzmaPatchIfSmaller(5000, bytes, (dir / "b").c_str(), &failed));  // equal size
  EXPECT_FALSE(failed);
  EXPECT_FALSE(std::filesystem::exists(dir / "b"));

  plinthor::SetBestPatchSize(plinthor::kNoPatchYet);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(WriteLzmaPatchIfSmaller(5000, bytes, (dir / "nofolder/c").c_str(), &failed));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), dir / "nofolder/c" + " error\n");
  EXPECT_TRUE(failed);
  EXPECT_EQ(plinthor::GetBestPatchSize(), plinthor::kNoPatchYet);
}

TEST(XorWords, LittleEndianWordsOverTheLengthRoundedDown) {
  const uint8_t data[] = {1, 2, 3, 4, 0x10, 0x20, 0x30, 0x40, 0xFF};
  EXPECT_EQ(XorWords(data, 9), 0x04030201u ^ 0x40302010u);
  EXPECT_EQ(XorWords(data, 3), 0u);
}

}  // namespace
