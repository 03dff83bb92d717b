// Test support for the MediaTek engine: a program folder holding the MediaTek libraries, their
// scenario and call trace, a firmware set (download agent, scatter file in the library's form,
// images, NV type list), a window that records what the engine sends, and the simulated module.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_support.h"
#include "engines/mtk_download.h"
#include "platform/message.h"
#include "platform/paths.h"
#include "platform/winformat.h"
#include "sim/mtk_module.h"
#include "sim/simport.h"

namespace mtktest {

inline std::string Narrow(const CString& s) { return CStringA(s).GetString(); }

// The engines' recording window.
using Recorder = enginetest::Recorder;

struct Image {
  std::string region;
  std::string file;
  uint32_t type = 0;
  size_t size = 3000;
};

struct FirmwareSet {
  int version = 2;
  std::vector<Image> images = {{"PRELOADER", "AB12R01A02_PRELOADER.bin", 0x1, 5000},
                               {"ROM", "AB12R01A02_ROM.bin", 0x2, 20000},
                               {"GPS", "AB12R01A02_GPS.bin", 0x3, 3000}};
  std::vector<std::string> nvTypes = {"NVRAM", "CALI"};  // TYPE_1.txt
  bool withDa = true;
};

class MtkTest : public ::testing::Test {
 protected:
  MtkTest();
  ~MtkTest() override;

  std::string folder() const { return folder_.native(); }
  CString winFolder() const { return folder_.path(); }
  // The firmware folder "fw" in the program folder; the scatter file's Windows-form path.
  CString MakeFirmware(const FirmwareSet& set = {});
  std::string ImageBytes(const std::string& file) const;
  void WriteScenario(const std::string& text);
  void WriteFile(const std::string& name, const std::string& bytes);

  // The trace's lines, those of one export, and the fields of a line.
  std::vector<std::string> Trace() const;
  std::vector<std::string> TraceOf(const std::string& name) const;
  std::vector<std::string> TraceNames() const;  // the first word of each line
  static std::map<std::string, std::string> Fields(const std::string& line);
  void ClearTrace();

  // An engine with the page's window and port index.
  std::unique_ptr<CMtkDownload> NewEngine();
  // The page's load sequence for platform 0 (NV type list and META handle only for OP_TYPE 1).
  bool LoadSet(CMtkDownload& engine, const CString& scatter);
  sim::MtkModule& StartModule(sim::MtkModuleConfig config);
  // The address of an export of a library in the program folder.
  void* Export(const std::string& library, const std::string& name);
  Recorder& window() { return *window_; }

 private:
  sim::ScopedProgramFolder folder_;
  std::unique_ptr<Recorder> window_;
  std::unique_ptr<sim::MtkModule> module_;
  std::vector<void*> opened_;
};

// Runs the engine on a thread of its own (the page's worker).
class Worker {
 public:
  explicit Worker(CMtkDownload& engine);
  ~Worker();
  // Waits up to `realMs` for the run to end; its result, or -1 while it still runs.
  int Join(int realMs);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  int result_ = -1;
  std::thread thread_;
};

// Waits up to `realMs` for a condition.
bool WaitFor(const std::function<bool()>& condition, int realMs);

}  // namespace mtktest

namespace mtktest {
// The statuses so far, one a line, for failure messages.
std::string StatusLog(const Recorder& r);
}  // namespace mtktest
