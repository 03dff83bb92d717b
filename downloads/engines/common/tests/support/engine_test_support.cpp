/*
 * Collects what an engine reports so that a test can check it afterwards. Messages sent or posted
 * to the window are sorted by kind into lists, and the readers hand out copies or answers under
 * the same mutex, so a test may ask while an engine thread is still sending. Message boxes are
 * answered through a handler that is installed for the lifetime of one object. The remaining
 * helpers write a file and run a program.
 */
#include "engine_test_support.h"

#include <fstream>

#include "engines/download_messages.h"
#include "platform/process.h"
#include "platform/services.h"

namespace enginetest {

LRESULT Recorder::DeliverSend(UINT message, WPARAM wparam, LPARAM lparam) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked before the switch, so message kinds that are not recorded count too; a later odd index
  // replaces an earlier one.
  if (lparam != 1) badPortIndex_ = static_cast<int>(lparam);
  switch (message) {
    case WM_DL_STATUS_TEXT: statuses_.push_back(CString(reinterpret_cast<const wchar_t*>(wparam))); break;
    case WM_DL_PROGRESS: progress_.push_back(static_cast<int>(wparam)); break;
    case WM_DL_PROGRESS_STEP: steps_.push_back(static_cast<int>(wparam)); break;
    case WM_DL_DLOAD_PORT: dloadTypes_.push_back(static_cast<int>(wparam)); break;
    default: break;
  }
  return 0;
}

bool Recorder::DeliverPost(UINT message, WPARAM wparam, LPARAM lparam) {
  // DeliverSend takes the mutex, which is not recursive, so it must not be held here.
  DeliverSend(message, wparam, lparam);
  return true;
}

std::vector<CString> Recorder::statuses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return statuses_;
}

std::vector<int> Recorder::progress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return progress_;
}

std::vector<int> Recorder::steps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return steps_;
}

std::vector<CString> Recorder::statusesStartingWith(const CString& prefix) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<CString> out;
  for (const CString& s : statuses_)
    if (s.Left(prefix.GetLength()) == prefix) out.push_back(s);
  return out;
}

std::vector<int> Recorder::dloadTypes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dloadTypes_;
}

CString Recorder::lastStatus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty text also stands for no status at all.
  return statuses_.empty() ? CString() : statuses_.back();
}

bool Recorder::sawStatus(const CString& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const CString& s : statuses_)
    if (s == text) return true;
  return false;
}

bool Recorder::sawStatusContaining(const CString& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const CString& s : statuses_)
    if (s.Find(text) >= 0) return true;
  return false;
}

int Recorder::badPortIndex() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return badPortIndex_;
}

MessageBoxes::MessageBoxes() {
  // The handler captures `this`, so the object must stay in place until its destructor removes the
  // handler.
  platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(r.text);
    return IDOK;
  });
}

MessageBoxes::~MessageBoxes() { platform::SetMessageBoxHandler(nullptr); }

std::vector<CString> MessageBoxes::texts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return texts_;
}

void WriteText(const std::string& nativePath, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // return; binary mode keeps line ends as given.
  std::ofstream(nativePath, std::ios::binary | std::ios::trunc) << text;
}

int Run(const std::vector<std::string>& argv) {
  platform::ProcessOptions options;
  options.timeoutMs = -1;
  return platform::RunProcess(argv, options).exitCode;
}

}  // namespace enginetest
