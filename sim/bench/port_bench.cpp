// port_bench: what the threaded port classes cost.
//
//   port_bench [idle-seconds [mebibytes [runs]]]     (defaults 10, 16 and 3)
//
// 1. Six open, idle ports (two each of CComportClass, CComPort and CComThrPort) on simulated
//    devices: CPU time of the whole process over the idle period, as a share of one core; once
//    as the pages use them, once with a text listener, so that four readers watch modem lines
//    (the simulated lines tell a watching reader of changes, as a USB serial driver does through
//    TIOCMIWAIT). Over N runs as min / median / max.
// 2. A transfer of the given size through a pseudo terminal, each way, through CComPort and
//    CComThrPort: bytes per second and CPU seconds per MiB (the simulator's side included).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serial/com_port.h"
#include "serial/com_thr_port.h"
#include "serial/comport_class.h"
#include "sim/bench_figures.h"
#include "sim/simport.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpu_seconds() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string payload(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 0x9E3779B9u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

struct Meter {
  Clock::time_point t0 = Clock::now();
  double c0 = cpu_seconds();
  void report(const char* what, size_t bytes) const {
    const double wall = seconds_since(t0), cpu = cpu_seconds() - c0;
    const double mib = static_cast<double>(bytes) / (1 << 20);
    std::printf("%-34s %8.2f MiB in %6.3f s: %8.2f MB/s, %.4f CPU s/MiB\n", what, mib, wall,
                static_cast<double>(bytes) / wall / 1e6, cpu / mib);
  }
};

// The share of one core the six idle ports take, in per cent.
double idle(double secondsIdle, bool listen) {
  std::vector<std::unique_ptr<sim::SimPort>> devices;
  for (int n = 1; n <= 6; ++n) devices.push_back(std::make_unique<sim::SimPort>(n));
  CComportClass text[2];
  CComPort plain[2];
  CComThrPort thr[2];
  for (int i = 0; i < 2; ++i) {
    text[i].InitPort(1 + i, 115200);
    plain[i].m_info.nPort = 3 + i;
    plain[i].m_info.nBaud = 115200;
    plain[i].m_info.nDataBits = 8;
    if (listen) {  // someone hears of line events: the readers watch the modem lines
      text[i].m_port.m_info.pfnText = [](ComPortInfo*, LPCWSTR) {};
      plain[i].m_info.pfnText = [](ComPortInfo*, LPCWSTR) {};
    }
    thr[i].nPort = 5 + i;
    thr[i].nBaud = 115200;
    if (text[i].m_port.Open() != 1 || plain[i].Open() != 1 || !thr[i].Open()) {
      std::fprintf(stderr, "cannot open the idle ports\n");
      std::exit(1);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto t0 = Clock::now();
  const double c0 = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(secondsIdle));
  const double wall = seconds_since(t0), cpu = cpu_seconds() - c0;
  for (int i = 0; i < 2; ++i) {
    text[i].ClosePort();
    plain[i].Close();
    thr[i].Close();
  }
  return 100.0 * cpu / wall;
}

// Counts what the device receives.
struct DeviceSink {
  std::mutex m;
  size_t bytes = 0;
};

void wait_bytes(DeviceSink& sink, size_t n) {
  while (true) {
    {
      std::lock_guard<std::mutex> lock(sink.m);
      if (sink.bytes >= n) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void transfer_com_port(const std::string& data) {
  sim::SimPort dev(7);
  DeviceSink sink;
  dev.OnReceive([&](sim::SimPort&, std::string_view b) {
    std::lock_guard<std::mutex> lock(sink.m);
    sink.bytes += b.size();
  });
  struct Counter {
    CComPort* port;
    std::atomic<size_t> bytes{0};
  } counter;
  CComPort port;
  counter.port = &port;
  port.m_info.nPort = 7;
  port.m_info.nBaud = 921600;
  port.m_info.nDataBits = 8;
  port.m_info.pUser = &counter;
  port.m_info.pfnReceive = [](ComPortInfo* info) {
    auto* c = static_cast<Counter*>(info->pUser);
    BYTE buf[kComBufferSize];
    int k;
    while ((k = c->port->Read(buf, sizeof buf)) > 0) c->bytes += static_cast<size_t>(k);
  };
  if (port.Open() != 1) std::exit(1);
  {
    Meter m;
    dev.WriteBursts(data, 65536, 0);
    while (counter.bytes < data.size()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    m.report("CComPort, device to port", data.size());
  }
  {
    Meter m;
    for (size_t at = 0; at < data.size();) {
      int n = static_cast<int>(std::min<size_t>(3000, data.size() - at));
      if (port.Write(reinterpret_cast<const BYTE*>(data.data() + at), n) == n) at += static_cast<size_t>(n);
      else std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    wait_bytes(sink, data.size());
    m.report("CComPort, port to device", data.size());
  }
  port.Close();
}

void transfer_thr_port(const std::string& data) {
  sim::SimPort dev(8);
  DeviceSink sink;
  dev.OnReceive([&](sim::SimPort&, std::string_view b) {
    std::lock_guard<std::mutex> lock(sink.m);
    sink.bytes += b.size();
  });
  CComThrPort port;
  port.nPort = 8;
  port.nBaud = 921600;
  if (!port.Open()) std::exit(1);
  {
    Meter m;
    std::thread device([&] { dev.WriteBursts(data, 65536, 0); });
    size_t got = 0;
    BYTE buf[kComBufferSize];
    while (got < data.size()) {
      int k = port.Read(buf, sizeof buf);
      if (k > 0) got += static_cast<size_t>(k);
      else std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    device.join();
    m.report("CComThrPort, device to port", data.size());
  }
  {
    Meter m;
    for (size_t at = 0; at < data.size(); at += 4096)
      port.WriteDirect(reinterpret_cast<const BYTE*>(data.data() + at), static_cast<DWORD>(std::min<size_t>(4096, data.size() - at)));
    wait_bytes(sink, data.size());
    m.report("CComThrPort, port to device (direct)", data.size());
  }
  port.Close();
}

}  // namespace

int main(int argc, char** argv) {
  const double idleSeconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const size_t mib = argc > 2 ? static_cast<size_t>(std::atol(argv[2])) : 16;
  const int runs = sim::Runs(argc, argv, 3);
  sim::ScopedProgramFolder folder;
  for (bool listen : {false, true}) {
    sim::Figure share;
    for (int run = 0; run < runs; ++run) share.Add(idle(idleSeconds, listen));
    std::printf("six idle ports%s, %.0f s each: %s %% of one core (min / median / max of %d runs)\n",
                listen ? " (modem lines watched)" : "", idleSeconds, share.Text("%.3f").c_str(), runs);
    std::fflush(stdout);
  }
  const std::string data = payload(mib << 20);
  transfer_com_port(data);
  transfer_thr_port(data);
  return 0;
}
