// The controls: their widgets and the MFC control classes over them.
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>

#include "platform/dialogres.h"
#include "widgets.h"

namespace platform::ui {

namespace {

// Works on its own copy of the string, so the caller's text keeps its Windows line ends. A pair of
// \r and \n becomes one \n, while a lone \r passes through unchanged.
QString FromWindowsText(QString s) {
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

class TabStrip : public QTabBar {
 public:
  using QTabBar::QTabBar;

 protected:
  // The width still comes from Qt's measure of the tab; just the height is fixed. The 20 must
  // agree with the bar height set in TabWidget::resizeEvent, or tabs are clipped or leave a gap.
  QSize tabSizeHint(int index) const override {
    QSize size = QTabBar::tabSizeHint(index);
    size.setHeight(20);
    return size;
  }
  // A minimum equal to the full hint keeps Qt from squeezing tabs when the bar is too narrow,
  // which leaves the scroll buttons to reach the others.
  QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }
};

// This is a cast sideways between two bases of the same object, which is why it needs
// dynamic_cast. The result is null both for a widget without a WidgetLink and for one whose owner
// is not set.
CWnd* LinkOwner(QWidget* w) {
  auto* link = dynamic_cast<WidgetLink*>(w);
  return link ? link->owner : nullptr;
}

}  // namespace

void StaticWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  CDC dc;
  CWnd* owner = LinkOwner(this);
  // The query does two jobs: it returns the background brush and leaves text colour, background
  // colour and background mode in dc. The drawing below reads those from dc, so it has to follow
  // this call.
  HBRUSH brush = owner ? owner->QueryCtlColor(CTLCOLOR_STATIC, dc) : DefaultCtlColor(CTLCOLOR_STATIC, dc);
  COLORREF color;
  // A brush that yields no plain colour paints nothing here, so whatever lies behind the label
  // stays visible.
  if (CBrush::ColorOf(brush, &color)) p.fillRect(rect(), ToQColor(color));
  if (text_.isEmpty()) return;
  int flags = 0;
  const DWORD type = style_ & SS_TYPEMASK;
  // SS_CENTERIMAGE is treated as one vertically centred line: Qt::TextSingleLine turns line breaks
  // into spaces, and word wrap is withheld below for the same reason.
  if (style_ & SS_CENTERIMAGE) flags |= Qt::AlignVCenter | Qt::TextSingleLine;
  else flags |= Qt::AlignTop;
  if (type == SS_CENTER) flags |= Qt::AlignHCenter;
  else if (type == SS_RIGHT) flags |= Qt::AlignRight;
  else flags |= Qt::AlignLeft;
  if (type != SS_LEFTNOWORDWRAP && !(style_ & SS_CENTERIMAGE)) flags |= Qt::TextWordWrap;
  if (!(style_ & SS_NOPREFIX)) flags |= Qt::TextShowMnemonic;
  QFont f = font();
  p.setFont(f);
  // A one-line label whose text is a little wider than the label (the faces here are wider
  // than the ones the dialogs were laid out with) is narrowed to fit rather than cut.
  if (!text_.contains(QLatin1Char('\n')) && height() < 2 * p.fontMetrics().lineSpacing()) {
    // Text 120 pixels wide in a label of 100 gets a stretch of 100 * 100 / 120 = 83 percent. The
    // floor of 75 keeps it legible, so text 200 wide stops at 75 rather than 50 and is still cut.
    // Wrapping is switched off because a rounding difference could otherwise push the last word
    // onto a second line that has no room.
    const int needed = p.fontMetrics().horizontalAdvance(text_);
    if (needed > width() && width() > 0) {
      f.setStretch(std::max(75, 100 * width() / needed));
      p.setFont(f);
      flags &= ~Qt::TextWordWrap;
    }
  }
  const QRect bound = p.fontMetrics().boundingRect(rect(), flags, text_);
  // In opaque mode the background colour goes behind the text alone, not the whole label. The
  // bounds are measured with the final font and flags, so this must come after the narrowing.
  if (dc.GetBkMode() == OPAQUE) p.fillRect(bound.intersected(rect()), ToQColor(dc.GetBkColor()));
  p.setPen(isEnabled() ? ToQColor(dc.GetTextColor()) : ToQColor(GetSysColor(COLOR_GRAYTEXT)));
  p.drawText(rect(), flags, text_);
}

// With an owner, Qt's close is refused and turned into WM_CLOSE, which leaves the owner's handler
// to decide whether the dialog goes away.
void DialogWidget::closeEvent(QCloseEvent* e) {
  if (owner) {
    e->ignore();
    owner->SendMessage(WM_CLOSE, 0, 0);
    return;
  }
  QDialog::closeEvent(e);
}

// The state tested is the new one, so the resize happens on the way back to normal. Going from
// maximised to minimised does nothing yet. An invalid fixedSize turns this off.
void DialogWidget::changeEvent(QEvent* e) {
  // Windows maximises a dialog that has a maximise box but no sizing frame: the window fills
  // the screen and its controls stay where they are; restored, it has its own size again.
  if (e->type() == QEvent::WindowStateChange && fixedSize.isValid() &&
      !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
    resize(fixedSize);
  Bridge<QDialog>::changeEvent(e);
}

// Qt calls this for the Escape key. QDialog::reject is deliberately not called: the dialog stays
// up until the handler of the IDCANCEL command ends it.
void DialogWidget::reject() {
  if (owner) owner->SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

// The counterpart of reject for IDOK. The base method is not called here either, so a handler that
// finds bad input can keep the dialog open.
void DialogWidget::accept() {
  if (owner) owner->SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

void EditWidget::paintEvent(QPaintEvent* e) {
  if (owner) {
    CDC dc;
    // Windows asks for the static colours, not the edit colours, when an edit is read-only or
    // disabled, and handlers written for it expect that.
    const UINT type = (isReadOnly() || !isEnabled()) ? CTLCOLOR_STATIC : CTLCOLOR_EDIT;
    HBRUSH brush = owner->QueryCtlColor(type, dc);
    COLORREF c;
    const QColor base = CBrush::ColorOf(brush, &c) ? ToQColor(c) : ToQColor(GetSysColor(COLOR_BTNFACE));
    const QColor text = ToQColor(dc.GetTextColor());
    QPalette pal = palette();
    // setPalette schedules another paint, so setting it on every paint would make the widget
    // repaint without end. The palette is touched just when one of the two colours differs from
    // what is already there.
    if (pal.color(QPalette::Active, QPalette::Base) != base || pal.color(QPalette::Active, QPalette::Text) != text) {
      pal.setColor(QPalette::Base, base);
      pal.setColor(QPalette::Text, text);
      // The calls above set the role for all colour groups, the disabled one included, so the grey
      // must be written after them.
      pal.setColor(QPalette::Disabled, QPalette::Text, ToQColor(GetSysColor(COLOR_GRAYTEXT)));
      setPalette(pal);
    }
  }
  Bridge<QLineEdit>::paintEvent(e);
}

// The parent hears CBN_DROPDOWN before the list is shown, so it can fill the list at the last
// moment. Its handler may also disable the combo, which is why isEnabled is tested after the
// notification and not before it.
void ComboWidget::showPopup() {
  if (owner) owner->NotifyParent(CBN_DROPDOWN);
  if (!isEnabled()) return;
  dropped = true;
  QComboBox::showPopup();
}

// Qt can call this when no list is open. The dropped flag limits CBN_CLOSEUP to one per opened
// list, and it is cleared before the notification so that a handler calling GetDroppedState
// already sees a closed list.
void ComboWidget::hidePopup() {
  QComboBox::hidePopup();
  if (dropped) {
    dropped = false;
    if (owner) owner->NotifyParent(CBN_CLOSEUP);
  }
}

// Qt draws its grid just where there are rows. This carries the lines on through the empty area
// below the last row, after the base class has painted the cells.
void ListWidget::paintEvent(QPaintEvent* e) {
  Bridge<QTableWidget>::paintEvent(e);
  if (!(exStyle & LVS_EX_GRIDLINES) || columnCount() == 0) return;
  const int rowHeight = verticalHeader()->defaultSectionSize();
  if (rowHeight <= 0) return;
  QWidget* port = viewport();
  // The lower edge of the last row in viewport coordinates, so scrolling is accounted for. With
  // three rows of 18 pixels and no scrolling, the last row starts at 36, top is 54, and the first
  // extra line is drawn at 54 + 18 - 1 = 71.
  const int top = rowCount() > 0 ? rowViewportPosition(rowCount() - 1) + rowHeight : 0;
  if (top >= port->height()) return;
  QPainter p(port);
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  // The style packs its grid colour into an integer. Asking for it makes the added lines match
  // those Qt draws between real rows.
  p.setPen(QColor(static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this))));
  for (int y = top + rowHeight - 1; y < port->height(); y += rowHeight) p.drawLine(0, y, port->width(), y);
  for (int c = 0; c < columnCount(); ++c) {
    // The line sits on the column's last pixel, as in the rows above. Columns scrolled out of view
    // give an x outside the viewport and are skipped.
    const int x = columnViewportPosition(c) + columnWidth(c) - 1;
    if (x >= 0 && x < port->width()) p.drawLine(x, top, x, port->height());
  }
}

// Existing cells carry their own foreground, set in EnsureItem, which overrides the palette, so
// each one has to be recoloured. Set textColor before calling this.
void ListWidget::applyTextColor() {
  const QColor c = ToQColor(textColor);
  for (int r = 0; r < rowCount(); ++r)
    for (int col = 0; col < columnCount(); ++col)
      if (QTableWidgetItem* it = item(r, col)) it->setForeground(c);
  QPalette pal = palette();
  pal.setColor(QPalette::Text, c);
  setPalette(pal);
}

TabWidget::TabWidget(QWidget* parent) : Bridge<QWidget>(parent), bar(new TabStrip(this)) {
  bar->setDrawBase(false);
  bar->setExpanding(false);
  bar->setElideMode(Qt::ElideNone);
  bar->setUsesScrollButtons(true);
  // QTabBar emits currentChanged for changes made by code as well as by the user. The methods of
  // CTabCtrl raise programmatic around their own changes so that TCN_SELCHANGE is not sent for
  // them. The owner is tested when the signal fires, since it is not yet linked at construction.
  QObject::connect(bar, &QTabBar::currentChanged, this, [this](int) {
    if (!programmatic && owner) owner->NotifyParentNm(TCN_SELCHANGE);
  });
}

void TabWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // QRect::bottom is the last row inside the rectangle: for a bar at 0 with height 20 it is 19, so
  // the panel's top edge shares that row with the bar.
  const int top = bar->geometry().bottom();
  p.fillRect(rect(), ToQColor(GetSysColor(COLOR_BTNFACE)));
  const QRect panel(0, top, width() - 1, height() - top - 1);
  // Light lines on the top and left and dark ones on the bottom and right give a raised look. The
  // dark pair is drawn second and therefore owns the two corners where the colours meet.
  p.setPen(ToQColor(GetSysColor(COLOR_BTNHIGHLIGHT)));
  p.drawLine(panel.topLeft(), panel.topRight());
  p.drawLine(panel.topLeft(), panel.bottomLeft());
  p.setPen(ToQColor(GetSysColor(COLOR_BTNSHADOW)));
  p.drawLine(panel.bottomLeft(), panel.bottomRight());
  p.drawLine(panel.topRight(), panel.bottomRight());
}

void TabWidget::resizeEvent(QResizeEvent* e) {
  // The bar is inset by 2 pixels on each side. The lower bound of 0 matters for a control narrower
  // than 4 pixels, where the width would go negative.
  bar->setGeometry(2, 0, std::max(0, width() - 4), 20);
  Bridge<QWidget>::resizeEvent(e);
}

// The first matching type wins, and anything unmatched gives its window title. Qt keeps \n inside
// a multi-line edit, so that text is turned back to \r\n for callers used to Windows. The widget
// must not be null.
QString WidgetText(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  if (auto* s = dynamic_cast<StaticWidget*>(w)) return s->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return m->toPlainText().replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
  return w->windowTitle();
}

// Follows the same order of types as WidgetText, and the two should be changed together. A combo
// that is not editable ignores the text, because its display follows the selected item.
void SetWidgetText(QWidget* w, const QString& text) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->setText(FromWindowsText(text));
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->setTitle(text);
  if (auto* s = dynamic_cast<StaticWidget*>(w)) return s->setText(FromWindowsText(text));
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->setText(text);
  if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return m->setPlainText(FromWindowsText(text));
  if (auto* c = qobject_cast<QComboBox*>(w)) {
    if (c->isEditable()) c->setEditText(text);
    return;
  }
  w->setWindowTitle(text);
}

// Height of a combo with its list closed: the font height plus 8 pixels for frame and padding, so
// a 16 pixel font gives 24.
int ComboClosedHeight(const QWidget* w) { return QFontMetrics(w->font()).height() + 8; }

namespace {

// Builds the bare widget and wires its signals, before the widget is linked to a control object.
// Each handler therefore looks up the owner when it fires and does nothing if there is none. The
// widget is also the connection's context, so the handler goes when the widget does. A kind with
// no case ends up as a plain page.
QWidget* MakeWidget(int kind, DWORD style, DWORD exStyle, QWidget* parent) {
  switch (static_cast<ControlKind>(kind)) {
    case ControlKind::Button: {
      const DWORD type = style & BS_TYPEMASK;
      // On Windows a group box is a style of the button class, so it has to be picked out here
      // before the real buttons.
      if (type == BS_GROUPBOX) return new GroupWidget(parent);
      if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
        auto* c = new CheckWidget(parent);
        // The clicked signal comes from the user or from CButton::Click, but not from setChecked.
        // SetCheck therefore changes the mark without sending BN_CLICKED.
        QObject::connect(c, &QAbstractButton::clicked, c, [c] {
          if (c->owner) c->owner->NotifyParent(BN_CLICKED);
        });
        return c;
      }
      auto* b = new ButtonWidget(parent);
      // Push buttons inside a QDialog become auto-default by themselves and would then react to
      // Enter. Switching both off stops Qt from choosing a default button.
      b->setAutoDefault(false);
      b->setDefault(false);
      QObject::connect(b, &QAbstractButton::clicked, b, [b] {
        if (b->owner) b->owner->NotifyParent(BN_CLICKED);
      });
      return b;
    }
    case ControlKind::Static:
      return new StaticBridge(style, parent);
    case ControlKind::Edit: {
      if (style & ES_MULTILINE) {
        auto* m = new MultiEditWidget(parent);
        m->setReadOnly(style & ES_READONLY);
        // A horizontal scroll bar in the style means long lines run on; without it they wrap at
        // the edge of the widget.
        m->setLineWrapMode((style & WS_HSCROLL) ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
        return m;
      }
      auto* e = new EditWidget(parent);
      e->setReadOnly(style & ES_READONLY);
      e->setFrame((style & WS_BORDER) || (exStyle & WS_EX_CLIENTEDGE));
      e->setAlignment((style & ES_CENTER) ? Qt::AlignHCenter : (style & ES_RIGHT) ? Qt::AlignRight : Qt::AlignLeft);
      e->setTextMargins(1, 0, 1, 0);
      // textChanged, unlike textEdited, also fires when code sets the text, so a parent that
      // changes the text inside its EN_CHANGE handler will be called again.
      QObject::connect(e, &QLineEdit::textChanged, e, [e] {
        if (e->owner) e->owner->NotifyParent(EN_CHANGE);
      });
      return e;
    }
    case ControlKind::ComboBox: {
      auto* c = new ComboWidget(parent);
      // The combo type is a two-bit value, not a set of flags. CBS_DROPDOWNLIST is 3 and contains
      // the bit of CBS_DROPDOWN, which is 2, so the whole field has to be compared.
      c->setEditable((style & 0x3u) == CBS_DROPDOWN);
      // Qt is not told to sort. The property is read back by CComboBox::AddString, which finds the
      // place itself; InsertString ignores it.
      c->setProperty("sorted", (style & CBS_SORT) != 0);
      c->setMaxVisibleItems(30);
      // The activated signal comes from the user's choice, even of the item already selected, and
      // not from setCurrentIndex. SetCurSel and SelectString therefore send no CBN_SELCHANGE.
      QObject::connect(c, &QComboBox::activated, c, [c](int) {
        if (c->owner) c->owner->NotifyParent(CBN_SELCHANGE);
      });
      return c;
    }
    case ControlKind::ListView: {
      auto* l = new ListWidget(parent);
      l->verticalHeader()->hide();
      l->setSelectionBehavior(QAbstractItemView::SelectRows);
      l->setSelectionMode((style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                  : QAbstractItemView::ExtendedSelection);
      l->setEditTriggers(QAbstractItemView::NoEditTriggers);
      l->setShowGrid(false);
      l->setTabKeyNavigation(false);  // Tab leaves the list for the next control, as on Windows
      l->setWordWrap(false);
      l->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
      l->horizontalHeader()->setHighlightSections(false);
      l->horizontalHeader()->setStretchLastSection(false);
      // Without a minimum of 0 the style would refuse very narrow columns, and a program could not
      // hide a column by giving it width 0.
      l->horizontalHeader()->setMinimumSectionSize(0);
      l->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      l->verticalHeader()->setMinimumSectionSize(1);
      // ListWidget::paintEvent and CListCtrl::GetCountPerPage take this as the height of a row, so
      // rows should not be sized one by one.
      l->verticalHeader()->setDefaultSectionSize(QFontMetrics(l->font()).height() + 3);
      l->setFrameShape((exStyle & WS_EX_CLIENTEDGE) || (style & WS_BORDER) ? QFrame::StyledPanel : QFrame::NoFrame);
      // cellClicked needs a cell under the mouse, so a click in the empty area below the rows
      // sends no NM_CLICK.
      QObject::connect(l, &QTableWidget::cellClicked, l, [l](int, int) {
        if (l->owner) l->owner->NotifyParentNm(NM_CLICK);
      });
      return l;
    }
    case ControlKind::Progress: {
      auto* p = new ProgressWidget(parent);
      p->setTextVisible(false);
      p->setRange(0, 100);
      // A new QProgressBar holds a value below its minimum, meaning not started. Setting 0 gives
      // it a real position from the beginning.
      p->setValue(0);
      p->setOrientation((style & PBS_VERTICAL) ? Qt::Vertical : Qt::Horizontal);
      QPalette pal = p->palette();
      // The palette's highlight colour is the colour of the bar. CProgressCtrl::SetBarColor reads
      // and replaces this same entry.
      pal.setColor(QPalette::Highlight, QColor(6, 176, 37));
      p->setPalette(pal);
      return p;
    }
    case ControlKind::Tab:
      return new TabWidget(parent);
  }
  auto* w = new PageWidget(parent);
  w->setAutoFillBackground(true);
  return w;
}

}  // namespace

// Shared by the Create methods of the controls below. The order matters: the widget is made,
// handed to the control object, given text and geometry, and WM_CREATE comes last so that its
// handler finds a finished control. The lambda uses the arguments by reference, which relies on
// OnUi having run it before returning.
BOOL CreateControl(CWnd* self, int kind, LPCWSTR text, DWORD style, DWORD exStyle, const RECT& rect, CWnd* parent,
                   UINT id) {
  return self->OnUi([&]() -> BOOL {
    // A control object holds one widget at a time; a second Create fails and leaves the first one
    // untouched.
    if (self->widget()) return FALSE;
    QWidget* pw = parent ? parent->widget() : nullptr;
    QWidget* w = MakeWidget(kind, style, exStyle, pw);
    self->AdoptWidget(w, style, id, parent);
    if (text) SetWidgetText(w, ToQ(text));
    QRect r = ToQRect(rect);
    // On Windows the height given for a combo includes its dropped list. Used as it stands, it
    // would produce a combo as tall as the open list, so the closed height replaces it.
    if (kind == static_cast<int>(ControlKind::ComboBox)) r.setHeight(ComboClosedHeight(w));
    w->setGeometry(r);
    if (HandlesMessage(self, WM_CREATE)) {
      // The structure reports the rectangle as requested. For a combo created 200 high, cy is 200
      // although the widget itself has the closed height.
      CREATESTRUCT cs{};
      cs.hwndParent = parent ? parent->m_hWnd : nullptr;
      cs.x = rect.left;
      cs.y = rect.top;
      cs.cx = rect.right - rect.left;
      cs.cy = rect.bottom - rect.top;
      cs.style = static_cast<LONG>(style);
      cs.lpszName = text;
      // A handler returning -1 vetoes the creation, as on Windows: the widget made above is
      // destroyed again and the caller gets FALSE.
      if (self->SendMessage(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        self->DestroyWindow();
        return FALSE;
      }
    }
    return TRUE;
  });
}

}  // namespace platform::ui

using namespace platform::ui;

namespace {
template <typename W>
W* As(QWidget* w) {
  // Gives null for a null widget as well as for one of another type. One test in each method thus
  // covers both a control not yet created and one of the wrong kind.
  return qobject_cast<W*>(w);
}
}  // namespace

// ----- CStatic, CButton, CEdit ----------------------------------------------------------------

BOOL CStatic::Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateControl(this, static_cast<int>(ControlKind::Static), text, style, 0, rect, parent, id);
}

BOOL CButton::Create(LPCWSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateControl(this, static_cast<int>(ControlKind::Button), caption, style, 0, rect, parent, id);
}

int CButton::GetCheck() const {
  // OnUi is not const, so the const getters cast that away to call it; the lambda itself just
  // reads.
  return const_cast<CButton*>(this)->OnUi([&] {
    auto* b = As<QAbstractButton>(widget_);
    return b && b->isCheckable() && b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
  });
}

void CButton::SetCheck(int check) {
  OnUi([&] {
    auto* b = As<QAbstractButton>(widget_);
    // Any value other than BST_CHECKED clears the mark, and a plain push button is left alone.
    if (b && b->isCheckable()) b->setChecked(check == BST_CHECKED);
  });
}

void CButton::Click() {
  OnUi([&] {
    // Acts like a real click: it toggles a checkable button, sends BN_CLICKED through the clicked
    // signal, and has no effect on a disabled button.
    if (auto* b = As<QAbstractButton>(widget_)) b->click();
  });
}

BOOL CEdit::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateControl(this, static_cast<int>(ControlKind::Edit), nullptr, style, 0, rect, parent, id);
}

// A negative start removes the selection and a negative end means the end of the text, so (0, -1)
// selects everything. Positions past the end are pulled back to it in both kinds of edit.
void CEdit::SetSel(int start, int end, BOOL) {
  OnUi([&] {
    if (auto* e = As<QLineEdit>(widget_)) {
      if (start < 0) { e->deselect(); return; }
      const int len = static_cast<int>(e->text().size());
      const int stop = end < 0 ? len : std::min(end, len);
      // Qt wants a start and a length. In "hello", (2, 4) becomes start 2, length 2, and (3, 99)
      // becomes start 3, length 2. With end before start the length is negative, which Qt accepts
      // as a selection running backwards.
      e->setSelection(std::min(start, len), stop - std::min(start, len));
    } else if (auto* m = As<QPlainTextEdit>(widget_)) {
      QTextCursor c = m->textCursor();
      if (start < 0) { c.clearSelection(); m->setTextCursor(c); return; }
      // characterCount includes the closing paragraph mark that each document has, even an empty
      // one, so the last valid cursor position is one less.
      const int len = m->document()->characterCount() - 1;
      c.setPosition(std::min(start, len));
      // The first setPosition placed both anchor and cursor; KeepAnchor now moves the cursor
      // alone, which forms the selection.
      c.setPosition(end < 0 ? len : std::min(end, len), QTextCursor::KeepAnchor);
      m->setTextCursor(c);
    }
  });
}

// Both Qt calls replace the selected text, or insert at the cursor when nothing is selected. The
// multi-line edit gets \n line ends, made on a copy because t is const.
void CEdit::ReplaceSel(LPCWSTR text, BOOL) {
  const QString t = ToQ(text);
  OnUi([&] {
    if (auto* e = As<QLineEdit>(widget_)) e->insert(t);
    else if (auto* m = As<QPlainTextEdit>(widget_)) m->insertPlainText(QString(t).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  });
}

BOOL CEdit::SetReadOnly(BOOL readOnly) {
  return OnUi([&]() -> BOOL {
    if (auto* e = As<QLineEdit>(widget_)) { e->setReadOnly(readOnly); return TRUE; }
    if (auto* m = As<QPlainTextEdit>(widget_)) { m->setReadOnly(readOnly); return TRUE; }
    return FALSE;
  });
}

void CEdit::LimitText(int max) {
  OnUi([&] {
    // Zero or less lifts the limit, by way of a very large number. Qt cuts text that is already
    // longer than a new limit. Multi-line edits are not affected.
    if (auto* e = As<QLineEdit>(widget_)) e->setMaxLength(max > 0 ? max : 0x7FFFFFFE);
  });
}

int CEdit::GetLineCount() const {
  return const_cast<CEdit*>(this)->OnUi([&] {
    // Counts paragraphs, so "a\nb" gives 2 however the lines wrap on screen. An empty edit has
    // one, and a single-line edit reports 1 as well.
    if (auto* m = As<QPlainTextEdit>(widget_)) return m->document()->blockCount();
    return 1;
  });
}

void CEdit::LineScroll(int lines, int) {
  OnUi([&] {
    // The scroll bar of a QPlainTextEdit counts in lines, so the number can be added directly. The
    // bar holds the result within its range, and a negative number scrolls up.
    if (auto* m = As<QPlainTextEdit>(widget_)) m->verticalScrollBar()->setValue(m->verticalScrollBar()->value() + lines);
  });
}

// ----- CComboBox ------------------------------------------------------------------------------

BOOL CComboBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateControl(this, static_cast<int>(ControlKind::ComboBox), nullptr, style, 0, rect, parent, id);
}

// In a sorted combo the new text goes after all items that compare less or equal, ignoring case:
// "Orange" added to "apple", "pear" lands at 1. Callers need the returned index for SetItemData,
// as the item may not be last. The search relies on the items already being in order, which
// InsertString can upset.
int CComboBox::AddString(LPCWSTR text) {
  const QString t = ToQ(text);
  return OnUi([&] {
    auto* c = As<QComboBox>(widget_);
    if (!c) return CB_ERR;
    int at = c->count();
    if (c->property("sorted").toBool()) {
      at = 0;
      while (at < c->count() && QString::compare(c->itemText(at), t, Qt::CaseInsensitive) <= 0) ++at;
    }
    // Must be read before the insertion, because Qt may select the first item put into an empty
    // combo.
    const bool none = c->currentIndex() < 0;
    c->insertItem(at, t);
    if (none) c->setCurrentIndex(-1);  // adding an item selects nothing, as on Windows
    return at;
  });
}

// A negative index appends, an index equal to the count does too, and a larger one fails. The
// sorted property plays no part here.
int CComboBox::InsertString(int index, LPCWSTR text) {
  const QString t = ToQ(text);
  return OnUi([&] {
    auto* c = As<QComboBox>(widget_);
    if (!c || index > c->count()) return CB_ERR;
    const int at = index < 0 ? c->count() : index;
    const bool none = c->currentIndex() < 0;
    c->insertItem(at, t);
    if (none) c->setCurrentIndex(-1);
    return at;
  });
}

int CComboBox::DeleteString(UINT index) {
  return OnUi([&] {
    auto* c = As<QComboBox>(widget_);
    if (!c || static_cast<int>(index) >= c->count()) return CB_ERR;
    c->removeItem(static_cast<int>(index));
    return c->count();
  });
}

void CComboBox::ResetContent() {
  OnUi([&] {
    if (auto* c = As<QComboBox>(widget_)) c->clear();
  });
}

int CComboBox::GetCount() const {
  return const_cast<CComboBox*>(this)->OnUi([&] {
    auto* c = As<QComboBox>(widget_);
    return c ? c->count() : CB_ERR;
  });
}

int CComboBox::GetCurSel() const {
  return const_cast<CComboBox*>(this)->OnUi([&] {
    auto* c = As<QComboBox>(widget_);
    return c ? c->currentIndex() : CB_ERR;
  });
}

int CComboBox::SetCurSel(int index) {
  return OnUi([&] {
    auto* c = As<QComboBox>(widget_);
    if (!c) return CB_ERR;
    // Passing -1 is the usual way to clear the selection. It returns CB_ERR too, so that result
    // does not by itself mean something went wrong.
    if (index < 0 || index >= c->count()) {
      c->setCurrentIndex(-1);
      return CB_ERR;
    }
    c->setCurrentIndex(index);
    return index;
  });
}

void CComboBox::GetLBText(int index, CString& text) const {
  text = const_cast<CComboBox*>(this)->OnUi([&] {
    auto* c = As<QComboBox>(widget_);
    // A bad index gives an empty string, which looks the same as an item with empty text. The
    // overload below checks the index first so that it can tell the two apart.
    return c && index >= 0 && index < c->count() ? FromQ(c->itemText(index)) : CString();
  });
}

// The buffer must hold the text and its closing null, that is GetLBTextLen plus one characters;
// nothing here checks its size. With a null buffer just the length is returned.
int CComboBox::GetLBText(int index, LPWSTR buffer) const {
  if (index < 0 || index >= GetCount()) return CB_ERR;
  CString t;
  GetLBText(index, t);
  if (buffer) wcscpy(buffer, t.GetString());
  return t.GetLength();
}

int CComboBox::GetLBTextLen(int index) const {
  if (index < 0 || index >= GetCount()) return CB_ERR;
  CString t;
  GetLBText(index, t);
  return t.GetLength();
}

int CComboBox::FindStringExact(int startAfter, LPCWSTR text) const {
  const QString t = ToQ(text);
  return const_cast<CComboBox*>(this)->OnUi([&] {
    auto* c = As<QComboBox>(widget_);
    if (!c) return CB_ERR;
    const int n = c->count();
    for (int k = 1; k <= n; ++k) {
      // The search starts after startAfter and wraps round, testing that item last. With 4 items
      // and startAfter 2 the order is 3, 0, 1, 2; with -1 it is 0, 1, 2, 3. An empty combo does
      // not enter the loop, so there is no division by zero.
      const int i = ((startAfter < 0 ? -1 : startAfter) + k) % n;
      if (QString::compare(c->itemText(i), t, Qt::CaseInsensitive) == 0) return i;
    }
    return CB_ERR;
  });
}

int CComboBox::SelectString(int startAfter, LPCWSTR text) {
  const QString t = ToQ(text);
  return OnUi([&] {
    auto* c = As<QComboBox>(widget_);
    if (!c) return CB_ERR;
    const int n = c->count();
    for (int k = 1; k <= n; ++k) {
      const int i = ((startAfter < 0 ? -1 : startAfter) + k) % n;
      // Searches in the same circular order as FindStringExact, but accepts an item that merely
      // begins with the text, ignoring case, and selects it.
      if (c->itemText(i).startsWith(t, Qt::CaseInsensitive)) {
        c->setCurrentIndex(i);
        return i;
      }
    }
    return CB_ERR;
  });
}

int CComboBox::SetItemData(int index, DWORD_PTR data) {
  return OnUi([&] {
    auto* c = As<QComboBox>(widget_);
    if (!c || index < 0 || index >= c->count()) return CB_ERR;
    c->setItemData(index, QVariant::fromValue<qulonglong>(data));
    return 0;
  });
}

DWORD_PTR CComboBox::GetItemData(int index) const {
  return const_cast<CComboBox*>(this)->OnUi([&]() -> DWORD_PTR {
    auto* c = As<QComboBox>(widget_);
    // The error value is CB_ERR widened to the unsigned type, so stored data of the same value
    // cannot be told from a failure. A valid item that was given no data returns 0.
    if (!c || index < 0 || index >= c->count()) return static_cast<DWORD_PTR>(CB_ERR);
    return static_cast<DWORD_PTR>(c->itemData(index).toULongLong());
  });
}

BOOL CComboBox::GetDroppedState() const {
  return const_cast<CComboBox*>(this)->OnUi([&]() -> BOOL {
    // The flag belongs to ComboWidget and not to Qt's class, hence the cast to the exact type.
    auto* c = dynamic_cast<ComboWidget*>(widget_);
    return c && c->dropped;
  });
}

void CComboBox::ShowDropDown(BOOL show) {
  OnUi([&] {
    if (auto* c = As<QComboBox>(widget_)) {
      // Both are virtual calls into ComboWidget, so opening and closing from code sends
      // CBN_DROPDOWN and CBN_CLOSEUP just as the user's actions do.
      if (show) c->showPopup(); else c->hidePopup();
    }
  });
}

// ----- CProgressCtrl --------------------------------------------------------------------------

BOOL CProgressCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateControl(this, static_cast<int>(ControlKind::Progress), nullptr, style, 0, rect, parent, id);
}

void CProgressCtrl::SetRange(short lower, short upper) { SetRange32(lower, upper); }

void CProgressCtrl::SetRange32(int lower, int upper) {
  OnUi([&] {
    if (auto* p = As<QProgressBar>(widget_)) {
      // Saved first, because Qt resets the bar when its value falls outside a new range. At 80 of
      // 0 to 100, a change to 0 to 50 then gives 50. The maximum is taken because a reset bar
      // holds a value below its minimum. An upper limit below the lower one is raised to it.
      const int pos = std::max(p->value(), p->minimum());
      p->setRange(lower, std::max(lower, upper));
      p->setValue(std::clamp(pos, p->minimum(), p->maximum()));
    }
  });
}

void CProgressCtrl::GetRange(int& lower, int& upper) const {
  const_cast<CProgressCtrl*>(this)->OnUi([&] {
    auto* p = As<QProgressBar>(widget_);
    lower = p ? p->minimum() : 0;
    upper = p ? p->maximum() : 0;
  });
}

int CProgressCtrl::SetPos(int pos) {
  return OnUi([&] {
    auto* p = As<QProgressBar>(widget_);
    if (!p) return 0;
    const int old = std::max(p->value(), p->minimum());
    // QProgressBar ignores a value outside its range, so without the clamp a position past the end
    // would leave the bar where it was instead of full.
    p->setValue(std::clamp(pos, p->minimum(), p->maximum()));
    return old;
  });
}

int CProgressCtrl::GetPos() const {
  return const_cast<CProgressCtrl*>(this)->OnUi([&] {
    auto* p = As<QProgressBar>(widget_);
    return p ? std::max(p->value(), p->minimum()) : 0;
  });
}

int CProgressCtrl::OffsetPos(int delta) { return SetPos(GetPos() + delta); }

int CProgressCtrl::SetStep(int step) {
  return OnUi([&] {
    auto* p = dynamic_cast<ProgressWidget*>(widget_);
    if (!p) return 0;
    const int old = p->step;
    // Stored in ProgressWidget, since Qt has no step for a progress bar; StepIt is what uses it.
    p->step = step;
    return old;
  });
}

int CProgressCtrl::StepIt() {
  return OnUi([&] {
    auto* p = dynamic_cast<ProgressWidget*>(widget_);
    if (!p) return 0;
    const int old = std::max(p->value(), p->minimum());
    int next = old + p->step;
    // In a range of 0 to 100, position 95 with step 10 gives 105, which becomes 0 + 5 = 5. A step
    // longer than the range can still overshoot, and a negative one can fall below the minimum, so
    // the clamp that follows is needed.
    if (next > p->maximum()) next = p->minimum() + (next - p->maximum());  // starts over
    p->setValue(std::clamp(next, p->minimum(), p->maximum()));
    return old;
  });
}

COLORREF CProgressCtrl::SetBarColor(COLORREF color) {
  return OnUi([&]() -> COLORREF {
    auto* p = As<QProgressBar>(widget_);
    if (!p) return 0;
    QPalette pal = p->palette();
    const COLORREF old = FromQColor(pal.color(QPalette::Highlight));
    pal.setColor(QPalette::Highlight, ToQColor(color));
    p->setPalette(pal);
    return old;
  });
}

COLORREF CProgressCtrl::SetBkColor(COLORREF color) {
  return OnUi([&]() -> COLORREF {
    auto* p = As<QProgressBar>(widget_);
    if (!p) return 0;
    QPalette pal = p->palette();
    // The old colour is read from Base alone; Window is given the same colour but is not reported.
    const COLORREF old = FromQColor(pal.color(QPalette::Base));
    pal.setColor(QPalette::Base, ToQColor(color));
    pal.setColor(QPalette::Window, ToQColor(color));
    p->setPalette(pal);
    return old;
  });
}

// ----- CListCtrl ------------------------------------------------------------------------------

namespace {
ListWidget* AsList(QWidget* w) { return dynamic_cast<ListWidget*>(w); }

// A table cell has no item until one is set, so this makes it on first use with the list's text
// colour and its column's alignment. The flags leave out editing. The table owns the item after
// setItem. Row and column must be in range, which callers check first.
QTableWidgetItem* EnsureItem(ListWidget* l, int row, int col) {
  QTableWidgetItem* it = l->item(row, col);
  if (!it) {
    it = new QTableWidgetItem;
    it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    it->setForeground(ToQColor(l->textColor));
    if (QTableWidgetItem* h = l->horizontalHeaderItem(col)) it->setTextAlignment(Qt::Alignment(h->textAlignment()));
    l->setItem(row, col, it);
  }
  return it;
}

// Qt draws a box when the cell has a check state, and lets the user toggle it when the flag is
// set, so both are kept in step. Applying the style again keeps existing marks, but removing it
// clears them. The list needs at least one column.
void ApplyCheckable(ListWidget* l, int row) {
  QTableWidgetItem* it = EnsureItem(l, row, 0);
  if (l->exStyle & LVS_EX_CHECKBOXES) {
    it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
    if (it->data(Qt::CheckStateRole).isNull()) it->setCheckState(Qt::Unchecked);
  } else {
    it->setFlags(it->flags() & ~Qt::ItemIsUserCheckable);
    it->setData(Qt::CheckStateRole, QVariant());
  }
}
}  // namespace

BOOL CListCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateControl(this, static_cast<int>(ControlKind::ListView), nullptr, style, 0, rect, parent, id);
}

DWORD CListCtrl::SetExtendedStyle(DWORD exStyle) {
  return OnUi([&]() -> DWORD {
    ListWidget* l = AsList(widget_);
    if (!l) return 0;
    const DWORD old = l->exStyle;
    // The whole set of styles is replaced, not merged, so a caller adding one must first combine
    // it with GetExtendedStyle.
    l->exStyle = exStyle;
    // Qt's grid covers the real rows, and ListWidget::paintEvent tests the same style to draw the
    // rest.
    l->setShowGrid(exStyle & LVS_EX_GRIDLINES);
    l->setSelectionBehavior((exStyle & LVS_EX_FULLROWSELECT) ? QAbstractItemView::SelectRows
                                                             : QAbstractItemView::SelectItems);
    if (l->columnCount() > 0)
      for (int r = 0; r < l->rowCount(); ++r) ApplyCheckable(l, r);
    return old;
  });
}

DWORD CListCtrl::GetExtendedStyle() const {
  return const_cast<CListCtrl*>(this)->OnUi([&]() -> DWORD {
    ListWidget* l = AsList(widget_);
    return l ? l->exStyle : 0;
  });
}

int CListCtrl::InsertColumn(int column, LPCWSTR heading, int format, int width, int) {
  const QString h = ToQ(heading);
  return OnUi([&] {
    ListWidget* l = AsList(widget_);
    if (!l) return -1;
    const int at = std::clamp(column, 0, l->columnCount());
    l->insertColumn(at);
    auto* item = new QTableWidgetItem(h);
    const Qt::Alignment align = (format & 0x3) == LVCFMT_RIGHT ? Qt::AlignRight
                               : (format & 0x3) == LVCFMT_CENTER ? Qt::AlignHCenter : Qt::AlignLeft;
    // The alignment stored on the heading is also the one EnsureItem copies to new cells, so it
    // has to be set before any cell of this column is made.
    item->setTextAlignment(align | Qt::AlignVCenter);
    l->setHorizontalHeaderItem(at, item);
    if (width >= 0) l->setColumnWidth(at, width);
    // Check boxes live in column 0. When a new column takes that place, existing rows need their
    // box made there.
    if (at == 0)
      for (int r = 0; r < l->rowCount(); ++r) ApplyCheckable(l, r);
    return at;
  });
}

BOOL CListCtrl::DeleteColumn(int column) {
  return OnUi([&]() -> BOOL {
    ListWidget* l = AsList(widget_);
    if (!l || column < 0 || column >= l->columnCount()) return FALSE;
    l->removeColumn(column);
    return TRUE;
  });
}

int CListCtrl::GetColumnCount() const {
  return const_cast<CListCtrl*>(this)->OnUi([&] {
    ListWidget* l = AsList(widget_);
    return l ? l->columnCount() : 0;
  });
}

int CListCtrl::GetColumnWidth(int column) const {
  return const_cast<CListCtrl*>(this)->OnUi([&] {
    ListWidget* l = AsList(widget_);
    return l && column >= 0 && column < l->columnCount() ? l->columnWidth(column) : 0;
  });
}

BOOL CListCtrl::SetColumnWidth(int column, int width) {
  return OnUi([&]() -> BOOL {
    ListWidget* l = AsList(widget_);
    if (!l || column < 0 || column >= l->columnCount()) return FALSE;
    l->setColumnWidth(column, width);
    return TRUE;
  });
}

int CListCtrl::InsertItem(int item, LPCWSTR text) {
  const QString t = ToQ(text);
  return OnUi([&] {
    ListWidget* l = AsList(widget_);
    // A row's text and check box live in column 0, so a list without columns cannot take rows and
    // the call fails.
    if (!l || l->columnCount() == 0) return -1;
    // An index past the end appends: 99 in a list of 3 rows gives row 3. The returned row is the
    // one to use for SetItemText.
    const int row = std::clamp(item, 0, l->rowCount());
    l->insertRow(row);
    // All cells are filled at once so that each has its colour, alignment and flags. It also
    // guarantees the item in column 0 that the next line uses without a test.
    for (int col = 0; col < l->columnCount(); ++col) EnsureItem(l, row, col);
    l->item(row, 0)->setText(t);
    ApplyCheckable(l, row);
    return row;
  });
}

BOOL CListCtrl::SetItemText(int item, int subItem, LPCWSTR text) {
  const QString t = ToQ(text);
  return OnUi([&]() -> BOOL {
    ListWidget* l = AsList(widget_);
    if (!l || item < 0 || item >= l->rowCount() || subItem < 0 || subItem >= l->columnCount()) return FALSE;
    EnsureItem(l, item, subItem)->setText(t);
    return TRUE;
  });
}

CString CListCtrl::GetItemText(int item, int subItem) const {
  return const_cast<CListCtrl*>(this)->OnUi([&] {
    ListWidget* l = AsList(widget_);
    // Qt returns null for a cell out of range as well as for one never filled, so both read as an
    // empty string.
    QTableWidgetItem* it = l ? l->item(item, subItem) : nullptr;
    return it ? FromQ(it->text()) : CString();
  });
}

BOOL CListCtrl::DeleteItem(int item) {
  return OnUi([&]() -> BOOL {
    ListWidget* l = AsList(widget_);
    if (!l || item < 0 || item >= l->rowCount()) return FALSE;
    l->removeRow(item);
    return TRUE;
  });
}

BOOL CListCtrl::DeleteAllItems() {
  return OnUi([&]() -> BOOL {
    ListWidget* l = AsList(widget_);
    if (!l) return FALSE;
    // Removes the rows but keeps the columns and headings, which clear() would not.
    l->setRowCount(0);
    return TRUE;
  });
}

int CListCtrl::GetItemCount() const {
  return const_cast<CListCtrl*>(this)->OnUi([&] {
    ListWidget* l = AsList(widget_);
    return l ? l->rowCount() : 0;
  });
}

BOOL CListCtrl::SetCheck(int item, BOOL check) {
  return OnUi([&]() -> BOOL {
    ListWidget* l = AsList(widget_);
    if (!l || item < 0 || item >= l->rowCount() || !(l->exStyle & LVS_EX_CHECKBOXES)) return FALSE;
    EnsureItem(l, item, 0)->setCheckState(check ? Qt::Checked : Qt::Unchecked);
    return TRUE;
  });
}

BOOL CListCtrl::GetCheck(int item) const {
  return const_cast<CListCtrl*>(this)->OnUi([&]() -> BOOL {
    ListWidget* l = AsList(widget_);
    QTableWidgetItem* it = l ? l->item(item, 0) : nullptr;
    return it && it->checkState() == Qt::Checked;
  });
}

// The mask says which states to change and state gives their new values; bits outside the mask are
// ignored. A negative item means every row, and on an empty list that succeeds without doing
// anything.
BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask) {
  return OnUi([&]() -> BOOL {
    ListWidget* l = AsList(widget_);
    if (!l || item >= l->rowCount()) return FALSE;
    const int first = item < 0 ? 0 : item;
    const int last = item < 0 ? l->rowCount() - 1 : item;
    for (int r = first; r <= last; ++r) {
      const QModelIndex index = l->model()->index(r, 0);
      if (mask & LVIS_SELECTED) {
        // A single-selection list drops the old selection, as the list view does.
        const bool single = l->selectionMode() == QAbstractItemView::SingleSelection;
        QItemSelectionModel::SelectionFlags how = (state & LVIS_SELECTED)
                                                      ? (single ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Select)
                                                      : QItemSelectionModel::Deselect;
        // The index names column 0 alone; the Rows flag spreads the change over the whole row,
        // which isRowSelected needs in order to report it as selected.
        l->selectionModel()->select(index, how | QItemSelectionModel::Rows);
      }
      // Focus can be given but not taken away here. NoUpdate moves the current cell without
      // touching the selection.
      if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED))
        l->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
      // The state image number sits above bit 12: 2 is a ticked box and 1 an empty one, so 0x2000
      // >> 12 = 2 ticks the row. GetItemState packs it the same way.
      if ((mask & LVIS_STATEIMAGEMASK) && (l->exStyle & LVS_EX_CHECKBOXES))
        EnsureItem(l, r, 0)->setCheckState(((state & LVIS_STATEIMAGEMASK) >> 12) == 2 ? Qt::Checked : Qt::Unchecked);
    }
    return TRUE;
  });
}

UINT CListCtrl::GetItemState(int item, UINT mask) const {
  return const_cast<CListCtrl*>(this)->OnUi([&]() -> UINT {
    ListWidget* l = AsList(widget_);
    if (!l || item < 0 || item >= l->rowCount()) return 0;
    UINT state = 0;
    const QModelIndex index = l->model()->index(item, 0);
    if (l->selectionModel()->isRowSelected(item, QModelIndex())) state |= LVIS_SELECTED;
    if (l->selectionModel()->currentIndex().row() == index.row() && l->selectionModel()->currentIndex().isValid())
      state |= LVIS_FOCUSED;
    if (l->exStyle & LVS_EX_CHECKBOXES) state |= (GetCheck(item) ? 2u : 1u) << 12;
    return state & mask;
  });
}

int CListCtrl::GetNextItem(int start, int flags) const {
  return const_cast<CListCtrl*>(this)->OnUi([&] {
    ListWidget* l = AsList(widget_);
    if (!l) return -1;
    // The search begins after start, so -1 begins at the first row, and the last result can be
    // passed back in to continue. With rows 1 and 3 selected the calls give 1, 3, then -1. Several
    // flags must all hold, and with none the next row is returned.
    for (int r = start + 1; r < l->rowCount(); ++r) {
      if ((flags & LVNI_SELECTED) && !l->selectionModel()->isRowSelected(r, QModelIndex())) continue;
      if ((flags & LVNI_FOCUSED) && l->selectionModel()->currentIndex().row() != r) continue;
      return r;
    }
    return -1;
  });
}

int CListCtrl::GetSelectionMark() const { return GetNextItem(-1, LVNI_SELECTED); }

BOOL CListCtrl::EnsureVisible(int item, BOOL) {
  return OnUi([&]() -> BOOL {
    ListWidget* l = AsList(widget_);
    if (!l || item < 0 || item >= l->rowCount()) return FALSE;
    l->scrollTo(l->model()->index(item, 0), QAbstractItemView::EnsureVisible);
    return TRUE;
  });
}

BOOL CListCtrl::SetTextColor(COLORREF color) {
  return OnUi([&]() -> BOOL {
    ListWidget* l = AsList(widget_);
    if (!l) return FALSE;
    // Just the three colour bytes are kept. The value has to be stored before applyTextColor,
    // which reads it, and EnsureItem uses it for cells made later.
    l->textColor = color & 0x00FFFFFFu;
    l->applyTextColor();
    return TRUE;
  });
}

COLORREF CListCtrl::GetTextColor() const {
  return const_cast<CListCtrl*>(this)->OnUi([&]() -> COLORREF {
    ListWidget* l = AsList(widget_);
    return l ? l->textColor : 0;
  });
}

// The list has a single background colour, so setting it for the text changes the empty area too.
BOOL CListCtrl::SetTextBkColor(COLORREF color) { return SetBkColor(color); }

BOOL CListCtrl::SetBkColor(COLORREF color) {
  return OnUi([&]() -> BOOL {
    ListWidget* l = AsList(widget_);
    if (!l) return FALSE;
    QPalette pal = l->palette();
    pal.setColor(QPalette::Base, ToQColor(color));
    l->setPalette(pal);
    return TRUE;
  });
}

int CListCtrl::GetTopIndex() const {
  return const_cast<CListCtrl*>(this)->OnUi([&] {
    ListWidget* l = AsList(widget_);
    // rowAt gives the row at the top edge of the viewport, or -1 if there is none, which is turned
    // into 0.
    return l && l->rowCount() ? std::max(0, l->rowAt(0)) : 0;
  });
}

int CListCtrl::GetCountPerPage() const {
  return const_cast<CListCtrl*>(this)->OnUi([&] {
    ListWidget* l = AsList(widget_);
    const int h = l ? l->verticalHeader()->defaultSectionSize() : 0;
    // Integer division counts whole rows: a viewport of 200 pixels with rows of 18 gives 11.
    return h > 0 ? l->viewport()->height() / h : 0;
  });
}

// ----- CTabCtrl -------------------------------------------------------------------------------

namespace {
TabWidget* AsTab(QWidget* w) { return dynamic_cast<TabWidget*>(w); }
}

BOOL CTabCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateControl(this, static_cast<int>(ControlKind::Tab), nullptr, style, 0, rect, parent, id);
}

LONG CTabCtrl::InsertItem(int item, LPCWSTR text) {
  const QString t = ToQ(text);
  return OnUi([&]() -> LONG {
    TabWidget* tab = AsTab(widget_);
    if (!tab) return -1;
    // The first tab added becomes current and makes QTabBar emit currentChanged; the flag keeps
    // that from reaching the parent as a user's choice.
    tab->programmatic = true;
    const int at = tab->bar->insertTab(std::clamp(item, 0, tab->bar->count()), t);
    tab->programmatic = false;
    return at;
  });
}

int CTabCtrl::GetCurSel() const {
  return const_cast<CTabCtrl*>(this)->OnUi([&] {
    TabWidget* tab = AsTab(widget_);
    return tab ? tab->bar->currentIndex() : -1;
  });
}

int CTabCtrl::SetCurSel(int item) {
  return OnUi([&] {
    TabWidget* tab = AsTab(widget_);
    if (!tab || item < 0 || item >= tab->bar->count()) return -1;
    // Read before the change, since the caller gets the previous tab back. The parent is not
    // notified, so the caller must switch pages itself.
    const int old = tab->bar->currentIndex();
    tab->programmatic = true;
    tab->bar->setCurrentIndex(item);
    tab->programmatic = false;
    return old;
  });
}

int CTabCtrl::GetItemCount() const {
  return const_cast<CTabCtrl*>(this)->OnUi([&] {
    TabWidget* tab = AsTab(widget_);
    return tab ? tab->bar->count() : 0;
  });
}

BOOL CTabCtrl::DeleteAllItems() {
  return OnUi([&]() -> BOOL {
    TabWidget* tab = AsTab(widget_);
    if (!tab) return FALSE;
    // Removing the current tab makes Qt select another one, so the signal can fire repeatedly
    // during the loop. The flag stays up until the bar is empty.
    tab->programmatic = true;
    while (tab->bar->count()) tab->bar->removeTab(0);
    tab->programmatic = false;
    return TRUE;
  });
}

CString CTabCtrl::GetItemText(int item) const {
  return const_cast<CTabCtrl*>(this)->OnUi([&] {
    TabWidget* tab = AsTab(widget_);
    return tab ? FromQ(tab->bar->tabText(item)) : CString();
  });
}

BOOL CTabCtrl::GetItemRect(int item, LPRECT rect) const {
  return const_cast<CTabCtrl*>(this)->OnUi([&]() -> BOOL {
    TabWidget* tab = AsTab(widget_);
    if (!tab || !rect || item < 0 || item >= tab->bar->count()) return FALSE;
    // tabRect is relative to the bar, so the bar's offset is added to get coordinates in the
    // control. QRect's right and bottom lie inside the rectangle while those of RECT lie just
    // outside, hence the + 1 below: a first tab 50 wide in a bar at x 2 covers 2 to 51 and is
    // returned as left 2, right 52.
    const QRect r = tab->bar->tabRect(item).translated(tab->bar->pos());
    *rect = RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
    return TRUE;
  });
}
