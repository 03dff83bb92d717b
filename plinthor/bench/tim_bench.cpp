// Not a test: times .lzma compression against lzma_alone with the same settings, and a
// whole-file bsdiff patch against Debian's bsdiff, on generated images (see bench/README).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "bench_support.h"
#include "platform/utf.h"
#include "plinthor/tim/bsdiff_patch.h"
#include "plinthor/tim/lzma_file.h"

namespace {

// Firmware-like data: random stretches, text, repeats of earlier data and zero fill.
std::string Mixed(size_t size, uint32_t seed) {
  // The standard fixes the sequence of mt19937, so a size and seed give the same bytes on every
  // run and both programs can be measured on data that does not change.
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
      // The start lies below size - 2048 and the length is at most 2047, so the copy comes whole
      // from data already written. With 4096 bytes or fewer there is too little to repeat, and
      // zero fill is added instead.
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
  // The last stretch may run past the wanted size; this cuts it off.
  out.resize(size);
  return out;
}

// Returns a changed copy of the same length: each round inserts 4096 bytes and erases 4096. The
// erase starts below size - 8192, so it finds its full length; the text must be longer than 8192
// bytes for that modulus to hold.
std::string Edit(std::string s, uint32_t seed) {
  std::mt19937 rng(seed);
  // The XOR value is 1 to 255, never 0, so each hit changes its byte.
  for (int i = 0; i < 2000; ++i) s[rng() % s.size()] ^= char(1 + rng() % 255);
  for (int i = 0; i < 20; ++i) {
    size_t at = rng() % s.size();
    s.insert(at, Mixed(4096, seed + i));
    s.erase(rng() % (s.size() - 8192), 4096);
  }
  return s;
}

// The stream is a temporary, destroyed at the end of the statement, so the file is closed before a
// timed run opens it.
void Write(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = TakePairs(argc, argv);
  size_t lzmaMiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  size_t diffMiB = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 32;
  std::string dir = argc > 3 ? argv[3] : "/tmp";
  bool same = true, ok = true;
  std::printf("%s\n", LoadAverage().c_str());

  // A size of 0 on the command line skips this half; the bsdiff half below works the same way.
  if (lzmaMiB) {
    std::string in = dir + "/tim_bench.bin", ours = dir + "/tim_bench.lzma", theirs = dir + "/tim_bench_alone.lzma";
    Write(in, Mixed(lzmaMiB << 20, 1));
    Pairs p = RunPairs(
        pairs,
        [&] {
          auto t0 = std::chrono::steady_clock::now();
          bool done = LzmaCompressFile(platform::Utf8ToWide(in).c_str(), platform::Utf8ToWide(ours).c_str());
          return done ? Seconds(t0) : -1;
        },
        [&] {
          // These switches must match the settings LzmaCompressFile uses, or the comparison of the
          // outputs below fails. The dictionary is 2^24 bytes, 16 MiB.
          std::string cmd =
              "lzma_alone e " + in + " " + theirs + " -a1 -d24 -fb32 -mc32 -lc3 -lp0 -pb2 -mfbt4 -mt1 >/dev/null";
          auto t0 = std::chrono::steady_clock::now();
          // The time includes starting the shell and the program; -1 stands for a run that failed.
          return std::system(cmd.c_str()) == 0 ? Seconds(t0) : -1;
        });
    bool equal = Read(ours) == Read(theirs);
    same = same && equal;
    ok = ok && p.Ok;
    char what[160];
    std::snprintf(what, sizeof what, ".lzma of %zu MiB against lzma_alone, %zu -> %zu bytes, %s", lzmaMiB,
                  size_t(lzmaMiB << 20), Read(ours).size(), equal ? "identical output" : "OUTPUT DIFFERS");
    PrintPairs(what, "ours", "lzma_alone", p);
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
    Pairs p = RunPairs(
        pairs,
        [&] {
          auto t0 = std::chrono::steady_clock::now();
          return MakeBsdiffPatch(ours.c_str(), oldPath.c_str(), newPath.c_str()) == 0 ? Seconds(t0) : -1;
        },
        [&] {
          std::string cmd = "bsdiff " + oldPath + " " + newPath + " " + theirs;
          auto t0 = std::chrono::steady_clock::now();
          return std::system(cmd.c_str()) == 0 ? Seconds(t0) : -1;
        });
    std::string patch = Read(ours);
    // Our patch has eight more header bytes, at offsets 32 to 39, which are cut out before
    // comparing. The size test comes first because substr(40) throws on a shorter text.
    bool equal = patch.size() >= 40 && patch.substr(0, 32) + patch.substr(40) == Read(theirs);
    same = same && equal;
    ok = ok && p.Ok;
    char what[160];
    std::snprintf(what, sizeof what, "bsdiff of %zu MiB against Debian bsdiff, patch %zu bytes, %s", diffMiB,
                  patch.size(), equal ? "identical but for the old-size field" : "PATCH DIFFERS");
    PrintPairs(what, "ours", "Debian bsdiff", p);
    for (const std::string& path : {oldPath, newPath, ours, theirs}) std::remove(path.c_str());
  }
  std::printf("%s\n", LoadAverage().c_str());
  // Differing output fails the benchmark as much as a failed run does; the times have no influence
  // on the exit code.
  return same && ok ? 0 : 1;
}
