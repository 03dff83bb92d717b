// The run frame: failure texts and step names, the messages to the page with their port index,
// a stop request that ends a pause at once, and the time checks; the file of a step.
#include "engines/run_frame.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/message.h"
#include "platform/paths.h"
#include "sim/simport.h"

namespace {

// One delivered message; `text` is filled for WM_DL_STATUS_TEXT alone, where `wparam` is a pointer
// to the sender's characters.
struct Message {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  CString text;
};

// Sends and posts land in one list in the order they are delivered; `mutex` guards it, so a test
// locks it before reading `seen`.
class Recorder : public platform::MessageTarget {
 public:
  // Retire runs in the destructor's body, while `mutex` and `seen` still exist.
  ~Recorder() override { Retire(); }
  LRESULT DeliverSend(UINT message, WPARAM wparam, LPARAM lparam) override {
    std::lock_guard<std::mutex> lock(mutex);
    Message m{message, wparam, lparam, {}};
    if (message == WM_DL_STATUS_TEXT) m.text = reinterpret_cast<const wchar_t*>(wparam);
    seen.push_back(m);
    return 0;
  }
  bool DeliverPost(UINT message, WPARAM wparam, LPARAM lparam) override {
    DeliverSend(message, wparam, lparam);
    return true;
  }
  std::mutex mutex;
  std::vector<Message> seen;
};

}  // namespace

TEST(RunFrame, FailureTextsAndStepNames) {
  DownloadTarget target;
  CRunFrame run(target);
  EXPECT_FALSE(run.Fail(L"FAIL, Rsp reply nothing!"));
  EXPECT_FALSE(run.FailStep(L"Send_Stream_Cmd_Hello"));
  // FailStep adds the step name in brackets to the text Fail left, so it has to follow the failure
  // it labels.
  EXPECT_EQ(run.lastError, L"FAIL, Rsp reply nothing! [Send_Stream_Cmd_Hello]");
  // Failf replaces the whole text, step name included; 0x1000 is padded to eight digits.
  EXPECT_FALSE(run.Failf(L"FAIL, Base address 0x%08X is wrong!", 0x1000u));
  EXPECT_EQ(run.lastError, L"FAIL, Base address 0x00001000 is wrong!");
  // Without a stop request Stopped leaves the last error alone; with one it overwrites it with the
  // stop text.
  EXPECT_FALSE(run.Stopped());
  EXPECT_EQ(run.lastError, L"FAIL, Base address 0x00001000 is wrong!");
  run.RequestStop();
  EXPECT_TRUE(run.StopRequested());
  EXPECT_TRUE(run.Stopped());
  EXPECT_EQ(run.lastError, L"Operation has been stopped!");
  run.ResetStop();
  EXPECT_FALSE(run.StopRequested());
}

TEST(RunFrame, MessagesGoToTheTargetAsItStandsWithThePortIndex) {
  Recorder page;
  DownloadTarget target;
  CRunFrame run(target);
  run.Status(L"nobody listens yet");  // no window: nothing to deliver
  // The owner and port index are set after the frame was built, so it must read them from the
  // target at each message.
  target.m_hOwner = page.Handle();
  target.m_nPortIndex = 1;
  run.Status(L"Get streaming info......");
  run.Progress(0.56789);
  run.Progress(1.0);
  run.Notify(WM_DL_DLOAD_PORT, 2);
  std::lock_guard<std::mutex> lock(page.mutex);
  // Four, not five: the status sent before there was a window is not kept for later.
  ASSERT_EQ(page.seen.size(), 4u);
  EXPECT_EQ(page.seen[0].message, static_cast<UINT>(WM_DL_STATUS_TEXT));
  EXPECT_EQ(page.seen[0].text, L"Get streaming info......");
  EXPECT_EQ(page.seen[1].message, static_cast<UINT>(WM_DL_PROGRESS));
  // Progress goes out in thousandths, cut off rather than rounded: 0.56789 gives 567, not 568.
  EXPECT_EQ(page.seen[1].wparam, 567u);
  EXPECT_EQ(page.seen[2].wparam, 1000u);
  EXPECT_EQ(page.seen[3].message, static_cast<UINT>(WM_DL_DLOAD_PORT));
  EXPECT_EQ(page.seen[3].wparam, 2u);
  for (const Message& m : page.seen) EXPECT_EQ(m.lparam, 1);
}

TEST(RunFrame, AStopRequestEndsAPauseAtOnce) {
  platform::SetClockScale(1);
  DownloadTarget target;
  CRunFrame run(target);
  EXPECT_TRUE(run.Pause(1));
  bool result = true;
  auto start = std::chrono::steady_clock::now();
  // The worker writes `result` and the test reads it only after join, so it needs no lock.
  std::thread worker([&] { result = run.Pause(600000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  run.RequestStop();
  worker.join();
  // The pause asks for 600 seconds, so finishing below 60 shows that the request cut it short.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 60.0);
  EXPECT_FALSE(result);
  EXPECT_FALSE(run.Pause(1));  // still stopped
  // The stop request stays set until ResetStop, and pauses fail until then.
  run.ResetStop();
  EXPECT_TRUE(run.Pause(1));
}

TEST(RunFrame, TimeChecksInWholeSecondsFromTheStart) {
  platform::SetClockScale(1);
  uint64_t now = CRunFrame::Now();
  // A limit of zero or less has already passed, and the time left is then 0, never negative.
  EXPECT_TRUE(CRunFrame::Elapsed(now, 0));
  EXPECT_TRUE(CRunFrame::Elapsed(now, -1));
  EXPECT_FALSE(CRunFrame::Elapsed(now, 100));
  EXPECT_EQ(CRunFrame::LeftMs(now, -1), 0);
  int left = CRunFrame::LeftMs(now, 100);
  // 100 seconds are 100000 ms; the lower bound allows a slow machine 10 seconds between the calls.
  EXPECT_GT(left, 90000);
  EXPECT_LE(left, 100000);
  // A start 2000 ms back meets a limit of 2 seconds: reaching the limit counts as elapsed.
  EXPECT_TRUE(CRunFrame::Elapsed(now - 2000, 2));
}

TEST(RunFile, OpensSizesAndCloses) {
  sim::ScopedProgramFolder folder;
  CString path = folder.path() + L"\\image.bin";
  CRunFile missing;
  EXPECT_FALSE(missing.Open(path, "rb"));
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.Size(), 0u);
  {
    CRunFile out;
    ASSERT_TRUE(out.Open(path, "wb"));
    EXPECT_EQ(fwrite("12345", 1, 5, out.get()), 5u);
    // Closing flushes the buffered bytes, so the reopened file has all five.
    EXPECT_TRUE(out.Close());
    EXPECT_FALSE(out);
  }
  CRunFile in;
  ASSERT_TRUE(in.Open(path, "rb"));
  EXPECT_EQ(in.Size(), 5u);
  char first = 0;
  EXPECT_EQ(fread(&first, 1, 1, in.get()), 1u);  // the size left the position at the start
  EXPECT_EQ(first, '1');
}
