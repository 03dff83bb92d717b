/*
 * Decodes a host's byte stream into frames, records them and builds the replies. Receive takes the
 * bytes one by one and hands each finished frame to Answer, which checks it, stores it and encodes
 * the reply through EncodeFrame. The decoder state outlives a call, so a frame may arrive in
 * pieces. Receive holds the mutex throughout; Answer relies on that and must not lock it again.
 */
#include "sim/frame_device.h"

namespace sim {

// For B3 10 04 the sum is C7, so the checksum is 38.
uint8_t FrameChecksum(const std::vector<uint8_t>& bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  return static_cast<uint8_t>(~sum);
}

std::string EncodeFrame(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> body = payload;
  // Added before escaping, because the checksum can itself be F4, F5 or F6.
  body.push_back(FrameChecksum(payload));
  std::string out(1, '\xF5');
  for (uint8_t b : body) {
    if (b >= 0xF4 && b <= 0xF6) {
      out += '\xF4';
      out += static_cast<char>(b - 0x80);
    } else {
      out += static_cast<char>(b);
    }
  }
  out += '\xF6';
  return out;
}

FrameDevice::Held FrameDevice::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

std::string FrameDevice::Receive(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out;
  for (char c : bytes) {
    const uint8_t b = static_cast<uint8_t>(c);
    // Tested first, so a start byte drops an unfinished frame and any pending escape, and decoding
    // recovers after lost bytes.
    if (b == 0xF5) {  // a start always begins a new frame
      inFrame_ = true;
      escape_ = false;
      current_.clear();
    } else if (!inFrame_) {
      continue;
    } else if (b == 0xF6) {
      inFrame_ = false;
      out += Answer(current_);
    } else if (escape_) {
      // Undoes the encoder's subtraction: 75 + 80 = F5, in hex.
      current_.push_back(static_cast<uint8_t>(b + 0x80));
      escape_ = false;
    } else if (b == 0xF4) {
      escape_ = true;
    } else {
      current_.push_back(b);
    }
  }
  return out;
}

std::string FrameDevice::Answer(const std::vector<uint8_t>& frame) {
  held_.frames.push_back(frame);
  // Two bytes are the minimum for the split into payload and checksum below.
  if (frame.size() < 2 || frame[0] != 0xB3) return {};
  const std::vector<uint8_t> payload(frame.begin(), frame.end() - 1);
  const bool checksumOk = FrameChecksum(payload) == frame.back();
  if (!checksumOk) ++held_.badChecksums;
  auto is = [&](uint8_t a, uint8_t b) { return payload.size() == 3 && payload[1] == a && payload[2] == b; };
  if (config_.silent) {
    if (!is(0x10, 0x04) && !is(0x01, 0x49) && !is(0x0C, 0x49) && !is(0x10, 0x01)) held_.dataFrames.push_back(frame);
    return {};
  }
  if (checksumOk && is(0x10, 0x04)) {
    const uint32_t sn = config_.serialNumber;
    return EncodeFrame({0xB3, 0x10, 0x04, 0x00, static_cast<uint8_t>(sn), static_cast<uint8_t>(sn >> 8),
                        static_cast<uint8_t>(sn >> 16), static_cast<uint8_t>(sn >> 24)});
  }
  if (checksumOk && is(0x01, 0x49)) return EncodeFrame({0xB3, 0x01, static_cast<uint8_t>(config_.refuseStart ? 0 : 1), 0x00});
  if (checksumOk && is(0x0C, 0x49)) {
    if (!config_.loadFails) ++held_.loads;
    return EncodeFrame({0xB3, 0x0C, static_cast<uint8_t>(config_.loadFails ? 1 : 0), 0x00});
  }
  if (checksumOk && is(0x10, 0x01)) {
    std::vector<uint8_t> reply = {0xB3, 0x10, 0x01, 0x00};
    // A successful load earlier on switches the reported version.
    const auto& v = held_.loads > 0 ? config_.newVersion : config_.version;
    reply.insert(reply.end(), v.begin(), v.end());
    return EncodeFrame(reply);
  }
  // Stored before the count is compared: with silentFromData at 2, the first data frame is
  // answered and the second is kept without a reply.
  held_.dataFrames.push_back(frame);
  if (config_.silentFromData > 0 && static_cast<int>(held_.dataFrames.size()) >= config_.silentFromData) return {};
  return EncodeFrame({0xB3, 0x02, 0x01, static_cast<uint8_t>(checksumOk ? 0 : 1)});
}

PtyFrameDevice::PtyFrameDevice(int comNumber, FrameDeviceConfig config) : device_(std::move(config)) {
  port_ = std::make_unique<SimPort>(comNumber);
  // The handler keeps this, so the object must stay where it is; the mutex inside device_ prevents
  // copies and moves. port_ is declared after device_ and is therefore destroyed first.
  port_->OnReceive([this](SimPort& port, std::string_view received) {
    const std::string answer = device_.Receive(std::string(received));
    if (!answer.empty()) port.Write(answer);
  });
}

}  // namespace sim
