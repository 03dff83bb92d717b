// Benchmark (not a test): prepares a download (the whole road: BLF, checks, DKB TIM, TIM, FBF
// files and their NTIM into the image store, the record filled) of a BLF whose images hold the
// given MiB, and compares wall time and peak memory with `cp` of the same image files. Each
// size runs in a child process of its own, so its peak resident memory is its own.
// Each size runs N pairs of the two, the order alternating.
// Usage: plinthor_road_bench [MiB ...] [--folder DIR] [--pairs N]     (default: 128 512, 3 pairs)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/paths.h"
#include "platform/utf.h"
#include "plinthor/builder/package_builder.h"
#include "plinthor/util/plinthor_exception.h"

namespace {

struct Run {
  bool ok = false;
  double seconds = 0;
  long peakKiB = 0;
};

// Waits until what lies under `folder` is on the disk: every file and folder in it is synced.
// Each side of a pair ends with this over the whole bench folder, so each waits for the writeback
// of its own output (what the other side left there was synced before) and neither for the dirty
// data of other programs on the machine, as a global sync() would. On tmpfs it costs nothing.
bool SyncTree(const std::string& folder) {
  bool ok = true;
  auto syncOne = [&ok](const std::filesystem::path& p, bool directory) {
    int fd = ::open(p.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) ok = false;
    if (fd >= 0) ::close(fd);
  };
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink()) continue;
    if (it->is_regular_file()) syncOne(it->path(), false);
    else if (it->is_directory()) syncOne(it->path(), true);
  }
  syncOne(folder, true);
  return ok && !ec;
}

// Runs `body` in a child: its exit status, its peak RSS, and the seconds it reports (the time
// of its work with its written data synced; what it tears down afterwards is left out).
template <class Body>
Run InChild(Body body) {
  std::fflush(stdout);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    double seconds = -1;
    int rc = body(seconds);
    if (write(pipeFds[1], &seconds, sizeof seconds) != sizeof seconds) rc = 1;
    _exit(rc);
  }
  close(pipeFds[1]);
  Run r;
  double seconds = -1;
  if (read(pipeFds[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1;
  close(pipeFds[0]);
  int status = 0;
  struct rusage usage {};
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && seconds >= 0;
    r.seconds = seconds;
    r.peakKiB = usage.ru_maxrss;
  }
  return r;
}

// A NAND BLF of the two-stage platforms: the TIM, a small boot loader in TIM 1 and four images
// of `mib` MiB in all (one of an odd size).
std::vector<std::string> WriteBlf(const std::string& folder, size_t mib) {
  const size_t total = mib << 20;
  const size_t sizes[4] = {total / 4 - 1000, total / 4, total / 4, total / 4 + 1000};
  std::string images =
      "1_Image_Enable = 1\n1_Image_Tim_Included = 1\n1_Image_Image_ID = 0x54494D48\n1_Image_ID_Name = TIMH\n"
      "1_Image_Path = TIM.bin\n1_Image_Flash_Entry_Address = 0x0\n1_Image_Type = RAW\n"
      "1_Image_Hash_Algorithm_ID = SHA-256\n"
      "2_Image_Enable = 1\n2_Image_Tim_Included = 1\n2_Image_Image_ID = 0x4F424D49\n2_Image_ID_Name = OBMI\n"
      "2_Image_Path = obm.bin\n2_Image_Flash_Entry_Address = 0x40000\n2_Image_Load_Address = 0xD1000000\n"
      "2_Image_Type = RAW\n2_Image_Hash_Algorithm_ID = SHA-256\n";
  std::vector<std::string> files;
  WriteImage(folder + "/obm.bin", 64 << 10, 7);
  files.push_back(folder + "/obm.bin");
  for (int i = 0; i < 4; ++i) {
    const std::string name = "img" + std::to_string(i) + ".bin", p = std::to_string(i + 3) + "_Image_";
    files.push_back(folder + "/" + name);
    WriteImage(files.back(), sizes[i], uint32_t(i + 1));
    char id[16];
    std::snprintf(id, sizeof id, "0x494D47%02X", 0x30 + i);
    images += p + "Enable = 1\n" + p + "Tim_Included = 0\n" + p + "Image_ID = " + id + "\n" + p + "ID_Name = IMG" +
              std::to_string(i) + "\n" + p + "Path = " + name + "\n" + p + "Flash_Entry_Address = " +
              std::to_string(0x10000000u * uint32_t(i + 1)) + "\n" + p + "Type = RAW\n";
  }
  const std::string blf =
      "[BLF_Version]\nBlf_Version_Number = V2.0.0\n[Flash_Properties]\nFlash_Block_Size = 0x40000\n"
      "Flash_Family = NAND\nSpare_Area_Size = 64\nData_Area_Size = 2048\nFBF_Sector_Size = 2048\n"
      "[Flash_Options]\nErase_All_Flash = 0\nReset_BBT = 0\n[TIM_Configuration]\nNumber_of_Images = 6\n"
      "Number_of_Keys = 0\nBoot_Flash_Signature = 0x4E414E08\nProcessor_Type = Zelk1802\n"
      "OEM_UniqueID = 0x12345678\nIssue_Date = 0x20261219\nVersion = 0x00030400\nTrusted = 0\n[Image_List]\n" +
      images;
  FILE* f = std::fopen((folder + "/bench.blf").c_str(), "wb");
  std::fwrite(blf.data(), 1, blf.size(), f);
  std::fclose(f);
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = TakePairs(argc, argv);
  std::vector<size_t> sizes;
  std::string base;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc) base = argv[++i];
    else sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  }
  if (sizes.empty()) sizes = {128, 512};
  bool allOk = true;
  std::printf("%s\n", LoadAverage().c_str());
  for (size_t mib : sizes) {
    const std::string work =
        base.empty() ? platform::WideToUtf8(platform::MakeTempFolder(L"roadbench").view()) : base + "/road" + std::to_string(mib);
    std::filesystem::create_directories(work + "/copy");
    const std::vector<std::string> files = WriteBlf(work, mib);
    sync();
    long cpPeak = 0, roadPeak = 0;
    // cp of the image files, in one process, as a user would copy them.
    auto cp = [&]() -> double {
      std::filesystem::remove_all(work + "/copy");
      std::filesystem::create_directories(work + "/copy");
      sync();
      Run run = InChild([&](double& seconds) {
        std::vector<std::string> args{"cp"};
        args.insert(args.end(), files.begin(), files.end());
        args.push_back(work + "/copy/");
        auto t0 = std::chrono::steady_clock::now();
        pid_t child = fork();
        if (child == 0) {
          std::vector<char*> argv;
          for (std::string& a : args) argv.push_back(a.data());
          argv.push_back(nullptr);
          execvp("cp", argv.data());
          _exit(127);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
          return 1;
        if (!SyncTree(work)) return 1;
        seconds = Seconds(t0);
        return 0;
      });
      cpPeak = std::max(cpPeak, run.peakKiB);
      return run.ok ? run.seconds : -1;
    };
    // The road as the download exports run it; its console lines are not the benchmark's.
    // Each side's output of its previous run is deleted just before its clock starts (outside
    // it, and synced), so both write into memory freed at the same moment. (In a VM that hands
    // free memory back to its host, memory freed long before is much slower to fill again: with
    // the road's store deleted at the end of its run and cp's copies just before cp's, cp alone
    // got the fast memory.)
    auto road = [&]() -> double {
      std::filesystem::remove_all(work + "/temp.kept");
      sync();
      Run run = InChild([&](double& seconds) {
        if (!std::freopen("/dev/null", "w", stdout)) return 1;
        try {
          CPackageBuilder b(platform::Utf8ToWide(work));
          InstanceParams* r = NewInstanceParams();
          b.CurrentRecord = r;
          b.ForDownload = true;
          // The work folders the builder has just made are on the disk before the clock starts,
          // as cp's empty target folder is.
          sync();
          auto t0 = std::chrono::steady_clock::now();
          bool ok = b.PreTempForDownload(platform::Utf8ToWide(work) + L"\\bench.blf") && b.Initilizeparameter();
          b.Reset();
          ok = SyncTree(work) && ok;
          seconds = Seconds(t0);
          // The store is kept until just before the next run, as cp's copies are (see below).
          std::error_code kept;
          std::filesystem::rename(work + "/temp", work + "/temp.kept", kept);
          ok = ok && r->FbfSetList->Count == 1;
          DeleteInstanceParams(r);
          return ok ? 0 : 1;
        } catch (const CPlinthorexception& e) {
          std::fprintf(stderr, "%s\n", platform::WideToUtf8(e.GetText()).c_str());
          return 1;
        }
      });
      roadPeak = std::max(roadPeak, run.peakKiB);
      return run.ok ? run.seconds : -1;
    };
    Pairs p = RunPairs(pairs, road, cp);
    allOk = allOk && p.Ok;
    char what[96];
    std::snprintf(what, sizeof what, "%zu MiB: the road against cp of the images", mib);
    PrintPairs(what, "road", "cp", p);
    std::printf("  peak memory: road %.1f MiB, cp %.1f MiB\n", roadPeak / 1024.0, cpPeak / 1024.0);
    if (base.empty()) platform::RemoveTree(CString(platform::Utf8ToWide(work).c_str()));
  }
  std::printf("%s\n", LoadAverage().c_str());
  return allOk ? 0 : 1;
}
