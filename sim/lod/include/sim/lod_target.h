// A simulated host-mode target chip, protocol side: the chip as seen through its host interface
// on a serial line with XON/XOFF flow control.
//
// Packets from the host start with 0xAD; every later byte 0x11, 0x13 or 0x5C is sent as 0x5C
// and 0xFF minus the byte. A request carries a 16-bit length (high byte first, marker to last
// data byte), the marker 0xFF, a command, a 32-bit address (least significant byte first), data
// and an XOR check over marker to data. The target answers reads with frames of id 0x03 and
// sends event frames of id 0x00 with a 32-bit word on its own. It checks every packet it is sent
// (escaping, length, check) and keeps a list of what it found wrong.
//
// Inside: words of memory by address, the host registers, the bring-up words (probe, chip id,
// the EBC RAM record), and, once the RAM-run loader has been started (0xFF at 0x81C000A0 and
// register 5 = 0xFF), the flash programmer: its access record, two command slots of five words
// and three RAM buffers. A command word written into a slot runs the command (erase, program,
// check the FCS table, end) on a flash of 64 KiB sectors; each finished command sends the event
// 0xF0 + slot. The FCS is the reflected CRC-24 of polynomial 0xBBA1B5 (initial value and final
// XOR 0xFFFFFF) with its three bytes in reverse order.
//
// Bytes go in through Receive(); what the target sends comes out of TakeOutput(), escaped.
// Thread-safe: the port side feeds it on the harness thread while a test reads it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {

using LodBytes = std::vector<uint8_t>;

// The FCS of n bytes (a bit-by-bit CRC, independent of any table method).
uint32_t LodFcs(const uint8_t* data, size_t n);
// A target frame (id and data) as it goes on the line: start byte, length, marker, escaped.
LodBytes LodFrame(uint8_t id, const LodBytes& data, bool badCheck = false);

// Where the chip and its programmer keep things.
namespace lodmap {
constexpr uint32_t kChipId = 0x01A24000;
constexpr uint32_t kProbe = 0x01A24004;
constexpr uint32_t kHostWindow = 0x01A000A0;
constexpr uint32_t kUnlock = 0xA1A25000;
constexpr uint32_t kEbcPointer = 0x81C00278;
constexpr uint32_t kEbcConfigA = 0x01A0440C;
constexpr uint32_t kEbcConfigB = 0x01A04418;
constexpr uint32_t kLoaderStart = 0x81C000A0;
constexpr uint32_t kAccessPointer = 0x81C0027C;
constexpr uint32_t kEbcMagic = 0xB0075EC7;
}  // namespace lodmap

struct LodFaults {
  int badCheckReply = 0;          // the n-th read reply (from 1) carries a wrong check; -1 every one
  bool shortReplies = false;      // word read replies carry only two data bytes
  std::vector<uint32_t> dropEvents;  // event values never sent (their first occurrence each)
  int dropDoneOf = 0;             // the done event of the n-th programmer command (from 1) is lost
  int silentFromPacket = -1;      // from the n-th packet (from 1) on nothing is sent; 0 from the start
  bool wrongFcs = false;          // one programmed byte is kept wrong, so the FCS check fails
};

struct LodTargetConfig {
  uint32_t probeWord = 0x09120711;
  uint32_t chipId = 0x88090001;   // the id is the upper 16 bits
  uint32_t hostWindow = 0x00001234;
  uint8_t reg0 = 0x5A;            // register 0 as read back
  // EBC RAM record: the pointer at 0x81C00278 and, at that address + 4, the magic word, then
  // the two configuration words.
  uint32_t ebcPointer = 0x81C08000;
  bool ebcMagic = true;
  uint32_t ebcA = 0x11223344, ebcB = 0x55667788;
  // The programmer, once started.
  uint32_t accessRecord = 0xA1C00100;  // the word at 0x81C0027C; its + 0xA4 holds the command area
  uint32_t commandArea = 0xA1C00400;
  uint32_t ramBuffers[3] = {0xA1C10000, 0xA1C30000, 0xA1C50000};
  uint32_t bufferBytes = 0x8000;       // the buffer size it reports (W = bufferBytes / 4)
  // The done event of an erase or program comes only once the next command has been written,
  // as if the flash were still busy, so two commands are outstanding.
  bool deferDone = true;
  LodFaults faults;
};

// One finished FCS check entry as the programmer saw it.
struct LodFcsEntry {
  uint32_t address, length, fcs, computed;
};

class LodTarget {
 public:
  explicit LodTarget(LodTargetConfig config = {});

  void Receive(const uint8_t* data, size_t n);
  // Escaped bytes to send. XON/XOFF from the host (unescaped 0x13 and 0x11) stop and resume it:
  // while stopped nothing comes out.
  LodBytes TakeOutput();

  // --- what a test looks at ---
  std::vector<std::string> errors() const;  // protocol faults found, in order
  int packets() const;                       // valid packets received
  uint32_t Word(uint32_t address) const;     // memory (0 where never written)
  bool Written(uint32_t address) const;
  uint8_t Register(int n) const;
  std::vector<std::pair<int, uint8_t>> registerWrites() const;
  std::vector<uint32_t> hostWindowWrites() const;  // values written at 0x01A000A0, in order
  bool hostMode() const;
  bool loaderStarted() const;
  LodBytes Flash(uint32_t address, size_t n) const;  // erased flash reads 0xFF
  // Commands run, as "erase@addr", "program@addr+size(buf i)", "check n", "end", each with its slot.
  std::vector<std::string> commands() const;
  std::vector<uint32_t> eventsSent() const;
  std::vector<LodFcsEntry> fcsChecks() const;
  bool fcsPassed() const;
  bool ended() const;
  // Escaped request packets as they came, start byte included (kept while `keepWire`).
  std::vector<LodBytes> wire() const;
  void SetKeepWire(bool keep);
  uint64_t bytesIn() const;

 private:
  struct Slot {
    bool busy = false;       // a command has been started and its done event not yet sent
    bool deferred = false;   // finished, its done event held back
    int command = 0;         // the command's number (from 1)
    int buffer = -1;         // RAM buffer of a program command
  };

  void ParseLocked();
  void PacketLocked(const LodBytes& body, const LodBytes& raw);
  void WriteWordLocked(uint32_t address, uint32_t value);
  void AfterWriteLocked(uint32_t first, uint32_t count);
  void RunCommandLocked(int slot);
  void FinishLocked(int slot);
  void FlushDeferredLocked();
  void EventLocked(uint32_t value);
  void SendLocked(uint8_t id, const LodBytes& data, bool badCheck = false);
  void ReplyLocked(const LodBytes& data);
  void ErrorLocked(const std::string& text);
  int BufferIndexLocked(uint32_t address) const;
  uint32_t MemLocked(uint32_t address) const;
  uint8_t* FlashByteLocked(uint32_t address);
  uint8_t FlashReadLocked(uint32_t address) const;

  mutable std::mutex m_;
  LodTargetConfig config_;
  LodBytes in_;       // received, not yet parsed (flow characters removed)
  LodBytes out_;      // to send
  LodBytes held_;     // held back while the host has sent XOFF
  bool hostXoff_ = false;
  std::unordered_map<uint32_t, uint32_t> memory_;
  uint8_t registers_[256] = {};
  std::vector<std::pair<int, uint8_t>> registerWrites_;
  std::vector<uint32_t> hostWindowWrites_;
  std::map<uint32_t, LodBytes> flash_;  // 64 KiB sectors by address >> 16
  std::vector<std::string> errors_;
  std::vector<std::string> commands_;
  std::vector<uint32_t> events_;
  std::vector<uint32_t> dropped_;
  std::vector<LodFcsEntry> checks_;
  std::vector<LodBytes> wire_;
  bool keepWire_ = true;
  bool hostMode_ = false;
  bool loaderStarted_ = false;
  bool fcsPassed_ = false;
  bool ended_ = false;
  bool corrupted_ = false;
  int packets_ = 0;
  int replies_ = 0;
  int commandCount_ = 0;
  uint64_t bytesIn_ = 0;
  Slot slots_[2];
};

}  // namespace sim
