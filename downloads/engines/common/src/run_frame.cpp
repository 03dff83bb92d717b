// The run frame of every engine and the file of a step: see run_frame.h.
#include "engines/run_frame.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>

#include "platform/clock.h"
#include "platform/message.h"
#include "platform/paths.h"
#include "platform/winformat.h"

// The flag is set before the event, so a Pause woken by the event already finds the stop in stop_.
void CRunFrame::RequestStop() {
  stop_ = 1;
  stopEvent_.Set();
}

// Wipes out a request made before it, so it must not run once a stop has to be honoured.
void CRunFrame::ResetStop() {
  stop_ = -1;
  stopEvent_.Reset();
}

bool CRunFrame::Stopped() {
  if (!StopRequested()) return false;
  lastError = L"Operation has been stopped!";
  return true;
}

bool CRunFrame::Pause(uint64_t ms) {
  if (StopRequested()) return false;
  // The wait's own result is not used: the flag read afterwards decides. The clip keeps a long
  // time within the int that Wait takes.
  if (ms > 0) stopEvent_.Wait(static_cast<int>(std::min<uint64_t>(ms, INT32_MAX)));
  return !StopRequested();
}

uint64_t CRunFrame::Now() { return platform::NowMs(); }

bool CRunFrame::Elapsed(uint64_t startMs, int seconds) {
  int64_t passed = static_cast<int64_t>(platform::NowMs() - startMs);
  // The signed difference makes a start later than now negative, not huge. For 3 seconds, 2999 ms
  // is not yet elapsed, 3000 is.
  return passed >= static_cast<int64_t>(seconds) * 1000;
}

int CRunFrame::LeftMs(uint64_t startMs, int seconds) {
  int64_t left = static_cast<int64_t>(seconds) * 1000 - static_cast<int64_t>(platform::NowMs() - startMs);
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, INT32_MAX));
}

bool CRunFrame::Fail(const CString& text) {
  lastError = text;
  return false;
}

bool CRunFrame::Failf(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  // The new text is complete before lastError is replaced, so an argument may point into the old
  // lastError.
  lastError = CString(platform::VFormatW(format, args));
  va_end(args);
  return false;
}

// Call it after the failure text is set; steps failing in turn add up, as in "text [inner]
// [outer]".
bool CRunFrame::FailStep(const wchar_t* step) {
  lastError += L" [";
  lastError += step;
  lastError += L"]";
  return false;
}

void CRunFrame::Status(const CString& text) {
  CString copy = text;  // the page reads it while the message is handled
  SendMessage(target_.m_hOwner, WM_DL_STATUS_TEXT, reinterpret_cast<WPARAM>(copy.GetString()), target_.m_nPortIndex);
}

void CRunFrame::Progress(double fraction) {
  SendMessage(target_.m_hOwner, WM_DL_PROGRESS, static_cast<WPARAM>(static_cast<int>(fraction * 1000)),
              target_.m_nPortIndex);
}

void CRunFrame::Notify(UINT message, WPARAM wparam) {
  SendMessage(target_.m_hOwner, message, wparam, target_.m_nPortIndex);
}

bool CRunFile::Open(const CString& path, const char* mode) {
  // The result of closing an earlier file is dropped here; a writer that needs it calls Close
  // itself first.
  Close();
  f_ = platform::OpenFile(path, mode);
  return f_ != nullptr;
}

DWORD CRunFile::Size() {
  if (f_ == nullptr) return 0;
  DWORD size = 0;
  if (fseek(f_, 0, SEEK_END) == 0) size = static_cast<DWORD>(ftell(f_));
  fseek(f_, 0, SEEK_SET);
  return size;
}

bool CRunFile::Close() {
  if (f_ == nullptr) return true;
  bool ok = fclose(f_) == 0;
  // Cleared even after a failed fclose, since the stream may not be used again; a second Close
  // then gives true.
  f_ = nullptr;
  return ok;
}
