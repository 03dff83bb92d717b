// A simulated device that speaks the binary frame protocol of Wendle's frame slot, on a pseudo
// terminal.
//
// Frames are F5, a payload beginning B3, a checksum (the bitwise NOT of the payload's 8-bit sum)
// and F6; between start and end every F4, F5 or F6 byte travels as F4 74, F4 75 or F4 76. The
// device answers, each with one frame:
//
//   B3 10 04  serial number  B3 10 04 00 <serial number, 4 bytes little-endian>
//   B3 01 49  check start    B3 01 01 00          (B3 01 00 00 when it refuses to start)
//   B3 ...    data           B3 02 01 00 when the frame's checksum is right, B3 02 01 01 if not
//   B3 0C 49  load firmware  B3 0C 00 00          (B3 0C 01 00 when loading fails)
//   B3 10 01  version        B3 10 01 00 <version, 3 bytes>: before a load the old version,
//                            after it the new one
//
// A frame with a wrong checksum or that is not a frame gets no answer unless it is a data frame.
// In silent mode (from the n-th data frame on, or for everything) the device keeps what it is
// sent and answers nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/simport.h"

namespace sim {

struct FrameDeviceConfig {
  uint32_t serialNumber = 20240305;
  std::vector<uint8_t> version = {0x12, 0x03, 0x04};     // "V 1.2.3e"
  std::vector<uint8_t> newVersion = {0x12, 0x03, 0x05};  // "V 1.2.3f" after a load
  bool silent = false;          // answers nothing at all
  int silentFromData = 0;       // answers no data frame from this one on (1-based; 0: never)
  bool refuseStart = false;
  bool loadFails = false;
};

// The bytes of a frame with this payload: start, escaped payload and checksum, end.
std::string EncodeFrame(const std::vector<uint8_t>& payload);
// One's complement of the 8-bit sum.
uint8_t FrameChecksum(const std::vector<uint8_t>& bytes);

class FrameDevice {
 public:
  explicit FrameDevice(FrameDeviceConfig config = {}) : config_(std::move(config)) {}
  // Bytes from the host; returns what the device says back.
  std::string Receive(const std::string& bytes);

  struct Held {
    std::vector<std::vector<uint8_t>> frames;      // every whole frame's payload, unescaped
    std::vector<std::vector<uint8_t>> dataFrames;  // the data frames' payloads with checksums
    int loads = 0;
    int badChecksums = 0;
  };
  Held held() const;

 private:
  std::string Answer(const std::vector<uint8_t>& frame);

  FrameDeviceConfig config_;
  mutable std::mutex mutex_;
  Held held_;
  std::vector<uint8_t> current_;
  bool inFrame_ = false;
  bool escape_ = false;
};

// The device on a pseudo terminal registered as COMn.
class PtyFrameDevice {
 public:
  PtyFrameDevice(int comNumber, FrameDeviceConfig config = {});
  FrameDevice& device() { return device_; }
  SimPort& port() { return *port_; }

 private:
  FrameDevice device_;
  std::unique_ptr<SimPort> port_;
};

}  // namespace sim
