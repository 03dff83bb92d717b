// The application object of Ostrel: runs the one dialog modally, then the program ends.
#pragma once

#include "platform/afxwin.h"

class COstrelApp : public CWinApp {
 public:
  BOOL InitInstance() override;
};
