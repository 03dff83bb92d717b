/*
 * Carries the shared half of a serial firmware-upgrade page: controls, port settings, process
 * list, timers and the steps that close a successful upgrade. Lines from the port's reader thread
 * are queued in m_driver and come back through WM_AT_PAGE_REPLY, so the derived page's HandleReply
 * runs on the window thread and acts on m_nState. The step timer is the other clock of a run, and
 * its ticks go to TimerStep. Start reads the controls and calls the page's StartRun; FinishRun
 * closes the port and returns the page to kIdle. A Frame supplies each page's control ids,
 * settings keys and texts.
 */
#include "pages/AtUpgradePage.h"

#include <cstdio>
#include <cstring>

#include "controls/DailyLog.h"
#include "platform/afxdlgs.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "util/commonutil.h"
#include "util/inifile.h"

// Coordinates are dialog units, and the combo boxes' height of 120 covers the dropped-down list,
// not just the closed field. The page's own controls are appended after these, so these come first
// in the tab order.
std::vector<platform::ui::ControlTemplate> AtPageConfigControls(int idCom, int idBaud, int idImage, int idLoad) {
  namespace rc = platform::ui::rc;
  return {
      rc::GroupBox(L"Config", IDC_STATIC, 7, 4, 560, 56),
      rc::LText(L"COM:", IDC_STATIC, 16, 19, 22, 8),
      rc::ComboBox(idCom, 40, 17, 60, 120),
      rc::LText(L"Baudrate:", IDC_STATIC, 116, 19, 34, 8),
      rc::ComboBox(idBaud, 152, 17, 60, 120),
      rc::LText(L"Image File:", IDC_STATIC, 16, 39, 42, 8),
      rc::EditText(idImage, 60, 37, 402, 14, ES_AUTOHSCROLL | ES_READONLY),
      rc::PushButton(L"Load", idLoad, 470, 33, 88, 22),
  };
}

// Takes its ids from the same Frame that DoDataExchange binds later, so layout and bindings cannot
// drift apart. DS_SETFONT has to stay in the style, or Windows ignores the face and point size.
platform::ui::DialogTemplate AtVersionPageTemplate(UINT dialogId, const CAtUpgradePage::Frame& f) {
  namespace rc = platform::ui::rc;
  platform::ui::DialogTemplate d;
  d.id = dialogId;
  d.cx = 574;
  d.cy = 334;
  d.face = L"MS Shell Dlg";
  d.pointSize = 9;
  d.style = WS_CHILD | DS_SETFONT | DS_FIXEDSYS;
  d.controls = AtPageConfigControls(f.idCom, f.idBaud, f.idImage, f.idLoad);
  const std::vector<platform::ui::ControlTemplate> own = {
      rc::LText(L"Current Ver:", IDC_STATIC, 16, 68, 44, 8),
      rc::EditText(f.idVersion, 62, 66, 400, 14, ES_AUTOHSCROLL | ES_READONLY),
      rc::CText(L"", f.idStatus, 7, 86, 455, 30, SS_CENTER | SS_CENTERIMAGE),
      rc::PushButton(L"Start", f.idStart, 470, 86, 88, 30),
      rc::GroupBox(L"Process", IDC_STATIC, 7, 120, 560, 178),
      rc::ListView(f.idList, 13, 131, 548, 161, LVS_REPORT | WS_BORDER | WS_TABSTOP),
      rc::Progress(f.idProgress, 7, 303, 510, 14, WS_BORDER),
      rc::EditText(f.idElapsed, 522, 303, 45, 14, ES_AUTOHSCROLL | ES_READONLY),
  };
  d.controls.insert(d.controls.end(), own.begin(), own.end());
  return d;
}

BEGIN_MESSAGE_MAP(CAtUpgradePage, CDialogEx)
  ON_WM_TIMER()
  ON_MESSAGE(WM_AT_PAGE_REPLY, &CAtUpgradePage::OnPageReply)
END_MESSAGE_MAP()

CAtUpgradePage::CAtUpgradePage(UINT templateId, const Frame& frame, CWnd* parent)
    : CDialogEx(templateId, parent), m_driver(*this, {WM_AT_PAGE_REPLY, 0, kPauseTimer, kStateTimer}), m_frame(frame) {
  // These functions are the driver's way into the page. HandleReply, ProgressMark and the counters
  // reset by FinishRun are overridden, so a driver call runs derived-page code.
  m_driver.SetSteps({
      [this](const std::string& delivery) { WriteDailyLog(delivery.c_str(), m_frame.logTag); },
      [this](const std::string& report) { HandleReply(report.c_str()); },
      [this] { return m_nState; },
      [this] { return ProgressMark(); },
      // A failed run waiting for its last tick ends as its tick would have ended it.
      [this](int state) { FinishRun(false, state == kFailed ? CString(L"Fail") : StateTimeoutText(state)); },
  });
  // Runs on the reader thread, so it only queues the text; controls and m_nState are touched
  // later, on the window thread.
  m_port.SetLineCallback([this](int*, char* text) { m_driver.Queue(text); });
  wchar_t path[MAX_PATH] = {0};
  GetModuleFileName(nullptr, path, MAX_PATH);
  CString exe(path);
  const int cut = std::max(exe.ReverseFind(L'\\'), exe.ReverseFind(L'/'));
  m_strConfigPath = (cut >= 0 ? exe.Left(cut) : exe) + L"\\Config.ini";
  static const int kRates[] = {4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
  // The combo box offers the first nine entries. The other 55 hold 115200, so an index up to 63
  // from the settings file still gives a defined rate.
  for (int i = 0; i < 64; ++i) m_arrBaudRates[i] = i < 9 ? kRates[i] : 115200;
}

CAtUpgradePage::~CAtUpgradePage() { ShutDown(); }

// Derived destructors call this first, while their overrides and members still exist; otherwise a
// queued report could reach a half-destroyed page. The base destructor calls it again, so both
// steps must bear a second call.
void CAtUpgradePage::ShutDown() {
  // The reader thread queues into this object: it ends before the object does.
  m_port.ClosePort();
  Retire();
}

void CAtUpgradePage::DoDataExchange(CDataExchange* pDX) {
  CDialogEx::DoDataExchange(pDX);
  DDX_Control(pDX, m_frame.idCom, m_cmbCom);
  DDX_Control(pDX, m_frame.idBaud, m_cmbBaud);
  DDX_Control(pDX, m_frame.idImage, m_editImage);
  DDX_Control(pDX, m_frame.idLoad, m_btnLoad);
  DDX_Control(pDX, m_frame.idVersion, m_editVersion);
  DDX_Control(pDX, m_frame.idStatus, m_stStatus);
  DDX_Control(pDX, m_frame.idStart, m_btnStart);
  DDX_Control(pDX, m_frame.idList, m_list);
  DDX_Control(pDX, m_frame.idProgress, m_progress);
  DDX_Control(pDX, m_frame.idElapsed, m_editElapsed);
  // These hold positions in m_arrComPorts and m_arrBaudRates, not a port number or a rate.
  DDX_CBIndex(pDX, m_frame.idCom, m_nComIndex);
  DDX_CBIndex(pDX, m_frame.idBaud, m_nBaudIndex);
}

BOOL CAtUpgradePage::OnInitDialog() {
  CDialogEx::OnInitDialog();
  // The base call ran its data exchange while the combos were still empty, so the saved indexes
  // are loaded now, and each is selected only after its list is filled.
  LoadPortSettings();
  FillComCombo();
  m_cmbCom.SetCurSel(m_nComIndex);
  FillBaudCombo();
  m_cmbBaud.SetCurSel(m_nBaudIndex);
  m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  m_list.InsertColumn(0, L"Name", LVCFMT_LEFT, 150);
  m_list.InsertColumn(1, L"State", LVCFMT_LEFT, 150);
  m_list.InsertColumn(2, L"Value", LVCFMT_LEFT, 286);
  SetPageFonts();
  m_btnStart.EnableWindow(FALSE);
  SetStatus(L"Ready");
  return TRUE;
}

// The fonts are members because a control goes on using the font handle it was given; a local
// CFont would delete it on return.
void CAtUpgradePage::SetPageFonts() {
  m_fontElapsed.CreateFont(16, 5, 0, 0, FW_SEMIBOLD, FALSE, FALSE, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, L"Arial");
  m_editElapsed.SetFont(&m_fontElapsed);
  m_fontBig.CreateFont(30, 0, 0, 0, FW_BOLD, FALSE, FALSE, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, FF_SCRIPT, L"Calibre");
  m_stStatus.SetFont(&m_fontBig);
  m_btnStart.SetFont(&m_fontBig);
  m_btnLoad.SetFont(&m_fontBig);
}

void CAtUpgradePage::LoadPortSettings() {
  int count = 0;
  GetSerialCommPorts(m_arrComPorts, 64, count);
  // Capped at the array's 64 entries, since FillComCombo and OpenPagePort index the array by this
  // count.
  m_nComCount = std::min(count, 64);
  const CIniFile settings(m_strConfigPath);
  m_nComIndex = settings.ReadInt(L"SET", m_frame.comKey, 0);
  // Without a saved value index 5 is taken, which is 115200.
  m_nBaudIndex = settings.ReadInt(L"SET", m_frame.baudKey, 5);
}

void CAtUpgradePage::SavePortSettings() {
  const CIniFile settings(m_strConfigPath);
  CString value;
  value.Format(L"%d", m_nComIndex);
  settings.WriteString(L"SET", m_frame.comKey, value);
  value.Format(L"%d", m_nBaudIndex);
  settings.WriteString(L"SET", m_frame.baudKey, value);
}

void CAtUpgradePage::FillComCombo() {
  m_cmbCom.ResetContent();
  for (int i = 0; i < m_nComCount; ++i) {
    CString text;
    // A USB port is listed as -9. Only the text shown differs; OpenPagePort hands the -9 itself to
    // InitPort.
    if (m_arrComPorts[i] == -9)
      text = L"USB";
    else
      text.Format(L"%d", m_arrComPorts[i]);
    m_cmbCom.AddString(text);
  }
}

void CAtUpgradePage::FillBaudCombo() {
  m_cmbBaud.ResetContent();
  for (int i = 0; i < 9; ++i) {
    CString text;
    text.Format(L"%d", m_arrBaudRates[i]);
    m_cmbBaud.AddString(text);
  }
}

void CAtUpgradePage::OnCbnDropdownCom() {
  // New adapters appear without a restart.
  LoadPortSettings();
  FillComCombo();
  m_cmbCom.SetCurSel(m_nComIndex);
  FillBaudCombo();
  m_cmbBaud.SetCurSel(m_nBaudIndex);
}

void CAtUpgradePage::OnBnClickedLoad() {
  CFileDialog dialog(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST,
                     m_frame.filter, this);
  // Cancelling keeps the earlier path, its text and the state of the Start button.
  if (dialog.DoModal() != IDOK) return;
  m_strFirmwarePath = dialog.GetPathName();
  m_editImage.SetWindowText(m_strFirmwarePath);
  m_btnStart.EnableWindow(TRUE);
}

// UpdateData comes before SavePortSettings so that the indexes now selected are the ones saved,
// and the run lists are emptied before StartRun fills them. The start time is set before the
// elapsed timer, whose ticks count from it.
void CAtUpgradePage::OnBnClickedStart() {
  m_ullStartMs = platform::NowMs();
  UpdateData(TRUE);
  if (m_frame.cancelStepTimerOnTick) KillStepTimer();
  m_nRow = 0;
  ClearRunLists();
  SavePortSettings();
  m_list.DeleteAllItems();
  SetTimer(kElapsedTimer, 1000, nullptr);
  StartRun(FileNameOf(m_strFirmwarePath));
  NoteProgress();
}

// One run may open the port several times, as UpgradedTimerStep does before its version queries,
// so an open port is closed first. A failure is shown to the user and enables Start, but m_nState
// is left to the caller.
BOOL CAtUpgradePage::OpenPagePort() {
  if (m_bPortOpen) m_port.ClosePort();
  // An index that selects nothing names no port (port 0 never opens) and the default rate.
  const int port = m_nComIndex >= 0 && m_nComIndex < m_nComCount ? m_arrComPorts[m_nComIndex] : 0;
  const int rate = m_nBaudIndex >= 0 && m_nBaudIndex < 64 ? m_arrBaudRates[m_nBaudIndex] : 115200;
  m_port.InitPort(port, rate);
  m_bPortOpen = m_port.m_port.Open();
  if (!m_bPortOpen) {
    MessageBox(L"Open COM Error!");
    m_btnStart.EnableWindow(TRUE);
  }
  return m_bPortOpen;
}

bool CAtUpgradePage::Send(const CString& text, bool lineEnd) { return m_port.SendText(text, 0, lineEnd ? 1 : 0); }

void CAtUpgradePage::SetStatus(const CString& text, COLORREF background) {
  SetStatus(text);
  m_stStatus.SetBkColor(background);
}

void CAtUpgradePage::InsertRow(const CString& name, const CString& state, const CString& value) {
  const int row = m_list.InsertItem(m_nRow, name);
  m_list.SetItemText(row, 1, state);
  m_list.SetItemText(row, 2, value);
}

// Rewrites the row at m_nRow, so repeated progress texts share one line as long as the caller does
// not advance between them.
void CAtUpgradePage::ReplaceRow(const CString& name, const CString& state, const CString& value) {
  m_list.DeleteItem(m_nRow);
  InsertRow(name, state, value);
}

// For "C:\fw\a.gbl" the last separator is at 5, so the name starts at 6. Without a separator cut
// is -1 and the whole text is returned.
CString CAtUpgradePage::FileNameOf(const CString& path) {
  const int cut = std::max(path.ReverseFind(L'\\'), path.ReverseFind(L'/'));
  return path.Mid(cut + 1);
}

std::vector<std::string> CAtUpgradePage::ReadTextLines(const CString& path) {
  std::string bytes;
  if (!platform::ReadFileBytes(path, bytes)) return {};
  return TextLines(bytes);
}

// The port closes before the driver ends the run, so the reader thread adds nothing afterwards.
// The step timer is killed too, or a late tick would reach TimerStep with no run going.
void CAtUpgradePage::FinishRun(bool ok, const CString& text) {
  m_port.ClosePort();
  ResetRunCounters();
  KillTimer(kStepTimer);
  KillTimer(kElapsedTimer);
  // What the closed port had still queued belongs to the run that has ended.
  m_driver.EndRun();
  m_nState = kIdle;
  SetStatus(text, ok ? kGreen : kRed);
  m_btnStart.EnableWindow(TRUE);
}

LRESULT CAtUpgradePage::OnPageReply(WPARAM, LPARAM) {
  m_driver.OnMessage();
  return 0;
}

void CAtUpgradePage::OnTimer(UINT_PTR nIDEvent) {
  if (m_driver.OnTimer(nIDEvent)) {
    // the pause or the state watch
  } else if (nIDEvent == kStepTimer) {
    // A Win32 timer fires until it is killed. Cancelling must precede TimerStep, which may arm the
    // timer anew.
    if (m_frame.cancelStepTimerOnTick) KillStepTimer();
    TimerStep();
    NoteProgress();
  } else if (nIDEvent == kElapsedTimer) {
    CString text;
    text.Format(L"%d s", static_cast<int>((platform::NowMs() - m_ullStartMs) / 1000));
    m_editElapsed.SetWindowText(text);
  }
  CDialogEx::OnTimer(nIDEvent);
}

void CAtUpgradePage::ReadBlockHexWithCrc(const CString& path, long long fileSize, std::string& out, long long offset) {
  FILE* f = platform::OpenFile(path, "rb");
  if (!f) {
    std::printf("open error!\n");
    std::fflush(stdout);
    return;
  }
  // At most 256 bytes are read, fewer at the end: a 1000-byte file at offset 768 leaves 232. An
  // offset past the end clamps to 0 and reads nothing. The hex text is made from the bytes fread
  // returned, not from the zero fill.
  const long long left = fileSize - offset;
  const int length = static_cast<int>(std::clamp<long long>(left < 256 ? left : 256, 0, 256));
  BYTE block[256] = {};
  size_t got = 0;
  if (length > 0 && std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0)
    got = std::fread(block, 1, static_cast<size_t>(length), f);
  std::fclose(f);
  out = BlockHexWithCrc(block, got);
}

void CAtUpgradePage::ShowVersion(const wchar_t* name, const std::string& text, CString& version) {
  InsertRow(name, L"Done", Wide(text));
  AdvanceRow();
  m_editVersion.SetWindowText(Wide(text));
  version = Wide(text);
}

// Text without "SubEdition:" leaves the earlier value in place. The array is passed by reference
// so that sizeof gives 65, room for 64 characters and the terminator.
void CAtUpgradePage::TakeSubEdition(const std::string& text, char (&subEdition)[65]) {
  InsertRow(L"Firmware Version", L"Done", Wide(text));
  AdvanceRow();
  if (!Has(text, "SubEdition:")) return;
  std::memset(subEdition, 0, sizeof subEdition);
  GetValueAfterKey(text.c_str(), "SubEdition:", subEdition, sizeof subEdition);
}

// With advanceAfterRow false, m_nRow stays on the new row and a later ReplaceRow overwrites it
// with progress; with true, the next row goes elsewhere. A failed send changes no row, and the
// caller sets the state.
bool CAtUpgradePage::StartUpgrading(const wchar_t* command, bool advanceAfterRow) {
  if (!Send(command, true)) return false;
  SetStatus(L"Upgrading");
  AdvanceRow();
  InsertRow(L"Upgrading", L"Doing", L"Start Upgrade");
  if (advanceAfterRow) AdvanceRow();
  return true;
}

// A further reply after the version was accepted sends the last command at once instead of waiting
// for the tick. No timer is armed here: the tick already pending finds kClosed and reports
// success.
void CAtUpgradePage::ClosingReply(bool lineEnd) {
  if (m_nState == kVersionAnswered) {
    Send(L"AT+MCUCMD=14", lineEnd);
    m_nState = kClosed;
  } else if (m_nState != kClosed) {
    m_nState = kFailed;
  }
}

// Runs the end of an upgrade one tick at a time: kUpdated opens the port and asks the version,
// kVersionAnswered sends the last command, kClosed reports success. Failures only set kFailed and
// still arm the timer, so the next tick ends the run in one place.
void CAtUpgradePage::UpgradedTimerStep(const UpgradedSteps& steps) {
  switch (m_nState) {
    case kUpdated:
      m_nState = kAskingVersion;
      if (OpenPagePort()) {
        if (steps.killStepTimerFirst) KillStepTimer();
        if (Send(steps.check, steps.checkLineEnd))
          InsertRow(L"Upgraded", L"Doing", L"Upgrade");
        else
          m_nState = kFailed;
      } else {
        m_nState = kFailed;
      }
      ArmStepTimer(200);
      break;
    // A tick in this state means no version was accepted yet, so the port is reopened and a query
    // sent again, a second apart, until a reply moves the state on.
    case kAskingVersion:
      if (OpenPagePort()) {
        if (Send(steps.checkAgain, steps.checkAgainLineEnd)) {
          AdvanceRow();
          InsertRow(L"Upgraded", L"Doing", L"Upgrade");
        } else {
          m_nState = kFailed;
        }
      } else {
        m_nState = kFailed;
      }
      ArmStepTimer(1000);
      break;
    case kVersionAnswered:
      Send(L"AT+MCUCMD=14", steps.restartLineEnd);
      m_nState = kClosed;
      ArmStepTimer(steps.restartMs);
      break;
    case kClosed:
      FinishRun(true, L"Success");
      break;
    case kFailed:
      FinishRun(false, L"Fail");
      break;
    default:
      FinishRun(false, L"Stop");
      break;
  }
}
