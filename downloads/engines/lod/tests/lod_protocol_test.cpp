// The host-mode packets: known answers, the worst case of escaping, the frame parser on garbage
// and invalid escapes, the FCS against Debian's python3-crcmod, the raw link's line settings and
// the exchanges with the simulated target.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "engines/lod_downloader.h"
#include "engines/raw_link.h"
#include "lod_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 3) out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return out;
}

Bytes Held(const PKT_BUFF& b) { return Bytes(b.ucp_Buff, b.ucp_Buff + b.Data_Length); }

TEST(LodPacket, RequestKnownAnswers) {
  CLodDownloader e;
  BYTE id = 0x03;
  ASSERT_TRUE(e.PKT_CMD_LOAD_BYTE(&id, 1, 0x01A24004, 0x02, e.m_TxBuff));
  EXPECT_EQ(Held(e.m_TxBuff), Hex("AD 00 07 FF 02 04 40 A2 01 03 19"));
  BYTE v = 0x80;
  ASSERT_TRUE(e.PKT_CMD_LOAD_BYTE(&v, 1, 3, 0x84, e.m_TxBuff));
  EXPECT_EQ(Held(e.m_TxBuff), Hex("AD 00 07 FF 84 03 00 00 00 80 F8"));
  DWORD w = 0x66;
  ASSERT_TRUE(e.PKT_CMD_LOAD_DWORD(&w, 1, 0xA1A25000, 0x82, e.m_TxBuff));
  EXPECT_EQ(Held(e.m_TxBuff), Hex("AD 00 0A FF 82 00 50 A2 A1 66 00 00 00 48"));
  // Length and check bytes are escaped like data; 0xAD in the data is not.
  DWORD words[2] = {0x000000AD, 0x00000000};
  ASSERT_TRUE(e.PKT_CMD_LOAD_DWORD(words, 2, 0x11, 0x83, e.m_TxBuff));
  // L = 14 (0x0E); check = FF ^ 83 ^ 11 ^ AD = 0xC0.
  EXPECT_EQ(Held(e.m_TxBuff), Hex("AD 00 0E FF 83 5C EE 00 00 00 AD 00 00 00 00 00 00 00 C0"));
  BYTE b = 0x00;
  ASSERT_TRUE(e.PKT_CMD_LOAD_BYTE(&b, 1, 0x13, 0x84, e.m_TxBuff));
  // check = FF ^ 84 ^ 13 = 0x68
  EXPECT_EQ(Held(e.m_TxBuff), Hex("AD 00 07 FF 84 5C EC 00 00 00 00 68"));
}

// Content never makes a packet fail to build: the largest block of bytes that all need escaping.
TEST(LodPacket, WorstCaseEscapingBuilds) {
  CLodDownloader e;
  std::vector<DWORD> words(kLodMaxPacketDwords, 0x5C13115C);
  ASSERT_TRUE(e.PKT_CMD_LOAD_DWORD(words.data(), static_cast<DWORD>(words.size()), 0xA1C10000, 0x83, e.m_TxBuff))
      << CStringA(e.LastError()).GetString();
  DWORD l = kLodMaxPacketDwords * 4 + 6;
  EXPECT_EQ(l, 65534u);
  // Start byte, the two length bytes (0xFF 0xFE), marker, command, address 00 00 C1 A1, data all
  // escaped, check.
  EXPECT_EQ(e.m_TxBuff.Data_Length, 9 + 2 * kLodMaxPacketDwords * 4 + 1);
  EXPECT_LT(e.m_TxBuff.Data_Length, e.m_TxBuff.Total_Size);
  // A block that would not fit the length field is refused with a text.
  words.push_back(0);
  EXPECT_FALSE(e.PKT_CMD_LOAD_DWORD(words.data(), static_cast<DWORD>(words.size()), 0, 0x83, e.m_TxBuff));
  EXPECT_EQ(e.LastError(), CString(L"PKT_CMD_LOAD_DWORD, Error:2"));
}

TEST(LodPacket, FrameParser) {
  struct Case {
    const char* name;
    std::string bytes;
    bool found;
    int begin, end;
    int id;
    std::string data;
  } cases[] = {
      {"read reply with an escaped data byte", "AD 00 06 FF 03 5C EE 07 12 09 F1", true, 0, 11, 0x03, "11 07 12 09"},
      {"event", "AD 00 06 FF 00 01 00 00 FF 01", true, 0, 10, 0x00, "01 00 00 FF"},
      {"garbage before", "12 34 AD AD 00 06 FF 00 01 00 00 FF 01", true, 3, 13, 0x00, "01 00 00 FF"},
      {"invalid escape, then a good frame", "AD 00 06 FF 03 5C 00 07 12 09 F1 AD 00 06 FF 00 01 00 00 FF 01", true, 11, 21, 0x00,
       "01 00 00 FF"},
      {"wrong check", "AD 00 06 FF 03 5C EE 07 12 09 F2", false, 0, 0, 0, ""},
      {"incomplete", "AD 00 06 FF 03 5C EE 07", false, 0, 0, 0, ""},
      {"escaped length", "AD 00 5C EC FF 03 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 5C EE FD", true, 0, 25, 0x03,
       "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11"},
      {"marker missing", "AD 00 06 FE 03 5C EE 07 12 09 F1", false, 0, 0, 0, ""},
      {"0xAD inside the data", "AD 00 06 FF 03 AD 00 00 00 51", true, 0, 10, 0x03, "AD 00 00 00"},
  };
  for (const Case& c : cases) {
    Bytes b = Hex(c.bytes + " ");
    int begin = -1, end = -1;
    BYTE id = 0xEE;
    std::vector<BYTE> data;
    bool found = CLodDownloader::Find_Frame(b.data(), static_cast<int>(b.size()), begin, end, id, &data);
    EXPECT_EQ(found, c.found) << c.name;
    if (!found || !c.found) continue;
    EXPECT_EQ(end, c.end) << c.name;
    EXPECT_EQ(id, c.id) << c.name;
    EXPECT_EQ(data, Hex(c.data + " ")) << c.name;
    EXPECT_EQ(begin, c.begin) << c.name;
  }
}

TEST(LodFcs, KnownAnswersAndCrcmod) {
  EXPECT_EQ(CLodDownloader::Calc_Fcs(reinterpret_cast<const BYTE*>("123456789"), 9), 0xCB864Eu);
  EXPECT_EQ(CLodDownloader::Calc_Fcs(reinterpret_cast<const BYTE*>("abc"), 3), 0x9E703Du);
  sim::ScopedProgramFolder folder;  // the case list and the script, removed with the folder
  const std::string dir = folder.native();
  std::vector<DWORD> ours;
  {
    std::ofstream list(dir + "/lod_fcs.txt");
    for (size_t n : {1u, 7u, 256u, 32768u, 3u}) {
      Bytes b = lodtest::Bytes(lodtest::RandomWords((n + 3) / 4, static_cast<uint32_t>(n)));
      b.resize(n);
      for (uint8_t x : b) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", x);
        list << two;
      }
      list << "\n";
      ours.push_back(CLodDownloader::Calc_Fcs(b.data(), static_cast<DWORD>(n)));
    }
  }
  lodtest::WriteText(dir + "/lod_fcs.py",
                     "import sys, crcmod\n"
                     "f = crcmod.mkCrcFun(0x1BBA1B5, initCrc=0, rev=True, xorOut=0xFFFFFF)\n"
                     "for l in open(sys.argv[1]):\n"
                     "    c = f(bytes.fromhex(l.strip()))\n"
                     "    print('%06X' % (((c & 0xFF) << 16) | (c & 0xFF00) | (c >> 16)))\n");
  std::string out = sim::RunCapture({"/usr/bin/python3", dir + "/lod_fcs.py", dir + "/lod_fcs.txt"});
  std::vector<DWORD> theirs;
  for (size_t at = 0; at + 6 <= out.size(); at += 7) theirs.push_back(static_cast<DWORD>(std::stoul(out.substr(at, 6), nullptr, 16)));
  EXPECT_EQ(theirs, ours);
}

class LodLink : public lodtest::LodTest {};

TEST_F(LodLink, RawLinkSetsXonXoff) {
  sim::SimPort dev(kCom);
  auto link = MakeRawPortLink(2, 0x11, 0x13, 3072);
  ASSERT_TRUE(link->Open(kCom, 921600)) << CStringA(link->Error()).GetString();
  std::string stty = dev.Stty();
  EXPECT_NE(stty.find("speed 921600"), std::string::npos) << stty;
  EXPECT_NE(stty.find(" ixon"), std::string::npos) << stty;
  EXPECT_NE(stty.find(" ixoff"), std::string::npos) << stty;
  EXPECT_NE(stty.find("start = ^Q"), std::string::npos) << stty;
  EXPECT_NE(stty.find("stop = ^S"), std::string::npos) << stty;
  EXPECT_EQ(stty.find("-ixon"), std::string::npos) << stty;
  // The store holds what came, oldest first; a full store leaves the rest in the driver.
  ASSERT_TRUE(dev.Write(std::string(5000, 'x')));
  ASSERT_TRUE(link->WaitHeld(3071, 5000));
  BYTE* held = nullptr;
  int n = 0;
  ASSERT_TRUE(link->Held(&held, &n));
  EXPECT_EQ(n, 3071);
  link->Drop(3071);
  ASSERT_TRUE(link->WaitHeld(5000 - 3071, 5000));
  link->Held(&held, &n);
  EXPECT_EQ(n, 5000 - 3071);
  link->Close();
}

// A run without its files goes through the whole bring-up and stops at the loader file.
TEST_F(LodLink, BringUpAgainstTheTarget) {
  sim::PtyLodTarget& t = StartTarget();
  CLodDownloader e;
  e.SetMessageTarget(window().Handle(), 1);
  e.m_nComPort = kCom;
  e.m_nBaud = 921600;
  DWORD word = 0;
  EXPECT_FALSE(e.Read_DWORD(0x01A24004, word, 1)) << "the port is opened by the run";
  EXPECT_EQ(e.Run_Download(), 1);
  EXPECT_EQ(e.LastError(), CString(L"FAIL, Dl ramrun lod file, Open RamRun.lod file failed!"));
  // Bring-up went through: probe, lock, host mode, EBC RAM, chip id.
  EXPECT_TRUE(t.target().hostMode());
  EXPECT_EQ(t.target().hostWindowWrites(), (std::vector<uint32_t>{0x000A1234, 0x00001234}));
  EXPECT_EQ(t.target().Word(0x01A0440C), 0x11223344u);
  EXPECT_EQ(t.target().Word(0x01A04418), 0x55667788u);
  std::vector<std::pair<int, uint8_t>> regs = {{3, 0x80}, {0, 0x08}, {3, 0x80}, {0, 0x05}, {3, 0x80}, {1, 0x02}, {5, 0xFD}};
  EXPECT_EQ(t.target().registerWrites(), regs);
  EXPECT_TRUE(t.target().errors().empty());
}

}  // namespace
