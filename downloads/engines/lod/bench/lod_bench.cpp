// Benchmark of the host-mode engine's firmware pass (blocks through the programmer's three RAM
// buffers and two command slots, then the FCS check and the end) against the simulated target:
//   paced    the target takes bytes no faster than a 921600 baud line (92160 bytes a second at
//            10 bits a byte): the payload rate as a share of the line rate, and as a share of
//            what the escaping and the packet framing allow (payload / bytes on the line);
//   unpaced  MiB/s of payload.
// The pass is timed from its status text to the run's end, less the run's closing 1 s pause; the
// platform clock runs at its real rate (scale 1) whatever SUITE_CLOCK_SCALE says, so that pause
// is the second taken off. A paced figure above the line rate or above what the framing allows
// fails the benchmark. Each figure over N runs (default 3) as min / median / max.
// Usage: lod_bench [paced KiB] [unpaced KiB] [runs]
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engines/download_messages.h"
#include "engines/lod_downloader.h"
#include "platform/clock.h"
#include "platform/message.h"
#include "sim/bench_figures.h"
#include "sim/pty_lod_target.h"
#include "sim/simport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Notes when the firmware pass starts and how many bytes the target had taken by then.
class Timer : public platform::MessageTarget {
 public:
  explicit Timer(sim::LodTarget& target) : target_(target) {}
  ~Timer() override { Retire(); }
  LRESULT DeliverSend(UINT message, WPARAM wparam, LPARAM) override {
    if (message == WM_DL_STATUS_TEXT && CString(reinterpret_cast<const wchar_t*>(wparam)) == L"Download fw file......") {
      start = Clock::now();
      bytesAtStart = target_.bytesIn();
    }
    return 0;
  }
  bool DeliverPost(UINT, WPARAM, LPARAM) override { return true; }
  Clock::time_point start;
  uint64_t bytesAtStart = 0;

 private:
  sim::LodTarget& target_;
};

void WriteLod(const std::string& path, const std::vector<uint32_t>& words, uint32_t base, const char* mode) {
  std::ofstream out(path, std::ios::binary);
  out << "#$MODE=" << mode << "\n";
  char line[16];
  for (size_t at = 0; at < words.size(); ++at) {
    if (at % kLodPhaseBufferDwords == 0) {
      std::snprintf(line, sizeof line, "@%08X\n", base + static_cast<uint32_t>(4 * at));
      out << line;
    }
    std::snprintf(line, sizeof line, "%08x\n", words[at]);
    out << line;
  }
  out << "#\n";
}

struct Result {
  bool ok = false;
  double seconds = 0;
  uint64_t payload = 0, wire = 0;
};

Result Transfer(const std::string& folder, int baud, size_t kib) {
  std::mt19937 gen(5);
  std::vector<uint32_t> fw(kib * 256);
  for (auto& w : fw) w = static_cast<uint32_t>(gen());
  WriteLod(folder + "/fw.lod", fw, 0x01C00000, "BENCH");
  mkdir((folder + "/ramrun").c_str(), 0755);
  WriteLod(folder + "/ramrun/RB.lod", std::vector<uint32_t>(512, 0x12345678), 0xA0000000, "BENCH");
  std::ofstream(folder + "/Params_Main.ini") << "[BENCH]\r\nramrun=RB\r\n";

  sim::PtyLodOptions options;
  options.folder = folder;
  options.comNumber = 9;
  options.baud = baud;
  sim::LodTargetConfig config;
  sim::PtyLodTarget dev(config, options);
  Result r;
  if (!dev.Start()) return r;
  dev.target().SetKeepWire(false);
  Timer timer(dev.target());
  CLodDownloader engine;
  engine.SetMessageTarget(timer.Handle(), 1);
  engine.m_nComPort = 9;
  engine.m_nBaud = 921600;
  CString win = CString(folder.c_str());
  win.Replace(L"/", L"\\");
  if (!engine.Load_Firmware(win + L"\\fw.lod", win)) {
    std::fprintf(stderr, "load: %s\n", CStringA(engine.LastError()).GetString());
    return r;
  }
  r.ok = engine.Run();
  if (!r.ok) std::fprintf(stderr, "run: %s\n", CStringA(engine.LastError()).GetString());
  r.seconds = std::chrono::duration<double>(Clock::now() - timer.start).count() - 1.0;
  r.payload = fw.size() * 4;
  r.wire = dev.target().bytesIn() - timer.bytesAtStart;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  size_t pacedKib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
  size_t unpacedKib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 4096;
  const int runs = sim::Runs(argc, argv, 3);
  platform::SetClockScale(1);  // the closing pause taken off below is one real second
  const double line = 921600 / 10.0;
  sim::PacedFigures paced;
  sim::Figure share, unpaced;
  int failures = 0;
  for (int run = 0; run < runs; ++run) {
    {
      sim::ScopedProgramFolder folder;
      Result p = Transfer(folder.native(), 921600, pacedKib);
      const double payload = static_cast<double>(p.payload), wire = static_cast<double>(p.wire);
      paced.Add(p.ok, payload, p.seconds, wire, line);
      share.Add(100.0 * (payload / p.seconds / line) / (payload / wire));
    }
    {
      sim::ScopedProgramFolder folder;
      Result u = Transfer(folder.native(), 0, unpacedKib);
      if (!u.ok) ++failures;
      unpaced.Add(u.payload / u.seconds / 1048576.0);
    }
  }
  std::printf("paced 921600 (%zu KiB): %s %% of the line; escaping and framing allow %s %%, so %s %% of what they allow\n",
              pacedKib, paced.percent.Text().c_str(), paced.ceiling.Text().c_str(), share.Text().c_str());
  failures += paced.failures;
  std::printf("unpaced (%zu KiB): %s MiB/s payload\n", unpacedKib, unpaced.Text("%.2f").c_str());
  std::printf("min / median / max of %d runs%s\n", runs, failures ? "; FAILED" : "");
  return failures ? 1 : 0;
}
