/*
 * Builds .lod texts and test data, and sets up what an engine test needs around the engine. A
 * LodText goes through MakeLod to a file in the test's folder, and Prepare has the engine load it
 * as the page would. StartTarget runs a simulated target on the same COM number that Prepare gives
 * the engine, so the two meet there. The word makers take a seed, so a failing test can be
 * repeated with the same data.
 */
#include "lod_fixture.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "platform/clock.h"

namespace lodtest {

std::string MakeLod(const LodText& lod) {
  const char* eol = lod.crlf ? "\r\n" : "\n";
  std::string out = lod.header;
  char line[16];
  for (const Phase& p : lod.phases) {
    std::snprintf(line, sizeof line, "@%08X", p.address);
    out += line;
    out += eol;
    for (uint32_t w : p.words) {
      std::snprintf(line, sizeof line, "%08x", w);
      out += line;
      out += eol;
    }
  }
  // Left out on request, to make the text without an end line that the loader must refuse.
  if (lod.endLine) {
    out += "#checksum=0";
    out += eol;
  }
  return out;
}

std::vector<uint32_t> RandomWords(size_t n, uint32_t seed) {
  // The generator's sequence is fixed by the standard, so a seed gives the same words on every
  // platform.
  std::mt19937 gen(seed);
  std::vector<uint32_t> w(n);
  for (auto& x : w) x = static_cast<uint32_t>(gen());
  return w;
}

std::vector<uint32_t> EscapeHeavyWords(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  // Seven of the eight picks need escaping, which nearly doubles a packet. The eighth is the start
  // byte, which goes raw and so puts false frame starts inside the data.
  const uint8_t pick[] = {0x11, 0x13, 0x5C, 0x11, 0x13, 0x5C, 0x11, 0xAD};
  std::vector<uint32_t> w(n);
  for (auto& x : w) {
    x = 0;
    for (int k = 0; k < 4; ++k) x |= static_cast<uint32_t>(pick[gen() % 8]) << (8 * k);
  }
  return w;
}

std::vector<uint8_t> Bytes(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> b;
  b.reserve(words.size() * 4);
  for (uint32_t w : words)
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(w >> (8 * k)));
  return b;
}

LodTest::LodTest() {
  // Ten times faster would leave a loaded machine 200 ms for a reply: five leaves it 400.
  platform::SetClockScale(5);
}

LodTest::~LodTest() {
  if (target_) target_->Stop();
  target_.reset();
}

// The reference is valid until the next StartTarget or the end of the test, as both destroy the
// target.
sim::PtyLodTarget& LodTest::StartTarget(const sim::LodTargetConfig& config, sim::PtyLodOptions options) {
  if (options.folder.empty()) options.folder = folder();
  options.comNumber = kCom;
  target_.reset();  // the earlier target lets go of the COM number first
  target_ = std::make_unique<sim::PtyLodTarget>(config, options);
  EXPECT_TRUE(target_->Start());
  return *target_;
}

void LodTest::WriteFiles(const LodText& fw, const LodText& ramrun) {
  WriteText(folder() + "/fw.lod", MakeLod(fw));
  // The folder must exist before the loader is written into it. The result is not checked, so a
  // second call in the same test finds it there and goes on.
  mkdir((folder() + "/ramrun").c_str(), 0755);
  WriteText(folder() + "/ramrun/RR1.lod", MakeLod(ramrun));
  WriteText(folder() + "/Params_Main.ini", "[FLASH_SPI_16M]\r\nramrun=RR1\r\n");
}

void LodTest::Prepare(CLodDownloader& engine, const LodText& fw, const LodText& ramrun) {
  WriteFiles(fw, ramrun);
  engine.SetMessageTarget(window_->Handle(), 1);
  engine.m_nComPort = kCom;
  engine.m_nBaud = 921600;
  // A fatal assertion leaves only this function; the calling test goes on after it.
  ASSERT_TRUE(engine.Load_Firmware(winFolder() + L"\\fw.lod", winFolder())) << CStringA(engine.LastError()).GetString();
}

}  // namespace lodtest
