// The paint events a shown window gets while it is left alone. A window whose painting asks for
// the next paint repaints without end and keeps a core busy; one left alone is painted once.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QTest>
#include <QWidget>

#include "platform/afxwin.h"

class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
  ~PaintCounter() override { qApp->removeEventFilter(this); }
  int count() const { return count_; }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      auto* w = qobject_cast<QWidget*>(object);
      if (w && (w == window_ || window_->isAncestorOf(w))) ++count_;
    }
    return false;
  }

 private:
  QWidget* window_;
  int count_ = 0;
};

// The window is shown already, and may have been painted before this is called. Asks for one
// paint of it, waits for that paint and for the paints that follow it as it settles (until a
// tenth of a second passes without one, five seconds at most: a window that repaints without end
// never settles), then counts the paint events of the window and its children over `ms`
// milliseconds of the event loop.
inline int PaintsWhileIdle(QWidget* window, int ms = 2000) {
  {
    PaintCounter settling(window);
    window->update();
    if (!QTest::qWaitFor([&] { return settling.count() > 0; }, 30000)) {
      ADD_FAILURE() << "the window was never painted";
      return 0;
    }
    for (int slice = 0, seen = -1; slice < 50 && settling.count() != seen; ++slice) {
      seen = settling.count();
      platform::ui::ProcessEventsFor(100);
    }
  }
  PaintCounter idle(window);
  platform::ui::ProcessEventsFor(ms);
  return idle.count();
}

// "A handful": a caret that blinks or a late text may repaint a control or two.
constexpr int kIdlePaintLimit = 6;
