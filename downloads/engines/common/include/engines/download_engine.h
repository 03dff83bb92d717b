// CDownloadEngine: what the BB page's worker drives, whatever the module platform. Each engine
// (DMSS/streaming, host-mode .lod, MediaTek, Brantle, package) implements it in its own folder
// over the shared run frame (run_frame.h) and, for the serial engines, a byte link
// (download_link.h).
#pragma once

#include "platform/cstring.h"
#include "platform/message.h"
#include "platform/wintypes.h"

// Where an engine's messages go: the page's window and the port index that every message
// carries in lParam (download_messages.h). The first fields of each engine's settings.
struct DownloadTarget {
  HWND m_hOwner = nullptr;
  int m_nPortIndex = 0;
};

class CDownloadEngine {
 public:
  virtual ~CDownloadEngine() = default;

  // Runs one download on the calling (worker) thread with the settings and files the page has
  // prepared; true on success. The failing step has told the page its text by then.
  virtual bool Run() = 0;
  // Asks a run to end at its next wait ("Operation has been stopped!"); safe from any thread.
  virtual void RequestStop() = 0;
  // The window and port index of the messages out.
  virtual void SetMessageTarget(HWND owner, int portIndex) = 0;
  // The last failure's text (empty after a success).
  virtual CString LastError() const = 0;
};
