#include "HalvrinApp.h"

#include "HalvrinDlg.h"
#include "platform/services.h"

bool CHalvrinApp::s_bHeadless = false;

CHalvrinApp::CHalvrinApp() : CWinApp(nullptr) {}

BOOL CHalvrinApp::InitInstance() {
  CWinApp::InitInstance();
  SetRegistryKey(L"Local AppWizard-Generated Applications");
  // Nobody could answer a box without a display: the messages go to standard error.
  if (s_bHeadless) platform::SetMessageBoxHandler(nullptr);

  CHalvrinDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  m_nExitCode = dlg.m_bFailed ? 1 : 0;
  return FALSE;
}

int CHalvrinApp::ExitInstance() {
  const int base = CWinApp::ExitInstance();
  return m_nExitCode ? m_nExitCode : base;
}
