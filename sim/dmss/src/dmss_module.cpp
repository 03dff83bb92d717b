// The simulated module's protocol side: see dmss_module.h.
#include "sim/dmss_module.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// PutEscaped never lets either value out raw, so an unescaped 0x7E on the wire can only be a frame
// boundary. Receive depends on that when it searches for the closing flag.
constexpr uint8_t kFlag = 0x7E;
constexpr uint8_t kEscape = 0x7D;
// Both magics are exactly 32 characters. The HELLO handler compares and copies 32 bytes, so the
// terminating zero stays off the wire and a magic of another length would shift the fields behind
// it.
const char kHostMagic[] = "QCOM fast download protocol host";
const char kTargetMagic[] = "QCOM fast download protocol targ";
const char kFlashId[] = "SIMNAND-2K-64";

// 0x7E goes out as 7D 5E and 0x7D as 7D 5D. XOR with 0x20 is its own inverse, so HandleFrame
// undoes it with the same operation.
void PutEscaped(Bytes& out, uint8_t b) {
  if (b == kFlag || b == kEscape) {
    out.push_back(kEscape);
    out.push_back(b ^ 0x20);
  } else {
    out.push_back(b);
  }
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Hex(const Bytes& b) {
  std::string s;
  char two[3];
  for (uint8_t x : b) {
    std::snprintf(two, sizeof two, "%02X", x);
    s += two;
  }
  return s;
}

// An odd length fails before `out` is touched, but a bad digit leaves the bytes parsed so far in
// it, so `out` counts only when the result is true. Empty text succeeds with no bytes.
bool ParseHex(const std::string& text, Bytes& out) {
  if (text.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    auto v = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = v(text[i]), lo = v(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

// Whole decimal numbers after `prefix`, separated by commas.
std::vector<long> Numbers(const std::string& s, size_t from) {
  // A field without digits becomes -1, and the result always has at least one entry. From position
  // 8, "AT+QNVR=300,0" gives {300, 0} and "AT+QNVR=" gives {-1}. In "AT+QNVW=300,0,\"0C0D\"" the
  // quote ends the scan, giving {300, 0, -1}, so the write command looks at the first two entries
  // only.
  std::vector<long> v;
  long cur = 0;
  bool any = false;
  for (size_t i = from; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      cur = cur * 10 + (c - '0');
      any = true;
    } else if (c == ',') {
      v.push_back(any ? cur : -1);
      cur = 0;
      any = false;
    } else {
      break;
    }
  }
  v.push_back(any ? cur : -1);
  return v;
}

}  // namespace

// The bit-reversed CRC-16/X-25: each byte enters low bit first, the register starts at all ones
// and the result is complemented. The single byte 0x06 gives 0x954E.
uint16_t Crc16X25(const uint8_t* data, size_t n) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
  }
  return static_cast<uint16_t>(~crc);
}

// The CRC covers the unescaped body and is then escaped like it, low byte first: {0x06} becomes 7E
// 06 4E 95 7E. Without the leading flag only the first byte falls away; the closing flag always
// stays.
Bytes MakeFrame(const Bytes& body, bool leadingFlag, bool corruptCrc) {
  Bytes out;
  if (leadingFlag) out.push_back(kFlag);
  for (uint8_t b : body) PutEscaped(out, b);
  uint16_t crc = Crc16X25(body.data(), body.size());
  // XOR with a non-zero mask changes the CRC whatever its value, so the receiver's check is
  // certain to fail.
  if (corruptCrc) crc ^= 0x5A5A;
  PutEscaped(out, static_cast<uint8_t>(crc & 0xFF));
  PutEscaped(out, static_cast<uint8_t>(crc >> 8));
  out.push_back(kFlag);
  return out;
}

DmssModule::DmssModule(ModuleConfig config) : config_(config), mode_(config.startMode) {}

ModuleMode DmssModule::mode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mode_;
}

// Returns a copy made under the lock, so a caller can read it while another thread feeds Receive,
// but has to call again to see later changes.
DmssModule::Held DmssModule::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

std::map<int, NvItem> DmssModule::nvItems() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nv_;
}

// Replaces the whole item, kind and length included. This is how an item comes to exist before
// AT+QNVW, which refuses unknown items.
void DmssModule::SetNvItem(int item, const NvItem& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  nv_[item] = value;
}

std::vector<Bytes> DmssModule::receivedFrames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

std::vector<Bytes> DmssModule::receivedWireFrames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wireFrames_;
}

// The swap empties output_, so each byte is handed out once. Answers to several frames gather here
// in order until somebody takes them.
Bytes DmssModule::TakeOutput() {
  std::lock_guard<std::mutex> lock(mutex_);
  Bytes out;
  out.swap(output_);
  return out;
}

// A request is handed out once, and `next` is written only when the result is true. The mode
// itself stays as it was until the caller calls EnterMode.
bool DmssModule::TakeModeChange(ModuleMode* next) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!modeChangePending_) return false;
  modeChangePending_ = false;
  *next = nextMode_;
  return true;
}

// Acts as the restart: half-received input and the session state (echo, FTM, open image) go back
// to their starting values. What the module holds, its NV items and the count of write32 frames
// survive, so fault frame numbers run on across restarts.
void DmssModule::EnterMode(ModuleMode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  mode_ = mode;
  input_.clear();
  echo_ = true;
  ftm_ = false;
  operatingMode_ = 5;
  openImage_ = -1;
  Log(mode == ModuleMode::Normal ? "mode normal" : mode == ModuleMode::Download ? "mode download" : "mode streaming");
}

// PtyModule::Run calls this once the port has vanished, so that half a frame from the old
// connection is not joined to the first bytes of the next one.
void DmssModule::ResetInput() {
  std::lock_guard<std::mutex> lock(mutex_);
  input_.clear();
}

// Takes no lock, like RequestMode and the Reply functions: their callers already hold mutex_, and
// a std::mutex must not be locked twice by one thread.
void DmssModule::Log(const std::string& line) { held_.log.push_back(line); }

// Only notes the wish; a second request before TakeModeChange replaces the first. Bytes that
// follow in the same Receive call are still handled in the old mode.
void DmssModule::RequestMode(ModuleMode next) {
  modeChangePending_ = true;
  nextMode_ = next;
}

void DmssModule::ReplyRaw(const Bytes& bytes) { output_.insert(output_.end(), bytes.begin(), bytes.end()); }

void DmssModule::ReplyText(const std::string& text) { output_.insert(output_.end(), text.begin(), text.end()); }

// The common exit for framed answers, where the reply faults are applied. Handlers change their
// state whatever happens here, so a GO that gets no answer still starts the switch to streaming.
void DmssModule::Reply(int requestCode, Bytes body, bool leadingFlag) {
  ModuleFaults f = config_.faults;
  // Outside the chosen mode the three reply faults are turned off in the local copy. Request codes
  // are never negative, so -1 matches none of them.
  if (f.onlyInMode >= 0 && f.onlyInMode != static_cast<int>(mode_)) f.silentTo = f.wrongCodeReplyTo = f.badCrcReplyTo = -1;
  if (requestCode == f.silentTo) {
    Log("silent to " + std::to_string(requestCode));
    return;
  }
  // The code is changed before the CRC is computed, so the host gets a well-formed frame with an
  // unexpected code: an ack 0x02 arrives as 0x42.
  if (requestCode == f.wrongCodeReplyTo && !body.empty()) body[0] = static_cast<uint8_t>(body[0] ^ 0x40);
  ReplyRaw(MakeFrame(body, leadingFlag, requestCode == f.badCrcReplyTo));
}

// Input may arrive split at any byte. What is not yet a whole command or frame waits in input_ for
// the next call, and the loop goes on until nothing complete is left, so one call can yield
// several answers.
void DmssModule::Receive(const uint8_t* data, size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  input_.insert(input_.end(), data, data + n);
  for (;;) {
    if (input_.empty()) return;
    if (mode_ == ModuleMode::Normal) {
      // Between commands: line ends of AT commands are skipped; a letter starts an AT command.
      size_t skip = 0;
      while (skip < input_.size() && (input_[skip] == '\r' || input_[skip] == '\n')) ++skip;
      input_.erase(input_.begin(), input_.begin() + static_cast<long>(skip));
      if (input_.empty()) return;
      // Only the first byte decides. A flag or a code such as 0x3A falls through to the frame
      // parser below, so AT text and frames can share one port.
      if (input_[0] == 'A' || input_[0] == 'a') {
        auto end = std::find_if(input_.begin(), input_.end(), [](uint8_t c) { return c == '\r' || c == '\n'; });
        if (end == input_.end()) {
          // A line that never ends is thrown away past 4096 bytes, so input_ cannot grow without
          // limit; the frame branch does the same past 65536.
          if (input_.size() > 4096) input_.clear();
          return;
        }
        std::string line(input_.begin(), end);
        // Takes one line end only. For "\r\n" the '\n' stays behind and is skipped at the top of
        // the next round.
        input_.erase(input_.begin(), end + 1);
        HandleAtLine(line);
        continue;
      }
    }
    // A frame: an optional leading flag, the escaped body and CRC, the closing flag.
    size_t start = 0;
    while (start < input_.size() && input_[start] == kFlag) ++start;
    // All leading flags were stepped over first, so the closing flag of one frame and the opening
    // flag of the next do not make an empty frame between them.
    auto end = std::find(input_.begin() + static_cast<long>(start), input_.end(), kFlag);
    if (end == input_.end()) {
      // 7E 7E 06 shrinks to 7E 06. The flag that stays marks the rest as a frame; without it, a
      // body that starts with 'A' or a line end would be read as AT text in normal mode once the
      // rest arrives.
      if (start) input_.erase(input_.begin(), input_.begin() + static_cast<long>(start) - 1);  // keep one flag
      if (input_.size() > 65536) input_.clear();
      return;
    }
    Bytes raw(input_.begin() + static_cast<long>(start), end);
    input_.erase(input_.begin(), end + 1);
    HandleFrame(raw);
  }
}

// Takes the bytes between two flags, undoes the escaping, checks the CRC and passes the body,
// without its CRC, to the handler of the current mode.
void DmssModule::HandleFrame(const Bytes& raw) {
  Bytes frame;
  for (size_t i = 0; i < raw.size(); ++i) {
    // An escape as the very last byte has nothing to apply to and is kept as it is.
    if (raw[i] == kEscape && i + 1 < raw.size()) {
      frame.push_back(raw[++i] ^ 0x20);
    } else {
      frame.push_back(raw[i]);
    }
  }
  // One code byte and two CRC bytes are the least a frame can have. The handlers rely on this when
  // they read body[0] unchecked.
  if (frame.size() < 3) {
    Log("short frame dropped");
    return;
  }
  // Recorded before the CRC check, so frames with a bad CRC show up too. frames_ holds the
  // unescaped bytes with their CRC, wireFrames_ the bytes as they came, both without flags.
  frames_.push_back(frame);
  wireFrames_.push_back(raw);
  ++held_.framesReceived;
  uint16_t got = static_cast<uint16_t>(frame[frame.size() - 2] | (frame[frame.size() - 1] << 8));
  Bytes body(frame.begin(), frame.end() - 2);
  if (Crc16X25(body.data(), body.size()) != got) {
    ++held_.badCrcFrames;
    Log("bad crc in frame of code " + std::to_string(body[0]));
    return;
  }
  switch (mode_) {
    case ModuleMode::Normal: HandleNormalFrame(body); break;
    case ModuleMode::Download: HandleDownloadFrame(body); break;
    case ModuleMode::Streaming: HandleStreamingFrame(body); break;
  }
}

void DmssModule::HandleNormalFrame(const Bytes& body) {
  int code = body[0];
  // Comes before the port kind check, so the NV library's frames are answered on an AT port as
  // well.
  if (code == 0x4B) {
    HandleLibraryFrame(body);
    return;
  }
  if (config_.portKind == PortKind::Uart) return;  // an AT port: no DIAG service
  switch (code) {
    case 0x3A:  // switch to download mode: the request is echoed, then the module restarts
      // Sent without a leading flag, so the answer 3A A1 6E 7E is byte for byte the request.
      Reply(code, {0x3A}, false);
      RequestMode(ModuleMode::Download);
      Log("diag switch to download");
      break;
    case 0x0B:  // restart
      Reply(code, {0x0C});
      ++held_.resets;
      // The module is in normal mode already, yet the request still counts as a mode change and
      // makes the port re-enumerate.
      RequestMode(ModuleMode::Normal);
      Log("restart");
      break;
    default: {  // the DIAG service's answer to a command it does not know
      // The whole request follows the 0x13, so the host can tell which command was not known: 0C
      // is answered with 13 0C.
      Bytes answer{0x13};
      answer.insert(answer.end(), body.begin(), body.end());
      Reply(code, answer, false);
    }
  }
}

void DmssModule::HandleDownloadFrame(const Bytes& body) {
  int code = body[0];
  const Bytes ack{0x02};
  switch (code) {
    case 0x0C: {  // version request: the boot stage names itself
      std::string name = config_.bootStage == BootStage::Osbl ? "OSBL_DloadVER2.0" : "PBL_DloadVER2.0";
      Bytes answer{0x0D, static_cast<uint8_t>(name.size())};
      answer.insert(answer.end(), name.begin(), name.end());
      Reply(code, answer);
      break;
    }
    case 0x07: {  // parameter request: protocol versions and the maximum write size
      Bytes answer{0x08, 0x06, 0x02, static_cast<uint8_t>(config_.maxWriteSize >> 8),
                   static_cast<uint8_t>(config_.maxWriteSize & 0xFF), 0xFF, 0x00, 0x00};
      Reply(code, answer);
      break;
    }
    case 0x06:
      Reply(code, ack);
      break;
    case 0x0F: {  // write 32-bit address: address and length big-endian
      // Code, four address bytes and two length bytes have to be there before they are read.
      if (body.size() < 7) {
        Reply(code, {0x03, 0x00, 0x02});
        break;
      }
      uint32_t addr = (uint32_t(body[1]) << 24) | (uint32_t(body[2]) << 16) | (uint32_t(body[3]) << 8) | body[4];
      size_t len = (size_t(body[5]) << 8) | body[6];
      // The length field must match the data exactly, and be neither zero nor above the maximum
      // write size. Frames refused here are not numbered, so they do not shift the faults below.
      if (body.size() != 7 + len || len == 0 || len > config_.maxWriteSize) {
        Log("write32 length wrong");
        Reply(code, {0x03, 0x00, 0x02});
        break;
      }
      const ModuleFaults& f = config_.faults;
      // Counts from 1. A refused frame keeps its number too, so a host's retry is the next frame
      // and goes through.
      const int nth = ++write32Frames_;
      if (nth == f.nakWrite32At) {
        Log("write32 refused " + std::to_string(nth));
        Reply(code, {0x03, 0x00, 0x02});  // NAK: invalid destination address
        break;
      }
      Held& h = held_;
      if (!h.programmerWritten) {
        h.programmerBase = addr;
        h.programmerWritten = true;
      }
      // A write below the lowest address so far pushes the stored bytes up: with base 0x1000, a
      // write at 0x0F00 puts 0x100 zeros in front and moves the base, so the older bytes keep
      // their addresses.
      if (addr < h.programmerBase) {
        h.programmer.insert(h.programmer.begin(), h.programmerBase - addr, 0);
        h.programmerBase = addr;
      }
      size_t at = addr - h.programmerBase;
      // A gap between writes reads as zeros. Writing over stored bytes changes them without
      // growing the buffer.
      if (h.programmer.size() < at + len) h.programmer.resize(at + len, 0);
      std::copy(body.begin() + 7, body.end(), h.programmer.begin() + static_cast<long>(at));
      // The data is already stored at this point, so to the host it looks as if only the answer
      // got lost.
      if (nth == f.silentToWrite32At) {
        Log("write32 not answered " + std::to_string(nth));
        break;
      }
      // With write32AcksFrom at 3, frames 1 and 2 each add one to the held acks; frame 3 sends
      // those two and then its own. From there on each frame is answered at once.
      if (nth < f.write32AcksFrom) {
        ++write32AcksHeld_;
        break;
      }
      for (; write32AcksHeld_ > 0; --write32AcksHeld_) Reply(code, ack);
      Reply(code, ack);
      break;
    }
    case 0x05: {  // GO: start the programmer
      if (body.size() != 5) {
        Reply(code, {0x03, 0x00, 0x02});
        break;
      }
      held_.goSeen = true;
      // Segment and offset are big-endian and only recorded: 2A 00 00 00 gives segment 0x2A00,
      // offset 0. GO is accepted whether or not anything was written before.
      held_.goSegment = static_cast<uint16_t>((body[1] << 8) | body[2]);
      held_.goOffset = static_cast<uint16_t>((body[3] << 8) | body[4]);
      Reply(code, ack);
      RequestMode(ModuleMode::Streaming);
      Log("go");
      break;
    }
    default:
      Reply(code, {0x03, 0x00, 0x01});  // NAK: invalid command
  }
}

void DmssModule::HandleStreamingFrame(const Bytes& body) {
  int code = body[0];
  Held& h = held_;
  switch (code) {
    case 0x01: {  // HELLO
      // The 36 bytes are the code, the 32-byte magic and three more; the first two of those, at 33
      // and 34, are returned in the answer.
      if (body.size() < 36 || std::memcmp(body.data() + 1, kHostMagic, 32) != 0) {
        Log("hello refused");
        Reply(code, {0x0E, 0x00, 0x00, 0x00, 0x01});
        break;
      }
      Bytes answer(kTargetMagic, kTargetMagic + 32);
      answer.insert(answer.begin(), 0x02);
      answer.push_back(body[33]);
      answer.push_back(body[34]);
      // Low byte first, unlike the download mode's big-endian fields: 0x0400 goes out as 00 04 00
      // 00.
      for (int i = 0; i < 4; ++i) answer.push_back(static_cast<uint8_t>(config_.helloBlockSize >> (8 * i)));
      for (int i = 0; i < 4; ++i) answer.push_back(static_cast<uint8_t>(config_.faults.helloBaseAddress >> (8 * i)));
      size_t idLength = std::strlen(kFlashId);
      answer.push_back(static_cast<uint8_t>(idLength));
      answer.insert(answer.end(), kFlashId, kFlashId + idLength);
      answer.push_back(0x01);  // window size, 16-bit little-endian
      answer.push_back(0x00);
      Reply(code, answer);
      break;
    }
    case 0x17:
      h.securityMode = body.size() > 1 ? body[1] : -1;
      Reply(code, {0x18});
      break;
    case 0x19:
      // The table starts after the code and one more byte. The min keeps the start inside a body
      // of one byte, which then gives an empty table.
      h.partitionTable.assign(body.begin() + std::min<size_t>(2, body.size()), body.end());
      Reply(code, {0x1A, 0x00});
      break;
    case 0x1B:
      if (body.size() != 2) {
        Reply(code, {0x0E, 0x00, 0x00, 0x00, 0x02});
        break;
      }
      openImage_ = body[1];
      // Opening an image again starts it from nothing, while openOrder keeps an entry for each
      // open, repeats included.
      h.images[openImage_].clear();
      h.openOrder.push_back(openImage_);
      Reply(code, {0x1C, 0x00});
      break;
    case 0x07: {  // STREAM_WRITE: address little-endian
      // Needs an open image and at least one data byte after the code and address. Opening sets
      // openImage_; the close command and EnterMode put it back to -1.
      if (openImage_ < 0 || body.size() < 6) {
        Log("stream write without an open image");
        Reply(code, {0x0E, 0x00, 0x00, 0x00, 0x03});
        break;
      }
      uint32_t addr = uint32_t(body[1]) | (uint32_t(body[2]) << 8) | (uint32_t(body[3]) << 16) | (uint32_t(body[4]) << 24);
      Bytes& image = h.images[openImage_];
      size_t len = body.size() - 5;
      // The address is an offset into the open image. Four bytes at 0x10 in an empty image make it
      // 20 bytes long, the first 16 of them zero.
      if (image.size() < addr + len) image.resize(addr + len, 0);
      std::copy(body.begin() + 5, body.end(), image.begin() + addr);
      Reply(code, {0x08, body[1], body[2], body[3], body[4]});
      break;
    }
    case 0x15:
      openImage_ = -1;
      Reply(code, {0x16});
      break;
    case 0x0B:
      ++h.resets;
      Reply(code, {0x0C});
      RequestMode(ModuleMode::Normal);
      Log("reset");
      break;
    case 0x60:
      h.dloadFlags.push_back(body.size() > 1 ? body[1] : -1);
      Reply(code, {0x61});
      break;
    default:
      Reply(code, {0x0E, 0x00, 0x00, 0x00, 0x04});
  }
}

// The NV library's own frames: 0x4B, a sub-command, its fields (16-bit values little-endian).
void DmssModule::HandleLibraryFrame(const Bytes& body) {
  // Too short to name a sub-command, so it is dropped without an answer; reads and writes with
  // missing fields end the same way.
  if (body.size() < 2) return;
  int sub = body[1];
  Bytes answer{0x4B, static_cast<uint8_t>(sub)};
  switch (sub) {
    case 0x01:
      answer.push_back(0);
      break;
    case 0x02:
      answer.push_back(static_cast<uint8_t>(config_.faults.ftmCommandCode & 0xFF));
      answer.push_back(static_cast<uint8_t>(config_.faults.ftmCommandCode >> 8));
      break;
    case 0x03: {
      int m = body.size() > 2 ? body[2] : -1;
      if (m == 3) {
        // With ftmNeverReached set, the request still reports success but the mode stays at 5. The
        // host finds out only by asking with 0x04 or 0x05.
        ftm_ = !config_.faults.ftmNeverReached;
        operatingMode_ = ftm_ ? 1 : 5;
        Log("library ftm mode");
      } else if (m == 4) {
        ftm_ = false;
        operatingMode_ = 5;
        Log("library online mode");
      }
      answer.push_back(m == 3 || m == 4 ? 0 : 1);
      break;
    }
    case 0x04:
      answer.push_back(ftm_ ? 1 : 0);
      break;
    case 0x05:
      for (int i = 0; i < 4; ++i) answer.push_back(static_cast<uint8_t>(operatingMode_ >> (8 * i)));
      break;
    case 0x06: {  // read item, index
      if (body.size() < 5) return;
      int item = body[2] | (body[3] << 8);
      size_t index = body[4];
      auto it = nv_.find(item);
      if (it == nv_.end() || index >= it->second.values.size()) {
        answer.push_back(1);
        break;
      }
      const Bytes& v = it->second.values[index];
      answer.push_back(0);
      answer.push_back(static_cast<uint8_t>(it->second.kind));
      answer.push_back(static_cast<uint8_t>(v.size()));
      answer.insert(answer.end(), v.begin(), v.end());
      break;
    }
    case 0x07: {  // write item, index, kind, length, data
      if (body.size() < 7) return;
      int item = body[2] | (body[3] << 8);
      size_t index = body[4];
      int kind = body[5];
      size_t len = body[6];
      // The first failing check decides the status: 3 for a wrong length, 2 when not in FTM, 1 for
      // the item set to be refused, 0 once stored.
      if (body.size() != 7 + len) {
        answer.push_back(3);
      } else if (!ftm_) {
        answer.push_back(2);
      } else if (item == config_.faults.refuseNvWrite) {
        answer.push_back(1);
      } else {
        // Unlike AT+QNVW, this creates a missing item. Kind and length come from the write that
        // finds no values yet; later writes leave them alone.
        NvItem& nv = nv_[item];
        if (nv.values.empty()) {
          nv.kind = kind;
          nv.length = static_cast<int>(len);
        }
        // Skipped indexes become empty values: writing index 2 of a new item leaves 0 and 1 empty.
        if (nv.values.size() <= index) nv.values.resize(index + 1);
        nv.values[index].assign(body.begin() + 7, body.end());
        answer.push_back(0);
        Log("library nv write " + std::to_string(item) + "," + std::to_string(index));
      }
      break;
    }
    default:
      answer.push_back(0xFF);
  }
  Reply(0x4B, answer);
}

void DmssModule::HandleAtLine(const std::string& line) {
  if (config_.portKind == PortKind::Diag) return;  // a DIAG port takes no AT commands
  // Echoed before the command runs, so ATE0 is itself still echoed and ATE1 after it is not.
  if (echo_) ReplyText(line + "\r");
  // Commands match in either case and with trailing spaces. The line itself stays untouched for
  // the echo and the quoted data.
  std::string cmd = Upper(line);
  while (!cmd.empty() && (cmd.back() == ' ')) cmd.pop_back();
  const std::string ok = "\r\nOK\r\n", error = "\r\nERROR\r\n";
  if (cmd == "AT") {
    ReplyText(ok);
  } else if (cmd == "ATE1" || cmd == "ATE0") {
    echo_ = cmd == "ATE1";
    ReplyText(ok);
  } else if (cmd.rfind("AT+QDL=", 0) == 0) {
    ReplyText(ok);
    RequestMode(ModuleMode::Download);
    Log("at switch to download " + cmd.substr(7));
  } else if (cmd == "AT+QNVR=?") {
    ReplyText("\r\n+QNVR: (0-" + std::to_string(config_.nvMaxItem) + ")," + std::to_string(config_.nvMaxLength) + "\r\n" + ok);
  } else if (cmd.rfind("AT+QNVR=", 0) == 0) {
    std::vector<long> v = Numbers(cmd, 8);
    if (v.empty() || v[0] < 0 || v.size() > 2 || (v.size() == 2 && v[1] < 0)) {
      ReplyText(error);
      return;
    }
    auto it = nv_.find(static_cast<int>(v[0]));
    // One number asks for the item's kind and length, two ask for the value at an index.
    if (v.size() == 1) {
      if (it == nv_.end()) {
        ReplyText(error);
      } else {
        ReplyText("\r\n+QNVR: " + std::to_string(v[0]) + ",0," + std::to_string(it->second.kind) + "," +
                  std::to_string(it->second.length) + "\r\n" + ok);
      }
      return;
    }
    size_t index = static_cast<size_t>(v[1]);
    if (it == nv_.end() || index >= it->second.values.size()) {
      ReplyText(error);
      return;
    }
    if (static_cast<int>(v[0]) == config_.faults.outOfBatchEcho && echo_) {
      // A confused module: the echo names an item the host did not ask for.
      output_.resize(output_.size() - line.size() - 1);
      ReplyText("AT+QNVR=" + std::to_string(v[0] + 1000) + "," + std::to_string(v[1]) + "\r");
    }
    ReplyText("\r\n+QNVR: \"" + Hex(it->second.values[index]) + "\"\r\n" + ok);
  } else if (cmd.rfind("AT+QNVW=", 0) == 0) {
    std::vector<long> v = Numbers(cmd, 8);
    size_t q1 = line.find('"'), q2 = line.rfind('"');
    Bytes data;
    // A single quote makes q1 and q2 equal and is refused like none at all. ParseHex comes last,
    // so substr runs only on a proper pair.
    if (v.size() < 2 || v[0] < 0 || v[1] < 0 || q1 == std::string::npos || q2 <= q1 ||
        !ParseHex(line.substr(q1 + 1, q2 - q1 - 1), data)) {
      ReplyText(error);
      return;
    }
    auto it = nv_.find(static_cast<int>(v[0]));
    // The item must exist and the data must fill its length exactly: "0C" is refused for an item
    // of length 2. Kind 0 takes index 0 only.
    if (it == nv_.end() || static_cast<int>(v[0]) == config_.faults.refuseNvWrite ||
        static_cast<int>(data.size()) != it->second.length || (it->second.kind == 0 && v[1] != 0)) {
      Log("at nv write refused " + std::to_string(v[0]));
      ReplyText(error);
      return;
    }
    NvItem& nv = it->second;
    size_t index = static_cast<size_t>(v[1]);
    if (nv.values.size() <= index) nv.values.resize(index + 1);
    nv.values[index] = data;
    Log("at nv write " + std::to_string(v[0]) + "," + std::to_string(v[1]));
    ReplyText(ok);
  } else {
    ReplyText(error);
  }
}

}  // namespace sim
