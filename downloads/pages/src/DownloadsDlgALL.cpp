/*
 * Hosts the four upgrade pages in one window with a tab for each. The pages are created together
 * as children of the tab control, and switching tabs only shows one and hides the others, so a
 * page keeps its state while out of sight. The window hands the BB page its folder and INI paths
 * and ends that page's worker before closing. The current tab also decides which tool the help key
 * opens.
 */
#include "pages/DownloadsDlgALL.h"

#include <QPainter>

#include "platform/dialogres.h"
#include "platform/paths.h"

using namespace platform::ui;

namespace {

DialogTemplate MainTemplate() {
  DialogTemplate d;
  d.id = IDD_DOWNLOADS_ALL_DIALOG;
  d.cx = 682;
  d.cy = 365;
  d.face = L"MS Shell Dlg";
  d.pointSize = 8;
  d.caption = L"tarnwick";
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | DS_SETFONT | DS_FIXEDSYS;
  return d;
}

const DialogResource kMainDialog(MainTemplate());

// The program's icon: a download arrow on a chip.
void PaintMainIcon(QPainter& p, int size) {
  // The drawing is laid out on a 32 by 32 grid and scaled: at size 64 each unit covers two pixels.
  const double s = size / 32.0;
  p.scale(s, s);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 84, 166));
  p.drawRoundedRect(QRectF(2, 2, 28, 28), 5, 5);
  p.setBrush(QColor(255, 255, 255));
  const QPointF arrow[] = {{13, 6}, {19, 6}, {19, 15}, {24, 15}, {16, 24}, {8, 15}, {13, 15}};
  p.drawPolygon(arrow, 7);
  p.drawRect(QRectF(8, 25, 16, 2.5));
}

const IconResource kMainIcon(IDR_MAINFRAME, &PaintMainIcon);

}  // namespace

// Starts with a separator because it is appended to m_strExeDir, which has none at its end.
const wchar_t* const CDownloadsDlgALL::kBBToolPath = L"\\Mutil_Tool\\BBUpgrade.exe";

BEGIN_MESSAGE_MAP(CDownloadsDlgALL, CDialogEx)
  ON_WM_CREATE()
  ON_NOTIFY(TCN_SELCHANGE, IDC_TAB, &CDownloadsDlgALL::OnTcnSelchangeTab)
  ON_WM_HELPINFO()
  ON_WM_CLOSE()
END_MESSAGE_MAP()

CDownloadsDlgALL::CDownloadsDlgALL(CWnd* pParent) : CDialogEx(IDD_DOWNLOADS_ALL_DIALOG, pParent) {
  m_hIcon = LoadIconResource(IDR_MAINFRAME);
}

void CDownloadsDlgALL::DoDataExchange(CDataExchange* pDX) {
  CDialogEx::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_TAB, m_tab);
}

// The numbering must match the order of the tabs in OnCreate and the cases in OnHelpInfo. Callers
// here pass 0 to 3 and don't test for null.
CDialogEx* CDownloadsDlgALL::PageAt(int index) {
  switch (index) {
    case 0: return &m_dlgBB;
    case 1: return &m_dlgMCU;
    case 2: return &m_dlgBLE;
    case 3: return &m_dlgCAN;
    default: return nullptr;
  }
}

// Runs before this window's OnInitDialog, so the BB page initialises itself before it has been
// given its folder and INI paths and can't use them at that point.
int CDownloadsDlgALL::OnCreate(LPCREATESTRUCT lpCreateStruct) {
  if (CDialogEx::OnCreate(lpCreateStruct) == -1) return -1;
  CRect rect;
  GetClientRect(&rect);
  m_tab.Create(WS_CHILD | WS_VISIBLE, rect, this, IDC_TAB);
  // Shrunk after the tab control has taken the full area, to leave room for the tab strip: a 1000
  // by 600 client area gives pages from (1, 20) to (998, 599).
  rect.top += 20;
  rect.bottom -= 1;
  rect.left += 1;
  rect.right -= 2;
  m_tab.InsertItem(0, L"BB ");
  m_tab.InsertItem(1, L"MCU");
  m_tab.InsertItem(2, L"BLE");
  m_tab.InsertItem(3, L"CAN ");
  m_dlgBB.Create(IDD_DOWNLOADS_DIALOG, &m_tab);
  m_dlgMCU.Create(IDD_DOWNLOAD_MCU, &m_tab);
  m_dlgBLE.Create(IDD_DOWNLOAD_BLE, &m_tab);
  m_dlgCAN.Create(IDD_DOWNLOAD_CAN, &m_tab);
  for (int i = 0; i < 4; ++i) PageAt(i)->MoveWindow(&rect, TRUE);
  m_dlgBB.ShowWindow(SW_SHOW);
  m_dlgMCU.ShowWindow(SW_HIDE);
  m_dlgBLE.ShowWindow(SW_HIDE);
  m_dlgCAN.ShowWindow(SW_HIDE);
  return 0;
}

BOOL CDownloadsDlgALL::OnInitDialog() {
  CDialogEx::OnInitDialog();
  SetIcon(m_hIcon, TRUE);
  SetWindowText(L"Corvane_V1.29");

  wchar_t path[MAX_PATH] = {0};
  GetModuleFileName(nullptr, path, MAX_PATH);
  CString exe(path);
  // The executable's path is in the platform's form, so either separator ends its folder.
  const int cut = std::max(exe.ReverseFind(L'\\'), exe.ReverseFind(L'/'));
  // "C:\Tools\App.exe" gives "C:\Tools"; a path without a separator is kept whole.
  m_strExeDir = cut >= 0 ? exe.Left(cut) : exe;
  CString name;
  name.Format(L"%s\\Params_Main.ini", m_strExeDir.GetString());
  m_dlgBB.m_iniParams.SetPath(name);
  name.Format(L"%s\\MainConfig.ini", m_strExeDir.GetString());
  m_dlgBB.m_iniMain.SetPath(name);
  m_dlgBB.m_strExeDir.Format(L"%s", m_strExeDir.GetString());
  return TRUE;
}

// Closing can call EndWorker more than once, here, in OnCancel and in the page's destructor, so it
// has to bear repeated calls.
void CDownloadsDlgALL::OnClose() {
  // The BB page's download ends (stopped, within a bound) before the window does.
  m_dlgBB.EndWorker();
  CDialogEx::OnClose();
}

// Escape, Enter and every other end of the dialog take the road of the close box.
void CDownloadsDlgALL::OnCancel() {
  m_dlgBB.EndWorker();
  CDialogEx::OnCancel();
}

void CDownloadsDlgALL::OnOK() {
  m_dlgBB.EndWorker();
  CDialogEx::OnOK();
}

void CDownloadsDlgALL::OnTcnSelchangeTab(NMHDR*, LRESULT* pResult) {
  const int selected = m_tab.GetCurSel();
  // Without a selection (-1) the visible page and m_nCurTab stay as they are.
  if (selected >= 0 && selected <= 3) {
    for (int i = 0; i < 4; ++i) PageAt(i)->ShowWindow(i == selected ? SW_SHOW : SW_HIDE);
    m_nCurTab = selected;
  }
  *pResult = 0;
}

BOOL CDownloadsDlgALL::OnHelpInfo(HELPINFO*) {
  CString path;
  switch (m_nCurTab) {
    case 0: path = m_strExeDir + kBBToolPath; break;
    case 1:
    case 2: path = m_strExeDir + L"\\Mutil_Tool\\Ostrel.exe"; break;
    case 3: path = m_strExeDir + L"\\Mutil_Tool\\Wendle.exe"; break;
    default: return TRUE;
  }
  // Checked first so that a missing tool gives the operator a message.
  if (!platform::PathExists(path)) {
    MessageBox(L"Target does not Exist\u3002");
    return TRUE;
  }
  ShellExecute(nullptr, L"open", path, L"", L"", SW_SHOW);
  return TRUE;
}
