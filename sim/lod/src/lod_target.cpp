// The simulated host-mode target: see lod_target.h.
#include "sim/lod_target.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

// Turns the host's byte stream into packets and the packets into effects on simulated memory,
// registers and flash. Receive() strips the flow characters into in_, ParseLocked() cuts whole
// packets out of it, and PacketLocked() checks and performs each one. Replies and events meet in
// SendLocked(), which queues them for TakeOutput(). Once the loader runs, a word write that leaves
// a slot's command word nonzero goes through AfterWriteLocked() to RunCommandLocked(). The methods
// ending in Locked expect m_ to be held; it is not recursive, so they must not call the public
// ones.
constexpr uint8_t kStart = 0xAD;
constexpr uint8_t kEscape = 0x5C;
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;

// 0xAD is not in this set: it travels unescaped inside a packet, so a reader has to go by the
// length and cannot look for the next start byte.
bool MustEscape(uint8_t b) { return b == kXon || b == kXoff || b == kEscape; }

// Gives 0x11 as 5C EE, 0x13 as 5C EC and 0x5C as 5C A3, the three pairs ParseLocked() accepts.
void Put(LodBytes& out, uint8_t b) {
  if (MustEscape(b)) {
    out.push_back(kEscape);
    out.push_back(static_cast<uint8_t>(0xFF - b));
  } else {
    out.push_back(b);
  }
}

// Needs four readable bytes. Each is widened before its shift, because a byte of 0x80 or more
// shifted by 24 as an int would reach the sign bit.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

LodBytes LeBytes(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// Yields ten characters, so callers that want just a byte take substr(8), the last two digits:
// 0x000000A3 gives A3.
std::string Hex(uint32_t v) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%08X", v);
  return t;
}

// Programmer command codes and record layout.
constexpr uint32_t kProgram = 1, kErase = 2, kEnd = 4, kCheckFcs = 5;
// Slot 0 fills 0x04 to 0x17 with its five words and slot 1 follows at 0x18; the buffer addresses
// begin behind it at 0x2C.
constexpr uint32_t kSlotOffset[2] = {0x04, 0x18};

}  // namespace

// Zero bytes give 0, as the initial value and the final XOR cancel out.
uint32_t LodFcs(const uint8_t* data, size_t n) {
  // Reflected CRC-24: the polynomial 0xBBA1B5 with its 24 bits reversed, shifted right.
  uint32_t poly = 0;
  // Bit 0 moves to bit 23 and so on, which turns 0xBBA1B5 into 0xAD85DD for the right-shifting
  // loop.
  for (int i = 0; i < 24; ++i)
    if (0xBBA1B5u & (1u << i)) poly |= 1u << (23 - i);
  uint32_t crc = 0xFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ poly : crc >> 1;
  }
  crc ^= 0xFFFFFF;
  // Swaps the outer two bytes and keeps the middle one: a CRC of 0x4E86CB is returned as 0xCB864E.
  return ((crc & 0xFF) << 16) | (crc & 0xFF00) | ((crc >> 16) & 0xFF);
}

LodBytes LodFrame(uint8_t id, const LodBytes& data, bool badCheck) {
  // The length counts marker, id and data but not the check, so a word reply of four bytes says 6.
  size_t length = data.size() + 2;
  LodBytes out{kStart};
  Put(out, static_cast<uint8_t>(length >> 8));
  Put(out, static_cast<uint8_t>(length));
  out.push_back(0xFF);
  // Starts with the marker already folded in. The check runs over the plain bytes, so escaping
  // does not change it.
  uint8_t check = 0xFF ^ id;
  Put(out, id);
  for (uint8_t b : data) {
    Put(out, b);
    check ^= b;
  }
  // The bit is flipped before escaping, so a spoilt frame is still well formed and fails on its
  // check alone.
  if (badCheck) check ^= 0x01;
  Put(out, check);
  return out;
}

LodTarget::LodTarget(LodTargetConfig config) : config_(std::move(config)) {
  using namespace lodmap;
  // These presets are stored directly, so they count as Written() but do not appear in
  // hostWindowWrites().
  memory_[kProbe] = config_.probeWord;
  memory_[kChipId] = config_.chipId;
  memory_[kHostWindow] = config_.hostWindow;
  memory_[kEbcPointer] = config_.ebcPointer;
  // Without the magic word this address stays unwritten and reads 0, while the two configuration
  // words behind it are still there.
  if (config_.ebcMagic) memory_[config_.ebcPointer + 4] = kEbcMagic;
  memory_[config_.ebcPointer + 8] = config_.ebcA;
  memory_[config_.ebcPointer + 12] = config_.ebcB;
  registers_[0] = config_.reg0;
}

void LodTarget::Receive(const uint8_t* data, size_t n) {
  std::lock_guard<std::mutex> lock(m_);
  bytesIn_ += n;
  for (size_t i = 0; i < n; ++i) {
    // Unescaped 0x11 and 0x13 can only be the host's flow control.
    if (data[i] == kXoff) {
      hostXoff_ = true;
    } else if (data[i] == kXon) {
      hostXoff_ = false;
      // Nothing was added to out_ while the host held the line, so appending held_ keeps the
      // frames in the order they were made.
      out_.insert(out_.end(), held_.begin(), held_.end());
      held_.clear();
    } else {
      in_.push_back(data[i]);
    }
  }
  // Parsing starts after the whole chunk has been scanned, so the last flow character in a chunk
  // decides where the replies to its packets go.
  ParseLocked();
}

LodBytes LodTarget::TakeOutput() {
  std::lock_guard<std::mutex> lock(m_);
  LodBytes out;
  out.swap(out_);
  return out;
}

// Consumes whole packets and faulty bytes from the front of in_ and leaves an unfinished packet
// there. The next call decodes that one again from its start byte, so no decoding state is kept
// between calls.
void LodTarget::ParseLocked() {
  size_t at = 0;
  while (at < in_.size()) {
    if (in_[at] != kStart) {
      size_t next = at;
      while (next < in_.size() && in_[next] != kStart) ++next;
      ErrorLocked("garbage: " + std::to_string(next - at) + " bytes outside a packet");
      at = next;
      continue;
    }
    // Unescape behind the start byte until the length is known and the packet is whole.
    LodBytes body;
    size_t i = at + 1;
    bool bad = false;
    // Two bytes are wanted first, the length itself; once they are decoded, need grows to the
    // whole packet. It counts unescaped bytes, whereas i moves over the escaped ones.
    size_t need = 2;
    while (body.size() < need && i < in_.size()) {
      uint8_t b = in_[i++];
      if (b == kEscape) {
        // The escape is the last byte received so far. Stopping here leaves the body short, so the
        // packet waits for the second half of the pair.
        if (i >= in_.size()) {
          --i;
          break;
        }
        uint8_t e = in_[i++];
        if (e != 0xA3 && e != 0xEC && e != 0xEE) {
          ErrorLocked("invalid escape 5C " + Hex(e).substr(8));
          bad = true;
          break;
        }
        b = static_cast<uint8_t>(0xFF - e);
      } else if (b == kStart && body.size() < 2) {
        // A new start byte where the length should be: the earlier one was no packet.
        ErrorLocked("start byte without a packet");
        bad = true;
        // Steps back so that parsing resumes on this start byte and the packet it opens is not
        // lost.
        --i;
        break;
      }
      body.push_back(b);
      if (body.size() == 2) {
        // Two length bytes, the counted bytes and the check: a length of 7 needs 10. The least
        // allowed is 6, for marker, command and address, which PacketLocked() relies on when it
        // indexes the packet.
        need = 2 + ((static_cast<size_t>(body[0]) << 8) | body[1]) + 1;
        if (need < 2 + 6 + 1) {
          ErrorLocked("length " + std::to_string(need - 3) + " shorter than a request");
          bad = true;
          break;
        }
      }
    }
    if (bad) {
      // Resumes behind the bytes already looked at. What is left of the broken packet up to the
      // next 0xAD is then reported as garbage, so one fault can give two errors.
      at = std::max(at + 1, i);
      continue;
    }
    if (body.size() < need) break;  // the rest is still on its way
    // Kept exactly as received, with start byte and escapes, for wire().
    LodBytes raw(in_.begin() + static_cast<long>(at), in_.begin() + static_cast<long>(i));
    at = i;
    LodBytes packet(body.begin() + 2, body.end());
    PacketLocked(packet, raw);
  }
  in_.erase(in_.begin(), in_.begin() + static_cast<long>(at));
}

void LodTarget::PacketLocked(const LodBytes& p, const LodBytes& raw) {
  // p: marker, command, address (4), data, check.
  uint8_t check = 0;
  // Leaves out the last byte, which is the check itself.
  for (size_t i = 0; i + 1 < p.size(); ++i) check ^= p[i];
  if (p[0] != 0xFF) return ErrorLocked("marker " + Hex(p[0]).substr(8) + " is not FF");
  if (check != p.back()) return ErrorLocked("check " + Hex(p.back()).substr(8) + " should be " + Hex(check).substr(8));
  if (keepWire_) wire_.push_back(raw);
  // Counted before the command is looked at, so a request refused below still counts, and
  // silentFromPacket already applies to the reply to this packet.
  ++packets_;
  uint8_t command = p[1];
  uint32_t address = Le32(&p[2]);
  const uint8_t* data = p.data() + 6;
  // Marker, command, four address bytes and the check make seven. The parser's minimum length
  // keeps this from going below zero.
  size_t n = p.size() - 7;
  switch (command) {
    case 0x02:
    case 0x04:
      if (n != 1 || data[0] != 0x03) return ErrorLocked("read request without its id byte 03");
      if (command == 0x02) {
        LodBytes word = LeBytes(MemLocked(address));
        if (config_.faults.shortReplies) word.resize(2);
        ReplyLocked(word);
      } else {
        // Just the low byte of the address picks the register, and the reply carries a single data
        // byte.
        ReplyLocked({registers_[address & 0xFF]});
      }
      return;
    case 0x82:
    case 0x83: {
      if (n == 0 || n % 4 != 0 || (command == 0x82 && n != 4))
        return ErrorLocked("word write of " + std::to_string(n) + " bytes");
      if (address % 4 != 0) return ErrorLocked("word write at unaligned " + Hex(address));
      // A block into a RAM buffer that one of the two latest program commands may still read.
      int buffer = BufferIndexLocked(address);
      if (buffer >= 0 && loaderStarted_) {
        // With five commands run so far, numbers 4 and 5 count as possibly still reading. The
        // write is carried out even when it is reported.
        for (const Slot& s : slots_)
          if (s.buffer == buffer && s.command > commandCount_ - 2)
            ErrorLocked("RAM buffer " + std::to_string(buffer) + " written while command " + std::to_string(s.command) +
                        " may still read it");
      }
      // The whole block is stored before AfterWriteLocked() looks at it, because a command started
      // by this block reads its other fields from memory.
      for (size_t k = 0; k < n / 4; ++k) WriteWordLocked(address + 4 * static_cast<uint32_t>(k), Le32(data + 4 * k));
      AfterWriteLocked(address, static_cast<uint32_t>(n / 4));
      return;
    }
    case 0x84: {
      if (n != 1) return ErrorLocked("register write of " + std::to_string(n) + " bytes");
      int reg = static_cast<int>(address & 0xFF);
      uint8_t v = data[0];
      registers_[reg] = v;
      registerWrites_.emplace_back(reg, v);
      // The write to register 5 has to come last: registers 1 and 3 are examined at that moment
      // and later writes to them do not trigger anything.
      if (reg == 5 && v == 0xFD && registers_[3] == 0x80 && registers_[1] == 0x02) {
        hostMode_ = true;
        EventLocked(0xFF000001);
      } else if (reg == 5 && v == 0xFF && MemLocked(lodmap::kLoaderStart) == 0xFF && !loaderStarted_) {
        // The RAM-run loader starts: it lays out its programmer and says it is ready.
        loaderStarted_ = true;
        uint32_t a = config_.commandArea;
        // Stored straight into memory_, so laying out the command area cannot start a command.
        memory_[lodmap::kAccessPointer] = config_.accessRecord;
        memory_[config_.accessRecord + 0xA4] = a;
        memory_[a] = 1;
        for (int b = 0; b < 3; ++b) memory_[a + 0x2C + 4 * static_cast<uint32_t>(b)] = config_.ramBuffers[b];
        memory_[a + 0x38] = config_.bufferBytes;
        EventLocked(0xFF000004);
        EventLocked(0x00000057);
        // The same value as slot 0's done event, so an entry of 0xF0 in dropEvents takes this one
        // first.
        EventLocked(0x000000F0);
      }
      return;
    }
    default:
      ErrorLocked("unknown command " + Hex(command).substr(8));
  }
}

// Memory keeps just the latest value of a word, so the host window's writes are also listed one by
// one.
void LodTarget::WriteWordLocked(uint32_t address, uint32_t value) {
  if (address == lodmap::kHostWindow) hostWindowWrites_.push_back(value);
  memory_[address] = value;
}

// Starts a command for each slot whose command word lies in the written range and is not zero. A
// host can thus write a record with a zero command word first and start it with a single word
// later, or start it with the block itself. Slot 0 goes first if one block covers both.
void LodTarget::AfterWriteLocked(uint32_t first, uint32_t count) {
  if (!loaderStarted_) return;
  for (int s = 0; s < 2; ++s) {
    uint32_t slot = config_.commandArea + kSlotOffset[s];
    if (slot < first || slot >= first + 4 * count) continue;
    // A single word into a busy slot is not reported here; if it is a command, RunCommandLocked()
    // reports it.
    if (slots_[s].busy && count > 1) ErrorLocked("slot " + std::to_string(s) + " record written before its done event");
    if (MemLocked(slot) != 0) RunCommandLocked(s);
  }
}

void LodTarget::RunCommandLocked(int s) {
  uint32_t slot = config_.commandArea + kSlotOffset[s];
  // The record holds command, flash address, RAM address and size in this order; for an FCS check
  // the size is a number of table entries.
  uint32_t code = MemLocked(slot), flashAddress = MemLocked(slot + 4), ram = MemLocked(slot + 8), size = MemLocked(slot + 12);
  if (slots_[s].busy) ErrorLocked("slot " + std::to_string(s) + " given a command before its done event");
  // Has to come before the slot is reset below, which would wipe a held-back done event of this
  // same slot. It also puts the earlier command's event ahead of the new one's.
  FlushDeferredLocked();
  ++commandCount_;
  Slot& slot_ = slots_[s];
  slot_ = Slot{};
  slot_.busy = true;
  slot_.command = commandCount_;
  std::string tag = " [slot " + std::to_string(s) + "]";
  bool defer = false;
  switch (code) {
    case kErase: {
      commands_.push_back("erase@" + Hex(flashAddress) + tag);
      if (size != 0x10000) ErrorLocked("erase of " + Hex(size));
      // The first touch of a sector creates it filled with 0xFF, and this loop clears what earlier
      // programs left in it.
      for (uint32_t k = 0; k < size; ++k) *FlashByteLocked(flashAddress + k) = 0xFF;
      defer = config_.deferDone;
      break;
    }
    case kProgram: {
      int buffer = BufferIndexLocked(ram);
      commands_.push_back("program@" + Hex(flashAddress) + "+" + std::to_string(size) + " buf " + std::to_string(buffer) + tag);
      if (buffer < 0 || ram != config_.ramBuffers[buffer]) ErrorLocked("program from " + Hex(ram) + ", not a RAM buffer");
      if (size == 0 || size % 4 != 0 || size > config_.bufferBytes) ErrorLocked("program of " + std::to_string(size) + " bytes");
      if (flashAddress > 0xFFFFFF) ErrorLocked("flash address " + Hex(flashAddress) + " has its top bits set");
      // A size above the buffer is reported above and copies nothing.
      for (uint32_t k = 0; k < size && size <= config_.bufferBytes; k += 4) {
        LodBytes w = LeBytes(MemLocked(ram + k));
        for (int j = 0; j < 4; ++j) *FlashByteLocked(flashAddress + k + static_cast<uint32_t>(j)) = w[static_cast<size_t>(j)];
      }
      // corrupted_ limits this to the first program with data in the target's life: one bit of its
      // first byte is flipped.
      if (config_.faults.wrongFcs && !corrupted_ && size > 0) {
        corrupted_ = true;
        *FlashByteLocked(flashAddress) ^= 0x40;
      }
      slot_.buffer = buffer;
      defer = config_.deferDone;
      break;
    }
    case kCheckFcs: {
      commands_.push_back("check " + std::to_string(size) + " buf " + std::to_string(BufferIndexLocked(ram)) + tag);
      // An empty table counts as failed.
      bool all = size > 0;
      for (uint32_t e = 0; e < size; ++e) {
        // An entry is three words: address, length and expected FCS.
        uint32_t at = ram + 12 * e;
        LodFcsEntry entry{MemLocked(at), MemLocked(at + 4), MemLocked(at + 8), 0};
        LodBytes bytes;
        bytes.reserve(entry.length);
        for (uint32_t k = 0; k < entry.length && k < 0x1000000; ++k) bytes.push_back(FlashReadLocked(entry.address + k));
        entry.computed = LodFcs(bytes.data(), bytes.size());
        if (entry.computed != entry.fcs) all = false;
        checks_.push_back(entry);
      }
      fcsPassed_ = all;
      // What the programmer answers to a failed check is its own affair: here, nothing.
      if (!all) {
        // The slot is freed although no event goes out, so the host may use it again without an
        // error.
        slot_.busy = false;
        return;
      }
      break;
    }
    case kEnd:
      commands_.push_back("end" + tag);
      ended_ = true;
      break;
    default:
      ErrorLocked("unknown programmer command " + std::to_string(code));
      slot_.busy = false;
      return;
  }
  if (defer) {
    slot_.deferred = true;
  } else {
    FinishLocked(s);
  }
}

// Frees the slot even when its event is to be lost, since the command itself did finish. Numbers
// start at 1, so a dropDoneOf of 0 matches no command.
void LodTarget::FinishLocked(int s) {
  Slot& slot = slots_[s];
  slot.busy = false;
  slot.deferred = false;
  if (config_.faults.dropDoneOf == slot.command) {
    dropped_.push_back(0xF0u + static_cast<uint32_t>(s));
    return;
  }
  EventLocked(0xF0u + static_cast<uint32_t>(s));
}

void LodTarget::FlushDeferredLocked() {
  // The other slot's command was issued earlier: it finishes first.
  int order[2] = {0, 1};
  // The lower command number is the older one: with command 5 in slot 0 and 4 in slot 1, slot 1
  // goes first.
  if (slots_[1].command < slots_[0].command) std::swap(order[0], order[1]);
  for (int s : order)
    if (slots_[s].deferred) FinishLocked(s);
}

void LodTarget::EventLocked(uint32_t value) {
  // A reference into config_, so each loss uses up one entry; a value listed twice is lost twice.
  auto& drop = config_.faults.dropEvents;
  auto it = std::find(drop.begin(), drop.end(), value);
  if (it != drop.end()) {
    drop.erase(it);
    dropped_.push_back(value);
    return;
  }
  // Recorded whether or not silentFromPacket then keeps the frame off the line.
  events_.push_back(value);
  SendLocked(0x00, LeBytes(value));
}

void LodTarget::ReplyLocked(const LodBytes& data) {
  // Word and register replies share this count, which starts at 1 for the comparison with
  // badCheckReply.
  ++replies_;
  bool bad = config_.faults.badCheckReply == -1 || config_.faults.badCheckReply == replies_;
  SendLocked(0x03, data, bad);
}

void LodTarget::SendLocked(uint8_t id, const LodBytes& data, bool badCheck) {
  int silent = config_.faults.silentFromPacket;
  // A negative setting turns this off, and 0 silences everything because packets_ is never below
  // it.
  if (silent >= 0 && packets_ >= silent) return;
  LodBytes frame = LodFrame(id, data, badCheck);
  LodBytes& to = hostXoff_ ? held_ : out_;
  to.insert(to.end(), frame.begin(), frame.end());
}

void LodTarget::ErrorLocked(const std::string& text) { errors_.push_back(text); }

int LodTarget::BufferIndexLocked(uint32_t address) const {
  for (int b = 0; b < 3; ++b)
    if (address >= config_.ramBuffers[b] && address < config_.ramBuffers[b] + config_.bufferBytes) return b;
  // Callers use -1 for an address outside the three buffers.
  return -1;
}

uint8_t* LodTarget::FlashByteLocked(uint32_t address) {
  LodBytes& sector = flash_[address >> 16];
  // Sectors come into being when first written, so the flash takes memory just for the parts in
  // use.
  if (sector.empty()) sector.assign(0x10000, 0xFF);
  return &sector[address & 0xFFFF];
}

uint8_t LodTarget::FlashReadLocked(uint32_t address) const {
  auto it = flash_.find(address >> 16);
  // Looks the sector up without creating it, so reading leaves the flash map as it was.
  return it == flash_.end() ? 0xFF : it->second[address & 0xFFFF];
}

uint32_t LodTarget::MemLocked(uint32_t address) const {
  // find() rather than operator[], which would add an entry and make Written() true for a word
  // that was merely read.
  auto it = memory_.find(address);
  return it == memory_.end() ? 0 : it->second;
}

uint32_t LodTarget::Word(uint32_t address) const {
  std::lock_guard<std::mutex> lock(m_);
  return MemLocked(address);
}

bool LodTarget::Written(uint32_t address) const {
  std::lock_guard<std::mutex> lock(m_);
  return memory_.count(address) != 0;
}

uint8_t LodTarget::Register(int n) const {
  std::lock_guard<std::mutex> lock(m_);
  return registers_[n & 0xFF];
}

// Each getter returns a copy made under the lock, so a test can go through a list while the port
// side adds to it.
#define SIM_LOD_GETTER(type, name, member) \
  type LodTarget::name() const {           \
    std::lock_guard<std::mutex> lock(m_);  \
    return member;                         \
  }
SIM_LOD_GETTER(std::vector<std::string>, errors, errors_)
SIM_LOD_GETTER(int, packets, packets_)
SIM_LOD_GETTER(std::vector<uint32_t>, hostWindowWrites, hostWindowWrites_)
SIM_LOD_GETTER(bool, hostMode, hostMode_)
SIM_LOD_GETTER(bool, loaderStarted, loaderStarted_)
SIM_LOD_GETTER(std::vector<std::string>, commands, commands_)
SIM_LOD_GETTER(std::vector<uint32_t>, eventsSent, events_)
SIM_LOD_GETTER(std::vector<LodFcsEntry>, fcsChecks, checks_)
SIM_LOD_GETTER(bool, fcsPassed, fcsPassed_)
SIM_LOD_GETTER(bool, ended, ended_)
SIM_LOD_GETTER(std::vector<LodBytes>, wire, wire_)
SIM_LOD_GETTER(uint64_t, bytesIn, bytesIn_)
#undef SIM_LOD_GETTER

std::vector<std::pair<int, uint8_t>> LodTarget::registerWrites() const {
  // Written out by hand because the comma in pair<int, uint8_t> would split the macro's argument.
  std::lock_guard<std::mutex> lock(m_);
  return registerWrites_;
}

LodBytes LodTarget::Flash(uint32_t address, size_t n) const {
  std::lock_guard<std::mutex> lock(m_);
  LodBytes out(n);
  for (size_t k = 0; k < n; ++k) out[k] = FlashReadLocked(address + static_cast<uint32_t>(k));
  return out;
}

void LodTarget::SetKeepWire(bool keep) {
  std::lock_guard<std::mutex> lock(m_);
  // Affects packets from now on; those already kept stay in wire().
  keepWire_ = keep;
}

}  // namespace sim
