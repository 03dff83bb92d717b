// Benchmark of the two transfer roads of the DMSS engine against the simulated module:
//   write-32  the HEX programmer (Send_Hex_File: windows of write 32-bit frames, each window's
//             ACKs collected once the next window's frames are written, then GO) into a module
//             in download mode;
//   stream    an image (Send_Mbn_File: STREAM_WRITE windows awaited by their reply frames) into
//             a module in streaming mode.
// Each road over both comm types:
//   paced    the module takes bytes no faster than a 921600 baud line; the payload rate as a
//            share of the line rate (92160 bytes a second at 10 bits a byte), beside the framing
//            ceiling measured from the bytes on the line (payload / bytes the module took): the
//            most the road could reach on a line never idle. A paced figure above the line rate
//            or above its ceiling fails the benchmark;
//   unpaced  MiB/s, and CPU seconds per MiB of the engine (the module's threads left out).
// Each figure over N runs (default 3) as min / median / max.
// Usage: dmss_bench [paced KiB] [unpaced MiB] [runs]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engines/dmss_downloader.h"
#include "platform/clock.h"
#include "sim/bench_figures.h"
#include "sim/pty_module.h"
#include "sim/simport.h"

namespace {

class Sink : public platform::MessageTarget {
 public:
  ~Sink() override { Retire(); }
  LRESULT DeliverSend(UINT, WPARAM, LPARAM) override { return 0; }
  bool DeliverPost(UINT, WPARAM, LPARAM) override { return true; }
};

double ProcessCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

enum class Road { Write32, Stream };

struct Result {
  bool ok = false;
  double seconds = 0, engineCpu = 0;
  size_t bytes = 0;
  uint64_t wire = 0;  // bytes the module took during the transfer
};

std::vector<char> Payload(size_t size) {
  std::mt19937 gen(7);
  std::vector<char> b(size);
  for (char& c : b) c = static_cast<char>(gen());
  return b;
}

// Intel HEX of `data` at `base`: 32-byte data records, an extended linear address record at
// every 64 KiB, the start address record and the end record.
void WriteHex(const std::string& path, const std::vector<char>& data, uint32_t base) {
  std::ofstream out(path, std::ios::binary);
  auto record = [&out](int type, uint16_t offset, const unsigned char* bytes, size_t n) {
    unsigned sum = static_cast<unsigned>(n) + (offset >> 8) + (offset & 0xFF) + static_cast<unsigned>(type);
    char text[16];
    std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(n), offset, type);
    out << text;
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(text, sizeof text, "%02X", bytes[i]);
      out << text;
      sum += bytes[i];
    }
    std::snprintf(text, sizeof text, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    out << text;
  };
  uint32_t high = 0xFFFFFFFF;
  for (size_t at = 0; at < data.size(); at += 32) {
    uint32_t address = base + static_cast<uint32_t>(at);
    if ((address >> 16) != high) {
      high = address >> 16;
      unsigned char h[2] = {static_cast<unsigned char>(high >> 8), static_cast<unsigned char>(high)};
      record(4, 0, h, 2);
    }
    size_t n = std::min<size_t>(32, data.size() - at);
    record(0, static_cast<uint16_t>(address & 0xFFFF), reinterpret_cast<const unsigned char*>(data.data() + at), n);
  }
  unsigned char start[4] = {static_cast<unsigned char>(base >> 24), static_cast<unsigned char>(base >> 16),
                            static_cast<unsigned char>(base >> 8), static_cast<unsigned char>(base)};
  record(5, 0, start, 4);
  record(1, 0, nullptr, 0);
}

Result Transfer(const std::string& folder, Road road, int commType, int baud, size_t size) {
  constexpr uint32_t kBase = 0x2A000000;
  std::vector<char> data = Payload(size);
  std::string file = folder + (road == Road::Write32 ? "/EPROG.hex" : "/AMSS.mbn");
  if (road == Road::Write32) {
    WriteHex(file, data, kBase);
  } else {
    std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  sim::ModuleConfig config;
  config.startMode = road == Road::Write32 ? sim::ModuleMode::Download : sim::ModuleMode::Streaming;
  sim::PtyOptions options;
  options.folder = folder;
  options.comNumber = 7;
  options.baud = baud;
  sim::PtyModule dev(config, options);
  Result r;
  if (!dev.Start()) return r;
  Sink sink;
  CDmssDownloader engine;
  engine.m_hOwner = sink.Handle();
  engine.m_nPortIndex = 1;
  engine.m_nComPort = 7;
  engine.m_nBaud = 921600;
  engine.m_nCommType = commType;
  engine.m_nPortKind = 1;
  engine.Set_Com_Params();
  if (!engine.COM_PORT_OPEN()) return r;
  DWORD block = 0;
  if (road == Road::Stream && (!engine.Send_Stream_Cmd_Hello(10, 2, block) || !engine.Send_Stream_Cmd_Open_Multi_Image(0x05)))
    return r;
  DmssFileSlot slot{road == Road::Write32 ? L"EPROG" : L"AMSS", CString(CStringA(file.c_str())), 0, 1};
  engine.Get_File_Size(slot.path, slot.size);
  engine.m_dwBytesTotal = slot.size;
  double cpu0 = ProcessCpu(), sim0 = dev.cpuSeconds();
  const uint64_t wire0 = dev.bytesIn();
  auto t0 = std::chrono::steady_clock::now();
  if (road == Road::Write32) {
    r.ok = engine.Send_Hex_File(slot, 0x3F9);  // the write size 0x1000 limited as the run limits it
  } else {
    r.ok = engine.Send_Mbn_File(slot, static_cast<int>(std::min<DWORD>(block, 1024))) && engine.Send_Stream_Cmd_Close(2);
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.engineCpu = (ProcessCpu() - cpu0) - (dev.cpuSeconds() - sim0);
  r.wire = dev.bytesIn() - wire0;
  sim::DmssModule::Held held = dev.module().held();
  const std::vector<uint8_t>& got = road == Road::Write32 ? held.programmer : held.images[0x05];
  r.bytes = got.size();
  r.ok = r.ok && r.bytes == size && std::equal(got.begin(), got.end(), reinterpret_cast<const uint8_t*>(data.data()));
  if (!r.ok) std::fprintf(stderr, "  %s\n", CStringA(engine.m_strLastError).GetString());
  engine.COM_PORT_CLOSE();
  dev.Stop();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  size_t pacedKiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
  size_t unpacedMiB = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 16;
  const int runs = sim::Runs(argc, argv, 3);
  platform::SetClockScale(1);
  const double line = 921600 / 10.0;
  int failures = 0;
  for (Road road : {Road::Write32, Road::Stream}) {
    const char* roadName = road == Road::Write32 ? "write-32 road" : "stream road";
    for (int commType : {0, 1}) {
      const char* name = commType ? "threaded (comm type 1)" : "synchronous (comm type 0)";
      sim::PacedFigures paced;
      sim::Figure unpaced, cpu;
      for (int run = 0; run < runs; ++run) {
        {
          sim::ScopedProgramFolder folder;
          Result r = Transfer(folder.native(), road, commType, 921600, pacedKiB * 1024);
          paced.Add(r.ok, static_cast<double>(r.bytes), r.seconds, static_cast<double>(r.wire), line);
        }
        {
          sim::ScopedProgramFolder folder;
          Result r = Transfer(folder.native(), road, commType, 0, unpacedMiB * 1024 * 1024);
          if (!r.ok) ++failures;
          const double mib = r.bytes / (1024.0 * 1024.0);
          unpaced.Add(mib / r.seconds);
          cpu.Add(r.engineCpu / mib);
        }
      }
      std::printf("%s, %s, paced at 921600 baud (%zu KiB): %s %% of the line rate (framing ceiling %s %%)\n", roadName,
                  name, pacedKiB, paced.percent.Text().c_str(), paced.ceiling.Text("%.2f").c_str());
      std::printf("%s, %s, unpaced (%zu MiB): %s MiB/s, engine CPU %s s per MiB\n", roadName, name, unpacedMiB,
                  unpaced.Text("%.2f").c_str(), cpu.Text("%.3f").c_str());
      failures += paced.failures;
      std::fflush(stdout);
    }
  }
  std::printf("min / median / max of %d runs%s\n", runs, failures ? "; FAILED" : "");
  return failures ? 1 : 0;
}
