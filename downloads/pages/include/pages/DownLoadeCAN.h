// The CAN page of the main dialog: upgrades the CAN module behind a terminal from a .frm file,
// after checking the module's serial number against the file.
#pragma once

#include <string>
#include <vector>

#include "pages/AtUpgradePage.h"
#include "pages/resource.h"

class DownLoadeCAN : public CAtUpgradePage {
 public:
  enum { IDD = IDD_DOWNLOAD_CAN };
  explicit DownLoadeCAN(CWnd* pParent = nullptr);
  ~DownLoadeCAN() override;

  BOOL OpenPagePort() override;  // also sends the wake-up command
  static void PageLineCallback(int* length, char* text);

  std::vector<std::string> m_dataLines;
  CString m_strSnLine;       // edit 1032
  CString m_strVersionLine;  // edit 1026
  CString m_strCurrentVersion;
  CString m_strCurrentSn;
  int m_nLineIndex = 0;
  int m_nResendCount = 0;
  CColorStatic m_stHint;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  void SetPageFonts() override;
  void StartRun(const CString& fileName) override;
  void HandleReply(const char* text) override;
  void TimerStep() override;
  void ClearRunLists() override;
  void ResetRunCounters() override;
  long long ProgressMark() const override;
  CString StateTimeoutText(int state) const override;

  // Takes the version (and in state 2 the serial number) of a "[CANBIN_INFO]" report.
  CString TakeVersion(const std::string& text);
  bool SendLine(int index, bool lineEnd);
  void SendFail();

  DECLARE_MESSAGE_MAP()
};

extern DownLoadeCAN* g_pDownLoadeCAN;
