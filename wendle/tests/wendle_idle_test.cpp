// Wendle's window left alone: painted once, not again and again.
#include <gtest/gtest.h>

#include <memory>

#include "idle_paints.h"
#include "sim/simport.h"
#include "wendle/WendleDlg.h"

TEST(WendleIdle, TheShownWindowLeftAloneIsNotRepainted) {
  platform::ui::EnsureApplication();
  sim::ScopedProgramFolder folder;
  auto dlg = std::make_unique<CWendleDlg>();
  ASSERT_TRUE(dlg->Create(IDD_WENDLE_DIALOG));
  dlg->ShowWindow(SW_SHOW);
  EXPECT_LE(PaintsWhileIdle(dlg->widget()), kIdlePaintLimit);
  dlg->DestroyWindow();
}
