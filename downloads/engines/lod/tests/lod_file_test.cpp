// .lod files as the engine loads them: line ends, phases, the FCS of every 32 KiB block, the
// limits, the flash-mode line and the page's loading through Params_Main.ini.
#include <gtest/gtest.h>

#include "engines/lod_downloader.h"
#include "lod_fixture.h"

namespace {

using lodtest::LodText;
using lodtest::Phase;

class LodFile : public lodtest::LodTest {
 protected:
  // Loads `text` as the FW slot; the result, with the slot and the text in `engine`.
  bool Load(const std::string& text, LodFileSlot& slot) {
    lodtest::WriteText(folder() + "/x.lod", text);
    // A fresh slot for each load, so no phases or FCS values of an earlier file remain. The name
    // given here is the one that appears in the error texts.
    slot = LodFileSlot(L"FW");
    slot.cs_Path = winFolder() + L"\\x.lod";
    return engine.Load_Lod_File(slot);
  }
  CLodDownloader engine;
};

// Loads the same phases with both line ends. The three phases cover a size just over one FCS
// block, an empty phase and a single word.
TEST_F(LodFile, LineEndsPhasesAndFcs) {
  for (bool crlf : {false, true}) {
    LodText lod;
    lod.crlf = crlf;
    lod.phases = {{0x01C00000, lodtest::RandomWords(8193, 1)}, {0x01C20000, {}}, {0x01C30000, {0xDEADBEEF}}};
    LodFileSlot slot;
    ASSERT_TRUE(Load(lodtest::MakeLod(lod), slot)) << CStringA(engine.LastError()).GetString();
    EXPECT_EQ(slot.dw_Lod_Type, crlf ? 2u : 1u);
    // The data begins at the first '@', which in these texts directly follows the header.
    EXPECT_EQ(slot.dw_Data_Offset, lod.header.size());
    EXPECT_EQ(slot.dw_File_Size, lodtest::MakeLod(lod).size());
    ASSERT_EQ(slot.dw_Phase_Quan, 3u);
    EXPECT_EQ(slot.dwr_Phase_Addr[1], 0x01C20000u);
    EXPECT_EQ(slot.dwr_Phase_Dword_Quan[0], 8193u);
    EXPECT_EQ(slot.dwr_Phase_Dword_Quan[1], 0u);
    // 8193 words: 32 KiB and 4 bytes; the empty phase adds nothing; the last one its word.
    ASSERT_EQ(slot.dw_Fcs_Quan, 3u);
    std::vector<uint8_t> b = lodtest::Bytes(lod.phases[0].words);
    EXPECT_EQ(slot.dwr_Fcs[0], CLodDownloader::Calc_Fcs(b.data(), 0x8000));
    EXPECT_EQ(slot.dwr_Fcs[1], CLodDownloader::Calc_Fcs(b.data() + 0x8000, 4));
    // The FCS is taken over bytes, least significant first, so 0xDEADBEEF is EF BE AD DE.
    uint8_t last[4] = {0xEF, 0xBE, 0xAD, 0xDE};
    EXPECT_EQ(slot.dwr_Fcs[2], CLodDownloader::Calc_Fcs(last, 4));
  }
}

// Checks each limit from both sides, with the largest text that loads and the smallest that does
// not, and compares the full error text for every refusal.
TEST_F(LodFile, Refusals) {
  LodText one;
  one.phases = {{0x01C00000, {1, 2, 3}}};
  std::string good = lodtest::MakeLod(one);
  LodText noEnd = one;
  noEnd.endLine = false;
  std::string crThenX = good;
  // '@' and eight digits make nine characters, so offset 9 is the line end itself. Here a CR is
  // followed by X instead of LF; in the next text the line end is X alone.
  crThenX.replace(crThenX.find("@01C00000\n") + 9, 1, "\rX");
  std::string xAfterAddress = good;
  xAfterAddress.replace(xAfterAddress.find("@01C00000\n") + 9, 1, "X");
  LodText many;
  // One phase over the limit of 200. Each holds a single word, so the FCS count stays at 201, well
  // below its own limit of 300.
  for (uint32_t i = 0; i < 201; ++i) many.phases.push_back({0x01C00000 + 0x100 * i, {i}});
  LodText most = many;
  most.phases.resize(200);
  // 65537 words are one over the limit for a phase; the text after it has exactly 65536.
  LodText huge;
  huge.phases = {{0x01C00000, std::vector<uint32_t>(65537, 7)}};
  LodText largest;
  largest.phases = {{0x01C00000, std::vector<uint32_t>(65536, 7)}};
  // 301 FCS values: 101 phases of two blocks and 99 of one.
  LodText fcs;
  // 8193 words are one more than fill a 32 KiB block, so those phases need two values each: 101 *
  // 2 + 99 = 301. With 200 phases the text is still within the phase limit, and the FCS count
  // alone is refused.
  for (uint32_t i = 0; i < 200; ++i) fcs.phases.push_back({0x01000000 + 0x10000 * i, std::vector<uint32_t>(i < 101 ? 8193 : 1, i)});
  LodText fcs300 = fcs;
  // The last phase has one block, so taking it away leaves exactly 300 values.
  fcs300.phases.pop_back();
  struct Case {
    const char* name;
    std::string text;
    const wchar_t* error;  // null: loads
  } cases[] = {
      {"good", good, nullptr},
      {"no '@'", "#$MODE=X\n00000001\n#\n", L"FAIL, Load lod file, does not find '@'"},
      {"no end line", lodtest::MakeLod(noEnd), L"Err 5 load lod file;"},
      {"CR without LF", crThenX, L"FAIL, Load lod file, Lod type 1 is wrong!"},
      {"other byte after the address", xAfterAddress, L"FAIL, Load lod file, Lod type 2 is wrong!"},
      {"201 phases", lodtest::MakeLod(many), L"FAIL, Load lod file, FW phase 201 is wrong!"},
      {"200 phases", lodtest::MakeLod(most), nullptr},
      {"a phase over 65536 words", lodtest::MakeLod(huge), L"FAIL, Load lod file, FW phase 1 is wrong!"},
      {"a phase of 65536 words", lodtest::MakeLod(largest), nullptr},
      {"301 FCS values", lodtest::MakeLod(fcs), L"FAIL, Load lod file, FW fcs quan 301 is wrong!"},
      {"300 FCS values", lodtest::MakeLod(fcs300), nullptr},
  };
  for (const Case& c : cases) {
    LodFileSlot slot;
    bool ok = Load(c.text, slot);
    EXPECT_EQ(ok, c.error == nullptr) << c.name << ": " << CStringA(engine.LastError()).GetString();
    if (c.error != nullptr) {
      EXPECT_EQ(engine.LastError(), CString(c.error)) << c.name;
    }
  }
  // The slot's own name is used in the text, so a missing loader can be told from missing
  // firmware.
  LodFileSlot slot(L"RamRun");
  slot.cs_Path = winFolder() + L"\\missing.lod";
  EXPECT_FALSE(engine.Load_Lod_File(slot));
  EXPECT_EQ(engine.LastError(), CString(L"FAIL, Open RamRun.lod file failed!"));
}

// The mode is looked for only in '#' text before the first '@'. It ends at the line end or at the
// '@', comes out in upper case and keeps a space inside it.
TEST_F(LodFile, FlashModeLine) {
  struct Case {
    const char* name;
    std::string text;
    const wchar_t* mode;  // null: not found
  } cases[] = {
      {"plain", "#$MODE=FLASH_SPI_16M\n@00000000\n", L"FLASH_SPI_16M"},
      {"lower case, CR LF", "#$mode=flash_spi 16m\r\n@00000000\r\n", L"FLASH_SPI 16M"},
      {"after other text in the line", "# built 2024 #$MODE=ABC\n@00000000\n", L"ABC"},
      {"after other lines", "#one\n#two\n#$MODE=XY\n@0\n", L"XY"},
      {"ended by '@'", "#$MODE=QQ@00000000\n", L"QQ"},
      {"only after the first '@'", "#x\n@00000000\n#$MODE=LATE\n", nullptr},
      {"not in a '#' line", "$MODE=NO\n@00000000\n", nullptr},
  };
  for (const Case& c : cases) {
    lodtest::WriteText(folder() + "/m.lod", c.text);
    // Overwritten before each case, so a mode found by the case before cannot make this one pass.
    engine.m_strFlashMode = L"unchanged";
    bool ok = engine.Load_Lod_File_Params(winFolder() + L"\\m.lod");
    EXPECT_EQ(ok, c.mode != nullptr) << c.name;
    if (c.mode != nullptr) {
      EXPECT_EQ(engine.m_strFlashMode, CString(c.mode)) << c.name;
    } else {
      EXPECT_EQ(engine.LastError(), CString(L"FAIL, Load_Lod_File_Params, No flash mode data!")) << c.name;
    }
  }
  EXPECT_FALSE(engine.Load_Lod_File_Params(winFolder() + L"\\none.lod"));
  // Only the start of the text is compared, because what follows it depends on the failure.
  EXPECT_EQ(engine.LastError().Find(L"FAIL, Load_Lod_File_Params, Open lod file failed, "), 0);
}

TEST_F(LodFile, PageLoading) {
  LodText fw, ramrun;
  fw.phases = {{0x01C00000, lodtest::RandomWords(100, 2)}};
  ramrun.phases = {{0xA0000000, lodtest::RandomWords(10, 3)}};
  Prepare(engine, fw, ramrun);
  EXPECT_EQ(engine.m_strFlashMode, CString(L"FLASH_SPI_16M"));
  // The path comes from the mode in the firmware's header: Params_Main.ini has a section of that
  // name, whose ramrun=RR1 leads to ramrun\RR1.lod.
  EXPECT_EQ(engine.m_RamRun.cs_Path, winFolder() + L"\\ramrun\\RR1.lod");
  EXPECT_EQ(engine.m_RamRun.dw_Phase_Quan, 1u);
  EXPECT_EQ(engine.m_Fw.dwr_Phase_Dword_Quan[0], 100u);
  EXPECT_EQ(engine.m_dwBytesTotal, engine.m_Fw.dw_File_Size + engine.m_RamRun.dw_File_Size);
  // A mode that Params_Main.ini does not name leaves the loader unnamed.
  fw.header = "#$MODE=OTHER\n";
  // Only the firmware is replaced. The loader and the ini file are still there from Prepare, so
  // the failure comes from the changed mode alone.
  lodtest::WriteText(folder() + "/fw.lod", lodtest::MakeLod(fw));
  EXPECT_FALSE(engine.Load_Firmware(winFolder() + L"\\fw.lod", winFolder()));
  EXPECT_EQ(engine.LastError(), CString(L"FAIL, Open RamRun.lod file failed!"));
}

// In the passing cases the module name is what stands before R01A02 without its last two
// characters: XYAB12 gives XYAB and R1AB gives R1. The second also shows that an R earlier in the
// name does not end it.
TEST_F(LodFile, ModuleAndFlashNames) {
  struct Case {
    const wchar_t* path;
    const wchar_t* module;  // null: fails
  } cases[] = {
      {L"C:\\fw\\XYAB12R01A02_V1.lod", L"XYAB"},
      {L"C:\\fw\\R1ABR01A02.lod", L"R1"},
      {L"C:\\fw\\AB12S01A02.lod", nullptr},
      {L"C:\\fw\\R01A02.lod", nullptr},
  };
  for (const Case& c : cases) {
    engine.m_Fw.cs_Path = c.path;
    engine.m_strFlashMode = L"";
    EXPECT_EQ(engine.Get_Module_Name(), c.module != nullptr) << CStringA(CString(c.path)).GetString();
    if (c.module != nullptr) {
      // Get_Module_Name puts its result in the flash-mode member, which is why that member is
      // emptied before each case.
      EXPECT_EQ(engine.m_strFlashMode, CString(c.module));
    }
  }
  // Only AB stands before R01A02, so nothing is left for a name once two characters are taken off.
  engine.m_Fw.cs_Path = L"C:\\fw\\ABR01A02.lod";
  EXPECT_FALSE(engine.Get_Module_Name());
  EXPECT_EQ(engine.LastError(), CString(L"ERROR, Lod file does not have module name!"));
  CString name;
  EXPECT_TRUE(engine.Get_Spi_Flash_Name(0, name));
  EXPECT_EQ(name, CString(L"Flash_SPI_16M"));
  EXPECT_FALSE(engine.Get_Spi_Flash_Name(1, name));
  EXPECT_EQ(engine.LastError(), CString(L"FAIL, Get spi flash name, NDF, idx = 1"));
}

// Mixed line ends and both letter cases of hex digits are read in one text, and the count is that
// of the words found, not of the room given.
TEST_F(LodFile, WordsOfDataLines) {
  DWORD words[4] = {};
  DWORD count = 0;
  engine.Trans_Dword_Data("0000abcd\r\nDEADBEEF\r\n12345678\n", words, 4, count);
  // Stops the test here if the count is wrong, before the words are compared.
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(words[0], 0xABCDu);
  EXPECT_EQ(words[1], 0xDEADBEEFu);
  EXPECT_EQ(words[2], 0x12345678u);
  engine.Trans_Dword_Data("00000001\n00000002\n00000003\n", words, 2, count);
  EXPECT_EQ(count, 2u) << "bounded by the caller's buffer";
}

}  // namespace
