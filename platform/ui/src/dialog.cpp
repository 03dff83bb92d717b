// Dialog templates and CDialog.
#include <QApplication>
#include <QEventLoop>

#include <map>

#include "platform/dialogres.h"
#include "widgets.h"

namespace platform::ui {

namespace {
// Held around each access to the map in RegisterDialogTemplate and FindDialogTemplate. It does not
// cover later use of the pointer a lookup returns, so CreateFromTemplate works on its own copy of
// the record.
std::mutex g_templates_mutex;
// Allocated on first use and never freed, so the map exists whenever a static initialiser
// registers a template and is still there while statics are destroyed.
std::map<UINT, DialogTemplate>& Templates() {
  static auto* m = new std::map<UINT, DialogTemplate>;
  return *m;
}

// Rounds to nearest with halves away from zero: 5 * 3 / 2 gives (15 + 1) / 2 = 8, and -5 * 3 / 2
// gives (-15 - 1) / 2 = -8. The product is taken in 64 bits so it cannot overflow; c must be
// positive.
int MulDiv(int a, int b, int c) {
  const long long p = static_cast<long long>(a) * b;
  return static_cast<int>(p >= 0 ? (p + c / 2) / c : (p - c / 2) / c);
}

std::unique_ptr<CWnd> MakeControlWindow(ControlKind kind) {
  switch (kind) {
    case ControlKind::Button: return std::make_unique<CButton>();
    case ControlKind::Static: return std::make_unique<CStatic>();
    case ControlKind::Edit: return std::make_unique<CEdit>();
    case ControlKind::ComboBox: return std::make_unique<CComboBox>();
    case ControlKind::ListView: return std::make_unique<CListCtrl>();
    case ControlKind::Progress: return std::make_unique<CProgressCtrl>();
    case ControlKind::Tab: return std::make_unique<CTabCtrl>();
  }
  // A kind without a case above gets a plain CWnd, so callers never receive null.
  return std::make_unique<CWnd>();
}
}  // namespace

// Stores a copy. Registering an id again overwrites the record in place, also for holders of a
// pointer from FindDialogTemplate.
void RegisterDialogTemplate(const DialogTemplate& dialog) {
  std::lock_guard lock(g_templates_mutex);
  Templates()[dialog.id] = dialog;
}

// Returns null for an unknown id. Map nodes do not move when other ids are added, so the pointer
// outlives the lock.
const DialogTemplate* FindDialogTemplate(UINT id) {
  std::lock_guard lock(g_templates_mutex);
  auto it = Templates().find(id);
  return it == Templates().end() ? nullptr : &it->second;
}

namespace rc {
namespace {
ControlTemplate Make(ControlKind kind, LPCWSTR text, int id, int x, int y, int cx, int cy, DWORD style,
                     DWORD exStyle = 0) {
  ControlTemplate c;
  c.kind = kind;
  c.text = text ? text : L"";
  c.id = id;
  c.x = x;
  c.y = y;
  c.cx = cx;
  c.cy = cy;
  // Controls start as visible children whatever style is passed; Hidden() has to clear the bit
  // afterwards.
  c.style = style | WS_CHILD | WS_VISIBLE;
  c.exStyle = exStyle;
  return c;
}
}  // namespace
// This and the next three builders give the same Button kind. What makes one a default button,
// check box or group box is only the style passed in.
ControlTemplate PushButton(LPCWSTR text, int id, int x, int y, int cx, int cy, DWORD style) {
  return Make(ControlKind::Button, text, id, x, y, cx, cy, style);
}
ControlTemplate DefPushButton(LPCWSTR text, int id, int x, int y, int cx, int cy, DWORD style) {
  return Make(ControlKind::Button, text, id, x, y, cx, cy, style);
}
ControlTemplate AutoCheckBox(LPCWSTR text, int id, int x, int y, int cx, int cy, DWORD style) {
  return Make(ControlKind::Button, text, id, x, y, cx, cy, style);
}
ControlTemplate GroupBox(LPCWSTR text, int id, int x, int y, int cx, int cy, DWORD style) {
  return Make(ControlKind::Button, text, id, x, y, cx, cy, style);
}
// As with the buttons, the three text builders differ only in the style they are given, which must
// carry the alignment.
ControlTemplate LText(LPCWSTR text, int id, int x, int y, int cx, int cy, DWORD style) {
  return Make(ControlKind::Static, text, id, x, y, cx, cy, style);
}
ControlTemplate RText(LPCWSTR text, int id, int x, int y, int cx, int cy, DWORD style) {
  return Make(ControlKind::Static, text, id, x, y, cx, cy, style);
}
ControlTemplate CText(LPCWSTR text, int id, int x, int y, int cx, int cy, DWORD style) {
  return Make(ControlKind::Static, text, id, x, y, cx, cy, style);
}
ControlTemplate EditText(int id, int x, int y, int cx, int cy, DWORD style, DWORD exStyle) {
  return Make(ControlKind::Edit, nullptr, id, x, y, cx, cy, style, exStyle);
}
ControlTemplate ComboBox(int id, int x, int y, int cx, int cy, DWORD style) {
  return Make(ControlKind::ComboBox, nullptr, id, x, y, cx, cy, style);
}
ControlTemplate ListView(int id, int x, int y, int cx, int cy, DWORD style, DWORD exStyle) {
  return Make(ControlKind::ListView, nullptr, id, x, y, cx, cy, style, exStyle);
}
ControlTemplate Progress(int id, int x, int y, int cx, int cy, DWORD style) {
  return Make(ControlKind::Progress, nullptr, id, x, y, cx, cy, style, WS_EX_CLIENTEDGE);
}
// Takes the control by value and returns the changed copy, so it can wrap a builder call and be
// nested with Disabled() and Items().
ControlTemplate Hidden(ControlTemplate control) {
  control.style &= ~WS_VISIBLE;
  return control;
}
ControlTemplate Disabled(ControlTemplate control) {
  control.style |= WS_DISABLED;
  return control;
}
// CreateFromTemplate adds these strings in order, and only for the ComboBox kind; other kinds
// ignore them.
ControlTemplate Items(ControlTemplate control, std::vector<CString> items) {
  control.items = std::move(items);
  return control;
}
}  // namespace rc

}  // namespace platform::ui

using namespace platform::ui;

BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_COMMAND(IDOK, &CDialog::OnOK)
  ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CDialogEx, CDialog)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_pParentWnd(parent), template_id_(templateId) {}

CDialog::~CDialog() = default;

// Modeless creation. A null parent keeps the one given to the constructor.
BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  template_id_ = templateId;
  if (parent) m_pParentWnd = parent;
  return OnUi([&]() -> BOOL { return CreateFromTemplate(false); });
}

// Horizontal dialog units are quarters of the base width, vertical ones eighths of the base
// height. With a base height of 13, 14 units become 14 * 13 / 8 = 22.75, rounded to 23.
// CreateFromTemplate must have set base_units_ first.
void CDialog::MapDialogRect(LPRECT rect) const {
  if (!rect) return;
  rect->left = MulDiv(rect->left, base_units_.cx, 4);
  rect->right = MulDiv(rect->right, base_units_.cx, 4);
  rect->top = MulDiv(rect->top, base_units_.cy, 8);
  rect->bottom = MulDiv(rect->bottom, base_units_.cy, 8);
}

BOOL CDialog::CreateFromTemplate(bool modal) {
  // One object holds one window at a time; a second creation fails until the first window is gone.
  if (widget_) return FALSE;
  const DialogTemplate* t = FindDialogTemplate(template_id_);
  if (!t) return FALSE;
  const DialogTemplate tmpl = *t;
  dialog_font_ = std::make_unique<CFont>();
  // CreatePointFont counts in tenths of a point, so 8 points are passed as 80.
  dialog_font_->CreatePointFont(tmpl.pointSize * 10, tmpl.face);
  const QFont font = FontOf(*dialog_font_);
  LOGFONT lf{};
  dialog_font_->GetLogFont(&lf);
  base_units_ = FontBaseUnits(lf);
  const bool child = (tmpl.style & WS_CHILD) != 0;
  QWidget* ownerWidget = m_pParentWnd ? m_pParentWnd->widget() : nullptr;
  QWidget* w;
  if (child) {
    w = new PageWidget(ownerWidget);
  } else {
    // CustomizeWindowHint switches off Qt's default title bar buttons, so just those the template
    // style asks for are added below.
    Qt::WindowFlags flags = (ownerWidget ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (tmpl.style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (tmpl.style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
    if (tmpl.style & WS_MAXIMIZEBOX) flags |= Qt::WindowMaximizeButtonHint;
    auto* d = new DialogWidget(ownerWidget, flags);
    d->setSizeGripEnabled(false);
    w = d;
  }
  w->setAutoFillBackground(true);
  w->setFont(font);
  AdoptWidget(w, tmpl.style, child ? 0 : 0, child ? nullptr : m_pParentWnd);
  // Points into dialog_font_, which keeps ownership.
  font_ = dialog_font_.get();
  RECT size{0, 0, tmpl.cx, tmpl.cy};
  MapDialogRect(&size);
  if (child || (tmpl.style & WS_THICKFRAME)) {
    w->resize(size.right, size.bottom);
  } else if (tmpl.style & WS_MAXIMIZEBOX) {
    // A fixed size would take the maximise box away (the window manager offers none).
    w->resize(size.right, size.bottom);
    w->setMinimumSize(size.right, size.bottom);
    // The cast holds because child pages, which are PageWidget objects, took the first branch.
    static_cast<DialogWidget*>(w)->fixedSize = QSize(size.right, size.bottom);
  } else {
    w->setFixedSize(size.right, size.bottom);
  }
  w->setWindowTitle(ToQ(tmpl.caption));

  CREATESTRUCT cs{};
  cs.hwndParent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  cs.cx = size.right;
  cs.cy = size.bottom;
  cs.style = static_cast<LONG>(tmpl.style);
  cs.lpszName = tmpl.caption.GetString();
  // Sent before the controls exist, so a WM_CREATE handler cannot reach them; OnInitDialog can. A
  // result of -1 cancels the creation.
  if (SendMessage(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow();
    return FALSE;
  }
  for (const ControlTemplate& c : tmpl.controls) {
    std::unique_ptr<CWnd> control = MakeControlWindow(c.kind);
    RECT r{c.x, c.y, c.x + c.cx, c.y + c.cy};
    MapDialogRect(&r);
    // The control is created while the local pointer still owns it, and OwnChild then takes it
    // over.
    CreateControl(control.get(), static_cast<int>(c.kind), c.text.GetString(), c.style | WS_CHILD, c.exStyle, r, this,
                  static_cast<UINT>(c.id));
    if (c.kind == ControlKind::ComboBox)
      for (const CString& item : c.items) static_cast<CComboBox*>(control.get())->AddString(item);
    OwnChild(std::move(control));
  }
  OnInitDialog();
  // A modal dialog is shown by DoModal instead. The widget is tested again because OnInitDialog
  // may have destroyed the window.
  if (!modal && !child && (tmpl.style & WS_VISIBLE) && widget_) widget_->show();
  return widget_ != nullptr;
}

// Creates the window, runs a nested event loop until EndDialog, then destroys the window and
// returns the result. It returns -1 when creation fails.
INT_PTR CDialog::DoModal() {
  end_requested_ = false;
  modal_result_ = -1;
  if (!CreateFromTemplate(true)) return -1;
  // OnInitDialog may already have called EndDialog; the dialog is then never shown and the loop
  // never runs.
  if (!end_requested_ && widget_) {
    // Set before show(), since Qt does not apply a modality change to a window that is already
    // visible.
    if (m_pParentWnd) widget_->setWindowModality(Qt::ApplicationModal);
    widget_->show();
    widget_->raise();
    widget_->activateWindow();
    QEventLoop loop;
    quit_loop_ = [&loop] { loop.quit(); };
    modal_running_ = true;
    // Showing the window can run handlers that call EndDialog. A quit() issued before exec() is
    // lost, so the flag is tested once more.
    if (!end_requested_) loop.exec(QEventLoop::DialogExec);
    modal_running_ = false;
    // The callback refers to the local loop and must be cleared before that goes out of scope.
    quit_loop_ = nullptr;
  }
  const int result = modal_result_;
  DestroyWindow();
  end_requested_ = false;
  return result;
}

// Ends a running modal loop through quit_loop_. Without one, as for a modeless dialog or a call
// from OnInitDialog, the window is only hidden, not destroyed.
void CDialog::EndDialog(int result) {
  OnUi([&] {
    modal_result_ = result;
    end_requested_ = true;
    if (quit_loop_) {
      quit_loop_();
    } else if (widget_) {
      widget_->hide();
    }
  });
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // When UpdateData reports failure the dialog stays open.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

// Does nothing before the window exists. The colour shows because CreateFromTemplate turned on
// autoFillBackground, which paints with the palette's Window role.
void CDialogEx::SetBackgroundColor(COLORREF color, BOOL repaint) {
  OnUi([&] {
    if (!widget_) return;
    QPalette pal = widget_->palette();
    pal.setColor(QPalette::Window, ToQColor(color));
    widget_->setPalette(pal);
    if (repaint) widget_->update();
  });
}
