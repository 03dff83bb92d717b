// Ostrel: six port slots, each upgrading one terminal's microcontroller (.srec) or BLE chip (any
// other file) over AT commands. One firmware file serves every slot.
//
// Every step of a slot runs on the user-interface thread, one at a time: the slot's run driver
// (atupgrade) cuts what the port's reader thread receives into reports and hands them to the
// slot's machine in order, the start thread posts the result of its open, and a pause inside a
// step is a timer of the slot's own after which the step goes on (the slot's replies wait
// meanwhile). Besides the protocol's own timer (id = slot number) each slot has a state watch: a
// run that has made no progress for kStateTimeoutMs ends with a text naming the state it waited
// in, so no silent terminal holds a slot for ever.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "atupgrade/protocol.h"
#include "atupgrade/run_driver.h"
#include "controls/ColorStatic.h"
#include "platform/afxwin.h"
#include "serial/comport_class.h"

#define WM_OSTREL_RECEIVE (WM_APP + 0x210)
#define WM_OSTREL_STARTED (WM_APP + 0x211)

namespace ostrel {
constexpr int kSlots = 6;
constexpr UINT IDD_OSTREL_DIALOG = 102;
constexpr UINT IDR_MAINFRAME = 128;
constexpr UINT IDC_LOGO = 1000, IDC_LOAD = 1001, IDC_START_ALL = 1002, IDC_FILE = 1003, IDC_LIST = 1041;
struct SlotIds {
  int com, baud, version, status, start, progress;
};
constexpr SlotIds kSlotIds[kSlots] = {
    {1006, 1005, 1014, 1022, 1008, 1012}, {1009, 1007, 1015, 1023, 1010, 1013},
    {1016, 1011, 1017, 1024, 1018, 1019}, {1021, 1020, 1025, 1026, 1027, 1028},
    {1030, 1029, 1031, 1032, 1033, 1034}, {1036, 1035, 1037, 1038, 1039, 1040}};
constexpr COLORREF kGreen = 0x00FF00, kYellow = 0x00FFFF, kRed = 0x0000FF;
constexpr UINT_PTR kPauseTimerBase = 10;  // + slot number
constexpr UINT_PTR kWatchTimerBase = 20;  // + slot number
constexpr UINT kStateTimeoutMs = atupgrade::RunDriver::kStateTimeoutMs;
constexpr int kLineResendLimit = 50, kReadyResendLimit = 4;

// A slot's states, the MCU and the BLE machine alike: woken, awaiting the boot loader's "MUPD
// READY", the version asked, the SubEdition asked, the second wake-up sent (then the model
// check), the transfer announced, the lines or blocks being sent, the terminal updating, the
// update reported, the new version asked, answered, the closing command sent, failed.
enum SlotState : int {
  kIdle = 0, kWaking = 2, kAwaitingBanner = 4, kAskingVersion = 6, kAskingSubEdition = 7, kSleepOff = 9,
  kAnnounced = 10, kSending = 11, kUpgrading = 12, kUpdated = 13, kAskingNewVersion = 14, kNewVersionAnswered = 15,
  kClosed = 16, kFailed = 17
};

using atupgrade::ModelVerdict;
// The model check of the MCU and the BLE machine (the BLE one knows two models more);
// `subEdition` empty (none was read in this run) is always refused.
ModelVerdict McuModelCheck(const std::string& subEdition, const std::string& fileToken, const std::string& versionToken);
ModelVerdict BleModelCheck(const std::string& subEdition, const std::string& fileToken, const std::string& versionToken);
// All decimal digits of the text as one number, held at INT_MAX when it is larger.
int DigitsAsNumber(const std::string& text);
// The per cent of a "Transmitted[x/y]" report; -1 without two numbers or with y = 0.
int TransmittedPercent(const std::string& text);
// The text after the last backslash (or slash).
CString FileNameOf(const CString& path);
// The text up to its first '_' (the whole text without one).
std::string UpToUnderscore(const std::string& text);
}  // namespace ostrel

// The logo control: paints the program's PNG logo at its top-left corner.
class CLogoStatic : public CStatic {
 protected:
  afx_msg void OnPaint();
  DECLARE_MESSAGE_MAP()
};

struct PortSlot {
  CComboBox m_cbCom;
  int m_nComSel = 0;
  int m_nComCount = 0;
  int m_nComList[64] = {};
  int m_nBaudSel = 5;
  int m_nBaudList[64] = {};
  CComboBox m_cbBaud;
  CEdit m_editVersion;
  CColorStatic m_stStatus;
  CProgressCtrl m_progress;
  std::vector<std::string> m_lines;
  int m_nLineIndex = 0;
  std::thread m_startThread;
  BOOL m_bPortOpen = FALSE;
  CComportClass m_port;
  BOOL m_bMcuFile = FALSE;
  std::string m_strSubEdition;  // empty until read in this run
  int m_nLineResends = 0;
  CString m_strDeviceVersion;
  int m_nReadyResends = 0;
  int m_nBlockCount = 0;
  long long m_llFileSize = 0;
  std::string m_strFilePathA;
  CButton m_btnStart;

  // The frame's own: the reports on their way to the machine, its pause and its state watch.
  std::unique_ptr<atupgrade::RunDriver> m_driver;
  bool m_bStarting = false;         // the start thread has not reported yet
  unsigned m_nStartSeq = 0;         // which start's report counts
};

class COstrelDlg : public CDialogEx {
 public:
  enum { IDD = ostrel::IDD_OSTREL_DIALOG };
  explicit COstrelDlg(CWnd* parent = nullptr);
  ~COstrelDlg() override;

  // Sends a command on slot k's port (or to the test's sender when one is set).
  using Sender = std::function<bool(int slot, const CString& text, bool lineEnd)>;
  void SetSender(Sender sender) { m_fnSend = std::move(sender); }

  // The frame's operations for the protocol steps (slot k is 1 ... 6).
  PortSlot& Slot(int k) { return m_slot[k - 1]; }
  int& State(int k) { return m_nSlotState[k - 1]; }
  void AddRow(const CString& name, const CString& state, const CString& value);
  void ArmSlotTimer(int k, UINT ms) { SetTimer(static_cast<UINT_PTR>(k), ms, nullptr); }
  void KillSlotTimer(int k) { KillTimer(static_cast<UINT_PTR>(k)); }
  bool Send(int k, const CString& text, bool lineEnd);
  void SetStatus(int k, const CString& text);
  void SetStatus(int k, const CString& text, COLORREF background);
  // Holds slot k's replies for `ms`, then runs `next` and goes on with them.
  void PauseThen(int k, UINT ms, std::function<void()> next) { Slot(k).m_driver->PauseThen(ms, std::move(next)); }
  void FinishSlot(bool pass, const CString& text, int k);

  // The protocol steps.
  void McuUpgradeStep(int k, const char* text);
  void McuTimerStep(UINT_PTR id);
  void BleUpgradeStep(int k, const char* text);
  void BleTimerStep(UINT_PTR id);
  // The slot of a protocol timer's id, its timer stopped; 0 (and a message) for another id.
  int TimerSlot(UINT_PTR id);
  // The end of a run by a timer: "Success" in state 16, "Fail" in 17, "Stop" in any other.
  void EndRunByState(int k);
  // The slot a protocol timer acts on (TimerSlot), 0 too while the slot waits for the device
  // (states 1 and 4).
  int TimedSlot(UINT_PTR id);
  // The transfer's opening `command` again while the device has not said it is ready, a few
  // times; then the run ends with "Send timeout".
  void ResendReady(int k, const CString& command, bool lineEnd);
  // The last replies of a run: in state 15 the device is put back to sleep ("AT+MCUCMD=14") and
  // the run has succeeded (16, where it waits); any state without a step of its own fails (17).
  void CloseStep(int k, bool lineEnd);
  // Keeps the "SubEdition:" value of a reply that has one, for the model check.
  static void ReadSubEdition(PortSlot& s, const std::string& text);
  // The block text of the block at `offset`: "%02X" per byte and the CRC-8.
  static std::string ReadBlockHexWithCrc(const std::string& path, long long offset, long long fileSize);

  // Settings and buttons.
  void ReadSlotConfig();
  void WriteSlotConfig();
  void OnStartSlot(int k);
  void OnStartAll();
  void OnLoad();
  void OnComDropDown(int k);
  // How long a slot may wait in one state without progress.
  void SetStateTimeoutMs(UINT ms);

  HICON m_hIcon = nullptr;
  int m_nSlotState[ostrel::kSlots] = {};
  CLogoStatic m_stLogo;
  CString m_strConfigPath;
  CButton m_btnLoad;
  CFont m_fontButton;
  CFont m_fontStatus;
  CString m_strFilePath;
  CEdit m_editFile;
  CListCtrl m_list;
  CButton m_btnStartAll;
  PortSlot m_slot[ostrel::kSlots];
  int m_nListRow = 0;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  afx_msg void OnPaint();
  afx_msg HCURSOR OnQueryDragIcon();
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg LRESULT OnSlotReceive(WPARAM slot, LPARAM);
  afx_msg LRESULT OnSlotStarted(WPARAM slot, LPARAM report);

 private:
  void ListComPorts(int k);
  void FillComCombo(int k);
  void FillBaudCombo(int k);
  void NoteProgress(int k) { Slot(k).m_driver->NoteProgress(); }
  CString StateTimeoutText(int k) const;
  void CloseAll();

  Sender m_fnSend;

  DECLARE_MESSAGE_MAP()
};
