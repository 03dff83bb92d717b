// The MCU page of the main dialog: upgrades a terminal's microcontroller from a .srec file.
#pragma once

#include <string>
#include <vector>

#include "pages/AtUpgradePage.h"
#include "pages/resource.h"

class DownLoadeMCU : public CAtUpgradePage {
 public:
  enum { IDD = IDD_DOWNLOAD_MCU };
  // The page's states (13 to 17 are the frame's): the wake-up sent, the echo command sent, the
  // upgrade-mode banner awaited, the version asked, the sub-edition asked, the second wake-up
  // sent, the line count announced, the lines being sent, the terminal updating.
  enum : int {
    kWaking = 1, kEchoing = 2, kAwaitingBanner = 4, kAskingMcuVersion = 6, kAskingSubEdition = 7, kSleepOff = 9,
    kAnnounced = 10, kSendingLines = 11, kUpgrading = 12
  };

  explicit DownLoadeMCU(CWnd* pParent = nullptr);
  ~DownLoadeMCU() override;

  std::vector<std::string> m_lines;
  unsigned m_nLineIndex = 0;
  int m_nLineResends = 0;
  int m_nWakeResends = 0;
  int m_nModeResends = 0;
  int m_nStartResends = 0;
  CString m_strDeviceVersion;
  char m_szSubEdition[65] = {};

 protected:
  void StartRun(const CString& fileName) override;
  void HandleReply(const char* text) override;
  void TimerStep() override;
  void ClearRunLists() override;
  void ResetRunCounters() override;
  long long ProgressMark() const override;
  CString StateTimeoutText(int state) const override;

  // The reply steps, one per waiting state.
  void WakeReply(const std::string& text);
  void EchoReply(const std::string& text);
  void BannerReply(const std::string& text);
  void VersionReply(const std::string& text);
  void SubEditionReply(const std::string& text);
  void SleepOffReply(const std::string& text);
  void AnnounceReply(const std::string& text);
  void LineReply(const std::string& text);
  void UpgradeReply(const std::string& text);
  void RestartReply(const std::string& text);
  // Asks the version ("AT+MCUCMD=16") and writes its row with `rowState`.
  void AskVersion(const wchar_t* rowState);
  void SendNextLine();
  void DownloadDone(const std::string& text);
  void LineRefused();
  void SendFail();
  void CheckVersion(const std::string& text);
  void CheckModel();
  bool SendLine(unsigned index);
  CString ResendRowText() const;
  int LineCount() const { return static_cast<int>(m_lines.size()); }

  DECLARE_MESSAGE_MAP()
};
