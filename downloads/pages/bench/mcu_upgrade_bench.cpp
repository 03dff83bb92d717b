// mcu_upgrade_bench: the MCU page upgrades a simulated terminal from a 256 KiB image (srec_cat,
// 32 data bytes a line) at 115200 baud, both directions paced as a real line carries them.
// Prints the time the line phase took against the time its commands and acknowledgements need
// on the line (10 bits a byte), with and without the page's 10 ms pause before each next line.
//
//   build/out/mcu_upgrade_bench [KiB]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "pages/DownloadsDlgALL.h"
#include "platform/afxdlgs.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "sim/pty_terminal.h"

using namespace platform::ui;
using Clock = std::chrono::steady_clock;

namespace {

// Makes a random image, converts it to S-records, then clicks the page's load and start buttons
// and follows its state by pumping events between checks. Clock readings around state 11 bound the
// line phase, and the bytes it needed are worked out afterwards from the page's own lines. The
// exit code depends on the verdict and on the lines the terminal holds, not on the speed.
constexpr int kBaud = 115200;

// processEvents sleeps until something happens, so the 5 ms timer makes sure the condition is
// tested again soon; a measured end can lag by about that much. There is no time limit.
void WaitFor(const std::function<bool()>& done) {
  QTimer tick;
  tick.start(5);
  while (!done()) {
    PumpCarriedCalls();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

// User and system time of the whole process, which includes the simulated terminal; main subtracts
// that share.
double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  // Qt reads this when the application is created, so it comes before EnsureApplication. The 0
  // keeps a value that is already set.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const size_t kib = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 256;
  platform::SetClockScale(1);
  EnsureApplication();
  sim::ScopedProgramFolder folder;
  const std::string native = folder.native();
  platform::CreateFolder(folder.path() + L"\\LOG");
  {
    std::ofstream(native + "/Config.ini") << "[SETTING]\r\nDownLoadMode=0\r\n";
    // A fixed seed gives the same image on each run, so timings can be compared.
    std::mt19937 rng(1);
    std::string image(kib * 1024, '\0');
    for (char& c : image) c = static_cast<char>(rng() & 0xFF);
    // The temporary stream closes at the end of this statement, so srec_cat finds the file
    // complete.
    std::ofstream(native + "/image.bin", std::ios::binary) << image;
  }
  const std::string file = native + "/TK653_MCU_V1.0.1.srec";
  int status = -1;
  sim::RunCapture({"srec_cat", native + "/image.bin", "-binary", "-offset", "0x08000000", "-header", "Mcu_TK653_V1.0.1",
                   "-o", file, "-Motorola"},
                  &status);
  if (status != 0) {
    std::fprintf(stderr, "srec_cat failed\n");
    return 1;
  }
  platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& r) {
    std::fprintf(stderr, "message box: %ls\n", r.text.GetString());
    return IDOK;
  });
  const CString chosen(file.c_str());
  platform::SetFileDialogHandler([&](const platform::FileDialogRequest&) { return platform::FileDialogAnswer{true, chosen}; });

  sim::TerminalPortOptions options;
  options.comNumber = 5;
  options.baud = kBaud;
  sim::PtyTerminal terminal({}, {}, options);
  if (!terminal.Start()) return 1;

  auto dlg = std::make_unique<CDownloadsDlgALL>();
  dlg->Create(IDD_DOWNLOADS_ALL_DIALOG);
  DownLoadeMCU& page = dlg->m_dlgMCU;
  page.m_btnLoad.Click();
  // Read after the load click, so loading the file is not counted.
  const double cpu0 = ProcessCpuSeconds(), sim0 = terminal.cpuSeconds();
  const auto start = Clock::now();
  page.m_btnStart.Click();
  WaitFor([&] { return page.m_nState >= 11 || page.m_nState == 0; });
  const auto linesStart = Clock::now();
  const unsigned count = static_cast<unsigned>(page.m_lines.size());
  // Also ends when the page leaves state 11 early, as a failed run would otherwise wait here for
  // good.
  WaitFor([&] { return page.m_nLineIndex >= count || page.m_nState != 11; });
  const auto linesEnd = Clock::now();
  WaitFor([&] { return page.m_nState == 0; });
  const auto end = Clock::now();
  const double cpu = ProcessCpuSeconds() - cpu0 - (terminal.cpuSeconds() - sim0);
  CString verdict;
  page.m_stStatus.GetWindowText(verdict);

  // What the line phase puts on the line: each command and its acknowledgement.
  const sim::AtTerminal::Held held = terminal.terminal().held();
  double bytes = 0;
  for (unsigned i = 0; i < count; ++i) {
    const std::string number = std::to_string(i + 1);
    bytes += static_cast<double>(std::string("AT+MCUBIN=1,").size() + number.size() + 1 + page.m_lines[i].size() + 2);
    bytes += static_cast<double>(2 + number.size() + 3 + 2);
  }
  const double wire = bytes * 10 / kBaud;
  // Three lines have two pauses, 0.020 s. The test for count keeps the unsigned subtraction from
  // wrapping at 0.
  const double pauses = count > 1 ? (count - 1) * 0.010 : 0;
  const double took = std::chrono::duration<double>(linesEnd - linesStart).count();
  std::printf("image %zu KiB, %u lines, %.0f bytes in the line phase, verdict %ls, terminal holds %zu lines%s\n", kib,
              count, bytes, verdict.GetString(), held.mcuLines.size(),
              held.mcuLines == page.m_lines ? " (all, in order)" : " (MISMATCH)");
  std::printf("line phase: %.2f s; on the line %.2f s: ratio %.3f\n", took, wire, took / wire);
  std::printf("with the page's 10 ms pause before each next line (%.2f s): ratio %.3f\n", pauses, took / (wire + pauses));
  std::printf("whole run %.2f s; host CPU %.2f s (%.1f %% of the line phase)\n",
              std::chrono::duration<double>(end - start).count(), cpu, 100 * cpu / took);
  // Worked out before the reset, because `page` refers into the dialog.
  const bool ok = verdict == L"Success" && held.mcuLines == page.m_lines;
  dlg.reset();
  terminal.Stop();
  return ok ? 0 : 1;
}
