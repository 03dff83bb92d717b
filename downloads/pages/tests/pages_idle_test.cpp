// Downloads' main window left alone on each of its pages: painted once, not again and again.
#include <gtest/gtest.h>

#include <QTabBar>

#include <memory>

#include "idle_paints.h"
#include "package_libraries.h"
#include "pages/DownloadsDlgALL.h"
#include "platform/paths.h"
#include "platform/services.h"

using namespace platform::ui;

TEST(PagesIdle, EachPageShownAndLeftAloneIsNotRepainted) {
  EnsureApplication();
  const CString folder = platform::MakeTempFolder(L"pages-idle");
  ASSERT_FALSE(folder.IsEmpty());
  // The program folder and its libraries must be in place before the dialog is created, since the
  // BB page loads them while it is being made.
  platform::SetProgramFolder(folder);
  InstallPackageLibraries(platform::NativePath(folder));
  std::vector<CString> boxes;
  // Answering IDOK from the handler keeps a message box from waiting for a user.
  auto previous = platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest& r) {
    boxes.push_back(r.text);
    return IDOK;
  });
  {
    // The dialog lives in this inner scope so that it is destroyed before the message handler is
    // put back and the folder is deleted.
    auto dlg = std::make_unique<CDownloadsDlgALL>();
    ASSERT_TRUE(dlg->Create(IDD_DOWNLOADS_ALL_DIALOG));
    dlg->ShowWindow(SW_SHOW);
    QTabBar* bar = dlg->m_tab.widget()->findChild<QTabBar*>();
    ASSERT_NE(bar, nullptr);
    for (int page = 0; page < bar->count(); ++page) {
      QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(page).center());
      EXPECT_LE(PaintsWhileIdle(dlg->widget()), kIdlePaintLimit) << "page " << page;
    }
  }
  platform::SetMessageBoxHandler(previous);
  platform::SetProgramFolder(L"");
  platform::RemoveTree(folder);
}
