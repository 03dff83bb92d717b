/*
 * Builds the installer's main dialog and runs the install and uninstall sequences, either from its
 * buttons or from the first command-line argument. OnInitDialog scans the package folder and then
 * reads Version.cfg, which sets the package number, the registry value name and the update flag
 * that the later steps use. RunInstall and RunUninstall serve both routes; their result becomes
 * m_bFailed on the command-line route. ReadPackageVersion has to come before a sequence, because
 * the installed number is read and written under the value name it finds.
 */
#include "HalvrinDlg.h"

#include <QPainter>

#include <cctype>
#include <climits>
#include <cstdio>

#include "DriverSetup.h"
#include "platform/dialogres.h"
#include "platform/winreg.h"

using namespace platform::ui;

namespace {

DialogTemplate HalvrinTemplate() {
  DialogTemplate d;
  d.id = IDD_HALVRIN_DIALOG;
  d.cx = 237;
  d.cy = 118;
  d.face = L"MS Shell Dlg";
  d.pointSize = 8;
  // The caption carries the program's version, the number of its version resource.
  d.caption = CString("Tarnwick Halvrin - Ver. " HALVRIN_VERSION);
  d.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_CENTER | DS_SETFONT;
  // The two OVXDL controls are created hidden but stay in the template, so the button's command
  // still has a control and a handler.
  d.controls = {
      rc::LText(L"", IDC_STATIC_VERSION, 14, 8, 209, 13),
      rc::DefPushButton(L"Update Driver", IDC_BUTTON_UPDATE, 16, 25, 70, 22, BS_DEFPUSHBUTTON | BS_MULTILINE | WS_TABSTOP),
      rc::LText(L"Install or update driver!", IDC_STATIC_UPDATE, 102, 32, 90, 11),
      rc::PushButton(L"Uninstall Driver", IDC_BUTTON_UNINSTALL, 16, 52, 70, 22),
      rc::LText(L"Remove current driver!", IDC_STATIC_UNINSTALL, 102, 60, 90, 11),
      rc::Hidden(rc::PushButton(L"Uninstall OVXDL Driver", IDC_BUTTON_UNINSTALL_OVXDL, 16, 80, 70, 22,
                                BS_PUSHBUTTON | BS_MULTILINE | WS_TABSTOP)),
      rc::Hidden(rc::LText(L"Remove alll OVXDL drvier!", IDC_STATIC_UNINSTALL_OVXDL, 102, 85, 90, 11)),
      rc::PushButton(L"Quit", IDCANCEL, 170, 97, 50, 14),
  };
  return d;
}

const DialogResource kHalvrinDialog(HalvrinTemplate());

// The program's icon: a plug on a blue disc.
void PaintHalvrinIcon(QPainter& p, int size) {
  // The shapes are laid out on a 32 by 32 grid. At size 48 the factor is 1.5 and the disc runs
  // from 3 to 45.
  const double s = size / 32.0;
  p.scale(s, s);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 96, 160));
  p.drawEllipse(QRectF(2, 2, 28, 28));
  p.setBrush(QColor(255, 255, 255));
  p.drawRect(QRectF(10, 12, 12, 9));
  p.drawRect(QRectF(12, 7, 2, 5));
  p.drawRect(QRectF(18, 7, 2, 5));
  p.drawRect(QRectF(15, 21, 2, 5));
}

const IconResource kHalvrinIcon(IDR_MAINFRAME, &PaintHalvrinIcon);

// The list is created at the first call, so it can be used during static initialisation, and it is
// not deleted, so it outlives static destructors.
std::vector<CStringA>& CommandLine() {
  static auto* args = new std::vector<CStringA>;
  return *args;
}

const char kRecordKey[] = "SOFTWARE\\BlmrPHSDrv";

// The C library's atoi, without its undefined overflow: a number past the range is clamped.
int LeadingNumber(const char* text) {
  while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long long value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
    value = value * 10 + (*text - '0');
    // Clamping after each digit keeps the next multiplication by ten far from overflow. The limit
    // is INT_MAX + 1 so that "-2147483648" negates exactly to INT_MIN; the positive case is cut to
    // INT_MAX below.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

}  // namespace

void SetHalvrinCommandLine(const std::vector<CStringA>& arguments) { CommandLine() = arguments; }
const std::vector<CStringA>& HalvrinCommandLine() { return CommandLine(); }

BEGIN_MESSAGE_MAP(CHalvrinDlg, CDialog)
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_BN_CLICKED(IDC_BUTTON_UPDATE, &CHalvrinDlg::OnBnClickedUpdate)
  ON_BN_CLICKED(IDC_BUTTON_UNINSTALL, &CHalvrinDlg::OnBnClickedUninstall)
  ON_BN_CLICKED(IDC_BUTTON_UNINSTALL_OVXDL, &CHalvrinDlg::OnBnClickedUninstallOvxdl)
END_MESSAGE_MAP()

CHalvrinDlg::CHalvrinDlg(CWnd* pParent) : CDialog(IDD_HALVRIN_DIALOG, pParent) {
  m_hIcon = LoadIconResource(IDR_MAINFRAME);
}

void CHalvrinDlg::DoDataExchange(CDataExchange* pDX) { CDialog::DoDataExchange(pDX); }

BOOL CHalvrinDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  std::vector<CStringA> args = HalvrinCommandLine();
  if (args.size() > 5) args.resize(5);  // the program path and up to four arguments
  const CStringA first = args.size() > 1 ? args[1] : CStringA();

  ScanInfFolder(m_package, m_package.m_drvFolder);
  CStringA display;
  const bool versionRead = ReadPackageVersion(display);
  if (versionRead) {
    SetDlgItemText(IDC_STATIC_VERSION, CString(display));
  } else {
    HalvrinMessageBox("Can NOT read information from the INF folder!");
    // The function carries on after this call: -u still runs without a version, while -i is
    // refused through versionRead.
    EndDialog(IDCANCEL);
  }
  if (!first.IsEmpty()) {
    if (first == "-i") {
      // Without the package's version nothing is installed (the message above said why).
      m_bFailed = !versionRead || !RunInstall(false);
    } else if (first == "-u") {
      m_bFailed = !RunUninstall(false, false);
    } else {
      HalvrinMessageBox("Invalid argument!");
      m_bFailed = true;
    }
    EndDialog(IDCANCEL);
  }
  return TRUE;
}

// Returns true only when the text holds a '#'. The display text and the update flag are worked out
// in either case, with 0 standing for an unread number.
bool CHalvrinDlg::ReadPackageVersion(CStringA& display) {
  m_nPackageVersion = 0;
  bool result = false;
  CStringA title;
  if (FILE* f = fopen(platform::setup::SystemPath((m_package.m_drvFolder + "Version.cfg").GetString()).c_str(), "rb")) {
    // The file is a short text: at most 50 bytes are taken, and they always end.
    char buffer[51] = {0};
    const size_t n = fread(buffer, 1, 50, f);
    fclose(f);
    buffer[n] = 0;
    const CStringA text(buffer);
    // Both tests run, so a text with both words ends up with "Package Version". The surrounding
    // spaces are part of the match, and without a match the name keeps its earlier value.
    if (text.Find(" OVXDL ") >= 0) m_strValueName = "OVXDL Version";
    if (text.Find(" Package ") >= 0) m_strValueName = "Package Version";
    const int p = text.ReverseFind('#');
    if (p >= 0) {
      // One character before the '#' is dropped along with it: "A Package #143" has p = 10 and
      // gives "A Package", while "A#1430" has p = 1 and gives an empty title.
      title = p > 1 ? text.Left(p - 1) : CStringA();
      m_nPackageVersion = LeadingNumber(text.GetString() + p + 1);
      result = true;
    }
  }
  // "%s - Ver: %c.%c.%c.%c" of the first four digits: a shorter number ends the text after
  // the dot that follows its last digit.
  char digits[16] = {0};
  snprintf(digits, sizeof(digits), "%d", m_nPackageVersion);
  display = title + " - Ver: ";
  for (int i = 0; i < 4 && digits[i]; ++i) {
    display += digits[i];
    if (i < 3) display += '.';
  }
  // A missing record reads as 0, so it stays below a positive package number and the flag is left
  // alone. Equal numbers, such as 1430 and 1430, clear it.
  if (ReadInstalledVersion() >= static_cast<DWORD>(m_nPackageVersion)) m_nUpdateNeeded = 0;
  return result;
}

// A missing key or value gives 0. The 64-bit registry view must match the one in
// WriteInstalledVersion, or a 32-bit build would look in another key.
DWORD CHalvrinDlg::ReadInstalledVersion() const {
  DWORD version = 0;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRecordKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
    DWORD size = sizeof(version);
    if (RegQueryValueExA(key, m_strValueName, nullptr, nullptr, reinterpret_cast<BYTE*>(&version), &size) != ERROR_SUCCESS)
      version = 0;
    RegCloseKey(key);
  }
  return version;
}

DWORD CHalvrinDlg::WriteInstalledVersion(DWORD version) const {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRecordKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE | KEY_WOW64_64KEY,
                      nullptr, &key, nullptr) == ERROR_SUCCESS) {
    RegDeleteValueA(key, "Version");
    RegSetValueExA(key, m_strValueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&version), sizeof(version));
    RegCloseKey(key);
  }
  return version;
}

// A failed InstallInf ends the sequence before the ADB copy and the record. After that the number
// is recorded whatever CopyAdbTools returns, though the result follows the copy.
bool CHalvrinDlg::RunInstall(bool dialog) {
  if (!InstallInf(m_package)) {
    if (dialog) HalvrinMessageBox("Install driver FAIL!");
    return false;
  }
  const bool adb = CopyAdbTools(m_package);
  WriteInstalledVersion(static_cast<DWORD>(m_nPackageVersion));
  // A failed ADB copy has shown its own message; the drivers themselves are in.
  if (dialog) HalvrinMessageBox(adb ? "Install driver SUCCESS!" : "Install driver FAIL!");
  return adb;
}

bool CHalvrinDlg::RunUninstall(bool purge, bool dialog) {
  bool ok = purge ? PurgeVendorOemInfs() : UninstallInf(m_package);
  // The call stands before "&& ok" so that it runs even after a failed step; the other way round,
  // one failure would skip the rest of the removal.
  ok = RemoveMatchingDevices(m_package) && ok;
  ok = DeleteDriverFiles(m_package) && ok;
  // The record says 0 only once the drivers are really gone.
  if (ok) {
    WriteInstalledVersion(0);
    if (dialog) HalvrinMessageBox("Remove driver SUCCESS!");
  } else {
    // Unlike the success message, this one does not depend on dialog, so a failed -u shows it too.
    HalvrinMessageBox("Remove driver FAIL!");
  }
  return ok;
}

// Called in pairs around a sequence, so that the buttons cannot start a second one while a message
// box is open. Quit is not in the list.
void CHalvrinDlg::EnableButtons(BOOL enable) {
  for (int id : {IDC_BUTTON_UPDATE, IDC_BUTTON_UNINSTALL, IDC_BUTTON_UNINSTALL_OVXDL})
    if (CWnd* button = GetDlgItem(id)) button->EnableWindow(enable);
}

void CHalvrinDlg::OnBnClickedUpdate() {
  if (m_nUpdateNeeded == 0 &&
      HalvrinMessageBox("This system was installed the latest Tarnwick drivers!\nDo you want to forced update them?",
                        MB_YESNO) == IDNO)
    return;
  EnableButtons(FALSE);
  RunInstall(true);
  EnableButtons(TRUE);
}

void CHalvrinDlg::OnBnClickedUninstall() {
  EnableButtons(FALSE);
  RunUninstall(false, true);
  EnableButtons(TRUE);
}

void CHalvrinDlg::OnBnClickedUninstallOvxdl() {
  EnableButtons(FALSE);
  RunUninstall(true, true);
  EnableButtons(TRUE);
}

void CHalvrinDlg::OnPaint() {
  if (IsIconic())
    PaintIconicWindow(this, m_hIcon);
  else
    CDialog::OnPaint();
}

HCURSOR CHalvrinDlg::OnQueryDragIcon() { return m_hIcon; }
