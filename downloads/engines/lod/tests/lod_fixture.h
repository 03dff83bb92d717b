// Test support for the host-mode engine: .lod texts made from phases of words, a window that
// records the engine's messages, and a test with a program folder, the clock run five times
// faster, message boxes answered, the simulated target on a pseudo terminal and the files the
// page would load (the firmware, the RAM-run loader under ramrun\, Params_Main.ini).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "engines/lod_downloader.h"
#include "platform/message.h"
#include "sim/pty_lod_target.h"
#include "sim/simport.h"

namespace lodtest {

using enginetest::Recorder;
using enginetest::Run;
using enginetest::WriteText;

struct Phase {
  uint32_t address = 0;
  std::vector<uint32_t> words;
};

struct LodText {
  std::string header = "#$MODE=FLASH_SPI_16M\n";
  std::vector<Phase> phases;
  bool crlf = false;
  bool endLine = true;
};

std::string MakeLod(const LodText& lod);
std::vector<uint32_t> RandomWords(size_t n, uint32_t seed);
// Words whose bytes are mostly the three that must be escaped.
std::vector<uint32_t> EscapeHeavyWords(size_t n, uint32_t seed);
// The bytes of the words, least significant byte first.
std::vector<uint8_t> Bytes(const std::vector<uint32_t>& words);

class LodTest : public ::testing::Test, public enginetest::EngineTestBase {
 protected:
  LodTest();
  ~LodTest() override;

  CString winFolder() const { return folder_.path(); }
  sim::PtyLodTarget& StartTarget(const sim::LodTargetConfig& config = {}, sim::PtyLodOptions options = {});
  // Writes the firmware (fw.lod), the loader (ramrun/RR1.lod) and Params_Main.ini naming it for
  // the firmware's mode.
  void WriteFiles(const LodText& fw, const LodText& ramrun);
  // Files written and loaded as the page loads them; the engine set as the page sets it.
  void Prepare(CLodDownloader& engine, const LodText& fw, const LodText& ramrun);

  static constexpr int kCom = 9;

 private:
  std::unique_ptr<sim::PtyLodTarget> target_;
};

}  // namespace lodtest
