// CRunFrame: the frame every engine's run stands in, held by the engine as a member: the stop
// request, the time checks, the failure text with its step names, and the status text and
// progress that go to the page. CRunFile: a file closed on every way out of a step.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "engines/download_engine.h"
#include "engines/download_messages.h"
#include "platform/cstring.h"
#include "platform/sync.h"
#include "platform/wintypes.h"

class CRunFrame {
 public:
  // The messages go to `target` as it stands when each is sent (the page may set it late).
  explicit CRunFrame(const DownloadTarget& target) : target_(target) {}
  CRunFrame(const CRunFrame&) = delete;
  CRunFrame& operator=(const CRunFrame&) = delete;

  // ---- stop: a positive value asks every wait to end; a run sets -1 at its start and end.
  void RequestStop();
  void ResetStop();
  bool StopRequested() const { return stop_.load() > 0; }
  // StopRequested, and then the last error is "Operation has been stopped!".
  bool Stopped();
  // Waits `ms` scaled milliseconds; a stop request ends the wait at once. False when stopped.
  bool Pause(uint64_t ms);

  // ---- time: a step of N seconds has run out once N or more seconds have passed since start.
  static uint64_t Now();
  static bool Elapsed(uint64_t startMs, int seconds);
  // Scaled milliseconds left of a step of `seconds` from `startMs`, 0 when run out.
  static int LeftMs(uint64_t startMs, int seconds);

  // ---- failures: each sets the last error and gives false.
  bool Fail(const CString& text);
  bool Failf(const wchar_t* format, ...);
  // Appends the step's name in brackets (" [Send_Stream_Cmd_Hello]") to the last error.
  bool FailStep(const wchar_t* step);
  CString lastError;

  // ---- messages to the page, sent (the page has handled each before the run goes on).
  void Status(const CString& text);
  // Per mille of the whole: wParam = fraction x 1000, truncated.
  void Progress(double fraction);
  // Any other engine message with its wParam.
  void Notify(UINT message, WPARAM wparam);

 private:
  const DownloadTarget& target_;
  std::atomic<int> stop_{-1};
  platform::Event stopEvent_{true, false};
};

class CRunFile {
 public:
  CRunFile() = default;
  ~CRunFile() { Close(); }
  CRunFile(const CRunFile&) = delete;
  CRunFile& operator=(const CRunFile&) = delete;

  // Opens a path in the program's (Windows) form; false when it cannot be opened.
  bool Open(const CString& path, const char* mode);
  // The size in bytes, the position left at the start; 0 when it cannot be told.
  DWORD Size();
  // Closes now; false when the close (the last write) failed.
  bool Close();
  FILE* get() const { return f_; }
  explicit operator bool() const { return f_ != nullptr; }

 private:
  FILE* f_ = nullptr;
};
