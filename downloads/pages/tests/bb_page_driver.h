// Driving the BB page in a test: the main dialog opened offscreen, Load FW Files answered with
// the path a test has chosen, the status text and the erase list's choice.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "pages/DownloadsDlgALL.h"
#include "platform/afxdlgs.h"
#include "platform/services.h"

struct BBPageDriver {
  BBPageDriver() {
    platform::ui::EnsureApplication();
    previousFile = platform::SetFileDialogHandler([this](const platform::FileDialogRequest& r) {
      fileRequests.push_back(r);
      platform::FileDialogAnswer a;
      a.ok = !chosen.IsEmpty();
      a.path = chosen;
      return a;
    });
  }
  ~BBPageDriver() {
    dlg.reset();
    platform::SetFileDialogHandler(previousFile);
  }

  void Open() {
    dlg = std::make_unique<CDownloadsDlgALL>();
    ASSERT_TRUE(dlg->Create(IDD_DOWNLOADS_ALL_DIALOG));
    dlg->ShowWindow(SW_SHOW);
    platform::ui::ProcessEventsFor(20);
  }
  CDownloadsDlg& bb() { return dlg->m_dlgBB; }

  void Load(const CString& path) {
    chosen = path;
    bb().m_btnLoad.Click();
    platform::ui::ProcessEventsFor(10);
  }
  CString Status() {
    CString s;
    bb().m_editStatus.GetWindowText(s);
    return s;
  }
  void ChooseErase(int index) {
    bb().m_cmbErase.SetCurSel(index);
    bb().SendMessage(WM_COMMAND, MAKEWPARAM(IDC_COMBO_ERASE, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(bb().m_cmbErase.GetSafeHwnd()));
  }

  CString chosen;
  std::vector<platform::FileDialogRequest> fileRequests;
  platform::FileDialogHandler previousFile;
  std::unique_ptr<CDownloadsDlgALL> dlg;
};
