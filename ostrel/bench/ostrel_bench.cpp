// ostrel_bench: Ostrel's six slots upgrading at once against one slot alone, on simulated
// terminals at 115200 baud (the line paces both), and the processor time of an idle Ostrel with
// six open ports. Run by hand: build/out/ostrel_bench [srec-bytes] [gbl-bytes].
#include <sys/resource.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ostrel/OstrelDlg.h"
#include "platform/clock.h"
#include "platform/services.h"
#include "sim/pty_terminal.h"
#include "sim/simport.h"

namespace {

// Adds user and system time over all threads of the process, so the simulated terminals' own work
// is included and the idle measurement has to subtract it. 1.20 s of user time and 0.05 s of
// system time give 1.25.
double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

// The same seed gives the same bytes in every run, because the output of mt19937 is fixed by the
// C++ standard; two runs of the benchmark thus send the same image.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// Runs the event loop until `done` holds or `realMs` have passed. The condition is tested before
// the deadline, so a run that finishes in the last round still counts as done.
bool WaitFor(const std::function<bool()>& done, int realMs) {
  QElapsedTimer elapsed;
  elapsed.start();
  QTimer tick;
  // WaitForMoreEvents sleeps until something happens. This tick wakes it every 5 ms, so the
  // condition and the deadline are looked at even when nothing else arrives.
  tick.start(5);
  while (!done()) {
    if (elapsed.elapsed() >= realMs) return false;
    platform::ui::PumpCarriedCalls();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// The defaults describe a failed run, which is what the early `return {}` exits of RunSlots hand
// back.
struct Result {
  double seconds = 0;
  bool ok = false;
};

// Slots 1 ... count upgrade `file` (all MCU or all BLE) on paced terminals; wall time of the run.
Result RunSlots(const std::string& folder, const std::string& file, int count) {
  // Declared before the dialog, so the dialog and its ports are destroyed first, while the
  // terminals still exist.
  std::vector<std::unique_ptr<sim::PtyTerminal>> terminals;
  std::string config = "[SETMCU]\r\n";
  for (int i = 0; i < count; ++i) {
    sim::TerminalPortOptions options;
    options.comNumber = 5 + i;
    options.baud = 115200;
    terminals.push_back(std::make_unique<sim::PtyTerminal>(sim::TerminalConfig{}, sim::TerminalFaults{}, options));
    if (!terminals.back()->Start()) return {};
    // The first key has no number and the following ones count from 2, while the values count from
    // 0: three slots give ComPort=0, ComPort2=1 and ComPort3=2.
    config += "ComPort" + (i == 0 ? std::string() : std::to_string(i + 1)) + "=" + std::to_string(i) + "\r\n";
  }
  WriteAll(folder + "/Config.ini", config);
  COstrelDlg dlg;
  if (!dlg.Create(ostrel::IDD_OSTREL_DIALOG)) return {};
  dlg.m_strFilePath = CString(file.c_str());
  QElapsedTimer clock;
  clock.start();
  // The starts follow one another without waiting. The slots' steps run on this thread, so they
  // make headway only once WaitFor turns the event loop.
  for (int k = 1; k <= count; ++k) dlg.OnStartSlot(k);
  const bool done = WaitFor(
      [&] {
        // State 0 alone is not enough: a slot whose start thread has not reported yet must not be
        // taken for a finished one.
        for (int k = 1; k <= count; ++k)
          if (dlg.State(k) != 0 || dlg.Slot(k).m_bStarting) return false;
        return true;
      },
      600000);
  Result r;
  r.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  r.ok = done;
  for (int k = 1; k <= count; ++k) {
    CString status;
    // A slot is back in state 0 after a failure as well, so success is read from the status text.
    dlg.Slot(k).m_stStatus.GetWindowText(status);
    r.ok = r.ok && status == L"Success";
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to be set before the application object is created, since Qt chooses its platform plugin
  // at that moment. With "offscreen" no display is needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  platform::ui::EnsureApplication();
  // Answers message boxes with OK, so none waits for a user in an unattended run.
  platform::SetMessageBoxHandler([](const platform::MessageBoxRequest&) { return IDOK; });
  const size_t srecBytes = argc > 1 ? std::stoul(argv[1]) : 16384;
  const size_t gblBytes = argc > 2 ? std::stoul(argv[2]) : 16384;
  sim::ScopedProgramFolder folder;
  const std::string native = folder.native();
  WriteAll(native + "/image.bin", RandomBytes(srecBytes, 1));
  const std::string srec = native + "/TK653_bench.srec";
  int status = -1;
  // srec_cat turns the random bytes into S-records from address 0x08000000 on. The header text
  // becomes the first record, and the MCU machine takes the model key from the first line of the
  // file.
  sim::RunCapture({"srec_cat", native + "/image.bin", "-binary", "-offset", "0x08000000", "-header", "McuTK653_V1",
                   "-o", srec, "-Motorola"},
                  &status);
  const std::string gbl = native + "/TK653_bench.gbl";
  WriteAll(gbl, RandomBytes(gblBytes, 2));
  std::printf("ostrel_bench: .srec of %zu data bytes, .gbl of %zu bytes, terminals at 115200 baud\n", srecBytes,
              gblBytes);
  for (const auto& [name, file] : {std::pair<const char*, std::string>{"MCU", srec}, {"BLE", gbl}}) {
    const Result one = RunSlots(native, file, 1);
    const Result six = RunSlots(native, file, 6);
    // A ratio near 1 means that six slots together take about as long as one alone; slots served
    // one after another would come near 6.
    std::printf("%s: one slot %.2f s (%s), six slots %.2f s (%s), ratio %.3f\n", name, one.seconds,
                one.ok ? "Success" : "FAILED", six.seconds, six.ok ? "Success" : "FAILED", six.seconds / one.seconds);
  }
  // Idle: six open ports (slots left at their wake-up with the timer off), no traffic.
  {
    std::vector<std::unique_ptr<sim::PtyTerminal>> terminals;
    std::string config = "[SETMCU]\r\n";
    for (int i = 0; i < 6; ++i) {
      sim::TerminalPortOptions options;
      options.comNumber = 5 + i;
      terminals.push_back(std::make_unique<sim::PtyTerminal>(sim::TerminalConfig{}, sim::TerminalFaults{}, options));
      terminals.back()->Start();
      config += "ComPort" + (i == 0 ? std::string() : std::to_string(i + 1)) + "=" + std::to_string(i) + "\r\n";
    }
    WriteAll(native + "/Config.ini", config);
    COstrelDlg dlg;
    dlg.Create(ostrel::IDD_OSTREL_DIALOG);
    dlg.SetSender([](int, const CString&, bool) { return true; });  // nothing goes to the terminals
    for (int k = 1; k <= 6; ++k) {
      PortSlot& s = dlg.Slot(k);
      // The ports are opened directly instead of through OnStartSlot, so no upgrade run begins and
      // only open, quiet ports are measured.
      s.m_port.InitPort(s.m_nComList[k - 1]);
      s.m_bPortOpen = s.m_port.m_port.Open();
    }
    int open = 0;
    for (int k = 1; k <= 6; ++k) open += dlg.Slot(k).m_bPortOpen ? 1 : 0;
    double harness = 0;
    for (auto& t : terminals) harness += t->cpuSeconds();
    // The terminals run inside this process, so their time is taken off at both ends: with P for
    // the process and H for the terminals, the result is (P2 - H2) - (P1 - H1).
    const double before = ProcessCpuSeconds() - harness;
    QElapsedTimer clock;
    clock.start();
    // The event loop as the program runs it, with nothing of the benchmark's own waking it.
    QEventLoop loop;
    // A single timer ends the wait. WaitFor would not do here: its 5 ms tick would wake the loop
    // about 2000 times in these ten seconds and be counted as Ostrel's.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    double harnessAfter = 0;
    for (auto& t : terminals) harnessAfter += t->cpuSeconds();
    const double used = ProcessCpuSeconds() - harnessAfter - before;
    const double wall = static_cast<double>(clock.elapsed()) / 1000.0;
    // As an example, 0.0100 s used in 10.0 s is printed as 0.100 % of a core.
    std::printf("idle: %d open ports, %.4f s of processor time in %.1f s = %.3f %% of a core\n", open, used, wall,
                100.0 * used / wall);
  }
  return 0;
}
