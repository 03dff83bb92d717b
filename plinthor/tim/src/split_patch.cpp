// Fragment-wise patches: per new fragment the smallest LZMA-compressed raw patch among its
// candidates, then dependency cycles cut so that the fragments can be applied in place.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "bsdiff_core.h"
#include "platform/utf.h"
#include "platform/winformat.h"
#include "plinthor/tim/bsdiff_patch.h"
#include "plinthor/tim/lzma_file.h"
#include "plinthor/util/plinthor_exception.h"

namespace plinthor {

namespace {
// The best patch size of the fragment at work and its choice, shared by the patch functions as
// the library has always had them (the functions are not reentrant).
uint32_t g_BestSize = kNoPatchYet;
constexpr int32_t kNoChoice = 65535;
}  // namespace

void SetBestPatchSize(uint32_t size) { g_BestSize = size; }
uint32_t GetBestPatchSize() { return g_BestSize; }

std::string FragmentPatchName(const char* basePath, int fragment, int choice) {
  return platform::FormatA("%s_%d_%d", basePath, fragment, choice);
}

namespace {

std::wstring Wide(const std::string& text) { return platform::Utf8ToWide(text); }

constexpr uint8_t kNothing = 0;

// The uncompressed patch of `data` against the old block whose suffix array is `I`, and how much
// of it is new bytes (extra bytes and diff bytes that are not zero): what LZMA cannot squeeze
// much, so the patches with the fewest tend to compress smallest. False when memory runs out.
bool RawPatch(const int32_t* I, const SuffixHeads* heads, const uint8_t* old, int32_t oldSize, const uint8_t* data,
              int32_t size, std::vector<uint8_t>& patch, size_t* newBytes) {
  BsdiffResult diff;
  try {
    if (!ComputeBsdiff(I, old ? old : &kNothing, oldSize, data ? data : &kNothing, size, diff, heads)) return false;
    patch.clear();
    AppendRawPatch(diff, size, oldSize, patch);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (newBytes) {
    *newBytes = diff.Extra.size();
    for (uint8_t b : diff.Diff) *newBytes += b != 0;
  }
  return true;
}

// The compressed patch file's bytes: the 5 property bytes, the 32-bit length, 4 zero bytes, the
// stream (`packed` holds props + stream).
bool WritePackedPatch(const std::vector<uint8_t>& packed, uint32_t length, const char* path) {
  uint32_t streamSize = uint32_t(packed.size()) - 5;
  uint8_t header[13] = {};
  std::memcpy(header, packed.data(), 5);
  for (int i = 0; i < 4; ++i) header[5 + i] = uint8_t(length >> (8 * i));
  FILE* f = OpenNarrowPath(path, "wb");
  if (!f) {
    PrintLog(L"%s error\n", Wide(path).c_str());
    return false;
  }
  bool ok = std::fwrite(header, 1, 13, f) == 13 &&
            std::fwrite(packed.data() + 5, 1, streamSize, f) == streamSize;
  if (!ok) PrintLog(L"lzma_write\n");
  if (std::fclose(f) != 0) {
    PrintLog(L"fclose");
    ok = false;
  }
  return ok;
}

enum class Candidate { kNotSmaller, kWritten, kFailed };

// Patches `data` against `old` (sorted here) and writes the LZMA patch `target` when it is the
// smallest so far.
Candidate TryCandidate(const uint8_t* old, int32_t oldSize, const uint8_t* data, int32_t size,
                       const std::string& target) {
  std::vector<int32_t> I;
  std::vector<uint8_t> patch;
  if (!SortOld(old ? old : &kNothing, oldSize, I) ||
      !RawPatch(I.data(), nullptr, old, oldSize, data, size, patch, nullptr)) {
    PrintLog(L"malloc fail\n");
    return Candidate::kFailed;
  }
  bool failed = false;
  if (WriteLzmaPatchIfSmaller(uint32_t(patch.size()), patch.data(), target.c_str(), &failed))
    return Candidate::kWritten;
  return failed ? Candidate::kFailed : Candidate::kNotSmaller;
}

struct Fragments {
  const uint8_t* Old;
  int32_t OldSize;
  const uint8_t* New;
  int32_t NewSize;
  int32_t Size;  // fragment size
  int32_t NewOffset(int k) const { return (k - 1) * Size; }
  int32_t NewLength(int k) const { return std::min(Size, NewSize - NewOffset(k)); }
  int32_t OldLength(int i) const { return std::min(Size, OldSize - (i - 1) * Size); }
  const uint8_t* OldPart(int i) const { return i ? Old + int64_t(i - 1) * Size : nullptr; }
};

// The suffix arrays of the old fragments (index 0: the empty block of the patch from nothing),
// each sorted once when first needed and dropped when no later new fragment needs it. Threads
// may get different fragments at the same time.
class SortedFragments {
 public:
  struct Sorted {
    std::vector<int32_t> I;
    SuffixHeads Heads;
  };
  SortedFragments(const Fragments& fr, int oldCount) : fr_(fr), sorted_(size_t(oldCount) + 1) {}
  // Null when memory runs out.
  const Sorted* Get(int i) {
    Sorted& s = sorted_[size_t(i)];
    if (s.I.empty()) {
      const uint8_t* old = i ? fr_.OldPart(i) : &kNothing;
      int32_t length = i ? fr_.OldLength(i) : 0;
      if (!SortOld(old, length, s.I) || !MakeSuffixHeads(s.I.data(), old, length, s.Heads)) {
        s = {};
        return nullptr;
      }
    }
    return &s;
  }
  void Drop(int i) {
    if (i >= 1 && size_t(i) < sorted_.size()) sorted_[size_t(i)] = {};
  }

 private:
  const Fragments& fr_;
  std::vector<Sorted> sorted_;
};

// Runs work(task, thread) for tasks 0 .. count-1 on up to `threads` threads (the calling one
// among them); thread numbers are below `threads`, each thread's tasks one after the other.
template <class Work>
void RunOnThreads(size_t count, size_t threads, Work work) {
  std::atomic<size_t> next{0};
  auto run = [&](size_t thread) {
    for (size_t n; (n = next++) < count;) work(n, thread);
  };
  std::vector<std::thread> helpers;
  threads = std::max<size_t>(1, std::min(threads, count));
  try {
    while (helpers.size() + 1 < threads) helpers.emplace_back(run, helpers.size() + 1);
  } catch (const std::system_error&) {
    // Fewer threads: the ones there are share the tasks.
  }
  run(0);
  for (std::thread& t : helpers) t.join();
}

// The patch maker's working threads: as many as the processor has for the patches; fewer
// compressions at a time, each encoder's tables being large (some 40 MiB in use).
size_t PatchThreads() { return std::max(1u, std::thread::hardware_concurrency()); }
constexpr size_t kCompressionThreads = 4;

// Picks, among the candidates (old fragment numbers, 0: from nothing, in the order they are
// tried), the one whose LZMA patch is smallest, the earliest of equal ones, and writes it as
// "<base>_<k>_<choice>"; the best size becomes its size. The candidates' patches are made at
// the same time (each against its own old fragment). The candidate with the fewest new bytes,
// the likely winner, is compressed first; the others then only as far as they can still beat
// it, at the same time: the choice is the one a compression of every candidate in order would
// make. kNoChoice when there are no candidates; false when a patch could not be made or
// written (logged).
bool ChooseFragmentPatch(const Fragments& fr, SortedFragments& sorted, std::vector<LzmaMemoryEncoder>& encoders,
                         int k, const std::vector<int>& candidates, const char* basePath, int32_t* choice) {
  struct Tried {
    int Order = 0;
    int Fragment = 0;
    size_t NewBytes = 0;
    std::vector<uint8_t> Raw;
    int Result = kLzmaOverLimit;
    std::vector<uint8_t> Packed;  // props + stream
    size_t FileSize() const { return 13 + Packed.size() - 5; }
  };
  *choice = kNoChoice;
  if (candidates.empty()) return true;
  std::vector<Tried> tried(candidates.size());
  const uint8_t* data = fr.New + fr.NewOffset(k);
  std::atomic<bool> failed{false};
  RunOnThreads(tried.size(), PatchThreads(), [&](size_t n, size_t) {
    int i = candidates[n];
    const SortedFragments::Sorted* old = sorted.Get(i);
    tried[n].Order = int(n);
    tried[n].Fragment = i;
    if (!old || !RawPatch(old->I.data(), &old->Heads, fr.OldPart(i), i ? fr.OldLength(i) : 0, data, fr.NewLength(k),
                          tried[n].Raw, &tried[n].NewBytes))
      failed = true;
  });
  if (failed) {
    PrintLog(L"malloc fail\n");
    return false;
  }
  std::stable_sort(tried.begin(), tried.end(),
                   [](const Tried& a, const Tried& b) { return a.NewBytes < b.NewBytes; });
  Tried& first = tried[0];
  first.Result = encoders[0].Compress(first.Raw.data(), first.Raw.size(), SIZE_MAX, first.Packed);
  if (first.Result == kLzmaOk)
    RunOnThreads(tried.size() - 1, encoders.size(), [&](size_t n, size_t thread) {
      // The file is 13 bytes of header and the stream; another candidate beats the first when
      // smaller, or as small and tried earlier.
      Tried& t = tried[n + 1];
      size_t limit = first.FileSize() - 13 - (t.Order < first.Order ? 0 : 1);
      t.Result = encoders[thread].Compress(t.Raw.data(), t.Raw.size(), limit, t.Packed);
    });
  const Tried* best = nullptr;
  for (const Tried& t : tried) {
    if (t.Result == kLzmaOverLimit) continue;
    if (t.Result != kLzmaOk) {
      PrintLog(L"lzma_write\n");
      return false;
    }
    if (!best || t.FileSize() < best->FileSize() || (t.FileSize() == best->FileSize() && t.Order < best->Order))
      best = &t;
  }
  SetBestPatchSize(uint32_t(best->FileSize()));
  std::string target = FragmentPatchName(basePath, k, best->Fragment);
  if (!WritePackedPatch(best->Packed, uint32_t(best->Raw.size()), target.c_str())) return false;
  *choice = best->Fragment;
  return true;
}

}  // namespace

}  // namespace plinthor

using namespace plinthor;

bool WriteLzmaPatchIfSmaller(uint32_t length, const uint8_t* data, const char* path, bool* failed) {
  if (failed) *failed = false;
  std::vector<uint8_t> packed;
  if (LzmaCompressMemory(data, length, packed) != kLzmaOk) {
    PrintLog(L"lzma_write\n");
    if (failed) *failed = true;
    return false;
  }
  uint32_t total = 13 + uint32_t(packed.size()) - 5;
  if (total >= GetBestPatchSize()) return false;
  if (!WritePackedPatch(packed, length, path)) {
    if (failed) *failed = true;
    return false;
  }
  SetBestPatchSize(total);
  return true;
}

uint32_t XorWords(const uint8_t* data, size_t length) {
  uint32_t x = 0;
  for (size_t i = 0; i + 4 <= length; i += 4)
    x ^= uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 | uint32_t(data[i + 3]) << 24;
  return x;
}

void BreakFragmentCycles(int count, FragmentRecord* records) {
  // Fragment j depends on old fragment c (its choice, other than j): the fragments that depend on
  // a fragment, listed once; a cut only ever removes a dependency, checked as the search goes.
  std::vector<std::vector<int>> dependents(size_t(count) + 1);
  for (int j = 1; j <= count; ++j) {
    int c = records[j].Choice;
    if (c >= 1 && c <= count && c != j) dependents[size_t(c)].push_back(j);
  }
  std::function<void(int)> search = [&](int t) {
    records[t].Visiting = 1;
    bool closed = false;
    for (int j : dependents[size_t(t)]) {
      if (records[j].Choice != t) continue;  // cut meanwhile
      if (records[j].Visiting)
        closed = true;
      else
        search(j);
    }
    if (closed && records[t].Choice != 0) {
      records[t].KeptChoice = records[t].Choice;
      records[t].Cut = 1;
      records[t].Choice = 0;
    }
    records[t].Visiting = 0;
  };
  for (int s = 1; s <= count; ++s)
    if (records[s].Choice != 0) search(s);
}

bool RedoCutFragments(const uint8_t* oldData, const uint8_t* newData, const char* basePath, FragmentRecord* records,
                      int count, int32_t newSize, int32_t oldSize, int32_t fragmentSize, int32_t* chosen) {
  Fragments fr{oldData, oldSize, newData, newSize, fragmentSize};
  for (int k = 1; k <= count; ++k) {
    if (!records[k].Cut) continue;
    RemoveNarrowPath(FragmentPatchName(basePath, k, records[k].KeptChoice).c_str());
    SetBestPatchSize(kNoPatchYet);
    int32_t choice = 0;
    bool haveOwn = false;
    int32_t offset = fr.NewOffset(k), length = fr.NewLength(k);
    auto tryOne = [&](const uint8_t* old, int32_t oldLength, int target) {
      Candidate c = TryCandidate(old, oldLength, newData + offset, length, FragmentPatchName(basePath, k, target));
      if (c == Candidate::kFailed) PrintLog(L"read fragment file failed %s", Wide(basePath).c_str());
      return c;
    };
    if (int64_t(offset) + length <= oldSize) {
      Candidate c = tryOne(oldData + offset, length, k);
      if (c == Candidate::kFailed) return false;
      if (c == Candidate::kWritten) {
        choice = k;
        haveOwn = true;
        PrintLog(L"lzma_write[%d] min_num[%d]\r\n", 1, k);
      }
    }
    Candidate c = tryOne(nullptr, 0, 0);
    if (c == Candidate::kFailed) return false;
    if (c == Candidate::kWritten) {
      if (haveOwn) {
        std::string own = FragmentPatchName(basePath, k, k);
        RemoveNarrowPath(own.c_str());
        PrintLog(L"Remove %s\n", Wide(own).c_str());
      }
      choice = 0;
      PrintLog(L"lzma_write[%d] min_num[%d]\r\n", 1, 0);
    }
    records[k].Choice = choice;
    chosen[k] = choice;
    PrintLog(L"patch_name[%s]\r\n", Wide(FragmentPatchName(basePath, k, choice)).c_str());
  }
  return true;
}

int MakeSplitBsdiffPatch(const char* basePath, const char* oldPath, const char* newPath, int32_t fragmentSize,
                         int32_t* chosen, size_t chosenCapacity, uint32_t* oldChecksum, uint32_t* oldSizeOut,
                         bool windowMode) {
  std::vector<uint8_t> old, data;
  for (auto [path, buffer] : {std::pair{oldPath, &old}, std::pair{newPath, &data}}) {
    ReadWholeResult r = ReadWholeFile(path, *buffer);
    if (r == ReadWholeResult::kNoMemory) {
      PrintLog(L"malloc fail\n");
      return -1;
    }
    if (r != ReadWholeResult::kOk) {
      PrintLog(L"open %s fail\n", Wide(path ? path : "").c_str());
      return -1;
    }
  }
  if (fragmentSize <= 0) {
    PrintLog(L"get fragSzie %d\n", fragmentSize);
    return -1;
  }
  int32_t oldSize = int32_t(old.size()), newSize = int32_t(data.size());
  PrintLog(L"oldsize[%d],newsize[%d]\r\n", oldSize, newSize);
  if (!basePath || !*basePath) {
    PrintLog(L"malloc %s fail\n", L"");
    return -1;
  }
  if (oldSize % 4 != 0) {
    PrintLog(L"oldsize[%d] not align 4 Bytes\n", oldSize);
    return -1;
  }
  *oldSizeOut = uint32_t(oldSize);
  *oldChecksum = XorWords(old.data(), old.size());

  int count = int((int64_t(newSize) + fragmentSize - 1) / fragmentSize);
  int oldCount = int((int64_t(oldSize) + fragmentSize - 1) / fragmentSize);
  // The table is indexed from 1: a table of N entries holds N - 1 fragments.
  if (size_t(count) + 1 > chosenCapacity) {
    PrintLog(L"new image has %d fragments, more than %d\n", count, int(chosenCapacity) - 1);
    return -1;
  }
  Fragments fr{old.data(), oldSize, data.data(), newSize, fragmentSize};
  std::vector<FragmentRecord> records(size_t(count) + 1);
  SortedFragments sorted(fr, oldCount);
  std::vector<LzmaMemoryEncoder> encoders(std::min(kCompressionThreads, PatchThreads()));
  std::vector<int> candidates;
  for (int k = 1; k <= count; ++k) {
    PrintLog(L"new_frag_num[%d]\r\n", k);
    SetBestPatchSize(kNoPatchYet);
    candidates.clear();
    if (windowMode) {
      for (int i = k - 6; i <= k + 6; ++i)
        if (i >= 1 && i <= oldCount) candidates.push_back(i);
      if (k + 6 > oldCount) candidates.push_back(0);
    } else {
      for (int i = 1; i <= oldCount; ++i) candidates.push_back(i);
      candidates.push_back(0);
    }
    int32_t choice = kNoChoice;
    if (!ChooseFragmentPatch(fr, sorted, encoders, k, candidates, basePath, &choice)) return -1;
    // The next window starts one old fragment later.
    if (windowMode) sorted.Drop(k - 6);
    records[size_t(k)].Choice = choice;
    chosen[k] = choice;
    if (windowMode) {
      PrintLog(L"create image_%d_%d\r\n", k, choice);
      PrintLog(L"arrSecond[%d] = %d\n", k, choice);
    }
  }
  BreakFragmentCycles(count, records.data());
  if (!RedoCutFragments(old.data(), data.data(), basePath, records.data(), count, newSize, oldSize, fragmentSize,
                        chosen))
    return -1;
  return count;
}
