// The BB page: baseband firmware downloads.
#pragma once

#include <vector>

#include "platform/afxwin.h"
#include "engines/dmss_downloader.h"
#include "pages/resource.h"
#include "util/inifile.h"

class CDownloadsDlg : public CDialogEx {
 public:
  enum { IDD = IDD_DOWNLOADS_DIALOG };
  explicit CDownloadsDlg(CWnd* pParent = nullptr);
  ~CDownloadsDlg() override;

  // Appends a row to the device list: the running row number and the text (purple, checked,
  // selected and scrolled into view). Safe from any thread.
  void AddLogLine(const CString& text);
  // Puts the text into the status field of the page (when the page is open).
  static void ShowStatusText(const CString& text);
  // 0: only Load stays usable; 1: Load, Start, Stop and the COM and erase lists are enabled.
  void EnableControls(int mode);
  // The port and baud rate the engines get from the COM list and the baud index.
  void ApplyPortSettings();
  // Refills the COM list: "USB", then the port numbers of the port directory.
  void RefreshPortCombo();

  // The baud rate of a baud-list index, and the MediaTek library's code for it.
  static int BaudRateForIndex(int index);
  static int MtkBaudCodeForIndex(int index);
  // The partition names (in double quotes, as download.json has them) whose groups an erase
  // option keeps from being written.
  static std::vector<CString> KeptPartitionNames(int eraseOption);

  // Controls
  CButton m_btnLoad;
  CButton m_btnStart;
  CButton m_btnStop;
  CComboBox m_cmbCom;
  CComboBox m_cmbBaud;
  CComboBox m_cmbEmergency;
  CComboBox m_cmbErase;
  CEdit m_editOrder;
  CEdit m_editStatus;
  CEdit m_editElapsed;
  CListCtrl m_listDevice;
  CProgressCtrl m_progress;
  CStatic m_staticWarning;

  // Data exchange
  int m_nComIndex = 0;
  int m_nBaudIndex = 7;
  int m_nEraseIndex = 0;
  int m_nEmergencyIndex = 0;
  CString m_strOrderName;

  HICON m_hIcon = nullptr;
  int m_nPlatform = -1;
  CString m_strSoftwarePath;
  CString m_strFwPath;
  bool m_bBlfPackage = false;
  bool m_bBrantlePackage = false;
  bool m_bPackageReady = false;
  int m_nEraseOption = 0;
  int m_nOpType = -1;
  bool m_bEraseItemsSet = false;
  int m_nNvType = 0;
  int m_nDownLoadMode = 0;
  int m_nRowCount = 0;
  CString m_strDaPath;
  CString m_strExeDir;
  CIniFile m_iniParams;  // Params_Main.ini, named by the main dialog
  CIniFile m_iniMain;    // MainConfig.ini, named by the main dialog

  // The engines, held for the life of the page (the others join them as they come).
  CDmssDownloader m_dmss;

  // What ApplyPortSettings hands to the engines.
  struct PortSettings {
    int port = 0;         // DMSS and .lod engines
    int mtkPort = 0;      // MediaTek engine (0: it searches the port itself)
    int baudRate = 0;     // DMSS and .lod engines
    int mtkBaudCode = 0;  // MediaTek engine
  } m_portSettings;
  int m_nMtkCommMethod = 0;  // the MediaTek engine's COMM_METHOD

  // Config.ini beside the program.
  static CString ConfigPath();

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void ReadConfig();

  afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
  afx_msg void OnPaint();
  afx_msg HCURSOR OnQueryDragIcon();
  afx_msg void OnCbnDropdownCom();
  afx_msg void OnCbnSelchangeCom();
  afx_msg void OnCbnSelchangeErase();
  afx_msg void OnBnClickedEraseAll();
  afx_msg void OnBnClickedLoad();
  afx_msg void OnBnClickedStart();
  afx_msg void OnBnClickedStop();

  CFont m_fontStart;
  CFont m_fontLoadStop;
  CFont m_fontElapsed;
  CFont m_fontStatus;
  CFont m_fontWarning;

  DECLARE_MESSAGE_MAP()
};

extern CDownloadsDlg* g_pDownloadsDlg;
extern std::vector<CString> g_arrConfiguredPorts;
