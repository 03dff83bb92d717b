// The application object of Downloads.
#pragma once

#include "platform/afxwin.h"

class CDownloadsApp : public CWinApp {
 public:
  CDownloadsApp();
  BOOL InitInstance() override;
};
