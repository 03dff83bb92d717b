/*
 * Builds what a DMSS engine run needs on disk and in memory: a firmware folder with the binaries
 * to compare against, the NV restore files with a copy of the QMSL library, and a simulated module
 * on a COM port. A test makes the firmware and calls InstallQmsl before the run, since both write
 * into the program folder the engine is pointed at. SetUpEngine then ties an engine to the
 * recording window and to the same port number the module is started on. File contents come from
 * fixed seeds, so a failing run can be repeated byte for byte.
 */
#include "engine_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/clock.h"
#include "platform/paths.h"

namespace dmsstest {

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(gen());
  return b;
}

// A file that cannot be opened gives an empty vector, not an error, so callers that depend on the
// content must check for emptiness.
Bytes ReadFile(const std::string& nativePath) {
  std::ifstream in(nativePath, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& nativePath, const Bytes& bytes) {
  std::ofstream out(nativePath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {

std::string Hex32(uint32_t v) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%08X", v);
  return t;
}

}  // namespace

// The results of the tool runs are not checked here; a HEX file that could not be converted leaves
// hexEBinary or hexNBinary empty.
Firmware MakeFirmware(const std::string& programFolder, const std::string& name, const FirmwareOptions& o) {
  Firmware fw;
  fw.folder = programFolder + "/" + name;
  mkdir(fw.folder.c_str(), 0755);
  const std::string& f = fw.folder;
  // The programmers: EPROG (emergency download) and PROG (upgrade), Intel HEX with a start
  // address record, made by srec_cat from raw bytes.
  Bytes e = RandomBytes(o.programmerSize, 11), n = RandomBytes(o.programmerSize / 2 + 77, 12);
  WriteFile(f + "/eprog.raw", e);
  WriteFile(f + "/prog.raw", n);
  std::vector<std::string> eArgs{"srec_cat", f + "/eprog.raw", "-binary", "-offset", Hex32(o.programmerBase)};
  if (o.gap) {
    WriteFile(f + "/eprog2.raw", RandomBytes(1500, 13));
    // With the defaults the second run starts at 0x2A000000 + 6000 + 0x400 = 0x2A001B70. objcopy
    // fills the hole, so hexEBinary has 6000 + 1024 + 1500 = 8524 bytes.
    eArgs.insert(eArgs.end(), {f + "/eprog2.raw", "-binary", "-offset", Hex32(o.programmerBase + static_cast<uint32_t>(o.programmerSize) + 0x400)});
  }
  eArgs.insert(eArgs.end(), {"-execution-start-address", Hex32(o.startAddress), "-o", f + "/EPROG.hex", "-intel"});
  Run(eArgs);
  Run({"srec_cat", f + "/prog.raw", "-binary", "-offset", Hex32(o.programmerBase), "-execution-start-address",
       Hex32(o.startAddress), "-o", f + "/PROG.hex", "-intel"});
  Run({"objcopy", "-I", "ihex", "-O", "binary", f + "/EPROG.hex", f + "/eprog.bin"});
  Run({"objcopy", "-I", "ihex", "-O", "binary", f + "/PROG.hex", f + "/prog.bin"});
  fw.hexEBinary = ReadFile(f + "/eprog.bin");
  fw.hexNBinary = ReadFile(f + "/prog.bin");
  // The folder must keep only the two HEX programmers beside the images. Without a gap there is no
  // eprog2.raw, and the failed unlink is ignored.
  for (const char* raw : {"/eprog.raw", "/eprog2.raw", "/prog.raw", "/eprog.bin", "/prog.bin"}) unlink((f + raw).c_str());

  fw.partition = RandomBytes(700, 20);
  fw.partition[5] = 0x7E;  // bytes the frame must escape
  fw.partition[6] = 0x7D;
  WriteFile(f + "/partition.mbn", fw.partition);
  static const char* const kNames[4] = {"DBL", "FSBL", "OSBL", "AMSS"};
  for (int i = 0; i < 4; ++i) {
    // Each image has its own seed and length (40000, 53001, 66002 and 79003 bytes by default), so
    // images sent in the wrong order cannot compare equal.
    fw.images[i] = RandomBytes(o.imageSize + static_cast<size_t>(i) * 13001, 30 + static_cast<uint32_t>(i));
    WriteFile(f + "/" + kNames[i] + ".mbn", fw.images[i]);
  }
  if (o.withEfs) {
    fw.efs = RandomBytes(9000, 40);
    WriteFile(f + "/efs2.mbn", fw.efs);
  }
  fw.chosen = CString(CStringA((f + "/AMSS.mbn").c_str()));
  fw.chosen.Replace(L"/", L"\\");
  return fw;
}

// Numbers are little-endian: item 300 (0x012C) is written as 2C 01. The length field is one byte,
// so a value must not exceed 255 bytes.
void WriteQcn(const std::string& nativePath, const std::vector<QcnRecord>& records) {
  Bytes out{'Q', 'S', 'Q', 'C', 'N', 0x01, 0x00, 0x00};
  uint32_t n = static_cast<uint32_t>(records.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  for (const QcnRecord& r : records) {
    out.push_back(static_cast<uint8_t>(r.item & 0xFF));
    out.push_back(static_cast<uint8_t>(r.item >> 8));
    out.push_back(static_cast<uint8_t>(r.index));
    out.push_back(static_cast<uint8_t>(r.kind));
    out.push_back(static_cast<uint8_t>(r.value.size()));
    out.insert(out.end(), r.value.begin(), r.value.end());
  }
  WriteFile(nativePath, out);
}

void InstallQmsl(const std::string& programFolder, const std::vector<QcnRecord>& clearRecords, const std::vector<int>& definition) {
  WriteQcn(programFolder + "/clrUserData.qcn", clearRecords);
  std::string xml = "<?xml version=\"1.0\"?>\r\n<NvDefinition>\r\n";
  for (int id : definition) xml += "  <NvItem id=\"" + std::to_string(id) + "\"/>\r\n";
  xml += "</NvDefinition>\r\n";
  WriteText(programFolder + "/NvDefinition.xml", xml);
  // The library lies beside the program; a copy, so that each program folder loads its own.
  const char* out = std::getenv("SUITE_OUT");
  std::string from;
  if (out) {
    from = std::string(out) + "/libQMSL_MSVC9R.so";
  } else {  // run by hand: the test program lies in out/tests
    // readlink adds no terminator, so the string is built from the returned length; a failure
    // gives an empty path.
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string exe(self, n > 0 ? static_cast<size_t>(n) : 0);
    from = exe.substr(0, exe.rfind('/')) + "/../libQMSL_MSVC9R.so";
  }
  WriteFile(programFolder + "/libQMSL_MSVC9R.so", ReadFile(from));
}

// The clock runs four times faster: the engine's two-second reply waits are half a second real,
// which a loaded machine's late module thread still meets (at ten times, 200 ms, it did not).
EngineTest::EngineTest() {
  setenv("SUITE_CLOCK_SCALE", "4", 1);  // for the QMSL library's own waits
  platform::SetClockScale(4);
}

EngineTest::~EngineTest() {
  if (module_) module_->Stop();
  module_.reset();
}

// The fixture owns the module: the reference is valid until the fixture ends or StartModule is
// called again.
sim::PtyModule& EngineTest::StartModule(const sim::ModuleConfig& config, int baud, int reenumGapMs) {
  sim::PtyOptions options;
  options.folder = folder();
  options.comNumber = kCom;
  options.baud = baud;
  options.reenumGapMs = reenumGapMs;
  module_ = std::make_unique<sim::PtyModule>(config, options);
  if (!module_->Start()) throw std::runtime_error("the simulated module did not start");
  return *module_;
}

// With a null firmware the download flags stay as they were, and the test sets m_bDownload itself.
void EngineTest::SetUpEngine(CDmssDownloader& engine, int commType, const Firmware* firmware) {
  engine.m_hOwner = window_->Handle();
  engine.m_nPortIndex = 1;
  engine.m_nComPort = kCom;
  engine.m_nBaud = 921600;
  engine.m_nCommType = commType;
  engine.Set_Com_Params();
  engine.m_strNvDefinitionPath = platform::ProgramFolder() + L"\\NvDefinition.xml";
  if (firmware) {
    engine.m_bDownload = 1;
    // Firmware made with withEfs off has an empty efs, which turns the EFS step off here.
    engine.m_bEfs = firmware->efs.empty() ? 0 : 1;
    engine.m_bQcnARestore = 1;
    engine.m_QcnB = DmssFileSlot{L"QCN-B", L"", 0, 0};
  }
}

}  // namespace dmsstest
