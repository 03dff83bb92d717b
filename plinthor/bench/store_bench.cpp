// Benchmark (not a test): writes a 256 MiB image into the image store from a file (in 1 MiB
// pieces, the directory appended) and reads it back out (ExtractImage, which copies through the
// store's reads); each against a plain `cp` of the same file of its own, in pairs of runs.
// Usage: plinthor_store_bench [MiB] [work folder] [--pairs N]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_store.h"
#include "bench_support.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/utf.h"
#include "plinthor/store/package_store.h"
#include "plinthor/util/file_utils.h"

namespace {

bool SameFiles(const std::string& a, const std::string& b) {
  FILE* fa = std::fopen(a.c_str(), "rb");
  FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa && fb;
  std::vector<char> x(1 << 20), y(1 << 20);
  while (same) {
    size_t na = std::fread(x.data(), 1, x.size(), fa), nb = std::fread(y.data(), 1, y.size(), fb);
    if (na != nb || std::memcmp(x.data(), y.data(), na) != 0) same = false;
    if (na == 0) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = TakePairs(argc, argv);
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  std::string work = argc > 2 ? argv[2] : platform::WideToUtf8(platform::MakeTempFolder(L"storebench").view());
  const std::string source = work + "/image.bin", copied = work + "/copied.bin";
  const std::wstring folder = platform::Utf8ToWide(work) + L"\\temp";
  CreateFolder(folder);
  WriteImage(source, mib << 20, 1);
  sync();
  std::printf("image %zu MiB; %s\n", mib, LoadAverage().c_str());

  // A plain copy, of its own for each measure.
  auto cp = [&]() -> double {
    std::remove(copied.c_str());
    sync();
    auto t0 = std::chrono::steady_clock::now();
    platform::ProcessResult r = platform::RunProcess({"cp", source, copied});
    sync();
    return r.exitCode == 0 ? Seconds(t0) : -1;
  };

  // Through the store: the image written in 1 MiB pieces (as producers hand them over) and the
  // directory appended; then, for the read back, copied out again.
  PackageStore store;
  const std::wstring name = platform::Utf8ToWide(work) + L"\\extracted.bin";
  const std::string extracted = platform::NativePath(CString(name.c_str()));
  auto write = [&]() -> double {
    FreshStore(store, work);
    std::vector<char> chunk(1 << 20);
    auto t0 = std::chrono::steady_clock::now();
    FILE* in = std::fopen(source.c_str(), "rb");
    if (!in) return -1;
    bool ok = true;
    size_t n;
    while (ok && (n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) ok = store.Write(name, chunk.data(), 1, n);
    std::fclose(in);
    ok = ok && store.WriteDirectory();
    sync();
    return ok ? Seconds(t0) : -1;
  };
  bool same = true;
  auto readBack = [&]() -> double {
    std::remove(extracted.c_str());
    sync();
    auto t0 = std::chrono::steady_clock::now();
    bool ok = store.Open(nullptr, "rb") && store.ExtractImage(name);
    store.Close();
    sync();
    double seconds = Seconds(t0);
    same = same && ok && SameFiles(source, extracted);
    return ok ? seconds : -1;
  };

  Pairs w = RunPairs(pairs, write, cp);
  PrintPairs("store write + directory against cp", "store write + directory", "cp", w);
  // The store of the last write is read back.
  Pairs r = RunPairs(pairs, readBack, cp);
  PrintPairs("store read back against cp", "store read back", "cp", r);
  std::printf("read back identical     %s\n%s\n", same ? "yes" : "NO", LoadAverage().c_str());
  store.Reset();
  if (argc <= 2) platform::RemoveTree(CString(platform::Utf8ToWide(work).c_str()));
  return w.Ok && r.Ok && same ? 0 : 1;
}
