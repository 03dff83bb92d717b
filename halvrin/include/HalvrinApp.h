// The application object of Halvrin.
#pragma once

#include "platform/afxwin.h"

class CHalvrinApp : public CWinApp {
 public:
  CHalvrinApp();
  BOOL InitInstance() override;
  int ExitInstance() override;

  // Set by main when there is no display to show windows on.
  static bool s_bHeadless;
  // The dialog's outcome for the command line: 0, or 1 when a sequence failed.
  int m_nExitCode = 0;
};
