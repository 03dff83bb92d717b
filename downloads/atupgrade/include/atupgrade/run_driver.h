// The run of one upgrade port on the window's thread: what the port's reader thread receives is
// cut into reports (SplitReports) and queued; the window's thread hands them one at a time, in
// order, to the program's state step. A step that must wait before its next command pauses the
// queue on a timer of its own instead of blocking, and the state watch ends a run that has made
// no progress for a while, so a silent terminal never holds a page or a slot for ever.
//
// Replies, timer steps and starts therefore never run at the same time, and closing a port never
// waits on the window. Everything but Queue, Clear and Hold runs on the window's thread: the
// thread that made the driver, checked on every such call.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "platform/afxwin.h"
#include "platform/owner_thread.h"

namespace atupgrade {

class RunDriver {
 public:
  struct Steps {
    // Each delivery as the port gave it, before its reports (the daily log).
    std::function<void(const std::string& delivery)> delivered;
    // The state step, once per report.
    std::function<void(const std::string& report)> report;
    // The run's state (0: no run) and what it has got to besides (a line or block index, the
    // progress bar): a change of either counts as progress.
    std::function<int()> state;
    std::function<long long()> progress;
    // No progress for the watch's time in `state`; the program ends the run.
    std::function<void(int state)> stalled;
  };
  struct Ids {
    UINT message;         // posted to the window when replies wait
    WPARAM slot;          // the message's WPARAM
    UINT_PTR pauseTimer;  // the window's timers of this driver
    UINT_PTR watchTimer;
  };
  static constexpr UINT kStateTimeoutMs = 30000;

  RunDriver(CWnd& window, Ids ids);
  RunDriver(const RunDriver&) = delete;
  RunDriver& operator=(const RunDriver&) = delete;

  void SetSteps(Steps steps) { m_steps = std::move(steps); }
  void SetWatchMs(UINT ms) { m_watchMs = ms; }
  UINT watchMs() const { return m_watchMs; }

  // Any thread: a delivery of the port; the window is told once while replies wait.
  void Queue(const char* delivery);
  // Any thread: drops what is queued.
  void Clear();
  // Any thread: while held (a start opening the port), replies wait in the queue.
  void Hold(bool hold);

  // The message `Ids::message` has come.
  void OnMessage();
  // The driver's own timers; false for any other id.
  bool OnTimer(UINT_PTR id);
  // Holds the replies for `ms`, then runs `next` and goes on with them.
  void PauseThen(UINT ms, std::function<void()> next);
  bool paused() const { return m_paused; }
  // After anything that may have moved the run: the watch starts anew on a change.
  void NoteProgress();
  // The run has ended: the pause and the watch end, the queue is dropped.
  void EndRun();
  // Hands the waiting reports to the state step while neither paused nor held.
  void Drain();

 private:
  struct Entry {
    std::string delivery;  // set on the first entry of a delivery
    std::string report;
    bool hasReport;
  };

  platform::OwnerThread m_owner;
  CWnd& m_window;
  Ids m_ids;
  Steps m_steps;
  UINT m_watchMs = kStateTimeoutMs;
  std::mutex m_mutex;
  std::deque<Entry> m_queue;
  bool m_posted = false;
  bool m_held = false;
  bool m_paused = false;
  std::function<void()> m_afterPause;
  int m_watchedState = -1;
  long long m_watchedMark = -1;
};

}  // namespace atupgrade
