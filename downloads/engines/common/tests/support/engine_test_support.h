// What the engines' tests share: a window that records the messages an engine sends, the message
// boxes answered and recorded, and small file and program helpers.
#pragma once

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "platform/message.h"
#include "sim/simport.h"
#include "platform/cstring.h"

// Failure messages show texts, not bytes.
inline void PrintTo(const CString& s, std::ostream* os) { *os << '"' << CStringA(s).GetString() << '"'; }

namespace enginetest {

// Records an engine's messages (status texts copied while the message is handled, progress
// positions and phase steps, download-port types) and the last port index other than 1 that one
// carried.
class Recorder : public platform::MessageTarget {
 public:
  ~Recorder() override { Retire(); }
  LRESULT DeliverSend(UINT message, WPARAM wparam, LPARAM lparam) override;
  bool DeliverPost(UINT message, WPARAM wparam, LPARAM lparam) override;

  std::vector<CString> statuses() const;
  std::vector<int> progress() const;
  std::vector<int> steps() const;  // WM_DL_PROGRESS_STEP values
  std::vector<int> dloadTypes() const;
  CString lastStatus() const;
  bool sawStatus(const CString& text) const;
  bool sawStatusContaining(const CString& text) const;
  // Statuses beginning with `prefix`, in order.
  std::vector<CString> statusesStartingWith(const CString& prefix) const;
  bool sawStatusStarting(const CString& prefix) const { return !statusesStartingWith(prefix).empty(); }
  int badPortIndex() const;

 private:
  mutable std::mutex mutex_;
  std::vector<CString> statuses_;
  std::vector<int> progress_;
  std::vector<int> steps_;
  std::vector<int> dloadTypes_;
  int badPortIndex_ = 0;
};

// Answers every message box with OK and keeps its text, while it lives.
class MessageBoxes {
 public:
  MessageBoxes();
  ~MessageBoxes();
  MessageBoxes(const MessageBoxes&) = delete;
  MessageBoxes& operator=(const MessageBoxes&) = delete;
  std::vector<CString> texts() const;

 private:
  mutable std::mutex mutex_;
  std::vector<CString> texts_;
};

// What every engine test holds: a program folder of its own, a window recording the engine's
// messages and the message boxes answered.
class EngineTestBase {
 public:
  std::string folder() const { return folder_.native(); }
  Recorder& window() { return *window_; }
  std::vector<CString> boxes() const { return boxes_.texts(); }

 protected:
  sim::ScopedProgramFolder folder_;
  std::unique_ptr<Recorder> window_ = std::make_unique<Recorder>();
  MessageBoxes boxes_;
};

void WriteText(const std::string& nativePath, const std::string& text);
// Runs an outside program; its exit status.
int Run(const std::vector<std::string>& argv);

}  // namespace enginetest
