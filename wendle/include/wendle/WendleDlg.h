// Wendle's dialog: six port slots that upgrade terminals' CAN firmware with AT commands from
// the .frm file of each terminal's serial number, and a hidden seventh slot (index 1) that
// speaks the binary frame protocol.
//
// A slot's steps run on the user-interface thread, one at a time and in the order the port
// delivered the reports: the slot's run driver (atupgrade) cuts what the reader thread receives
// into reports and queues them. A step that waits before its next command holds the slot's queue
// on a pause timer instead of blocking, and the state watch ends a run that has made no progress
// for kStateTimeoutMs in any waiting state. The thread of START opens the port and sends the
// wake-up; the frame slot's thread runs the whole blocking frame exchange and posts what it shows.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "atupgrade/run_driver.h"
#include "controls/ColorStatic.h"
#include "platform/afxwin.h"
#include "serial/comport_class.h"
#include "wendle/FrameUpgrade.h"
#include "wendle/MySerial.h"
#include "wendle/resource.h"

#define WM_WENDLE_REPLY (WM_APP + 0x131)
#define WM_WENDLE_POSTED (WM_APP + 0x132)

// The folder chooser of Load: the starting folder in, the chosen folder out (false when
// cancelled). Tests install their own; the program's shows the system's folder dialog.
using FolderChooser = std::function<bool(const CString& title, const CString& start, CString& chosen)>;
FolderChooser SetFolderChooser(FolderChooser chooser);

class CWendleDlg : public CDialogEx {
 public:
  static constexpr int kSlots = 7;
  static constexpr int kFrameSlot = 1;
  static constexpr UINT_PTR kPauseTimerBase = 100;  // + slot index + 1
  static constexpr UINT_PTR kWatchTimerBase = 200;  // + slot index + 1
  static constexpr UINT kStateTimeoutMs = atupgrade::RunDriver::kStateTimeoutMs;
  // A CAN slot's states: the wake-up sent, the CAN channel switched on, the version and serial
  // number asked, the upgrade mode asked, the transfer opened, the data lines being sent, the
  // module updating, the new version asked, checked (the next tick ends the run), failed.
  enum : int {
    kIdle = 0, kWaking = 1, kReadingVersion = 2, kUpgradeMode = 4, kSwitchingOn = 5, kOpening = 10,
    kSendingLines = 11, kUpgrading = 12, kCheckingVersion = 13, kChecked = 16, kFailed = 17
  };
  static constexpr COLORREF kWhite = 0xFFFFFF, kGreen = 0x00FF00, kRed = 0x0000FF;

  explicit CWendleDlg(CWnd* parent = nullptr);
  ~CWendleDlg() override;

  // Slot index of slot number 1..6 (slot 1 is index 0, slot k >= 2 index k).
  static int IndexOfSlot(int slot) { return slot == 1 ? 0 : slot; }
  // The slot's daily log tag: "CAN2" for slot 1, "CAN3" to "CAN7" for slots 2 to 6.
  static CString LogTag(int index);

  void LoadSlotSettings();
  void SaveSlotSettings();
  void FillComCombo(CComboBox& list);
  void FillBaudCombo(CComboBox& list, const int* table);
  void StartSlot(int index);
  void StartFrameSlot();
  void FinishSlot(const CString& text, UINT_PTR timerId);
  // How long a slot may wait in one state without progress.
  void SetStateTimeoutMs(UINT ms);
  // The state watch's verdict: "<what> timeout (state n)".
  static CString StateTimeoutText(int state);
  // Waits for every start thread; the window closes the ports itself.
  void JoinStartThreads();

  // The CAN protocol steps (user-interface thread).
  void CanUpgradeStep(int index, const std::string& text);
  void CanTimerStep(UINT_PTR timerId);

  struct Slot {
    int state = 0;
    int comIndex = 0;
    int baudIndex = 5;
    int baudTable[64] = {};
    std::vector<std::string> lines;
    int lineIndex = 0;
    int resendCount = 0, queryCount = 0, restartCount = 0;
    std::string dLine, vLine;
    std::string serialNumber;
    CComportClass port;
    BOOL portOpen = FALSE;
    // The reports on their way to the steps, their pause and the state watch.
    std::unique_ptr<atupgrade::RunDriver> driver;
    bool starting = false;     // the start thread has not reported yet
    bool canBin0Sent = false;  // slot 6: "AT+CANBIN=0" went out since the last restart count
    int endedRuns = 0;         // runs that have come to their outcome
    // The time-outs armed and the pauses taken since START, in order (ms).
    std::vector<UINT> armed, pauses;
  };

  Slot m_slots[kSlots];
  CListCtrl m_list;
  CComboBox m_cmbCom[kSlots];
  CComboBox m_cmbBaud[kSlots];
  CEdit m_editFolder;
  CEdit m_editSn[kSlots];
  CEdit m_editVersion[kSlots];  // none for the frame slot
  CColorStatic m_stStatus[kSlots];
  CProgressCtrl m_progress[kSlots];
  CButton m_btnStart[kSlots];
  CButton m_btnStartAll;
  CButton m_btnLoad;
  CStatic m_stLogo;
  CString m_strFolder;
  CString m_strConfigPath;
  int m_nComCount = 0;
  int m_arrComPorts[64] = {};
  wendle::CMySerial m_framePort;
  char m_szLetters[27] = {};

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  afx_msg void OnPaint();
  afx_msg HCURSOR OnQueryDragIcon();
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg void OnLoad();
  afx_msg void OnStartAll();
  afx_msg void OnStart1() { StartSlot(0); }
  afx_msg void OnStartFrame() { StartFrameSlot(); }
  afx_msg void OnStart2() { StartSlot(2); }
  afx_msg void OnStart3() { StartSlot(3); }
  afx_msg void OnStart4() { StartSlot(4); }
  afx_msg void OnStart5() { StartSlot(5); }
  afx_msg void OnStart6() { StartSlot(6); }
  afx_msg void OnDropCom1() { RefreshComList(0); }
  afx_msg void OnDropCom2() { RefreshComList(2); }
  afx_msg void OnDropCom3() { RefreshComList(3); }
  afx_msg void OnDropCom4() { RefreshComList(4); }
  afx_msg void OnDropCom5() { RefreshComList(5); }
  afx_msg void OnDropCom6() { RefreshComList(6); }
  afx_msg LRESULT OnSlotReply(WPARAM slot, LPARAM);
  afx_msg LRESULT OnPosted(WPARAM, LPARAM);
  afx_msg void OnDestroy();

 private:
  class FrameView;

  void RefreshComList(int index);
  bool StartSlotPort(int index);
  void SlotStarted(int index, bool ok);
  void PauseThen(int index, UINT ms, std::function<void()> next);
  void Post(std::function<void()> action);
  bool Send(int index, const CString& text, bool lineEnd = true);
  bool SendLine(int index, bool lineEnd = true);
  void ArmTimer(int index, UINT ms) {
    m_slots[index].armed.push_back(ms);
    SetTimer(static_cast<UINT_PTR>(index + 1), ms, nullptr);
  }
  void KillSlotTimer(int index) { KillTimer(static_cast<UINT_PTR>(index + 1)); }
  void SetStatus(int index, const CString& text) { m_stStatus[index].SetWindowText(text); }
  void EndRun(int index, const CString& text, bool ok);
  // The reply steps, one per waiting state.
  void WakeReply(int index, const std::string& text);
  void SwitchOnReply(int index, const std::string& text);
  void UpgradeModeReply(int index, const std::string& text);
  void OpenReply(int index, const std::string& text);
  void LineReply(int index, const std::string& text);
  void PackageFailed(int index);
  void UpgradeReply(int index, const std::string& text);
  void CheckReply(int index, const std::string& text);
  void VersionReport(int index, const std::string& text);
  CString TakeVersion(int index, const std::string& text);
  void Log(int index, const char* text);
  int ComNumber(int index) const;
  int Baud(int index) const;
  void CloseAllPorts();

  HICON m_hIcon = nullptr;
  CFont m_font30, m_font18;
  std::mutex m_threadMutex;
  std::vector<std::thread> m_threads;
  std::mutex m_postMutex;
  std::deque<std::function<void()>> m_posted;
  std::atomic<bool> m_frameRunning{false};

  DECLARE_MESSAGE_MAP()
};
