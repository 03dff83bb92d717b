/*
 * Upgrades a BLE device over AT commands, sending a .gbl file in numbered blocks of up to 256
 * bytes. HandleReply picks the step for m_nState; that step reads the reply, sends the next
 * command and moves the state on, while TimerStep resends or ends the run when an answer stays
 * out. The usual path wakes the device, reads version and sub-edition, checks them against the
 * file name, announces the block count, sends the blocks one confirmation at a time, starts the
 * update and asks the version again. m_nBlockIndex is the block awaiting confirmation.
 */
#include "pages/DownLoadBLE.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>

#include "platform/dialogres.h"
#include "platform/paths.h"
#include "util/commonutil.h"

using namespace platform::ui;

namespace {

const CAtUpgradePage::Frame kFrame = {
    IDC_BLE_COMBO_COM, IDC_BLE_COMBO_BAUD, IDC_BLE_EDIT_IMAGE, IDC_BLE_BUTTON_LOAD, IDC_BLE_EDIT_VERSION,
    IDC_BLE_STATUS, IDC_BLE_BUTTON_START, IDC_BLE_LIST, IDC_BLE_PROGRESS, IDC_BLE_EDIT_ELAPSED,
    L"ComPort", L"Baudrate", L"BLE", L"Download file(*.gbl;*.bin;*.srec)|*.gbl;*.bin;*.srec||",
    true};

// Built from kFrame during static initialisation, so kFrame has to stand above it in this file.
const DialogResource kPage(AtVersionPageTemplate(IDD_DOWNLOAD_BLE, kFrame));

// The value after `key` up to the line end, blanks dropped, at most 64 characters.
CString ValueAfter(const std::string& text, const char* key) {
  char value[65] = {};
  GetValueAfterKey(text.c_str(), key, value, sizeof value);
  return CAtUpgradePage::Wide(value);
}

}  // namespace

BEGIN_MESSAGE_MAP(DownLoadBLE, CAtUpgradePage)
  AT_UPGRADE_PAGE_MESSAGES(IDC_BLE_COMBO_COM, IDC_BLE_BUTTON_LOAD, IDC_BLE_BUTTON_START)
END_MESSAGE_MAP()

DownLoadBLE::DownLoadBLE(CWnd* pParent) : CAtUpgradePage(IDD_DOWNLOAD_BLE, kFrame, pParent) {}

// Stops the port and the driver here because virtual calls no longer reach this class once the
// base destructor runs.
DownLoadBLE::~DownLoadBLE() { ShutDown(); }

// Takes the first two numbers of the text as done and total: 50 and 200 give 25, and 1 and 3 give
// 33, rounded down. Fewer than two numbers or a total of 0 gives -1, which the caller must not
// show.
int DownLoadBLE::TransmittedPercent(const std::string& text) {
  static const std::regex number("[0-9]+");
  std::vector<double> numbers;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator() && numbers.size() < 2;
       ++it)
    numbers.push_back(std::strtod(it->str().c_str(), nullptr));
  if (numbers.size() < 2 || numbers[1] == 0) return -1;
  return static_cast<int>(std::floor(numbers[0] / numbers[1] * 100));
}

// The resend counters are cleared per run, not per block, so all blocks of a run share one
// allowance.
void DownLoadBLE::ResetRunCounters() {
  m_bPortOpen = 0;
  m_nBlockIndex = 0;
  m_nLineResends = 0;
  m_nCmdResends = 0;
}

// Packs block and bar position into one number that changes when either moves. The position stays
// below 2^20, as the bar's range ends at 65535 or 100; block 3 at position 4 gives 3 * 1048576 + 4
// = 3145732.
long long DownLoadBLE::ProgressMark() const {
  return (static_cast<long long>(m_nBlockIndex) << 20) | const_cast<CProgressCtrl&>(m_progress).GetPos();
}

// kFailed has no case because the base page ends a failed run with its own text.
CString DownLoadBLE::StateTimeoutText(int state) const {
  switch (state) {
    case kWaking: return TimeoutText(L"Wake up", state);
    case kAwaitingBoot: return TimeoutText(L"Device status", state);
    case kAskingVersionAfterBoot: return TimeoutText(L"MCU version", state);
    case kAskingBleVersion: return TimeoutText(L"BLE version", state);
    case kAskingSubEdition: return TimeoutText(L"Firmware version", state);
    case kSleepOff: return TimeoutText(L"Sleep off", state);
    case kAnnounced: return TimeoutText(L"Notice to begin", state);
    case kSendingBlocks: return TimeoutText(L"Send data", state);
    case kUpgrading: return TimeoutText(L"Upgrading", state);
    case kUpdated: return TimeoutText(L"Upgraded", state);
    case kAskingVersion: return TimeoutText(L"Check BLE", state);
    case kVersionAnswered: return TimeoutText(L"Verified", state);
    default: return TimeoutText(L"Run", state);
  }
}

void DownLoadBLE::StartRun(const CString& fileName) {
  m_nBlockIndex = 0;
  // The test is case-sensitive and accepts ".gbl" anywhere in the name. A refused file leaves
  // m_nState untouched and opens no port.
  if (fileName.Find(L".gbl") < 0) {
    MessageBox(L"The file Error!");
    return;
  }
  // The file is read by its own path: no narrow copy that a long name would not fit.
  const long long size = platform::FileSize(m_strFirmwarePath);
  if (size < 0) {
    std::printf("open error!\n");
    std::fflush(stdout);
    return;
  }
  m_llFileSize = size;
  // A partial last block counts as one: 1000 bytes give 3 + 1 = 4 blocks, 1024 bytes give exactly
  // 4.
  m_nBlockCount = static_cast<int>(size / 256 + (size % 256 ? 1 : 0));
  m_editVersion.SetWindowText(L"");
  m_btnStart.EnableWindow(FALSE);
  OpenPagePort();
  m_nState = kWaking;
  Send(L"AT+ESLP=0", true);
  // The wake, version and sub-edition steps do not arm this timer again, so its one tick covers
  // them together. If it comes while they still wait, TimerStep ends the run with "Stop"; only
  // kAwaitingBoot ignores it.
  ArmStepTimer(5000);
}

bool DownLoadBLE::SendBlock(int index) {
  std::string block;
  ReadBlockHexWithCrc(m_strFirmwarePath, m_llFileSize, block, static_cast<long long>(index) * 256);
  CString command;
  command.Format(L"AT+BLEBIN=1,%d,%s", index + 1, Wide(block).GetString());
  return Send(command, true);
}

// Ends nothing itself: the tick 200 ms later finds kFailed, and UpgradedTimerStep then closes the
// port and finishes the run.
void DownLoadBLE::FailAfter200() {
  ArmStepTimer(200);
  m_nState = kFailed;
}

void DownLoadBLE::FailWith(const CString& message) {
  m_nState = kFailed;
  SetStatus(message, kYellow);
  ArmStepTimer(200);
  m_btnStart.EnableWindow(TRUE);
}

// Keeps the whole reply in m_strBleVersion, not just the value shown, because CheckModel splits it
// at ':' later. A text that names BLE without "VERSION:" still moves on to the sub-edition query.
void DownLoadBLE::HandleVersion(const std::string& text) {
  InsertRow(L"BLE Version", L"Done", Wide(text));
  AdvanceRow();
  if (Has(text, "VERSION:")) {
    m_editVersion.SetWindowText(ValueAfter(text, "VERSION:"));
    m_strBleVersion = Wide(text);
  }
  m_nState = kAskingSubEdition;
  InsertRow(L"Firmware Version", L"Doing", L"");
  AdvanceRow();
  if (!Send(L"AT+CSUB", true)) m_nState = kFailed;
}

// Compares what the device reported with the file name up to its first underscore: "AB_1.gbl"
// gives "AB", and a name without one is used whole. From a version text "VERSION:X1:2" the field
// "X1" is taken. The blocks are announced only if neither refusal applies.
void DownLoadBLE::CheckModel() {
  const CString name = FileNameOf(m_strFirmwarePath);
  const int underscore = name.Find(L'_');
  const std::string fileToken = CStringToStdString(underscore < 0 ? name : name.Left(underscore));
  // The second field of the version text split at ':' (empty without one).
  std::string versionToken;
  const std::string version = CStringToStdString(m_strBleVersion);
  const size_t colon = version.find(':');
  if (colon != std::string::npos) {
    const size_t next = version.find(':', colon + 1);
    versionToken = version.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
  }
  const atupgrade::ModelVerdict verdict =
      atupgrade::CheckModel(m_szSubEdition, fileToken, versionToken, atupgrade::ModelList::Ble);
  if (verdict == atupgrade::ModelVerdict::RefusedSilently) {
    FailAfter200();
    return;
  }
  if (verdict == atupgrade::ModelVerdict::Refused) {
    FailWith(L"Upgrade file not support");
    return;
  }
  m_nState = kAnnounced;
  if (Send(Format(L"AT+BLEBIN=0,%d", m_nBlockCount), false)) {
    SetStatus(L"Send firmware to device", kGreen);
    InsertRow(L"Notice to begin", L"Doing", Format(L"Data: %d", m_nBlockCount));
    AdvanceRow();
  } else {
    FailAfter200();
  }
}

void DownLoadBLE::HandleReply(const char* reply) {
  const std::string text(reply);
  switch (m_nState) {
    case kWaking: WakeReply(text); break;
    case kAwaitingBoot: BootReply(text); break;
    case kAskingVersionAfterBoot:  // the version asked after the boot report is taken as on the ordinary path
    case kAskingBleVersion: VersionReply(text); break;
    case kAskingSubEdition: SubEditionReply(text); break;
    case kSleepOff:
      if (Has(text, "OK")) CheckModel();
      break;
    case kAnnounced: AnnounceReply(text); break;
    case kSendingBlocks: BlockReply(text); break;
    case kUpgrading: UpgradeReply(text); break;
    case kUpdated:
      // A reply may start the version check before the one-second tick does. If the send fails,
      // the tick 500 ms later finds kAskingVersion and reopens the port.
      if (Send(L"AT+BLUENRG=17", true))
        InsertRow(L"Upgraded", L"Doing", L"Upgrade");
      else
        ArmStepTimer(500);
      m_nState = kAskingVersion;
      break;
    case kAskingVersion: CheckReply(text); break;
    default:  // 15, 16 and a state without a step
      ClosingReply(false);
      break;
  }
}

void DownLoadBLE::WakeReply(const std::string& text) {
  if (!Has(text, "OK")) return;
  InsertRow(L"Wake up device", L"Done", L"Wake up success");
  AdvanceRow();
  // For these files no command is sent; the run waits until the device itself reports "MUPD
  // READY". The search covers the whole path, folders included.
  if (m_strFirmwarePath.Find(L"PB218WKT") >= 0) {
    m_nState = kAwaitingBoot;
    return;
  }
  // The BLE chip is given a second to come up; replies wait meanwhile.
  if (Send(L"AT+BLUENRG=1", true))
    PauseThen(1000, [this] { AskVersion(); });
  else
    AskVersion();
}

void DownLoadBLE::AskVersion() {
  // The run may have ended during the pause before this call, and then nothing more may be sent.
  if (m_nState != kWaking) return;
  m_nState = kAskingBleVersion;
  if (Send(L"AT+BLUENRG=17", true)) {
    InsertRow(L"BLE Version", L"Doing", L"Read Version");
    AdvanceRow();
  } else {
    m_nState = kFailed;
  }
}

void DownLoadBLE::BootReply(const std::string& text) {
  if (!Has(text, "MUPD READY")) return;
  m_nState = kAskingVersionAfterBoot;
  InsertRow(L"Check Device Status", L"Done", L"Device status ready");
  AdvanceRow();
  if (Send(L"AT+BLUENRG=17", true)) {
    InsertRow(L"MCU Version", L"Doing", L"Read Version");
    AdvanceRow();
  } else {
    m_nState = kFailed;
  }
}

void DownLoadBLE::VersionReply(const std::string& text) {
  if (Has(text, "ble") || Has(text, "BLE") || Has(text, "BLe") || Has(text, "Ble") || Has(text, "VERSION:"))
    HandleVersion(text);
}

void DownLoadBLE::SubEditionReply(const std::string& text) {
  if (Has(text, "ble") || Has(text, "BlE") || Has(text, "BLe") || Has(text, "Ble")) {
    ShowVersion(L"VERSION:", text, m_strBleVersion);
  } else if (Has(text, "R")) {
    TakeSubEdition(text, m_szSubEdition);
    if (Send(L"AT+ESLP=0", true))
      m_nState = kSleepOff;
    else
      FailAfter200();
  }
}

void DownLoadBLE::AnnounceReply(const std::string& text) {
  if (Has(text, "Ready OK")) {
    InsertRow(L"Notice to begin", L"Done", Wide(text));
    AdvanceRow();
    m_nState = kSendingBlocks;
    // An empty file has no block to send, so only the state has moved on.
    if (m_nBlockCount <= 0) return;
    if (SendBlock(0)) {
      m_progress.SetRange32(0, m_nBlockCount & 0xFFFF);  // a 16-bit range
      m_progress.SetStep(1);
    } else {
      FailAfter200();
    }
  } else if (Has(text, "ERROR")) {
    m_nState = kFailed;
    SetStatus(L"Upgrade file not support", kYellow);
    m_btnStart.EnableWindow(TRUE);
  }
}

// The confirmation must name the block in flight: with m_nBlockIndex 0 it is "+BLEBIN:Line1 OK".
// The blank before OK keeps Line1 from matching Line12, and a confirmation for another line does
// not advance the index.
void DownLoadBLE::BlockReply(const std::string& text) {
  CStringA ack;
  ack.Format("+BLEBIN:Line%d OK", m_nBlockIndex + 1);
  if (Has(text, ack.GetString())) {
    ++m_nBlockIndex;
    // Returns before the timer is killed, so the five seconds armed with the last block also limit
    // the wait for the closing report.
    if (m_nBlockIndex >= m_nBlockCount) return;  // "Download OK" is to follow
    KillStepTimer();
    PauseThen(40, [this] { SendNextBlock(); });
  } else if (Has(text, "Download OK")) {
    DownloadDone(text);
  } else if (Has(text, "Error") || Has(text, "ERROR")) {
    // A refusal counts only while blocks remain; after the last confirmation it names none.
    if (m_nBlockIndex < m_nBlockCount) BlockRefused();
  } else if (Has(text, "Failed")) {
    FailWith(L"Upgrade file error!");
  }
}

void DownLoadBLE::SendNextBlock() {
  // A failure or the end of the run during the 40 ms pause makes this block obsolete.
  if (m_nState != kSendingBlocks) return;
  if (SendBlock(m_nBlockIndex)) {
    ArmStepTimer(5000);
    ReplaceRow(L"Send data", L"Doing", Format(L"Line: %d", m_nBlockIndex + 1));
    m_progress.SetPos(m_nBlockIndex + 1);
  } else {
    FailWith(L"Send Fail");
  }
}

// Advances first so that the "Done" row does not take the place of the last line count. The bar
// changes from blocks to percent here, and the "Upgrading" row stays current so that UpgradeReply
// can rewrite it.
void DownLoadBLE::DownloadDone(const std::string& text) {
  AdvanceRow();
  InsertRow(L"Send data", L"Done", Wide(text));
  m_progress.SetPos(0);
  m_nState = kUpgrading;
  m_progress.SetRange32(0, 100);
  m_progress.SetStep(1);
  if (!StartUpgrading(L"AT+BLEBIN=2", false)) FailWith(L"Send Fail");
}

// Up to 50 resends are allowed, shared by the whole run. The step timer is not armed again, so
// resends do not extend the time the block was given.
void DownLoadBLE::BlockRefused() {
  if (m_nLineResends < 50 && SendBlock(m_nBlockIndex)) {
    ++m_nLineResends;
    CString row;
    row.Format(L"Line: {%d} Resend data {%d} times", m_nBlockIndex + 1, m_nLineResends);
    ReplaceRow(L"Send data", L"Doing", row);
    m_progress.SetPos(m_nBlockIndex + 1);
  } else {
    FailWith(L"Send Fail");
  }
}

void DownLoadBLE::UpgradeReply(const std::string& text) {
  // A plain OK acknowledges the start command and gives the device five seconds to show progress.
  // "Update OK" passes here too, but its own branch then sets one second.
  if (Has(text, "OK") && !Has(text, "Transmitted[")) ArmStepTimer(5000);
  if (Has(text, "OK") && Has(text, "Transmitted[")) {
    ReplaceRow(L"Upgrading", L"Done", Wide(text));
  } else if (Has(text, "+BLEBIN:Update OK")) {
    m_nState = kUpdated;
    ArmStepTimer(1000);
  } else if (Has(text, "Transmitted")) {
    // While progress is reported the tick is not wanted, as it would send the start command again.
    KillStepTimer();
    ReplaceRow(L"Upgrading", L"Doing", Wide(text));
    const int percent = TransmittedPercent(text);
    if (percent >= 0) m_progress.SetPos(percent);
  } else if (Has(text, "Error") || Has(text, "+BLEBIN:Update Failed")) {
    FailWith(L"Upgrade Fail");
  }
}

// The version and its OK may come in one report or in two. An OK counts only together with the
// version or after it; the version text alone just sets m_bVersionSeen. Both flags are cleared
// when the check is complete.
void DownLoadBLE::CheckReply(const std::string& text) {
  if (Has(text, "BLE") || Has(text, "Ble") || Has(text, "blE") || Has(text, "BLe") || Has(text, "VERSION:")) {
    AdvanceRow();
    InsertRow(L"Upgraded", L"Done", L"Check BLE");
    if (Has(text, "VERSION:")) m_editVersion.SetWindowText(ValueAfter(text, "VERSION:"));
    m_bVersionSeen = true;
    if (Has(text, "OK")) {
      m_bVersionSeen = m_bOkSeen = false;
      m_nState = kVersionAnswered;
    }
  } else if (Has(text, "OK")) {
    m_bOkSeen = true;
    if (m_bVersionSeen) {
      m_bVersionSeen = m_bOkSeen = false;
      AdvanceRow();
      InsertRow(L"Upgraded", L"Done", L"Upgrade successful");
      m_nState = kVersionAnswered;
    }
  } else if (!m_bOkSeen && Has(text, "RDY")) {
    InsertRow(L"Wait for boot", L"Done", L"Boot up");
    AdvanceRow();
  }
}

void DownLoadBLE::TimerStep() {
  switch (m_nState) {
    case kAwaitingBoot:
      break;
    case kAnnounced: {
      // The old count is tested, so 0 to 3 pass: four repeats 200 ms apart, and the fifth tick
      // ends the run.
      const int before = m_nCmdResends++;
      if (before < 4 && Send(Format(L"AT+BLEBIN=0,%d", m_nBlockCount), false))
        ArmStepTimer(200);
      else
        FinishRun(false, L"Send timeout");
      break;
    }
    case kSendingBlocks:
      FinishRun(false, L"Send timeout");
      break;
    case kUpgrading:
      // The tick has cancelled the timer, so this is sent once; the device's OK arms it again in
      // UpgradeReply.
      Send(L"AT+BLEBIN=2", true);
      break;
    default:
      UpgradedTimerStep({L"AT+BLUENRG=17", true, false, L"AT+MCUCMD=14", false, false, 300});
      break;
  }
}
