// The installer's dialog: Update Driver, Uninstall Driver, the hidden Uninstall OVXDL Driver
// and Quit; with "-i" or "-u" as the first argument it installs or uninstalls without
// showing itself.
#pragma once

#include <vector>

#include "DriverPackage.h"
#include "platform/afxwin.h"
#include "resource.h"

// The program's command line (program path first), as main received it; the dialog takes at
// most the first five entries.
void SetHalvrinCommandLine(const std::vector<CStringA>& arguments);
const std::vector<CStringA>& HalvrinCommandLine();

class CHalvrinDlg : public CDialog {
 public:
  enum { IDD = IDD_HALVRIN_DIALOG };
  explicit CHalvrinDlg(CWnd* pParent = nullptr);

  // The Version.cfg reading: sets the package version, the value name and the update flag;
  // `display` receives "<title> - Ver: 1.4.3.0".
  bool ReadPackageVersion(CStringA& display);
  DWORD ReadInstalledVersion() const;
  DWORD WriteInstalledVersion(DWORD version) const;

  HICON m_hIcon;
  int m_nUpdateNeeded = 1;
  int m_nPackageVersion = 0;
  CStringA m_strValueName;
  DriverPackage m_package;
  // Set when a sequence of the command line failed: the program's exit code.
  bool m_bFailed = false;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  afx_msg void OnPaint();
  afx_msg HCURSOR OnQueryDragIcon();
  afx_msg void OnBnClickedUpdate();
  afx_msg void OnBnClickedUninstall();
  afx_msg void OnBnClickedUninstallOvxdl();

  void EnableButtons(BOOL enable);
  // The sequences of the buttons (`dialog`) and the arguments; true when every step worked.
  bool RunInstall(bool dialog);
  bool RunUninstall(bool purge, bool dialog);

  DECLARE_MESSAGE_MAP()
};
