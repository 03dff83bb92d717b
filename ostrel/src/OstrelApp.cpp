#include "ostrel/OstrelApp.h"

#include "ostrel/OstrelDlg.h"

BOOL COstrelApp::InitInstance() {
  CWinApp::InitInstance();
  CShellManager* shell = new CShellManager;
  SetRegistryKey(L"\u5E94\u7528\u7A0B\u5E8F\u5411\u5BFC\u751F\u6210\u7684\u672C\u5730\u5E94\u7528\u7A0B\u5E8F");
  COstrelDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  delete shell;
  return FALSE;  // the dialog has ended: so does the program
}
