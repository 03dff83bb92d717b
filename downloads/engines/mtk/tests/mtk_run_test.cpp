// A MediaTek run against the simulated module: the AT pre-steps in both port modes, the flash
// call's records as the library received them, the phase callbacks, NV clearing through META,
// and a stop during the flash.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <cstring>

#include "mtk_fixture.h"
#include "platform/clock.h"

namespace mtktest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Loaded and Module both use this number, so engine and simulated module meet on the same port.
// The expected texts spell it out again ("9", "COM:9"), so a change here has to reach those too.
constexpr int kCom = 9;

// Base for the run tests: Loaded gives an engine with its firmware read in, Module gives a default
// simulated module, and a test changes only the settings it is about before StartModule. The
// parameterised fixtures and the port search fixture build on it.
class MtkRunTest : public MtkTest {
 protected:
  // A loaded engine for the simulated module on COM9 (fixed port).
  std::unique_ptr<CMtkDownload> Loaded(int opType, int commMethod = 0, BYTE powState = 1, const FirmwareSet& set = {}) {
    // The firmware set goes to disk first, because LoadSet below takes the scatter path that comes
    // back.
    CString scatter = MakeFirmware(set);
    auto engine = NewEngine();
    // With comm method 1 the port starts at 0 and the run has to find it; the dynamic-port test
    // sees 21 here afterwards.
    engine->m_nComPort = commMethod == 1 ? 0 : kCom;
    engine->m_nCommMethod = commMethod;
    engine->m_nOpType = opType;
    engine->m_bPowState = powState;
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void. A failed load is recorded and the engine is still returned.
    EXPECT_TRUE(LoadSet(*engine, scatter)) << Narrow(engine->LastError());
    // Trace lines left by the loading are dropped, so a test can count library calls, or expect
    // none, for the run alone.
    ClearTrace();
    return engine;
  }

  static sim::MtkModuleConfig Module() {
    sim::MtkModuleConfig c;
    c.comNumber = kCom;
    // Number and order both matter: the expected deletions follow this order, and the "/4" counts
    // and percentages in the first test come from these four system files and the two user files
    // below.
    c.nvFiles = {"Z:\\NVD_IMEI\\A.bin", "Z:\\NVD_DATA\\B.bin", "Z:\\NVRAM\\CAL.bin", "Z:\\NVD_CORE\\C.bin"};
    c.userFiles = {"C:\\UFS\\u1.txt", "C:\\UFS\\u2.txt"};
    return c;
  }

  std::string Concat(const std::vector<std::string>& files) {
    std::string all;
    for (const std::string& f : files) all += ImageBytes(f);
    return all;
  }
};

TEST_F(MtkRunTest, FixedPortWithPreStepsFlashesAndClearsNv) {
  FirmwareSet set;
  // The type list names what stays: a system file whose path contains one of these names is kept,
  // so only CAL.bin survives.
  set.nvTypes = {"NVRAM"};
  auto engine = Loaded(1, 0, 1, set);
  sim::MtkModule& module = StartModule(Module());

  ASSERT_EQ(engine->Run_Download(), 0) << StatusLog(window());

  // The pre-steps, in order, on the module's port.
  std::vector<std::string> at;
  // rfind with position 0 is a prefix test, so the BROM: lines of the flash drop out. The sleep
  // command is left out of the order check because it repeats; its total is checked on its own.
  for (const std::string& c : module.commands())
    if (c.rfind("AT", 0) == 0 && c != "AT+ESLP=0") at.push_back(c);
  EXPECT_EQ(module.count("AT+ESLP=0"), 100);
  EXPECT_THAT(at, ElementsAre("AT+MCUCMD=3", "AT+MCUCMD=15", "AT+QFCT=36", "AT+MCUCMD=14", "AT+EGMR=0,5"));
  EXPECT_TRUE(window().sawStatus(L"Close Battery successful"));

  // The flash: the download agent and every enabled image reached the module whole.
  auto regions = module.regions();
  std::string da;
  // The agent is read back from disk and compared byte for byte with what the module stored, so a
  // cut or reordered transfer fails.
  platform::ReadFileBytes(winFolder() + L"\\MTK_AllInOne_DA.bin", da);
  EXPECT_EQ(regions["DA"], da);
  EXPECT_EQ(regions["PRELOADER"], ImageBytes("AB12R01A02_PRELOADER.bin"));
  EXPECT_EQ(regions["ROM"], ImageBytes("AB12R01A02_ROM.bin"));
  EXPECT_EQ(regions["GPS"], ImageBytes("AB12R01A02_GPS.bin"));
  EXPECT_EQ(module.connectLine(), "BROM:CONNECT 1 0");

  // NV clearing: files the type list does not name go, then the user files.
  EXPECT_THAT(module.deleted(), ElementsAre("Z:\\NVD_IMEI\\A.bin", "Z:\\NVD_DATA\\B.bin", "Z:\\NVD_CORE\\C.bin",
                                            "C:\\UFS\\u1.txt", "C:\\UFS\\u2.txt"));
  EXPECT_THAT(module.nvFiles(), ElementsAre("Z:\\NVRAM\\CAL.bin"));
  // The names the engine handed to the library are compared with the names the module removed, in
  // order, so both sides of the call must agree.
  std::vector<std::string> deletes;
  for (const std::string& l : TraceOf("META_FAT_Delete_r")) deletes.push_back(Fields(l)["name"]);
  EXPECT_EQ(deletes, module.deleted());
  // The system files share 90 percent: 90 / 4 = 22.5 for each file, kept or deleted. The bracket
  // counts the kept ones, so it moves from 0 to 1 at CAL.bin, the third file. User files take the
  // last 10 percent and report before their own share is added: 90 + 0 * 10 / 2 = 90, then 90 + 1
  // * 10 / 2 = 95.
  EXPECT_THAT(window().statusesStartingWith(L"Clear Nv"),
              ElementsAre(L"Clear Nv Sys Files [0/4]: 22.50%", L"Clear Nv Sys Files [0/4]: 45.00%",
                          L"Clear Nv Sys Files [1/4]: 67.50%", L"Clear Nv Sys Files [1/4]: 90.00%",
                          L"Clear Nv User Files [1/2]: 90.00%", L"Clear Nv User Files [2/2]: 95.00%"));
  std::vector<int> steps = window().steps();
  // Without this check, end() - 7 could point before the start of the vector.
  ASSERT_GE(steps.size(), 7u);
  // Steps are the same percentages cut to whole numbers, so 22.5 becomes 22 and 67.5 becomes 67.
  // Only the tail is compared, since the flash has sent its own steps earlier.
  EXPECT_THAT(std::vector<int>(steps.end() - 7, steps.end()), ElementsAre(22, 45, 67, 90, 90, 95, 100));
  EXPECT_EQ(TraceOf("META_APP_Finish").size(), 1u);
  EXPECT_EQ(window().statuses().back(), L"PASS, FW upgrade success.");
  EXPECT_EQ(window().badPortIndex(), 0);
}


// Spells a pointer the way the trace does: 0x, then upper-case digits without padding, so null
// gives 0x0. A 64-bit address needs 19 bytes with its terminator, which fits the buffer.
std::string Hex(const void* p) {
  char b[32];
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return b;
}

// One op type with the record values expected for it. They are text because the trace fields are
// compared as strings.
struct RecordCase {
  int opType;
  BYTE withoutBattery;
  const char* format;  // format_enable and format_auto
  const char* v308;
  const char* v312;
  const char* v364;
};

class MtkFlashRecordTest : public MtkRunTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(MtkFlashRecordTest, TheLibraryReceivesTheRecordsFieldByField) {
  const RecordCase& c = GetParam();
  auto engine = Loaded(c.opType, 0, 0);
  engine->m_bUsbDownloadWithoutBattery = c.withoutBattery;
  StartModule(Module());
  ASSERT_TRUE(engine->Flash_Download(0)) << Narrow(engine->LastError());

  // The engine passes its own address as callback context, so the trace must show this pointer in
  // the context fields.
  const std::string self = Hex(engine.get());
  auto lines = TraceOf("FlashDownload");
  // The trace of one flash starts with three records in a fixed order: the port settings, the call
  // arguments and the download settings. The indexes below depend on it.
  ASSERT_GE(lines.size(), 3u);
  auto com = Fields(lines[0]);
  EXPECT_EQ(com["com.com_port"], "9");
  EXPECT_EQ(com["com.baudrate"], "1");
  // Seven Fs, that is 268435455, and not the all-ones value of 32 bits.
  EXPECT_EQ(com["com.timeout_read"], "0xFFFFFFF");
  EXPECT_EQ(com["com.timeout_write"], "0xFFFFFFF");

  auto arg = Fields(lines[1]);
  // The two SLA context arguments are null in the flash call, while the META requests further down
  // carry the engine's address in the same places. The battery flag is the one value here that
  // changes with the test case.
  const std::map<std::string, std::string> expected = {
      {"arg.bbchip", "254"}, {"arg.ext_clock", "254"}, {"arg.boot_timeout", "300000"}, {"arg.boot_retry", "1"},
      {"arg.v32", "1"}, {"arg.sla_challenge", Hex(Export("libSLA_Challenge.so", "SLA_Challenge"))},
      {"arg.sla_challenge_arg", "0x0"}, {"arg.sla_challenge_end", Hex(Export("libSLA_Challenge.so", "SLA_Challenge_END"))},
      {"arg.sla_challenge_end_arg", "0x0"}, {"arg.cb_download_da_init_arg", self}, {"arg.cb_download_da_arg", self},
      {"arg.usb_mode", "0"}, {"arg.scatter", folder() + "/fw/scatter.txt"}, {"arg.v57076", "0"}, {"arg.v57080", "0"},
      {"arg.v57084", "1"}, {"arg.v57092", "1"}, {"arg.v57104", "0"}, {"arg.v57108", "0"}, {"arg.v57112", "0"},
      {"arg.v57116", "0"}, {"arg.v57120", "1"}, {"arg.v57124", "0"}, {"arg.v57128", "8"}, {"arg.v57132", "0"},
      {"arg.v57136", "0"}, {"arg.v57140", "0"}, {"arg.usb_without_battery", c.withoutBattery ? "1" : "0"},
      {"arg.v57336", "0"}};
  for (const auto& [field, value] : expected) EXPECT_EQ(arg[field], value) << field;
  // Handles and callback addresses differ from run to run, so they are only checked for not being
  // null.
  EXPECT_NE(arg["arg.da_handle"], "0x0");
  EXPECT_NE(arg["arg.cb_download_da_init"], "0x0");
  EXPECT_NE(arg["arg.cb_download_da"], "0x0");

  auto dl = Fields(lines[2]);
  EXPECT_NE(dl["dl.dl_handle"], "0x0");
  for (const char* callback : {"dl.cb_download_bin_init", "dl.cb_download_bin", "dl.cb_conn_image_init", "dl.cb_conn_image",
                               "dl.cb_conn_da_init", "dl.cb_conn_da", "dl.cb_bootloader_init", "dl.cb_bootloader",
                               "dl.cb_update_param_init", "dl.cb_update_param", "dl.cb_format_report", "dl.cb_format",
                               "dl.cb_post_process_init", "dl.cb_post_process", "dl.cb_pre_format_init", "dl.cb_pre_format"})
    EXPECT_NE(dl[callback], "0x0") << callback;
  EXPECT_EQ(dl["dl.context"], self);
  EXPECT_EQ(dl["dl.contexts_same"], "1");
  EXPECT_EQ(dl["dl.format_enable"], c.format);
  EXPECT_EQ(dl["dl.format_auto"], c.format);
  EXPECT_EQ(dl["dl.v296"], "1");
  EXPECT_EQ(dl["dl.v308"], c.v308);
  EXPECT_EQ(dl["dl.v312"], c.v312);
  EXPECT_EQ(dl["dl.v364"], c.v364);
  // The library reports the chip and clock left to it, and the engine keeps them for META.
  EXPECT_EQ(engine->m_nFlashBbChip, 0x6261);
  EXPECT_EQ(engine->m_nFlashExtClock, 3);
}

// Only op type 2 turns the format on, and only op type 1 sets v308, v312 and v364. Type 3 also
// runs with the battery flag at 1 and keeps those three at 0, which shows that they follow the op
// type and not the flag.
INSTANTIATE_TEST_SUITE_P(OpTypes, MtkFlashRecordTest,
                         ::testing::Values(RecordCase{0, 0, "0", "0", "0", "0"}, RecordCase{1, 1, "0", "1", "5000", "2"},
                                           RecordCase{2, 0, "1", "0", "0", "0"}, RecordCase{3, 1, "0", "0", "0", "0"}));

TEST_F(MtkRunTest, PhaseCallbacksDriveStatusAndProgress) {
  // The scenario switches on the bootloader and connectivity phases, whose texts are expected
  // below.
  WriteScenario("[Brom]\nBootloader=1\nConnectivity=1\n");
  FirmwareSet set;
  set.version = 1;
  // Op type 2 is the one that enables the format, so the format phases and their report appear as
  // well.
  auto engine = Loaded(2, 0, 0, set);
  StartModule(Module());
  ASSERT_TRUE(engine->Flash_Download(0)) << Narrow(engine->LastError());
  auto statuses = window().statuses();
  auto has = [&](const wchar_t* text) { return std::find(statuses.begin(), statuses.end(), CString(text)) != statuses.end(); };
  EXPECT_THAT(window().statusesStartingWith(L"Download DA"),
              ElementsAre(L"Download DA: 0%", L"Download DA: 45%", L"Download DA: 91%", L"Download DA: 100%"));
  for (const wchar_t* text :
       {L"Download Bootloader: 0%", L"Download Bootloader: 100%", L"Download Connectivity Module DA now: 0%",
        L"Download Connectivity Module DA now: 100%", L"Connectivity module image to flash now: 0%",
        L"Connectivity module image to flash now: 100%", L"Pre-Format: 0%", L"Pre-Format: 50%", L"Pre-Format: 100%",
        L"Format eMMC flash...SIZE[0x00000002000]. ", L"Format Flash: 0%", L"Format Flash: 50%", L"Format Flash: 100%",
        L"Download Bin: 0%", L"Download Bin: 100%", L"Update Params: 0%", L"Update Params: 100%", L"Post Process: 0%",
        L"Post Process: 100%"})
    EXPECT_TRUE(has(text)) << Narrow(text);
  // Progress comes from the download agent, the format and the images only.
  std::vector<int> expected = {45, 91, 100, 0, 50, 100};
  std::vector<CString> bin = window().statusesStartingWith(L"Download Bin: ");
  // "Download Bin: " is 14 characters long, so Mid(14) leaves the number and its percent sign, and
  // stoi stops at the sign. The loop starts at 1 to pass over the opening 0% text.
  for (size_t i = 1; i < bin.size(); ++i) expected.push_back(std::stoi(Narrow(bin[i].Mid(14))));
  EXPECT_EQ(window().steps(), expected);
  EXPECT_EQ(expected.back(), 100);
}

TEST_F(MtkRunTest, FormatReportTexts) {
  struct Case {
    unsigned kind, address, length;
    const wchar_t* text;
  };
  // NOR and NAND print address and length as given. eMMC prints only a size, the length times 512:
  // 0x10 gives 0x2000, while 0x00800001 gives 0x100000200, which 32 bits cut to 0x200. An unknown
  // kind such as 7 still sends a status, with empty text.
  for (const Case& c : {Case{0, 0x1000, 0x20, L"Format NOR flash... ADDR[0x00001000], LEN[0x00000020]. "},
                        Case{1, 0xABCDEF01, 0x400000, L"Format NAND flash... ADDR[0xABCDEF01], LEN[0x00400000]. "},
                        Case{2, 0, 0x10, L"Format eMMC flash...SIZE[0x00000002000]. "},
                        Case{2, 0, 0x00800001, L"Format eMMC flash...SIZE[0x00000000200]. "},  // worked out in 32 bits
                        Case{7, 1, 2, L""}}) {
    SCOPED_TRACE(c.kind);
    auto engine = Loaded(2, 0, 0);
    sim::MtkModuleConfig m = Module();
    m.formatKind = c.kind;
    m.formatAddress = c.address;
    m.formatLength = c.length;
    StartModule(m);
    ASSERT_TRUE(engine->Flash_Download(0));
    auto statuses = window().statuses();
    // The window collects statuses over all the cases in this loop, so the search runs from the
    // back to find the latest flash.
    auto pre = std::find(statuses.rbegin(), statuses.rend(), CString(L"Pre-Format: 100%"));  // this flash's
    ASSERT_NE(pre, statuses.rend());
    // On a reverse iterator, minus one steps forward in time: this is the status sent right after
    // the pre-format ended.
    EXPECT_EQ(*(pre - 1), CString(c.text));
  }
}

TEST_F(MtkRunTest, FlashFailures) {
  auto engine = Loaded(0, 0, 0);
  // No module on the port.
  EXPECT_FALSE(engine->Flash_Download(0));
  EXPECT_EQ(engine->LastError(), L"FAIL, COM:9, FlashToolError:1003, S_COM_PORT_OPEN_FAIL");
  StartModule(Module());
  // The scenario makes the library call itself return 1004, so the port opens this time and the
  // failure comes from the flash.
  WriteScenario("[Result]\nFlashDownload=1004\n");
  EXPECT_FALSE(engine->Flash_Download(0));
  EXPECT_EQ(engine->LastError(), L"FAIL, COM:9, FlashToolError:1004, S_BROM_CMD_STARTCMD_FAIL");
  // A stop seen after the call fails it even when the library says success.
  engine->RequestStop();
  EXPECT_FALSE(engine->Check_Flash_Tool_Result(0));
  EXPECT_EQ(engine->LastError(), L"Operation has been stopped!");
  // The 1004 text from the flash gave way to the stop message above, but a text of this shape,
  // already set when the check runs, is kept even though the stop is still pending.
  engine->m_strError = L"FAIL, x [0x12]";
  EXPECT_FALSE(engine->Check_Flash_Tool_Result(0));
  EXPECT_EQ(engine->LastError(), L"FAIL, x [0x12]");
}

// Walks the whole dynamic-port path: the module shows up on one port for the AT steps, comes back
// on another for the download, and META then uses that second port.
TEST_F(MtkRunTest, DynamicPortFindsThePortsAndAsksTheSerialNumberOnTheNewOne) {
  auto engine = Loaded(1, 1, 1);
  engine->m_bUsbDownloadWithoutBattery = 1;
  sim::MtkModuleConfig m = Module();
  m.usb = true;
  m.comNumber = 20;
  m.downloadComNumber = 21;
  // The module arrives after the search has started, because only a port missing from the earlier
  // list counts as new.
  m.plugInAfterMs = 1500;
  sim::MtkModule& module = StartModule(m);

  ASSERT_EQ(engine->Run_Download(), 0) << StatusLog(window());
  EXPECT_EQ(engine->m_nComPort, 21);
  EXPECT_EQ(engine->m_nMetaComPort, 21);
  std::vector<std::string> first;
  for (const std::string& c : module.commandsOn(20))
    if (c != "AT+ESLP=0") first.push_back(c);
  // Compared with the fixed port, the sequence opens with AT+CSUB, has no AT+QFCT=36, and leaves
  // the serial number to the second port.
  EXPECT_THAT(first, ElementsAre("AT+CSUB", "AT+MCUCMD=3", "AT+MCUCMD=15", "AT+MCUCMD=14"));
  auto second = module.commandsOn(21);
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second[0], "AT+EGMR=0,5");  // asked on the port just found, before the flash
  EXPECT_EQ(second[1], "BROM:CONNECT 1 1");
  // Each text must have appeared at some point; their order is not checked here.
  for (const wchar_t* text : {L"Waiting......", L"Open com port......", L"Search_Dynamic_Com_Port......",
                              L"Search_Dynamic_Com_Port:21", L"Start FlashDownload......", L"Enter meta mode in usb......",
                              L"Boot meta in brom stage......", L"Enter meta mode in usb success.", L"PASS, FW upgrade success."})
    EXPECT_TRUE(window().sawStatus(text)) << Narrow(text);

  // Index 1 is the argument record and index 0 the port record. at() throws when the flash left no
  // trace, so a missing call fails the test instead of reading past the end.
  auto flash = Fields(TraceOf("FlashDownload").at(1));
  EXPECT_EQ(flash["arg.usb_mode"], "1");
  EXPECT_EQ(flash["arg.usb_without_battery"], "1");
  EXPECT_EQ(Fields(TraceOf("FlashDownload").at(0))["com.com_port"], "21");
  auto req = Fields(TraceOf("META_ConnectWithTargetByUSB").at(0));
  const std::string self = Hex(engine.get());
  // The USB request sends 254 for chip and clock even though a flash has just reported the real
  // values; the serial request in the next test sends those instead.
  const std::map<std::string, std::string> expected = {
      {"req.com_port", "21"}, {"req.bbchip", "254"}, {"req.ext_clock", "254"}, {"req.v12", "0xFFFFFFF"}, {"req.v16", "1"},
      {"req.cb_unused", "0x0"}, {"req.cb_unused_arg", self}, {"req.cb_boot_arg", self}, {"req.v36", "1"},
      {"req.sla_challenge", Hex(Export("libSLA_Challenge.so", "SLA_Challenge"))}, {"req.sla_challenge_arg", self},
      {"req.sla_challenge_end", Hex(Export("libSLA_Challenge.so", "SLA_Challenge_END"))},
      {"req.sla_challenge_end_arg", self}, {"req.v76", "1"}, {"req.usb_without_battery", "1"}, {"req.v96", "20000"}};
  for (const auto& [field, value] : expected) EXPECT_EQ(req[field], value) << field;
  EXPECT_NE(req["req.cb_boot"], "0x0");
  // The module starts with six files, four system and two user, and one of them is kept.
  EXPECT_EQ(module.deleted().size(), 5u);
}

TEST_F(MtkRunTest, TheSerialRequestCarriesTheChipTheFlashLeft) {
  auto engine = Loaded(1, 0, 0);
  StartModule(Module());
  ASSERT_EQ(engine->Run_Download(), 0) << StatusLog(window());
  auto req = Fields(TraceOf("META_ConnectWithTarget_r").at(0));
  const std::string self = Hex(engine.get());
  const std::map<std::string, std::string> expected = {
      {"req.com_port", "9"}, {"req.baudrate", "6,7,8,9,255,255,255,255,255,255,255,0"}, {"req.v52", "1"},
      {"req.bbchip", std::to_string(0x6261)}, {"req.ext_clock", "3"}, {"req.v64", "0xFFFFFFF"}, {"req.v68", "1"},
      {"req.cb_unused", "0x0"}, {"req.cb_unused_arg", self}, {"req.cb_boot_arg", self}, {"req.v88", "1"},
      {"req.sla_challenge_arg", self}, {"req.sla_challenge_end_arg", self}, {"req.v148", "40000"}};
  for (const auto& [field, value] : expected) EXPECT_EQ(req[field], value) << field;
  for (const wchar_t* text : {L"Enter meta mode in uart......", L"Boot meta in brom stage......", L"Enter meta mode in uart success."})
    EXPECT_TRUE(window().sawStatus(text)) << Narrow(text);
}

// Op type 0 ends after the flash with a timed confirmation in place of META, and its closing text
// says "download" where op type 1 says "upgrade".
TEST_F(MtkRunTest, UpgradeFirmwareOnlyClearsNothing) {
  auto engine = Loaded(0, 0, 0);
  sim::MtkModule& module = StartModule(Module());
  const uint64_t start = platform::NowMs();
  ASSERT_EQ(engine->Run_Download(), 0) << StatusLog(window());
  EXPECT_GE(platform::NowMs() - start, 4000u);  // ten confirmation steps of 400 ms
  // rfind gives 0 only when the name begins with META, so this rejects every META call while
  // letting the flash calls through.
  for (const std::string& name : TraceNames()) EXPECT_NE(name.rfind("META", 0), 0u) << name;
  EXPECT_TRUE(module.deleted().empty());
  EXPECT_THAT(window().statusesStartingWith(L"Confirm FW"),
              ElementsAre(L"Confirm FW: 10%", L"Confirm FW: 20%", L"Confirm FW: 30%", L"Confirm FW: 40%", L"Confirm FW: 50%",
                          L"Confirm FW: 60%", L"Confirm FW: 70%", L"Confirm FW: 80%", L"Confirm FW: 90%", L"Confirm FW: 100%"));
  auto steps = window().steps();
  ASSERT_GE(steps.size(), 10u);
  EXPECT_THAT(std::vector<int>(steps.end() - 10, steps.end()), ElementsAre(10, 20, 30, 40, 50, 60, 70, 80, 90, 100));
  EXPECT_EQ(window().statuses().back(), L"PASS, FW download success.");
  // Without pre-steps no AT command reaches the module.
  for (const std::string& c : module.commands()) EXPECT_NE(c.rfind("AT", 0), 0u) << c;
}

// The run returns 1 without a status or a library call, even with the pre-steps switched on, so a
// caller learns of it from the return value alone.
TEST_F(MtkRunTest, CommMethodTwoHasNoRun) {
  auto engine = Loaded(0, 2, 1);
  EXPECT_EQ(engine->Run_Download(), 1);
  EXPECT_TRUE(window().statuses().empty());
  EXPECT_TRUE(Trace().empty());
}

// One answer to the serial number query and whether the run may go on. The reply is the raw text,
// line ends included.
struct SnCase {
  const char* name;
  std::string reply;  // the module's whole answer to AT+EGMR=0,5
  bool passes;
};

class MtkSerialNumberTest : public MtkRunTest, public ::testing::WithParamInterface<SnCase> {};

// Every refused answer ends the run before the flash with the same status, whether the number is
// wrong, badly quoted or missing.
TEST_P(MtkSerialNumberTest, TheSerialNumberRule) {
  const SnCase& c = GetParam();
  auto engine = Loaded(0, 0, 1);
  sim::MtkModuleConfig m = Module();
  m.egmrReply = c.reply;
  sim::MtkModule& module = StartModule(m);
  EXPECT_EQ(engine->Run_Download(), c.passes ? 0 : 1) << StatusLog(window());
  EXPECT_EQ(window().sawStatus(L"SN Is not 0G"), !c.passes);
  EXPECT_EQ(TraceOf("FlashDownload").empty(), !c.passes);
  // When the answer lacks the +EGMR: mark, the query goes out four times in all before the run
  // gives up. Among the cases only NoAnswer gets here.
  if (c.reply.find("+EGMR:") == std::string::npos) {
    EXPECT_EQ(module.count("AT+EGMR=0,5"), 4);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, MtkSerialNumberTest,
    ::testing::Values(SnCase{"Seventeen", "\r\n+EGMR: \"ABCDEFGHIJKLMNO0G\"\r\nOK\r\n", true},
                      SnCase{"Sixteen", "\r\n+EGMR: \"ABCDEFGHIJKLMN0G\"\r\nOK\r\n", false},
                      SnCase{"LowerG", "\r\n+EGMR: \"ABCDEFGHIJKLMNO0g\"\r\nOK\r\n", false},
                      SnCase{"Blank", "\r\n+EGMR: \"ABCDEFGH JKLMNO0G\"\r\nOK\r\n", false},
                      SnCase{"NoQuote", "\r\n+EGMR: ABCDEFGHIJKLMNO0G\r\nOK\r\n", false},
                      SnCase{"NoClosingQuote", "\r\n+EGMR: \"ABCDEFGHIJKLMNO0G\r\nOK\r\n", false},
                      SnCase{"Short", "\r\n+EGMR: \"A1B2\"\r\nOK\r\n", false},
                      SnCase{"NoAnswer", "\r\nERROR\r\n", false},
                      SnCase{"TooLong", "\r\n+EGMR: \"" + std::string(70, 'A') + "0G\"\r\nOK\r\n", false}),
    [](const ::testing::TestParamInfo<SnCase>& i) { return std::string(i.param.name); });

TEST_F(MtkRunTest, ASerialNumberLongerThanItsBufferIsRefusedWithAText) {
  auto engine = Loaded(0, 0, 1);
  sim::MtkModuleConfig m = Module();
  // 64 letters plus "0G" make 66 characters, over the limit of 63 named in the text.
  m.egmrReply = "\r\n+EGMR: \"" + std::string(64, 'B') + "0G\"\r\nOK\r\n";
  StartModule(m);
  EXPECT_EQ(engine->Run_Download(), 1);
  EXPECT_TRUE(window().sawStatus(L"FAIL, Read_SN, serial number is longer than 63 characters!"));
  // The general text follows the precise one, so the last status alone does not tell why the
  // number was refused.
  EXPECT_EQ(window().statuses().back(), L"SN Is not 0G");
}

TEST_F(MtkRunTest, BatteryStepsAndTheirThirtySeconds) {
  struct Case {
    const char* name;
    int failures;
    bool switchOff;
    bool passes;
  };
  // With two failures the third AT+MCUCMD=15 gets through, which gives the count of 3 below.
  // 100000 failures outlast the time limit, and a switch that stays on fails without any failure
  // count.
  for (const Case& c : {Case{"second pass", 2, true, true}, Case{"never", 100000, true, false},
                        Case{"switch on", 0, false, false}}) {
    SCOPED_TRACE(c.name);
    // Loaded clears the trace each time round, so the flash of the passing case cannot show up in
    // the empty-trace check of the later ones.
    auto engine = Loaded(0, 0, 1);
    sim::MtkModuleConfig m = Module();
    m.batteryFailures = c.failures;
    m.batterySwitchOff = c.switchOff;
    sim::MtkModule& module = StartModule(m);
    const uint64_t start = platform::NowMs();
    EXPECT_EQ(engine->Run_Download(), c.passes ? 0 : 1) << StatusLog(window());
    if (c.passes) {
      EXPECT_GE(module.count("AT+MCUCMD=3"), 2);  // the battery closed again between the passes
      EXPECT_EQ(module.count("AT+MCUCMD=15"), 3);
    } else {
      EXPECT_TRUE(window().sawStatus(L"Read Battery Fail"));
      EXPECT_GE(platform::NowMs() - start, 30000u);
      EXPECT_LT(platform::NowMs() - start, 120000u);
      // Giving up on the battery ends the run at once: neither the AT+MCUCMD=14 that follows on
      // success nor the flash is reached.
      EXPECT_EQ(module.count("AT+MCUCMD=14"), 0);
      EXPECT_TRUE(TraceOf("FlashDownload").empty());
    }
  }
}

// No answer to AT+ESLP=0 is not an error: the battery commands are left out and the run still asks
// for the serial number once and flashes.
TEST_F(MtkRunTest, AnUnansweredSleepCommandSkipsTheBatterySteps) {
  auto engine = Loaded(0, 0, 1);
  sim::MtkModuleConfig m = Module();
  m.answerSleep = false;
  sim::MtkModule& module = StartModule(m);
  // The stop-request flag starts clear, so the run goes on to the serial number and the flash.
  EXPECT_EQ(engine->Run_Download(), 0) << StatusLog(window());
  EXPECT_EQ(module.count("AT+MCUCMD=3"), 0);
  EXPECT_EQ(module.count("AT+EGMR=0,5"), 1);
  EXPECT_FALSE(TraceOf("FlashDownload").empty());
}

TEST_F(MtkRunTest, AStopDuringTheFlashEndsItThroughTheStopField) {
  // Slow writes and a larger image keep the flash busy long enough for the stop to land in the
  // middle of it.
  WriteScenario("[Brom]\nWriteDelayMs=300\n");
  FirmwareSet set;
  set.images[1].size = 400000;
  auto engine = Loaded(1, 0, 0, set);
  sim::MtkModule& module = StartModule(Module());
  Worker worker(*engine);
  // The run is on the worker's thread, so this waits for the first image text as the sign that the
  // agent is loaded and image data is on its way.
  ASSERT_TRUE(WaitFor([&] { return window().sawStatusStarting(L"Download Bin: "); }, 20000));
  EXPECT_EQ(engine->Stop_Field(), -1);
  auto asked = std::chrono::steady_clock::now();
  engine->RequestStop();
  EXPECT_EQ(worker.Join(10000), 1);
  // The stop has to take effect inside the running library call; waiting for the call to finish by
  // itself would not count.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
  EXPECT_EQ(engine->LastError(), L"Operation has been stopped!");
  EXPECT_EQ(window().statuses().back(), L"Operation has been stopped!");
  // The flash left no completion mark in its trace and the module got no closing command, so the
  // call was cut short. Op type 1 would go on to META, and that must not happen either.
  EXPECT_TRUE(TraceOf("FlashDownload").back().find("done") == std::string::npos);
  EXPECT_EQ(module.count("BROM:DONE"), 0);
  EXPECT_TRUE(TraceOf("META_ConnectWithTarget_r").empty());
  EXPECT_EQ(engine->Stop_Field(), -1);  // back to -1 at the end of the run
}

// No module is started, so without the stop the search would run into its own time limit of 50
// seconds or more. Unlike a stop during the flash, this one shows no message.
TEST_F(MtkRunTest, AStopEndsTheDynamicPortSearch) {
  auto engine = Loaded(0, 1, 0);
  Worker worker(*engine);
  ASSERT_TRUE(WaitFor([&] { return window().sawStatus(L"Waiting......"); }, 5000));
  engine->RequestStop();
  EXPECT_EQ(worker.Join(5000), 1);
  EXPECT_THAT(window().statuses(), ElementsAre(L"Waiting......"));  // no further text
  EXPECT_TRUE(Trace().empty());
}

// Waits out the real limit, so this test alone takes at least 50 seconds.
TEST_F(MtkRunTest, TheDynamicPortSearchTimesOut) {
  auto engine = Loaded(0, 1, 0);
  const uint64_t start = platform::NowMs();
  EXPECT_EQ(engine->Run_Download(), 1);
  EXPECT_GE(platform::NowMs() - start, 50000u);
  EXPECT_EQ(window().statuses().back(), L"FAIL, Search_Dynamic_Com_Port_Timeout");
}

// One deletion scenario: what the type list names, what is on the module, which failure is forced,
// and what must be gone afterwards, in order.
struct NvCase {
  const char* name;
  std::vector<std::string> types;
  std::vector<std::string> nv, user;
  std::string scenario;
  // The code with which the module refuses a deletion; 0 lets deletions through. The scenario
  // text, by contrast, sets the result of a library call.
  int refuseDelete;
  bool passes;
  std::vector<std::string> deleted;
  const wchar_t* last;  // the last status
};

class MtkNvClearTest : public MtkRunTest, public ::testing::WithParamInterface<NvCase> {};

TEST_P(MtkNvClearTest, TheDeletionRule) {
  const NvCase& c = GetParam();
  FirmwareSet set;
  set.nvTypes = c.types;
  auto engine = Loaded(1, 0, 0, set);
  sim::MtkModuleConfig m = Module();
  m.nvFiles = c.nv;
  m.userFiles = c.user;
  m.refuseDeleteCode = c.refuseDelete;
  sim::MtkModule& module = StartModule(m);
  WriteScenario(c.scenario);
  EXPECT_EQ(engine->Run_Download(), c.passes ? 0 : 1) << StatusLog(window());
  EXPECT_EQ(module.deleted(), c.deleted);
  EXPECT_EQ(window().statuses().back(), CString(c.last));
  // META is closed once whenever it was entered, also when the run fails later; only a refused
  // connection leaves nothing to close. The name is turned into a std::string so that the
  // characters are compared and not the pointers.
  EXPECT_EQ(TraceOf("META_APP_Finish").size(), c.name == std::string("ConnectRefused") ? 0u : 1u);
}

// Numbers start at 0, so Many(501) ends at F500. The names differ only in the number, which lets a
// type such as "F7" match some of them and "Z" all of them.
std::vector<std::string> Many(int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.push_back("Z:\\F" + std::to_string(i));
  return v;
}

// A type name matches anywhere in the path and by exact case: "nvram" keeps Z:\nvram1 and lets
// Z:\NVRAM go. At least one system file must match, or the run fails before it touches the user
// files either. In FiveHundredAndOne "F7" does match, so the failure there comes from the count
// alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, MtkNvClearTest,
    ::testing::Values(
        // Nothing matches: nothing is deleted at all.
        NvCase{"NoMatch", {"XYZ"}, {"Z:\\A", "Z:\\B"}, {"C:\\UFS\\u"}, "", 0, false, {}, L"FAIL, There are not matched files in NV!"},
        NvCase{"EmptyFolder", {"NVRAM"}, {}, {"C:\\UFS\\u"}, "", 0, false, {}, L"FAIL, Do not find any nv files."},
        // An empty name matches every file.
        NvCase{"EmptyName", {"XYZ", ""}, {"Z:\\A", "Z:\\B"}, {"C:\\UFS\\u"}, "", 0, true, {"C:\\UFS\\u"}, L"PASS, FW upgrade success."},
        NvCase{"CaseSensitive", {"nvram"}, {"Z:\\NVRAM", "Z:\\nvram1"}, {}, "", 0, true, {"Z:\\NVRAM"}, L"PASS, FW upgrade success."},
        // 39 from a deletion counts as success.
        NvCase{"ThirtyNine", {"KEEP"}, {"Z:\\KEEP", "Z:\\B"}, {}, "[Result]\nMETA_FAT_Delete_r=39\n", 0, true, {}, L"PASS, FW upgrade success."},
        NvCase{"Refused", {"KEEP"}, {"Z:\\KEEP", "Z:\\B"}, {}, "", 5, false, {}, L"FAIL, META_FAT_Delete_r, Sys, [5], META_FAILED"},
        NvCase{"UserRefused", {"KEEP"}, {"Z:\\KEEP"}, {"C:\\UFS\\u"}, "", 5, false, {}, L"FAIL, META_FAT_Delete_r, User, [5], META_FAILED"},
        NvCase{"NoUserFiles", {"KEEP"}, {"Z:\\KEEP", "Z:\\B"}, {}, "", 0, true, {"Z:\\B"}, L"PASS, FW upgrade success."},
        NvCase{"ListRefused", {"KEEP"}, {"Z:\\KEEP"}, {}, "[Result]\nMETA_FAT_Find_Start_r=1004\n", 0, false, {},
               L"FAIL, META_FAT_Find_Start_r, [1004], META_TIMEOUT"},
        // The listing keeps 500 names; more are refused before anything is deleted.
        NvCase{"FiveHundredAndOne", {"F7"}, Many(501), {}, "", 0, false, {}, L"FAIL, META_FAT_Find_GetFileInfo, more than 500 files!"},
        NvCase{"ConnectRefused", {"KEEP"}, {"Z:\\KEEP"}, {}, "[Result]\nMETA_ConnectWithTarget_r=1004\n", 0, false, {},
               L"FAIL, META_ConnectWithTarget_r, [1004], META_TIMEOUT"}),
    [](const ::testing::TestParamInfo<NvCase>& i) { return std::string(i.param.name); });

TEST_F(MtkRunTest, FiveHundredNamesAreListed) {
  FirmwareSet set;
  // "Z" is in every path, so all 500 files are kept and the bracket ends at 500/500. Together with
  // the 501 case this fixes the limit from both sides.
  set.nvTypes = {"Z"};
  auto engine = Loaded(1, 0, 0, set);
  sim::MtkModuleConfig m = Module();
  m.nvFiles = Many(500);
  m.userFiles = {};
  StartModule(m);
  EXPECT_EQ(engine->Run_Download(), 0) << StatusLog(window());
  EXPECT_EQ(window().statusesStartingWith(L"Clear Nv Sys Files [500/500]: 90.00%").size(), 1u);
}

TEST_F(MtkRunTest, AFailedRunLeavesThePortClosedForTheNext) {
  auto engine = Loaded(0, 0, 1);
  sim::MtkModuleConfig m = Module();
  // An ERROR reply fails the run at the serial number, after the port has been opened and used.
  m.egmrReply = "\r\nERROR\r\n";
  {
    // The inner block ends the use of the first module's reference before StartModule is called
    // again.
    sim::MtkModule& module = StartModule(m);
    EXPECT_EQ(engine->Run_Download(), 1);
    EXPECT_GT(module.count("AT+EGMR=0,5"), 0);
  }
  // The same engine opens the port afresh for the next module.
  StartModule(Module());
  EXPECT_EQ(engine->Run_Download(), 0) << StatusLog(window());
}

// The port directory as a test sets it: every listed port is present (its device exists), and
// each change lands at once (a new file renamed over the old), so a search sees one state or
// the next, never a half-written one.
class MtkPortSearchTest : public MtkRunTest {
 protected:
  void Ports(const std::vector<int>& numbers) {
    std::string ini = "[Discovery]\r\nAuto=0\r\n";
    for (int n : numbers) ini += "[COM" + std::to_string(n) + "]\r\nDevice=/dev/null\r\n";
    WriteFile("ComPorts.new", ini);
    // Both names are in the same folder, so the rename replaces the old list in one step and a
    // reader never meets a missing file.
    std::rename((folder() + "/ComPorts.new").c_str(), (folder() + "/ComPorts.ini").c_str());
  }

  // Runs the search on a worker while `steps` change the directory one by one, a few list reads
  // apart; the port found (0 when the search failed).
  int Search(const std::vector<std::vector<int>>& steps) {
    auto engine = NewEngine();
    // The first state is in place before the thread starts, so it is what the search takes as its
    // baseline.
    Ports(steps.front());
    // -1 means still searching, 0 a failed search, anything above the port found. It is atomic
    // because the worker writes it while this thread polls it.
    std::atomic<int> found{-1};
    std::thread search([&] {
      int com = 0;
      found = engine->Search_Dynamic_Com_Port(com) ? com : 0;
    });
    // Stops changing the list as soon as the search has ended, since later states could no longer
    // affect the result.
    for (size_t i = 1; i < steps.size() && found < 0; ++i) {
      platform::SleepMs(1000);  // five list reads
      Ports(steps[i]);
    }
    WaitFor([&] { return found >= 0; }, 10000);
    // A search still running after ten seconds is told to stop, so that join returns soon. It then
    // ends as a failure.
    if (found < 0) engine->RequestStop();
    search.join();
    return found;
  }
};

// Each inner list is one state of the directory, held for a second. A rise in the number of ports
// is what ends the search; in the first case both 5 and 12 are new and the first in the list wins.
TEST_F(MtkPortSearchTest, TheNewPortIsTheFirstThatWasNotThereBefore) {
  EXPECT_EQ(Search({{3, 9}, {3, 5, 9, 12}}), 5);
  // A port that goes lowers the baseline: when it comes back it counts as new.
  EXPECT_EQ(Search({{3, 9}, {3}, {3, 9}}), 9);
  // A port that goes while another comes leaves the count as it was: the search goes on and
  // takes the next newcomer, the swapped-in port being part of the baseline by then.
  EXPECT_EQ(Search({{3, 9}, {3, 10}, {3, 10, 11}}), 11);
}

// A list that cannot be read fails the search at once instead of being tried until the time limit.
// The number in the text tells the two searches apart: 1 for the download port, 2 for the META
// port.
TEST_F(MtkPortSearchTest, ListFailures) {
  auto engine = NewEngine();
  std::vector<int> many;
  // 64 entries are already too many for the list, and the error names the overflow.
  for (int i = 1; i <= 64; ++i) many.push_back(i);
  Ports(many);
  int com = 0;
  EXPECT_FALSE(engine->Search_Dynamic_Com_Port(com));
  EXPECT_EQ(engine->LastError(), L"FAIL, Get_Com_Port_List_1, com buff 1 overload!");
  platform::RemovePath(winFolder() + L"\\ComPorts.ini");
  EXPECT_FALSE(engine->Search_Dynamic_Com_Port(com));
  EXPECT_EQ(engine->LastError(), L"FAIL, Get_Com_Port_List_1");
  EXPECT_FALSE(engine->Search_Plome_Com_Port(com));
  EXPECT_EQ(engine->LastError(), L"FAIL, Get_Com_Port_List_2");
}

TEST_F(MtkPortSearchTest, TheMetaPortIsTheDownloadPortBack) {
  auto engine = NewEngine();
  // This search looks for one given number, the port of the download, and not for a newcomer, so a
  // port that is there from the start is accepted.
  engine->m_nComPort = 21;
  Ports({3, 21});
  int meta = 0;
  const uint64_t start = platform::NowMs();
  EXPECT_TRUE(engine->Search_Plome_Com_Port(meta));
  EXPECT_EQ(meta, 21);
  EXPECT_GE(platform::NowMs() - start, 1000u);  // at the first read, 1000 ms on
  Ports({3});
  EXPECT_FALSE(engine->Search_Plome_Com_Port(meta));
  EXPECT_EQ(engine->LastError(), L"FAIL, Search_Plome_Com_Port_Timeout");
  // The clock has been running since before the first search, so this time includes the second or
  // more that one took.
  EXPECT_GE(platform::NowMs() - start, 25000u);
}

}  // namespace
}  // namespace mtktest
