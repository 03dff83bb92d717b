// The Qt widgets that stand for the Windows controls.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>

#include "internal.h"

namespace platform::ui {

// A static text control, painted as Windows paints one: the background brush and the colours
// come from the parent's WM_CTLCOLORSTATIC handling.
class StaticWidget : public QWidget {
 public:
  StaticWidget(DWORD style, QWidget* parent) : QWidget(parent), style_(style) {}
  QString text() const { return text_; }
  void setText(const QString& t) {
    if (t == text_) return;
    text_ = t;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  DWORD style_;
  QString text_;
};

// A top-level dialog: closing and Escape go through WM_CLOSE and IDCANCEL.
class DialogWidget : public Bridge<QDialog> {
 public:
  using Bridge<QDialog>::Bridge;
  // The size of a dialog with a maximise box but no sizing frame: maximised it fills the screen
  // (its controls stay where they are), restored it has this size again.
  QSize fixedSize;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void reject() override;
  void accept() override;
};

class PageWidget : public Bridge<QWidget> {
 public:
  using Bridge<QWidget>::Bridge;
};

// An edit control whose colours follow WM_CTLCOLOREDIT / WM_CTLCOLORSTATIC.
class EditWidget : public Bridge<QLineEdit> {
 public:
  using Bridge<QLineEdit>::Bridge;

 protected:
  void paintEvent(QPaintEvent* e) override;
};

class MultiEditWidget : public Bridge<QPlainTextEdit> {
 public:
  using Bridge<QPlainTextEdit>::Bridge;
};

// A drop-down list: CBN_DROPDOWN reaches the parent before the list opens (the handler may
// refill it); its height is that of the closed box whatever the template gives.
class ComboWidget : public Bridge<QComboBox> {
 public:
  using Bridge<QComboBox>::Bridge;
  void showPopup() override;
  void hidePopup() override;
  bool dropped = false;
};

class ListWidget : public Bridge<QTableWidget> {
 public:
  using Bridge<QTableWidget>::Bridge;
  DWORD exStyle = 0;
  COLORREF textColor = 0;
  void applyTextColor();

 protected:
  // With LVS_EX_GRIDLINES the grid goes on below the last row, as a Windows list view draws it.
  void paintEvent(QPaintEvent* e) override;
};

class ProgressWidget : public Bridge<QProgressBar> {
 public:
  using Bridge<QProgressBar>::Bridge;
  int step = 10;
};

// The tab control: a strip of tabs over a panel; its pages are child windows placed over it.
class TabWidget : public Bridge<QWidget> {
 public:
  explicit TabWidget(QWidget* parent);
  QTabBar* bar;
  bool programmatic = false;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
};

class ButtonWidget : public Bridge<QPushButton> {
 public:
  using Bridge<QPushButton>::Bridge;
};

class CheckWidget : public Bridge<QCheckBox> {
 public:
  using Bridge<QCheckBox>::Bridge;
};

class GroupWidget : public Bridge<QGroupBox> {
 public:
  using Bridge<QGroupBox>::Bridge;
};

class StaticBridge : public Bridge<StaticWidget> {
 public:
  using Bridge<StaticWidget>::Bridge;
};

// The text of a window the way GetWindowText sees it, and SetWindowText.
QString WidgetText(QWidget* w);
void SetWidgetText(QWidget* w, const QString& text);
// The closed height of a drop-down box in the widget's font.
int ComboClosedHeight(const QWidget* w);

}  // namespace platform::ui
