// Benchmark (not a test): writes a 256 MiB image into the image store from a file, reads it back
// out (ExtractImage, which copies through the store's reads), and compares the time with a plain
// `cp` of the same file. Usage: plinthor_store_bench [MiB] [work folder]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/utf.h"
#include "plinthor/store/package_store.h"
#include "plinthor/util/file_utils.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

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
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  std::string work = argc > 2 ? argv[2] : platform::WideToUtf8(platform::MakeTempFolder(L"storebench").view());
  const std::string source = work + "/image.bin", copied = work + "/copied.bin";
  const std::wstring folder = platform::Utf8ToWide(work) + L"\\temp";
  CreateFolder(folder);

  std::vector<char> chunk(1 << 20);
  {
    FILE* f = std::fopen(source.c_str(), "wb");
    uint32_t x = 1;
    for (size_t i = 0; i < mib; ++i) {
      for (size_t k = 0; k < chunk.size(); k += 4) {
        x = x * 1664525u + 1013904223u;
        std::memcpy(&chunk[k], &x, 4);
      }
      std::fwrite(chunk.data(), 1, chunk.size(), f);
    }
    std::fclose(f);
  }
  sync();

  // A plain copy.
  auto t0 = std::chrono::steady_clock::now();
  platform::ProcessResult cp = platform::RunProcess({"cp", source, copied});
  sync();
  double tCp = Seconds(t0);
  if (cp.exitCode != 0) return 1;

  // Through the store: the image written in 1 MiB pieces (as producers hand them over), the
  // directory appended, then the image copied out again.
  PackageStore store;
  store.Open(folder.c_str(), "wb");
  store.Close();
  store.Open(nullptr, "rb+");
  const std::wstring name = platform::Utf8ToWide(work) + L"\\extracted.bin";
  t0 = std::chrono::steady_clock::now();
  FILE* in = std::fopen(source.c_str(), "rb");
  size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) store.Write(name, chunk.data(), 1, n);
  std::fclose(in);
  store.WriteDirectory();
  sync();
  double tWrite = Seconds(t0);
  t0 = std::chrono::steady_clock::now();
  store.Open(nullptr, "rb");
  store.ExtractImage(name);
  store.Close();
  sync();
  double tRead = Seconds(t0);
  bool ok = SameFiles(source, platform::NativePath(CString(name.c_str())));

  std::printf("image %zu MiB\n", mib);
  std::printf("cp                      %.3f s\n", tCp);
  std::printf("store write + directory %.3f s\n", tWrite);
  std::printf("store read back         %.3f s\n", tRead);
  std::printf("store read back / cp    %.2f\n", tRead / tCp);
  std::printf("store total / cp        %.2f\n", (tWrite + tRead) / tCp);
  std::printf("read back identical     %s\n", ok ? "yes" : "NO");
  if (argc <= 2) platform::RemoveTree(CString(platform::Utf8ToWide(work).c_str()));
  return ok ? 0 : 1;
}
