/*
 * Sends message boxes and debug text to replaceable handlers, with a fallback when none is set.
 * The Windows-style functions pass their text on to ShowMessageBox or DebugLogWrite, which copy
 * the handler under a shared mutex and call it after unlocking. A handler can therefore replace
 * itself or show another box without deadlock, and may still be running after being swapped out.
 */
#include "platform/services.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

std::mutex g_mutex;
MessageBoxHandler g_box;
DebugLogSink g_log;

int DefaultButton(UINT type) {
  // The low four bits choose the button set. MB_YESNO with MB_DEFBUTTON2 answers IDNO.
  switch (type & 0xF) {
    case MB_OKCANCEL: return (type & MB_DEFBUTTON2) ? IDCANCEL : IDOK;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO: return (type & MB_DEFBUTTON2) ? IDNO : IDYES;
    case MB_RETRYCANCEL: return (type & MB_DEFBUTTON2) ? IDCANCEL : IDRETRY;
    default: return IDOK;
  }
}

}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard lock(g_mutex);
  // The swap leaves the former handler in the parameter, so the caller can restore it later.
  std::swap(g_box, handler);
  return handler;
}

int ShowMessageBox(const MessageBoxRequest& request) {
  MessageBoxHandler handler;
  {
    std::lock_guard lock(g_mutex);
    handler = g_box;
  }
  if (handler) return handler(request);
  std::fprintf(stderr, "[message box] %s: %s\n", CStringA(request.caption).GetString(),
               CStringA(request.text).GetString());
  return DefaultButton(request.type);
}

DebugLogSink SetDebugLogSink(DebugLogSink sink) {
  std::lock_guard lock(g_mutex);
  std::swap(g_log, sink);
  return sink;
}

void DebugLogWrite(const CString& text) {
  DebugLogSink sink;
  {
    std::lock_guard lock(g_mutex);
    sink = g_log;
  }
  // Without a sink the text is dropped unless SUITE_DEBUG_LOG exists, whatever its value.
  if (sink) {
    sink(text);
  } else if (std::getenv("SUITE_DEBUG_LOG")) {
    std::fputs(CStringA(text).GetString(), stderr);
  }
}

}  // namespace platform

int MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  platform::MessageBoxRequest r;
  r.owner = owner;
  r.text = text;
  r.caption = caption ? caption : L"Error";
  r.type = type;
  return platform::ShowMessageBox(r);
}

int AfxMessageBox(LPCWSTR text, UINT type, UINT /*help_id*/) {
  platform::MessageBoxRequest r;
  r.text = text;
  r.caption = L"Downloads";
  r.type = type;
  return platform::ShowMessageBox(r);
}

void OutputDebugString(LPCWSTR text) { platform::DebugLogWrite(CString(text)); }
void OutputDebugStringA(LPCSTR text) { platform::DebugLogWrite(CString(text)); }
