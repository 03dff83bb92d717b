// Whole host-mode downloads into the simulated target through the engine interface the page
// drives: what the target holds afterwards, the programmer's commands in their slots, the status
// texts in order, the FCS table checked with python3-crcmod on what crossed the wire, and the
// failure text of every fault the target injects.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "engines/lod_downloader.h"
#include "lod_fixture.h"
#include "platform/clock.h"

namespace {

using lodtest::LodText;
using lodtest::Phase;

// Reads the request packets as they crossed the wire (escaped), checks each one's escaping,
// length and check, replays the word writes into a memory, the program commands into a flash,
// and verifies every entry of each FCS table with crcmod. Prints "<entries checked> <bad>".
constexpr const char* kWireCheck = R"PY(
import sys, struct, crcmod
fcs = crcmod.mkCrcFun(0x1BBA1B5, initCrc=0, rev=True, xorOut=0xFFFFFF)
area = int(sys.argv[2], 16)
slots = [area + 4, area + 0x18]
mem, flash = {}, {}
checked = bad = 0
for line in open(sys.argv[1]):
    raw = bytes.fromhex(line.strip())
    assert raw[0] == 0xAD
    body, i = bytearray(), 1
    while i < len(raw):
        b = raw[i]
        assert b not in (0x11, 0x13), 'unescaped flow character'
        if b == 0x5C:
            body.append(0xFF - raw[i + 1]); i += 2
        else:
            body.append(b); i += 1
    length = body[0] << 8 | body[1]
    p = body[2:]
    assert len(p) == length + 1, 'length'
    x = 0
    for b in p[:-1]: x ^= b
    assert x == p[-1], 'check'
    cmd, addr, data = p[1], struct.unpack('<I', p[2:6])[0], p[6:-1]
    if cmd not in (0x82, 0x83): continue
    for k in range(len(data) // 4):
        mem[addr + 4 * k] = struct.unpack('<I', data[4 * k:4 * k + 4])[0]
    for s in slots:
        if not (addr <= s < addr + len(data)) or mem.get(s, 0) == 0: continue
        code, fa, ram, size = (mem.get(s + 4 * j, 0) for j in range(4))
        if code == 1:
            for k in range(0, size, 4):
                for j, b in enumerate(struct.pack('<I', mem.get(ram + k, 0))): flash[fa + k + j] = b
        elif code == 5:
            for e in range(size):
                a, n, want = (mem.get(ram + 12 * e + 4 * j, 0) for j in range(3))
                c = fcs(bytes(flash.get(a + k, 0xFF) for k in range(n)))
                c = ((c & 0xFF) << 16) | (c & 0xFF00) | (c >> 16)
                checked += 1
                bad += c != want
print(checked, bad)
)PY";

// Every test gets a fresh fixture, and the fault tests derive from this class to reuse its loader.
// The two helpers below reduce what a run produced, its status texts and its wire bytes, to
// something one comparison can judge.
class LodRun : public lodtest::LodTest {
 protected:
  // The seeds are fixed, so every call yields the same words. Tests rely on this: one call
  // supplies the file that is downloaded and a later call supplies the words expected in target
  // memory.
  static LodText Loader() {
    LodText r;
    r.header = "";
    r.phases = {{0xA0000000, lodtest::RandomWords(1500, 11)}, {0xA0010000, lodtest::RandomWords(10, 12)}};
    return r;
  }
  // Drops the progress texts, whose number depends on block sizes and file lengths, so that the
  // remaining steps can be compared as an exact list. Only a text that starts with the prefix is
  // dropped; one that holds it further in, or not at all, stays.
  static std::vector<CString> Steps(const std::vector<CString>& statuses) {
    std::vector<CString> steps;
    for (const CString& s : statuses)
      if (s.Find(L"Download file ( ") != 0) steps.push_back(s);
    return steps;
  }
  // Checks with crcmod every FCS table that crossed the wire; the number of entries checked.
  int CheckWire(sim::LodTarget& t, uint32_t commandArea) {
    // One line of hex per packet, still escaped as it was on the wire, because the script undoes
    // the escaping itself and checks it on the way.
    std::string dump;
    for (const sim::LodBytes& packet : t.wire()) {
      for (uint8_t b : packet) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        dump += two;
      }
      dump += "\n";
    }
    lodtest::WriteText(folder() + "/wire.txt", dump);
    lodtest::WriteText(folder() + "/wire_check.py", kWireCheck);
    char area[16];
    // Written without a 0x prefix; the script reads it as base 16 and derives both command slots
    // from it, at +4 and +0x18.
    std::snprintf(area, sizeof area, "%X", commandArea);
    // Starts as a failure value, so a status that is never filled in cannot pass for success. A
    // failed assert in the script ends it with a non-zero status, and the captured output is then
    // shown.
    int status = -1;
    std::string out = sim::RunCapture({"/usr/bin/python3", folder() + "/wire_check.py", folder() + "/wire.txt", area}, &status);
    EXPECT_EQ(status, 0) << out;
    // The -1 makes the check on bad fail as well when the output does not parse, instead of
    // passing on a default of zero.
    int checked = 0, bad = -1;
    EXPECT_EQ(std::sscanf(out.c_str(), "%d %d", &checked, &bad), 2) << out;
    EXPECT_EQ(bad, 0) << "FCS values that crcmod does not confirm";
    // Callers must compare this count with the number they expect: zero bad entries is also the
    // result when no table was found on the wire.
    return checked;
  }
};

TEST_F(LodRun, FlashesTheLoaderAndTheFirmware) {
  sim::LodTargetConfig config;
  sim::PtyLodTarget& dev = StartTarget(config);
  LodText fw;
  fw.crlf = true;
  fw.header = "#$MODE=FLASH_SPI_16M\r\n#module AB12R01A02\r\n";
  // The sizes are chosen around the 32 KiB reach of one FCS value. 8193 words are 32772 bytes, so
  // the first phase needs two entries, one of 32768 bytes and one of 4. The other three phases
  // need one each, which gives the 5 entries expected below. The last phase has exactly 8 words,
  // the most that address 0x02000000 accepts.
  fw.phases = {{0x81C10000, lodtest::RandomWords(8193, 21)},
               {0x81C30000, lodtest::EscapeHeavyWords(3000, 22)},
               {0x01C40000, lodtest::RandomWords(5, 23)},
               {0x02000000, lodtest::RandomWords(8, 24)}};
  CLodDownloader engine;
  Prepare(engine, fw, Loader());
  // The run is driven through the base class, so the test covers Run and LastError as overridden,
  // not only Run_Download.
  CDownloadEngine& page = engine;
  ASSERT_TRUE(page.Run()) << CStringA(page.LastError()).GetString();
  EXPECT_TRUE(page.LastError().IsEmpty());

  sim::LodTarget& t = dev.target();
  // The streamed text is evaluated only when the expectation fails, so errors()[0] is not reached
  // while the list is empty.
  EXPECT_TRUE(t.errors().empty()) << t.errors()[0];
  for (const Phase& p : Loader().phases)
    for (size_t k = 0; k < p.words.size(); ++k) ASSERT_EQ(t.Word(p.address + 4 * static_cast<uint32_t>(k)), p.words[k]) << k;
  // The flash is indexed by the low 24 bits of a phase address: 0x81C10000 and 0x01C10000 both
  // mean 0xC10000, and 0x02000000 means offset 0.
  for (const Phase& p : fw.phases) EXPECT_EQ(t.Flash(p.address & 0xFFFFFF, p.words.size() * 4), lodtest::Bytes(p.words));
  EXPECT_TRUE(t.fcsPassed());
  EXPECT_TRUE(t.ended());
  std::vector<sim::LodFcsEntry> checks = t.fcsChecks();
  // Has to be an ASSERT, since the lines below index the second entry.
  ASSERT_EQ(checks.size(), engine.m_Fw.dw_Fcs_Quan);
  EXPECT_EQ(checks.size(), 5u);
  for (size_t i = 0; i < checks.size(); ++i) EXPECT_EQ(checks[i].fcs, checks[i].computed) << i;
  // The second entry covers the single word left over after the first 32 KiB of the first phase.
  EXPECT_EQ(checks[1].address, 0xC10000u + 0x8000u);
  EXPECT_EQ(checks[1].length, 4u);
  EXPECT_EQ(CheckWire(t, config.commandArea), 5);

  std::vector<CString> expected = {L"Waiting......",          L"Open com port......",        L"Probe port......",
                                   L"Lock XCPU......",        L"Enter Host Mode......",      L"Config Ebc Ram......",
                                   L"Read Chip ID......",     L"Download ramrun file......", L"Read FPC Access Info......",
                                   L"Download fw file......", L"PASS, FW upgrade success."};
  std::vector<CString> statuses = window().statuses();
  EXPECT_EQ(Steps(statuses), expected);
  // The file progress runs between the loader step and the end, over both files.
  auto at = [&statuses](const wchar_t* text) { return std::find(statuses.begin(), statuses.end(), CString(text)) - statuses.begin(); };
  EXPECT_EQ(statuses[static_cast<size_t>(at(L"Download ramrun file......") + 1)].Find(L"Download file ( "), 0);
  // The last status is the PASS text, so the one before it must still be progress.
  EXPECT_EQ(statuses[statuses.size() - 2].Find(L"Download file ( "), 0);
  std::vector<int> progress = window().progress();
  ASSERT_FALSE(progress.empty());
  // Equal neighbours count as sorted: progress may repeat a value but must not fall back, even
  // where the run moves from the loader to the firmware file.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_GE(progress.back(), 990);
  EXPECT_EQ(window().badPortIndex(), 0);
  EXPECT_TRUE(dev.port()->WaitPortClosed()) << "the run closes the port";
}

TEST_F(LodRun, SlotsAndEventsOfOnePhase) {
  struct Case {
    uint32_t bufferBytes;
    size_t words;
    std::vector<std::string> commands;
  } cases[] = {
      // One block: erase and program go out unawaited; the table goes to buffer 1.
      {0x8000, 8192,
       {"erase@0x00C10000 [slot 0]", "program@0x00C10000+32768 buf 0 [slot 1]", "check 1 buf 1 [slot 0]", "end [slot 1]"}},
      // A buffer of 4096 words splits the 32 KiB block in two: still one FCS value, and it passes.
      {0x4000, 8192,
       {"erase@0x00C10000 [slot 0]", "program@0x00C10000+16384 buf 0 [slot 1]", "program@0x00C14000+16384 buf 1 [slot 0]",
        "check 1 buf 2 [slot 1]", "end [slot 0]"}},
      // A buffer larger than one request carries: blocks of the largest request.
      {0x20000, 20000,
       {"erase@0x00C10000 [slot 0]", "program@0x00C10000+65528 buf 0 [slot 1]", "program@0x00C1FFF8+14472 buf 1 [slot 0]",
        "check 3 buf 2 [slot 1]", "end [slot 0]"}},
  };
  // Sizes of the third case: the largest request holds 16382 words, or 65528 bytes, so 80000 bytes
  // split into 65528 and 14472, the second block starting at 0xC10000 + 0xFFF8. The FCS still
  // counts in 32 KiB steps, hence 3 entries. In every case the commands alternate between slots 0
  // and 1, whatever their kind.
  for (const Case& c : cases) {
    sim::LodTargetConfig config;
    config.bufferBytes = c.bufferBytes;
    sim::PtyLodTarget& dev = StartTarget(config);
    LodText fw;
    fw.phases = {{0x01C10000, lodtest::RandomWords(c.words, 31)}};
    CLodDownloader engine;
    Prepare(engine, fw, Loader());
    ASSERT_EQ(engine.Run_Download(), 0) << CStringA(engine.LastError()).GetString();
    // Compares order, slot, buffer and length at once, so a command that is added, dropped or
    // moved to the other slot fails here.
    EXPECT_EQ(dev.target().commands(), c.commands);
    EXPECT_TRUE(dev.target().fcsPassed());
    EXPECT_TRUE(dev.target().errors().empty()) << dev.target().errors()[0];
    EXPECT_EQ(dev.target().Flash(0xC10000, c.words * 4), lodtest::Bytes(fw.phases[0].words));
    std::vector<uint32_t> events = dev.target().eventsSent();
    // The host mode event has to come first, then the one the loader download waits for; dropping
    // either makes a run fail, as the fault table shows.
    EXPECT_EQ(events.front(), 0xFF000001u);
    EXPECT_EQ(events[1], 0xFF000004u);
  }
}

TEST_F(LodRun, EscapeHeavyFirmwareUnderFlowControl) {
  sim::PtyLodOptions options;
  options.xoffEveryBytes = 4096;
  options.xoffHoldMs = 30;
  sim::PtyLodTarget& dev = StartTarget({}, options);
  LodText fw;
  // 20000 words are 80000 bytes before escaping. With a pause set for every 4096 bytes that is
  // about 19 pauses, so the bound of more than 5 below leaves ample room.
  fw.phases = {{0x01C00000, lodtest::EscapeHeavyWords(20000, 41)}};
  CLodDownloader engine;
  Prepare(engine, fw, Loader());
  ASSERT_EQ(engine.Run_Download(), 0) << CStringA(engine.LastError()).GetString();
  EXPECT_GT(dev.xoffsSent(), 5);
  EXPECT_EQ(dev.target().Flash(0xC00000, 80000), lodtest::Bytes(fw.phases[0].words));
  EXPECT_TRUE(dev.target().fcsPassed());
  EXPECT_TRUE(dev.target().errors().empty()) << dev.target().errors()[0];
}

// One row of the fault table. The function alters a default target configuration before the target
// starts; a null text means that the run must succeed in spite of the change.
struct FaultCase {
  const char* name;
  std::function<void(sim::LodTargetConfig&)> fault;
  const wchar_t* text;
  int phases = 1;  // phases of 16384 words
};
// GoogleTest finds this by argument-dependent lookup and prints the name for a parameter, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// dropDoneOf counts programmer commands from 1. One phase of 16384 words fills two 32 KiB blocks,
// so the commands are erase 1, program 2, program 3, check 4, end 5. The awaited reply follows the
// slot: 0xF0 for odd commands, 0xF1 for even ones. With two phases the second erase is the first
// to miss command 2, hence rsp-1. A wrong FCS ends in the same text as an unanswered check. In the
// last row, 6 entries of 3 words need 18 words, and 0x40 bytes hold 16.
const FaultCase kFaults[] = {
    {"bad check", [](sim::LodTargetConfig& c) { c.faults.badCheckReply = -1; }, L"FAIL, Get data from read pkt, no flag!"},
    {"word replies of two bytes", [](sim::LodTargetConfig& c) { c.faults.shortReplies = true; },
     L"FAIL, Get data from read pkt, no flag!"},
    {"silence", [](sim::LodTargetConfig& c) { c.faults.silentFromPacket = 0; }, L"FAIL, Read rsp pkt, timeout, no data!"},
    {"probe value", [](sim::LodTargetConfig& c) { c.probeWord = 0x12345678; }, L"FAIL, Probe port read data 0x12345678;"},
    {"probe 0xFFFFFFFF passes", [](sim::LodTargetConfig& c) { c.probeWord = 0xFFFFFFFF; }, nullptr},
    {"no host mode event", [](sim::LodTargetConfig& c) { c.faults.dropEvents = {0xFF000001}; }, L"FAIL, Enter host mode, no data!"},
    {"chip", [](sim::LodTargetConfig& c) { c.chipId = 0x88100001; }, L"FAIL, Do not support HW 8810"},
    {"EBC pointer outside", [](sim::LodTargetConfig& c) { c.ebcPointer = 0x81C20000; }, nullptr},
    {"missing 0xFF000004", [](sim::LodTargetConfig& c) { c.faults.dropEvents = {0xFF000004}; },
     L"FAIL, Dl ramrun lod file, Wait dword, 0xFF000004;"},
    {"missing 0x57", [](sim::LodTargetConfig& c) { c.faults.dropEvents = {0x57}; },
     L"FAIL, Dl ramrun lod file, Wait dword, 0x00000057;"},
    {"missing ready", [](sim::LodTargetConfig& c) { c.faults.dropEvents = {0xF0}; },
     L"FAIL, Dl ramrun lod file, Wait dword, EVENT_FLASH_PROG_READY;"},
    {"second erase waits for the first program", [](sim::LodTargetConfig& c) { c.faults.dropDoneOf = 2; },
     L"FAIL, Dl fw lod file, Wait for rsp-1 0x000000F1 timeout!", 2},
    {"first erase, one phase", [](sim::LodTargetConfig& c) { c.faults.dropDoneOf = 1; },
     L"FAIL, Dl fw lod file, Wait for rsp-2 0x000000F0 timeout!"},
    {"program 1 not done", [](sim::LodTargetConfig& c) { c.faults.dropDoneOf = 2; },
     L"FAIL, Dl fw lod file, Wait for rsp-3 0x000000F1 timeout!"},
    {"last program not done", [](sim::LodTargetConfig& c) { c.faults.dropDoneOf = 3; },
     L"FAIL, Dl fw lod file, Wait for rsp-4 0x000000F0 timeout!"},
    {"check not done", [](sim::LodTargetConfig& c) { c.faults.dropDoneOf = 4; },
     L"FAIL, Dl fw lod file, Wait for rsp-5 0x000000F1 timeout!"},
    {"end not done", [](sim::LodTargetConfig& c) { c.faults.dropDoneOf = 5; },
     L"FAIL, Dl fw lod file, Wait for rsp-6 0x000000F0 timeout!"},
    {"wrong FCS", [](sim::LodTargetConfig& c) { c.faults.wrongFcs = true; },
     L"FAIL, Dl fw lod file, Wait for rsp-5 0x000000F1 timeout!"},
    {"zero buffer", [](sim::LodTargetConfig& c) { c.bufferBytes = 3; },
     L"FAIL, Dl fw lod file, Buf dword quan is 0, It is error."},
    {"FCS table larger than a buffer", [](sim::LodTargetConfig& c) { c.bufferBytes = 0x40; },
     L"FAIL, Dl fw lod file, FCS table of 6 entries does not fit a buffer of 16 words!", 3},
};

// Uses WithParamInterface because LodRun already derives from the GoogleTest base class;
// TestWithParam would bring in that base a second time.
class LodFault : public LodRun, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(LodFault, EndsTheRunWithItsText) {
  const FaultCase& c = GetParam();
  sim::LodTargetConfig config;
  c.fault(config);
  sim::PtyLodTarget& dev = StartTarget(config);
  LodText fw;
  // 16384 words are 0x10000 bytes, so the phases lie end to end without overlapping. All of them
  // carry the same words, as the seed does not change.
  for (int p = 0; p < c.phases; ++p) fw.phases.push_back({0x01C00000 + 0x10000 * static_cast<uint32_t>(p), lodtest::RandomWords(16384, 51)});
  CLodDownloader engine;
  Prepare(engine, fw, Loader());
  int result = engine.Run_Download();
  if (c.text == nullptr) {
    EXPECT_EQ(result, 0) << c.name << ": " << CStringA(engine.LastError()).GetString();
    return;
  }
  EXPECT_EQ(result, 1) << c.name;
  EXPECT_EQ(engine.LastError(), CString(c.text)) << c.name;
  // The failure text must also be the last status sent, so the page is left showing the reason and
  // not a later step.
  EXPECT_EQ(window().statuses().back(), CString(c.text)) << c.name;
  EXPECT_TRUE(dev.port()->WaitPortClosed()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Target, LodFault, ::testing::ValuesIn(kFaults));

// Without the magic the run still succeeds but leaves 0x01A0440C alone, a register that the normal
// bring-up does write.
TEST_F(LodRun, NoEbcMagicWritesNothing) {
  sim::LodTargetConfig config;
  config.ebcMagic = false;
  sim::PtyLodTarget& dev = StartTarget(config);
  CLodDownloader engine;
  Prepare(engine, LodText{"#$MODE=FLASH_SPI_16M\n", {{0x01C00000, {1}}}}, Loader());
  EXPECT_EQ(engine.Run_Download(), 0);
  EXPECT_FALSE(dev.target().Written(0x01A0440C));
}

TEST_F(LodRun, RefusalsOfTheRun) {
  // A COM number that is not listed.
  CLodDownloader engine;
  LodText fw;
  fw.phases = {{0x01C00000, {1, 2}}};
  Prepare(engine, fw, Loader());
  // No target has been started yet, so this refusal has to come before any exchange on a port.
  engine.m_nComPort = 42;
  EXPECT_EQ(engine.Run_Download(), 1);
  EXPECT_EQ(engine.LastError(), CString(L"FAIL, Confirm com port 42 fail!"));
  engine.m_nComPort = kCom;

  // The file edited between loading and running.
  StartTarget();
  // Only the file on disk changes. Calling Prepare here would load the new address into the engine
  // and remove the mismatch that this step needs.
  fw.phases[0].address = 0x01C20000;
  lodtest::WriteText(folder() + "/fw.lod", lodtest::MakeLod(fw));
  EXPECT_EQ(engine.Run_Download(), 1);
  EXPECT_EQ(engine.LastError(), CString(L"FAIL, Dl fw lod file, Addr data (0x01C20000) is wrong, not 0x01C00000!"));

  // A phase at 0x02000000 of more than 8 words: refused with a box, before anything is erased.
  fw.phases = {{0x02000000, lodtest::RandomWords(9, 1)}};
  StartTarget();
  Prepare(engine, fw, Loader());
  EXPECT_EQ(engine.Run_Download(), 1);
  EXPECT_EQ(engine.LastError(), CString(L"FAIL, Dl fw lod file, dwr_Phase_Addr == 0x02000000, error!"));
  // The ASSERT guards the index on the next line.
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0], engine.LastError());
}

TEST_F(LodRun, StopRequestEndsTheRun) {
  sim::PtyLodOptions options;
  options.baud = 921600;
  sim::PtyLodTarget& dev = StartTarget({}, options);
  LodText fw;
  // 65536 words are 262144 bytes, close to 3 seconds at 921600 baud with ten bits a byte, which
  // leaves time for the stop to arrive in mid-run.
  fw.phases = {{0x01C00000, lodtest::RandomWords(65536, 61)}};
  CLodDownloader engine;
  Prepare(engine, fw, Loader());
  // Written by the worker and read here, hence atomic; -1 is neither of the results these tests
  // see from a run.
  std::atomic<int> result{-1};
  // The lambda refers to locals of this test, and destroying a thread that is still joinable ends
  // the process. No ASSERT may therefore return from the test between here and the join.
  std::thread worker([&] { result = engine.Run_Download(); });
  // Once the programmer has its first block, the page asks the run to stop.
  for (int i = 0; i < 2000 && dev.target().commands().size() < 2; ++i) platform::SleepMs(10);
  CDownloadEngine& page = engine;
  // The wait above is bounded, so the stop is requested, and the join can follow, even if the two
  // commands never show up.
  page.RequestStop();
  // The engine's error text is a plain string that the worker writes, so it is read only after the
  // join.
  worker.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_EQ(engine.LastError(), CString(L"Operation has been stopped!"));
  // The end command must not have reached the programmer, which tells a stopped run from one that
  // finished first.
  EXPECT_FALSE(dev.target().ended());
  EXPECT_TRUE(dev.port()->WaitPortClosed());
}

}  // namespace
