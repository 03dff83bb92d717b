/*
 * Runs the window whose slots upgrade firmware over serial ports, one by binary frames and the
 * others by AT commands. A START opens the port on a worker thread, and the outcome comes back to
 * the window's thread through Post. From then on replies queue in the slot's driver, which hands
 * them to CanUpgradeStep, where the slot's state decides what a reply means and what is sent next.
 * Timer ticks go through CanTimerStep, which repeats a command or ends the run. EndRun closes the
 * port and gives the START button back. Worker threads must reach the controls through Post.
 */
#include "wendle/WendleDlg.h"

#include <QPainter>

#include <algorithm>
#include <cstdio>

#include "atupgrade/protocol.h"
#include "controls/DailyLog.h"
#include "platform/dialogres.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "util/commonutil.h"
#include "wendle/frm_file.h"

using namespace platform::ui;

namespace {

// Controls of each slot by index: COM, baud, START, progress, serial number, status, version.
struct SlotIds {
  // A version id of 0 means the slot has no version field; the template and DoDataExchange both
  // skip it.
  int com, baud, start, progress, sn, status, version;
};
// The rows go by slot index. The START and COM ids stand again as plain numbers in the message
// map, so a change here must be made there too.
constexpr SlotIds kIds[CWendleDlg::kSlots] = {
    {1001, 1002, 1004, 1005, 1007, 1008, 1047}, {1009, 1010, 1011, 1012, 1013, 1014, 0},
    {1015, 1016, 1017, 1018, 1019, 1020, 1048}, {1021, 1022, 1023, 1024, 1025, 1026, 1049},
    {1027, 1028, 1029, 1030, 1031, 1032, 1050}, {1033, 1034, 1035, 1036, 1037, 1038, 1051},
    {1039, 1040, 1041, 1042, 1043, 1044, 1052}};

// The settings store an index into this table, so changing the order changes the meaning of saved
// values. The default index 5 is 115200.
constexpr int kBauds[10] = {4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600, 115200};

// [SETCAN] keys by slot index: the COM key, the baud key read (with its leading blank) and written.
const wchar_t* const kComKeys[CWendleDlg::kSlots] = {L"ComPort", L"ComPort2", L"ComPort3", L"ComPort4",
                                                     L"ComPort5", L"ComPort6", L"ComPort7"};
const wchar_t* const kBaudKeys[CWendleDlg::kSlots] = {L"Baudrate", L"Baudrate2", L"Baudrate3", L"Baudrate4",
                                                      L"Baudrate5", L"Baudrate6", L"Baudrate7"};

// Lays out one slot with x and y as its top left corner. The baud label and list are hidden in
// every slot, and the status text takes their place. Hidden controls are still created, because
// DoDataExchange binds them and their selection is read.
void AddSlotControls(std::vector<ControlTemplate>& c, int index, int x, int y, bool hidden) {
  const SlotIds& id = kIds[index];
  auto add = [&](ControlTemplate t, bool hide = false) { c.push_back(hidden || hide ? rc::Hidden(t) : t); };
  add(rc::LText(L"Com:", IDC_STATIC, x + 4, y + 6, 20, 8));
  add(rc::ComboBox(id.com, x + 26, y + 4, 60, 100));
  add(rc::LText(L"Baudrate:", IDC_STATIC, x + 4, y + 22, 34, 8), true);
  add(rc::ComboBox(id.baud, x + 40, y + 20, 50, 100), true);
  add(rc::PushButton(L"START", id.start, x + 96, y + 2, 80, 16));
  add(rc::CText(L"", id.status, x + 4, y + 22, 172, 18, SS_CENTER | SS_CENTERIMAGE));
  add(rc::LText(index == CWendleDlg::kFrameSlot ? L"Current Ver:" : L"CAN SN Ver:", IDC_STATIC, x + 4, y + 45, 44, 8));
  add(rc::EditText(id.sn, x + 50, y + 43, 126, 12, ES_AUTOHSCROLL | ES_READONLY));
  if (id.version) {
    add(rc::LText(L"CAN Ver:", IDC_STATIC, x + 4, y + 60, 44, 8));
    add(rc::EditText(id.version, x + 50, y + 58, 126, 12, ES_AUTOHSCROLL | ES_READONLY));
  }
  add(rc::Progress(id.progress, x + 4, y + 74, 172, 8, WS_BORDER));
}

DialogTemplate WendleTemplate() {
  DialogTemplate d;
  d.id = IDD_WENDLE_DIALOG;
  d.cx = 569;
  d.cy = 335;
  d.face = L"MS Shell Dlg";
  d.pointSize = 9;
  d.caption = L"Wendle";
  d.controls = {
      rc::GroupBox(L"Config", IDC_STATIC, 7, 4, 555, 34),
      rc::LText(L"ImageFile:", IDC_STATIC, 14, 18, 36, 8),
      rc::EditText(IDC_EDIT_FOLDER, 52, 14, 300, 16, ES_AUTOHSCROLL),
      rc::PushButton(L"Load", IDC_BUTTON_LOAD, 358, 13, 60, 18),
      rc::PushButton(L"START All", IDC_BUTTON_START_ALL, 424, 13, 70, 18),
      rc::CText(L"Wendle", IDC_LOGO, 500, 12, 58, 22, SS_CENTER | SS_CENTERIMAGE),
  };
  const int xs[3] = {7, 192, 377};
  const int visible[6] = {0, 2, 3, 4, 5, 6};
  // Fills two rows of three: k = 4 is slot 5, in column 4 % 3 = 1 at x = 192, in the lower row at
  // y = 130.
  for (int k = 0; k < 6; ++k) AddSlotControls(d.controls, visible[k], xs[k % 3], k < 3 ? 42 : 130, false);
  // The frame slot lies hidden at the same place as slot 4, so it cannot be shown without moving
  // one of them.
  AddSlotControls(d.controls, CWendleDlg::kFrameSlot, 7, 130, true);
  d.controls.push_back(rc::ListView(IDC_LIST_STEPS, 7, 218, 555, 112, LVS_REPORT | WS_BORDER | WS_TABSTOP));
  return d;
}

const DialogResource kDialog(WendleTemplate());

void PaintIcon(QPainter& p, int size) {
  p.fillRect(0, 0, size, size, QColor(0x20, 0x60, 0xA0));
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("W"));
}
const IconResource kIcon(IDR_MAINFRAME, &PaintIcon);

CDialog*& TheDialog() {
  static CDialog* dialog = nullptr;
  return dialog;
}

std::mutex g_chooserMutex;
FolderChooser g_chooser;

using atupgrade::Has;
using atupgrade::Wide;

}  // namespace

// Hands back the former chooser, so a caller can put it back later.
FolderChooser SetFolderChooser(FolderChooser chooser) {
  std::lock_guard<std::mutex> lock(g_chooserMutex);
  FolderChooser previous = std::move(g_chooser);
  g_chooser = std::move(chooser);
  return previous;
}

// The frame slot's view: every call is posted to the window's thread in order.
class CWendleDlg::FrameView : public wendle::FrameSlotView {
 public:
  explicit FrameView(CWendleDlg& dlg) : m_dlg(dlg) {}
  void ShowStatus(const CString& text) override {
    // The action holds the dialog's pointer and its own copy of the text, not this view. The view
    // lives on the worker's stack and can be gone before the window runs the action.
    m_dlg.Post([d = &m_dlg, text] { d->SetStatus(kFrameSlot, text); });
  }
  void ShowSerialNumber(const CString& text) override {
    m_dlg.Post([d = &m_dlg, text] { d->m_editSn[kFrameSlot].SetWindowText(text); });
  }
  void SetProgressRange(int upper) override {
    m_dlg.Post([d = &m_dlg, upper] { d->m_progress[kFrameSlot].SetRange32(0, upper); });
  }
  void SetProgress(int position) override {
    m_dlg.Post([d = &m_dlg, position] { d->m_progress[kFrameSlot].SetPos(position); });
  }
  void InsertRow(int position, const CString& name, const CString& state, const CString& value) override {
    m_dlg.Post([d = &m_dlg, position, name, state, value] {
      // Any slot's START empties the shared list, so row 1 may be asked for when there is no row
      // 0. The position is then lowered to the row count.
      const int row = d->m_list.InsertItem(std::min(position, d->m_list.GetItemCount()), name);
      d->m_list.SetItemText(row, 1, state);
      d->m_list.SetItemText(row, 2, value);
      d->m_list.EnsureVisible(d->m_list.GetItemCount() - 1, FALSE);
    });
  }

 private:
  CWendleDlg& m_dlg;
};

BEGIN_MESSAGE_MAP(CWendleDlg, CDialogEx)
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_WM_TIMER()
  ON_WM_DESTROY()
  ON_BN_CLICKED(IDC_BUTTON_LOAD, &CWendleDlg::OnLoad)
  ON_BN_CLICKED(1004, &CWendleDlg::OnStart1)
  ON_BN_CLICKED(1011, &CWendleDlg::OnStartFrame)
  ON_BN_CLICKED(1017, &CWendleDlg::OnStart2)
  ON_BN_CLICKED(1023, &CWendleDlg::OnStart3)
  ON_BN_CLICKED(1029, &CWendleDlg::OnStart4)
  ON_BN_CLICKED(1035, &CWendleDlg::OnStart5)
  ON_BN_CLICKED(1041, &CWendleDlg::OnStart6)
  ON_BN_CLICKED(IDC_BUTTON_START_ALL, &CWendleDlg::OnStartAll)
  ON_CBN_DROPDOWN(1001, &CWendleDlg::OnDropCom1)
  ON_CBN_DROPDOWN(1015, &CWendleDlg::OnDropCom2)
  ON_CBN_DROPDOWN(1021, &CWendleDlg::OnDropCom3)
  ON_CBN_DROPDOWN(1027, &CWendleDlg::OnDropCom4)
  ON_CBN_DROPDOWN(1033, &CWendleDlg::OnDropCom5)
  ON_CBN_DROPDOWN(1039, &CWendleDlg::OnDropCom6)
  ON_MESSAGE(WM_WENDLE_REPLY, &CWendleDlg::OnSlotReply)
  ON_MESSAGE(WM_WENDLE_POSTED, &CWendleDlg::OnPosted)
END_MESSAGE_MAP()

CWendleDlg::CWendleDlg(CWnd* parent) : CDialogEx(IDD_WENDLE_DIALOG, parent) {
  m_hIcon = LoadIconResource(IDR_MAINFRAME);
  TheDialog() = this;
  m_strConfigPath = platform::ProgramFolder() + L"\\Config.ini";
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = m_slots[i];
    std::copy(std::begin(kBauds), std::end(kBauds), s.baudTable);
    // Timer ids start at 1: slot 0 has 1 and slot 6 has 7. The pause and watch timers add the same
    // number to their own bases, so OnTimer can tell all three kinds apart.
    const UINT_PTR id = static_cast<UINT_PTR>(i) + 1;
    s.driver = std::make_unique<atupgrade::RunDriver>(
        *this, atupgrade::RunDriver::Ids{WM_WENDLE_REPLY, static_cast<WPARAM>(i), kPauseTimerBase + id,
                                         kWatchTimerBase + id});
    // The driver gets callbacks to log a delivery, handle a report, read the state, measure
    // progress and end a run that timed out.
    s.driver->SetSteps({
        [this, i](const std::string& delivery) { Log(i, delivery.c_str()); },
        [this, i](const std::string& report) { CanUpgradeStep(i, report); },
        [this, i] { return m_slots[i].state; },
        [this, i] {
          // Packs the line index above the bar's position, so a change in either gives a new
          // value: line index 3 at position 4 gives 0x300000004.
          return (static_cast<long long>(m_slots[i].lineIndex) << 32) | static_cast<unsigned>(m_progress[i].GetPos());
        },
        [this, i](int state) { EndRun(i, state == kFailed ? CString(L"Fail") : StateTimeoutText(state), false); },
    });
    s.port.SetReceiveRule(ComReceiveRule::HoldTrailingCr);
    // The callback only queues the text. It is handled later, when WM_WENDLE_REPLY reaches
    // OnSlotReply.
    s.port.SetLineCallback([this, i](int*, char* text) { m_slots[i].driver->Queue(text); });
  }
}

CWendleDlg::~CWendleDlg() {
  // Workers use the ports, so they must have ended before the ports are closed. After OnDestroy
  // this finds the thread list empty.
  JoinStartThreads();
  CloseAllPorts();
  if (TheDialog() == this) TheDialog() = nullptr;
}

// Index 0 gives CAN2, index 2 gives CAN3 and index 6 gives CAN7, so the tag is not simply the
// index plus one.
CString CWendleDlg::LogTag(int index) {
  CString tag;
  tag.Format(L"CAN%d", index == 0 ? 2 : index + 1);
  return tag;
}

// Binds the controls and, on UpdateData(TRUE), copies the selected list positions into comIndex
// and baudIndex. Code that saves or uses a new choice must therefore call UpdateData first.
void CWendleDlg::DoDataExchange(CDataExchange* pDX) {
  CDialogEx::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_LIST_STEPS, m_list);
  DDX_Control(pDX, IDC_EDIT_FOLDER, m_editFolder);
  DDX_Control(pDX, IDC_BUTTON_START_ALL, m_btnStartAll);
  DDX_Control(pDX, IDC_BUTTON_LOAD, m_btnLoad);
  DDX_Control(pDX, IDC_LOGO, m_stLogo);
  for (int i = 0; i < kSlots; ++i) {
    const SlotIds& id = kIds[i];
    DDX_Control(pDX, id.com, m_cmbCom[i]);
    DDX_CBIndex(pDX, id.com, m_slots[i].comIndex);
    DDX_Control(pDX, id.baud, m_cmbBaud[i]);
    DDX_CBIndex(pDX, id.baud, m_slots[i].baudIndex);
    DDX_Control(pDX, id.start, m_btnStart[i]);
    DDX_Control(pDX, id.progress, m_progress[i]);
    DDX_Control(pDX, id.sn, m_editSn[i]);
    DDX_Control(pDX, id.status, m_stStatus[i]);
    if (id.version) DDX_Control(pDX, id.version, m_editVersion[i]);
  }
}

BOOL CWendleDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  LoadSlotSettings();
  for (int i = 0; i < kSlots; ++i) {
    FillComCombo(m_cmbCom[i]);
    // A saved index past the end of the list selects nothing. The next UpdateData then reads -1,
    // which ComNumber turns into port 0.
    m_cmbCom[i].SetCurSel(m_slots[i].comIndex);
    FillBaudCombo(m_cmbBaud[i], m_slots[i].baudTable);
    m_cmbBaud[i].SetCurSel(m_slots[i].baudIndex);
  }
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  m_list.InsertColumn(0, L"Name", LVCFMT_LEFT, 150);
  m_list.InsertColumn(1, L"State", LVCFMT_LEFT, 150);
  m_list.InsertColumn(2, L"Value", LVCFMT_LEFT, 286);
  m_font30.CreateFont(30, 0, 0, 0, 700, FALSE, FALSE, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                      DEFAULT_QUALITY, FF_SCRIPT, L"Calibre");
  m_font18.CreateFont(18, 0, 0, 0, 700, FALSE, FALSE, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                      DEFAULT_QUALITY, FF_SCRIPT, L"Calibre");
  for (auto& label : m_stStatus) label.SetFont(&m_font30);
  m_btnStartAll.SetFont(&m_font30);
  m_btnLoad.SetFont(&m_font30);
  m_editFolder.SetFont(&m_font18);
  for (int i = 0; i < 26; ++i) m_szLetters[i] = static_cast<char>('a' + i);
  // Stays off until OnLoad has accepted a folder.
  m_btnStartAll.EnableWindow(FALSE);
  return TRUE;
}

void CWendleDlg::OnPaint() {
  if (IsIconic())
    PaintIconicWindow(this, m_hIcon);
  else
    CDialogEx::OnPaint();
}

HCURSOR CWendleDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void CWendleDlg::OnDestroy() {
  // This can block the window for as long as a frame upgrade still needs, since that run is not
  // interrupted.
  JoinStartThreads();
  CloseAllPorts();
  CDialogEx::OnDestroy();
}

// Call this after JoinStartThreads; no lock guards the ports against a worker that still uses
// them.
void CWendleDlg::CloseAllPorts() {
  for (int i = 0; i < kSlots; ++i) {
    m_slots[i].port.ClosePort();
    m_slots[i].portOpen = FALSE;
  }
  m_framePort.Close();
}

void CWendleDlg::JoinStartThreads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(m_threadMutex);
    // The list is taken out under the lock and joined without it, so the mutex is not held during
    // a long wait. Threads that ended earlier also stay in the list until this runs, because a
    // joinable thread must be joined before it is destroyed.
    threads.swap(m_threads);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

// ---- Settings and lists ----

void CWendleDlg::LoadSlotSettings() {
  int count = 0;
  // At most 64 ports are kept, the size passed for the array. When the search fails, the count
  // from the last one stays.
  if (GetSerialCommPorts(m_arrComPorts, 64, count)) m_nComCount = std::min(count, 64);
  for (int i = 0; i < kSlots; ++i) {
    m_slots[i].comIndex = static_cast<int>(GetPrivateProfileInt(L"SETCAN", kComKeys[i], 0, m_strConfigPath));
    const CString readKey = CString(L" ") + kBaudKeys[i];
    m_slots[i].baudIndex = static_cast<int>(GetPrivateProfileInt(L"SETCAN", readKey, 5, m_strConfigPath));
  }
}

void CWendleDlg::SaveSlotSettings() {
  for (int i = 0; i < kSlots; ++i) {
    CString value;
    // What is saved is the position in the port list, not the COM number. If ports come or go, the
    // same position can name another port.
    value.Format(L"%d", m_slots[i].comIndex);
    WritePrivateProfileString(L"SETCAN", kComKeys[i], value, m_strConfigPath);
    value.Format(L"%d", m_slots[i].baudIndex);
    WritePrivateProfileString(L"SETCAN", kBaudKeys[i], value, m_strConfigPath);
  }
}

void CWendleDlg::FillComCombo(CComboBox& list) {
  list.ResetContent();
  for (int i = 0; i < m_nComCount; ++i) {
    CString text;
    text.Format(L"%d", m_arrComPorts[i]);
    list.AddString(text);
  }
}

void CWendleDlg::FillBaudCombo(CComboBox& list, const int* table) {
  list.ResetContent();
  // Lists nine of the table's ten entries; the tenth repeats 115200.
  for (int i = 0; i < 9; ++i) {
    CString text;
    text.Format(L"%d", table[i]);
    list.AddString(text);
  }
}

// Searches for ports again and refills one slot's lists. LoadSlotSettings takes the indexes of all
// slots from the file, so a choice that was not saved before this call is replaced by the saved
// one.
void CWendleDlg::RefreshComList(int index) {
  LoadSlotSettings();
  FillComCombo(m_cmbCom[index]);
  m_cmbCom[index].SetCurSel(m_slots[index].comIndex);
  FillBaudCombo(m_cmbBaud[index], m_slots[index].baudTable);
  m_cmbBaud[index].SetCurSel(m_slots[index].baudIndex);
  SaveSlotSettings();
}

// An index past the ports found names no port (port 0 never opens).
int CWendleDlg::ComNumber(int index) const {
  const int i = m_slots[index].comIndex;
  return i >= 0 && i < m_nComCount ? m_arrComPorts[i] : 0;
}

// Falls back to 115200 when nothing is selected (-1), the index is 64 or more, or the entry is not
// positive.
int CWendleDlg::Baud(int index) const {
  const int i = m_slots[index].baudIndex;
  return i >= 0 && i < 64 && m_slots[index].baudTable[i] > 0 ? m_slots[index].baudTable[i] : 115200;
}

// ---- Load ----

void CWendleDlg::OnLoad() {
  CString start;
  m_editFolder.GetWindowText(start);
  start = start.Left(260);
  FolderChooser chooser;
  {
    // The chooser is copied and called after the lock is released, so the mutex is not held while
    // the user looks for a folder.
    std::lock_guard<std::mutex> lock(g_chooserMutex);
    chooser = g_chooser;
  }
  CString chosen;
  const bool ok = chooser && chooser(L"Please select the processing result storage path", start, chosen);
  if (ok && platform::IsFolder(chosen)) {
    m_strFolder = chosen;
    m_btnStartAll.EnableWindow(TRUE);
    m_editFolder.SetWindowText(chosen);
  } else {
    // A cancelled or unusable choice empties the field, while m_strFolder and the START All button
    // stay as they were.
    m_editFolder.SetWindowText(L"");
  }
}

// ---- START ----

void CWendleDlg::StartSlot(int index) {
  // Resets the slot on the window's thread, then leaves the opening of the port to a worker, which
  // may block. `starting` is set until SlotStarted has run and keeps a second START from using the
  // same port.
  Slot& s = m_slots[index];
  if (s.starting) return;  // its port is being opened right now
  if (index == 0) WriteDailyLog("123", LogTag(0));
  s.queryCount = s.restartCount = s.resendCount = 0;
  s.armed.clear();
  s.pauses.clear();
  // Must come before SaveSlotSettings and before the worker starts, since both use the indexes it
  // reads from the lists.
  UpdateData(TRUE);
  m_stStatus[index].SetBkColor(kWhite);
  m_list.DeleteAllItems();
  s.lines.clear();
  SaveSlotSettings();
  s.lineIndex = 0;
  m_progress[index].SetRange32(0, 0);
  m_progress[index].SetStep(1);
  // What the last run left behind (its pause, its watch, its queued replies) goes.
  s.driver->EndRun();
  s.starting = true;
  // The device can answer the wake-up before SlotStarted has set kWaking. Held replies wait for
  // that; handled earlier, they would meet the old state and the OK would be lost.
  s.driver->Hold(true);
  std::lock_guard<std::mutex> lock(m_threadMutex);
  m_threads.emplace_back([this, index] {
    const bool ok = StartSlotPort(index);
    Post([this, index, ok] { SlotStarted(index, ok); });
  });
}

// Runs on the worker, so it must not touch controls. False means that the port did not open or
// took none of the three wake-ups; in the second case it is still open and SlotStarted closes it.
bool CWendleDlg::StartSlotPort(int index) {
  Slot& s = m_slots[index];
  if (s.portOpen) s.port.ClosePort();
  s.port.InitPort(ComNumber(index), Baud(index));
  s.portOpen = s.port.m_port.Open();
  if (!s.portOpen) return false;
  if (index == 2) WriteDailyLog("6666666", LogTag(2));
  // A port that cannot take the wake-up is given up after a few tries rather than held for ever.
  bool sent = false;
  for (int attempt = 0; attempt < 3 && !sent; ++attempt) sent = s.port.SendText(L"AT+ESLP=0", 0, 1);
  if (index == 2) WriteDailyLog("67776666", LogTag(2));
  // Slot 0 gets the wake-up a second time, and the outcome of that send does not count.
  if (sent && index == 0) s.port.SendText(L"AT+ESLP=0", 0, 1);
  return sent;
}

// Runs on the window's thread once the worker is done. On success START stays disabled until
// EndRun.
void CWendleDlg::SlotStarted(int index, bool ok) {
  Slot& s = m_slots[index];
  if (ok) {
    SetStatus(index, L"connect success!");
    s.state = kWaking;
    m_btnStart[index].EnableWindow(FALSE);
    if (index == 2) WriteDailyLog("88888", LogTag(2));
  } else {
    SetStatus(index, L"connect fail!");
    if (s.portOpen) s.port.ClosePort();
    s.portOpen = FALSE;
  }
  m_stStatus[index].SetBkColor(ok ? kGreen : kRed);
  s.starting = false;
  // The hold ends before Drain, and the state was set above, so the replies that waited are now
  // read as answers to the wake-up.
  s.driver->Hold(false);
  s.driver->NoteProgress();
  s.driver->Drain();
}

void CWendleDlg::OnStartAll() {
  SaveSlotSettings();
  // Leaves out index 1, the frame slot. The ports open on separate threads, so a slow one does not
  // delay the others.
  for (int index : {0, 2, 3, 4, 5, 6}) StartSlot(index);
}

void CWendleDlg::StartFrameSlot() {
  // Sets the flag and tests its former value in one step, so a START during a run does nothing.
  // The action posted at the end of the run clears it.
  if (m_frameRunning.exchange(true)) return;
  UpdateData(TRUE);
  m_stStatus[kFrameSlot].SetBkColor(kWhite);
  m_list.DeleteAllItems();
  m_slots[kFrameSlot].lines.clear();
  SaveSlotSettings();
  m_progress[kFrameSlot].SetRange32(0, 0);
  m_progress[kFrameSlot].SetStep(1);
  // Port, baud and folder are copied before the thread starts, so the worker does not read values
  // the window may change meanwhile.
  const int com = ComNumber(kFrameSlot), baud = Baud(kFrameSlot);
  const CString folder = m_strFolder;
  std::lock_guard<std::mutex> lock(m_threadMutex);
  m_threads.emplace_back([this, com, baud, folder] {
    FrameView view(*this);
    wendle::FrameUpgrader upgrader(m_framePort, view);
    const bool ok = upgrader.Run(com, baud, folder);
    const std::string sn = upgrader.m_serialNumber;
    const wendle::FrmFile file = upgrader.m_file;
    // The upgrader ends with the thread, so its results travel as copies. Posts run in order, so
    // this one comes after all status texts of the run.
    Post([this, ok, sn, file] {
      Slot& s = m_slots[kFrameSlot];
      s.serialNumber = sn;
      s.dLine = file.dLine;
      s.vLine = file.vLine;
      s.lines = file.lines;
      m_stStatus[kFrameSlot].SetBkColor(ok ? kGreen : kRed);
      m_frameRunning = false;
    });
  });
}

// ---- The slots' queues ----

void CWendleDlg::Post(std::function<void()> action) {
  {
    // Can be called from any thread. It queues and returns without waiting for the window, so a
    // worker can still finish while the window's thread is blocked in JoinStartThreads.
    std::lock_guard<std::mutex> lock(m_postMutex);
    m_posted.push_back(std::move(action));
  }
  PostMessage(WM_WENDLE_POSTED);
}

LRESULT CWendleDlg::OnPosted(WPARAM, LPARAM) {
  for (;;) {
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> lock(m_postMutex);
      if (m_posted.empty()) break;
      // The action is taken out under the lock and run without it, so it may call Post itself. One
      // message can run several actions; the messages left over then find the queue empty.
      action = std::move(m_posted.front());
      m_posted.pop_front();
    }
    action();
  }
  return 0;
}

LRESULT CWendleDlg::OnSlotReply(WPARAM slot, LPARAM) {
  const int index = static_cast<int>(slot);
  if (index >= 0 && index < kSlots) m_slots[index].driver->OnMessage();
  return 0;
}

void CWendleDlg::SetStateTimeoutMs(UINT ms) {
  for (Slot& s : m_slots) s.driver->SetWatchMs(ms);
}

CString CWendleDlg::StateTimeoutText(int state) {
  return atupgrade::TimeoutText({{kWaking, L"Wake up"},
                                 {kSwitchingOn, L"CAN on"},
                                 {kReadingVersion, L"Version"},
                                 {kUpgradeMode, L"Upgrade mode"},
                                 {kOpening, L"Ready"},
                                 {kSendingLines, L"Line acknowledgement"},
                                 {kUpgrading, L"Update"},
                                 {kCheckingVersion, L"New version"},
                                 {kChecked, L"New version"}},
                                state, L"Reply");
}

// Returns at once and `next` runs after the pause, so the window stays responsive. The length is
// also noted in `pauses`, which StartSlot clears.
void CWendleDlg::PauseThen(int index, UINT ms, std::function<void()> next) {
  Slot& s = m_slots[index];
  s.pauses.push_back(ms);
  s.driver->PauseThen(ms, std::move(next));
}

void CWendleDlg::OnTimer(UINT_PTR id) {
  for (Slot& s : m_slots)
    if (s.driver->OnTimer(id)) return;  // a slot's pause or state watch
  CanTimerStep(id);
  if (id >= 1 && id <= kSlots) m_slots[id - 1].driver->NoteProgress();
  CDialogEx::OnTimer(id);
}

// ---- The CAN protocol ----

void CWendleDlg::Log(int index, const char* text) { WriteDailyLog(text, LogTag(index)); }

bool CWendleDlg::Send(int index, const CString& text, bool lineEnd) {
  return m_slots[index].port.SendText(text, 0, lineEnd ? 1 : 0);
}

// The caller must make sure that lineIndex is below the number of lines. The device counts from 1,
// so index 0 goes out as "AT+CANBIN=1,1," and the line.
bool CWendleDlg::SendLine(int index, bool lineEnd) {
  Slot& s = m_slots[index];
  CString command;
  command.Format(L"AT+CANBIN=1,%d,%s", s.lineIndex + 1, Wide(s.lines[static_cast<size_t>(s.lineIndex)]).GetString());
  return Send(index, command, lineEnd);
}

// Both fields are set before the caller judges the version, so an empty one also replaces what was
// shown.
CString CWendleDlg::TakeVersion(int index, const std::string& text) {
  const CString version = ExtractBetween(Wide(text), L"ver", L":", L",");
  SetStatus(index, version);
  m_editVersion[index].SetWindowText(version);
  return version;
}

// Shows the version and serial number, finds the one file for that number, reads it and asks for
// upgrade mode. It acts in kReadingVersion, on the first run as well as after PackageFailed.
void CWendleDlg::VersionReport(int index, const std::string& text) {
  Slot& s = m_slots[index];
  const CString version = TakeVersion(index, text);
  char sn[65] = {};
  GetValueAfterKey(text.c_str(), "sn:", sn, sizeof sn);
  if (index == 2) {
    Log(2, "123456");
    Log(2, sn);
  }
  m_editSn[index].SetWindowText(Wide(sn));
  if (index == 2) {
    Log(2, "123456");
    Log(2, sn);
  }
  // A missing version is asked for again without a limit here. A missing serial number is asked
  // for at counts 0 to 3, so the fifth such report goes on to the search, which finds nothing for
  // an empty number.
  if (version.IsEmpty() || (sn[0] == 0 && s.queryCount <= 3)) {
    if (Send(index, L"AT+CANBIN=0")) {
      ++s.queryCount;
      s.canBin0Sent = true;
      if (index == 2) Log(2, "9999666");
    } else {
      ArmTimer(index, 500);
      s.state = kFailed;
    }
    return;
  }
  const std::vector<CString> paths = wendle::FindFrmFiles(Wide(sn), m_strFolder);
  if (paths.size() != 1) {
    // The state stays kReadingVersion, so the tick in one second ends the run with a match error.
    ArmTimer(index, 1000);
    SetStatus(index, index == 0 ? L"SN match error" : L"SN  match error");
    return;
  }
  if (paths[0].Find(L".frm") >= 0) {
    wendle::FrmFile file;
    // The slot's D and V lines go in first, so they survive when the file has none of its own.
    file.dLine = s.dLine;
    file.vLine = s.vLine;
    wendle::ReadFrmFile(paths[0], file);
    s.dLine = file.dLine;
    s.vLine = file.vLine;
    // Lines are added to those already there. Whoever starts a new read must clear the list and
    // lineIndex first, as StartSlot and PackageFailed do.
    s.lines.insert(s.lines.end(), file.lines.begin(), file.lines.end());
  } else if (index == 0) {
    return;
  }
  if (Send(index, L"AT+CANBIN=4")) {
    m_progress[index].SetRange32(0, static_cast<int>(s.lines.size()));
    m_progress[index].SetStep(1);
    s.state = kUpgradeMode;
  } else {
    ArmTimer(index, 500);
    s.state = kFailed;
  }
}

// Reads a reply by the slot's current state. In kIdle and kFailed replies are dropped, so late
// ones cannot revive a finished run.
void CWendleDlg::CanUpgradeStep(int index, const std::string& text) {
  switch (m_slots[index].state) {
    case kWaking: WakeReply(index, text); break;
    case kSwitchingOn: SwitchOnReply(index, text); break;
    case kReadingVersion:
      if (Has(text, "[CANBIN_INFO]ver")) VersionReport(index, text);
      break;
    case kUpgradeMode: UpgradeModeReply(index, text); break;
    case kOpening: OpenReply(index, text); break;
    case kSendingLines: LineReply(index, text); break;
    case kUpgrading: UpgradeReply(index, text); break;
    case kCheckingVersion:
    case kChecked: CheckReply(index, text); break;
    default: break;
  }
}

void CWendleDlg::WakeReply(int index, const std::string& text) {
  if (!Has(text, "OK")) return;
  // Stops the slot timer, whose tick in kWaking would clear the lines and send AT+CANBIN=6.
  KillSlotTimer(index);
  PauseThen(index, 2000, [this, index] {
    // The state changes just before the send, not when the OK came. Replies during the pause are
    // still read as answers to the step before.
    m_slots[index].state = kSwitchingOn;
    if (!Send(index, L"AT+CANBIN=5")) m_slots[index].state = kFailed;
  });
}

void CWendleDlg::SwitchOnReply(int index, const std::string& text) {
  if (!Has(text, "OK")) return;
  PauseThen(index, 3000, [this, index] {
    m_slots[index].state = kReadingVersion;
    if (Send(index, L"AT+CANBIN=0"))
      m_slots[index].canBin0Sent = true;
    else
      m_slots[index].state = kFailed;
  });
}

void CWendleDlg::UpgradeModeReply(int index, const std::string& text) {
  if (!Has(text, "OK")) return;
  // Slots 3 and up wait 2000 ms here, slots 0 and 2 wait 1000 ms.
  PauseThen(index, index >= 3 ? 2000 : 1000, [this, index] {
    m_slots[index].state = kOpening;
    if (!Send(index, L"AT+CANBIN=2")) m_slots[index].state = kFailed;
  });
}

void CWendleDlg::OpenReply(int index, const std::string& text) {
  Slot& s = m_slots[index];
  if (Has(text, "+CANBIN:Ready OK")) {
    KillSlotTimer(index);
    // Set before the first line goes out, so its acknowledgement is handled by LineReply.
    s.state = kSendingLines;
    if (s.lineIndex >= static_cast<int>(s.lines.size())) return;
    if (SendLine(index)) {
      CString line;
      line.Format(L"Line: %d", s.lineIndex + 1);
      SetStatus(index, line);
      if (index == 5) ArmTimer(index, 5000);
    } else {
      s.state = kFailed;
    }
  } else if (Has(text, "ERROR")) {
    SetStatus(index, L"Upgrade file not support");
    s.state = kFailed;
  } else if (Has(text, "+CANBIN:Ready Failed:64")) {
    // Sends another command first; the tick after 5 seconds finds kOpening and tries AT+CANBIN=2
    // again.
    PauseThen(index, 1000, [this, index] {
      if (Send(index, CString(L"AT+TEST=") + L"17,52,63"))
        ArmTimer(index, 5000);
      else
        m_slots[index].state = kFailed;
    });
  } else {
    // Any other text leaves the state alone and gives the device 5 seconds before the tick asks
    // again.
    ArmTimer(index, 5000);
  }
}

void CWendleDlg::LineReply(int index, const std::string& text) {
  Slot& s = m_slots[index];
  const int count = static_cast<int>(s.lines.size());
  if (Has(text, "+CANBIN:Update Package OK")) {
    ++s.lineIndex;
    if (s.lineIndex >= count) return;
    KillSlotTimer(index);
    if (SendLine(index)) {
      CString line;
      line.Format(L"Line: %d", s.lineIndex + 1);
      SetStatus(index, line);
      m_progress[index].SetPos(s.lineIndex + 1);
      ArmTimer(index, index == 6 ? 5000 : 3000);
    } else {
      SetStatus(index, L"Send Fail");
      s.state = kFailed;
    }
  } else if (Has(text, "+CANBIN:Update Package Finish")) {
    s.state = kUpgrading;
    if (Send(index, L"AT+CANBIN=3")) {
      SetStatus(index, L"Upgrading");
    } else {
      SetStatus(index, L"Send Fail");
      s.state = kFailed;
    }
  } else if (Has(text, "Error")) {
    if (s.lineIndex >= count) return;
    // The same line goes again without its line end, at most while the count is below 50. The
    // count is shared with the resends in kOpening, so those use up part of it.
    if (s.resendCount < 50 && SendLine(index, false)) {
      ++s.resendCount;
    } else {
      SetStatus(index, L"Send Fail");
      s.state = kFailed;
    }
  } else if (Has(text, "+CANBIN:Update Package Failed")) {
    PackageFailed(index);
  }
}

void CWendleDlg::PackageFailed(int index) {
  Slot& s = m_slots[index];
  // Counts 0, 1 and 2 allow a new start from the version query. Timer resends raise the same
  // counter: after two of them only one restart is left.
  if (s.restartCount <= 2) {
    // The file is read again from its start: the list and the line index begin anew.
    s.lines.clear();
    s.lineIndex = 0;
    s.state = kReadingVersion;
    s.queryCount = 0;
    s.canBin0Sent = false;
    const bool sent = Send(index, L"AT+CANBIN=0");
    s.canBin0Sent = sent;
    // For slot 6 a restart counts only when the query was sent; for the other slots it counts
    // either way.
    if (index != 6 || sent) ++s.restartCount;
  } else {
    // With the restarts used up, the tick in 3 seconds sends the current line again instead of
    // starting over.
    ArmTimer(index, 3000);
    s.state = kSendingLines;
  }
}

void CWendleDlg::UpgradeReply(int index, const std::string& text) {
  Slot& s = m_slots[index];
  if (Has(text, "+CANBIN:Update Successed")) {
    // The outcome of this send is not checked; the run waits for a version report in either case.
    Send(index, L"AT+CANBIN=17");
    s.state = kCheckingVersion;
    ArmTimer(index, 5000);
  } else if (Has(text, "+CANBIN:Update Failed")) {
    SetStatus(index, L"Update Fail");
    s.state = kFailed;
    ArmTimer(index, 200);
  }
}

// Compares the version the device now reports with the D line, where the frame slot uses the V
// line. It also runs in kChecked, so a second report that does not match still turns a success
// into a failure before the timer ends the run.
void CWendleDlg::CheckReply(int index, const std::string& text) {
  Slot& s = m_slots[index];
  const bool first = s.state == kCheckingVersion;
  if (index == 2 && first) Log(2, "0000");
  if (!Has(text, "[CANBIN_INFO]ver:")) return;
  KillSlotTimer(index);
  if (index == 2) Log(2, first ? "111" : "44444");
  const CString version = TakeVersion(index, text);
  if (index == 2) Log(2, first ? "22222" : "5555");
  // The new firmware must report the version the file names; an empty one names nothing.
  const bool match = !version.IsEmpty() && Wide(s.dLine).Find(version) >= 0;
  if (match) {
    if (index == 2) Log(2, first ? "33333" : "6666");
    SetStatus(index, L"Ckeck ver Success");
    // The delay leaves the success text on show; the tick then finds kChecked and ends the run.
    ArmTimer(index, index == 2 && !first ? 1000 : 500);
    s.state = kChecked;
  } else {
    s.state = kFailed;
    ArmTimer(index, 500);
  }
}

void CWendleDlg::FinishSlot(const CString& text, UINT_PTR timerId) {
  // The timer id is the slot index plus one, so ids outside 1 to kSlots belong to no slot.
  if (timerId < 1 || timerId > kSlots) return;
  const int index = static_cast<int>(timerId) - 1;
  Slot& s = m_slots[index];
  KillTimer(timerId);
  s.lineIndex = 0;
  SetStatus(index, text);
  s.port.ClosePort();
  s.portOpen = FALSE;
}

// Closes the port, then sets kIdle, ends the driver's run and enables START. With `ok` the colour
// is not touched, so the green from SlotStarted stays.
void CWendleDlg::EndRun(int index, const CString& text, bool ok) {
  FinishSlot(text, static_cast<UINT_PTR>(index + 1));
  Slot& s = m_slots[index];
  s.state = kIdle;
  s.driver->EndRun();
  m_btnStart[index].EnableWindow(TRUE);
  if (!ok) m_stStatus[index].SetBkColor(kRed);
  ++s.endedRuns;
}

// Decides by state what a tick of the slot timer means: try again, or end the run. The frame slot
// is left out because its worker does its own waiting.
void CWendleDlg::CanTimerStep(UINT_PTR timerId) {
  if (timerId < 1 || timerId > kSlots || timerId == kFrameSlot + 1) return;
  const int index = static_cast<int>(timerId) - 1;
  Slot& s = m_slots[index];
  switch (s.state) {
    case kWaking:
      s.lines.clear();
      s.lineIndex = 0;
      PauseThen(index, 5000, [this, index] { Send(index, L"AT+CANBIN=6"); });
      return;
    // Reached after VersionReport found no single file for the serial number.
    case kReadingVersion:
      EndRun(index, L"SN Version match error", false);
      return;
    case kUpgradeMode:
      EndRun(index, L"Firmware Version NOT Right", false);
      return;
    case kOpening: {
      if (index != 0) {
        char count[16];
        std::snprintf(count, sizeof count, "%d", s.resendCount);
        Log(index, count);
      }
      // Counts 0, 1 and 2 go on, and the tick that finds 3 ends the run. PackageFailed does not
      // reset the count, so lines resent before a restart count here too.
      if (Send(index, L"AT+CANBIN=2") && s.resendCount <= 2)
        ++s.resendCount;
      else
        EndRun(index, L"Fail", false);
      return;
    }
    case kSendingLines:
      if (index == 0) Log(0, "131452");
      // When all lines are acknowledged there is nothing to repeat, and the tick does nothing
      // while the "Finish" report is awaited.
      if (s.lineIndex < static_cast<int>(s.lines.size())) {
        if (index == 0) Log(0, "131453");
        // The line goes out before the count is tested. Counts up to 3 continue; with 4 the run
        // fails.
        if (SendLine(index) && s.restartCount <= 3) {
          ++s.restartCount;
          if (index == 0) Log(0, "131454");
        } else {
          SetStatus(index, L"Send Fail");
          Log(index, "131455");
          s.state = kFailed;
        }
      }
      return;
    case kChecked:
      if (index == 2) Log(2, "3232");
      EndRun(index, L"Success", true);
      if (index == 2) {
        Log(2, "3532");
        Log(2, "3632");
      }
      return;
    // Setting kFailed does not end a run by itself. This tick does, or the driver's time-out
    // callback where no slot timer was armed; both show "Fail".
    case kFailed:
      EndRun(index, L"Fail", false);
      return;
    default:
      return;
  }
}
