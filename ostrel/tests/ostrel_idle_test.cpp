// Ostrel's window left alone: painted once, not again and again (its logo among its controls).
#include "idle_paints.h"
#include "ostrel_fixture.h"

TEST_F(OstrelFixture, TheShownWindowLeftAloneIsNotRepainted) {
  Open();
  EXPECT_LE(PaintsWhileIdle(dlg->widget()), kIdlePaintLimit);
  EXPECT_EQ(boxes, std::vector<CString>{});  // the logo was read
}
