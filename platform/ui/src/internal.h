// Inside the window layer: the widgets that carry the windows, and their helpers.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QRegion>
#include <QResizeEvent>
#include <QString>
#include <QWidget>

#include <functional>

#include "platform/afxwin.h"

namespace platform::ui {

inline QString ToQ(const CString& s) { return QString::fromWCharArray(s.GetString(), s.GetLength()); }
inline QString ToQ(LPCWSTR s) { return s ? QString::fromWCharArray(s) : QString(); }
inline CString FromQ(const QString& s) { return CString(s.toStdWString()); }
inline QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
inline COLORREF FromQColor(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }
inline QRect ToQRect(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

// The font a LOGFONT asks for, with the Windows faces mapped to installed ones.
QFont MakeQFont(const LOGFONT& lf);
// The average character width (pixels) that Windows gives a face at an em of `emPixels`; 0 for
// a face whose average is not known here.
double WindowsAverageCharWidth(const CString& face, LONG weight, int emPixels);
// The face that stands for a Windows face name.
QString MapFace(const CString& face, BYTE pitchAndFamily);
// The dialog base units of a dialog font (average character width, character height).
SIZE FontBaseUnits(const LOGFONT& lf);
// The font of a font handle, or the dialog default.
QFont FontOf(HFONT font);
QIcon IconOf(HICON icon);
// Makes the widget of a control kind and attaches it to the window (CWnd::Create and the
// dialog templates).
BOOL CreateControl(CWnd* self, int kind, LPCWSTR text, DWORD style, DWORD exStyle, const RECT& rect,
                   CWnd* parent, UINT id);

// Runs `call` on the user-interface thread soon (in order with every other carried call).
void Carry(std::function<void()> call);

// Every widget of the layer knows the window it stands for.
class WidgetLink {
 public:
  virtual ~WidgetLink() = default;
  CWnd* owner = nullptr;
};
CWnd* OwnerOf(const QWidget* w);  // the window of the nearest widget of the layer

// Painting inside WM_PAINT: the handler's CPaintDC finds the widget being painted here.
struct PaintFrame {
  QWidget* widget = nullptr;
  QRegion region;  // what this paint covers, in the widget's coordinates
  std::function<void()> defaultPaint;
  bool painterOpen = false;
  PaintFrame* outer = nullptr;
};
PaintFrame* CurrentPaint();
// Sends WM_PAINT when the window's class handles it; false to paint the widget's own way.
bool DispatchPaint(CWnd* owner, QWidget* widget, const QRegion& region, const std::function<void()>& defaultPaint);
// True when the window's message map (below CWnd) handles the message.
bool HandlesMessage(const CWnd* owner, UINT message);
void DispatchHelp(CWnd* owner);
void DispatchMouse(CWnd* owner, UINT message, QMouseEvent* e);
void DispatchSize(CWnd* owner, const QSize& size);
// Keys of a dialog: Enter gives IDOK, Escape IDCANCEL, as a Windows dialog does.
bool DispatchDialogKey(CWnd* owner, QKeyEvent* e);

template <typename Base>
class Bridge : public Base, public WidgetLink {
 public:
  using Base::Base;
  ~Bridge() override {
    if (owner) owner->WidgetDestroyed();
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (!owner || !DispatchPaint(owner, this, e->region(), [this, e] { Base::paintEvent(e); })) Base::paintEvent(e);
  }
  void resizeEvent(QResizeEvent* e) override {
    Base::resizeEvent(e);
    if (owner) DispatchSize(owner, e->size());
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (owner && e->key() == Qt::Key_F1) {
      DispatchHelp(owner);
      e->accept();
      return;
    }
    if (owner && DispatchDialogKey(owner, e)) return;
    Base::keyPressEvent(e);
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (owner) DispatchMouse(owner, e->button() == Qt::RightButton ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, e);
    Base::mousePressEvent(e);
  }
};

// Fills the context with the colours Windows gives a control of the kind before the parent's
// WM_CTLCOLOR handler runs, and returns the matching system brush.
HBRUSH DefaultCtlColor(UINT ctlType, CDC& dc);

}  // namespace platform::ui
