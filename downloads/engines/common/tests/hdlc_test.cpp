// The HDLC-style frame: known frames, escapes of body and CRC bytes, the running CRC, the
// unescaped round trip and the room a frame needs.
#include "engines/hdlc.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<BYTE>;

struct Buffer {
  explicit Buffer(DWORD size) { util.PKT_BUFF_CALLOC(b, size); }
  ~Buffer() { util.PKT_BUFF_FREE(b); }
  Bytes bytes() const { return Bytes(b.ucp_Buff, b.ucp_Buff + b.Data_Length); }
  CDownloadUtil util;
  PKT_BUFF b{};
};

Bytes Frame(const Bytes& body) {
  Buffer out(hdlc::FrameCapacity(static_cast<int>(body.size())));
  EXPECT_TRUE(hdlc::AppendFrame(out.b, body.data(), static_cast<int>(body.size()), nullptr, 0));
  return out.bytes();
}

// A two-byte body whose CRC has `value` as its low (or else high) byte.
Bytes BodyWithCrcByte(BYTE value) {
  for (int x = 0; x < 0x10000; ++x) {
    Bytes body{static_cast<BYTE>(x >> 8), static_cast<BYTE>(x)};
    if (body[0] == 0x7E || body[0] == 0x7D || body[1] == 0x7E || body[1] == 0x7D) continue;
    WORD crc = hdlc::Crc16(body.data(), 2);
    if ((crc & 0xFF) == value) return body;
  }
  return {};
}

}  // namespace

TEST(Hdlc, KnownFramesAndEscapes) {
  struct Case {
    Bytes body, wire;
  } cases[] = {
      {{0x06}, {0x7E, 0x06, 0x4E, 0x95, 0x7E}},
      {{0x02}, {0x7E, 0x02, 0x6A, 0xD3, 0x7E}},
      {{0x07}, {0x7E, 0x07, 0xC7, 0x84, 0x7E}},
      {{0x0C}, {0x7E, 0x0C, 0x14, 0x3A, 0x7E}},
  };
  for (const Case& c : cases) EXPECT_EQ(Frame(c.body), c.wire);

  // Body bytes 7E and 7D go out as 7D 5E and 7D 5D; the flags never are escaped.
  Bytes f = Frame({0x7E, 0x7D});
  ASSERT_GE(f.size(), 6u);
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 5), (Bytes{0x7E, 0x7D, 0x5E, 0x7D, 0x5D}));
  EXPECT_EQ(f.back(), 0x7E);

  // A CRC byte 7D or 7E is escaped too.
  for (BYTE v : {BYTE{0x7D}, BYTE{0x7E}}) {
    Bytes body = BodyWithCrcByte(v);
    ASSERT_FALSE(body.empty());
    Bytes wire = Frame(body);
    EXPECT_EQ(Bytes(wire.begin() + 3, wire.begin() + 5), (Bytes{0x7D, static_cast<BYTE>(v ^ 0x20)}));
  }
}

TEST(Hdlc, RunningCrcAndRoundTrip) {
  std::mt19937 gen(3);
  for (int round = 0; round < 50; ++round) {
    Bytes body(1 + gen() % 600);
    for (BYTE& b : body) b = (gen() % 4 == 0) ? static_cast<BYTE>(0x7D + gen() % 2) : static_cast<BYTE>(gen());
    int cut = static_cast<int>(gen() % body.size());
    WORD whole = hdlc::Crc16(body.data(), static_cast<int>(body.size()));
    WORD pieces = hdlc::Crc16Finish(hdlc::Crc16Update(hdlc::Crc16Update(hdlc::kCrcBegin, body.data(), cut),
                                                      body.data() + cut, static_cast<int>(body.size()) - cut));
    EXPECT_EQ(pieces, whole);

    Buffer frame(hdlc::FrameCapacity(static_cast<int>(body.size())));
    ASSERT_TRUE(hdlc::AppendFrame(frame.b, body.data(), cut, body.data() + cut, static_cast<int>(body.size()) - cut));
    Bytes wire = frame.bytes();
    for (size_t i = 1; i + 1 < wire.size(); ++i) ASSERT_NE(wire[i], 0x7E);
    // Escaped byte by byte, the body has the same CRC when it is read as escaped.
    Buffer escaped(2 * static_cast<DWORD>(body.size()) + 1);
    for (BYTE b : body) ASSERT_TRUE(hdlc::AppendByte(escaped.util, escaped.b, b, true));
    EXPECT_EQ(hdlc::Crc16(escaped.b.ucp_Buff, static_cast<int>(escaped.b.Data_Length), true), whole);
    Buffer out(static_cast<DWORD>(wire.size()) + 8);
    ASSERT_TRUE(hdlc::Unescape(out.util, wire.data(), static_cast<int>(wire.size()), out.b));
    EXPECT_EQ(hdlc::TakeCrc(out.b), whole);
    EXPECT_EQ(out.bytes(), body);
  }
}

TEST(Hdlc, AFrameNeedsItsWorstCaseRoom) {
  Bytes body(300, 0x7E);  // every byte escaped
  Buffer enough(hdlc::FrameCapacity(300));
  EXPECT_TRUE(hdlc::AppendFrame(enough.b, body.data(), 300, nullptr, 0));
  Buffer tight(enough.b.Data_Length);  // no spare byte left
  EXPECT_FALSE(hdlc::AppendFrame(tight.b, body.data(), 300, nullptr, 0));
  EXPECT_LT(tight.b.Data_Length, tight.b.Total_Size);  // never written past its end
  EXPECT_EQ(hdlc::Crc16(body.data(), 0), 0);
}
