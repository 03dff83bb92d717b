// The BLE page of the main dialog: upgrades a terminal's BLE chip from a .gbl file, in blocks of
// 256 bytes sent as hexadecimal text with their CRC-8.
#pragma once

#include <string>

#include "pages/AtUpgradePage.h"
#include "pages/resource.h"

class DownLoadBLE : public CAtUpgradePage {
 public:
  enum { IDD = IDD_DOWNLOAD_BLE };
  explicit DownLoadBLE(CWnd* pParent = nullptr);
  ~DownLoadBLE() override;

  // The progress of a "Transmitted" report: floor(x / y * 100) of its first two numbers; -1 with
  // fewer than two numbers or y = 0.
  static int TransmittedPercent(const std::string& text);
  // The model check of a file token (the file name up to its first '_') against the terminal's
  // SubEdition and the second ':' field of its BLE version text.
  static int ModelVerdict(const std::string& subEdition, const std::string& fileToken, const std::string& versionToken);
  static void PageLineCallback(int* length, char* text);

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

  void HandleVersion(const std::string& text);
  void CheckModel();
  bool SendBlock(int index);
  void FailAfter200();
  void FailWith(const CString& message);

  DECLARE_MESSAGE_MAP()
};

extern DownLoadBLE* g_pDownLoadBLE;
