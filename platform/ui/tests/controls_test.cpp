// The controls: painting with the parent's WM_CTLCOLOR answer, the list view, the combo box and
// the edit.
#include <gtest/gtest.h>

#include <QImage>
#include <QHeaderView>
#include <QTableWidget>

#include "platform/dialogres.h"

using namespace platform::ui;

namespace {

// Create looks the dialog up by this number alone, so it must match the id in the template and
// differ from the ids of other templates in the same program.
constexpr UINT kColourDialog = 9101;

DialogTemplate ColourTemplate() {
  DialogTemplate d;
  d.id = kColourDialog;
  d.cx = 200;
  d.cy = 120;
  d.style = WS_POPUP | WS_CAPTION;
  // The styles decide what the tests can expect: ES_READONLY makes the edit ask for static
  // colours, LVS_SINGLESEL lets a new selection replace the old one, and CBS_SORT orders the
  // combo's items whatever order they are listed in.
  d.controls = {
      rc::LText(L"plain", 200, 10, 10, 80, 12),
      rc::LText(L"WWWW", 201, 10, 30, 80, 12),
      rc::EditText(202, 10, 50, 80, 14, ES_READONLY),
      rc::ListView(203, 100, 10, 90, 100, LVS_REPORT | LVS_SINGLESEL),
      rc::Items(rc::ComboBox(204, 10, 80, 80, 60, CBS_DROPDOWNLIST | CBS_SORT), {L"beta", L"Alpha"}),
  };
  return d;
}
// Constructed at namespace scope, so the template exists before any test calls Create with its
// number.
const DialogResource kColour(ColourTemplate());

// A parent that answers the colour question differently per control: 201 gets its own brush and
// text colour, 202 only a text colour, and the rest keep the base class's answer.
class ColourDialog : public CDialog {
 public:
  ColourDialog() : CDialog(kColourDialog), green(RGB(0, 200, 0)) {}
  // The destructor body runs before the members go, so the brush and the colour still exist while
  // Retire runs.
  ~ColourDialog() override { Retire(); }
  CBrush green;
  COLORREF editText = RGB(0, 0, 255);

 protected:
  // The base class is asked first because its brush is the answer for every control but 201. Text
  // colour and background mode are set on the DC, so they take effect without being returned.
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* window, UINT ctlColor) {
    HBRUSH brush = CDialog::OnCtlColor(dc, window, ctlColor);
    if (window->GetDlgCtrlID() == 201) {
      dc->SetTextColor(RGB(255, 0, 0));
      dc->SetBkMode(TRANSPARENT);
      // The brush stays a member of the dialog: the control paints with the handle after this
      // returns, so a local brush would be gone too early.
      return green;
    }
    if (window->GetDlgCtrlID() == 202) {
      dc->SetTextColor(editText);
      dc->SetBkMode(TRANSPARENT);
    }
    return brush;
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ColourDialog, CDialog)
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    ASSERT_TRUE(dlg.Create(kColourDialog));
    dlg.ShowWindow(SW_SHOW);
  }
  QImage Grab(CWnd* w) { return w->widget()->grab().toImage(); }
  // Looks for an exact match with the alpha byte masked off. Smoothed glyph edges are blends and
  // do not count, so a text colour is found only where a stroke covers at least one whole pixel.
  static bool Has(const QImage& img, QRgb colour) {
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if ((img.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) return true;
    return false;
  }
  ColourDialog dlg;
};

}  // namespace

TEST_F(ControlsTest, StaticsPaintWithTheColoursTheParentAnswers) {
  const QImage plain = Grab(dlg.GetDlgItem(200));
  const QImage coloured = Grab(dlg.GetDlgItem(201));
  // Default: button face behind black text.
  EXPECT_EQ(plain.pixel(plain.width() - 1, plain.height() - 1) & 0xFFFFFF, qRgb(240, 240, 240) & 0xFFFFFF);
  EXPECT_TRUE(Has(plain, qRgb(0, 0, 0)));
  // The handler's brush fills the whole control and its text colour draws the text.
  EXPECT_EQ(coloured.pixel(0, 0) & 0xFFFFFF, qRgb(0, 200, 0) & 0xFFFFFF);
  EXPECT_EQ(coloured.pixel(coloured.width() - 1, coloured.height() - 1) & 0xFFFFFF, qRgb(0, 200, 0) & 0xFFFFFF);
  EXPECT_TRUE(Has(coloured, qRgb(255, 0, 0)));
  // Not one pixel of the default face may be left, which a brush applied only behind the text
  // would fail.
  EXPECT_FALSE(Has(coloured, qRgb(240, 240, 240)));
}

TEST_F(ControlsTest, ReadOnlyEditTakesTheStaticColours) {
  CWnd* edit = dlg.GetDlgItem(202);
  edit->SetWindowText(L"MMMM");
  QImage img = Grab(edit);
  EXPECT_TRUE(Has(img, qRgb(0, 0, 255)));
  // The handler leaves the brush for 202 to the base class, so the background is still the button
  // face although the text colour changed.
  EXPECT_EQ(img.pixel(img.width() / 2, img.height() - 3) & 0xFFFFFF, qRgb(240, 240, 240) & 0xFFFFFF);
  // Changing the member repaints nothing by itself. The new colour shows because the next paint
  // sends the colour question again, and the missing blue below proves the first answer was not
  // kept.
  dlg.editText = RGB(0, 128, 0);
  edit->Invalidate();
  img = Grab(edit);
  EXPECT_TRUE(Has(img, qRgb(0, 128, 0)));
  EXPECT_FALSE(Has(img, qRgb(0, 0, 255)));
}

TEST_F(ControlsTest, ListViewKeepsRowsChecksSelectionAndTextColour) {
  auto* list = static_cast<CListCtrl*>(dlg.GetDlgItem(203));
  EXPECT_EQ(list->InsertItem(0, L"orphan"), -1);  // no column yet
  list->SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES);
  EXPECT_EQ(list->InsertColumn(0, L"Index", LVCFMT_LEFT, 40), 0);
  EXPECT_EQ(list->InsertColumn(1, L"Information", LVCFMT_LEFT, 300), 1);
  EXPECT_EQ(list->GetColumnWidth(1), 300);
  // Appends at the current count, so row i holds the text i + 1: rows 0 to 39 read 1 to 40.
  for (int i = 0; i < 40; ++i) {
    const int row = list->InsertItem(list->GetItemCount(), L"");
    CString n;
    n.Format(L"%d", i + 1);
    list->SetItemText(row, 0, n);
    list->SetItemText(row, 1, L"text");
  }
  EXPECT_EQ(list->GetItemCount(), 40);
  // Inserting at 5 pushes the later rows down by one: the row reading 6 moves from index 5 to 6,
  // and the last index becomes 40.
  EXPECT_EQ(list->InsertItem(5, L"in between"), 5);
  EXPECT_EQ(list->GetItemText(5, 0), L"in between");
  EXPECT_EQ(list->GetItemText(6, 0), L"6");
  EXPECT_FALSE(list->SetItemText(99, 0, L"x"));
  list->SetCheck(40, TRUE);
  EXPECT_TRUE(list->GetCheck(40));
  EXPECT_FALSE(list->GetCheck(39));
  list->SetItemState(40, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  // The search starts after the given index, so -1 takes in row 0, and starting from 7 further
  // down no longer finds row 7 itself.
  EXPECT_EQ(list->GetNextItem(-1, LVNI_SELECTED), 40);
  EXPECT_EQ(list->GetItemState(40, LVIS_SELECTED | LVIS_FOCUSED), LVIS_SELECTED | LVIS_FOCUSED);
  list->SetItemState(7, LVIS_SELECTED, LVIS_SELECTED);  // single selection: 40 is no longer selected
  EXPECT_EQ(list->GetNextItem(-1, LVNI_SELECTED), 7);
  EXPECT_EQ(list->GetNextItem(7, LVNI_SELECTED), -1);
  EXPECT_EQ(list->GetItemState(40, LVIS_SELECTED), 0u);
  EXPECT_TRUE(list->EnsureVisible(40, FALSE));
  // The 41 rows do not fit the control's height, so showing the last one has to scroll the first
  // out of view.
  EXPECT_GT(list->GetTopIndex(), 0);
  list->SetTextColor(RGB(128, 0, 128));
  auto* table = static_cast<QTableWidget*>(list->widget());
  // The cell was filled before the colour was set, so SetTextColor must reach existing items as
  // well as later ones.
  EXPECT_EQ(table->item(3, 1)->foreground().color(), QColor(128, 0, 128));
  EXPECT_TRUE(list->DeleteItem(0));
  EXPECT_EQ(list->GetItemCount(), 40);
  EXPECT_TRUE(list->DeleteAllItems());
  EXPECT_EQ(list->GetItemCount(), 0);
}

TEST_F(ControlsTest, ComboBoxItemsSelectionAndSearch) {
  CComboBox combo;
  DDX_Control(nullptr, 0, combo);  // no exchange: nothing happens
  // Subclassing ties the C++ object to the control the template made, and from then on GetDlgItem
  // hands back this very object.
  ASSERT_TRUE(combo.SubclassDlgItem(204, &dlg));
  EXPECT_EQ(dlg.GetDlgItem(204), &combo);
  // The template's items came in sorted.
  CString text;
  combo.GetLBText(0, text);
  EXPECT_EQ(text, L"Alpha");
  // The sort ignores case: after Alpha and beta, Gamma lands at 2, and aardvark goes in front of
  // Alpha although a lower-case a has the higher character code.
  EXPECT_EQ(combo.AddString(L"Gamma"), 2);
  EXPECT_EQ(combo.AddString(L"aardvark"), 0);
  EXPECT_EQ(combo.GetCount(), 4);
  EXPECT_EQ(combo.GetCurSel(), CB_ERR);
  EXPECT_EQ(combo.SetCurSel(9), CB_ERR);
  EXPECT_EQ(combo.SetCurSel(2), 2);
  combo.GetWindowText(text);
  EXPECT_EQ(text, L"beta");
  // FindStringExact wants the whole text, in any case, while SelectString accepts a prefix: "al"
  // passes over aardvark and selects Alpha at 1.
  EXPECT_EQ(combo.FindStringExact(-1, L"GAMMA"), 3);
  EXPECT_EQ(combo.FindStringExact(-1, L"Gam"), CB_ERR);
  EXPECT_EQ(combo.SelectString(-1, L"al"), 1);
  EXPECT_EQ(combo.SetItemData(1, 77), 0);
  EXPECT_EQ(combo.GetItemData(1), 77u);
  // DeleteString returns the number of items left. Alpha moves up to index 0, hence the length of
  // 5 below.
  EXPECT_EQ(combo.DeleteString(0), 3);
  EXPECT_EQ(combo.GetLBTextLen(0), 5);
  combo.ResetContent();
  EXPECT_EQ(combo.GetCount(), 0);
}

TEST_F(ControlsTest, AnEmptyReportListDrawsItsGrid) {
  auto* list = static_cast<CListCtrl*>(dlg.GetDlgItem(203));
  auto* table = static_cast<QTableWidget*>(list->widget());
  list->InsertColumn(0, L"Index", LVCFMT_LEFT, 40);
  list->InsertColumn(1, L"Information", LVCFMT_LEFT, 300);
  // The lines of the grid, counted on the picture of the list's client area: rows below the
  // header and the column edges, whether rows are there or not.
  auto lines = [&] {
    const QImage shot = table->viewport()->grab().toImage();
    // The corner pixel serves as the background colour, as it lies beyond the lines being counted.
    const QRgb background = shot.pixel(shot.width() - 2, shot.height() - 2);
    int rows = 0;
    // Column 0 covers x from 0 to 39. A scan down x = 20 crosses the horizontal lines, and one
    // down x = 39 runs along the column's right edge.
    for (int y = 0; y < shot.height(); ++y) rows += shot.pixel(20, y) != background ? 1 : 0;
    int columnEdge = 0;
    for (int y = 0; y < shot.height(); ++y) columnEdge += shot.pixel(39, y) != background ? 1 : 0;
    return std::make_pair(rows, columnEdge);
  };
  const auto none = lines();
  EXPECT_EQ(none.first, 0);  // no grid lines style: nothing drawn
  list->SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  const auto empty = lines();
  const int rowHeight = table->verticalHeader()->defaultSectionSize();
  // One line per default row height that fits, with one to spare: a viewport of 200 pixels and
  // rows of 20 would need at least 9.
  EXPECT_GE(empty.first, table->viewport()->height() / rowHeight - 1);
  EXPECT_GE(empty.second, table->viewport()->height() - 2);
  list->InsertItem(0, L"one");
  const auto oneRow = lines();
  // A real row must take the place of an empty one, with the grid going on below it.
  EXPECT_GE(oneRow.first, empty.first - 1);
}
