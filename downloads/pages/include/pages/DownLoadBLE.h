// The BLE page of the main dialog: upgrades a terminal's BLE chip from a .gbl file, in blocks of
// 256 bytes sent as hexadecimal text with their CRC-8.
#pragma once

#include <string>

#include "pages/AtUpgradePage.h"
#include "pages/resource.h"

class DownLoadBLE : public CAtUpgradePage {
 public:
  enum { IDD = IDD_DOWNLOAD_BLE };
  // The page's states (13 to 17 are the frame's): the wake-up sent, the boot report awaited,
  // the version asked after it, the BLE version asked, the sub-edition asked, the second wake-up
  // sent, the block count announced, the blocks being sent, the terminal updating.
  enum : int {
    kWaking = 2, kAwaitingBoot = 4, kAskingVersionAfterBoot = 5, kAskingBleVersion = 6, kAskingSubEdition = 7,
    kSleepOff = 9, kAnnounced = 10, kSendingBlocks = 11, kUpgrading = 12
  };

  explicit DownLoadBLE(CWnd* pParent = nullptr);
  ~DownLoadBLE() override;

  // The progress of a "Transmitted" report: floor(x / y * 100) of its first two numbers; -1 with
  // fewer than two numbers or y = 0.
  static int TransmittedPercent(const std::string& text);

  long long m_llFileSize = 0;
  int m_nBlockCount = 0;
  int m_nBlockIndex = 0;
  int m_nLineResends = 0;
  int m_nCmdResends = 0;
  CString m_strBleVersion;      // kept from run to run
  char m_szSubEdition[65] = {}; // kept from run to run
  bool m_bVersionSeen = false;
  bool m_bOkSeen = false;

 protected:
  void StartRun(const CString& fileName) override;
  void HandleReply(const char* text) override;
  void TimerStep() override;
  void ResetRunCounters() override;
  long long ProgressMark() const override;
  CString StateTimeoutText(int state) const override;

  // The reply steps, one per waiting state.
  void WakeReply(const std::string& text);
  void BootReply(const std::string& text);
  void VersionReply(const std::string& text);
  void SubEditionReply(const std::string& text);
  void AnnounceReply(const std::string& text);
  void BlockReply(const std::string& text);
  void UpgradeReply(const std::string& text);
  void CheckReply(const std::string& text);
  // The version asked once the BLE chip has had its second.
  void AskVersion();
  void SendNextBlock();
  void DownloadDone(const std::string& text);
  void BlockRefused();
  void HandleVersion(const std::string& text);
  void CheckModel();
  bool SendBlock(int index);
  void FailAfter200();
  void FailWith(const CString& message);

  DECLARE_MESSAGE_MAP()
};
