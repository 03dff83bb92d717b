// The MCU page of the main dialog.
#pragma once

#include "platform/afxwin.h"
#include "pages/resource.h"

class DownLoadeMCU : public CDialogEx {
 public:
  enum { IDD = IDD_DOWNLOAD_MCU };
  explicit DownLoadeMCU(CWnd* pParent = nullptr);
};
