#include "pages/DownloadsApp.h"

#include "pages/DownloadsDlgALL.h"

CDownloadsApp::CDownloadsApp() : CWinApp(L"Downloads") {
  m_dwRestartManagerSupportFlags = AFX_RESTART_MANAGER_SUPPORT_RESTART;
}

BOOL CDownloadsApp::InitInstance() {
  INITCOMMONCONTROLSEX controls;
  controls.dwSize = sizeof(controls);
  controls.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);
  CWinApp::InitInstance();
  AfxEnableControlContainer();
  auto* shellManager = new CShellManager;
  AfxInitRichEdit();

  CDownloadsDlgALL dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;

  delete shellManager;
  // The dialog has closed: end the program rather than start its message loop.
  return FALSE;
}
