// The main dialog: a tab control with the BB, MCU, BLE and CAN pages.
#pragma once

#include "pages/DownLoadBLE.h"
#include "pages/DownLoadeCAN.h"
#include "pages/DownLoadeMCU.h"
#include "pages/DownloadsDlg.h"
#include "pages/resource.h"
#include "platform/afxwin.h"

class CDownloadsDlgALL : public CDialogEx {
 public:
  enum { IDD = IDD_DOWNLOADS_ALL_DIALOG };
  explicit CDownloadsDlgALL(CWnd* pParent = nullptr);

  // The program F1 starts on the BB page (a firmware tool beside the upgrade programs).
  static const wchar_t* const kBBToolPath;

  CDownloadsDlg m_dlgBB;
  CTabCtrl m_tab;
  DownLoadeMCU m_dlgMCU;
  DownLoadeCAN m_dlgCAN;
  DownLoadBLE m_dlgBLE;
  CString m_strExeDir;
  int m_nCurTab = 0;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
  afx_msg void OnTcnSelchangeTab(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg BOOL OnHelpInfo(HELPINFO* pHelpInfo);
  afx_msg void OnClose();
  void OnCancel() override;
  void OnOK() override;
  CDialogEx* PageAt(int index);

  HICON m_hIcon;

  DECLARE_MESSAGE_MAP()
};
