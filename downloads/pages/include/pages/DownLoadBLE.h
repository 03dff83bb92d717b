// The BLE page of the main dialog.
#pragma once

#include "platform/afxwin.h"
#include "pages/resource.h"

class DownLoadBLE : public CDialogEx {
 public:
  enum { IDD = IDD_DOWNLOAD_BLE };
  explicit DownLoadBLE(CWnd* pParent = nullptr);
};
