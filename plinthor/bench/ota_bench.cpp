// Not a test: a differential web/OTA fbf.bin of two generated images that differ in 1 %, timed
// and measured against Debian's bsdiff on the same pair (see bench/README).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench_support.h"
#include "platform/utf.h"
#include "plinthor/builder/package_builder.h"
#include "plinthor/store/package_store.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

namespace fs = std::filesystem;

// Firmware-like data: random stretches, repeats of earlier data and zero fill.
std::string Image(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(size + 4096);
  while (out.size() < size) {
    switch (rng() % 3) {
      case 0:
        for (int i = 0; i < 512; ++i) out.push_back(char(rng()));
        break;
      case 1:
        if (out.size() > 8192) {
          size_t from = rng() % (out.size() - 4096);
          out += out.substr(from, 1024 + rng() % 3072);
          break;
        }
        [[fallthrough]];
      default:
        out.append(128 + rng() % 1024, '\0');
    }
  }
  out.resize(size);
  return out;
}

// 1 % of the bytes rewritten, in runs of 256 bytes spread over the image.
std::string Changed(std::string s, uint32_t seed) {
  std::mt19937 rng(seed);
  const size_t runs = s.size() / 100 / 256;
  for (size_t r = 0; r < runs; ++r) {
    size_t at = rng() % (s.size() - 256);
    for (size_t i = 0; i < 256; ++i) s[at + i] = char(rng());
  }
  return s;
}

void Write(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

}  // namespace

int main(int argc, char** argv) {
  const int pairs = TakePairs(argc, argv);
  size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  // 4 MiB: 16 fragments of a 64 MiB image (an FBF device holds at most 30 entries).
  int32_t fragment = argc > 2 ? int32_t(std::strtol(argv[2], nullptr, 0)) : 0x400000;
  std::string dir = (argc > 3 ? argv[3] : "/tmp") + std::string("/ota_bench");
  bool window = !(argc > 4 && std::string(argv[4]) == "full");
  const std::string old = Image(mib << 20, 1), fresh = Changed(old, 2);
  std::fprintf(stderr, "images: 2 x %zu MiB, 1 %% changed; fragments of 0x%x bytes, %s search; %s\n", mib,
               unsigned(fragment), window ? "windowed" : "full", LoadAverage().c_str());

  // Each run starts from the two image folders alone.
  auto fresh_folders = [&] {
    fs::remove_all(dir);
    fs::create_directories(dir + "/old");
    fs::create_directories(dir + "/new");
    Write(dir + "/old/app.bin", old);
    Write(dir + "/new/app.bin", fresh);
  };
  uintmax_t fbf = 0, patch = 0;
  auto ours = [&]() -> double {
    fresh_folders();
    bool ok = false;
    auto t0 = std::chrono::steady_clock::now();
    {
      // The patch maker reports every fragment on standard output, kept in a log; the figures
      // go to standard error.
      std::fflush(stdout);
      if (!std::freopen((dir + "/patch.log").c_str(), "w", stdout)) return -1;
      CPackageBuilder builder(platform::Utf8ToWide(dir));
      std::wstring w = platform::Utf8ToWide(dir);
      try {
        ok = builder.DoBSDiffFBFMakefileforWebUpgrade((w + L"\\new\\app.bin").c_str(), L"", (w + L"\\old").c_str(),
                                                      (w + L"\\new").c_str(), fragment, 0x100000, window);
      } catch (const CPlinthorexception& e) {
        std::fprintf(stderr, "exception: %s\n", platform::WideToUtf8(e.GetText()).c_str());
      }
      GetPackageStore().Reset();
    }
    double seconds = Seconds(t0);
    std::fflush(stdout);
    if (!ok) {
      std::fprintf(stderr, "the differential fbf.bin failed; the end of its log:\n");
      std::string tail = "tail -5 " + dir + "/patch.log >&2";
      if (std::system(tail.c_str()) != 0) return -1;
      return -1;
    }
    fbf = fs::file_size(dir + "/fbf.bin");
    return seconds;
  };
  auto theirs = [&]() -> double {
    fresh_folders();
    auto t0 = std::chrono::steady_clock::now();
    std::string cmd = "bsdiff " + dir + "/old/app.bin " + dir + "/new/app.bin " + dir + "/bsdiff.patch";
    if (std::system(cmd.c_str()) != 0) return -1;
    double seconds = Seconds(t0);
    patch = fs::file_size(dir + "/bsdiff.patch");
    return seconds;
  };
  Pairs p = RunPairs(pairs, ours, theirs);
  // The table goes to standard error as well: standard output is the patch maker's log.
  PrintPairs("differential fbf.bin against Debian bsdiff on the same pair", "differential fbf.bin", "Debian bsdiff", p,
             stderr);
  std::fprintf(stderr, "sizes: fbf.bin %ju bytes, bsdiff patch %ju bytes, ratio %.3f\n%s\n", fbf, patch,
               patch ? double(fbf) / double(patch) : 0.0, LoadAverage().c_str());
  fs::remove_all(dir);
  return p.Ok ? 0 : 1;
}
