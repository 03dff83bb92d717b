/*
 * Carries deliveries from any thread to the window's thread and plays them there in order. Queue
 * splits a delivery into entries under the mutex and posts one message; OnMessage then drains the
 * entries through the callbacks in m_steps. A pause timer suspends draining, and a watch timer
 * reports a state that has stopped advancing.
 */
#include "atupgrade/run_driver.h"

#include <vector>

#include "atupgrade/reports.h"

namespace atupgrade {

RunDriver::RunDriver(CWnd& window, Ids ids) : m_window(window), m_ids(ids) { m_owner.Claim(); }

void RunDriver::Queue(const char* delivery) {
  const std::string text = delivery ? delivery : "";
  const std::vector<std::string> reports = SplitReports(text);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (reports.empty()) {
    // A delivery without a report still gets an entry, so `delivered` sees its text.
    m_queue.push_back({text, std::string(), false});
  } else {
    // Only the first entry carries the full text, so `delivered` runs once per delivery.
    for (size_t i = 0; i < reports.size(); ++i) m_queue.push_back({i == 0 ? text : std::string(), reports[i], true});
  }
  // One message at a time is enough, as Drain empties the queue. A failed post leaves the flag
  // false, so the next Queue tries again.
  if (!m_posted) m_posted = m_window.PostMessage(m_ids.message, m_ids.slot) != FALSE;
}

void RunDriver::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_queue.clear();
}

// Releasing the hold does not drain; waiting entries move at the next message or Drain call.
void RunDriver::Hold(bool hold) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_held = hold;
}

void RunDriver::OnMessage() {
  m_owner.Check("RunDriver::OnMessage");
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cleared before draining, so an entry queued meanwhile posts a new message.
    m_posted = false;
  }
  Drain();
}

void RunDriver::Drain() {
  m_owner.Check("RunDriver::Drain");
  // Tested on every turn because a callback may call PauseThen. The lock is released before the
  // callbacks, which may therefore call Queue or Clear.
  while (!m_paused) {
    Entry entry;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_held || m_queue.empty()) return;
      entry = std::move(m_queue.front());
      m_queue.pop_front();
    }
    if (!entry.delivery.empty() && m_steps.delivered) m_steps.delivered(entry.delivery);
    if (entry.hasReport && m_steps.report) m_steps.report(entry.report);
    NoteProgress();
  }
}

void RunDriver::PauseThen(UINT ms, std::function<void()> next) {
  m_owner.Check("RunDriver::PauseThen");
  m_paused = true;
  m_afterPause = std::move(next);
  m_window.SetTimer(m_ids.pauseTimer, ms, nullptr);
}

bool RunDriver::OnTimer(UINT_PTR id) {
  m_owner.Check("RunDriver::OnTimer");
  if (id == m_ids.pauseTimer) {
    m_window.KillTimer(id);
    // A timer message can still arrive after EndRun has killed the timer.
    if (!m_paused) return true;
    m_paused = false;
    // Moved out first, so `next` can call PauseThen again without its new continuation being
    // wiped.
    std::function<void()> next = std::move(m_afterPause);
    m_afterPause = nullptr;
    if (next) next();
    NoteProgress();
    Drain();
    return true;
  }
  if (id == m_ids.watchTimer) {
    m_window.KillTimer(id);
    m_watchedState = -1;
    const int state = m_steps.state ? m_steps.state() : 0;
    if (state != 0 && m_steps.stalled) m_steps.stalled(state);
    return true;
  }
  return false;
}

void RunDriver::NoteProgress() {
  m_owner.Check("RunDriver::NoteProgress");
  const int state = m_steps.state ? m_steps.state() : 0;
  if (state == 0) {
    m_window.KillTimer(m_ids.watchTimer);
    m_watchedState = -1;
    return;
  }
  const long long mark = m_steps.progress ? m_steps.progress() : 0;
  // An unchanged state and mark leave the running timer alone, so reports without progress cannot
  // put off the stall.
  if (state == m_watchedState && mark == m_watchedMark) return;
  m_watchedState = state;
  m_watchedMark = mark;
  m_window.SetTimer(m_ids.watchTimer, m_watchMs, nullptr);
}

void RunDriver::EndRun() {
  m_owner.Check("RunDriver::EndRun");
  m_window.KillTimer(m_ids.pauseTimer);
  m_paused = false;
  m_afterPause = nullptr;
  Clear();
  m_window.KillTimer(m_ids.watchTimer);
  m_watchedState = -1;
}

}  // namespace atupgrade
