/*
 * Upgrades a device's CAN firmware over AT commands, sending the data lines of a .frm file one by
 * one. StartRun sorts the file into serial line, version line and data lines; HandleReply then
 * walks m_nState from waking the device through a serial check, upgrade mode, line transfer and
 * update to a final comparison of versions. Each step sends the next command, and the step timer
 * ends a wait that lasts too long or repeats a query. m_nLineIndex is the line awaiting
 * confirmation, and m_dataLines must not change while lines are sent.
 */
#include "pages/DownLoadeCAN.h"

#include <algorithm>

#include "platform/dialogres.h"
#include "platform/paths.h"
#include "util/commonutil.h"

using namespace platform::ui;

namespace {

// Shares the config group with the other pages but has its own layout below it, because the file's
// version and serial are shown beside the device's.
DialogTemplate PageTemplate() {
  DialogTemplate d;
  d.id = IDD_DOWNLOAD_CAN;
  d.cx = 574;
  d.cy = 334;
  d.face = L"MS Shell Dlg";
  d.pointSize = 9;
  d.style = WS_CHILD | DS_SETFONT | DS_FIXEDSYS;
  d.controls = AtPageConfigControls(IDC_CAN_COMBO_COM, IDC_CAN_COMBO_BAUD, IDC_CAN_EDIT_IMAGE, IDC_CAN_BUTTON_LOAD);
  const std::vector<ControlTemplate> own = {
      rc::Hidden(rc::CText(L"", IDC_CAN_HINT, 230, 17, 228, 14, SS_CENTER | SS_CENTERIMAGE)),
      rc::LText(L"File Ver:", IDC_STATIC, 16, 66, 44, 8),
      rc::EditText(IDC_CAN_EDIT_FILE_VER, 62, 64, 200, 14, ES_AUTOHSCROLL | ES_READONLY),
      rc::LText(L"File SN:", IDC_STATIC, 272, 66, 40, 8),
      rc::EditText(IDC_CAN_EDIT_FILE_SN, 316, 64, 246, 14, ES_AUTOHSCROLL | ES_READONLY),
      rc::LText(L"Current Ver:", IDC_STATIC, 16, 84, 44, 8),
      rc::EditText(IDC_CAN_EDIT_VERSION, 62, 82, 200, 14, ES_AUTOHSCROLL | ES_READONLY),
      rc::LText(L"Current SN:", IDC_STATIC, 272, 84, 40, 8),
      rc::EditText(IDC_CAN_EDIT_SN, 316, 82, 246, 14, ES_AUTOHSCROLL | ES_READONLY),
      rc::CText(L"", IDC_CAN_STATUS, 7, 101, 455, 28, SS_CENTER | SS_CENTERIMAGE),
      rc::PushButton(L"Start", IDC_CAN_BUTTON_START, 470, 101, 88, 28),
      rc::GroupBox(L"Process", IDC_STATIC, 7, 133, 560, 165),
      rc::ListView(IDC_CAN_LIST, 13, 144, 548, 148, LVS_REPORT | WS_BORDER | WS_TABSTOP),
      rc::Progress(IDC_CAN_PROGRESS, 7, 303, 510, 14, WS_BORDER),
      rc::EditText(IDC_CAN_EDIT_ELAPSED, 522, 303, 45, 14, ES_AUTOHSCROLL | ES_READONLY),
  };
  d.controls.insert(d.controls.end(), own.begin(), own.end());
  return d;
}

const DialogResource kPage(PageTemplate());

const CAtUpgradePage::Frame kFrame = {
    IDC_CAN_COMBO_COM, IDC_CAN_COMBO_BAUD, IDC_CAN_EDIT_IMAGE, IDC_CAN_BUTTON_LOAD, IDC_CAN_EDIT_VERSION,
    IDC_CAN_STATUS, IDC_CAN_BUTTON_START, IDC_CAN_LIST, IDC_CAN_PROGRESS, IDC_CAN_EDIT_ELAPSED,
    L"ComPortcan", L"Baudratecan", L"CAN", L"Download file(*.frm)|*.frm||",
    false};

}  // namespace

BEGIN_MESSAGE_MAP(DownLoadeCAN, CAtUpgradePage)
  AT_UPGRADE_PAGE_MESSAGES(IDC_CAN_COMBO_COM, IDC_CAN_BUTTON_LOAD, IDC_CAN_BUTTON_START)
END_MESSAGE_MAP()

DownLoadeCAN::DownLoadeCAN(CWnd* pParent) : CAtUpgradePage(IDD_DOWNLOAD_CAN, kFrame, pParent) {}

// Must run before the base destructor, since queued reports call overrides of this class.
DownLoadeCAN::~DownLoadeCAN() { ShutDown(); }

// The text members mirror read-only fields. The Start handler's UpdateData(TRUE) copies the fields
// back into them, so code that sets a field directly must set its member as well.
void DownLoadeCAN::DoDataExchange(CDataExchange* pDX) {
  CAtUpgradePage::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_CAN_HINT, m_stHint);
  DDX_Text(pDX, IDC_CAN_EDIT_FILE_SN, m_strSnLine);
  DDX_Text(pDX, IDC_CAN_EDIT_FILE_VER, m_strVersionLine);
  DDX_Text(pDX, IDC_CAN_EDIT_VERSION, m_strCurrentVersion);
  DDX_Text(pDX, IDC_CAN_EDIT_SN, m_strCurrentSn);
}

// The base call comes first because it creates m_fontElapsed, which the hint also uses.
void DownLoadeCAN::SetPageFonts() {
  CAtUpgradePage::SetPageFonts();
  m_stHint.SetFont(&m_fontElapsed);
  m_stHint.SetWindowText(L"  Enable the CAN function before upgrading!");
  m_stHint.SetBkColor(kYellow);
}

// Opening the port also sends the wake command, so StartRun sends none of its own. The result
// tells whether the port opened, not whether the command went out.
BOOL DownLoadeCAN::OpenPagePort() {
  const BOOL open = CAtUpgradePage::OpenPagePort();
  Send(L"AT+ESLP=0", true);
  return open;
}

// The Start handler calls this before StartRun, which appends to the list and would otherwise add
// a second file to the first.
void DownLoadeCAN::ClearRunLists() { m_dataLines.clear(); }

void DownLoadeCAN::ResetRunCounters() {
  m_nLineIndex = 0;
  // Each run has its own 50 resends.
  m_nResendCount = 0;
}

long long DownLoadeCAN::ProgressMark() const {
  return (static_cast<long long>(m_nLineIndex) << 20) | const_cast<CProgressCtrl&>(m_progress).GetPos();
}

CString DownLoadeCAN::StateTimeoutText(int state) const {
  switch (state) {
    case kWaking: return TimeoutText(L"Wake up", state);
    case kReadingVersion: return TimeoutText(L"Read CAN version", state);
    case kUpgradeMode: return TimeoutText(L"Upgrade mode", state);
    case kOpening: return TimeoutText(L"CAN open", state);
    case kSendingLines: return TimeoutText(L"Send data", state);
    case kUpgrading: return TimeoutText(L"Upgrading", state);
    case kCheckingVersion: return TimeoutText(L"Version check", state);
    case kChecked: return TimeoutText(L"Finish", state);
    default: return TimeoutText(L"Run", state);
  }
}

void DownLoadeCAN::StartRun(const CString& fileName) {
  m_nResendCount = 0;
  if (fileName.Find(L".frm") >= 0) {
    for (const std::string& line : ReadTextLines(m_strFirmwarePath)) {
      // The first mark that matches decides, so a line holding "D " is never taken as data. A
      // later serial or version line replaces an earlier one, data lines keep their file order,
      // and lines without a mark are dropped.
      if (Has(line, "D "))
        m_strSnLine = Wide(line);
      else if (Has(line, "V "))
        m_strVersionLine = Wide(line);
      else if (Has(line, ":B"))
        m_dataLines.push_back(line);
    }
  }
  m_progress.SetRange32(0, static_cast<int>(m_dataLines.size()) & 0xFFFF);  // a 16-bit range
  m_progress.SetStep(1);
  // Set before the port opens, since opening already sends the command whose OK WakeReply waits
  // for.
  m_nState = kWaking;
  OpenPagePort();
  UpdateData(FALSE);
  m_btnStart.EnableWindow(FALSE);
  m_nLineIndex = 0;
}

// The index counts from 0 and the line number sent from 1. The index must lie inside m_dataLines;
// the callers test this, as OpenReply does for an empty list and LineReply against the count.
bool DownLoadeCAN::SendLine(int index, bool lineEnd) {
  CString command;
  command.Format(L"AT+CANBIN=1,%d,%s", index + 1, Wide(m_dataLines[static_cast<size_t>(index)]).GetString());
  return Send(command, lineEnd);
}

// Arms no timer of its own: a step timer still running finds kFailed and ends the run, or else the
// driver's state watch does.
void DownLoadeCAN::SendFail() {
  m_nState = kFailed;
  SetStatus(L"Send Fail");
  m_btnStart.EnableWindow(TRUE);
}

// Sets the member together with the field, so a later UpdateData does not bring the old version
// back.
CString DownLoadeCAN::TakeVersion(const std::string& text) {
  const CString version = ExtractBetween(Wide(text), L"ver:", L":", L",");
  m_strCurrentVersion = version;
  m_editVersion.SetWindowText(version);
  return version;
}

void DownLoadeCAN::HandleReply(const char* reply) {
  const std::string text(reply);
  switch (m_nState) {
    case kWaking: WakeReply(text); break;
    case kReadingVersion: VersionReply(text); break;
    case kUpgradeMode: UpgradeModeReply(text); break;
    case kOpening: OpenReply(text); break;
    case kSendingLines: LineReply(text); break;
    case kUpgrading: UpgradeReply(text); break;
    case kCheckingVersion:
    case kChecked: CheckReply(text); break;
    default:
      m_nState = kFailed;
      break;
  }
}

void DownLoadeCAN::WakeReply(const std::string& text) {
  if (!Has(text, "OK")) return;
  SetStatus(L"Wake up", kGreen);
  m_nState = kReadingVersion;
  InsertRow(L"Wake up device", L"Done", L"Wake up success");
  AdvanceRow();
  if (!Send(L"AT+CANBIN=0", true)) m_nState = kFailed;
}

// The device's serial must occur in the file's serial line before upgrade mode is requested; this
// ties a file to its device. Reports without the version mark are passed over and the state keeps
// waiting.
void DownLoadeCAN::VersionReply(const std::string& text) {
  if (!Has(text, "[CANBIN_INFO]ver")) return;
  InsertRow(L"Read", L"Doing", L"Read Version");
  AdvanceRow();
  const CString version = TakeVersion(text);
  char sn[65] = {};
  GetValueAfterKey(text.c_str(), "sn:", sn, sizeof sn);
  SetStatus(L"READ CAN VER");
  m_strCurrentSn = Wide(sn);
  GetDlgItem(IDC_CAN_EDIT_SN)->SetWindowText(m_strCurrentSn);
  // An empty serial is handled before the comparison, so it can never count as a match. The query
  // is repeated and the state stays as it is.
  if (sn[0] == 0) {
    if (!Send(L"AT+CANBIN=0", true)) m_nState = kFailed;
  } else if (m_strSnLine.Find(m_strCurrentSn) >= 0) {
    m_stStatus.SetBkColor(kGreen);
    InsertRow(L"READ CAN VER", L"Done", version);
    AdvanceRow();
    m_nState = Send(L"AT+CANBIN=4", true) ? int{kUpgradeMode} : int{kFailed};
  } else {
    // The state remains kReadingVersion on purpose: the tick after 500 ms then ends the run with
    // "Firmware Version NOT Right".
    ArmStepTimer(500);
  }
}

void DownLoadeCAN::UpgradeModeReply(const std::string& text) {
  if (!Has(text, "OK")) return;
  m_nState = kOpening;
  if (Send(L"AT+CANBIN=2", true)) {
    InsertRow(L"CANBIN READY", L"Doing", L"CAN OPEN");
    AdvanceRow();
    // If the device is not ready within five seconds, the tick finds kOpening and the run fails.
    ArmStepTimer(5000);
  } else {
    m_nState = kFailed;
  }
}

void DownLoadeCAN::OpenReply(const std::string& text) {
  if (Has(text, "+CANBIN:Ready OK")) {
    KillStepTimer();
    m_nState = kSendingLines;
    InsertRow(L"CAN OPEN", L"Done", L"OK");
    AdvanceRow();
    // The first line goes out without a step timer, which was killed above; from the second line
    // on SendNextLine arms five seconds for each.
    if (!m_dataLines.empty() && !SendLine(0, true)) m_nState = kFailed;
  } else if (Has(text, "ERROR")) {
    m_nState = kFailed;
    SetStatus(L"Upgrade file not support", kYellow);
    m_btnStart.EnableWindow(TRUE);
  }
}

// The confirmation carries no line number, so each one counts for the line in flight. With three
// lines the index goes 0, 1, 2, and the third confirmation makes it 3, where nothing is left to
// send.
void DownLoadeCAN::LineReply(const std::string& text) {
  const int count = static_cast<int>(m_dataLines.size());
  if (Has(text, "+CANBIN:Update Package OK")) {
    SetStatus(L"Update Package File", kGreen);
    ++m_nLineIndex;
    // The timer of the last line keeps running, so a missing finish report ends as "Send timeout".
    if (m_nLineIndex >= count) return;  // the finish report is to follow
    KillStepTimer();
    SendNextLine();
  } else if (Has(text, "+CANBIN:Update Package Finish")) {
    PackageDone();
  } else if (Has(text, "Error")) {
    // Once the last line is confirmed the index equals the count, and there is no line left to
    // resend.
    if (m_nLineIndex < count) LineRefused();
  } else if (Has(text, "+CANBIN:Update Package Failed")) {
    SetStatus(L"Update file error!");
    m_nState = kFailed;
    m_btnStart.EnableWindow(TRUE);
    ArmStepTimer(500);
  }
}

void DownLoadeCAN::SendNextLine() {
  if (SendLine(m_nLineIndex, true)) {
    ArmStepTimer(5000);
    ReplaceRow(L"Send data", L"Doing", Format(L"Line: %d", m_nLineIndex + 1));
    m_progress.SetPos(m_nLineIndex + 1);
  } else {
    SendFail();
  }
}

// Leaves the last line's step timer running: in kUpgrading its ticks ask for the version instead
// of ending the run.
void DownLoadeCAN::PackageDone() {
  InsertRow(L"Send data", L"Done", L"Finish");
  m_nState = kUpgrading;
  if (!StartUpgrading(L"AT+CANBIN=3", true)) SendFail();
}

// Fifty resends serve the whole run, not one line. The count rises only after a successful send,
// so the first row says 1, and each resend gets a row of its own instead of replacing one.
void DownLoadeCAN::LineRefused() {
  if (m_nResendCount < 50 && SendLine(m_nLineIndex, false)) {
    ++m_nResendCount;
    CString row;
    row.Format(L"Line: {%d} Resend data {%d} times", m_nLineIndex + 1, m_nResendCount);
    InsertRow(L"Send data", L"Doing", row);
  } else {
    SendFail();
  }
}

void DownLoadeCAN::UpgradeReply(const std::string& text) {
  if (Has(text, "+CANBIN:Update Successed")) {
    InsertRow(L"Update", L"Done", L"Successed");
    Send(L"AT+CANBIN=17", true);
    m_nState = kCheckingVersion;
    // If no version report comes within five seconds, the tick sends the query again.
    ArmStepTimer(5000);
  } else if (Has(text, "+CANBIN:Update Failed")) {
    m_nState = kFailed;
    SetStatus(L"Update Fail", kYellow);
    ArmStepTimer(200);
    m_btnStart.EnableWindow(TRUE);
  }
}

// Killing the timer first stops the repeated queries. A wrong version ends the run at once in
// kCheckingVersion, but a later wrong report in kChecked withdraws the pending success by setting
// kFailed before the tick.
void DownLoadeCAN::CheckReply(const std::string& text) {
  if (!Has(text, "[CANBIN_INFO]ver:")) return;
  KillStepTimer();
  const CString version = TakeVersion(text);
  // The update must have brought the file's version (an empty one is none).
  if (!version.IsEmpty() && m_strVersionLine.Find(version) >= 0) {
    AdvanceRow();
    InsertRow(L"Update", L"Done", L"Ckeck ver Success");
    m_nState = kChecked;
    // Success is reported by the tick, half a second later.
    ArmStepTimer(500);
  } else if (m_nState == kCheckingVersion) {
    FinishRun(false, L"Version check fail (state 13)");
  } else {
    ArmStepTimer(500);
    m_nState = kFailed;
  }
}

void DownLoadeCAN::TimerStep() {
  switch (m_nState) {
    case kReadingVersion:
    case kUpgradeMode:
      FinishRun(false, L"Firmware Version NOT Right");
      break;
    case kOpening:
      FinishRun(false, L"Fail");
      break;
    case kSendingLines:
      FinishRun(false, L"Send timeout");
      break;
    case kUpgrading:
    case kCheckingVersion:
      // This page does not cancel the step timer on a tick, so the query repeats at the period
      // last armed until a report changes the state.
      Send(L"AT+CANBIN=17", true);
      break;
    case kChecked:
      FinishRun(true, L"Success");
      break;
    case kFailed:
      FinishRun(false, L"Fail");
      break;
    // A tick while waking or idle does nothing; a device that does not wake is left to the
    // driver's state watch.
    default:
      break;
  }
}
