// The message-box and debug-log services.
//
// Every message box of the suite goes through MessageBoxService: the window layer installs the
// handler that shows real dialogs; tests install one that answers and records. Without a handler
// a box is written to stderr and answered with its default button (the first one).
#pragma once

#include <functional>

#include "platform/cstring.h"
#include "platform/message.h"

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_ICONHAND 0x00000010u
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON2 0x00000100u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TOPMOST 0x00040000u

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

namespace platform {

struct MessageBoxRequest {
  HWND owner = nullptr;
  CString text;
  CString caption;
  UINT type = MB_OK;
};

using MessageBoxHandler = std::function<int(const MessageBoxRequest&)>;

// Installs the handler and returns the previous one; an empty handler restores the default.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);
// Shows the box through the handler and returns the button pressed (IDOK, IDYES, ...).
// Safe from any thread; the handler decides how a box from a worker thread is shown.
int ShowMessageBox(const MessageBoxRequest& request);

// The debug log (OutputDebugString). Lines go to the installed sink, by default stderr when the
// environment variable SUITE_DEBUG_LOG is set and nowhere otherwise.
using DebugLogSink = std::function<void(const CString& text)>;
DebugLogSink SetDebugLogSink(DebugLogSink sink);
void DebugLogWrite(const CString& text);

}  // namespace platform

int MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
int AfxMessageBox(LPCWSTR text, UINT type = MB_OK, UINT help_id = 0);
void OutputDebugString(LPCWSTR text);
void OutputDebugStringA(LPCSTR text);
