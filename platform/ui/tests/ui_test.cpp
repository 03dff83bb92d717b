#include <gtest/gtest.h>
#include "platform/afxwin.h"
TEST(Ui, Builds) { platform::ui::EnsureApplication(); }
