/*
 * Lets six slots send the loaded firmware file over serial ports of their own, side by side in one
 * dialog. Starting a slot resets its counters, opens the port on a worker thread and reports back
 * by a posted message, which arms the first timer. Port text is queued in the slot's driver and
 * handled one report at a time by the MCU or BLE step; timers drive the same states. Both runs
 * that pass and runs that fail end in FinishSlot. The slots share the file path, the ini file and
 * the list with its row counter.
 */
#include "ostrel/OstrelDlg.h"

#include <algorithm>

#include "controls/DailyLog.h"
#include "platform/afxdlgs.h"
#include "platform/dialogres.h"
#include "platform/paths.h"
#include "StepText.h"
#include "util/commonutil.h"
#include "util/inifile.h"

using namespace platform::ui;
using namespace ostrel;

namespace {

DialogTemplate OstrelTemplate() {
  DialogTemplate d;
  d.id = IDD_OSTREL_DIALOG;
  d.cx = 621;
  d.cy = 327;
  d.face = L"MS Shell Dlg";
  d.pointSize = 9;
  d.caption = L"Ostrel";
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT;
  d.controls = {
      rc::GroupBox(L"Config", IDC_STATIC, 0, 7, 620, 114),
      rc::LText(L"Static", IDC_LOGO, 14, 18, 146, 40),
      rc::PushButton(L"Load", IDC_LOAD, 18, 72, 131, 18),
      rc::PushButton(L"Start ALL", IDC_START_ALL, 17, 98, 131, 18, BS_PUSHBUTTON | WS_TABSTOP),
      rc::LText(L"FileName:", IDC_STATIC, 165, 16, 46, 14),
      rc::Disabled(rc::EditText(IDC_FILE, 217, 16, 374, 14, ES_AUTOHSCROLL | WS_BORDER)),
      rc::ListView(IDC_LIST, 163, 32, 457, 86, LVS_REPORT | WS_BORDER | WS_TABSTOP),
  };
  // The slots' groups; the controls of each stand as in the first one.
  const POINT groups[kSlots] = {{3, 124}, {211, 124}, {416, 124}, {5, 225}, {211, 226}, {416, 225}};
  // Each slot's controls are placed from the corner of its group: the second slot's COM box stands
  // at 211 + 46 = 257, 124 + 7 = 131. The index runs from 0 here, while titles and handlers count
  // slots from 1.
  for (int i = 0; i < kSlots; ++i) {
    const int x = groups[i].x, y = groups[i].y;
    const SlotIds& id = kSlotIds[i];
    CString title;
    title.Format(L"Config %d", i + 1);
    const std::vector<ControlTemplate> slot = {
        rc::GroupBox(title, IDC_STATIC, x, y, 204, i == 3 || i == 4 ? 99 : 100),
        rc::LText(L"COM:", IDC_STATIC, x + 22, y + 10, 17, 12),
        rc::ComboBox(id.com, x + 46, y + 7, 87, 120),
        rc::LText(L"Baudrate:", IDC_STATIC, x + 10, y + 23, 29, 9),
        rc::Disabled(rc::ComboBox(id.baud, x + 46, y + 23, 87, 120)),
        rc::LText(L"Current Ver:", IDC_STATIC, x + 5, y + 39, 38, 9),
        rc::Disabled(rc::EditText(id.version, x + 46, y + 39, 87, 12)),
        rc::PushButton(L"Start", id.start, x + 137, y + 7, 63, 43),
        rc::LText(L"", id.status, x + 6, y + 53, 194, 23, SS_LEFT | WS_BORDER),
        rc::Progress(id.progress, x + 6, y + 80, 195, 15),
    };
    d.controls.insert(d.controls.end(), slot.begin(), slot.end());
  }
  return d;
}

const DialogResource kDialog(OstrelTemplate());

}  // namespace

// Two entries for one slot: its Start button and the opening of its COM list. The id table counts
// from 0, so slot k reads entry k - 1, but the handlers get k itself.
#define OSTREL_SLOT_MESSAGES(k)                                                                     \
  PLATFORM_UI_ENTRY(WM_COMMAND, BN_CLICKED, kSlotIds[k - 1].start, kSlotIds[k - 1].start,        \
                    self_->OnStartSlot(k); return true;)                                          \
  PLATFORM_UI_ENTRY(WM_COMMAND, CBN_DROPDOWN, kSlotIds[k - 1].com, kSlotIds[k - 1].com,          \
                    self_->OnComDropDown(k); return true;)

BEGIN_MESSAGE_MAP(COstrelDlg, CDialogEx)
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_WM_TIMER()
  ON_BN_CLICKED(IDC_LOAD, &COstrelDlg::OnLoad)
  ON_BN_CLICKED(IDC_START_ALL, &COstrelDlg::OnStartAll)
  OSTREL_SLOT_MESSAGES(1)
  OSTREL_SLOT_MESSAGES(2)
  OSTREL_SLOT_MESSAGES(3)
  OSTREL_SLOT_MESSAGES(4)
  OSTREL_SLOT_MESSAGES(5)
  OSTREL_SLOT_MESSAGES(6)
  ON_MESSAGE(WM_OSTREL_RECEIVE, &COstrelDlg::OnSlotReceive)
  ON_MESSAGE(WM_OSTREL_STARTED, &COstrelDlg::OnSlotStarted)
END_MESSAGE_MAP()

COstrelDlg::COstrelDlg(CWnd* parent) : CDialogEx(IDD_OSTREL_DIALOG, parent) {
  // The dialog can also be created without an application object; the icon is then loaded
  // directly.
  m_hIcon = AfxGetApp() ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : LoadIconResource(IDR_MAINFRAME);
  m_strConfigPath = platform::ProgramFolder() + L"\\Config.ini";
  static const int kRates[] = {4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
  for (int k = 1; k <= kSlots; ++k) {
    PortSlot& s = Slot(k);
    // Nine real rates, then 115200 up to the end of the array. FillBaudCombo offers just the first
    // nine, so a combo index is also an index into this list.
    for (int i = 0; i < 64; ++i) s.m_nBaudList[i] = i < 9 ? kRates[i] : 115200;
    // Every driver gets timer ids of its own, a base plus the slot number, so that OnTimer can
    // tell which slot a tick belongs to.
    s.m_driver = std::make_unique<atupgrade::RunDriver>(
        *this, atupgrade::RunDriver::Ids{WM_OSTREL_RECEIVE, static_cast<WPARAM>(k), kPauseTimerBase + k,
                                         kWatchTimerBase + k});
    s.m_driver->SetSteps({
        [this, k](const std::string& delivery) {
          // The log tag follows the file type: slot 3 logs as MCU3 or BLE3, but slot 1 as MCU1 or
          // plain BLE.
          const CString tag = Slot(k).m_bMcuFile ? Numbered(L"MCU%d", k) : k == 1 ? CString(L"BLE") : Numbered(L"BLE%d", k);
          WriteDailyLog(delivery.c_str(), tag);
        },
        [this, k](const std::string& report) {
          if (Slot(k).m_bMcuFile)
            McuUpgradeStep(k, report.c_str());
          else
            BleUpgradeStep(k, report.c_str());
        },
        [this, k] { return State(k); },
        [this, k] {
          PortSlot& slot = Slot(k);
          return (static_cast<long long>(slot.m_nLineIndex) << 32) | static_cast<unsigned>(slot.m_progress.GetPos());
        },
        // A failed run waiting for its last tick ends as the tick would have ended it.
        [this, k](int state) { FinishSlot(false, state == kFailed ? CString(L"Fail") : StateTimeoutText(k), k); },
    });
    s.m_port.SetReceiveRule(ComReceiveRule::HoldTrailingCr);
    // The callback does no protocol work, it only hands the text to the driver. The steps touch
    // controls and slot state, so they run when the dialog handles the driver's message or drains
    // it.
    s.m_port.SetLineCallback([this, k](int*, char* text) { Slot(k).m_driver->Queue(text); });
  }
}

// The start threads hold a pointer to this dialog, and destroying a std::thread that is still
// joinable would terminate the program, so they are joined before the members go.
COstrelDlg::~COstrelDlg() { CloseAll(); }

void COstrelDlg::SetStateTimeoutMs(UINT ms) {
  for (PortSlot& s : m_slot) s.m_driver->SetWatchMs(ms);
}

void COstrelDlg::CloseAll() {
  // No port thread outlives the dialog: the start threads end, then every port closes.
  for (PortSlot& s : m_slot)
    if (s.m_startThread.joinable()) s.m_startThread.join();
  // A loop of its own, after all the joins: a start thread still running could otherwise open its
  // port again after it was closed here.
  for (PortSlot& s : m_slot) {
    s.m_port.ClosePort();
    s.m_bPortOpen = FALSE;
  }
  Retire();
}

// Runs in both directions. The combo indexes in m_nComSel and m_nBaudSel are as fresh as the last
// UpdateData(TRUE), which OnStartSlot calls before it picks a port.
void COstrelDlg::DoDataExchange(CDataExchange* pDX) {
  CDialogEx::DoDataExchange(pDX);
  for (int i = 0; i < kSlots; ++i) {
    PortSlot& s = m_slot[i];
    const SlotIds& id = kSlotIds[i];
    DDX_Control(pDX, id.com, s.m_cbCom);
    DDX_CBIndex(pDX, id.com, s.m_nComSel);
    DDX_Control(pDX, id.baud, s.m_cbBaud);
    DDX_CBIndex(pDX, id.baud, s.m_nBaudSel);
    DDX_Control(pDX, id.version, s.m_editVersion);
    DDX_Control(pDX, id.status, s.m_stStatus);
    DDX_Control(pDX, id.progress, s.m_progress);
    DDX_Control(pDX, id.start, s.m_btnStart);
  }
  DDX_Control(pDX, IDC_LOGO, m_stLogo);
  DDX_Control(pDX, IDC_LOAD, m_btnLoad);
  DDX_Control(pDX, IDC_START_ALL, m_btnStartAll);
  DDX_Control(pDX, IDC_FILE, m_editFile);
  DDX_Control(pDX, IDC_LIST, m_list);
}

BOOL COstrelDlg::OnInitDialog() {
  // The base call comes first: it runs the data exchange that ties the control members to their
  // windows, and everything below uses those members.
  CDialogEx::OnInitDialog();
  ReadSlotConfig();
  for (int k = 1; k <= kSlots; ++k) {
    ListComPorts(k);
    FillComCombo(k);
    // The selection is set after filling, because filling empties the combo and drops what was
    // selected.
    Slot(k).m_cbCom.SetCurSel(Slot(k).m_nComSel);
    FillBaudCombo(k);
    Slot(k).m_cbBaud.SetCurSel(Slot(k).m_nBaudSel);
  }
  m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  m_list.InsertColumn(0, L"Name", LVCFMT_LEFT, 150);
  m_list.InsertColumn(1, L"State", LVCFMT_LEFT, 150);
  m_list.InsertColumn(2, L"Value", LVCFMT_LEFT, 286);
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  for (PortSlot& s : m_slot) s.m_stStatus.SetWindowText(L"Ready");
  m_fontStatus.CreateFont(20, 5, 0, 0, 600, FALSE, FALSE, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                          DEFAULT_QUALITY, FF_SWISS, L"Arial");
  m_fontButton.CreateFont(30, 0, 0, 0, FW_BOLD, FALSE, FALSE, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                          DEFAULT_QUALITY, FF_SCRIPT, L"Calibre");
  for (PortSlot& s : m_slot) {
    s.m_stStatus.SetFont(&m_fontStatus);
    s.m_btnStart.SetFont(&m_fontButton);
  }
  m_btnLoad.SetFont(&m_fontButton);
  m_btnStartAll.SetFont(&m_fontButton);
  // Without a file there is nothing to send to all slots; OnLoad enables the button.
  m_btnStartAll.EnableWindow(FALSE);
  return TRUE;
}

void COstrelDlg::ListComPorts(int k) {
  PortSlot& s = Slot(k);
  int count = 0;
  // A failed listing counts as no ports. The cap of 64 matches the capacity passed in, so a larger
  // reported count never leads a loop past the listed entries.
  s.m_nComCount = GetSerialCommPorts(s.m_nComList, 64, count) ? std::min(count, 64) : 0;
}

void COstrelDlg::FillComCombo(int k) {
  PortSlot& s = Slot(k);
  s.m_cbCom.ResetContent();
  for (int i = 0; i < s.m_nComCount; ++i) {
    CString text;
    text.Format(L"%d", s.m_nComList[i]);
    s.m_cbCom.AddString(text);
  }
}

void COstrelDlg::FillBaudCombo(int k) {
  PortSlot& s = Slot(k);
  s.m_cbBaud.ResetContent();
  for (int i = 0; i < 9; ++i) {
    CString text;
    text.Format(L"%d", s.m_nBaudList[i]);
    s.m_cbBaud.AddString(text);
  }
}

namespace {
// Slot 1 uses the bare name and the others add their number: ComPort, ComPort2, ComPort3. Changing
// this would orphan the settings already saved.
CString SlotKey(const wchar_t* base, int k) {
  CString key(base);
  if (k > 1) key.AppendFormat(L"%d", k);
  return key;
}
}  // namespace

void COstrelDlg::ReadSlotConfig() {
  ListComPorts(1);
  const CIniFile ini(m_strConfigPath);
  for (int k = 1; k <= kSlots; ++k) {
    // The value is a position in the COM list, not a port number; with ports 3, 7 and 9 listed, 1
    // means port 7. The fallback for the baud rate, 5, is 115200 in the rate list.
    Slot(k).m_nComSel = ini.ReadInt(L"SETMCU", SlotKey(L"ComPort", k), 0);
    // One key name for reading and writing, so a saved rate is read back.
    Slot(k).m_nBaudSel = ini.ReadInt(L"SETMCU", SlotKey(L"Baudrate", k), 5);
  }
}

void COstrelDlg::WriteSlotConfig() {
  const CIniFile ini(m_strConfigPath);
  for (int k = 1; k <= kSlots; ++k) {
    CString value;
    value.Format(L"%d", Slot(k).m_nComSel);
    ini.WriteString(L"SETMCU", SlotKey(L"ComPort", k), value);
    value.Format(L"%d", Slot(k).m_nBaudSel);
    ini.WriteString(L"SETMCU", SlotKey(L"Baudrate", k), value);
  }
}

// Lists the ports again each time the combo opens, so that one plugged in meanwhile shows up, then
// selects by the index from the ini file.
void COstrelDlg::OnComDropDown(int k) {
  ReadSlotConfig();
  ListComPorts(k);
  FillComCombo(k);
  Slot(k).m_cbCom.SetCurSel(Slot(k).m_nComSel);
  FillBaudCombo(k);
  Slot(k).m_cbBaud.SetCurSel(Slot(k).m_nBaudSel);
  if (k >= 2) WriteSlotConfig();
}

void COstrelDlg::OnLoad() {
  CFileDialog dialog(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST,
                     L"Download file(*.gbl;*.bin;*.srec)|*.gbl;*.bin;*.srec||", this);
  // Cancelling keeps the earlier file and leaves the buttons as they were.
  if (dialog.DoModal() != IDOK) return;
  m_strFilePath = dialog.GetPathName();
  m_editFile.SetWindowText(m_strFilePath);
  Slot(1).m_btnStart.EnableWindow(TRUE);
  m_btnStartAll.EnableWindow(TRUE);
}

void COstrelDlg::OnStartAll() {
  WriteSlotConfig();
  // The ports open in parallel, since OnStartSlot waits only for an earlier start of the same
  // slot.
  for (int k = 1; k <= kSlots; ++k) OnStartSlot(k);
}

void COstrelDlg::OnStartSlot(int k) {
  PortSlot& s = Slot(k);
  // The row counter goes back to 0 together with the emptying of the list below, as AddRow inserts
  // at this row. Both are shared, so starting one slot also clears the rows of the others.
  m_nListRow = 0;
  s.m_lines.clear();
  s.m_nLineIndex = 0;
  s.m_nReadyResends = 0;
  s.m_nLineResends = 0;          // each run counts its own resends
  s.m_strSubEdition.clear();     // a terminal is checked by its own SubEdition only
  WriteSlotConfig();
  // Brings the chosen COM index into m_nComSel; the port number further down is derived from it.
  UpdateData(TRUE);
  m_list.DeleteAllItems();
  s.m_editVersion.SetWindowText(L"");
  s.m_btnStart.EnableWindow(FALSE);
  s.m_progress.SetRange32(0, 0);
  s.m_progress.SetStep(1);
  s.m_nBlockCount = 0;
  s.m_llFileSize = 0;
  // The file name alone decides between the MCU and the BLE protocol. The folder is cut off first,
  // so a folder with .srec in its name does not count.
  s.m_bMcuFile = FileNameOf(m_strFilePath).Find(L".srec") >= 0;
  // A restarted slot leaves its last run behind: timers, a pause and what its port had queued.
  KillSlotTimer(k);
  s.m_driver->EndRun();
  // Assigning to a std::thread that is still joinable would terminate the program.
  if (s.m_startThread.joinable()) s.m_startThread.join();
  s.m_bStarting = true;
  // Held until OnSlotStarted: a reply may arrive before the start report is handled, and must not
  // be stepped while the slot is still in its old state.
  s.m_driver->Hold(true);
  // Numbers the starts, so that a report still in the message queue can be told from that of a
  // later start.
  const unsigned seq = ++s.m_nStartSeq;
  // Picked here, so the thread never reads the selection. Port 0 means no valid choice; the thread
  // then skips Open and reports a failure.
  const int port = s.m_nComSel >= 0 && s.m_nComSel < s.m_nComCount ? s.m_nComList[s.m_nComSel] : 0;
  s.m_startThread = std::thread([this, k, port, seq] {
    PortSlot& slot = Slot(k);
    slot.m_port.ClosePort();
    // What the old port still had queued belongs to the last run; its reader has ended.
    slot.m_driver->Clear();
    slot.m_port.InitPort(port);
    const BOOL opened = port > 0 && slot.m_port.m_port.Open();
    // The lowest bit carries the result and the rest the start number: start 5 with an open port
    // is sent as 11, and 11 >> 1 gives 5 again. Posting comes before the send, so the report does
    // not wait for it.
    PostMessage(WM_OSTREL_STARTED, static_cast<WPARAM>(k), static_cast<LPARAM>(seq) << 1 | (opened ? 1 : 0));
    // A failed send is left to the timer step.
    if (opened) slot.m_port.SendText(L"AT+ESLP=0", 0, 1);
  });
}

LRESULT COstrelDlg::OnSlotStarted(WPARAM slot, LPARAM report) {
  const int k = static_cast<int>(slot);
  PortSlot& s = Slot(k);
  const bool opened = (report & 1) != 0;
  // The flag alone is not enough: if the slot was finished and started again, it is set once more,
  // and just the number shows that the report is old.
  if (!s.m_bStarting || static_cast<unsigned>(report >> 1) != s.m_nStartSeq) return 0;  // a run ended meanwhile
  s.m_bStarting = false;
  s.m_driver->Hold(false);
  s.m_bPortOpen = opened ? TRUE : FALSE;
  if (!opened) s.m_btnStart.EnableWindow(TRUE);
  // Entered for a failed open too, which differs by the red label and the enabled Start button;
  // the timer then carries the slot on.
  State(k) = kWaking;
  ArmSlotTimer(k, 2000);
  s.m_stStatus.SetBkColor(opened ? kGreen : kRed);
  s.m_stStatus.Invalidate();
  NoteProgress(k);
  // Last, because the held replies need the state and the timer set above.
  s.m_driver->Drain();
  return 0;
}

bool COstrelDlg::Send(int k, const CString& text, bool lineEnd) {
  // When set, this function takes the place of the port, and its result counts as the send's.
  if (m_fnSend) return m_fnSend(k, text, lineEnd);
  return Slot(k).m_port.SendText(text, 0, lineEnd ? 1 : 0);
}

LRESULT COstrelDlg::OnSlotReceive(WPARAM slot, LPARAM) {
  const int k = static_cast<int>(slot);
  // The message carries only the slot number; the text waits in the driver. The range check keeps
  // a wrong number from indexing outside the slots.
  if (k >= 1 && k <= kSlots) Slot(k).m_driver->OnMessage();
  return 0;
}

void COstrelDlg::AddRow(const CString& name, const CString& state, const CString& value) {
  const int row = m_list.InsertItem(m_nListRow, name);
  m_list.SetItemText(row, 1, state);
  m_list.SetItemText(row, 2, value);
  ++m_nListRow;
}

void COstrelDlg::SetStatus(int k, const CString& text) { Slot(k).m_stStatus.SetWindowText(text); }

void COstrelDlg::SetStatus(int k, const CString& text, COLORREF background) {
  SetStatus(k, text);
  Slot(k).m_stStatus.SetBkColor(background);
}

// Brings a slot back to idle from any state, with its port closed, its timers stopped and Start
// enabled. The join comes before ClosePort, since the start thread may be about to open that port.
void COstrelDlg::FinishSlot(bool pass, const CString& text, int k) {
  PortSlot& s = Slot(k);
  // A start still opening the port ends first; its report is then ignored.
  if (s.m_startThread.joinable()) s.m_startThread.join();
  s.m_bStarting = false;
  s.m_port.ClosePort();
  s.m_bPortOpen = FALSE;
  s.m_nReadyResends = 0;
  s.m_nLineResends = 0;
  KillSlotTimer(k);
  s.m_driver->EndRun();
  // A run ended during its start would otherwise leave the driver held.
  s.m_driver->Hold(false);
  State(k) = kIdle;
  s.m_nLineIndex = 0;
  SetStatus(k, text, pass ? kGreen : kRed);
  s.m_btnStart.EnableWindow(TRUE);
  NoteProgress(k);
}

CString COstrelDlg::StateTimeoutText(int k) const {
  const bool mcu = m_slot[k - 1].m_bMcuFile;
  return atupgrade::TimeoutText({{kWaking, L"Wake up"},
                                 {kAwaitingBanner, L"MUPD READY"},
                                 {kAskingVersion, L"Version"},
                                 {kAskingSubEdition, L"SubEdition"},
                                 {kSleepOff, L"Model check"},
                                 {kAnnounced, L"Ready OK"},
                                 {kSending, mcu ? L"Line acknowledgement" : L"Block confirmation"},
                                 {kUpgrading, L"Update"},
                                 {kUpdated, L"New version"},
                                 {kAskingNewVersion, L"New version"},
                                 {kNewVersionAnswered, L"Closing"},
                                 {kClosed, L"Closing"}},
                                m_nSlotState[k - 1], L"Reply");
}

void COstrelDlg::OnTimer(UINT_PTR nIDEvent) {
  bool driver = false;  // a slot's pause or state watch
  // Once one driver has claimed the tick, the || keeps the others from being asked.
  for (PortSlot& s : m_slot) driver = driver || s.m_driver->OnTimer(nIDEvent);
  if (!driver) {
    // The protocol's timers: slot 1's mode picks the table for every slot.
    if (Slot(1).m_bMcuFile)
      McuTimerStep(nIDEvent);
    else
      BleTimerStep(nIDEvent);
    // The protocol timer of a slot has the slot's number as its id.
    if (nIDEvent >= 1 && nIDEvent <= kSlots) NoteProgress(static_cast<int>(nIDEvent));
  }
  CDialogEx::OnTimer(nIDEvent);
}

int COstrelDlg::TimerSlot(UINT_PTR id) {
  if (id < 1 || id > kSlots) {
    MessageBox(L"Error, show time clock index wrong!");
    return 0;
  }
  const int k = static_cast<int>(id);
  // Makes the timer fire once: a step that wants another tick has to arm it again. The return
  // value 0 stands for no slot.
  KillSlotTimer(k);
  return k;
}

int COstrelDlg::TimedSlot(UINT_PTR id) {
  const int k = TimerSlot(id);
  // Testing k first keeps State from being called with 0. In the two excluded states the timer has
  // been stopped all the same.
  return k == 0 || State(k) == 1 || State(k) == kAwaitingBanner ? 0 : k;
}

void COstrelDlg::ResendReady(int k, const CString& command, bool lineEnd) {
  // The count before this call is compared, so a limit of 3 would allow three resends and end the
  // run on the fourth call. A send that fails ends it at once.
  const int before = Slot(k).m_nReadyResends++;
  if (before < kReadyResendLimit && Send(k, command, lineEnd))
    ArmSlotTimer(k, 200);
  else
    FinishSlot(false, L"Send timeout", k);
}

// Moves an answered new version on to kClosed, whatever the send returns. A further call leaves
// kClosed alone, so a late reply cannot spoil a finished run; any other state becomes kFailed.
void COstrelDlg::CloseStep(int k, bool lineEnd) {
  int& state = State(k);
  if (state == kNewVersionAnswered) {
    Send(k, L"AT+MCUCMD=14", lineEnd);
    state = kClosed;
  } else if (state != kClosed) {
    state = kFailed;
  }
}

void COstrelDlg::ReadSubEdition(PortSlot& s, const std::string& text) {
  // Text without the key leaves the value read earlier in this run.
  if (!Has(text, "SubEdition:")) return;
  char value[65] = {};
  GetValueAfterKey(text.c_str(), "SubEdition:", value, sizeof value);
  s.m_strSubEdition = value;
}

// The result text is chosen from the state before FinishSlot resets it to kIdle.
void COstrelDlg::EndRunByState(int k) {
  if (State(k) == kClosed)
    FinishSlot(true, L"Success", k);
  else
    FinishSlot(false, State(k) == kFailed ? L"Fail" : L"Stop", k);
}

HCURSOR COstrelDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void COstrelDlg::OnPaint() {
  if (IsIconic())
    PaintIconicWindow(this, m_hIcon);
  else
    CDialogEx::OnPaint();
  m_stLogo.Invalidate();
}

namespace ostrel {

CString FileNameOf(const CString& path) {
  // Takes the later of the two separators: in D:\fw/app.srec they stand at 2 and 5, so the name
  // starts at 6. With neither, both searches give -1 and the whole text is returned.
  const int cut = std::max(path.ReverseFind(L'\\'), path.ReverseFind(L'/'));
  return path.Mid(cut + 1);
}

// Without an underscore find gives npos, and substr then returns the whole text.
std::string UpToUnderscore(const std::string& text) { return text.substr(0, text.find('_')); }

}  // namespace ostrel
