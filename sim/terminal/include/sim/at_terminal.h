// A simulated terminal, protocol side: the AT commands with which a host wakes the terminal and
// upgrades the firmware of its microcontroller (MCU), its BLE chip and its CAN module.
//
// Commands end at CR or LF; a command sent without a line end is taken as complete after a quiet
// time (idleCommandMs). Every answer is a V.250 response, "\r\n<text>\r\n". The terminal keeps what
// it is sent: every command, the MCU firmware lines, the BLE blocks (checked by their CRC-8) and
// the CAN data lines, each by its number. Upgrades in brief:
//
//   MCU  AT+MCUBIN=0,<n> "Ready OK"; AT+MCUBIN=1,<k>,<S-record> "<k> OK" (after line n, "Download
//        OK"); AT+MCUBIN=2 "+MCUBIN:Updated Line<k>" reports and "+MCUBIN:Update OK";
//        AT+MCUCMD=1 restarts the MCU: "RDY" and its version banner.
//   BLE  AT+BLEBIN=0,<n> "Ready OK"; AT+BLEBIN=1,<k>,<hex + CRC-8> "+BLEBIN:Line<k> OK" (after
//        block n, "Download OK"); AT+BLEBIN=2 "Transmitted[x/y]" reports and "+BLEBIN:Update OK".
//   CAN  AT+CANBIN=0 / =17 "[CANBIN_INFO]ver:<v>,sn:<sn>"; AT+CANBIN=2 "+CANBIN:Ready OK";
//        AT+CANBIN=1,<k>,<line> "+CANBIN:Update Package OK" (no count is announced: the package
//        is complete once the host has been quiet for canFinishIdleMs, "+CANBIN:Update Package
//        Finish"); AT+CANBIN=3 "+CANBIN:Update Successed".
//
// Time is given by the caller (platform-clock milliseconds), so the protocol runs the same under
// a test's clock as on the pseudo terminal (PtyTerminal).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <queue>
#include <string>
#include <vector>

namespace sim {

// What the terminal reports of itself. The version texts go into fixed reply forms:
// AT+MCUCMD=16 "Mcu_<mcuVersion>", the MCU's boot banner "Mcuver:<mcuVersion>", AT+BLUENRG=17
// "BLE VERSION:<bleVersion>", AT+CSUB "<revision>" and "SubEdition: <subEdition>".
struct TerminalConfig {
  std::string mcuVersion = "TK653_V1.0.0";
  std::string mcuNewVersion = "TK653_V1.0.1";  // after an MCU update
  std::string bleVersion = "TK653_BLE_2.1.0";
  std::string bleNewVersion = "TK653_BLE_2.1.1";
  std::string canVersion = "CAN_1.0.0";
  std::string canNewVersion = "CAN_1.0.1";
  std::string canSn = "CN20240305";
  std::string revision = "Revision: TK653R01A01";
  std::string subEdition = "TK653_EU";
  // Models whose MCU runs a boot loader first report "MUPD READY" after the first wake-up (and
  // after AT+MCUCMD=98).
  bool bootReport = false;
  int bootReportMs = 200;
  bool echo = false;            // command echo at power-up (ATE1 / ATE0 switch it)
  int idleCommandMs = 60;       // a command without a line end is complete after this quiet time
  int finishGapMs = 80;         // between the last acknowledgement and the transfer's end report
  int canFinishIdleMs = 400;    // quiet time after which a CAN package is complete
  int updateSteps = 4;          // progress reports of an update
  int updateStepMs = 100;
  int restartMs = 300;          // AT+MCUCMD=1: until "RDY", and again until the banner
  // Two reports in one write: the `joinOccurrence`-th report that begins with `joinFirst` is held
  // back and goes out together with the report after it (none when empty).
  std::string joinFirst;
  int joinOccurrence = 1;
};

// Where the terminal stops answering for good (it still takes and keeps what it is sent).
struct Silence {
  std::string command;  // the command up to its first comma: "AT+CSUB", "AT+MCUBIN=1", ...
  int from = 1;         // line commands: from this line number on; others: from the n-th time
};

struct TerminalFaults {
  // Lines or blocks answered "Error": number -> how many times (-1: always).
  std::map<int, int> refuse;
  // An acknowledgement of our own for a line or block ("11 OK" for line 1, say).
  std::map<int, std::string> ackText;
  std::vector<Silence> silences;
  // The model does not fit any file: SubEdition, versions and serial number name another model.
  bool wrongModel = false;
  bool versionUnchanged = false;   // after an update the old version is reported
  bool refuseStart = false;        // "ERROR" to the announcement / AT+CANBIN=2
  bool badPackage = false;         // "Failed" / "+CANBIN:Update Package Failed" at the end
  bool updateFails = false;        // "+MCUBIN:Update Failed" / "+BLEBIN:Update Failed" /
                                   // "+CANBIN:Update Failed"
  int readyFailed64 = 0;           // AT+CANBIN=2 answered "+CANBIN:Ready Failed:64" this often
};

class AtTerminal {
 public:
  explicit AtTerminal(TerminalConfig config = {}, TerminalFaults faults = {});

  // Bytes from the host at `nowMs`.
  void Receive(const char* data, size_t n, uint64_t nowMs);
  // Runs what has fallen due by `nowMs` (delayed reports, commands completed by quiet time).
  void Advance(uint64_t nowMs);
  // The bytes the terminal has said since the last call, in order.
  std::string TakeOutput();
  // When the next timed event falls due (UINT64_MAX: none).
  uint64_t NextEventMs() const;

  TerminalConfig config() const;
  TerminalFaults faults() const;
  void SetFaults(const TerminalFaults& faults);

  // What the terminal holds.
  struct Held {
    std::vector<std::string> commands;  // every complete command, as received
    int mcuAnnounced = -1;              // the line count of AT+MCUBIN=0
    std::vector<std::string> mcuLines;  // by line number - 1
    int bleAnnounced = -1;
    std::vector<std::string> bleBlocks;     // the block bytes, by block number - 1
    std::vector<std::string> bleBlockTexts; // each AT+BLEBIN=1 text as it came, resends included
    int badCrcBlocks = 0;
    std::vector<std::string> canLines;  // by line number - 1
    int mcuUpdates = 0, bleUpdates = 0, canUpdates = 0;  // updates completed
    int restarts = 0;                   // MCU restarts (AT+MCUCMD=1)
    int refused = 0;                    // lines and blocks answered "Error"
    bool echo = false;
    bool silent = false;                // a silence has begun
    std::string mcuVersion, bleVersion, canVersion;  // as reported now
  };
  Held held() const;

 private:
  enum class Transfer { None, Mcu, Ble, Can };
  struct Event {
    uint64_t due;
    uint64_t seq;
    std::function<void()> action;
    bool operator>(const Event& o) const { return due != o.due ? due > o.due : seq > o.seq; }
  };

  void Command(const std::string& command);
  void Say(const std::string& text);  // one response
  void At(uint64_t delayMs, std::function<void()> action);
  bool Silenced(const std::string& key, int number);
  bool Refuse(int number);
  std::string Ack(int number, const std::string& normal);
  void McuCommand(const std::string& key, const std::string& command);
  void BleCommand(const std::string& key, const std::string& command);
  void CanCommand(const std::string& key, const std::string& command);
  void StartUpdate(Transfer kind);
  void CheckCanFinish(uint64_t generation);
  std::string SubEdition() const;
  std::string CanSn() const;

  mutable std::mutex mutex_;
  TerminalConfig config_;
  TerminalFaults faults_;
  Held held_;
  std::string input_;
  uint64_t lastInputMs_ = 0;
  uint64_t now_ = 0;
  std::string output_;
  std::string joined_;    // a report held back for the next one
  int joinSeen_ = 0;      // reports seen that begin with config_.joinFirst
  std::priority_queue<Event, std::vector<Event>, std::greater<Event>> events_;
  uint64_t seq_ = 0;
  std::map<std::string, int> seen_;  // times each command key has come
  bool woken_ = false;
  bool updating_ = false;
  uint64_t canGeneration_ = 0;  // the CAN package's last line, for the quiet-time finish
};

// CRC-8 with polynomial 0x07, initial value 0, no reflection and no final XOR, bit by bit.
uint8_t TerminalCrc8(const uint8_t* data, size_t n);

}  // namespace sim
