// Benchmark (not a test): builds an FBF file holding 256 MiB of images (four images, one of an
// odd size) from a BLF into the image store — parse, headers with the images' XOR checksums, the
// data dump and the store's directory — and compares the time with `cp` of the same image files,
// in pairs of runs. Usage: plinthor_fbf_bench [MiB] [work folder] [--pairs N]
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
#include "plinthor/blf/blf_parser.h"
#include "plinthor/fbf/fbf_file.h"
#include "plinthor/store/package_store.h"
#include "plinthor/util/file_utils.h"

// Writes four images and a BLF that lists them, then lets RunPairs alternate two timed closures
// over the same files: `fbf` builds into the image store, `cp` copies them. Both end with a sync
// inside the clock, so each pays for getting its data to disk. The exit status is 0 only when each
// run succeeded and each FBF had the expected length.
int main(int argc, char** argv) {
  const int pairs = TakePairs(argc, argv);
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  std::string work = argc > 2 ? argv[2] : platform::WideToUtf8(platform::MakeTempFolder(L"fbfbench").view());
  const size_t total = mib << 20;
  // The offsets cancel, so the sum stays at `total`: for 256 MiB the sizes are 67107864, 67108864,
  // 67108864 and 67109864 bytes.
  const size_t sizes[4] = {total / 4 - 1000, total / 4, total / 4, total / 4 + 1000};
  std::string blf =
      "[BLF_Version]\nBlf_Version_Number = V2.0.0\n[Flash_Properties]\nFlash_Family = eMMC\n"
      "Spare_Area_Size = 0\nData_Area_Size = 512\n[TIM_Configuration]\nNumber_of_Images = 4\n"
      "Number_of_Keys = 0\nProcessor_Type = Zelk1822\nVersion = 0x00030400\nTrusted = 0\n[Image_List]\n";
  std::vector<std::string> images;
  for (int i = 0; i < 4; ++i) {
    std::string name = "img" + std::to_string(i) + ".bin", p = std::to_string(i + 1) + "_Image_";
    images.push_back(work + "/" + name);
    WriteImage(images.back(), sizes[i], uint32_t(i + 1));
    char id[16];
    std::snprintf(id, sizeof id, "0x494D47%02X", 0x30 + i);
    blf += p + "Enable = 1\n" + p + "Image_ID = " + id + "\n" + p + "Path = " + name + "\n" + p +
           "Flash_Entry_Address = " + std::to_string(0x1000000 * (i + 1)) + "\n" + p + "Type = RAW\n";
  }
  const std::string blfPath = work + "/bench.blf";
  {
    FILE* f = std::fopen(blfPath.c_str(), "wb");
    std::fwrite(blf.data(), 1, blf.size(), f);
    std::fclose(f);
  }
  // Puts the generated images on disk now, so their writeback isn't charged to the first timed
  // run.
  sync();
  std::printf("images %zu MiB in 4 files; %s\n", mib, LoadAverage().c_str());

  auto cp = [&]() -> double {
    // Old copies are deleted and synced before the clock starts, so cp creates new files each
    // time.
    for (const std::string& image : images) std::remove((image + ".copy").c_str());
    sync();
    auto t0 = std::chrono::steady_clock::now();
    for (const std::string& image : images)
      if (platform::RunProcess({"cp", image, image + ".copy"}).exitCode != 0) return -1;
    sync();
    return Seconds(t0);
  };

  const std::wstring folder = platform::Utf8ToWide(work) + L"\\temp";
  CreateFolder(folder);
  const std::wstring name = folder + L"\\FBF_h.bin";
  uint64_t expect = 4 + 4096;
  // Each image is rounded up to whole 4096-byte blocks: 67107864 bytes take 16384 blocks, 67109864
  // take 16385. With the default 256 MiB, `expect` ends at 268443652.
  for (size_t s : sizes) expect += (s + 4095) / 4096 * 4096;
  bool lengthOk = true;
  auto fbf = [&]() -> double {
    PackageStore& store = GetPackageStore();
    FreshStore(store, work);
    // The builder's progress lines are not the benchmark's output.
    std::fflush(stdout);
    // Keeps the real standard output on a second descriptor, so it can be put back on descriptor 1
    // after the build.
    const int saved = dup(1);
    if (!std::freopen("/dev/null", "w", stdout)) return -1;
    auto t0 = std::chrono::steady_clock::now();
    bool ok = false;
    {
      // The block makes the destructors of parser and file count in the measured time. The parser
      // is declared first and so outlives `file`, which is given a pointer to its images.
      CBlfParser parser;
      std::wstring path = platform::Utf8ToWide(blfPath);
      ok = parser.ParseBlfFile(path, true, false, false);
      std::list<CFlasherBinary*> binaries;
      CFBF_File file(path, false);
      ok = ok && file.LoadDeviceConfig(binaries, &parser.GetTimDescriptor().GetImages(), parser.GetEraseOnlyAreas(),
                                       0, 0, 0, 0, 0xFFFFFFFF, 0);
      ok = ok && file.BuildHeaders(binaries) != 0 && file.DumpToFbfFile(name, L"DFBF", 1);
      ok = ok && store.WriteDirectory();
    }
    sync();
    double seconds = Seconds(t0);
    // Buffered builder lines must drain to /dev/null before descriptor 1 is restored, or they
    // would appear in the benchmark's output.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    // Read before Reset empties the store; one wrong length keeps the flag false for all later
    // runs.
    lengthOk = lengthOk && store.GetImageSize(name) == expect;
    store.Reset();
    return ok ? seconds : -1;
  };

  Pairs p = RunPairs(pairs, fbf, cp);
  PrintPairs("FBF into the store against cp of the images", "FBF into the store", "cp of the images", p);
  std::printf("FBF length as expected   %s\n%s\n", lengthOk ? "yes" : "NO", LoadAverage().c_str());
  // TakePairs has already removed its option from argc, so only a work folder named by the caller
  // is kept.
  if (argc <= 2) platform::RemoveTree(CString(platform::Utf8ToWide(work).c_str()));
  return p.Ok && lengthOk ? 0 : 1;
}
