// The BB page: baseband firmware downloads.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "engines/download_messages.h"
#include "pages/bb_engines.h"
#include "pages/bb_roads.h"
#include "pages/resource.h"
#include "platform/afxwin.h"
#include "platform/portdir.h"
#include "util/inifile.h"
#include "serial/my_serial.h"

// The page's own message from its worker thread: wParam a BBWorkerStep, lParam its value. The
// worker changes nothing on the page itself; each step is carried out here, on the
// user-interface thread, before the worker goes on.
#define WM_DL_WORKER_STEP (WM_APP + 0x101)
enum BBWorkerStep {
  kWorkerBegin = 1,    // lParam: port index
  kEngineBegin,
  kEngineEnd,          // lParam: the run's result (0 success)
  kUnknownPlatform,
  kPackageFailed,      // the package road's engine refused the hand-over
};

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

  // ---- running (start, worker, messages)
  // The status text for a port index (WM_DL_PAGE_TEXT) and the verdict colour (WM_DL_RESULT),
  // both sent, so handled before the call returns.
  void SendPageText(const CString& text, int port);
  void SendResult(int kind, int port);
  // Empties the status text, the elapsed field and the bar of port n (1 to 8; 0 all).
  void ResetPort(int n);
  // The bar from 0 to `upper`, empty.
  void SetProgressRange(int upper);
  // Why a run failed, to the debug log (the page shows only the verdict).
  void LogRunFailure(const CString& why);
  // The COM numbers of the connected terminals (friendly names of the terminal makers).
  bool ListDownloadPorts(std::vector<CString>& list);
  // For closing: ends a running worker (asks its engine to stop and waits at most `boundMs`
  // real milliseconds, the window painting and answering meanwhile) and refuses any new Start.
  // True when no worker is left.
  bool EndWorker(int boundMs = kWorkerEndBoundMs);
  bool WorkerRunning() const;
  // From Start until its worker is launched (the pause and the terminals' switch).
  bool Starting() const { return m_bStarting; }
  static constexpr int kWorkerEndBoundMs = 10000;
  // The port directory query of ListDownloadPorts (tests put a failing one in); false when the
  // query failed. An empty query restores the directory's own.
  using PortQuery = std::function<bool(std::vector<platform::ComPortEntry>&)>;
  static PortQuery SetPortQuery(PortQuery query);
  static constexpr int kPortQueryAttempts = 5;
  // The number text of a port in its friendly name: "... (COM12)" gives "12".
  static CString PortNumberText(const platform::ComPortEntry& port);

  // ---- loading
  // The platform of a firmware file by its extension; -1 for none of them.
  static int PlatformOfPath(const CString& path);
  // The road Load FW Files chose (bb_roads.h); tests choose one directly.
  void ChooseRoad(BBRoad road);
  bool OnRoad(BBRoad road) const { return m_pRoad && m_pRoad->Kind() == road; }
  // The erase list's items (none: the list is emptied) and the operation type they start with.
  void FillEraseList(const std::vector<CString>& items);
  // A file row of the device list: name, path, the box; false (after the box "FAIL, Show Bin
  // Path!") when the list refused it.
  bool AddFileRow(const CString& name, const CString& path, bool checked);
  // [SETTING] DownLoadMode of Config.ini (the box "Read download mode config file fail!" when
  // it is missing).
  void ReadDownLoadMode();
  // Rows of the download.json text of a Brantle package.
  static std::vector<CString> PackageJsonRows(const CString& json);
  // Lists the images a BLF file of the folder names (recursively) and deletes the folder; true
  // when this folder held a BLF file.
  bool ListPackageImages(const CString& folder);
  static void DeleteFolder(const CString& folder);
  void ResetForPackage();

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
  // The road of the last load; shared with a worker running on it.
  std::shared_ptr<CBBRoad> m_pRoad;
  bool m_bPackageReady = false;
  int m_nEraseOption = 0;
  int m_nOpType = -1;
  bool m_bEraseItemsSet = false;
  int m_nNvType = 0;
  bool m_bMtkNvReady = false;  // the NV type list and META handle of the loaded set are held
  int m_nDownLoadMode = 0;
  int m_nRowCount = 0;
  CString m_strDaPath;
  CString m_strExeDir;
  CIniFile m_iniParams;  // Params_Main.ini, named by the main dialog
  CIniFile m_iniMain;    // MainConfig.ini, named by the main dialog

  // The engines, held for the life of the page (bb_engines.h). On the heap, so that a worker
  // which does not end within its bound at closing keeps them.
  std::unique_ptr<CBBEngines> m_pEngines;
  CDmssDownloader& m_dmss;
  CMtkDownload& m_mtk;
  CMySerial m_serial;

  // Running
  uint64_t m_tStart = 0;  // seconds of the platform clock
  COLORREF m_colorResult[11] = {};
  int m_nLastStep = 0;
  int m_nProgressTotal = 0;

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
  afx_msg void OnClose();
  afx_msg void OnDestroy();
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
  afx_msg LRESULT OnPackageStatus(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnPageText(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnProgressRange(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnProgressCount(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnNoop(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnLogText(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnProgressStep(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnProgress(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnResult(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnWorkerStep(WPARAM wParam, LPARAM lParam);
  // The Brantle engine's reports, taken from the engine here on the user-interface thread.
  afx_msg LRESULT OnBrantleUpdate(WPARAM wParam, LPARAM lParam);

  // Loading steps.
  void LoadFirmware();
  void LoadPackage();

  // Start's steps on the platform clock, on this window's thread: the pause, then each terminal
  // switched into download mode (its second line 3 s after its first), then the run.
  void AfterMs(UINT ms, std::function<void()> next);
  void SwitchNextTerminal(size_t next);
  void BeginRun();
  static constexpr UINT_PTR kContinueTimer = 4;
  std::function<void()> m_continue;
  std::vector<CString> m_switchPorts;
  bool m_bStarting = false;  // from Start to the worker's launch

  // What the worker thread shares with the page; it outlives the page when a worker does not
  // end within its bound.
  struct WorkerJob {
    HWND page = nullptr;
    int port = 1;
    std::shared_ptr<CBBRoad> road;  // null: no file was loaded
    bool package = false;
    CDownloadEngine* engine = nullptr;
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
  };
  static void RunDownloadWorker(const std::shared_ptr<WorkerJob>& job);

  std::shared_ptr<WorkerJob> m_job;
  std::thread m_worker;
  bool m_bClosing = false;

  CFont m_fontStart;
  CFont m_fontLoadStop;
  CFont m_fontElapsed;
  CFont m_fontStatus;
  CFont m_fontWarning;

  DECLARE_MESSAGE_MAP()
};

extern CDownloadsDlg* g_pDownloadsDlg;
extern std::vector<CString> g_arrConfiguredPorts;
// Set at the end of every worker run (the Brantle engine keeps its own, set by its run).
extern std::atomic<bool> g_bDownloadRequested;
