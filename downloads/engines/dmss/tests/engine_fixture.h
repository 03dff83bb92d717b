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

#include "engine_test_support.h"
#include "engines/dmss_downloader.h"
#include "platform/message.h"
#include "sim/pty_module.h"
#include "sim/simport.h"

namespace dmsstest {

using Bytes = std::vector<uint8_t>;
using enginetest::Recorder;
using enginetest::Run;
using enginetest::WriteText;

Bytes RandomBytes(size_t n, uint32_t seed);
Bytes ReadFile(const std::string& nativePath);
void WriteFile(const std::string& nativePath, const Bytes& bytes);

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
class EngineTest : public enginetest::EngineTestBase {
 public:
  EngineTest();
  ~EngineTest();
  // Starts the simulated module as COM7.
  sim::PtyModule& StartModule(const sim::ModuleConfig& config, int baud = 0, int reenumGapMs = 1500);
  // An engine set as the BB page sets it for a DMSS run of this firmware.
  void SetUpEngine(CDmssDownloader& engine, int commType, const Firmware* firmware);

  static constexpr int kCom = 7;

 private:
  std::unique_ptr<sim::PtyModule> module_;
};

}  // namespace dmsstest
