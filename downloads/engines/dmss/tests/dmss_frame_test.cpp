// The engine's frames on the wire: CRC-16/X.25 known answers, escapes, the fixed requests, the
// HELLO frame, the windows of write frames and the exchange that writes once.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "platform/clock.h"
#include "sim/dmss_module.h"

using namespace dmsstest;

namespace {

std::string S(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

std::string Frame(const Bytes& body) {
  Bytes f = sim::MakeFrame(body);
  return std::string(f.begin(), f.end());
}

}  // namespace

TEST(DmssFrame, Crc16KnownAnswers) {
  struct Case {
    Bytes body;
    bool escaped;
    WORD crc;
  } cases[] = {
      {{0x06}, false, 0x954E}, {{0x02}, false, 0xD36A},     {{0x0C}, false, 0x3A14},
      {{0x3A}, false, 0x6EA1}, {{0x13, 0x0C}, false, 0x7AD2}, {{0x07}, false, 0x84C7},
      // With the escaped flag, 7D 5E stands for 7E.
      {{0x7D, 0x5E}, true, CDmssDownloader::Calc_Crc16(Bytes{0x7E}.data(), 1, false)},
      {{}, false, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CDmssDownloader::Calc_Crc16(c.body.data(), static_cast<int>(c.body.size()), c.escaped), c.crc);
}

TEST(DmssFrame, DiagnosticTexts) {
  EngineTest t;
  CDmssDownloader engine;
  Bytes run(17);
  for (size_t i = 0; i < run.size(); ++i) run[i] = static_cast<uint8_t>(0xF0 + i);
  CString hex = engine.Show_Hex_Bytes(run.data(), 17);
  EXPECT_EQ(hex, L"F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF \r\n00 ");
  EXPECT_EQ(engine.Show_Dword_Value(0x12AB34CD), L"0x: 12 AB 34 CD");
  EXPECT_EQ(t.boxes().size(), 2u);
  const BYTE mixed[] = {'O', 0x1F, 'K', '~', '}', ' ', 0x7F};
  EXPECT_EQ(CDmssDownloader::Get_Printable_Text(mixed, 7), L"OK} ");
}

// A comm type other than 0 and 1 makes no link: each port operation shows its box and fails.
TEST(DmssFrame, AnUnknownCommTypeShowsItsBoxesAndFails) {
  EngineTest t;
  CDmssDownloader engine;
  t.SetUpEngine(engine, 2, nullptr);
  EXPECT_FALSE(engine.COM_PORT_OPEN());
  EXPECT_EQ(engine.m_strLastError, L"FAIL, Comm type error! [COM_PORT_OPEN]");
  EXPECT_EQ(engine.Get_Com_Port_Error(), L"FAIL, Comm type error!");
  const BYTE request[] = {0x7E, 0x06, 0x4E, 0x95, 0x7E};
  EXPECT_FALSE(engine.WRITE_MULTI_BYTE(request, 5));
  EXPECT_EQ(engine.m_strLastError, L"FAIL, Comm type error! [WRITE_MULTI_BYTE]");
  BYTE* held = reinterpret_cast<BYTE*>(1);
  int count = 7;
  EXPECT_FALSE(engine.READ_BYTE(&held, &count));
  EXPECT_EQ(held, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(engine.DEL_BYTE(1));
  engine.Clear_Com_Rx_Buffer();
  EXPECT_EQ(engine.m_strLastError, L"ERROR, Clear_Com_Rx_Buffer, Comm type error!");
  engine.COM_PORT_CLOSE();  // nothing to close
  EXPECT_EQ(t.boxes(), (std::vector<CString>{L"FAIL, Comm type error! [COM_PORT_OPEN]",
                                             L"FAIL, Comm type error! [WRITE_MULTI_BYTE]",
                                             L"FAIL, Comm type error! [READ_BYTE]", L"FAIL, DEL_BYTE, Comm type error!"}));
}

class DmssWire : public ::testing::Test {
 protected:
  DmssWire() : dev(EngineTest::kCom) {
    t.SetUpEngine(engine, 0, nullptr);
    EXPECT_TRUE(engine.COM_PORT_OPEN());
  }
  ~DmssWire() override { engine.COM_PORT_CLOSE(); }
  EngineTest t;
  sim::SimPort dev;
  CDmssDownloader engine;
};

TEST_F(DmssWire, FixedRequestsAndTheirReplies) {
  dev.Reply(S({0x7E, 0x06, 0x4E, 0x95, 0x7E}), S({0x7E, 0x02, 0x6A, 0xD3, 0x7E}));
  EXPECT_TRUE(engine.Send_Dmss_Cmd_No_OP(2));
  EXPECT_EQ(dev.ReadExactly(5), S({0x7E, 0x06, 0x4E, 0x95, 0x7E}));

  dev.Reply(S({0x3A, 0xA1, 0x6E, 0x7E}), S({0x3A, 0xA1, 0x6E, 0x7E}));
  EXPECT_TRUE(engine.Switch_To_DL_Mode(2));
  EXPECT_EQ(dev.ReadExactly(4), S({0x3A, 0xA1, 0x6E, 0x7E}));

  // A DIAG port in normal mode answers the version request as an unknown command.
  dev.Reply(S({0x7E, 0x0C, 0x14, 0x3A, 0x7E}), S({0x13, 0x0C, 0xD2, 0x7A, 0x7E}));
  int kind = -1, type = -1;
  EXPECT_TRUE(engine.Ping_DLoad_Port(kind, type));
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(type, -1);
  EXPECT_EQ(dev.ReadExactly(5), S({0x7E, 0x0C, 0x14, 0x3A, 0x7E}));
}

TEST_F(DmssWire, VersionReplyNamingBothBootStagesMeansTheUpgrade) {
  Bytes reply{0x0D};
  for (char ch : std::string("OSBL over PBL")) reply.push_back(static_cast<uint8_t>(ch));
  dev.Reply(S({0x7E, 0x0C, 0x14, 0x3A, 0x7E}), Frame(reply));
  int kind = -1, type = -1;
  EXPECT_TRUE(engine.Ping_DLoad_Port(kind, type));
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(type, 2);
}

TEST_F(DmssWire, HighestNvItemAndLength) {
  struct Case {
    const char* reply;
    bool ok;
    const wchar_t* error;
  } cases[] = {
      {"\r\n+QNVR: (0-65535),128\r\n\r\nOK\r\n", true, nullptr},
      {"\r\n+QNVR: (0-65535)\r\n\r\nOK\r\n", false, L"FAIL, Read_Nv_Max_Item_Max_Len_In_AT, Data count (2) is wrong!"},
      {"\r\nERROR\r\n", false, L"FAIL, Read_Nv_Max_Item_Max_Len_In_AT, No right data!"},
  };
  for (const Case& c : cases) {
    dev.ClearReplies();
    dev.Reply("AT+QNVR=?\r\n", c.reply);
    int maxItem = 0, maxLength = 0;
    EXPECT_EQ(engine.Read_Nv_Max_Item_Max_Len_In_AT(maxItem, maxLength), c.ok) << c.reply;
    if (c.ok) {
      EXPECT_EQ(maxItem, 65535);
      EXPECT_EQ(maxLength, 128);
    } else {
      EXPECT_EQ(engine.m_strLastError, CString(c.error));
    }
  }
}

TEST_F(DmssWire, HelloFramesOfBothParameterSets) {
  std::string magic = "QCOM fast download protocol host";
  for (int set : {2, 3}) {
    dev.Take();
    DWORD block = 0;
    EXPECT_FALSE(engine.Send_Stream_Cmd_Hello(-1, set, block));  // written once, no reply
    Bytes body(magic.begin(), magic.end());
    body.insert(body.begin(), 0x01);
    if (set == 2) body.insert(body.end(), {2, 2, 1});
    else body.insert(body.end(), {3, 3, 9});
    EXPECT_EQ(dev.ReadExactly(Frame(body).size()), Frame(body)) << "set " << set;
  }
}

TEST_F(DmssWire, ANegativeTotalTimeWritesOnceAndDoesNotRead) {
  dev.Reply(Frame({0x15}), Frame({0x16}));
  EXPECT_FALSE(engine.Send_Stream_Cmd_Close(-1));
  EXPECT_EQ(dev.ReadFor(300), Frame({0x15}));
}

TEST_F(DmssWire, HardwareInformationOfExactlyEightBytes) {
  struct Case {
    Bytes body;
    bool ok;
  } cases[] = {
      {{0x08, 0x06, 0x02, 0x04, 0x00, 0xFF, 0x00, 0x00}, true},
      {{0x08, 0x06, 0x02, 0x04, 0x00, 0xFF, 0x00, 0x00, 0x00}, false},  // 9 bytes
      {{0x09, 0x06, 0x02, 0x04, 0x00, 0xFF, 0x00, 0x00}, false},        // another code
  };
  for (const Case& c : cases) {
    dev.ClearReplies();
    dev.Reply(S({0x7E, 0x07, 0xC7, 0x84, 0x7E}), Frame(c.body));
    int w = 0;
    EXPECT_EQ(engine.READ_DMSS_HW_INFO(w), c.ok);
    if (c.ok) {
      EXPECT_EQ(w, 0x400);
    } else {
      EXPECT_EQ(engine.m_strLastError, L"FAIL, Read dmss hw info, no right data! [READ_DMSS_HW_INFO]");
    }
  }
}

TEST(DmssWindow, FramesOfAWindowAndWhatStaysForTheNext) {
  EngineTest t;
  sim::ModuleConfig config;
  config.startMode = sim::ModuleMode::Streaming;
  sim::PtyModule& dev = t.StartModule(config);
  CDmssDownloader engine;
  t.SetUpEngine(engine, 1, nullptr);
  ASSERT_TRUE(engine.COM_PORT_OPEN());
  ASSERT_TRUE(engine.Send_Stream_Cmd_Open_Multi_Image(0x05));
  Bytes data = RandomBytes(2500, 5);
  DmssWindow window;
  CDownloadUtil util;
  util.PKT_BUFF_CALLOC(window.data, 4096);
  util.PKT_BUFF_ADD_DATA(window.data, data.data(), 2500);
  EXPECT_TRUE(engine.Send_Mbn_Pkt_Data(window, 1024));
  EXPECT_EQ(window.data.Data_Length, 452u);
  EXPECT_EQ(window.address, 2048u);
  EXPECT_EQ(dev.module().held().images[0x05].size(), 2048u);
  window.end = true;
  EXPECT_TRUE(engine.Send_Mbn_Pkt_Data(window, 1024));
  EXPECT_EQ(window.data.Data_Length, 0u);
  EXPECT_TRUE(dev.module().held().images[0x05] == data);
  // Three write frames in all after the open: 1024, 1024, then 452 in the second window.
  std::vector<sim::Bytes> frames = dev.module().receivedFrames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[1].size(), 1u + 4 + 1024 + 2);
  EXPECT_EQ(frames[3].size(), 1u + 4 + 452 + 2);
  // An empty window is refused at once.
  EXPECT_FALSE(engine.Send_Mbn_Pkt_Data(window, 1024));
  EXPECT_EQ(engine.m_strLastError, L"FAIL, Pkt data addr buff is empty! [Send_Mbn_Pkt_Data]");
  engine.COM_PORT_CLOSE();
  util.PKT_BUFF_FREE(window.data);
}

// The HEX sender's windows of the same 2500 bytes (1024 at most a frame, the end flag clear, then
// set) against a module in download mode that answers late or not at all. A window's frames go
// out without waiting for its own ACKs, which are collected, in order, once the next window's
// frames are written; the window with the end flag collects every ACK still owed.
class DmssHexWindow : public ::testing::TestWithParam<int> {};

TEST_P(DmssHexWindow, NextFramesGoOutBeforeTheAcksOwed) {
  const int commType = GetParam();
  struct Case {
    const char* name;
    void (*apply)(sim::ModuleFaults&);
    bool lastWindowEnds;             // the second window carries the end flag
    const wchar_t* syncFailure;      // of the second window; null: both windows succeed
    const wchar_t* threadedFailure;
  } cases[] = {
      // No ACK comes before the module holds the third frame, the first of the second window.
      {"AcksComeLate", [](sim::ModuleFaults& f) { f.write32AcksFrom = 3; }, true, nullptr, nullptr},
      // A module that never answers is found at the second window: two windows are owed at most.
      {"NeverAnswered", [](sim::ModuleFaults& f) { f.silentTo = 0x0F; }, false, L"FAIL, Rsp reply nothing! [Send_Hex_Pkt_Data]",
       L"FAIL, READ_PKT_RSP_OVERLAPPED_V2, Rsp reply nothing! [Send_Hex_Pkt_Data]"},
      // A refused frame ends the count of its window even though later frames were answered.
      {"SecondFrameRefused", [](sim::ModuleFaults& f) { f.nakWrite32At = 2; }, true,
       L"FAIL, Rsp does not reply right data! [Send_Hex_Pkt_Data]",
       L"FAIL, READ_PKT_RSP_OVERLAPPED_V2, Rsp does not reply right data! [Send_Hex_Pkt_Data]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineTest t;
    sim::ModuleConfig config;
    config.startMode = sim::ModuleMode::Download;
    c.apply(config.faults);
    sim::PtyModule& dev = t.StartModule(config);
    CDmssDownloader engine;
    t.SetUpEngine(engine, commType, nullptr);
    ASSERT_TRUE(engine.COM_PORT_OPEN());
    Bytes data = RandomBytes(2500, 6);
    DmssWindow window;
    CDownloadUtil util;
    util.PKT_BUFF_CALLOC(window.data, 4096);
    util.PKT_BUFF_ADD_DATA(window.data, data.data(), 2500);
    window.address = 0x2A000000;
    EXPECT_TRUE(engine.Send_Hex_Pkt_Data(window, 1024)) << CStringA(engine.m_strLastError).GetString();
    EXPECT_EQ(window.data.Data_Length, 452u);
    EXPECT_EQ(window.address, 0x2A000800u);
    window.end = c.lastWindowEnds;
    if (!window.end) util.PKT_BUFF_ADD_DATA(window.data, data.data(), 1600);  // two more frames, 4 bytes kept
    const bool ok = engine.Send_Hex_Pkt_Data(window, 1024);
    std::vector<sim::Bytes> frames = dev.module().receivedFrames();
    if (c.syncFailure == nullptr) {
      EXPECT_TRUE(ok) << CStringA(engine.m_strLastError).GetString();
      EXPECT_EQ(window.data.Data_Length, 0u);
      EXPECT_TRUE(dev.module().held().programmer == data);
      // Three frames: 1024, 1024, then 452 in the second window.
      ASSERT_EQ(frames.size(), 3u);
      EXPECT_EQ(frames[0].size(), 7u + 1024 + 2);
      EXPECT_EQ(frames[2].size(), 7u + 452 + 2);
      // The ACKs collected were taken out: nothing stays for the next exchange.
      BYTE* held = nullptr;
      int count = -1;
      engine.READ_BYTE(&held, &count);
      EXPECT_EQ(count, 0);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(engine.m_strLastError, CString(commType == 1 ? c.threadedFailure : c.syncFailure));
      // Nothing was sent after the second window.
      EXPECT_EQ(frames.size(), c.lastWindowEnds ? 3u : 4u);
    }
    engine.COM_PORT_CLOSE();
    util.PKT_BUFF_FREE(window.data);
  }
}

INSTANTIATE_TEST_SUITE_P(CommTypes, DmssHexWindow, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param ? "Threaded" : "Sync"; });

// Image bytes that all need escaping still fit their frames: each goes out as two bytes.
TEST(DmssWindow, BytesThatAllNeedEscapingStillFitTheirFrames) {
  EngineTest t;
  sim::ModuleConfig config;
  config.startMode = sim::ModuleMode::Streaming;
  sim::PtyModule& dev = t.StartModule(config);
  CDmssDownloader engine;
  t.SetUpEngine(engine, 1, nullptr);
  ASSERT_TRUE(engine.COM_PORT_OPEN());
  Bytes table(600, 0x7D);
  EXPECT_TRUE(engine.Send_Stream_Cmd_Partition_Table(table.data(), static_cast<int>(table.size())))
      << CStringA(engine.m_strLastError).GetString();
  ASSERT_TRUE(engine.Send_Stream_Cmd_Open_Multi_Image(0x05));
  Bytes data(2048);
  for (size_t i = 0; i < data.size(); ++i) data[i] = (i % 3 == 0) ? 0x7D : 0x7E;
  DmssWindow window;
  CDownloadUtil util;
  util.PKT_BUFF_CALLOC(window.data, 4096);
  util.PKT_BUFF_ADD_DATA(window.data, data.data(), static_cast<DWORD>(data.size()));
  window.end = true;
  EXPECT_TRUE(engine.Send_Mbn_Pkt_Data(window, 1024)) << CStringA(engine.m_strLastError).GetString();
  EXPECT_EQ(window.data.Data_Length, 0u);
  sim::DmssModule::Held held = dev.module().held();
  EXPECT_TRUE(held.partitionTable == table);
  EXPECT_TRUE(held.images[0x05] == data);
  EXPECT_EQ(held.badCrcFrames, 0);
  engine.COM_PORT_CLOSE();
  util.PKT_BUFF_FREE(window.data);
}

// A port whose device has gone cannot take a request: each exchange fails at once with the
// port's write failure, not with the time-out of a reply that could never come.
class DmssDeadPort : public ::testing::TestWithParam<int> {
 protected:
  DmssDeadPort() : dev(EngineTest::kCom) {
    t.SetUpEngine(engine, GetParam(), nullptr);
    EXPECT_TRUE(engine.COM_PORT_OPEN());
    dev.Vanish();
  }
  ~DmssDeadPort() override { engine.COM_PORT_CLOSE(); }
  CString WriteFailure() const {
    return GetParam() == 0 ? CString(L"FATL, WriteFile Error = 5") : CString(L"FAIL, WriteFile else error");
  }
  EngineTest t;
  sim::SimPort dev;
  CDmssDownloader engine;
};

TEST_P(DmssDeadPort, EachExchangeFailsWithTheWriteFailure) {
  struct Case {
    const char* exchange;
    std::function<bool(CDmssDownloader&)> run;
    const wchar_t* step;  // added by the command around the exchange
  } cases[] = {
      {"Query_Rsp_Bytes",
       [](CDmssDownloader& e) {
         BYTE* held = nullptr;
         int count = 0;
         const BYTE at[] = {'A', 'T', '\r', '\n'};
         return e.Query_Rsp_Bytes(at, 4, &held, &count, 2);
       },
       L""},
      {"Send_Pkt_Wait_Pattern", [](CDmssDownloader& e) { return e.Send_Dmss_Cmd_No_OP(2); }, L" [Send_Dmss_Cmd_No_OP]"},
      {"Send_Pkt_Wait_Rsp", [](CDmssDownloader& e) { return e.Send_Stream_Cmd_Close(2); }, L" [Send_Stream_Cmd_Close]"},
  };
  for (const Case& c : cases) {
    engine.m_strLastError.Empty();
    EXPECT_FALSE(c.run(engine)) << c.exchange;
    EXPECT_EQ(engine.m_strLastError, WriteFailure() + c.step) << c.exchange;
  }
}

INSTANTIATE_TEST_SUITE_P(CommTypes, DmssDeadPort, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param ? "Threaded" : "Sync"; });
