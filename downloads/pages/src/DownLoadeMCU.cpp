/*
 * Runs a firmware upgrade of an MCU as a conversation of AT commands, driven by m_nState. StartRun
 * loads the file's lines, opens the port and sends the first command; from then on HandleReply
 * gives each reply to the handler of the current state, which checks it, moves the state on and
 * sends the next command. TimerStep deals with silence by repeating a command or ending the run.
 * File lines go out one at a time, each after the acknowledgement of the one before. The state is
 * set before its command is sent, so that a quick reply finds the right handler.
 */
#include "pages/DownLoadeMCU.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/dialogres.h"
#include "platform/paths.h"
#include "util/commonutil.h"

using namespace platform::ui;

namespace {

// The values fill Frame by position, so their order must follow that struct. The dialog template
// and the page's constructor both take this object, which keeps their control ids in step.
const CAtUpgradePage::Frame kFrame = {
    IDC_MCU_COMBO_COM, IDC_MCU_COMBO_BAUD, IDC_MCU_EDIT_IMAGE, IDC_MCU_BUTTON_LOAD, IDC_MCU_EDIT_VERSION,
    IDC_MCU_STATUS, IDC_MCU_BUTTON_START, IDC_MCU_LIST, IDC_MCU_PROGRESS, IDC_MCU_EDIT_ELAPSED,
    L"ComPort", L"Baudrate", L"MCU", L"Download file(*.gbl;*.bin;*.srec)|*.gbl;*.bin;*.srec||",
    true};

const DialogResource kPage(AtVersionPageTemplate(IDD_DOWNLOAD_MCU, kFrame));

// The text up to its first underscore (the whole text without one).
CString UpToUnderscore(const CString& text) {
  // Find gives -1 without an underscore, but 0 for a leading one: "AB12_V3" becomes "AB12", and
  // "_V3" becomes an empty text.
  const int cut = text.Find(L'_');
  return cut < 0 ? text : text.Left(cut);
}

}  // namespace

BEGIN_MESSAGE_MAP(DownLoadeMCU, CAtUpgradePage)
  AT_UPGRADE_PAGE_MESSAGES(IDC_MCU_COMBO_COM, IDC_MCU_BUTTON_LOAD, IDC_MCU_BUTTON_START)
END_MESSAGE_MAP()

DownLoadeMCU::DownLoadeMCU(CWnd* pParent) : CAtUpgradePage(IDD_DOWNLOAD_MCU, kFrame, pParent) {}

// ShutDown() has to run in this body: once it ends, m_lines is destroyed and virtual calls reach
// the base class's versions.
DownLoadeMCU::~DownLoadeMCU() { ShutDown(); }

void DownLoadeMCU::ClearRunLists() { m_lines.clear(); }

// The resend limits in TimerStep and LineRefused count from these zeros; without the reset a run
// would start with the resends of the previous one already used up.
void DownLoadeMCU::ResetRunCounters() {
  m_bPortOpen = 0;
  m_nWakeResends = 0;
  m_nModeResends = 0;
  m_nStartResends = 0;
  m_nLineResends = 0;
  m_nLineIndex = 0;
}

long long DownLoadeMCU::ProgressMark() const {
  return (static_cast<long long>(m_nLineIndex) << 20) | const_cast<CProgressCtrl&>(m_progress).GetPos();
}

CString DownLoadeMCU::StateTimeoutText(int state) const {
  switch (state) {
    case kWaking: return TimeoutText(L"Wake up", state);
    case kEchoing: return TimeoutText(L"Echo", state);
    case kAwaitingBanner: return TimeoutText(L"Upgrade mode", state);
    case kAskingMcuVersion: return TimeoutText(L"MCU version", state);
    case kAskingSubEdition: return TimeoutText(L"Firmware version", state);
    case kSleepOff: return TimeoutText(L"Sleep off", state);
    case kAnnounced: return TimeoutText(L"Notice to begin", state);
    case kSendingLines: return TimeoutText(L"Send data", state);
    case kUpgrading: return TimeoutText(L"Upgrading", state);
    case kUpdated: return TimeoutText(L"Update done", state);
    case kAskingVersion: return TimeoutText(L"Restart", state);
    case kVersionAnswered: return TimeoutText(L"Check MCU", state);
    default: return TimeoutText(L"Run", state);
  }
}

void DownLoadeMCU::StartRun(const CString& fileName) {
  m_nLineIndex = 0;
  // The test is case-sensitive and comes before the page or the port is touched, so a refused file
  // leaves the Start button enabled and the state as it was.
  if (fileName.Find(L".srec") < 0) {
    MessageBox(L"The file Error!");
    return;
  }
  m_lines = ReadTextLines(m_strFirmwarePath);
  m_editVersion.SetWindowText(L"");
  m_btnStart.EnableWindow(FALSE);
  m_progress.SetRange32(0, LineCount() & 0xFFFF);  // a 16-bit range
  m_progress.SetStep(1);
  m_nState = kWaking;
  OpenPagePort();
  Send(L"AT+ESLP=0", true);
  ArmStepTimer(2000);
}

// Needs index < m_lines.size(), which the callers check. The device counts lines from 1, so index
// 0 goes out as "AT+MCUBIN=1,1,<text>".
bool DownLoadeMCU::SendLine(unsigned index) {
  CString command;
  command.Format(L"AT+MCUBIN=1,%d,%s", static_cast<int>(index + 1), Wide(m_lines[index]).GetString());
  return Send(command, true);
}

CString DownLoadeMCU::ResendRowText() const {
  CString text;
  text.Format(L"Line: {%d} Resend data {%d} times", static_cast<int>(m_nLineIndex + 1), m_nLineResends);
  return text;
}

void DownLoadeMCU::CheckVersion(const std::string& text) {
  const CString version = Wide(text);
  InsertRow(L"MCU Version", L"Done", version);
  AdvanceRow();
  m_editVersion.SetWindowText(version);
  m_strDeviceVersion = version;
  // The model key comes from the first line of the firmware file and must occur in the device's
  // version reply; otherwise the run stops before any firmware line is sent.
  const std::string key =
      atupgrade::ModelKey(m_lines.empty() ? std::string() : m_lines.front(), atupgrade::HexReading::PairsOnly);
  // A file that names no model (an empty key) fits no device.
  if (key.empty() || !Has(text, key.c_str())) {
    SetStatus(L"MCU Version not support", kYellow);
    m_nState = kFailed;
    return;
  }
  m_nState = kAskingSubEdition;
  InsertRow(L"Firmware Version", L"Doing", L"");
  AdvanceRow();
  if (!Send(L"AT+CSUB", true)) m_nState = kFailed;
}

// Compares the sub-edition reply with the leading parts of the file name and of the device
// version, then announces the number of lines to come. A silent refusal ends in kFailed just as
// the other one does, but leaves the status text alone.
void DownLoadeMCU::CheckModel() {
  const std::string fileToken = CStringToStdString(UpToUnderscore(FileNameOf(m_strFirmwarePath)));
  const std::string versionToken = CStringToStdString(UpToUnderscore(m_strDeviceVersion));
  const atupgrade::ModelVerdict verdict =
      atupgrade::CheckModel(m_szSubEdition, fileToken, versionToken, atupgrade::ModelList::Mcu);
  if (verdict == atupgrade::ModelVerdict::RefusedSilently) {
    m_nState = kFailed;
    return;
  }
  if (verdict == atupgrade::ModelVerdict::Refused) {
    m_nState = kFailed;
    SetStatus(L"Upgrade file not support", kYellow);
    return;
  }
  m_nState = kAnnounced;
  if (Send(Format(L"AT+MCUBIN=0,%d", LineCount()), true)) {
    SetStatus(L"Send firmware to device", kGreen);
    InsertRow(L"Notice to begin", L"Doing", Format(L"Data: %d", LineCount()));
    AdvanceRow();
  } else {
    m_nState = kFailed;
  }
}

void DownLoadeMCU::HandleReply(const char* reply) {
  const std::string text(reply);
  switch (m_nState) {
    case kWaking: WakeReply(text); break;
    case kEchoing: EchoReply(text); break;
    case kAwaitingBanner: BannerReply(text); break;
    case kAskingMcuVersion: VersionReply(text); break;
    case kAskingSubEdition: SubEditionReply(text); break;
    case kSleepOff: SleepOffReply(text); break;
    case kAnnounced: AnnounceReply(text); break;
    case kSendingLines: LineReply(text); break;
    case kUpgrading: UpgradeReply(text); break;
    // Any reply in this state triggers the version question. If it can't be sent, the timer is
    // armed so that TimerStep's default branch takes over.
    case kUpdated:
      m_nState = kAskingVersion;
      if (!Send(L"AT+MCUCMD=1", false)) ArmStepTimer(500);
      break;
    case kAskingVersion: RestartReply(text); break;
    default:  // 15, 16 and a state without a step
      ClosingReply(true);
      break;
  }
}

void DownLoadeMCU::WakeReply(const std::string& text) {
  if (!Has(text, "OK")) return;
  m_nState = kEchoing;
  InsertRow(L"Wake up device", L"Done", L"Wake up success");
  AdvanceRow();
  if (!Send(L"ATE1", true)) m_nState = kFailed;
}

void DownLoadeMCU::EchoReply(const std::string& text) {
  if (!Has(text, "OK")) return;
  InsertRow(L"Wake up device", L"Done", L"Wake up success");
  AdvanceRow();
  // The whole path is searched, folders included. Files with this mark wait for "MUPD READY", and
  // TimerStep sends the command for that state; the others go straight to the version question.
  if (m_strFirmwarePath.Find(L"PB218WKT") >= 0)
    m_nState = kAwaitingBanner;
  else
    AskVersion(L"Done");
}

void DownLoadeMCU::BannerReply(const std::string& text) {
  if (!Has(text, "MUPD READY")) return;
  InsertRow(L"Check Device Status", L"Done", L"Device status ready");
  AdvanceRow();
  AskVersion(L"Doing");
}

void DownLoadeMCU::AskVersion(const wchar_t* rowState) {
  m_nState = kAskingMcuVersion;
  if (Send(L"AT+MCUCMD=16", true)) {
    InsertRow(L"MCU Version", rowState, L"Read Version");
    AdvanceRow();
  } else {
    m_nState = kFailed;
  }
}

// A reply without either spelling, such as a bare "OK", is ignored and the state goes on waiting.
void DownLoadeMCU::VersionReply(const std::string& text) {
  if (Has(text, "Mcu_") || Has(text, "MCU_")) CheckVersion(text);
}

void DownLoadeMCU::SubEditionReply(const std::string& text) {
  // This test must come first: "MCUR" and "McuR" also contain the "R" that marks a sub-edition, so
  // a late version reply would otherwise be stored as one.
  if (Has(text, "Mcuv") || Has(text, "Mcub") || Has(text, "MCUR") || Has(text, "McuR")) {
    ShowVersion(L"MCU Version", text, m_strDeviceVersion);  // a late version reply
  } else if (Has(text, "R")) {
    TakeSubEdition(text, m_szSubEdition);
    m_nState = kSleepOff;
    if (!Send(L"AT+ESLP=0", true)) {
      m_nState = kFailed;
      ArmStepTimer(200);
    }
  }
}

void DownLoadeMCU::SleepOffReply(const std::string& text) {
  if (Has(text, "OK")) CheckModel();
}

void DownLoadeMCU::AnnounceReply(const std::string& text) {
  if (Has(text, "Ready OK")) {
    InsertRow(L"Notice to begin", L"Done", Wide(text));
    AdvanceRow();
    m_nState = kSendingLines;
    // Keeps SendLine(0) from reading an empty vector.
    if (m_lines.empty()) return;
    if (SendLine(0))
      InsertRow(L"Send data", L"Doing", L"Line: 1");
    else
      m_nState = kFailed;
  } else if (Has(text, "ERROR")) {
    m_nState = kFailed;
    SetStatus(L"AT+MCUBIN Not Support");
  }
}

void DownLoadeMCU::LineReply(const std::string& text) {
  const unsigned count = static_cast<unsigned>(m_lines.size());
  if (m_nLineIndex < count && atupgrade::IsLineAck(text, m_nLineIndex + 1)) {
    ++m_nLineIndex;
    if (m_nLineIndex >= count) return;  // "Download OK" is to follow
    // Stopped for the pause so that TimerStep can't resend the next line before SendNextLine sends
    // it; SendNextLine arms the timer again.
    KillStepTimer();
    PauseThen(10, [this] { SendNextLine(); });
  } else if (Has(text, "Download OK")) {
    DownloadDone(text);
  } else if (Has(text, "Error")) {
    if (m_nLineIndex < count) LineRefused();
  } else if (Has(text, "Failed")) {
    SetStatus(L"Upgrade file error!");
    m_nState = kFailed;
    m_btnStart.EnableWindow(TRUE);
  }
}

void DownLoadeMCU::SendNextLine() {
  // The state may have changed during the pause, for instance after a "Failed" reply, and then no
  // further line may go out.
  if (m_nState != kSendingLines) return;
  if (SendLine(m_nLineIndex)) {
    ArmStepTimer(5000);
    ReplaceRow(L"Send data", L"Doing", Format(L"Line: %d", static_cast<int>(m_nLineIndex + 1)));
    m_progress.SetPos(static_cast<int>(m_nLineIndex + 1));
  } else {
    SendFail();
  }
}

void DownLoadeMCU::DownloadDone(const std::string& text) {
  AdvanceRow();
  InsertRow(L"Send data", L"Done", Wide(text));
  // The bar starts again from zero because UpgradeReply uses it for the lines the device reports
  // as updated.
  m_progress.SetPos(0);
  m_nState = kUpgrading;
  KillStepTimer();
  if (!StartUpgrading(L"AT+MCUBIN=2", true)) SendFail();
}

void DownLoadeMCU::LineRefused() {
  // The limit of 50 is shared with TimerStep's resends and isn't restarted when a line is
  // acknowledged, so it covers the whole file.
  if (m_nLineResends < 50 && SendLine(m_nLineIndex)) {
    ++m_nLineResends;
    InsertRow(L"Send data", L"Doing", ResendRowText());
  } else {
    SendFail();
  }
}

void DownLoadeMCU::SendFail() {
  m_nState = kFailed;
  SetStatus(L"Send Fail");
  m_btnStart.EnableWindow(TRUE);
}

void DownLoadeMCU::UpgradeReply(const std::string& text) {
  CStringA last;
  last.Format("+MCUBIN:Updated Line%d", LineCount());
  // The last line is tested before the general "Updated Line" case, which would match it too. The
  // state stays kUpgrading here; "+MCUBIN:Update OK" is what moves it on.
  if (Has(text, "OK") && Has(text, last.GetString())) {
    KillStepTimer();
    ReplaceRow(L"Upgrading", L"Done", Wide(text));
  } else if (Has(text, "+MCUBIN:Update OK")) {
    m_nState = kUpdated;
    ArmStepTimer(1000);
  } else if (Has(text, "+MCUBIN:Updated Line") && Has(text, "OK")) {
    KillStepTimer();
    ReplaceRow(L"Upgrading", L"Doing", Wide(text));
    // Gathers the digits of the whole reply: "+MCUBIN:Updated Line37 OK" gives 37. Nine digits at
    // most are converted, so the value fits an int.
    std::string digits;
    for (char c : text)
      if (c >= '0' && c <= '9') digits.push_back(c);
    m_progress.SetPos(digits.empty() ? 0 : static_cast<int>(std::strtol(digits.substr(0, 9).c_str(), nullptr, 10)));
  } else if (Has(text, "Error") || Has(text, "+MCUBIN:Update Failed")) {
    SetStatus(L"Upgrade Fail");
    m_nState = kFailed;
    m_btnStart.EnableWindow(TRUE);
    ArmStepTimer(3000);
  }
}

void DownLoadeMCU::RestartReply(const std::string& text) {
  if (Has(text, "Mcuv") || Has(text, "Mcub") || Has(text, "MCUR") || Has(text, "McuR") || Has(text, "OK")) {
    AdvanceRow();
    InsertRow(L"Upgraded", L"Done", L"Check MCU");
    m_nState = kVersionAnswered;
  } else if (Has(text, "RDY")) {
    // A boot message only adds a row; the state keeps waiting for the version or an "OK".
    InsertRow(L"Wait for boot", L"Done", L"Boot up");
    AdvanceRow();
  }
}

void DownLoadeMCU::TimerStep() {
  const unsigned count = static_cast<unsigned>(m_lines.size());
  switch (m_nState) {
    case kWaking:
    case kAwaitingBanner: {
      const bool waking = m_nState == kWaking;
      // A reference, so that the increment below lands in the member. The break after a successful
      // send skips FinishRun, which is reached when the 100 resends are used up or a send fails.
      int& counter = waking ? m_nWakeResends : m_nModeResends;
      const CString command = waking ? L"AT+ESLP=0" : L"AT+MCUCMD=98";
      const CString failure = waking ? L"Wakeup fail" : L"Send timeout";
      if (counter < 100) {
        ++counter;
        if (Send(command, true)) {
          ReplaceRow(L"Wake up device", L"Doing", Format(L"Send %d times", counter));
          ArmStepTimer(200);
          break;
        }
      }
      FinishRun(false, failure);
      break;
    }
    case kAnnounced:
      if (m_nStartResends < 4) {
        ++m_nStartResends;
        if (Send(Format(L"AT+MCUBIN=0,%d", LineCount()), true)) {
          ArmStepTimer(200);
          break;
        }
      }
      FinishRun(false, L"Send timeout");
      break;
    case kSendingLines:
      if (m_nLineIndex < count) {
        // With the resends used up this step does nothing and keeps the state, unlike LineRefused,
        // which ends in SendFail.
        if (m_nLineResends < 50 && SendLine(m_nLineIndex)) {
          ++m_nLineResends;
          InsertRow(L"Send data", L"Doing", ResendRowText());
        }
      } else {
        FinishRun(false, L"Send timeout");
      }
      break;
    case kUpgrading:
      Send(L"AT+MCUBIN=2", true);
      break;
    default:
      // Serves the states after the upgrade and also kFailed, for which some handlers arm the
      // timer.
      UpgradedTimerStep({L"AT+MCUCMD=1", true, true, L"AT+MCUCMD=1", true, true, 500});
      break;
  }
}
