/*
 * Starts the program, installs the folder dialog and runs the main dialog until it closes. The
 * chooser is set before the dialog runs, because Load treats a missing one like a cancelled
 * choice.
 */
#include "wendle/WendleApp.h"

#include <QFileDialog>

#include "platform/paths.h"
#include "platform/utf.h"
#include "wendle/WendleDlg.h"

CWendleApp::CWendleApp() : CWinApp(L"Wendle") {}

BOOL CWendleApp::InitInstance() {
  INITCOMMONCONTROLSEX controls;
  controls.dwSize = sizeof(controls);
  controls.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);
  CWinApp::InitInstance();
  auto* shellManager = new CShellManager;
  SetRegistryKey(L"应用程序向导生成的本地应用程序");
  // The system's folder dialog, opened on the starting folder.
  SetFolderChooser([](const CString& title, const CString& start, CString& chosen) {
    const QString folder = QFileDialog::getExistingDirectory(
        nullptr, QString::fromStdWString(std::wstring(title.GetString())),
        QString::fromStdString(platform::NativePath(start)));
    // A cancelled dialog gives an empty name; `chosen` is then left alone.
    if (folder.isEmpty()) return false;
    chosen = CString(folder.toStdWString().c_str());
    return true;
  });

  CWendleDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  delete shellManager;
  // FALSE ends the program here instead of entering the main message loop.
  return FALSE;
}
