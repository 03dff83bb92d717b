// The simulated frame device on its own: frames taken apart across deliveries and escapes, its
// answers, checksums, silence.
#include <gtest/gtest.h>

#include "sim/frame_device.h"

namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

TEST(FrameDevice, AnswersEachFixedFrame) {
  sim::FrameDeviceConfig c;
  c.serialNumber = 0x01020304;
  sim::FrameDevice dev(c);
  const struct {
    std::string frame, answer;
  } cases[] = {
      {Bytes({0xF5, 0xB3, 0x10, 0x04, 0x38, 0xF6}), sim::EncodeFrame({0xB3, 0x10, 0x04, 0x00, 0x04, 0x03, 0x02, 0x01})},
      {Bytes({0xF5, 0xB3, 0x01, 0x49, 0x02, 0xF6}), sim::EncodeFrame({0xB3, 0x01, 0x01, 0x00})},
      {Bytes({0xF5, 0xB3, 0x10, 0x01, 0x3B, 0xF6}), sim::EncodeFrame({0xB3, 0x10, 0x01, 0x00, 0x12, 0x03, 0x04})},
      {Bytes({0xF5, 0xB3, 0x0C, 0x49, 0xF7, 0xF6}), sim::EncodeFrame({0xB3, 0x0C, 0x00, 0x00})},
      {Bytes({0xF5, 0xB3, 0x10, 0x01, 0x3B, 0xF6}), sim::EncodeFrame({0xB3, 0x10, 0x01, 0x00, 0x12, 0x03, 0x05})},
  };
  for (const auto& k : cases) EXPECT_EQ(dev.Receive(k.frame), k.answer);
  EXPECT_EQ(dev.held().loads, 1);
}

TEST(FrameDevice, DataFramesAcrossDeliveriesAndEscapes) {
  sim::FrameDevice dev;
  // B3 02 F5 with its checksum, F5 escaped, split in the middle of the escape.
  const std::string frame = sim::EncodeFrame({0xB3, 0x02, 0xF5});
  ASSERT_EQ(frame.substr(3, 2), Bytes({0xF4, 0x75}));
  EXPECT_EQ(dev.Receive("noise" + frame.substr(0, 4)), "");
  EXPECT_EQ(dev.Receive(frame.substr(4)), sim::EncodeFrame({0xB3, 0x02, 0x01, 0x00}));
  // A wrong checksum is refused (byte 4 is 01) and counted.
  EXPECT_EQ(dev.Receive(Bytes({0xF5, 0xB3, 0x02, 0x00, 0xF6})), sim::EncodeFrame({0xB3, 0x02, 0x01, 0x01}));
  const auto held = dev.held();
  ASSERT_EQ(held.dataFrames.size(), 2u);
  EXPECT_EQ(held.dataFrames[0], (std::vector<uint8_t>{0xB3, 0x02, 0xF5, sim::FrameChecksum({0xB3, 0x02, 0xF5})}));
  EXPECT_EQ(held.badChecksums, 1);
}

TEST(FrameDevice, SilenceKeepsWhatItIsSent) {
  sim::FrameDeviceConfig c;
  c.silentFromData = 2;
  sim::FrameDevice dev(c);
  const std::string data = sim::EncodeFrame({0xB3, 0x02, 0x01});
  EXPECT_FALSE(dev.Receive(data).empty());
  EXPECT_EQ(dev.Receive(data), "");
  EXPECT_FALSE(dev.Receive(Bytes({0xF5, 0xB3, 0x10, 0x04, 0x38, 0xF6})).empty());  // still answers the rest
  c.silent = true;
  sim::FrameDevice mute(c);
  EXPECT_EQ(mute.Receive(Bytes({0xF5, 0xB3, 0x10, 0x04, 0x38, 0xF6})), "");
  EXPECT_EQ(mute.held().frames.size(), 1u);
}

}  // namespace
