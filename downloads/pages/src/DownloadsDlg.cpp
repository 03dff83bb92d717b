/*
 * Builds and runs the BB download page: its dialog layout, the log list and status text, and the
 * operator's choice of port, speed and erase mode. On start-up the page makes itself the engines'
 * message target, reads Config.ini and then publishes itself through g_pDownloadsDlg. The choices
 * are held in members, and ApplyPortSettings copies the port and speed into the engines, while the
 * erase choice goes straight to the current m_pRoad. Engine reports come back as WM_DL_ messages.
 * Log rows are added through OnUi, since they may come from another thread.
 */
#include "pages/DownloadsDlg.h"

#include "platform/dialogres.h"
#include "platform/paths.h"
#include "platform/portdir.h"

using namespace platform::ui;

// Set at the end of the page's initialisation and cleared by its destructor. It is null outside
// that span, so users have to test it.
CDownloadsDlg* g_pDownloadsDlg = nullptr;
// Refilled by ReadConfig with the non-empty PORT1 to PORT8 values, in that order.
std::vector<CString> g_arrConfiguredPorts;
// Atomic, so that threads can set and read it without a lock.
std::atomic<bool> g_bDownloadRequested{false};

namespace {

// Positions and sizes are in dialog units, which scale with the font. Hidden controls must stay in
// the list because DoDataExchange binds several of them by id. The order of the baud rates has to
// match the tables in BaudRateForIndex and MtkBaudCodeForIndex, which are looked up by the combo's
// index.
DialogTemplate BBPageTemplate() {
  DialogTemplate d;
  d.id = IDD_DOWNLOADS_DIALOG;
  d.cx = 574;
  d.cy = 334;
  d.face = L"MS Shell Dlg";
  d.pointSize = 9;
  d.style = WS_CHILD | DS_SETFONT | DS_FIXEDSYS;
  d.controls = {
      rc::PushButton(L"Load FW Files", IDC_BUTTON_LOAD, 7, 9, 97, 17),
      rc::RText(L"COM Port:", IDC_STATIC, 134, 4, 33, 8),
      rc::ComboBox(IDC_COMBO_COM, 176, 2, 59, 69),
      rc::Hidden(rc::AutoCheckBox(L"Erase All", IDC_CHECK_ERASE_ALL, 255, 5, 44, 11)),
      rc::Hidden(rc::LText(L"Baudrate:", IDC_STATIC, 306, 5, 31, 8)),
      rc::Hidden(rc::Items(rc::ComboBox(IDC_COMBO_BAUD, 343, 2, 55, 78),
                           {L"9600", L"19200", L"38400", L"57600", L"115200", L"230400", L"460800", L"921600"})),
      rc::Disabled(rc::Hidden(rc::LText(L"Emerg DLoad:", IDC_STATIC, 317, 36, 45, 8))),
      rc::Disabled(rc::Hidden(rc::Items(rc::ComboBox(IDC_COMBO_EMERGENCY, 380, 35, 54, 64), {L"AUTO", L"EMERG", L"NORM"}))),
      rc::Hidden(rc::LText(L"WO:", IDC_STATIC, 345, 51, 15, 8)),
      rc::Hidden(rc::EditText(IDC_EDIT_ORDER, 381, 50, 54, 14)),
      rc::RText(L"Chose Erase:", IDC_STATIC, 130, 22, 41, 8),
      rc::ComboBox(IDC_COMBO_ERASE, 177, 21, 168, 69),
      rc::ListView(IDC_LIST_DEVICE, 7, 35, 561, 162, LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP),
      rc::Progress(IDC_PROGRESS_DOWNLOAD, 7, 201, 561, 17, PBS_SMOOTH | WS_BORDER),
      // The resource's EDITTEXT styles add to the statement's own (a tab stop, a border).
      rc::EditText(IDC_EDIT_STATUS, 7, 222, 511, 17, ES_AUTOHSCROLL | ES_READONLY | WS_TABSTOP),
      rc::EditText(IDC_EDIT_ELAPSED, 523, 222, 45, 14, ES_AUTOHSCROLL | ES_READONLY | WS_TABSTOP),
      rc::LText(L"Warning: Please DO NOT remove download cable during downloading. \r\nThis MAY cause the terminal abnormal.",
                IDC_STATIC_WARNING, 97, 247, 471, 37),
      rc::PushButton(L"Start ", IDC_BUTTON_START, 52, 295, 80, 27),
      rc::PushButton(L"Stop", IDC_BUTTON_STOP, 238, 295, 74, 27),
  };
  return d;
}

const DialogResource kBBPage(BBPageTemplate());

}  // namespace

BEGIN_MESSAGE_MAP(CDownloadsDlg, CDialogEx)
  ON_WM_SYSCOMMAND()
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_CBN_DROPDOWN(IDC_COMBO_COM, &CDownloadsDlg::OnCbnDropdownCom)
  ON_CBN_SELCHANGE(IDC_COMBO_COM, &CDownloadsDlg::OnCbnSelchangeCom)
  ON_CBN_SELCHANGE(IDC_COMBO_ERASE, &CDownloadsDlg::OnCbnSelchangeErase)
  ON_BN_CLICKED(IDC_CHECK_ERASE_ALL, &CDownloadsDlg::OnBnClickedEraseAll)
  ON_BN_CLICKED(IDC_BUTTON_LOAD, &CDownloadsDlg::OnBnClickedLoad)
  ON_BN_CLICKED(IDC_BUTTON_START, &CDownloadsDlg::OnBnClickedStart)
  ON_BN_CLICKED(IDC_BUTTON_STOP, &CDownloadsDlg::OnBnClickedStop)
  ON_WM_CLOSE()
  ON_WM_DESTROY()
  ON_WM_TIMER()
  ON_WM_CTLCOLOR()
  ON_MESSAGE(WM_DL_PACKAGE_STATUS, &CDownloadsDlg::OnPackageStatus)
  ON_MESSAGE(WM_DL_PAGE_TEXT, &CDownloadsDlg::OnPageText)
  ON_MESSAGE(WM_DL_PROGRESS_RANGE, &CDownloadsDlg::OnProgressRange)
  ON_MESSAGE(WM_DL_PROGRESS_COUNT, &CDownloadsDlg::OnProgressCount)
  ON_MESSAGE(WM_DL_NOOP, &CDownloadsDlg::OnNoop)
  ON_MESSAGE(WM_DL_LOG_TEXT, &CDownloadsDlg::OnLogText)
  ON_MESSAGE(WM_DL_PROGRESS_STEP, &CDownloadsDlg::OnProgressStep)
  ON_MESSAGE(WM_DL_PROGRESS, &CDownloadsDlg::OnProgress)
  ON_MESSAGE(WM_DL_RESULT, &CDownloadsDlg::OnResult)
  ON_MESSAGE(WM_DL_WORKER_STEP, &CDownloadsDlg::OnWorkerStep)
  ON_MESSAGE(WM_DL_BRANTLE_UPDATE, &CDownloadsDlg::OnBrantleUpdate)
END_MESSAGE_MAP()

CDownloadsDlg::CDownloadsDlg(CWnd* pParent)
    : CDialogEx(IDD_DOWNLOADS_DIALOG, pParent), m_pEngines(std::make_unique<CBBEngines>()), m_dmss(m_pEngines->dmss),
      m_mtk(m_pEngines->mtk) {
  // Loaded before the window exists; OnInitDialog attaches it, and OnPaint and OnQueryDragIcon use
  // it later.
  m_hIcon = LoadIconResource(IDR_MAINFRAME);
}

CDownloadsDlg::~CDownloadsDlg() {
  // The window is gone by now: the worker's messages are let go unanswered while it ends.
  EndWorker();
  // The test leaves the pointer alone if another page has taken it over in the meantime.
  if (g_pDownloadsDlg == this) g_pDownloadsDlg = nullptr;
}

// Binds the controls to their members and moves the combo indexes and order text between screen
// and members: UpdateData(TRUE) reads the screen, UpdateData(FALSE) writes it. A combo without a
// selection reads as -1, which the baud tables below allow for.
void CDownloadsDlg::DoDataExchange(CDataExchange* pDX) {
  CDialogEx::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_BUTTON_LOAD, m_btnLoad);
  DDX_Control(pDX, IDC_BUTTON_START, m_btnStart);
  DDX_Control(pDX, IDC_BUTTON_STOP, m_btnStop);
  DDX_Control(pDX, IDC_COMBO_COM, m_cmbCom);
  DDX_Control(pDX, IDC_COMBO_BAUD, m_cmbBaud);
  DDX_Control(pDX, IDC_COMBO_EMERGENCY, m_cmbEmergency);
  DDX_Control(pDX, IDC_COMBO_ERASE, m_cmbErase);
  DDX_Control(pDX, IDC_EDIT_ORDER, m_editOrder);
  DDX_Control(pDX, IDC_EDIT_STATUS, m_editStatus);
  DDX_Control(pDX, IDC_EDIT_ELAPSED, m_editElapsed);
  DDX_Control(pDX, IDC_LIST_DEVICE, m_listDevice);
  DDX_Control(pDX, IDC_PROGRESS_DOWNLOAD, m_progress);
  DDX_Control(pDX, IDC_STATIC_WARNING, m_staticWarning);
  DDX_CBIndex(pDX, IDC_COMBO_COM, m_nComIndex);
  DDX_CBIndex(pDX, IDC_COMBO_BAUD, m_nBaudIndex);
  DDX_CBIndex(pDX, IDC_COMBO_ERASE, m_nEraseIndex);
  DDX_CBIndex(pDX, IDC_COMBO_EMERGENCY, m_nEmergencyIndex);
  DDX_Text(pDX, IDC_EDIT_ORDER, m_strOrderName);
}

BOOL CDownloadsDlg::OnInitDialog() {
  // The base call runs DoDataExchange, so the control members can't be used before it.
  CDialogEx::OnInitDialog();
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  // The engines report to this page, for port 1.
  m_pEngines->SetMessageTarget(m_hWnd, 1);

  // AddLogLine ticks each new row, which needs the check-box style set here.
  m_listDevice.SetExtendedStyle(m_listDevice.GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES |
                                LVS_EX_GRIDLINES);
  m_listDevice.InsertColumn(0, L"Index", LVCFMT_LEFT, 110);
  m_listDevice.InsertColumn(1, L"Information", LVCFMT_LEFT, 1000);
  m_nRowCount = 0;

  // The fonts are members because SetFont takes no ownership: a font destroyed while its control
  // is alive would leave that control without it.
  m_fontStart.CreateFont(22, 8, 0, 0, FW_SEMIBOLD, FALSE, FALSE, 0, ANSI_CHARSET, OUT_STROKE_PRECIS,
                         CLIP_STROKE_PRECIS, DRAFT_QUALITY, FF_SWISS, L"Arial");
  m_btnStart.SetFont(&m_fontStart);
  m_fontLoadStop.CreateFont(18, 7, 0, 0, FW_SEMIBOLD, FALSE, FALSE, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, L"Arial");
  m_btnLoad.SetFont(&m_fontLoadStop);
  m_btnStop.SetFont(&m_fontLoadStop);
  m_fontElapsed.CreateFont(16, 5, 0, 0, FW_SEMIBOLD, FALSE, FALSE, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, L"Arial");
  m_editElapsed.SetFont(&m_fontElapsed);
  m_fontStatus.CreateFont(18, 8, 0, 0, FW_MEDIUM, FALSE, FALSE, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, L"Arial");
  m_editStatus.SetFont(&m_fontStatus);
  m_fontWarning.CreateFont(20, 10, 0, 0, FW_MEDIUM, FALSE, FALSE, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, L"Arial");
  m_staticWarning.SetFont(&m_fontWarning);

  // Needs the bound combos, so it comes after the base initialisation. ShowStatusText shows
  // nothing until the pointer is set on the next line.
  ReadConfig();
  g_pDownloadsDlg = this;
  m_pEngines->package.Read_Package_Setting();
  return TRUE;
}

CString CDownloadsDlg::ConfigPath() { return platform::PathJoin(platform::ProgramFolder(), L"Config.ini"); }

void CDownloadsDlg::ReadDownLoadMode() {
  // The default -1 stands for a missing key: the operator is told and the member keeps its value.
  // Any other non-zero number is stored as 1, so 5 becomes 1.
  const int mode = CIniFile(ConfigPath()).ReadInt(L"SETTING", L"DownLoadMode", -1);
  if (mode == -1)
    AfxMessageBox(L"Read download mode config file fail!");
  else
    m_nDownLoadMode = mode != 0 ? 1 : 0;
  if (m_nDownLoadMode == 1) static_cast<CButton*>(GetDlgItem(IDC_CHECK_ERASE_ALL))->SetCheck(BST_CHECKED);
}

void CDownloadsDlg::ReadConfig() {
  const CIniFile config(ConfigPath());
  ReadDownLoadMode();

  g_arrConfiguredPorts.clear();
  // The order matters: the item's index is the erase option that OnCbnSelchangeErase passes on.
  m_cmbErase.AddString(L"Upgrade FW Only");
  m_cmbErase.AddString(L"Upgrade FW and Clear Data");
  m_nEraseIndex = 0;
  // Selects the first erase item from m_nEraseIndex, which works only once the strings have been
  // added.
  UpdateData(FALSE);

  // An empty PORT1 ends the reading even if later keys are filled, whereas gaps after it are
  // skipped: PORT1=3, PORT2 empty and PORT3=5 give the list 3, 5.
  const CString first = config.ReadString(L"INFO", L"PORT1", L"").Left(MAX_PATH);
  if (first.IsEmpty()) return;  // no port configured
  g_arrConfiguredPorts.push_back(first);
  for (int i = 2; i <= 8; ++i) {
    CString key;
    key.Format(L"PORT%d", i);
    const CString port = config.ReadString(L"INFO", key, L"").Left(MAX_PATH);
    if (!port.IsEmpty()) g_arrConfiguredPorts.push_back(port);
  }
}

// The empty body doesn't call the base class, so system commands have no effect on this page.
void CDownloadsDlg::OnSysCommand(UINT, LPARAM) {}

void CDownloadsDlg::OnPaint() {
  if (IsIconic())
    PaintIconicWindow(this, m_hIcon);
  else
    CDialogEx::OnPaint();
}

HCURSOR CDownloadsDlg::OnQueryDragIcon() { return m_hIcon; }

void CDownloadsDlg::AddLogLine(const CString& text) {
  // The whole row is made on the user-interface thread: the row counter and the list change
  // together even when an engine thread reports.
  OnUi([&] {
    ++m_nRowCount;
    const int row = m_listDevice.InsertItem(m_listDevice.GetItemCount(), L"");
    m_listDevice.SetTextColor(RGB(128, 0, 128));
    CString number;
    number.Format(L"%d", m_nRowCount);
    m_listDevice.SetItemText(row, 0, number);
    m_listDevice.SetItemText(row, 1, text);
    // The list allows a single selection, so selecting the new row moves the highlight off the
    // previous one; the next line scrolls it into view.
    m_listDevice.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    m_listDevice.EnsureVisible(row, FALSE);
    m_listDevice.SetCheck(row, TRUE);
  });
}

void CDownloadsDlg::ShowStatusText(const CString& text) {
  if (g_pDownloadsDlg) g_pDownloadsDlg->m_editStatus.SetWindowText(text);
}

// Mode 0 disables and mode 1 enables the main controls; any other value leaves them as they are.
// Whatever the mode, the speed and emergency combos end up disabled and the Load button enabled,
// so a file can be loaded even after mode 0.
void CDownloadsDlg::EnableControls(int mode) {
  if (mode == 0 || mode == 1) {
    const BOOL enable = mode == 1 ? TRUE : FALSE;
    m_btnLoad.EnableWindow(enable);
    m_btnStart.EnableWindow(enable);
    m_btnStop.EnableWindow(enable);
    m_cmbCom.EnableWindow(enable);
    m_cmbErase.EnableWindow(enable);
  }
  m_cmbBaud.EnableWindow(FALSE);
  m_cmbEmergency.EnableWindow(FALSE);
  m_btnLoad.EnableWindow(TRUE);
}

CString CDownloadsDlg::PortNumberText(const platform::ComPortEntry& port) {
  // The port number stands in the friendly name: "... (COM12)" gives 12.
  const CString& name = port.friendlyName;
  // In "USB Serial (COM12)" COM stands at 12 and the bracket at 17, so two characters are taken
  // from position 15. "(COM)" has nothing between them and falls back to the entry's own number.
  const int com = name.Find(L"COM");
  const int close = com < 0 ? -1 : name.Find(L')', com);
  CString number;
  if (com >= 0 && close > com + 3)
    number = name.Mid(com + 3, close - (com + 3));
  else
    number.Format(L"%d", port.number);  // a name without "(COMn)"
  return number;
}

// Rebuilds the list each time it is opened, so newly attached ports appear, and puts the selection
// back on "USB", the first item. The combo stays disabled until a package is ready.
void CDownloadsDlg::RefreshPortCombo() {
  m_cmbCom.ResetContent();
  m_cmbCom.AddString(L"USB");
  int added = 0;
  for (const platform::ComPortEntry& port : platform::ListComPorts()) {
    m_cmbCom.AddString(PortNumberText(port));
    ++added;
  }
  m_cmbCom.SetCurSel(0);
  m_cmbCom.EnableWindow(m_bPackageReady ? TRUE : FALSE);
  m_nComIndex = added;
}

// An index outside 0 to 7, such as -1 for no selection, gives 460800, the rate at index 6.
int CDownloadsDlg::BaudRateForIndex(int index) {
  static const int rates[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
  return index >= 0 && index <= 7 ? rates[index] : 460800;
}

// The codes run against the rates: index 0 (9600) is 8 and index 7 (921600) is 1. The fallback 2
// is the code at index 6, so both tables fall back to the same speed.
int CDownloadsDlg::MtkBaudCodeForIndex(int index) {
  static const int codes[] = {8, 7, 6, 5, 4, 3, 2, 1};
  return index >= 0 && index <= 7 ? codes[index] : 2;
}

// Gathers port and speed in m_portSettings, then copies them to the engines. When the road finds
// its own port, only mtkPort is set, to 0, and port keeps its earlier value. The speed comes from
// m_nBaudIndex as last exchanged, not from the combo directly.
void CDownloadsDlg::ApplyPortSettings() {
  if (m_pRoad && m_pRoad->EngineFindsItsPort()) {
    m_portSettings.mtkPort = 0;
  } else {
    CString text;
    m_cmbCom.GetWindowText(text);
    const int port = static_cast<int>(wcstol(text.GetString(), nullptr, 10));  // "USB" gives 0
    m_portSettings.port = port;
    m_portSettings.mtkPort = port;
  }
  m_portSettings.baudRate = BaudRateForIndex(m_nBaudIndex);
  m_portSettings.mtkBaudCode = MtkBaudCodeForIndex(m_nBaudIndex);
  m_dmss.m_nComPort = m_portSettings.port;
  m_dmss.m_nBaud = m_portSettings.baudRate;
  // Called after the port and rate are stored, so that it works with the new values.
  m_dmss.Set_Com_Params();
  m_pEngines->lod.m_nComPort = m_portSettings.port;
  m_pEngines->lod.m_nBaud = m_portSettings.baudRate;
  m_mtk.m_nComPort = m_portSettings.mtkPort;
  m_mtk.m_nBaudCode = m_portSettings.mtkBaudCode;
}

std::vector<CString> CDownloadsDlg::KeptPartitionNames(int eraseOption) {
  return CBrantleDownloader::Partition_Names(eraseOption);
}

void CDownloadsDlg::OnCbnDropdownCom() { RefreshPortCombo(); }

void CDownloadsDlg::OnCbnSelchangeCom() {
  // Exchanges all the bound fields, not just the port, so they are current when ResetPort runs.
  UpdateData(TRUE);
  ResetPort(1);
}

void CDownloadsDlg::OnCbnSelchangeErase() {
  m_nEraseOption = m_cmbErase.GetCurSel();
  m_nEraseIndex = m_nEraseOption;
  // The operator's choice goes to the road: the operation type of the DMSS and MediaTek runs
  // ("Upgrade Firmware Only" keeps the user data), the partition groups the Brantle engine
  // leaves alone.
  if (m_pRoad && m_nEraseOption >= 0) m_pRoad->EraseChosen(m_nEraseOption);
}

void CDownloadsDlg::OnBnClickedEraseAll() {
  // Flips between 0 and 1, which works because ReadDownLoadMode stores no other value. The member
  // is flipped rather than read from the check box, and the result is written at once for the next
  // start.
  m_nDownLoadMode = 1 - m_nDownLoadMode;
  CIniFile(ConfigPath()).WriteInt(L"SETTING", L"DownLoadMode", m_nDownLoadMode);
}
