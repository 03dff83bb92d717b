// Window handles and window messages, as the engines and pages use them.
//
// A window handle names a MessageTarget: the window layer's windows are targets, and so can be
// any object a test builds to receive what an engine sends. Handles are checked against the list
// of live targets, so a message to a window that is gone is dropped, never delivered to freed
// memory.
#pragma once

#include "platform/wintypes.h"

namespace platform {

class MessageTarget {
 public:
  MessageTarget();
  virtual ~MessageTarget();
  MessageTarget(const MessageTarget&) = delete;
  MessageTarget& operator=(const MessageTarget&) = delete;

  // Handles the message now, on the caller's thread or carried to the target's own thread;
  // returns the handler's result. Called by SendMessage.
  virtual LRESULT DeliverSend(UINT message, WPARAM wparam, LPARAM lparam) = 0;
  // Queues the message for the target's own thread. Called by PostMessage.
  virtual bool DeliverPost(UINT message, WPARAM wparam, LPARAM lparam) = 0;

  // The handle of this target. Targets register themselves on construction; a derived class
  // whose handlers use its own members must call Retire() first thing in its destructor.
  // Retire() takes the handle out of use and waits until deliveries running on other threads
  // have returned; it first calls CancelPending(), where a target that makes senders wait for
  // its own thread releases them (their SendMessage then returns 0).
  HANDLE Handle() const { return handle_; }
  void Retire();

 protected:
  virtual void CancelPending() {}

 private:
  friend struct Delivery;
  HANDLE handle_;
  bool retired_ = false;
};

}  // namespace platform

typedef HANDLE HWND;

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_SIZE 0x0005
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_QUERYDRAGICON 0x0037
#define WM_HELP 0x0053
#define WM_NOTIFY 0x004E
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_CTLCOLOR 0x0019
#define WM_CTLCOLORSTATIC 0x0138
#define WM_RBUTTONDOWN 0x0204
#define WM_USER 0x0400

// Sends the message and waits for the handler's result; 0 when the handle names no live target.
LRESULT SendMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Queues the message; FALSE when the handle names no live target.
BOOL PostMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// TRUE while the handle names a live target.
BOOL IsWindow(HWND window);
