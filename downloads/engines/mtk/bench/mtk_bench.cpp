// Benchmark of the MediaTek road's flash (the flash library's download agent and image blocks,
// each awaited by the module's answer) against the stand-in libraries and the simulated module
// on a fixed port:
//   paced    the module takes bytes no faster than the 921600 baud line of baud code 1 (92160
//            bytes a second at 10 bits a byte): the payload rate as a share of the line rate,
//            beside the framing ceiling measured from the bytes on the line (payload / bytes the
//            module received): the most the road could reach on a line never idle. A paced
//            figure above the line rate or above its ceiling fails the benchmark;
//   unpaced  MiB/s of payload.
// The flash call (Flash_Download) is timed whole: connect, blocks, format answer and the end.
// Each figure over N runs (default 3) as min / median / max.
// Usage: mtk_bench [paced KiB] [unpaced MiB] [runs]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "engines/mtk_download.h"
#include "platform/clock.h"
#include "platform/message.h"
#include "platform/paths.h"
#include "sim/bench_figures.h"
#include "sim/mtk_module.h"
#include "sim/simport.h"

namespace {

constexpr int kCom = 9;
constexpr size_t kDaBytes = 64 * 1024;

class Sink : public platform::MessageTarget {
 public:
  ~Sink() override { Retire(); }
  LRESULT DeliverSend(UINT, WPARAM, LPARAM) override { return 0; }
  bool DeliverPost(UINT, WPARAM, LPARAM) override { return true; }
};

std::string Random(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string b(n, '\0');
  for (char& c : b) c = static_cast<char>(gen());
  return b;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Result {
  bool ok = false;
  double seconds = 0;
  size_t payload = 0;
  uint64_t wire = 0;
};

Result Flash(const sim::ScopedProgramFolder& folder, int baud, size_t imageBytes) {
  const std::string dir = folder.native();
  const char* out = std::getenv("SUITE_OUT");
  for (const char* lib : {"libbrom.so", "libMETA_DLL.so", "libMETA_APP.so", "libSLA_Challenge.so"})
    WriteFile(dir + "/" + lib, ReadFile(std::string(out ? out : SUITE_OUT_DIR) + "/" + lib));
  WriteFile(dir + "/ComPorts.ini", "[Discovery]\r\nAuto=0\r\n");
  const std::string da = Random(kDaBytes, 3), image = Random(imageBytes, 4);
  WriteFile(dir + "/MTK_AllInOne_DA.bin", da);
  platform::CreateFolder(folder.path() + L"\\fw");
  WriteFile(dir + "/fw/AB12R01A02_ROM.bin", image);
  WriteFile(dir + "/fw/scatter.txt", "VERSION 2\r\nROM ROM 2 AB12R01A02_ROM.bin\r\n");

  Result r;
  Sink sink;
  CMtkDownload engine;
  engine.SetMessageTarget(sink.Handle(), 1);
  engine.m_nBaudCode = 1;
  engine.m_nComPort = kCom;
  if (!engine.Load_DA_File(folder.path() + L"\\MTK_AllInOne_DA.bin") || !engine.Load_Scat(folder.path() + L"\\fw\\scatter.txt") ||
      !engine.Get_Bin_Module_Flash_Name() || !engine.Load_Bin()) {
    std::fprintf(stderr, "load: %s\n", CStringA(engine.LastError()).GetString());
    return r;
  }
  engine.Set_Debug_Log(false);
  sim::MtkModuleConfig config;
  config.folder = dir;
  config.comNumber = kCom;
  config.baud = baud;
  sim::MtkModule module(config);
  module.Start();
  for (int i = 0; i < 500 && module.currentCom() != kCom; ++i) platform::SleepMs(10);
  const uint64_t wire0 = module.bytesIn();
  const auto t0 = std::chrono::steady_clock::now();
  r.ok = engine.Flash_Download(0);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.wire = module.bytesIn() - wire0;
  auto regions = module.regions();
  r.ok = r.ok && regions["DA"] == da && regions["ROM"] == image;
  r.payload = da.size() + image.size();
  if (!r.ok) std::fprintf(stderr, "flash: %s\n", CStringA(engine.LastError()).GetString());
  module.Stop();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t pacedKiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
  const size_t unpacedMiB = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 16;
  const int runs = sim::Runs(argc, argv, 3);
  setenv("SUITE_CLOCK_SCALE", "1", 1);  // the libraries' own waits run on the real clock too
  platform::SetClockScale(1);
  const double line = 921600 / 10.0;
  sim::PacedFigures paced;
  sim::Figure unpaced;
  int failures = 0;
  for (int run = 0; run < runs; ++run) {
    {
      sim::ScopedProgramFolder folder;
      Result r = Flash(folder, 921600, pacedKiB * 1024 - kDaBytes);
      paced.Add(r.ok, static_cast<double>(r.payload), r.seconds, static_cast<double>(r.wire), line);
    }
    {
      sim::ScopedProgramFolder folder;
      Result r = Flash(folder, 0, unpacedMiB * 1024 * 1024 - kDaBytes);
      if (!r.ok) ++failures;
      unpaced.Add(r.payload / r.seconds / (1024.0 * 1024.0));
    }
  }
  std::printf("MediaTek flash, fixed port, paced at 921600 baud (%zu KiB): %s %% of the line rate (framing ceiling %s %%)\n",
              pacedKiB, paced.percent.Text().c_str(), paced.ceiling.Text("%.2f").c_str());
  failures += paced.failures;
  std::printf("MediaTek flash, fixed port, unpaced (%zu MiB): %s MiB/s\n", unpacedMiB, unpaced.Text("%.2f").c_str());
  std::printf("min / median / max of %d runs%s\n", runs, failures ? "; FAILED" : "");
  return failures ? 1 : 0;
}
