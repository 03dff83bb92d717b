// Test support for the DMSS engine: a window that records what the engine sends, a firmware
// folder made with the outside tools (srec_cat for the HEX programmers, objcopy for their
// expected binary form), the QMSL library and its files beside the program, and the simulated
// module on a pseudo terminal.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "engines/dmss_downloader.h"
#include "platform/message.h"
#include "sim/pty_module.h"
#include "sim/simport.h"

// Failure messages show texts, not bytes.
inline void PrintTo(const CString& s, std::ostream* os) { *os << '"' << CStringA(s).GetString() << '"'; }

namespace dmsstest {

using Bytes = std::vector<uint8_t>;

// Records the engine's messages (status texts copied while the message is handled).
class Recorder : public platform::MessageTarget {
 public:
  ~Recorder() override { Retire(); }
  LRESULT DeliverSend(UINT message, WPARAM wparam, LPARAM lparam) override;
  bool DeliverPost(UINT message, WPARAM wparam, LPARAM lparam) override;

  std::vector<CString> statuses() const;
  std::vector<int> progress() const;
  std::vector<int> dloadTypes() const;
  CString lastStatus() const;
  bool sawStatus(const CString& text) const;
  bool sawStatusContaining(const CString& text) const;
  int badPortIndex() const { return badPortIndex_; }

 private:
  mutable std::mutex mutex_;
  std::vector<CString> statuses_;
  std::vector<int> progress_;
  std::vector<int> dloadTypes_;
  int badPortIndex_ = 0;
};

Bytes RandomBytes(size_t n, uint32_t seed);
Bytes ReadFile(const std::string& nativePath);
void WriteFile(const std::string& nativePath, const Bytes& bytes);
void WriteText(const std::string& nativePath, const std::string& text);
// Runs an outside program; its exit status.
int Run(const std::vector<std::string>& argv);

struct FirmwareOptions {
  size_t programmerSize = 6000;
  uint32_t programmerBase = 0x2A000000;
  uint32_t startAddress = 0x2A000010;
  bool gap = false;          // the emergency programmer has a second run 0x400 bytes behind the first
  bool withEfs = true;
  size_t imageSize = 40000;  // DBL; the other images are larger
};

struct Firmware {
  std::string folder;        // native
  CString chosen;            // the file the operator picks (Windows form)
  Bytes hexEBinary, hexNBinary;  // objcopy's binary of each HEX file
  Bytes partition, efs;
  Bytes images[4];           // DBL, FSBL, OSBL, AMSS
};

// Makes the firmware folder `name` in the program folder.
Firmware MakeFirmware(const std::string& programFolder, const std::string& name, const FirmwareOptions& options = {});

// NV items of the module and the library's .qcn file holding `records`.
struct QcnRecord {
  int item, index, kind;
  Bytes value;
};
void WriteQcn(const std::string& nativePath, const std::vector<QcnRecord>& records);
// clrUserData.qcn, NvDefinition.xml and the QMSL library in the program folder.
void InstallQmsl(const std::string& programFolder, const std::vector<QcnRecord>& clearRecords, const std::vector<int>& definition);

// One engine test: a program folder, the clock scale, a recording window, the boxes answered.
class EngineTest {
 public:
  EngineTest();
  ~EngineTest();
  std::string folder() const { return folder_.native(); }
  // Starts the simulated module as COM7.
  sim::PtyModule& StartModule(const sim::ModuleConfig& config, int baud = 0, int reenumGapMs = 1500);
  // An engine set as the BB page sets it for a DMSS run of this firmware.
  void SetUpEngine(CDmssDownloader& engine, int commType, const Firmware* firmware);
  Recorder& window() { return *window_; }
  std::vector<CString> boxes() const;

  static constexpr int kCom = 7;

 private:
  sim::ScopedProgramFolder folder_;
  std::unique_ptr<Recorder> window_;
  std::unique_ptr<sim::PtyModule> module_;
  mutable std::mutex boxMutex_;
  std::vector<CString> boxes_;
};

}  // namespace dmsstest
