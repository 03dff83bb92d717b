// The MCU page of the main dialog: upgrades a terminal's microcontroller from a .srec file.
#pragma once

#include <string>
#include <vector>

#include "pages/AtUpgradePage.h"
#include "pages/resource.h"

class DownLoadeMCU : public CAtUpgradePage {
 public:
  enum { IDD = IDD_DOWNLOAD_MCU };
  explicit DownLoadeMCU(CWnd* pParent = nullptr);
  ~DownLoadeMCU() override;

  // Pairs of hexadecimal digits to characters; blanks, tabs, CR and LF between pairs skipped.
  static std::string DecodeHexText(const std::string& text);
  // The model key of a firmware file's first line: the 3 characters after the first "Mcu" of its
  // decoded S0 data (from position 2 without one); fewer at the end.
  static std::string ModelKey(const std::string& firstLine);
  // Whether the reply acknowledges line `number`: "<number> OK" at the start of one of its lines.
  static bool IsLineAck(const std::string& text, unsigned number);
  // The model check of a file token (the file name up to its first '_') against the terminal's
  // sub-edition and the token of its version (the version up to its first '_').
  static int ModelVerdict(const std::string& subEdition, const std::string& fileToken, const std::string& versionToken);
  static void PageLineCallback(int* length, char* text);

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

  void CheckVersion(const std::string& text);
  void CheckModel();
  bool SendLine(unsigned index);
  CString ResendRowText() const;
  int LineCount() const { return static_cast<int>(m_lines.size()); }

  DECLARE_MESSAGE_MAP()
};

extern DownLoadeMCU* g_pDownLoadeMCU;
