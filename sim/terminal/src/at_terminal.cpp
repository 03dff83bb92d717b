// The simulated terminal's protocol side: see at_terminal.h.
#include "sim/at_terminal.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace sim {

namespace {

// The digit's value, 0 to 15, in either case. The -1 for any other character is what lets
// DecodeHex reject the text.
int HexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Hex digits to bytes; false for an odd count or a character that is not a digit.
bool DecodeHex(const std::string& text, std::string& out) {
  // Empty text succeeds with no bytes, so callers check the length themselves. After a false
  // return, out may hold the bytes decoded before the bad digit.
  out.clear();
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexNibble(text[i]), lo = HexNibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// A Motorola S-record: "S", a type digit, the byte count, then that many bytes of which the
// last is the one's complement of the low byte of the sum of the count and the others.
bool ValidSRecord(const std::string& line) {
  if (line.size() < 4 || line[0] != 'S' || line[1] < '0' || line[1] > '9') return false;
  std::string bytes;
  if (!DecodeHex(line.substr(2), bytes) || bytes.empty()) return false;
  // Read as unsigned, since a plain char may be signed and a count of 0x80 or more would turn
  // negative.
  const auto count = static_cast<unsigned char>(bytes[0]);
  // The count does not include itself, hence the + 1, and a count of 0 would leave no checksum
  // byte. "S9030000FC" decodes to 03 00 00 FC: four bytes for a count of 3, a sum of 3, and ~3 &
  // 0xFF = FC.
  if (bytes.size() != static_cast<size_t>(count) + 1 || count < 1) return false;
  unsigned sum = 0;
  for (size_t i = 0; i + 1 < bytes.size(); ++i) sum += static_cast<unsigned char>(bytes[i]);
  return static_cast<unsigned char>(~sum & 0xFF) == static_cast<unsigned char>(bytes.back());
}

// "<key>,<number>,<payload>": the number and the payload; false when the number is missing.
bool SplitNumbered(const std::string& command, size_t keyLength, int& number, std::string& payload) {
  // The key is followed by the first comma, so the search starts after it. In
  // "AT+MCUBIN=1,12,S1..." the key length is 11, the next comma is at 14, and the number is the
  // two characters between.
  const size_t comma = command.find(',', keyLength + 1);
  const std::string digits = command.substr(keyLength + 1, comma == std::string::npos ? std::string::npos
                                                                                      : comma - keyLength - 1);
  // Nine digits at most keep atoi within an int. With signs and spaces refused too, the number is
  // never negative.
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  number = std::atoi(digits.c_str());
  // Without a second comma the payload is empty. Further commas stay part of the payload.
  payload = comma == std::string::npos ? std::string() : command.substr(comma + 1);
  return true;
}

// Leaves count untouched on failure. Zero is accepted, and an upgrade announced with no lines
// counts as complete at once.
bool ParseCount(const std::string& text, int& count) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  count = std::atoi(text.c_str());
  return true;
}

}  // namespace

uint8_t TerminalCrc8(const uint8_t* data, size_t n) {
  uint8_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    // The cast drops the bit shifted out of the byte. For the single byte 0x01, seven shifts give
    // 0x80, and the eighth finds the top bit set and leaves 0x07.
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0x07) : static_cast<uint8_t>(crc << 1);
  }
  return crc;
}

AtTerminal::AtTerminal(TerminalConfig config, TerminalFaults faults)
    : config_(std::move(config)), faults_(std::move(faults)) {
  held_.echo = config_.echo;
  held_.mcuVersion = config_.mcuVersion;
  held_.bleVersion = config_.bleVersion;
  held_.canVersion = config_.canVersion;
  // These two versions are replaced only here, so a later SetFaults does not change them.
  // SubEdition and CanSn look at the fault on each call.
  if (faults_.wrongModel) {
    held_.mcuVersion = "XZ900_V1.0.0";
    held_.bleVersion = "XZ900_BLE_1.0.0";
  }
}

TerminalConfig AtTerminal::config() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return config_;
}

TerminalFaults AtTerminal::faults() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_;
}

// Replaces the whole set, including the counts that Refuse and AT+CANBIN=2 use up. A silence
// already begun stays, and so do the command counts in seen_.
void AtTerminal::SetFaults(const TerminalFaults& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = faults;
}

AtTerminal::Held AtTerminal::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

std::string AtTerminal::TakeOutput() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out;
  out.swap(output_);
  return out;
}

uint64_t AtTerminal::NextEventMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t next = std::numeric_limits<uint64_t>::max();
  if (!events_.empty()) next = events_.top().due;
  // The quiet time only matters while part of a command is waiting in input_. The result may
  // already lie in the past if Advance has not been called since.
  if (!input_.empty()) next = std::min(next, lastInputMs_ + static_cast<uint64_t>(config_.idleCommandMs));
  return next;
}

// The mutex is not recursive and is held while commands and events run, so the private methods
// must not call the public ones that lock it.
void AtTerminal::Receive(const char* data, size_t n, uint64_t nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ = nowMs;
  // The whole chunk is echoed before any of its commands is answered, using the echo state at
  // entry. An ATE0 therefore still echoes itself and the rest of its chunk.
  if (held_.echo && !held_.silent) output_.append(data, n);
  for (size_t i = 0; i < n; ++i) {
    const char c = data[i];
    if (c == '\r' || c == '\n') {
      std::string command;
      command.swap(input_);
      // The LF of a CR LF pair finds input_ empty, so "AT\r\n" is one command and not two.
      if (!command.empty()) Command(command);
    } else if (input_.size() < 8192) {
      // Beyond 8192 characters the rest is dropped up to the next line end, and the shortened
      // command is then run.
      input_.push_back(c);
    }
  }
  lastInputMs_ = nowMs;
}

void AtTerminal::Advance(uint64_t nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ = nowMs;
  // A command without a line end, complete once the host has been quiet.
  if (!input_.empty() && nowMs >= lastInputMs_ + static_cast<uint64_t>(config_.idleCommandMs)) {
    std::string command;
    command.swap(input_);
    Command(command);
  }
  // Runs after the quiet-time command, so a CAN line completed there outdates an end check that is
  // due in this same call.
  while (!events_.empty() && events_.top().due <= nowMs) {
    // Copied and removed before it runs, because an action may push new events and so move the top
    // of the queue.
    Event e = events_.top();
    events_.pop();
    // Delays set inside an action count from the time it was due, not from a late call. With an
    // event due at 1000 and Advance(5000), a further 100 ms delay would fall due at 1100 and run
    // in this same loop.
    now_ = e.due;
    e.action();
    now_ = nowMs;
  }
}

void AtTerminal::Say(const std::string& text) {
  if (held_.silent) return;
  const std::string response = "\r\n" + text + "\r\n";
  // The count goes up only for reports that begin with joinFirst. The chosen one stays in joined_
  // until another response comes, whether that is a timed report or the answer to a command.
  if (!config_.joinFirst.empty() && text.rfind(config_.joinFirst, 0) == 0 && ++joinSeen_ == config_.joinOccurrence) {
    joined_ = response;
    return;
  }
  output_ += joined_ + response;
  joined_.clear();
}

void AtTerminal::At(uint64_t delayMs, std::function<void()> action) {
  // The sequence number keeps events with the same due time in the order they were scheduled,
  // which a priority queue alone does not promise.
  events_.push(Event{now_ + delayMs, seq_++, std::move(action)});
}

bool AtTerminal::Silenced(const std::string& key, int number) {
  if (held_.silent) return true;
  const int count = ++seen_[key];
  for (const Silence& s : faults_.silences) {
    if (s.command != key) continue;
    if (number >= 0 ? number >= s.from : count >= s.from) {
      held_.silent = true;
      return true;
    }
  }
  return false;
}

// A count of 2 refuses the line twice and accepts it the third time; -1 is never used up. Each
// call may use up one refusal, so callers ask once per line and only after their own checks have
// passed.
bool AtTerminal::Refuse(int number) {
  auto it = faults_.refuse.find(number);
  if (it == faults_.refuse.end() || it->second == 0) return false;
  if (it->second > 0) --it->second;
  ++held_.refused;
  return true;
}

// Only the wording changes: by the time this is called the line is already stored.
std::string AtTerminal::Ack(int number, const std::string& normal) {
  auto it = faults_.ackText.find(number);
  return it == faults_.ackText.end() ? normal : it->second;
}

std::string AtTerminal::SubEdition() const { return faults_.wrongModel ? "XZ900_EU" : config_.subEdition; }

std::string AtTerminal::CanSn() const { return faults_.wrongModel ? "XZ00000000" : config_.canSn; }

void AtTerminal::Command(const std::string& command) {
  held_.commands.push_back(command);
  const size_t comma = command.find(',');
  const std::string key = command.substr(0, comma);
  // The number a line or block command carries: what a silence "from line k" looks at.
  int number = -1;
  if (key == "AT+MCUBIN=1" || key == "AT+BLEBIN=1" || key == "AT+CANBIN=1") {
    std::string payload;
    // An unreadable number becomes 0 rather than -1, so the command is still judged by line number
    // and does not start a silence whose from is 1 or more.
    if (!SplitNumbered(command, key.size(), number, payload)) number = 0;
  }
  // A silenced command is recorded in held_.commands, but its handler does not run, so its line or
  // block is not stored.
  if (Silenced(key, number)) return;

  if (key == "AT" || key == "AT+ESLP=0") {
    Say("OK");
    if (key == "AT+ESLP=0" && !woken_) {
      woken_ = true;
      if (config_.bootReport) At(static_cast<uint64_t>(config_.bootReportMs), [this] { Say("MUPD READY"); });
    }
  } else if (key == "ATE1" || key == "ATE0") {
    held_.echo = key == "ATE1";
    Say("OK");
  } else if (key == "AT+CSUB") {
    Say(config_.revision + "\r\nSubEdition: " + SubEdition() + "\r\n\r\nOK");
  } else if (key.rfind("AT+MCU", 0) == 0) {
    McuCommand(key, command);
  } else if (key.rfind("AT+BLE", 0) == 0 || key.rfind("AT+BLUENRG", 0) == 0) {
    BleCommand(key, command);
  } else if (key.rfind("AT+CANBIN", 0) == 0 || key.rfind("AT+TEST=", 0) == 0) {
    CanCommand(key, command);
  } else {
    Say("ERROR");
  }
}

void AtTerminal::McuCommand(const std::string& key, const std::string& command) {
  if (key == "AT+MCUCMD=16") {
    Say("Mcu_" + held_.mcuVersion + "\r\n\r\nOK");
  } else if (key == "AT+MCUCMD=98") {
    Say("OK");
    At(static_cast<uint64_t>(config_.bootReportMs), [this] { Say("MUPD READY"); });
  } else if (key == "AT+MCUCMD=1") {
    // The MCU restarts: the terminal reports it is ready, then the MCU its version.
    ++held_.restarts;
    held_.echo = config_.echo;
    updating_ = false;
    // There is no immediate answer. Both delays count from the command, so at the default 300 ms
    // "RDY" comes at 300 and the banner at 600, with the version held at that moment.
    At(static_cast<uint64_t>(config_.restartMs), [this] { Say("RDY"); });
    At(static_cast<uint64_t>(2 * config_.restartMs), [this] { Say("Mcuver:" + held_.mcuVersion); });
  } else if (key == "AT+MCUCMD=14") {
    Say("OK");
  } else if (key == "AT+MCUBIN=0") {
    int count = 0;
    // The length check keeps substr within the text when no count was sent; the empty string then
    // fails ParseCount. On "ERROR" the earlier announcement and its lines remain.
    if (!ParseCount(command.size() > key.size() ? command.substr(key.size() + 1) : std::string(), count) ||
        faults_.refuseStart) {
      Say("ERROR");
      return;
    }
    held_.mcuAnnounced = count;
    held_.mcuLines.clear();
    updating_ = false;
    Say("Ready OK");
  } else if (key == "AT+MCUBIN=1") {
    int number = 0;
    std::string line;
    const int announced = held_.mcuAnnounced;
    const int have = static_cast<int>(held_.mcuLines.size());
    // The next line, or the last one again (a resend after a lost acknowledgement).
    const bool inOrder = SplitNumbered(command, key.size(), number, line) && number >= 1 && number <= announced &&
                         (number == have + 1 || number == have);
    // With 5 lines held, 5 and 6 are accepted while 4 and 7 get "Error". Before an announcement
    // the limit is -1, so no number fits.
    if (!inOrder || !ValidSRecord(line)) {
      ++held_.refused;
      Say("Error");
      return;
    }
    // Refuse counts the refusal itself, unlike the branch above.
    if (Refuse(number)) {
      Say("Error");
      return;
    }
    // The resend branch has number == have with number at least 1, so back() is never called on an
    // empty list.
    if (number == have + 1)
      held_.mcuLines.push_back(line);
    else
      held_.mcuLines.back() = line;
    Say(Ack(number, std::to_string(number) + " OK"));
    // A resend of the last line is acknowledged again but does not bring a second end report.
    if (number == announced && number == have + 1)
      At(static_cast<uint64_t>(config_.finishGapMs), [this] { Say(faults_.badPackage ? "Failed" : "Download OK"); });
  } else if (key == "AT+MCUBIN=2") {
    if (held_.mcuAnnounced < 0 || static_cast<int>(held_.mcuLines.size()) != held_.mcuAnnounced) {
      Say("ERROR");
      return;
    }
    Say("OK");
    // A repeated command during an update gets its "OK" without scheduling a second set of
    // reports.
    if (!updating_) StartUpdate(Transfer::Mcu);
  } else {
    Say("ERROR");
  }
}

void AtTerminal::BleCommand(const std::string& key, const std::string& command) {
  if (key == "AT+BLUENRG=1" || key == "AT+BLUENRG=4") {
    Say("OK");
  } else if (key == "AT+BLUENRG=17") {
    Say("BLE VERSION:" + held_.bleVersion + "\r\n\r\nOK");
  } else if (key == "AT+BLEBIN=0") {
    int count = 0;
    if (!ParseCount(command.size() > key.size() ? command.substr(key.size() + 1) : std::string(), count) ||
        faults_.refuseStart) {
      Say("ERROR");
      return;
    }
    held_.bleAnnounced = count;
    held_.bleBlocks.clear();
    updating_ = false;
    Say("Ready OK");
  } else if (key == "AT+BLEBIN=1") {
    int number = 0;
    std::string text, bytes;
    const int have = static_cast<int>(held_.bleBlocks.size());
    const bool parsed = SplitNumbered(command, key.size(), number, text);
    // Kept before the order and CRC checks, so refused blocks are recorded too.
    if (parsed) held_.bleBlockTexts.push_back(text);
    const bool inOrder = parsed && number >= 1 && number <= held_.bleAnnounced && (number == have + 1 || number == have);
    bool crcOk = false;
    // One to 256 data bytes plus the CRC. Text that fails here is refused but not counted as a bad
    // CRC.
    if (inOrder && DecodeHex(text, bytes) && bytes.size() >= 2 && bytes.size() <= 257) {
      const std::string data = bytes.substr(0, bytes.size() - 1);
      crcOk = TerminalCrc8(reinterpret_cast<const uint8_t*>(data.data()), data.size()) ==
              static_cast<uint8_t>(bytes.back());
      if (!crcOk) ++held_.badCrcBlocks;
      // The CRC is cut off, so the stored blocks hold data alone and the byte totals in the
      // progress reports leave it out.
      bytes = data;
    }
    // Refuse is asked only when the CRC matched, so a damaged block does not use up a planned
    // refusal. The next line counts only the damaged or misplaced ones, as Refuse counts its own.
    if (!crcOk || Refuse(number)) {
      if (!crcOk) ++held_.refused;
      Say("Error");
      return;
    }
    if (number == have + 1)
      held_.bleBlocks.push_back(bytes);
    else
      held_.bleBlocks.back() = bytes;
    Say(Ack(number, "+BLEBIN:Line" + std::to_string(number) + " OK"));
    if (number == held_.bleAnnounced && number == have + 1)
      At(static_cast<uint64_t>(config_.finishGapMs), [this] { Say(faults_.badPackage ? "Failed" : "Download OK"); });
  } else if (key == "AT+BLEBIN=2") {
    if (held_.bleAnnounced < 0 || static_cast<int>(held_.bleBlocks.size()) != held_.bleAnnounced) {
      Say("ERROR");
      return;
    }
    Say("OK");
    if (!updating_) StartUpdate(Transfer::Ble);
  } else {
    Say("ERROR");
  }
}

void AtTerminal::CanCommand(const std::string& key, const std::string& command) {
  auto report = [this](const std::string& version) { Say("[CANBIN_INFO]ver:" + version + ",sn:" + CanSn()); };
  if (key == "AT+CANBIN=0" || key == "AT+CANBIN=17") {
    report(held_.canVersion);
  } else if (key == "AT+CANBIN=4" || key == "AT+CANBIN=5" || key == "AT+CANBIN=6" || key.rfind("AT+TEST=", 0) == 0) {
    Say("OK");
  } else if (key == "AT+CANBIN=2") {
    if (faults_.refuseStart) {
      Say("ERROR");
    } else if (faults_.readyFailed64 > 0) {
      --faults_.readyFailed64;
      Say("+CANBIN:Ready Failed:64");
    } else {
      held_.canLines.clear();
      updating_ = false;
      Say("+CANBIN:Ready OK");
    }
  } else if (key == "AT+CANBIN=1") {
    // Any line the host sends puts the package's end further off.
    const uint64_t generation = ++canGeneration_;
    int number = 0;
    std::string line;
    const int have = static_cast<int>(held_.canLines.size());
    // Here number may be 0, which would equal have on an empty list; have > 0 keeps back() below
    // from being reached then.
    const bool inOrder = SplitNumbered(command, key.size(), number, line) && !line.empty() &&
                         (number == have + 1 || (number == have && have > 0));
    if (!inOrder || Refuse(number)) {
      if (!inOrder) ++held_.refused;
      Say("Error");
      return;
    }
    if (number == have + 1)
      held_.canLines.push_back(line);
    else
      held_.canLines.back() = line;
    Say(Ack(number, "+CANBIN:Update Package OK"));
    // No count was announced: the package is complete when no further line comes.
    At(static_cast<uint64_t>(config_.canFinishIdleMs), [this, generation] { CheckCanFinish(generation); });
  } else if (key == "AT+CANBIN=3") {
    // With no announced count, one stored line is enough, and the end report need not have come
    // yet.
    if (held_.canLines.empty()) {
      Say("ERROR");
      return;
    }
    Say("OK");
    if (!updating_) StartUpdate(Transfer::Can);
  } else {
    Say("ERROR");
  }
}

void AtTerminal::CheckCanFinish(uint64_t generation) {
  // Each accepted line schedules a check, and only the newest one speaks. With lines at 0 and 150
  // ms and a 400 ms quiet time, the check at 400 finds a newer generation and the one at 550
  // reports.
  if (generation != canGeneration_) return;
  Say(faults_.badPackage ? "+CANBIN:Update Package Failed" : "+CANBIN:Update Package Finish");
}

// Schedules the whole update at once. With the defaults, progress comes at 100, 200, 300 and 400
// ms and the end at 480 ms. updating_ stays set until the end or failure report, unless a restart
// or a new start clears it.
void AtTerminal::StartUpdate(Transfer kind) {
  updating_ = true;
  // At least one step, since the progress figures divide by it.
  const int steps = std::max(1, config_.updateSteps);
  const auto stepMs = static_cast<uint64_t>(config_.updateStepMs);
  // Read at the start, so setting this fault later does not stop a running update. A failed one
  // leaves versions and update counts as they were.
  if (faults_.updateFails) {
    At(stepMs, [this, kind] {
      updating_ = false;
      Say(kind == Transfer::Mcu ? "+MCUBIN:Update Failed" : kind == Transfer::Ble ? "+BLEBIN:Update Failed"
                                                                                  : "+CANBIN:Update Failed");
    });
    return;
  }
  // The totals are taken now and captured by value, so a new announcement during the update does
  // not change the figures reported.
  const int lines = static_cast<int>(held_.mcuLines.size());
  long long bytes = 0;
  for (const std::string& b : held_.bleBlocks) bytes += static_cast<long long>(b.size());
  // CAN has no progress reports, but its end report still waits for the full time of all steps.
  for (int s = 1; s <= steps && kind != Transfer::Can; ++s) {
    At(stepMs * static_cast<uint64_t>(s), [this, kind, s, steps, lines, bytes] {
      if (kind == Transfer::Mcu) {
        // Multiplying before dividing makes the last step reach the exact total: 10 lines in 4
        // steps give 2, 5, 7 and 10.
        Say("+MCUBIN:Updated Line" + std::to_string(static_cast<long long>(lines) * s / steps) + "\r\nOK");
      } else {
        const std::string report =
            "Transmitted[" + std::to_string(bytes * s / steps) + "/" + std::to_string(bytes) + "]";
        // Only the last BLE report carries "OK", while each MCU report does.
        Say(s == steps ? report + "\r\nOK" : report);
      }
    });
  }
  // The end report comes apart from the last progress report.
  const uint64_t end = stepMs * static_cast<uint64_t>(steps) + static_cast<uint64_t>(config_.finishGapMs);
  At(end, [this, kind] {
    updating_ = false;
    // Read when the update ends, so the fault can still be set while it runs. The update is
    // counted either way.
    const bool keep = faults_.versionUnchanged;
    if (kind == Transfer::Mcu) {
      ++held_.mcuUpdates;
      if (!keep) held_.mcuVersion = config_.mcuNewVersion;
      Say("+MCUBIN:Update OK");
    } else if (kind == Transfer::Ble) {
      ++held_.bleUpdates;
      if (!keep) held_.bleVersion = config_.bleNewVersion;
      Say("+BLEBIN:Update OK");
    } else {
      ++held_.canUpdates;
      if (!keep) held_.canVersion = config_.canNewVersion;
      Say("+CANBIN:Update Successed");
    }
  });
}

}  // namespace sim
