// The CAN page of the main dialog.
#pragma once

#include "platform/afxwin.h"
#include "pages/resource.h"

class DownLoadeCAN : public CDialogEx {
 public:
  enum { IDD = IDD_DOWNLOAD_CAN };
  explicit DownLoadeCAN(CWnd* pParent = nullptr);
};
