/*
 * Checks that window handles reach live targets and go dead with them, that sending works from
 * many threads, and that message boxes can be answered by a handler. Recorder stands in for a
 * window: it notes the last message and returns the sum of its parameters, which shows that both
 * arrived.
 */
#include "platform/message.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/services.h"

namespace {

class Recorder : public platform::MessageTarget {
 public:
  // Retire is called here because the overrides and `last` are gone once this destructor has
  // finished, and no delivery may reach them after that.
  ~Recorder() override { Retire(); }
  LRESULT DeliverSend(UINT m, WPARAM w, LPARAM l) override {
    last = m;
    return static_cast<LRESULT>(w + static_cast<WPARAM>(l));
  }
  bool DeliverPost(UINT m, WPARAM, LPARAM) override {
    last = m;
    return true;
  }
  // Atomic because SendFromManyThreads has eight threads delivering to one Recorder.
  std::atomic<UINT> last{0};
};

}  // namespace

TEST(Message, LiveHandlesDeliverAndDeadOnesAreDropped) {
  HWND h;
  {
    Recorder r;
    h = r.Handle();
    EXPECT_TRUE(IsWindow(h));
    EXPECT_EQ(SendMessage(h, WM_USER + 1, 2, 3), 5);
    EXPECT_TRUE(PostMessage(h, WM_USER + 2, 0, 0));
    EXPECT_EQ(r.last, WM_USER + 2u);
  }
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(SendMessage(h, WM_USER, 1, 1), 0);
  EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0));
  EXPECT_FALSE(IsWindow(nullptr));
}

TEST(Message, SendFromManyThreads) {
  Recorder r;
  std::vector<std::thread> threads;
  std::atomic<int> sum{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 200; ++k) sum += static_cast<int>(SendMessage(r.Handle(), WM_USER, static_cast<WPARAM>(i), 0));
    });
  for (auto& t : threads) t.join();
  // Each thread adds its own number 200 times, so the sum is 200 * 28 = 5600.
  EXPECT_EQ(sum, 200 * (0 + 1 + 2 + 3 + 4 + 5 + 6 + 7));
}

TEST(Services, MessageBoxHookAnswersAndRecords) {
  std::vector<CString> seen;
  auto old = platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest& r) {
    seen.push_back(r.text);
    return IDNO;
  });
  EXPECT_EQ(MessageBox(nullptr, L"Continue?", L"Q", MB_YESNO), IDNO);
  EXPECT_EQ(AfxMessageBox(L"Done"), IDNO);
  // The handler holds `seen` by reference, so it is removed before an assertion can leave the
  // test.
  platform::SetMessageBoxHandler(old);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], L"Continue?");
  // With no test handler, the answer is the default button: the second of Yes/No here, the first
  // of OK/Cancel below.
  EXPECT_EQ(MessageBox(nullptr, L"x", L"y", MB_YESNO | MB_DEFBUTTON2), IDNO);
  EXPECT_EQ(MessageBox(nullptr, L"x", L"y", MB_OKCANCEL), IDOK);
}
