// Wendle's application object: shows the dialog modally and ends with it.
#pragma once

#include "platform/afxwin.h"

class CWendleApp : public CWinApp {
 public:
  CWendleApp();
  BOOL InitInstance() override;
};
