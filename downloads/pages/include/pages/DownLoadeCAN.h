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
  // The page's states: the wake-up sent, the version and serial number asked, the upgrade mode
  // asked, the CAN channel opened, the data lines being sent, the module updating, the new
  // version asked, the version checked (the next tick ends the run).
  enum : int {
    kWaking = 1, kReadingVersion = 2, kUpgradeMode = 4, kOpening = 10, kSendingLines = 11, kUpgrading = 12,
    kCheckingVersion = 13, kChecked = 16
  };

  explicit DownLoadeCAN(CWnd* pParent = nullptr);
  ~DownLoadeCAN() override;

  BOOL OpenPagePort() override;  // also sends the wake-up command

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

  // The reply steps, one per waiting state.
  void WakeReply(const std::string& text);
  void VersionReply(const std::string& text);
  void UpgradeModeReply(const std::string& text);
  void OpenReply(const std::string& text);
  void LineReply(const std::string& text);
  void UpgradeReply(const std::string& text);
  void CheckReply(const std::string& text);
  void SendNextLine();
  void PackageDone();
  void LineRefused();
  // Takes the version of a "[CANBIN_INFO]" report.
  CString TakeVersion(const std::string& text);
  bool SendLine(int index, bool lineEnd);
  void SendFail();

  DECLARE_MESSAGE_MAP()
};
