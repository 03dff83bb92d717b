// CWnd: messages, message maps, the carriage of calls to the user-interface thread, timers,
// window state and data exchange.
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <condition_variable>
#include <deque>

#include "platform/clock.h"
#include "platform/dialogres.h"
#include "widgets.h"

namespace platform::ui {

// ----- carried calls --------------------------------------------------------------------------

namespace {

// Shared by the threads that call Carry and the user-interface thread that empties it. `mutex`
// guards `calls` and `scheduled`. While `scheduled` is true a RunOne event is posted and has not
// started, so at most one is under way however many calls wait.
struct CarrierQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> calls;
  bool scheduled = false;
  QPointer<QObject> object;  // lives on the user-interface thread
};

// Allocated once and never deleted, so a thread still running while the program's static objects
// are destroyed can go on using the queue.
CarrierQueue& Queue() {
  static auto* q = new CarrierQueue;
  return *q;
}

// Declared ahead because it and RunOne refer to each other. The caller must hold q.mutex.
void ScheduleLocked(CarrierQueue& q);

// Runs one waiting call per event, so that a nested loop (a message box shown by a handler)
// goes on delivering the calls queued behind it.
void RunOne() {
  CarrierQueue& q = Queue();
  std::function<void()> call;
  {
    std::lock_guard lock(q.mutex);
    // Cleared before the call runs, so that a Carry made from now on can post the next event.
    q.scheduled = false;
    // The queue can be empty here: PumpCarriedCalls may have taken the calls after this event was
    // posted.
    if (q.calls.empty()) return;
    call = std::move(q.calls.front());
    q.calls.pop_front();
    // The next event is posted before this call starts. If the call opens a nested event loop,
    // that loop finds the event and the queue keeps moving.
    if (!q.calls.empty()) ScheduleLocked(q);
  }
  // Run with the mutex released. A call may itself use Carry, which would deadlock on the
  // non-recursive mutex if it were still held.
  call();
}

void ScheduleLocked(CarrierQueue& q) {
  // Without an object there is nowhere to post to, so the calls stay in the deque until
  // InstallCarrier schedules them.
  if (q.scheduled || !q.object) return;
  q.scheduled = true;
  QMetaObject::invokeMethod(q.object, &RunOne, Qt::QueuedConnection);
}

}  // namespace

// The QObject lives on the thread that creates it, and queued calls run there, so this belongs on
// the user-interface thread once the application object exists. Calls carried before that moment
// are kept and get their first event here.
void InstallCarrier() {
  CarrierQueue& q = Queue();
  std::lock_guard lock(q.mutex);
  if (!q.object) q.object = new QObject(QCoreApplication::instance());
  if (!q.calls.empty()) ScheduleLocked(q);
}

void Carry(std::function<void()> call) {
  CarrierQueue& q = Queue();
  std::lock_guard lock(q.mutex);
  q.calls.push_back(std::move(call));
  ScheduleLocked(q);
}

// Empties the queue on the calling thread without an event loop. Calls added by a running call are
// taken in the same loop, so it returns only once it sees the queue empty. A RunOne event left
// over from before then finds nothing to do.
void PumpCarriedCalls() {
  CarrierQueue& q = Queue();
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard lock(q.mutex);
      if (q.calls.empty()) return;
      call = std::move(q.calls.front());
      q.calls.pop_front();
    }
    call();
  }
}

// Waits by running carried calls itself, because a caller that blocks the user-interface thread
// would otherwise hold up the very calls it waits for. The pump and the test come before the time
// check, so a timeout of 0 still gives one round. A long call can stretch the wait beyond
// timeoutMs.
bool WaitPumping(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    PumpCarriedCalls();
    if (done()) return true;
    if (timer.elapsed() >= timeoutMs) return false;
    QThread::msleep(2);
  }
}

void ProcessEventsFor(int ms) {
  QElapsedTimer timer;
  timer.start();
  // The test is at the end, so even ms = 0 gives one pass over the events.
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // processEvents leaves deferred deletions waiting, so they are sent explicitly. This is what
    // frees the widgets that DestroyWindow hands to deleteLater.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (ms > 0) QThread::msleep(1);
  } while (timer.elapsed() < ms);
}

// Before an application object exists every thread counts as the user-interface thread, so
// DeliverSend then calls the window directly instead of waiting for a loop that is not there.
bool IsUiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

// ----- window registry and message dispatch ---------------------------------------------------

namespace {

// Guards the handle map below, which FromHandle may read from one thread while windows come and go
// on another.
std::mutex g_windows_mutex;
std::map<HWND, CWnd*>& Windows() {
  static auto* m = new std::map<HWND, CWnd*>;
  return *m;
}

// A message being delivered, with its original parameters. WindowProc stacks these per thread so
// that CWnd::Default can find what the current handler was called for.
struct MessageFrame {
  CWnd* window;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};
thread_local std::vector<MessageFrame> t_messages;
// The innermost paint under way on this thread. Frames are linked through `outer`, since painting
// one widget can lead to painting another before the first has ended.
thread_local PaintFrame* t_paint = nullptr;

}  // namespace

PaintFrame* CurrentPaint() { return t_paint; }

// The search starts at w itself. A widget whose link has lost its owner is passed over and the
// search goes on with its parent. A null w gives null.
CWnd* OwnerOf(const QWidget* w) {
  for (; w; w = w->parentWidget()) {
    if (const auto* link = dynamic_cast<const WidgetLink*>(w); link && link->owner) return link->owner;
  }
  return nullptr;
}

// Compares message numbers only, not notification codes or id ranges, so for WM_COMMAND or
// WM_NOTIFY a true result does not mean that a particular control is handled. The entry with a
// null handler ends each table.
bool HandlesMessage(const CWnd* owner, UINT message) {
  for (const AFX_MSGMAP* map = owner->MessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->handler; ++e)
      if (e->message == message) return true;
  }
  return false;
}

// The frame lives on this stack, so the pointer from CurrentPaint is good only while WindowProc
// runs. The outer frame is put back afterwards, which keeps nested paints apart. On false nothing
// has been drawn and Bridge paints with its base class.
bool DispatchPaint(CWnd* owner, QWidget* widget, const QRegion& region, const std::function<void()>& defaultPaint) {
  if (!HandlesMessage(owner, WM_PAINT)) return false;
  PaintFrame frame;
  frame.widget = widget;
  frame.region = region;
  frame.defaultPaint = defaultPaint;
  frame.outer = t_paint;
  t_paint = &frame;
  owner->WindowProc(WM_PAINT, 0, 0);
  t_paint = frame.outer;
  return true;
}

void DispatchHelp(CWnd* owner) {
  HELPINFO info{};
  info.cbSize = sizeof(info);
  info.iContextType = HELPINFO_WINDOW;
  info.iCtrlId = owner->GetDlgCtrlID();
  info.hItemHandle = owner->m_hWnd;
  const QPoint p = QCursor::pos();
  info.MousePos = POINT{p.x(), p.y()};
  // The message carries the address of a local structure. That works because SendMessage returns
  // after the handler has finished; a posted message would find it gone.
  owner->SendMessage(WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
}

void DispatchMouse(CWnd* owner, UINT message, QMouseEvent* e) {
  if (!HandlesMessage(owner, message)) return;
  // The event's position is relative to the widget, which matches the client coordinates that
  // these messages carry.
  const QPoint p = e->position().toPoint();
  owner->WindowProc(message, 0, MAKELPARAM(p.x(), p.y()));
}

void DispatchSize(CWnd* owner, const QSize& size) {
  if (!HandlesMessage(owner, WM_SIZE)) return;
  owner->WindowProc(WM_SIZE, SIZE_RESTORED, MAKELPARAM(size.width(), size.height()));
}

bool DispatchDialogKey(CWnd* owner, QKeyEvent* e) {
  // Keys are taken over only by a top-level window that is a CDialog. A key pressed in a control
  // arrives here if the control ignored it and Qt passed it up to the dialog.
  if (!owner->widget() || !owner->widget()->isWindow() || !dynamic_cast<CDialog*>(owner)) return false;
  // Combinations with Ctrl or Alt are left to the base class, so Ctrl+Enter does not press OK.
  if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    owner->SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  } else if (e->key() == Qt::Key_Escape) {
    owner->SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  } else {
    return false;
  }
  e->accept();
  return true;
}

}  // namespace platform::ui

using namespace platform::ui;

// ----- CWnd ----------------------------------------------------------------------------------

struct CWnd::PendingCall {
  std::mutex mutex;
  std::condition_variable cv;
  // A call goes from Queued to Running to Done, or from Queued to Cancelled. Once Running it can
  // no longer be cancelled, and the waiting thread wakes for Done or Cancelled alone.
  enum { Queued, Running, Done, Cancelled } state = Queued;
  std::function<void()> call;
};

// The end of every chain of message maps: one terminating entry and no base function, so a search
// that gets this far finds nothing and stops.
const AFX_MSGMAP* CWnd::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, entries};
  return &map;
}
const AFX_MSGMAP* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

CWnd::CWnd() = default;

CWnd::~CWnd() {
  Retire();
  for (auto& [id, timer] : timers_) delete timer;
  timers_.clear();
  // Owned children go while this window's widget still exists. Each child deletes its own widget,
  // which takes it out of the parent, so deleting the parent below does not meet it again.
  owned_children_.clear();
  if (widget_) {
    QWidget* w = widget_;
    // Detaching first clears the widget's owner link. Otherwise the Bridge destructor, run by the
    // delete, would call WidgetDestroyed on this half-destroyed window. The local copy is needed
    // because detaching also clears widget_.
    DetachWidget();
    delete w;
  }
}

CWnd* CWnd::FromHandle(HWND window) {
  std::lock_guard lock(g_windows_mutex);
  auto it = Windows().find(window);
  return it == Windows().end() ? nullptr : it->second;
}

void CWnd::AdoptWidget(QWidget* w, DWORD style, UINT id, CWnd* parent) {
  if (auto* link = dynamic_cast<WidgetLink*>(w)) link->owner = this;
  widget_ = w;
  style_ = style;
  id_ = static_cast<int>(id);
  // Only a window without WS_CHILD remembers its parent here, as its owner. A child finds its
  // parent through the Qt widget tree, in GetParent.
  parent_ = (style & WS_CHILD) ? nullptr : parent;
  m_hWnd = Handle();
  {
    std::lock_guard lock(g_windows_mutex);
    Windows()[m_hWnd] = this;
  }
  w->setEnabled(!(style & WS_DISABLED));
  // A top-level window is not shown here even with WS_VISIBLE; that is left to a later ShowWindow
  // or similar call.
  if (style & WS_CHILD) w->setVisible((style & WS_VISIBLE) != 0);
  // Tab stops as a dialog has them: a control with WS_TABSTOP, in the order the controls were
  // made (the template's); any other control takes the focus only when clicked. Windows and
  // pages are no stops themselves, and a tab control's strip is one only with WS_TABSTOP.
  if ((style & WS_CHILD) && !dynamic_cast<PageWidget*>(w) && !dynamic_cast<StaticBridge*>(w)) {
    const Qt::FocusPolicy policy = (style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus;
    if (auto* tab = dynamic_cast<TabWidget*>(w)) {
      tab->bar->setFocusPolicy((style & WS_TABSTOP) ? Qt::StrongFocus : Qt::NoFocus);
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      combo->setFocusPolicy(policy);
    } else {
      w->setFocusPolicy(policy);
    }
  }
}

void CWnd::OwnChild(std::unique_ptr<CWnd> child) { owned_children_.push_back(std::move(child)); }

// Cuts the tie between window and widget in both directions but leaves the widget alive, so the
// caller must delete it or hand it on, as SubclassDlgItem does. The timers are deleted because
// their callbacks hold a pointer to this window.
void CWnd::DetachWidget() {
  for (auto& [id, timer] : timers_) delete timer;
  timers_.clear();
  if (widget_) {
    if (auto* link = dynamic_cast<WidgetLink*>(widget_)) link->owner = nullptr;
  }
  widget_ = nullptr;
  if (m_hWnd) {
    std::lock_guard lock(g_windows_mutex);
    Windows().erase(m_hWnd);
  }
  m_hWnd = nullptr;
}

// Called from the Bridge destructor, when Qt destroys the widget first, for example along with its
// parent. The widget is already partly gone, so it is not touched here; the window just forgets it
// and leaves the map.
void CWnd::WidgetDestroyed() {
  for (auto& [id, timer] : timers_) timer->stop();  // Qt deletes them with the widget
  timers_.clear();
  widget_ = nullptr;
  if (m_hWnd) {
    std::lock_guard lock(g_windows_mutex);
    Windows().erase(m_hWnd);
  }
  m_hWnd = nullptr;
}

BOOL CWnd::Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                  UINT id, void*) {
  CString kind = className ? CString(className) : CString();
  kind.MakeLower();
  static const std::map<CString, ControlKind> kinds = {
      {L"button", ControlKind::Button},          {L"static", ControlKind::Static},
      {L"edit", ControlKind::Edit},              {L"combobox", ControlKind::ComboBox},
      {L"syslistview32", ControlKind::ListView}, {L"msctls_progress32", ControlKind::Progress},
      {L"systabcontrol32", ControlKind::Tab}};
  auto it = kinds.find(kind);
  // Class names are matched in lower case, so "Button" and "BUTTON" give the same control. An
  // unknown or null name is passed on as kind -1.
  const int k = it == kinds.end() ? -1 : static_cast<int>(it->second);
  return CreateControl(this, k, windowName, style, 0, rect, parent, id);
}

BOOL CWnd::DestroyWindow() {
  return OnUi([&]() -> BOOL {
    if (!widget_) return FALSE;
    // WM_DESTROY goes to the window first, then to its children.
    std::vector<CWnd*> windows{this};
    // findChildren goes through all levels, so controls on the pages of a tab control are
    // included, not just the direct children.
    for (QWidget* child : widget_->findChildren<QWidget*>()) {
      if (auto* link = dynamic_cast<WidgetLink*>(child); link && link->owner) windows.push_back(link->owner);
    }
    std::vector<HWND> handles;
    // Handles are kept instead of pointers, because a WM_DESTROY handler may delete window
    // objects. The second loop looks each handle up again and skips those that are no longer
    // registered.
    for (CWnd* w : windows) handles.push_back(w->m_hWnd);
    for (HWND h : handles) ::SendMessage(h, WM_DESTROY, 0, 0);
    QWidget* w = widget_;
    for (HWND h : handles) {
      // Every window is detached before the widgets go, so the later deletion does not call back
      // into window objects that may have been freed by then.
      if (CWnd* wnd = FromHandle(h)) wnd->DetachWidget();
    }
    w->hide();
    // Taken out of its parent at once, so that GetDlgItem on the parent no longer finds it while
    // it waits for deletion.
    w->setParent(nullptr);
    w->deleteLater();  // safe from inside one of its own handlers
    SendMessage(WM_NCDESTROY, 0, 0);
    // Comes last because MFC code commonly deletes the window object in its PostNcDestroy
    // override; the lines after it use no member.
    PostNcDestroy();
    return TRUE;
  });
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  return ::SendMessage(Handle(), message, wparam, lparam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  return ::PostMessage(Handle(), message, wparam, lparam);
}

LRESULT CWnd::DeliverSend(UINT message, WPARAM wparam, LPARAM lparam) {
  if (IsUiThread()) return WindowProc(message, wparam, lparam);
  LRESULT result = 0;
  // Capturing by reference works because this thread stays blocked until the call has finished or
  // been cancelled. A cancelled call leaves the result at 0.
  CarryAndWait([&] { result = WindowProc(message, wparam, lparam); });
  return result;
}

bool CWnd::DeliverPost(UINT message, WPARAM wparam, LPARAM lparam) {
  if (!QCoreApplication::instance()) return false;
  HWND h = Handle();
  // Captures the handle and not `this`, since nobody waits for a posted message and the window may
  // be destroyed before its turn comes.
  Carry([h, message, wparam, lparam] { ::SendMessage(h, message, wparam, lparam); });
  return true;
}

// Runs a call on the user-interface thread and blocks until it is done. It must not be used on
// that thread itself, which would wait for a call that only it can run. The shared pointer keeps
// the call's state alive for whichever side finishes last.
void CWnd::CarryAndWait(const std::function<void()>& call) {
  auto pending = std::make_shared<PendingCall>();
  pending->call = call;
  {
    std::lock_guard lock(pending_mutex_);
    // A window that is being retired takes no new calls. The call is dropped and the caller
    // returns at once.
    if (retiring_) return;
    pending_.push_back(pending);
  }
  // Once the call is queued the waiting thread touches only `pending`: the window may be gone
  // by the time it wakes (a cancelled call), and a finished call is taken off the window's list
  // on the user-interface thread, while the window is certainly there.
  Carry([this, pending] {
    {
      std::lock_guard lock(pending->mutex);
      if (pending->state != PendingCall::Queued) return;  // cancelled: the window is going
      // Claimed under the mutex, so CancelPending sees either Queued, and may cancel, or Running,
      // and must leave it alone.
      pending->state = PendingCall::Running;
    }
    pending->call();
    {
      // Removal comes before Done is set. As soon as the waiting thread sees Done it may go on and
      // let the window be destroyed, so `this` must not be used after that.
      std::lock_guard lock(pending_mutex_);
      pending_.erase(std::remove(pending_.begin(), pending_.end(), pending), pending_.end());
    }
    {
      std::lock_guard lock(pending->mutex);
      pending->state = PendingCall::Done;
    }
    pending->cv.notify_all();
  });
  std::unique_lock lock(pending->mutex);
  // The condition is tested under the lock before sleeping, so a call that finished before this
  // line is not missed.
  pending->cv.wait(lock, [&] { return pending->state == PendingCall::Done || pending->state == PendingCall::Cancelled; });
}

// Releases the threads waiting for calls that have not started; a running call still ends with
// Done. Both mutexes are held here, the window's first. The carried call takes them one after the
// other and never together, so the two cannot block each other.
void CWnd::CancelPending() {
  std::lock_guard lock(pending_mutex_);
  retiring_ = true;
  for (auto& p : pending_) {
    {
      std::lock_guard l(p->mutex);
      if (p->state == PendingCall::Queued) p->state = PendingCall::Cancelled;
    }
    p->cv.notify_all();
  }
  pending_.clear();
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  // Recorded before the handlers run, so that a handler calling its base class reaches
  // DefWindowProc with the same parameters. Nested messages stack on top and are removed before
  // this one.
  t_messages.push_back(MessageFrame{this, message, wparam, lparam});
  LRESULT result = 0;
  if (!OnWndMsg(message, wparam, lparam, &result)) result = DefWindowProc(message, wparam, lparam);
  t_messages.pop_back();
  return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  UINT key = message;
  // All the WM_CTLCOLOR messages share one map entry. The handler still gets the real message
  // number and can tell the control type from it.
  if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) key = WM_CTLCOLOR;
  // The search starts at the most derived class, so its entries come before those of its bases.
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->handler; ++e) {
      if (e->message != key) continue;
      if (key == WM_COMMAND) {
        const UINT id = LOWORD(wparam);
        // The low word holds the control id and the high word the notification code. An entry for
        // ids 100 to 105 with code 0 takes wparam 0x00000067 (id 103, code 0) but not 0x00010067,
        // whose code is 1.
        if (e->code != HIWORD(wparam) || id < e->id || id > e->lastId) continue;
      } else if (key == WM_NOTIFY) {
        const auto* nm = reinterpret_cast<const NMHDR*>(lparam);
        if (!nm || e->code != nm->code || nm->idFrom < e->id || nm->idFrom > e->lastId) continue;
      }
      LRESULT r = 0;
      // A handler that returns false has declined the message, and the search goes on with later
      // entries and then the base classes.
      if (e->handler(this, message, wparam, lparam, &r)) {
        if (result) *result = r;
        return TRUE;
      }
    }
  }
  return FALSE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) {
    CDC* dc = reinterpret_cast<CDC*>(wparam);
    // The messages are numbered in the order of the control types: WM_CTLCOLORSTATIC (0x0138)
    // minus WM_CTLCOLORMSGBOX (0x0132) gives 6, which is CTLCOLOR_STATIC.
    const UINT type = message - WM_CTLCOLORMSGBOX;
    // The control's own (reflected) handling first, as MFC does.
    if (CWnd* child = FromHandle(reinterpret_cast<HWND>(lparam)); child && child != this) {
      LRESULT r = 0;
      // The reflected message carries the control type in lparam. A handler that returns no brush
      // counts as not having answered, and the default colours below are used.
      if (child->OnWndMsg(WM_REFLECT_BASE + WM_CTLCOLOR, wparam, type, &r) && r) return r;
    }
    return dc ? reinterpret_cast<LRESULT>(DefaultCtlColor(type, *dc)) : 0;
  }
  switch (message) {
    case WM_CLOSE:
      // Closing a dialog becomes its Cancel command, so its own cancel handling decides whether it
      // really closes. Any other window is destroyed directly.
      if (IsDialogWindow())
        SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      else
        DestroyWindow();
      return 0;
    case WM_HELP:
      // An unanswered help request climbs from parent to parent. The same HELPINFO travels along,
      // so a dialog's handler still sees which control was asked about.
      if (CWnd* parent = GetParent()) return parent->SendMessage(WM_HELP, wparam, lparam);
      return 0;
    case WM_PAINT:
      // The default painting runs only for the widget being painted now, and only while no painter
      // is open on it, since Qt allows one active painter per widget.
      if (PaintFrame* frame = CurrentPaint();
          frame && frame->widget == widget_ && !frame->painterOpen && frame->defaultPaint)
        frame->defaultPaint();
      return 0;
    case WM_ERASEBKGND:
      return 1;
    default:
      return 0;
  }
}

// Repeats the innermost message of this window with its original parameters, so values that a
// handler changed in its own arguments have no effect. Messages to other windows on the stack are
// skipped. Outside any delivery it returns 0.
LRESULT CWnd::Default() {
  for (auto it = t_messages.rbegin(); it != t_messages.rend(); ++it) {
    if (it->window == this) return DefWindowProc(it->message, it->wparam, it->lparam);
  }
  return 0;
}

int CWnd::OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
BOOL CWnd::OnHelpInfo(HELPINFO*) { return static_cast<BOOL>(Default()); }
void CWnd::OnRButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
HBRUSH CWnd::OnCtlColor(CDC*, CWnd*, UINT) { return reinterpret_cast<HBRUSH>(Default()); }

HBRUSH CWnd::QueryCtlColor(UINT ctlType, CDC& dc) {
  const UINT message = WM_CTLCOLORMSGBOX + ctlType;
  // The defaults go into the context first, so a parent handler that changes just the text colour
  // keeps the usual background.
  DefaultCtlColor(ctlType, dc);
  CWnd* parent = GetParent();
  LRESULT r = parent ? parent->SendMessage(message, reinterpret_cast<WPARAM>(&dc), reinterpret_cast<LPARAM>(m_hWnd))
                     : DefWindowProc(message, reinterpret_cast<WPARAM>(&dc), reinterpret_cast<LPARAM>(m_hWnd));
  return reinterpret_cast<HBRUSH>(r);
}

void CWnd::NotifyParent(UINT code) {
  if (CWnd* parent = GetParent())
    parent->SendMessage(WM_COMMAND, MAKEWPARAM(id_, code), reinterpret_cast<LPARAM>(m_hWnd));
}

void CWnd::NotifyParentNm(UINT code) {
  if (CWnd* parent = GetParent()) {
    // Lives on this stack, so a handler must not keep the pointer beyond the call.
    NMHDR nm{m_hWnd, static_cast<UINT_PTR>(id_), code};
    parent->SendMessage(WM_NOTIFY, static_cast<WPARAM>(id_), reinterpret_cast<LPARAM>(&nm));
  }
}

// ----- window state ---------------------------------------------------------------------------

void CWnd::SetWindowText(LPCWSTR text) {
  const QString t = ToQ(text);
  OnUi([&] {
    if (widget_) SetWidgetText(widget_, t);
  });
}

void CWnd::GetWindowText(CString& text) const {
  text = const_cast<CWnd*>(this)->OnUi([&] { return widget_ ? FromQ(WidgetText(widget_)) : CString(); });
}

int CWnd::GetWindowText(LPWSTR buffer, int maxCount) const {
  if (!buffer || maxCount <= 0) return 0;
  CString t;
  GetWindowText(t);
  // One place is kept for the terminating zero. With maxCount 5 the text "Hello!" is cut to "Hell"
  // and 4 is returned.
  const int n = std::min(t.GetLength(), maxCount - 1);
  wmemcpy(buffer, t.GetString(), static_cast<size_t>(n));
  buffer[n] = 0;
  return n;
}

int CWnd::GetWindowTextLength() const {
  CString t;
  GetWindowText(t);
  return t.GetLength();
}

BOOL CWnd::ShowWindow(int command) {
  return OnUi([&]() -> BOOL {
    if (!widget_) return FALSE;
    // isHidden looks at the widget's own state, so a control that was not hidden itself counts as
    // shown even while its dialog is hidden. IsWindowVisible uses isVisible, which needs the
    // ancestors to be shown too.
    const BOOL was = widget_->isHidden() ? FALSE : TRUE;
    switch (command) {
      case SW_HIDE: widget_->hide(); break;
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE:
        if (widget_->isWindow()) widget_->showMinimized(); else widget_->show();
        break;
      case SW_SHOWMAXIMIZED:
        if (widget_->isWindow()) widget_->showMaximized(); else widget_->show();
        break;
      case SW_RESTORE:
        if (widget_->isWindow()) widget_->showNormal(); else widget_->show();
        break;
      default: widget_->show(); break;
    }
    return was;
  });
}

BOOL CWnd::IsWindowVisible() const {
  return const_cast<CWnd*>(this)->OnUi([&]() -> BOOL { return widget_ && widget_->isVisible(); });
}

BOOL CWnd::EnableWindow(BOOL enable) {
  return OnUi([&]() -> BOOL {
    if (!widget_) return FALSE;
    // WA_ForceDisabled is set when the widget itself was disabled, not when it is merely disabled
    // through its parent. As in Windows, the result tells whether the window was disabled before.
    const BOOL wasDisabled = widget_->testAttribute(Qt::WA_ForceDisabled) ? TRUE : FALSE;
    widget_->setEnabled(enable != FALSE);
    return wasDisabled;
  });
}

BOOL CWnd::IsWindowEnabled() const {
  return const_cast<CWnd*>(this)->OnUi([&]() -> BOOL { return widget_ && !widget_->testAttribute(Qt::WA_ForceDisabled); });
}

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
  OnUi([&] {
    if (!widget_) return;
    int h = height;
    // A combo box keeps its closed height, because the height given in Windows code usually
    // includes the opened list.
    if (qobject_cast<QComboBox*>(widget_)) h = ComboClosedHeight(widget_);
    widget_->setGeometry(x, y, std::max(0, width), std::max(0, h));
    if (repaint) widget_->update();
  });
}

void CWnd::MoveWindow(LPCRECT rect, BOOL repaint) {
  if (rect) MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}

BOOL CWnd::SetWindowPos(const CWnd*, int x, int y, int cx, int cy, UINT flags) {
  return OnUi([&]() -> BOOL {
    if (!widget_) return FALSE;
    if (!(flags & SWP_NOMOVE)) widget_->move(x, y);
    if (!(flags & SWP_NOSIZE)) {
      const int h = qobject_cast<QComboBox*>(widget_) ? ComboClosedHeight(widget_) : cy;
      widget_->resize(std::max(0, cx), std::max(0, h));
    }
    if (flags & SWP_SHOWWINDOW) widget_->show();
    if (flags & SWP_HIDEWINDOW) widget_->hide();
    return TRUE;
  });
}

void CWnd::GetClientRect(LPRECT rect) const {
  if (!rect) return;
  *rect = const_cast<CWnd*>(this)->OnUi([&] {
    return widget_ ? RECT{0, 0, widget_->width(), widget_->height()} : RECT{0, 0, 0, 0};
  });
}

void CWnd::GetWindowRect(LPRECT rect) const {
  if (!rect) return;
  *rect = const_cast<CWnd*>(this)->OnUi([&] {
    if (!widget_) return RECT{0, 0, 0, 0};
    const QPoint p = widget_->mapToGlobal(QPoint(0, 0));
    return RECT{p.x(), p.y(), p.x() + widget_->width(), p.y() + widget_->height()};
  });
}

void CWnd::ScreenToClient(LPRECT rect) const {
  if (!rect) return;
  const_cast<CWnd*>(this)->OnUi([&] {
    if (!widget_) return;
    const QPoint p = widget_->mapFromGlobal(QPoint(rect->left, rect->top));
    // Both corners move by one offset, so the size is kept. For a widget at (100, 50) on the
    // screen, the rectangle 110, 70, 150, 90 shifts by -100 and -50 to 10, 20, 50, 40.
    const int dx = p.x() - rect->left, dy = p.y() - rect->top;
    rect->left += dx; rect->right += dx; rect->top += dy; rect->bottom += dy;
  });
}

void CWnd::ClientToScreen(LPRECT rect) const {
  if (!rect) return;
  const_cast<CWnd*>(this)->OnUi([&] {
    if (!widget_) return;
    const QPoint p = widget_->mapToGlobal(QPoint(rect->left, rect->top));
    const int dx = p.x() - rect->left, dy = p.y() - rect->top;
    rect->left += dx; rect->right += dx; rect->top += dy; rect->bottom += dy;
  });
}

namespace {

// Qt paints a widget and then, in the same pass, its children inside the painted region. A
// child invalidated from inside the WM_PAINT of a window that is painting the child's area
// is painted in this pass already. Asked for again, Qt would paint the parent under it once
// more (a child widget is not opaque), whose WM_PAINT would invalidate the child again: a
// paint without end, where Windows repaints the child alone and never its parent.
bool PaintedInThisPass(QWidget* widget, const QRect& area) {
  for (PaintFrame* frame = CurrentPaint(); frame; frame = frame->outer) {
    // A widget is not its own ancestor, so a window that invalidates itself during its own paint
    // is still given an update.
    if (!frame->widget || !frame->widget->isAncestorOf(widget)) continue;
    const QRect inFrame(widget->mapTo(frame->widget, area.topLeft()), area.size());
    // The whole area must lie inside the region being painted. If even a part sticks out, the
    // result is false and a normal update is asked for.
    if ((QRegion(inFrame) - frame->region).isEmpty()) return true;
  }
  return false;
}

}  // namespace

void CWnd::Invalidate(BOOL) {
  OnUi([&] {
    if (widget_ && !PaintedInThisPass(widget_, widget_->rect())) widget_->update();
  });
}

void CWnd::InvalidateRect(LPCRECT rect, BOOL) {
  OnUi([&] {
    if (!widget_) return;
    const QRect area = rect ? ToQRect(*rect) : widget_->rect();
    if (!PaintedInThisPass(widget_, area)) widget_->update(area);
  });
}

void CWnd::UpdateWindow() {
  OnUi([&] {
    // repaint draws before it returns, unlike update, which waits for the event loop.
    if (widget_ && widget_->isVisible()) widget_->repaint();
  });
}

void CWnd::SetRedraw(BOOL redraw) {
  OnUi([&] {
    if (widget_) widget_->setUpdatesEnabled(redraw != FALSE);
  });
}

void CWnd::SetFont(CFont* font, BOOL redraw) {
  OnUi([&] {
    // Keeps the pointer and not a copy of the font. A null font, or one without a handle, puts
    // back the application's font.
    font_ = font && font->GetSafeHandle() ? font : nullptr;
    if (!widget_) return;
    widget_->setFont(font_ ? FontOf(*font_) : QApplication::font());
    if (redraw) widget_->update();
  });
}

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
  return OnUi([&] {
    HICON& slot = bigIcon ? big_icon_ : small_icon_;
    HICON old = slot;
    // The handle is remembered even when there is no widget or it is a child window. A null icon
    // clears the slot but leaves the shown icon as it is.
    slot = icon;
    if (widget_ && widget_->isWindow() && icon) {
      widget_->setWindowIcon(IconOf(icon));
    }
    return old;
  });
}

BOOL CWnd::IsIconic() const {
  return const_cast<CWnd*>(this)->OnUi([&]() -> BOOL { return widget_ && widget_->isWindow() && widget_->isMinimized(); });
}

BOOL CWnd::IsZoomed() const {
  return const_cast<CWnd*>(this)->OnUi([&]() -> BOOL { return widget_ && widget_->isWindow() && widget_->isMaximized(); });
}

DWORD CWnd::GetStyle() const {
  return const_cast<CWnd*>(this)->OnUi([&] {
    // The visible and disabled bits are read from the widget as it is now; the other bits are
    // those given at creation.
    DWORD s = style_ & ~(WS_VISIBLE | WS_DISABLED);
    if (widget_ && !widget_->isHidden()) s |= WS_VISIBLE;
    if (widget_ && widget_->testAttribute(Qt::WA_ForceDisabled)) s |= WS_DISABLED;
    return s;
  });
}

CWnd* CWnd::GetParent() const {
  if (parent_) return parent_;
  // Starts at the parent widget, since starting at the window's own widget would return the window
  // itself.
  return widget_ ? OwnerOf(widget_->parentWidget()) : nullptr;
}

CWnd* CWnd::GetDlgItem(int id) const {
  return const_cast<CWnd*>(this)->OnUi([&]() -> CWnd* {
    if (!widget_) return nullptr;
    // Looks at direct children only, so a control on a page inside the window must be asked for
    // through that page. With duplicate ids the first in Qt's child list is returned.
    for (QObject* child : widget_->children()) {
      auto* link = dynamic_cast<WidgetLink*>(child);
      if (link && link->owner && link->owner->id_ == id) return link->owner;
    }
    return nullptr;
  });
}

void CWnd::SetDlgItemText(int id, LPCWSTR text) {
  if (CWnd* w = GetDlgItem(id)) w->SetWindowText(text);
}

int CWnd::GetDlgItemText(int id, CString& text) const {
  // Emptied first, so a missing control gives an empty text and length 0 instead of the caller's
  // old text.
  text.Empty();
  if (CWnd* w = GetDlgItem(id)) w->GetWindowText(text);
  return text.GetLength();
}

void CWnd::SetDlgItemInt(int id, UINT value, BOOL isSigned) {
  CString text;
  if (isSigned)
    text.Format(L"%d", static_cast<int>(value));
  else
    text.Format(L"%u", value);
  SetDlgItemText(id, text);
}

UINT CWnd::GetDlgItemInt(int id, BOOL* translated, BOOL isSigned) const {
  CString text;
  GetDlgItemText(id, text);
  text.Trim();
  wchar_t* end = nullptr;
  // The conversion functions set errno on overflow but do not clear it on success, so an old error
  // would otherwise reject a good number.
  errno = 0;
  const long long v = isSigned ? wcstoll(text.GetString(), &end, 10) : static_cast<long long>(wcstoull(text.GetString(), &end, 10));
  // The whole text must be a number: "12a" leaves end at the "a" and fails. The minus sign needs
  // its own test because wcstoull accepts it and wraps around: "-18446744073709551611" would come
  // out as 5 and pass the range test.
  const bool ok = !text.IsEmpty() && end && !*end && errno == 0 &&
                  (isSigned ? (v >= INT32_MIN && v <= INT32_MAX) : (v >= 0 && v <= static_cast<long long>(UINT32_MAX)) ) &&
                  !(!isSigned && text[0] == L'-');
  if (translated) *translated = ok ? TRUE : FALSE;
  // A failure returns 0, the same as a real zero, so only `translated` tells them apart. A signed
  // -1 comes back as 0xFFFFFFFF.
  return ok ? static_cast<UINT>(v) : 0;
}

CWnd* CWnd::SetFocus() {
  return OnUi([&]() -> CWnd* {
    CWnd* old = GetFocus();
    if (widget_) widget_->setFocus(Qt::OtherFocusReason);
    return old;
  });
}

CWnd* CWnd::GetFocus() { return OwnerOf(QApplication::focusWidget()); }

void CWnd::CenterWindow(CWnd* alternateOwner) {
  OnUi([&] {
    if (!widget_ || !widget_->isWindow()) return;
    QRect area;
    // The given window comes first, then the owner, and without either the available area of the
    // primary screen.
    CWnd* owner = alternateOwner ? alternateOwner : parent_;
    if (owner && owner->widget_) {
      area = QRect(owner->widget_->mapToGlobal(QPoint(0, 0)), owner->widget_->size());
    } else if (QScreen* s = QGuiApplication::primaryScreen()) {
      area = s->availableGeometry();
    }
    // An area of 1000 by 600 at the origin has its centre at (499, 299) in Qt's integer
    // arithmetic, so a 400 by 200 window is moved to (299, 199).
    if (area.isValid()) widget_->move(area.center() - QPoint(widget_->width() / 2, widget_->height() / 2));
  });
}

BOOL CWnd::SetForegroundWindow() {
  return OnUi([&]() -> BOOL {
    if (!widget_) return FALSE;
    widget_->window()->raise();
    widget_->window()->activateWindow();
    return TRUE;
  });
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs, void*) {
  return OnUi([&]() -> UINT_PTR {
    if (!widget_) return 0;
    QTimer*& timer = timers_[id];
    // An id already in use keeps its timer, which is restarted below with the new interval. The
    // signal is connected only on creation, so setting a timer again does not make it fire twice.
    if (!timer) {
      timer = new QTimer(widget_);
      QObject::connect(timer, &QTimer::timeout, widget_, [this, id] { WindowProc(WM_TIMER, id, 0); });
    }
    // Raised to the Windows minimum and capped at the largest int, which is what the conversion
    // and QTimer take.
    const int ms = static_cast<int>(std::min<UINT>(std::max(elapseMs, USER_TIMER_MINIMUM), 0x7FFFFFFFu));
    // The converted time is kept at 1 ms or more, since a QTimer with interval 0 fires on every
    // pass of the event loop.
    timer->start(std::max(1, platform::RealMs(ms)));
    // A result of 0 means failure, so a timer with id 0 reports 1.
    return id == 0 ? 1 : id;
  });
}

BOOL CWnd::KillTimer(UINT_PTR id) {
  return OnUi([&]() -> BOOL {
    auto it = timers_.find(id);
    if (it == timers_.end()) return FALSE;
    delete it->second;
    timers_.erase(it);
    return TRUE;
  });
}

int CWnd::MessageBox(LPCWSTR text, LPCWSTR caption, UINT type) {
  platform::MessageBoxRequest request;
  request.owner = m_hWnd;
  request.text = text ? text : L"";
  request.caption = caption ? caption : L"";
  request.type = type;
  return platform::ShowMessageBox(request);
}

// ----- data exchange --------------------------------------------------------------------------

BOOL CWnd::UpdateData(BOOL saveAndValidate) {
  // The DDX functions report a bad entry through dx.failed and do not throw, so the fields after
  // it are still exchanged before FALSE is returned.
  return OnUi([&]() -> BOOL {
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return dx.failed ? FALSE : TRUE;
  });
}

void CWnd::DoDataExchange(CDataExchange*) {}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  return OnUi([&]() -> BOOL {
    // This window must not have a widget yet, since the one it held would be lost track of.
    if (!parent || widget_) return FALSE;
    CWnd* current = parent->GetDlgItem(static_cast<int>(id));
    if (!current) return FALSE;
    // Read before DetachWidget, which clears the old window's widget pointer.
    QWidget* w = current->widget_;
    const DWORD style = current->style_;
    CFont* font = current->font_;
    // The old window object lives on without a widget and its timers are gone. The widget itself
    // is untouched, so its text and state pass to the new window.
    current->DetachWidget();
    if (auto* link = dynamic_cast<WidgetLink*>(w)) link->owner = this;
    widget_ = w;
    style_ = style;
    font_ = font;
    id_ = static_cast<int>(id);
    m_hWnd = Handle();
    std::lock_guard lock(g_windows_mutex);
    Windows()[m_hWnd] = this;
    return TRUE;
  });
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  // A control that already has a handle is skipped, so the later exchanges of the same dialog do
  // not attach it again.
  if (!control.m_hWnd && dx && dx->m_pDlgWnd) control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd);
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
  CWnd* w = dx && dx->m_pDlgWnd ? dx->m_pDlgWnd->GetDlgItem(id) : nullptr;
  if (!w) return;
  if (dx->m_bSaveAndValidate) w->GetWindowText(value); else w->SetWindowText(value);
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
  CWnd* w = dx && dx->m_pDlgWnd ? dx->m_pDlgWnd->GetDlgItem(id) : nullptr;
  if (!w) return;
  if (!dx->m_bSaveAndValidate) {
    CString t;
    t.Format(L"%d", value);
    w->SetWindowText(t);
    return;
  }
  CString t;
  w->GetWindowText(t);
  t.Trim();
  wchar_t* end = nullptr;
  const long v = wcstol(t.GetString(), &end, 10);
  // An empty text or trailing characters, as in "12a", bring up the message and mark the exchange
  // as failed. The caller's value is left as it was.
  if (t.IsEmpty() || (end && *end)) {
    AfxMessageBox(L"Please enter an integer.", MB_ICONEXCLAMATION);
    dx->failed = true;
    return;
  }
  value = static_cast<int>(v);
}

void DDX_CBIndex(CDataExchange* dx, int id, int& index) {
  CWnd* w = dx && dx->m_pDlgWnd ? dx->m_pDlgWnd->GetDlgItem(id) : nullptr;
  // GetDlgItem returns a plain CWnd, so the kind of control is checked on its Qt widget. If it is
  // not a combo box, nothing is exchanged and the index keeps its value.
  if (!w || !qobject_cast<QComboBox*>(w->widget())) return;
  auto* combo = static_cast<CComboBox*>(w);
  if (dx->m_bSaveAndValidate) index = combo->GetCurSel(); else combo->SetCurSel(index);
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
  CWnd* w = dx && dx->m_pDlgWnd ? dx->m_pDlgWnd->GetDlgItem(id) : nullptr;
  // QAbstractButton is the common base of Qt's check boxes and push buttons, so both kinds pass;
  // other controls leave the value unchanged.
  if (!w || !qobject_cast<QAbstractButton*>(w->widget())) return;
  auto* button = static_cast<CButton*>(w);
  if (dx->m_bSaveAndValidate) value = button->GetCheck(); else button->SetCheck(value);
}
