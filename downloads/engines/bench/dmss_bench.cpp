// Benchmark of the image transfer (STREAM_WRITE windows) against the simulated module:
//   paced    the module takes bytes no faster than a 921600 baud line; the payload rate as a
//            share of the line rate (92160 bytes a second at 10 bits a byte);
//   unpaced  MiB/s, and CPU seconds per MiB of the engine (the module's thread left out).
// Both comm types. Usage: dmss_bench [paced KiB] [unpaced MiB]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "engines/dmss_downloader.h"
#include "platform/clock.h"
#include "sim/pty_module.h"
#include "sim/simport.h"

namespace {

// Measures how fast the download engine sends an image file to a simulated module. For each comm
// type, main calls Transfer once paced and once unpaced, each in its own program folder. Transfer
// writes the image, starts the module, opens the port and the image stream, then times only the
// sending and the close. Success also requires that the module holds as many bytes as were sent.
// Sink stands in for the owner window and discards the engine's messages.
class Sink : public platform::MessageTarget {
 public:
  // Called here, while Sink's own overrides are still in place; the base destructor would run
  // after they are gone.
  ~Sink() override { Retire(); }
  LRESULT DeliverSend(UINT, WPARAM, LPARAM) override { return 0; }
  bool DeliverPost(UINT, WPARAM, LPARAM) override { return true; }
};

// User plus system time of all threads in the process, so the simulated module's share is included
// and has to be subtracted.
double ProcessCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

struct Result {
  bool ok = false;
  double seconds = 0, engineCpu = 0;
  size_t bytes = 0;
};

Result Transfer(const std::string& folder, int commType, int baud, size_t size) {
  std::string image = folder + "/AMSS.mbn";
  {
    // The fixed seed gives the same image bytes in every run of a given size.
    std::mt19937 gen(7);
    std::vector<char> b(size);
    for (char& c : b) c = static_cast<char>(gen());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // engine reads it.
    std::ofstream(image, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
  }
  sim::ModuleConfig config;
  config.startMode = sim::ModuleMode::Streaming;
  sim::PtyOptions options;
  options.folder = folder;
  options.comNumber = 7;
  options.baud = baud;
  sim::PtyModule dev(config, options);
  Result r;
  if (!dev.Start()) return r;
  // Declared before the engine, so it is destroyed after it and the owner handle outlasts its
  // user.
  Sink sink;
  CDmssDownloader engine;
  engine.m_hOwner = sink.Handle();
  engine.m_nPortIndex = 1;
  engine.m_nComPort = 7;
  engine.m_nBaud = 921600;
  engine.m_nCommType = commType;
  engine.m_nPortKind = 1;
  engine.Set_Com_Params();
  DWORD block = 0;
  if (!engine.COM_PORT_OPEN() || !engine.Send_Stream_Cmd_Hello(10, 2, block) || !engine.Send_Stream_Cmd_Open_Multi_Image(0x05))
    return r;
  DmssFileSlot slot{L"AMSS", CString(CStringA(image.c_str())), static_cast<DWORD>(size), 1};
  engine.m_dwBytesTotal = static_cast<DWORD>(size);
  // Baselines are taken after the handshake, leaving image creation and port opening out of the
  // figures.
  double cpu0 = ProcessCpu(), sim0 = dev.cpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  r.ok = engine.Send_Mbn_File(slot, static_cast<int>(std::min<DWORD>(block, 1024))) && engine.Send_Stream_Cmd_Close(2);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // With 3.0 s used by the process and 1.2 s by the module, the engine is charged 1.8 s.
  r.engineCpu = (ProcessCpu() - cpu0) - (dev.cpuSeconds() - sim0);
  r.bytes = dev.module().held().images[0x05].size();
  // Only the length is compared, not the content.
  r.ok = r.ok && r.bytes == size;
  engine.COM_PORT_CLOSE();
  dev.Stop();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // The default 512 KiB is 524288 bytes, at least about 5.7 s at 92160 bytes a second.
  size_t pacedKiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
  size_t unpacedMiB = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 16;
  platform::SetClockScale(1);
  const double line = 921600 / 10.0;
  int failures = 0;
  for (int commType : {0, 1}) {
    const char* name = commType ? "threaded (comm type 1)" : "synchronous (comm type 0)";
    {
      sim::ScopedProgramFolder folder;
      Result r = Transfer(folder.native(), commType, 921600, pacedKiB * 1024);
      if (!r.ok) ++failures;
      double rate = r.bytes / r.seconds;
      std::printf("%s, paced at 921600 baud: %zu bytes in %.2f s = %.0f B/s payload, %.1f %% of the line rate%s\n", name,
                  r.bytes, r.seconds, rate, 100.0 * rate / line, r.ok ? "" : " (FAILED)");
    }
    {
      sim::ScopedProgramFolder folder;
      // Baud 0 lifts only the module's pacing; the engine is still set to 921600.
      Result r = Transfer(folder.native(), commType, 0, unpacedMiB * 1024 * 1024);
      if (!r.ok) ++failures;
      double mib = r.bytes / (1024.0 * 1024.0);
      std::printf("%s, unpaced: %.0f MiB in %.2f s = %.2f MiB/s, engine CPU %.3f s per MiB%s\n", name, mib, r.seconds,
                  mib / r.seconds, r.engineCpu / mib, r.ok ? "" : " (FAILED)");
    }
  }
  return failures ? 1 : 0;
}
