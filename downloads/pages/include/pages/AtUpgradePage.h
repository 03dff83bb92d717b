// The frame of the MCU, BLE and CAN pages: each upgrades one terminal's accessory firmware over
// one serial port with AT commands. The page's settings, its COM and baud lists, Load, the common
// start steps, the port, the step timer (1) and the elapsed-seconds timer (22), the end of a run,
// the daily log and the list rows live here; each page adds its protocol.
//
// Received text arrives on the port's reader thread; the page's run driver (atupgrade) cuts it
// into reports and hands them one at a time to the page's reply step on the user-interface
// thread: replies, timer steps and Start never run at the same time, and closing the port never
// waits on the window. The driver's two timers keep that promise whole: a pause (2) holds the
// replies where a step waits before its next command, and the state watch (23) ends a run that
// has made no progress for its time, so a silent terminal never leaves a page waiting for ever.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "atupgrade/protocol.h"
#include "atupgrade/run_driver.h"
#include "controls/ColorStatic.h"
#include "platform/afxwin.h"
#include "platform/dialogres.h"
#include "serial/comport_class.h"

#define WM_AT_PAGE_REPLY (WM_APP + 0x124)

// The "Config" group the three pages' dialogs open with: COM and baud lists, the image file and
// Load.
std::vector<platform::ui::ControlTemplate> AtPageConfigControls(int idCom, int idBaud, int idImage, int idLoad);

class CAtUpgradePage : public CDialogEx {
 public:
  // What the pages' frames differ in.
  struct Frame {
    int idCom, idBaud, idImage, idLoad, idVersion, idStatus, idStart, idList, idProgress, idElapsed;
    const wchar_t* comKey;   // Config.ini [SET]
    const wchar_t* baudKey;
    const wchar_t* logTag;   // of the daily log
    const wchar_t* filter;   // of Load
    bool cancelStepTimerOnTick;  // MCU and BLE: each tick runs once per arming
  };

  static constexpr UINT_PTR kStepTimer = 1;
  static constexpr UINT_PTR kPauseTimer = 2;
  static constexpr UINT_PTR kElapsedTimer = 22;
  static constexpr UINT_PTR kStateTimer = 23;
  // The states the pages share: idle, and the end of the MCU and BLE pages' runs (the update
  // reported done, the new version asked, answered, the closing command sent, failed). Each page
  // names the rest of its own.
  enum : int { kIdle = 0, kUpdated = 13, kAskingVersion = 14, kVersionAnswered = 15, kClosed = 16, kFailed = 17 };
  static constexpr COLORREF kGreen = 0x00FF00, kYellow = 0x00FFFF, kRed = 0x0000FF;

  CAtUpgradePage(UINT templateId, const Frame& frame, CWnd* parent);
  ~CAtUpgradePage() override;

  // Settings and lists.
  void LoadPortSettings();
  void SavePortSettings();
  void FillComCombo();
  void FillBaudCombo();
  // Closes an open port, opens the selected one; "Open COM Error!" when it does not open.
  virtual BOOL OpenPagePort();
  // Ends the run: port closed, timers off, state 0, the verdict on green or red, Start enabled.
  void FinishRun(bool ok, const CString& text);
  // One block of the firmware file as "%02X" per byte followed by its CRC-8, NUL-terminated;
  // "open error!" on the console and `out` unchanged when the file does not open.
  static void ReadBlockHexWithCrc(const CString& path, long long fileSize, std::string& out, long long offset);
  // Small text helpers of the reply steps: a case-sensitive substring test, ANSI text to wide,
  // one number into a wide format, a path's file name, and a text file's lines without their
  // line ends (as a text-mode read gives them; none when the file does not open).
  static bool Has(const std::string& text, const char* part) { return atupgrade::Has(text, part); }
  static CString Wide(const std::string& text) { return atupgrade::Wide(text); }
  static CString Format(const wchar_t* format, int value) { return atupgrade::Numbered(format, value); }
  static CString FileNameOf(const CString& path);
  static std::vector<std::string> ReadTextLines(const CString& path);

  int m_nState = 0;
  CString m_strConfigPath;
  CComportClass m_port;
  CComboBox m_cmbCom;
  CComboBox m_cmbBaud;
  int m_nComIndex = 0;
  int m_nBaudIndex = 5;
  int m_arrComPorts[64] = {};
  int m_nComCount = 0;
  int m_arrBaudRates[64] = {};
  CString m_strFirmwarePath;
  CEdit m_editImage;
  CColorStatic m_stStatus;
  CListCtrl m_list;
  int m_nRow = 0;
  CEdit m_editVersion;
  CProgressCtrl m_progress;
  CButton m_btnStart;
  CButton m_btnLoad;
  CEdit m_editElapsed;
  uint64_t m_ullStartMs = 0;  // platform clock at Start
  int m_bPortOpen = 0;
  atupgrade::RunDriver m_driver;

 protected:
  // The page's own parts. Each runs on the user-interface thread.
  virtual void StartRun(const CString& fileName) = 0;  // after the common start steps
  virtual void HandleReply(const char* text) = 0;
  virtual void TimerStep() = 0;
  // Start empties the page's run lists (the firmware lines, the data lines) after the row counter
  // is set to 0 and before the settings are saved.
  virtual void ClearRunLists() {}
  // The end of a run zeroes the page's resend counters, its line or block index and the
  // port-open flag, after the port is closed and before the timers are cancelled.
  virtual void ResetRunCounters() = 0;
  // What the run has got to besides its state (a line or block index, the progress bar): a
  // change counts as progress for the state watch.
  virtual long long ProgressMark() const = 0;
  // The verdict when the state watch ends a run in `state`.
  virtual CString StateTimeoutText(int state) const = 0;
  virtual void SetPageFonts();

  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg void OnCbnDropdownCom();
  afx_msg void OnBnClickedLoad();
  afx_msg void OnBnClickedStart();
  afx_msg LRESULT OnPageReply(WPARAM, LPARAM);

  // Rows of the progress list at the row counter.
  void InsertRow(const CString& name, const CString& state, const CString& value);
  void ReplaceRow(const CString& name, const CString& state, const CString& value);
  void AdvanceRow() { ++m_nRow; }
  bool Send(const CString& text, bool lineEnd);
  void ArmStepTimer(UINT ms) { SetTimer(kStepTimer, ms, nullptr); }
  void KillStepTimer() { KillTimer(kStepTimer); }
  void SetStatus(const CString& text) { m_stStatus.SetWindowText(text); }
  void SetStatus(const CString& text, COLORREF background);
  // Holds the replies for `ms` (platform clock), then runs `next` and goes on with them.
  void PauseThen(UINT ms, std::function<void()> next) { m_driver.PauseThen(ms, std::move(next)); }
  // Closes the port and stops the window's deliveries: the first thing a page's destructor does.
  void ShutDown();
  // The timer steps after the firmware is in, which the MCU and BLE pages share: the port
  // reopened and the new version asked (13, then again in 14), the restart command (15), the
  // verdicts (16 success, 17 failure, any other state "Stop").
  struct UpgradedSteps {
    const wchar_t* check;       // asked in 13
    bool checkLineEnd;
    bool killStepTimerFirst;    // in 13, once the port is open
    const wchar_t* checkAgain;  // asked in 14
    bool checkAgainLineEnd;
    bool restartLineEnd;        // "AT+MCUCMD=14" in 15
    UINT restartMs;
  };
  void UpgradedTimerStep(const UpgradedSteps& steps);
  // The MCU and BLE pages' replies after the new version was answered: the closing command
  // "AT+MCUCMD=14" (15, then 16, where any further text does nothing); any state without a
  // reply step of its own fails (17).
  void ClosingReply(bool lineEnd);
  // The steps the pages share in their replies: a version text shown (its row "<name>" / "Done",
  // the current-version edit and `version`); the sub-edition reply's row "Firmware Version" /
  // "Done" with the value after "SubEdition:" kept in `subEdition` (64 characters at most); the
  // update command after the transfer, on success the status "Upgrading" and the row "Upgrading" /
  // "Doing" / "Start Upgrade" (false when it cannot be sent).
  void ShowVersion(const wchar_t* name, const std::string& text, CString& version);
  void TakeSubEdition(const std::string& text, char (&subEdition)[65]);
  bool StartUpgrading(const wchar_t* command, bool advanceAfterRow);
  // The text of the state watch: "<what> timeout (state n)".
  static CString TimeoutText(const wchar_t* what, int state) { return atupgrade::TimeoutText(what, state); }

  Frame m_frame;
  CFont m_fontElapsed;
  CFont m_fontBig;

 private:
  void NoteProgress() { m_driver.NoteProgress(); }

  DECLARE_MESSAGE_MAP()
};

// The dialog of the MCU and BLE pages, which share one layout: the "Config" group, the current
// version, the status with Start, the "Process" list, the progress bar and the elapsed seconds.
platform::ui::DialogTemplate AtVersionPageTemplate(UINT dialogId, const CAtUpgradePage::Frame& frame);

// The frame's message-map entries under the page's control ids.
#define AT_UPGRADE_PAGE_MESSAGES(idCom, idLoad, idStart)     \
  ON_CBN_DROPDOWN(idCom, &ThisClass::OnCbnDropdownCom)      \
  ON_BN_CLICKED(idLoad, &ThisClass::OnBnClickedLoad)        \
  ON_BN_CLICKED(idStart, &ThisClass::OnBnClickedStart)
