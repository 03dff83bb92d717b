#include <gtest/gtest.h>
#include "platform/afxwin.h"
TEST(Ui, Builds2) { platform::ui::EnsureApplication(); }
