// The DMSS engine end to end against the simulated module: a firmware folder flashed over both
// comm types and both port kinds, the restore of clrUserData.qcn through the QMSL library, the
// re-enumeration pauses, and each injected fault ending the run with its text and step name.
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "platform/clock.h"

using namespace dmsstest;

namespace {

const std::vector<QcnRecord> kClearRecords = {
    {10, 0, 0, {0x00, 0x01, 0x7E}},
    {20, 0, 1, {0xAA, 0xBB}},
    {20, 1, 1, {0xCC, 0xDD}},
};

struct FlashResult {
  int result = -1;
  double realSeconds = 0;
};

FlashResult Flash(EngineTest& t, CDmssDownloader& engine, const Firmware& fw, int commType) {
  t.SetUpEngine(engine, commType, &fw);
  EXPECT_TRUE(engine.Check_Fw_Folder(fw.chosen)) << engine.m_strLastError.GetString();
  EXPECT_TRUE(engine.Check_Fw_Contents());
  EXPECT_TRUE(engine.Load_Fw_Images());
  auto start = std::chrono::steady_clock::now();
  FlashResult r;
  r.result = engine.Run_Download();
  r.realSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

// Every frame the module received, checked with Debian's python3-crcmod: each line is one frame
// as it came on the wire (escaped, without flags).
void CheckFramesWithCrcmod(const std::string& folder, const std::vector<sim::Bytes>& frames) {
  std::string dump;
  for (const sim::Bytes& f : frames) {
    char two[3];
    for (uint8_t b : f) {
      std::snprintf(two, sizeof two, "%02x", b);
      dump += two;
    }
    dump += "\n";
  }
  WriteText(folder + "/frames.txt", dump);
  WriteText(folder + "/check_frames.py",
            "import sys, crcmod.predefined\n"
            "crc = crcmod.predefined.mkCrcFun('x-25')\n"
            "bad = good = 0\n"
            "for line in open(sys.argv[1]):\n"
            "    raw = bytes.fromhex(line.strip())\n"
            "    body = bytearray(); i = 0\n"
            "    while i < len(raw):\n"
            "        if raw[i] == 0x7D:\n"
            "            body.append(raw[i + 1] ^ 0x20); i += 2\n"
            "        else:\n"
            "            assert raw[i] != 0x7E; body.append(raw[i]); i += 1\n"
            "    data, got = bytes(body[:-2]), body[-2] | (body[-1] << 8)\n"
            "    if crc(data) == got: good += 1\n"
            "    else: bad += 1\n"
            "print(good, bad)\n"
            "sys.exit(1 if bad or not good else 0)\n");
  EXPECT_EQ(Run({"/usr/bin/python3", folder + "/check_frames.py", folder + "/frames.txt"}), 0)
      << "frames with a wrong CRC-16/X.25";
}

struct FlashCase {
  int commType;
  sim::PortKind portKind;
  sim::BootStage stage;
  bool gap;
  bool slowReturn = false;  // the module comes back only after the engine's pause has ended
};

void PrintTo(const FlashCase& c, std::ostream* os) {
  *os << "comm type " << c.commType << (c.portKind == sim::PortKind::Diag ? ", DIAG port" : ", UART port");
}

class DmssFlash : public ::testing::TestWithParam<FlashCase> {};

}  // namespace

TEST_P(DmssFlash, ModuleHoldsEveryByteAndTheClearDataIsRestored) {
  const FlashCase& c = GetParam();
  EngineTest t;
  FirmwareOptions options;
  options.gap = c.gap;
  Firmware fw = MakeFirmware(t.folder(), "fw", options);
  ASSERT_FALSE(fw.hexEBinary.empty());
  InstallQmsl(t.folder(), kClearRecords, {10, 20});
  sim::ModuleConfig config;
  config.portKind = c.portKind;
  config.bootStage = c.stage;
  config.helloBlockSize = 2048;
  sim::PtyModule& dev = t.StartModule(config, 0, c.slowReturn ? 7000 : 1500);

  CDmssDownloader engine;
  FlashResult r = Flash(t, engine, fw, c.commType);
  ASSERT_EQ(r.result, 0) << CStringA(t.window().lastStatus()).GetString();
  EXPECT_EQ(t.window().lastStatus(), L"Successfully");
  EXPECT_TRUE(t.window().sawStatus(c.stage == sim::BootStage::Pbl ? L"PASS, FW download success." : L"PASS, FW upgrade success."));

  sim::DmssModule::Held held = dev.module().held();
  const Bytes& programmer = c.stage == sim::BootStage::Pbl ? fw.hexEBinary : fw.hexNBinary;
  EXPECT_EQ(held.programmerBase, 0x2A000000u);
  EXPECT_TRUE(held.programmer == programmer) << held.programmer.size() << " vs " << programmer.size();
  EXPECT_TRUE(held.goSeen);
  EXPECT_EQ(held.goSegment, 0x2A00);
  EXPECT_EQ(held.goOffset, 0x0010);
  EXPECT_TRUE(held.partitionTable == fw.partition);
  EXPECT_TRUE(held.images[0x0F] == fw.images[0]);
  EXPECT_TRUE(held.images[0x11] == fw.images[1]);
  EXPECT_TRUE(held.images[0x10] == fw.images[2]);
  EXPECT_TRUE(held.images[0x05] == fw.images[3]);
  EXPECT_TRUE(held.images[0x09] == fw.efs);
  EXPECT_EQ(held.openOrder, (std::vector<int>{0x0F, 0x11, 0x10, 0x05, 0x09}));
  EXPECT_EQ(held.dloadFlags, (std::vector<int>{1, 0}));
  EXPECT_EQ(held.securityMode, 0);
  EXPECT_EQ(held.badCrcFrames, 0);
  // A write size of 0x1000 gives at most 1017 bytes a write 32-bit frame; a HELLO block size of
  // 2048 at most 1024 a stream write frame.
  size_t write32 = 0, streamWrite = 0;
  for (const sim::Bytes& f : dev.module().receivedFrames()) {
    if (f[0] == 0x0F) write32 = std::max(write32, f.size() - 2 - 7);
    if (f[0] == 0x07 && f.size() > 3) streamWrite = std::max(streamWrite, f.size() - 2 - 5);
  }
  EXPECT_EQ(write32, 1017u);
  EXPECT_EQ(streamWrite, 1024u);
  if (c.portKind == sim::PortKind::Uart) {
    EXPECT_NE(std::find(held.log.begin(), held.log.end(), "at switch to download 921600"), held.log.end());
  }

  // clrUserData.qcn went to the module through the QMSL library.
  std::map<int, sim::NvItem> nv = dev.module().nvItems();
  ASSERT_EQ(nv.count(10), 1u);
  EXPECT_EQ(nv[10].values.at(0), (Bytes{0x00, 0x01, 0x7E}));
  ASSERT_EQ(nv[20].values.size(), 2u);
  EXPECT_EQ(nv[20].values[1], (Bytes{0xCC, 0xDD}));
  EXPECT_TRUE(t.window().sawStatus(L"Restore nv data to module successfully"));

  // The port went away and came back at each switch: into download mode, after GO, after the
  // reset (and after the restart on a DIAG port).
  // The run does not wait for the last return (after its final pause), so a module slower than
  // that pause may still be away when the run ends: it is waited for here.
  EXPECT_GE(dev.vanished(), 3);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (dev.returned() < dev.vanished() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(dev.vanished(), dev.returned());
  EXPECT_TRUE(t.window().sawStatusContaining(L"Detect . . . . . . . . . ."));
  EXPECT_TRUE(t.window().sawStatusContaining(L"Restart . . . . . . . . . ."));
  // A module slower than the pause is waited for: the port was absent when the pause ended.
  if (c.slowReturn) {
    EXPECT_TRUE(t.window().sawStatus(L"Detect dynamic com port 7 ."));
  }

  // Progress climbs to the end; the download type reached the window; every message named port 1.
  std::vector<int> progress = t.window().progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()) || progress.front() == 0);
  EXPECT_EQ(progress.back(), 1000);
  EXPECT_EQ(t.window().dloadTypes(), (std::vector<int>{c.stage == sim::BootStage::Pbl ? 1 : 2}));
  EXPECT_EQ(t.window().badPortIndex(), 0);
  EXPECT_TRUE(t.boxes().empty());

  CheckFramesWithCrcmod(t.folder(), dev.module().receivedWireFrames());
}

INSTANTIATE_TEST_SUITE_P(
    CommTypesAndPortKinds, DmssFlash,
    ::testing::Values(FlashCase{0, sim::PortKind::Diag, sim::BootStage::Pbl, false},
                      FlashCase{1, sim::PortKind::Diag, sim::BootStage::Pbl, false},
                      FlashCase{0, sim::PortKind::Uart, sim::BootStage::Pbl, true},
                      FlashCase{1, sim::PortKind::Uart, sim::BootStage::Pbl, true},
                      FlashCase{1, sim::PortKind::Diag, sim::BootStage::Osbl, false},
                      FlashCase{0, sim::PortKind::Diag, sim::BootStage::Osbl, false, true}),
    [](const ::testing::TestParamInfo<FlashCase>& i) {
      return std::string(i.param.commType == 0 ? "Sync" : "Threaded") + (i.param.portKind == sim::PortKind::Diag ? "Diag" : "Uart") +
             (i.param.stage == sim::BootStage::Pbl ? "Pbl" : "Osbl") + (i.param.gap ? "Gap" : "") +
             (i.param.slowReturn ? "SlowReturn" : "");
    });

namespace {

struct FaultCase {
  const char* name;
  void (*apply)(sim::ModuleConfig&);
  const wchar_t* syncText;
  const wchar_t* threadedText;  // null: as for the synchronous port
  bool bigProgrammer = false;   // the programmer takes kBigProgrammerFrames write frames (several windows)
  bool programmerCut = false;   // the rest of the programmer is not sent
};

// 40000 bytes at 1017 a frame; a window of HEX text holds 5 or 6 of them.
constexpr size_t kBigProgrammer = 40000;
constexpr int kBigProgrammerFrames = 40;

const FaultCase kFaults[] = {
    {"BadCrcOnHello", [](sim::ModuleConfig& c) { c.faults.badCrcReplyTo = 0x01; },
     L"FAIL, The checksum of rsp-data is wrong! [Send_Stream_Cmd_Hello]", nullptr},
    {"BadCrcOnStreamWrite", [](sim::ModuleConfig& c) {
       c.faults.badCrcReplyTo = 0x07;
       c.faults.onlyInMode = static_cast<int>(sim::ModuleMode::Streaming);
     },
     L"FAIL, The checksum of rsp-data is wrong! [Send_Mbn_Pkt_Data]", nullptr},
    {"WrongCodeOnOpenImage", [](sim::ModuleConfig& c) { c.faults.wrongCodeReplyTo = 0x1B; },
     L"FAIL, Rsp does not reply right data! [Send_Stream_Cmd_Open_Multi_Image]", nullptr},
    {"SilentToSecurityMode", [](sim::ModuleConfig& c) { c.faults.silentTo = 0x17; },
     L"FAIL, Rsp reply nothing! [Send_Stream_Cmd_Security_Mode]", nullptr},
    {"SilentToWrite32", [](sim::ModuleConfig& c) { c.faults.silentTo = 0x0F; },
     L"FAIL, Rsp reply nothing! [Send_Hex_Pkt_Data]",
     L"FAIL, READ_PKT_RSP_OVERLAPPED_V2, Rsp reply nothing! [Send_Hex_Pkt_Data]"},
    {"SilentToGo", [](sim::ModuleConfig& c) { c.faults.silentTo = 0x05; },
     L"FAIL, Rsp reply nothing! [Send_Dmss_Cmd_Go]",
     L"FAIL, READ_PKT_RSP_OVERLAPPED_V2, Rsp reply nothing! [Send_Dmss_Cmd_Go]"},
    {"PortNotBackAfterGo", [](sim::ModuleConfig& c) { c.faults.noComeBackAt = 2; },
     L"FAIL, Confirm dynamic com port:7 [2nd Open]", nullptr},
    {"PortNotBackAfterDiagSwitch", [](sim::ModuleConfig& c) { c.faults.noComeBackAt = 1; },
     L"FAIL, Confirm dynamic com port:7 [Diag Open]", nullptr},
    {"BaseAddressNotZero", [](sim::ModuleConfig& c) { c.faults.helloBaseAddress = 0x1000; },
     L"FAIL, Base address 0x00001000 is wrong! [Send_Stream_Cmd_Hello]", nullptr},
    {"WriteSizeNotKnown", [](sim::ModuleConfig& c) { c.maxWriteSize = 0x800; },
     L"ERROR, Flash block size [ 0x800 ] is wrong!", nullptr},
    // A write frame refused, or left unanswered, in a window in the middle of the programmer or in
    // its last: the run fails in the window sender, and GO is never sent. A refusal is found in
    // order at its window; an ACK that never comes cannot be told from a late one until every ACK
    // owed is collected at the end.
    {"NakInAMiddleWindow", [](sim::ModuleConfig& c) { c.faults.nakWrite32At = kBigProgrammerFrames / 2; },
     L"FAIL, Rsp does not reply right data! [Send_Hex_Pkt_Data]",
     L"FAIL, READ_PKT_RSP_OVERLAPPED_V2, Rsp does not reply right data! [Send_Hex_Pkt_Data]", true, true},
    {"NakInTheLastWindow", [](sim::ModuleConfig& c) { c.faults.nakWrite32At = kBigProgrammerFrames; },
     L"FAIL, Rsp does not reply right data! [Send_Hex_Pkt_Data]",
     L"FAIL, READ_PKT_RSP_OVERLAPPED_V2, Rsp does not reply right data! [Send_Hex_Pkt_Data]", true},
    {"AckMissingInAMiddleWindow", [](sim::ModuleConfig& c) { c.faults.silentToWrite32At = kBigProgrammerFrames / 2; },
     L"FAIL, Rsp does not reply right data! [Send_Hex_Pkt_Data]",
     L"FAIL, READ_PKT_RSP_OVERLAPPED_V2, Rsp does not reply right data! [Send_Hex_Pkt_Data]", true},
    {"AckMissingInTheLastWindow", [](sim::ModuleConfig& c) { c.faults.silentToWrite32At = kBigProgrammerFrames; },
     L"FAIL, Rsp does not reply right data! [Send_Hex_Pkt_Data]",
     L"FAIL, READ_PKT_RSP_OVERLAPPED_V2, Rsp does not reply right data! [Send_Hex_Pkt_Data]", true},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class DmssFault : public ::testing::TestWithParam<std::tuple<FaultCase, int>> {};

}  // namespace

TEST_P(DmssFault, EndsWithTheFailureTextAndStepName) {
  const FaultCase& f = std::get<0>(GetParam());
  int commType = std::get<1>(GetParam());
  EngineTest t;
  FirmwareOptions options;
  options.imageSize = 5000;
  if (f.bigProgrammer) options.programmerSize = kBigProgrammer;
  Firmware fw = MakeFirmware(t.folder(), "fw", options);
  InstallQmsl(t.folder(), kClearRecords, {10, 20});
  sim::ModuleConfig config;
  f.apply(config);
  sim::PtyModule& dev = t.StartModule(config);
  CDmssDownloader engine;
  FlashResult r = Flash(t, engine, fw, commType);
  EXPECT_EQ(r.result, 1);
  const wchar_t* expected = commType == 1 && f.threadedText ? f.threadedText : f.syncText;
  EXPECT_EQ(t.window().lastStatus(), CString(expected)) << CStringA(t.window().lastStatus()).GetString();
  EXPECT_FALSE(t.window().sawStatus(L"Successfully"));
  EXPECT_LT(r.realSeconds, 20.0);
  if (CString(expected).Find(L"[Send_Hex_Pkt_Data]") >= 0) {
    EXPECT_FALSE(dev.module().held().goSeen);
    int writes = 0;
    for (const sim::Bytes& frame : dev.module().receivedFrames()) writes += frame[0] == 0x0F;
    if (f.programmerCut) {
      EXPECT_LT(writes, kBigProgrammerFrames);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, DmssFault, ::testing::Combine(::testing::ValuesIn(kFaults), ::testing::Values(0, 1)),
                         [](const ::testing::TestParamInfo<std::tuple<FaultCase, int>>& i) {
                           return std::string(std::get<0>(i.param).name) + (std::get<1>(i.param) ? "Threaded" : "Sync");
                         });

TEST(DmssRun, HexWithoutRunAddressIsSentAndThenRefused) {
  EngineTest t;
  Firmware fw = MakeFirmware(t.folder(), "fw");
  // The emergency programmer again, without its start address record.
  ASSERT_EQ(dmsstest::Run({"srec_cat", fw.folder + "/EPROG.hex", "-intel", "-o", fw.folder + "/eprog.tmp", "-intel", "-disable",
                           "exec_start_addr"}),
            0);
  ASSERT_EQ(std::rename((fw.folder + "/eprog.tmp").c_str(), (fw.folder + "/EPROG.hex").c_str()), 0);
  InstallQmsl(t.folder(), kClearRecords, {10});
  sim::PtyModule& dev = t.StartModule(sim::ModuleConfig{});
  CDmssDownloader engine;
  FlashResult r = Flash(t, engine, fw, 0);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(t.window().lastStatus(), L"FAIL, Hex file does not have run address!");
  EXPECT_TRUE(dev.module().held().programmer == fw.hexEBinary);
  EXPECT_FALSE(dev.module().held().goSeen);
}

// A programmer HEX file that addresses its data by extended segment records (as srec_cat
// writes it with 20-bit addresses), across a 64 KiB boundary: the module holds what objcopy
// makes of the file, at the address objcopy puts it.
TEST(DmssRun, HexWithSegmentRecordsLandsWhereTheFileSays) {
  EngineTest t;
  Firmware fw = MakeFirmware(t.folder(), "fw");
  // Made beside the firmware folder: it holds exactly the two programmers.
  const std::string hex = fw.folder + "/EPROG.hex", raw = t.folder() + "/eprog.raw", seg = t.folder() + "/seg.hex";
  WriteFile(raw, RandomBytes(3000, 77));
  ASSERT_EQ(dmsstest::Run({"srec_cat", raw, "-binary", "-offset", "0x4FF80", "-o", seg, "-intel", "-address-length=3"}), 0);
  // srec_cat's segmented form ends with a start segment record; the engine runs the programmer
  // from a start linear address record, so that one is written in its place.
  std::string text;
  {
    Bytes b = ReadFile(seg);
    text.assign(b.begin(), b.end());
  }
  ASSERT_NE(text.find(":02000002"), std::string::npos) << "the file uses extended segment records";
  const std::string end = ":00000001FF";
  text.insert(text.find(end), ":040000050004FF9064\r\n");
  WriteText(hex, text);
  ASSERT_EQ(dmsstest::Run({"objcopy", "-I", "ihex", "-O", "binary", hex, t.folder() + "/seg.bin"}), 0);
  const Bytes expected = ReadFile(t.folder() + "/seg.bin");
  InstallQmsl(t.folder(), kClearRecords, {10});
  sim::PtyModule& dev = t.StartModule(sim::ModuleConfig{});
  CDmssDownloader engine;
  FlashResult r = Flash(t, engine, fw, 0);
  EXPECT_EQ(r.result, 0) << CStringA(t.window().lastStatus()).GetString();
  sim::DmssModule::Held held = dev.module().held();
  EXPECT_EQ(held.programmerBase, 0x4FF80u);
  EXPECT_TRUE(held.programmer == expected) << held.programmer.size() << " vs " << expected.size();
  EXPECT_EQ(held.goSegment, 0x0004);
  EXPECT_EQ(held.goOffset, 0xFF90);
}

// A programmer HEX file cut before its end record: what it holds is sent, then the run fails
// with its text instead of waiting for a record that never comes.
TEST(DmssRun, HexWithoutEndRecordIsSentAndThenRefused) {
  struct Case {
    const char* name;
    std::string text;  // empty: the fixture's programmer without its last line
  } cases[] = {{"OneDataRecord", ":0100000000FF\r\n"}, {"ProgrammerCut", ""}, {"NoRecordAtAll", "not a hex file\r\n"}};
  for (const Case& c : cases) {
    EngineTest t;
    Firmware fw = MakeFirmware(t.folder(), "fw");
    const std::string hex = fw.folder + "/EPROG.hex";
    std::string text = c.text;
    if (text.empty()) {
      Bytes b = ReadFile(hex);
      text.assign(b.begin(), b.end());
      text.erase(text.find(":00000001FF"));
    }
    WriteText(hex, text);
    InstallQmsl(t.folder(), kClearRecords, {10});
    sim::PtyModule& dev = t.StartModule(sim::ModuleConfig{});
    CDmssDownloader engine;
    FlashResult r = Flash(t, engine, fw, 0);
    EXPECT_EQ(r.result, 1) << c.name;
    EXPECT_EQ(t.window().lastStatus(), L"FAIL, Hex file does not have end record!") << c.name;
    EXPECT_FALSE(dev.module().held().goSeen) << c.name;
    if (c.text.empty()) {
      EXPECT_TRUE(dev.module().held().programmer == fw.hexEBinary) << c.name << ": the held tail was sent";
    }
  }
}

TEST(DmssRun, AnEmptyImageIsRefused) {
  EngineTest t;
  Firmware fw = MakeFirmware(t.folder(), "fw");
  WriteFile(fw.folder + "/FSBL.mbn", {});
  InstallQmsl(t.folder(), kClearRecords, {10});
  t.StartModule(sim::ModuleConfig{});
  CDmssDownloader engine;
  FlashResult r = Flash(t, engine, fw, 1);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(t.window().lastStatus(), L"FAIL, Pkt data addr buff is empty! [Send_Mbn_Pkt_Data]");
}

TEST(DmssRun, StopEndsTheRunWithoutKillingItsThread) {
  EngineTest t;
  Firmware fw = MakeFirmware(t.folder(), "fw");
  InstallQmsl(t.folder(), kClearRecords, {10});
  sim::ModuleConfig config;
  config.faults.silentTo = 0x17;  // the run would otherwise wait here for 4 s
  t.StartModule(config);
  CDmssDownloader engine;
  t.SetUpEngine(engine, 1, &fw);
  ASSERT_TRUE(engine.Check_Fw_Folder(fw.chosen));
  ASSERT_TRUE(engine.Load_Fw_Images());
  int result = -1;
  std::thread worker([&] { result = engine.Run_Download(); });
  for (int i = 0; i < 2000 && !t.window().sawStatusContaining(L"Detect . ."); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  engine.RequestStop();
  auto start = std::chrono::steady_clock::now();
  worker.join();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(t.window().lastStatus().Find(L"Operation has been stopped!") >= 0)
      << CStringA(t.window().lastStatus()).GetString();
}

TEST(DmssRun, PortNeverListedAtTheStart) {
  EngineTest t;
  CDmssDownloader engine;
  t.SetUpEngine(engine, 0, nullptr);
  engine.m_bDownload = 1;
  EXPECT_EQ(engine.Run_Download(), 1);
  EXPECT_EQ(t.window().lastStatus(), L"FAIL, Confirm dynamic com port 7 timeout!");
  EXPECT_TRUE(t.window().sawStatus(L"Detect dynamic com port 7 . . . . . . . . . ."));
}

// The page's road to every engine: the interface alone runs, stops and reports the engine.
TEST(DmssRun, DrivenThroughTheEngineInterface) {
  EngineTest t;
  CDmssDownloader dmss;
  t.SetUpEngine(dmss, 0, nullptr);
  dmss.m_bDownload = 1;
  CDownloadEngine& engine = dmss;
  engine.SetMessageTarget(t.window().Handle(), 1);
  bool result = true;
  std::thread worker([&] { result = engine.Run(); });
  for (int i = 0; i < 2000 && !t.window().sawStatus(L"Detect dynamic com port 7 ."); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  engine.RequestStop();
  worker.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(engine.LastError(), L"Operation has been stopped!");
  EXPECT_EQ(t.window().lastStatus(), L"Operation has been stopped!");
  EXPECT_EQ(t.window().badPortIndex(), 0);  // the wait for the port ends on the stop, not its 25 s
}
