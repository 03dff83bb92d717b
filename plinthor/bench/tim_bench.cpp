// Not a test: times .lzma compression against lzma_alone with the same settings, and a
// whole-file bsdiff patch against Debian's bsdiff, on generated images (see bench/README).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "platform/utf.h"
#include "plinthor/tim/bsdiff_patch.h"
#include "plinthor/tim/lzma_file.h"

namespace {

// Firmware-like data: random stretches, text, repeats of earlier data and zero fill.
std::string Mixed(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(size);
  static const char* kWords[] = {"image ", "flash ", "0x4D4D4308 ", "TIMH ", "partition ", "\r\n", "block "};
  while (out.size() < size) {
    switch (rng() % 4) {
      case 0:
        for (int i = 0; i < 256; ++i) out.push_back(char(rng()));
        break;
      case 1:
        for (int i = 0; i < 32; ++i) out += kWords[rng() % 7];
        break;
      case 2:
        if (out.size() > 4096) {
          size_t from = rng() % (out.size() - 2048);
          out += out.substr(from, 512 + rng() % 1536);
          break;
        }
        [[fallthrough]];
      default:
        out.append(64 + rng() % 512, '\0');
    }
  }
  out.resize(size);
  return out;
}

std::string Edit(std::string s, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int i = 0; i < 2000; ++i) s[rng() % s.size()] ^= char(1 + rng() % 255);
  for (int i = 0; i < 20; ++i) {
    size_t at = rng() % s.size();
    s.insert(at, Mixed(4096, seed + i));
    s.erase(rng() % (s.size() - 8192), 4096);
  }
  return s;
}

void Write(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

template <typename F>
double Seconds(F f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  size_t lzmaMiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  size_t diffMiB = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 32;
  std::string dir = argc > 3 ? argv[3] : "/tmp";
  bool same = true;

  if (lzmaMiB) {
    std::string in = dir + "/tim_bench.bin", ours = dir + "/tim_bench.lzma", theirs = dir + "/tim_bench_alone.lzma";
    Write(in, Mixed(lzmaMiB << 20, 1));
    double tOurs = Seconds([&] {
      LzmaCompressFile(platform::Utf8ToWide(in).c_str(), platform::Utf8ToWide(ours).c_str());
    });
    std::string cmd = "lzma_alone e " + in + " " + theirs + " -a1 -d24 -fb32 -mc32 -lc3 -lp0 -pb2 -mfbt4 -mt1 >/dev/null";
    double tAlone = Seconds([&] { (void)std::system(cmd.c_str()); });
    bool equal = Read(ours) == Read(theirs);
    same = same && equal;
    std::printf(".lzma of %zu MiB: ours %.2f s, lzma_alone %.2f s, ratio %.2f, %zu -> %zu bytes, %s\n", lzmaMiB, tOurs,
                tAlone, tOurs / tAlone, size_t(lzmaMiB << 20), Read(ours).size(),
                equal ? "identical output" : "OUTPUT DIFFERS");
    std::remove(in.c_str());
    std::remove(ours.c_str());
    std::remove(theirs.c_str());
  }
  if (diffMiB) {
    std::string oldPath = dir + "/tim_bench_old", newPath = dir + "/tim_bench_new";
    std::string ours = dir + "/tim_bench_p40", theirs = dir + "/tim_bench_ref";
    std::string old = Mixed(diffMiB << 20, 2);
    Write(oldPath, old);
    Write(newPath, Edit(old, 3));
    double tOurs = Seconds([&] { MakeBsdiffPatch(ours.c_str(), oldPath.c_str(), newPath.c_str()); });
    std::string cmd = "bsdiff " + oldPath + " " + newPath + " " + theirs;
    double tTheirs = Seconds([&] { (void)std::system(cmd.c_str()); });
    std::string patch = Read(ours);
    bool equal = patch.size() >= 40 && patch.substr(0, 32) + patch.substr(40) == Read(theirs);
    same = same && equal;
    std::printf("bsdiff of %zu MiB: ours %.2f s, Debian bsdiff %.2f s, ratio %.2f, patch %zu bytes, %s\n", diffMiB,
                tOurs, tTheirs, tOurs / tTheirs, patch.size(),
                equal ? "identical but for the old-size field" : "PATCH DIFFERS");
    for (const std::string& p : {oldPath, newPath, ours, theirs}) std::remove(p.c_str());
  }
  return same ? 0 : 1;
}
