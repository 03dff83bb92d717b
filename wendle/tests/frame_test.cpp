// The frame slot: frame builder and escaper known answers, the serial-number and version
// decoders, the .frm reader, and whole runs against the simulated frame device on a pseudo
// terminal (success, silence, refusals, a second run on another port).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/clock.h"
#include "sim/frame_device.h"
#include "sim/simport.h"
#include "util/commonutil.h"
#include "wendle/FrameUpgrade.h"
#include "wendle/frame.h"
#include "wendle/frm_file.h"

using namespace wendle;

namespace {

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[3];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02X", v);
    s += b;
  }
  return s;
}

TEST(FrameFormat, FixedFramesCarryTheirChecksums) {
  // payload -> checksum, as Checksum8 (NOT of the 8-bit sum) computes it
  const struct {
    const char* text;
    std::vector<uint8_t> payload;
  } cases[] = {{kReadSnFrame, {0xB3, 0x10, 0x04}},
               {kCheckStartFrame, {0xB3, 0x01, 0x49}},
               {kLoadFirmwareFrame, {0xB3, 0x0C, 0x49}},
               {kReadVersionFrame, {0xB3, 0x10, 0x01}}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes = FrameBytes(c.text);
    ASSERT_EQ(bytes.size(), 6u) << c.text;
    EXPECT_EQ(bytes.front(), 0xF5);
    EXPECT_EQ(bytes.back(), 0xF6);
    EXPECT_EQ(bytes[4], Checksum8(c.payload.data(), 3)) << c.text;
    EXPECT_EQ(std::string(c.text).find_first_not_of("0123456789ABCDEF "), std::string::npos);
    // The simulator's own encoder gives the same bytes.
    const std::string encoded = sim::EncodeFrame(c.payload);
    EXPECT_EQ(std::vector<uint8_t>(encoded.begin(), encoded.end()), bytes) << c.text;
  }
  EXPECT_EQ(Hex(FrameBytes(kReadSnFrame)), "F5B3100438F6");
  EXPECT_EQ(Hex(FrameBytes(kCheckStartFrame)), "F5B3014902F6");
  EXPECT_EQ(Hex(FrameBytes(kLoadFirmwareFrame)), "F5B30C49F7F6");
  EXPECT_EQ(Hex(FrameBytes(kReadVersionFrame)), "F5B310013BF6");
}

TEST(FrameFormat, DataFramesEscapeF4ToF6Pairs) {
  const struct {
    const char* line;
    const char* frame;
  } cases[] = {
      {":B3F5AA", "F5B3F475AAF6"},
      {":B3F4F6", "F5B3F474F476F6"},
      {":B3f5AA", "F5B3f5AAF6"},      // lower case is copied
      {":B3:01:02", "F5B30102F6"},    // every ':' goes
      {":B30F5A", "F5B30F5AF6"},      // pairs, not any "F5" in the text
      {"", "F5F6"},
  };
  for (const auto& c : cases) EXPECT_EQ(DataFrameText(c.line), c.frame) << c.line;
  // A line that is not hex, or has an odd number of digits, gives no bytes.
  EXPECT_TRUE(FrameBytes(DataFrameText(":B3ZZ")).empty());
  EXPECT_TRUE(FrameBytes(DataFrameText(":B3A")).empty());
  // A line of any length (no fixed buffer).
  const std::string longLine = ":B3" + std::string(2000, 'A');
  EXPECT_EQ(FrameBytes(DataFrameText(longLine)).size(), 1003u);
  // Escaped frames decode to the device's bytes.
  const std::string enc = sim::EncodeFrame({0xB3, 0xF5, 0x02});
  const auto back = Unescape(reinterpret_cast<const uint8_t*>(enc.data()), enc.size());
  EXPECT_EQ(Hex(back), "F5B3F502" + Hex({sim::FrameChecksum({0xB3, 0xF5, 0x02})}) + "F6");
}

TEST(FrameFormat, SerialNumberAndVersionDecode) {
  auto reply = [](std::vector<uint8_t> sn) {
    std::vector<uint8_t> r = {0xF5, 0xB3, 0x10, 0x04, 0x00};
    for (uint8_t b : sn) r.push_back(b);
    return r;
  };
  EXPECT_EQ(SerialNumberOf(reply({1, 0, 0, 0})), "1");
  EXPECT_EQ(SerialNumberOf(reply({0, 1, 0, 0})), "256");
  EXPECT_EQ(SerialNumberOf(reply({0xFF, 0xFF, 0xFF, 0xFF})), "2147483647");
  EXPECT_EQ(SerialNumberOf(reply({0, 0, 0, 0x80})), "2147483647");
  EXPECT_EQ(SerialNumberOf(reply({0xFF, 0xFF, 0xFF, 0x7F})), "2147483647");
  EXPECT_EQ(SerialNumberOf(reply({0x31, 0xF7, 0x34, 0x01})), "20248369");

  const std::vector<uint8_t> v = {0xF5, 0xB3, 0x10, 0x01, 0x00, 0x12, 0x03, 0x04};
  EXPECT_EQ(ReplyText(v, 8), "F5 B3 10 01 00 12 03 04 ");
  EXPECT_EQ(VersionTextOf(WithoutBlanks(ReplyText(v, 8))), "V 1.2.3e");
  EXPECT_EQ(VersionTextOf("F5B31001009A0B0F"), "V 9.A.Bp");
  EXPECT_EQ(VersionTextOf("F5B31001001203 "), "V 1.2.3a");  // not a hex digit: 'a'
  EXPECT_EQ(ReplyText({}, 2), "00 00 ");
}

TEST(FrmFile, LinesAreClassifiedDThenVThenData) {
  const FrmFile f = ParseFrm(
      "header\r\nD CAN_1.0.1 20240305\r\n:B30201\r\nV 1.2.3f\r\nV D both\r\n:B30202\nnothing\n"
      "D " + std::string(100, 'x') + "\n:B3 V \n");
  EXPECT_EQ(f.dLine.size(), kFrmLineLimit);  // the later, longer D line, cut at 64
  EXPECT_EQ(f.vLine, ":B3 V ");              // the last V line; "V D both" holds "D ": a D line
  EXPECT_EQ(f.lines, (std::vector<std::string>{":B30201", ":B30202"}));  // ":B3 V " is a V line
  FrmFile g;
  EXPECT_FALSE(ReadFrmFile(L"/nonexistent/x.frm", g));
}

// ---- Runs against the device ----

class RecordingView : public FrameSlotView {
 public:
  void ShowStatus(const CString& text) override { Add(statuses, text); }
  void ShowSerialNumber(const CString& text) override { Add(sn, text); }
  void SetProgressRange(int upper) override { range = upper; }
  void SetProgress(int position) override { progress = position; }
  void InsertRow(int position, const CString& name, const CString& state, const CString& value) override {
    std::lock_guard<std::mutex> lock(m);
    rows.push_back({std::to_string(position), Narrow(name), Narrow(state), Narrow(value)});
  }
  static std::string Narrow(const CString& t) { return CStringToStdString(t); }
  void Add(std::vector<std::string>& to, const CString& t) {
    std::lock_guard<std::mutex> lock(m);
    to.push_back(Narrow(t));
  }
  std::mutex m;
  std::vector<std::string> statuses, sn;
  std::vector<std::vector<std::string>> rows;
  int range = -1, progress = -1;
};

// Data lines with their checksums, as a firmware file holds them.
std::string DataLine(std::vector<uint8_t> payload) {
  payload.push_back(sim::FrameChecksum(payload));
  return ":" + Hex(payload);
}

// The data lines as the device received them, a line the slot sent again at once counted once:
// on a busy machine a reply can miss the slot's short read window, and the slot then resends.
std::vector<std::string> ReceivedLines(const std::vector<std::vector<uint8_t>>& frames, size_t* resent = nullptr) {
  std::vector<std::string> out;
  for (const auto& frame : frames) {
    const std::string line = ":" + Hex(frame);
    if (!out.empty() && out.back() == line) {
      if (resent) ++*resent;
      continue;
    }
    out.push_back(line);
  }
  return out;
}

class FrameRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fast enough, yet a data frame's reply window (tens of ms) stays wide on a busy machine.
    platform::SetClockScale(3);
    folder_ = std::make_unique<sim::ScopedProgramFolder>();
    fw = folder_->native() + "/fw";
    std::filesystem::create_directories(fw);
  }
  void TearDown() override {
    folder_.reset();
    platform::SetClockScale(1);
  }
  void WriteFrm(const std::string& name, const std::string& text) {
    std::ofstream(fw + "/" + name, std::ios::binary) << text;
  }
  // The file of serial number 20240305 with three data lines, one holding F5.
  void StandardFile() {
    lines = {DataLine({0xB3, 0x02, 0x01, 0xAA}), DataLine({0xB3, 0x02, 0x02, 0xF5, 0x10}),
             DataLine({0xB3, 0x02, 0x03, 0x00})};
    WriteFrm("Dev_20240305.frm", "D SN 20240305\r\nV V 1.2.3f\r\n" + lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] +
                                     "\r\n");
  }
  bool Run(int com, RecordingView& view) {
    FrameUpgrader upgrader(port, view);
    return upgrader.Run(com, 115200, CString(fw.c_str()));
  }
  std::unique_ptr<sim::ScopedProgramFolder> folder_;
  std::string fw;
  std::vector<std::string> lines;
  CMySerial port;
};

TEST_F(FrameRunTest, UpgradesTheDeviceOfItsSerialNumber) {
  StandardFile();
  WriteFrm("Other_1111.frm", "D SN 1111\r\n");
  sim::PtyFrameDevice dev(7);
  RecordingView view;
  ASSERT_TRUE(Run(7, view)) << (view.statuses.empty() ? "" : view.statuses.back());
  EXPECT_EQ(view.sn, (std::vector<std::string>{"20240305"}));
  const auto& s = view.statuses;
  EXPECT_EQ(s.front(), "connect decice2");
  for (const char* step : {"connect success!", "Read SN pass", "CheckSN success!", "V 1.2.3f", "Upgrade file SUCCESS2"})
    EXPECT_NE(std::find(s.begin(), s.end(), step), s.end()) << step;
  EXPECT_EQ(s.back(), "Upgrade file SUCCESS2");
  ASSERT_EQ(view.rows.size(), 2u);
  EXPECT_EQ(view.rows[0], (std::vector<std::string>{"0", "Load Firmware success2", "Done", "F5B30C000040F600"}));
  EXPECT_EQ(view.rows[1], (std::vector<std::string>{"1", "Check ver success2", "Done", "V 1.2.3f"}));
  EXPECT_EQ(view.range, 3);
  EXPECT_EQ(view.progress, 2);
  // Every data line reached the device as it stands in the file, F5 escaped on the line.
  const auto held = dev.device().held();
  EXPECT_EQ(ReceivedLines(held.dataFrames), lines);
  EXPECT_EQ(held.badChecksums, 0);
  EXPECT_EQ(held.loads, 1);
  EXPECT_FALSE(port.IsOpen());  // closed at the end of the run
}

TEST_F(FrameRunTest, FailuresEndTheRunWithTheirTexts) {
  struct Case {
    const char* name;
    sim::FrameDeviceConfig config;
    const char* file;  // D and V lines; data lines from StandardFile when null
    std::string last;
  };
  sim::FrameDeviceConfig silent;
  silent.silent = true;
  sim::FrameDeviceConfig quietData;
  quietData.silentFromData = 2;
  sim::FrameDeviceConfig refuse;
  refuse.refuseStart = true;
  sim::FrameDeviceConfig noLoad;
  noLoad.loadFails = true;
  sim::FrameDeviceConfig sameVersion;
  sameVersion.newVersion = sameVersion.version;
  sim::FrameDeviceConfig otherSn;
  otherSn.serialNumber = 999;
  const Case cases[] = {
      {"silent device", silent, nullptr, "CheckSN fail!"},
      {"data frames unanswered", quietData, nullptr, "Upgrade file fail"},
      {"start refused", refuse, nullptr, "Check start fail: F5 B3 01 00 00 4B F6 00 "},
      {"load fails", noLoad, nullptr, "Load Firmware FAIL2"},
      {"version not in the V line", sameVersion, nullptr, "Check ver FAIL2"},
      {"no file for the serial number", otherSn, nullptr, "CheckSN fail!"},
      {"D line without the serial number", {}, "D SN 1\r\nV V 1.2.3f\r\n", "CheckSN fail!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(fw);
    std::filesystem::create_directories(fw);
    if (c.file)
      WriteFrm("Dev_20240305.frm", c.file);
    else
      StandardFile();
    sim::PtyFrameDevice dev(7, c.config);
    RecordingView view;
    EXPECT_FALSE(Run(7, view));
    ASSERT_FALSE(view.statuses.empty());
    EXPECT_EQ(view.statuses.back(), c.last);
    EXPECT_FALSE(port.IsOpen());
    if (c.config.silentFromData) {
      // Line 1 (once, or again where its reply came late), then 4 tries of line 2.
      const auto frames = dev.device().held().dataFrames;
      ASSERT_GE(frames.size(), 5u);
      EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2), ReceivedLines(frames));
      EXPECT_EQ(std::count_if(frames.begin(), frames.end(), [&](const auto& f) { return ":" + Hex(f) == lines[1]; }), 4);
      EXPECT_EQ(view.progress, 0);
    }
  }
}

TEST_F(FrameRunTest, NoPortNoRun) {
  StandardFile();
  RecordingView view;
  EXPECT_FALSE(Run(9, view));
  EXPECT_EQ(view.statuses, (std::vector<std::string>{"connect decice2", "connect fail!"}));
  EXPECT_STREQ(port.m_szError, "Open Comm Fail!");
}

TEST_F(FrameRunTest, ASecondRunGoesToThePortSelectedThen) {
  StandardFile();
  sim::PtyFrameDevice first(7);
  sim::FrameDeviceConfig second;
  second.serialNumber = 20240305;
  sim::PtyFrameDevice other(8, second);
  RecordingView a, b;
  ASSERT_TRUE(Run(7, a));
  ASSERT_TRUE(Run(8, b));
  EXPECT_EQ(first.device().held().loads, 1);
  EXPECT_EQ(other.device().held().loads, 1);
  EXPECT_EQ(ReceivedLines(other.device().held().dataFrames), lines);
}

TEST_F(FrameRunTest, EscapedSerialNumberBytesReadAsTheDevicesOwn) {
  // 0x00F5F4F6: three of its bytes travel escaped.
  const uint32_t sn = 0x00F5F4F6;
  const std::string text = std::to_string(sn);
  WriteFrm("Dev_" + text + ".frm", "D SN " + text + "\r\nV V 1.2.3f\r\n");
  sim::FrameDeviceConfig c;
  c.serialNumber = sn;
  sim::PtyFrameDevice dev(7, c);
  RecordingView view;
  EXPECT_TRUE(Run(7, view));  // no data lines: straight on to the load
  EXPECT_EQ(view.sn, (std::vector<std::string>{text}));
}

}  // namespace
