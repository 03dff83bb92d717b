// A simulated Qualcomm-style cellular module, protocol side.
//
// The module has three modes, each reached by the module re-enumerating its port:
//   normal     its firmware runs: the port takes AT commands (with an NV item store) and, on a
//              DIAG port, DIAG frames; the NV library's own frames (command 0x4B) work on both
//              port kinds;
//   download   the boot loader (PBL, or OSBL for an upgrade) runs the DMSS download protocol:
//              NOP, write 32-bit, GO, the hardware-information and version requests;
//   streaming  the RAM programmer started by GO runs the streaming download protocol: HELLO,
//              security mode, partition table, open multi-image, stream write, close, reset.
// It keeps what it is sent (programmer bytes by address, the partition table, each image by its
// type) and checks the CRC-16/X.25 of every frame it receives. Bytes go in through Receive();
// replies come out of TakeOutput(). A change of mode is only requested here; the port side
// (PtyModule) carries it out by making the port vanish and come back.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

// CRC-16/X.25 (reflected 0x8408, init and final XOR 0xFFFF) and the HDLC-style frame of the
// download and diagnostic protocols: flag 0x7E, 0x7D escapes of 0x7E and 0x7D (XOR 0x20), the
// CRC low byte first.
uint16_t Crc16X25(const uint8_t* data, size_t n);
Bytes MakeFrame(const Bytes& body, bool leadingFlag = true, bool corruptCrc = false);

enum class ModuleMode { Normal, Download, Streaming };
enum class PortKind { Diag, Uart };
enum class BootStage { Pbl, Osbl };

// One NV item: kind 0 holds one value; another kind holds one value per index 0, 1, ...
struct NvItem {
  int kind = 0;
  int length = 0;  // bytes of a value as the module reports it
  std::vector<Bytes> values;
};

// Faults the module injects. A request code of -1 means none.
struct ModuleFaults {
  int badCrcReplyTo = -1;     // replies to this request code carry a wrong CRC
  int wrongCodeReplyTo = -1;  // replies to this request code carry another reply code
  int silentTo = -1;          // this request code is never answered
  int onlyInMode = -1;        // the three above apply in this ModuleMode only (-1: in every mode)
  int noComeBackAt = -1;      // the n-th re-enumeration (counted from 1) never brings the port back
  int refuseNvWrite = -1;     // AT+QNVW and the library's writes of this item are refused
  int outOfBatchEcho = -1;    // the data reply for this item echoes an item number 1000 higher
  // The write 32-bit frames in the order they come, counted from 1:
  int nakWrite32At = -1;      // this one is refused with a NAK (its data is not kept)
  int silentToWrite32At = -1; // this one is kept but never answered
  int write32AcksFrom = 0;    // none is answered before this many have come; the ACKs held back
                              // then go out together, in order (a module that answers late)
  uint16_t ftmCommandCode = 75;
  bool ftmNeverReached = false;
  uint32_t helloBaseAddress = 0;
};

struct ModuleConfig {
  PortKind portKind = PortKind::Diag;
  BootStage bootStage = BootStage::Pbl;
  ModuleMode startMode = ModuleMode::Normal;
  uint16_t maxWriteSize = 0x1000;  // hardware-information reply
  uint32_t helloBlockSize = 0x400;  // HELLO reply
  int nvMaxItem = 99;               // highest item number the AT commands report
  int nvMaxLength = 128;
  ModuleFaults faults;
};

class DmssModule {
 public:
  explicit DmssModule(ModuleConfig config = {});

  // Bytes from the host. Replies queue for TakeOutput().
  void Receive(const uint8_t* data, size_t n);
  Bytes TakeOutput();
  // A change of mode the module asked for since the last call (false: none).
  bool TakeModeChange(ModuleMode* next);
  // Called by the port side when the port is back after a re-enumeration.
  void EnterMode(ModuleMode mode);
  // The input in flight is dropped (the port went away).
  void ResetInput();

  ModuleMode mode() const;
  ModuleConfig& config() { return config_; }

  // What the module holds.
  struct Held {
    Bytes programmer;           // the RAM from the lowest address written (gaps zero)
    uint32_t programmerBase = 0;
    bool programmerWritten = false;
    bool goSeen = false;
    uint16_t goSegment = 0, goOffset = 0;
    Bytes partitionTable;
    std::map<int, Bytes> images;  // by open-multi-image type
    std::vector<int> openOrder;   // image types in the order opened
    std::vector<int> dloadFlags;
    int securityMode = -1;
    int badCrcFrames = 0;         // frames received with a wrong CRC
    int framesReceived = 0;
    int resets = 0;
    std::vector<std::string> log;
  };
  Held held() const;
  std::map<int, NvItem> nvItems() const;
  void SetNvItem(int item, const NvItem& value);
  // Every frame the module received, unescaped, CRC included (for outside checks).
  std::vector<Bytes> receivedFrames() const;
  // The same frames as they came on the wire: escaped, without their flags.
  std::vector<Bytes> receivedWireFrames() const;

 private:
  void HandleFrame(const Bytes& raw);
  void HandleNormalFrame(const Bytes& body);
  void HandleDownloadFrame(const Bytes& body);
  void HandleStreamingFrame(const Bytes& body);
  void HandleLibraryFrame(const Bytes& body);
  void HandleAtLine(const std::string& line);
  void Reply(int requestCode, Bytes body, bool leadingFlag = true);
  void ReplyRaw(const Bytes& bytes);
  void ReplyText(const std::string& text);
  void RequestMode(ModuleMode next);
  void Log(const std::string& line);

  mutable std::mutex mutex_;
  ModuleConfig config_;
  ModuleMode mode_;
  bool modeChangePending_ = false;
  ModuleMode nextMode_ = ModuleMode::Normal;
  Bytes input_;
  Bytes output_;
  bool echo_ = true;  // command echo is on after a start, as on a modem
  bool ftm_ = false;
  uint32_t operatingMode_ = 5;
  int openImage_ = -1;
  int write32Frames_ = 0;   // write 32-bit frames received
  int write32AcksHeld_ = 0; // their ACKs held back (write32AcksFrom)
  Held held_;
  std::map<int, NvItem> nv_;
  std::vector<Bytes> frames_;
  std::vector<Bytes> wireFrames_;
};

}  // namespace sim
