// Ostrel's dialog in a program folder of its own, with the message boxes and the file dialog
// answered by the test.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ostrel/OstrelDlg.h"
#include "platform/afxdlgs.h"
#include "platform/clock.h"
#include "platform/services.h"
#include "platform/paths.h"
#include "sim/simport.h"

#include "util/commonutil.h"

// GoogleTest finds this overload by the argument's type, so a failed comparison shows the text in
// quotes.
inline void PrintTo(const CString& text, std::ostream* os) { *os << '"' << CStringToStdString(text) << '"'; }

// The dialog with a look at its timers.
class TestOstrelDlg : public COstrelDlg {
 public:
  // The period of a running timer in real milliseconds, -1 when it is not running.
  int TimerMs(UINT_PTR id) const {
    // An id may be missing or have a null timer; both count as not running.
    auto it = timers_.find(id);
    return it == timers_.end() || !it->second ? -1 : TimerInterval(it->second);
  }
  static int TimerInterval(QTimer* timer);
};

// A stopped QTimer still keeps its interval, hence the check for activity first.
inline int TestOstrelDlg::TimerInterval(QTimer* timer) { return timer->isActive() ? timer->interval() : -1; }

inline std::string ReadAll(const std::string& path) {
  // Binary mode keeps line ends as they are. A file that cannot be opened reads as an empty
  // string.
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

inline std::string RandomBytes(size_t n, unsigned seed) {
  // The generator's sequence is fixed by the C++ standard, so the same size and seed give the same
  // bytes on each run.
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// Runs the user-interface thread's events until `done` (real milliseconds at most).
inline bool WaitFor(const std::function<bool()>& done, int realMs) {
  QElapsedTimer elapsed;
  elapsed.start();
  // Processing waits for an event, and without this tick a quiet dialog could block it past the
  // time limit. It wakes the loop about every 5 ms to test again.
  QTimer tick;
  tick.start(5);
  // Tested before the time, so a condition that already holds succeeds even with a limit of 0.
  while (!done()) {
    if (elapsed.elapsed() >= realMs) return false;
    platform::ui::PumpCarriedCalls();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

class OstrelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::EnsureApplication();
    folder_ = std::make_unique<sim::ScopedProgramFolder>();
    native = folder_->native();
    // Records the text and answers OK at once, so no test waits for a click.
    previousBox_ = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
      boxes.push_back(r.text);
      return IDOK;
    });
    previousFile_ = platform::SetFileDialogHandler([this](const platform::FileDialogRequest& r) {
      filters.push_back(r.filter);
      // Read when the dialog is asked for, so Load has to set the path before it clicks.
      return platform::FileDialogAnswer{true, chosen};
    });
  }
  void TearDown() override {
    // The dialog goes first: closing it joins its threads, while the handlers and the program
    // folder are still there. The handlers point to this fixture and must be put back before it is
    // destroyed.
    dlg.reset();
    platform::SetMessageBoxHandler(previousBox_);
    platform::SetFileDialogHandler(previousFile_);
    platform::SetClockScale(1);
    folder_.reset();
  }
  void Open() {
    dlg = std::make_unique<TestOstrelDlg>();
    // A failure here returns from Open only; the calling test goes on.
    ASSERT_TRUE(dlg->Create(ostrel::IDD_OSTREL_DIALOG));
    dlg->ShowWindow(SW_SHOW);
    platform::ui::ProcessEventsFor(20);
  }
  void Load(const std::string& file) {
    chosen = CString(file.c_str());
    // Goes through the button, so the dialog's own OnLoad runs.
    dlg->m_btnLoad.Click();
  }
  CString Status(int k) {
    CString text;
    dlg->Slot(k).m_stStatus.GetWindowText(text);
    return text;
  }
  CString Version(int k) {
    CString text;
    dlg->Slot(k).m_editVersion.GetWindowText(text);
    return text;
  }
  // The status label's background on a picture of it.
  QRgb LabelPixel(int k) {
    const QImage shot = dlg->Slot(k).m_stStatus.widget()->grab().toImage();
    // The mask drops the alpha byte, as Rgb does, so the two can be compared.
    return shot.pixel(3, 3) & 0xFFFFFF;
  }
  // COLORREF keeps red in its lowest byte and QRgb in its third: 0x0000FF becomes 0xFF0000.
  static QRgb Rgb(COLORREF c) { return qRgb(GetRValue(c), GetGValue(c), GetBValue(c)) & 0xFFFFFF; }
  // An MCU image made with srec_cat: `bytes` of data behind an S0 header.
  std::string MakeSrec(const std::string& name, size_t bytes, const std::string& header = "McuTK653_V1.0.1",
                       unsigned seed = 7) {
    WriteAll(native + "/image.bin", RandomBytes(bytes, seed));
    const std::string out = native + "/" + name;
    // Starts as a failure, so a run that never reports a status does not pass.
    int status = -1;
    sim::RunCapture({"srec_cat", native + "/image.bin", "-binary", "-offset", "0x08000000", "-header", header, "-o", out,
                     "-Motorola"},
                    &status);
    EXPECT_EQ(status, 0);
    return out;
  }
  std::string MakeFile(const std::string& name, const std::string& bytes) {
    WriteAll(native + "/" + name, bytes);
    return native + "/" + name;
  }

  std::unique_ptr<TestOstrelDlg> dlg;
  std::string native;
  std::vector<CString> boxes;
  std::vector<CString> filters;
  CString chosen;

 private:
  std::unique_ptr<sim::ScopedProgramFolder> folder_;
  platform::MessageBoxHandler previousBox_;
  platform::FileDialogHandler previousFile_;
};
