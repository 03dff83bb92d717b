// The colour label and the self-drawn progress bar, checked on pictures of them.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>

#include "controls/ColorStatic.h"
#include "controls/ListProgress.h"
#include "platform/dialogres.h"

using namespace platform::ui;

namespace {

constexpr UINT kLabelDialog = 9201;

// Two labels with the same text and size: 300 becomes the colour label, 301 stays plain as the
// picture to compare with.
DialogTemplate LabelTemplate() {
  DialogTemplate d;
  d.id = kLabelDialog;
  d.cx = 240;
  d.cy = 120;
  d.style = WS_POPUP | WS_CAPTION;
  d.controls = {
      rc::LText(L"Ready", 300, 10, 10, 100, 20),
      rc::LText(L"Ready", 301, 120, 10, 100, 20),
  };
  return d;
}
// Static, so the template exists before a test creates a dialog by its id.
const DialogResource kLabels(LabelTemplate());

class LabelDialog : public CDialog {
 public:
  LabelDialog() : CDialog(kLabelDialog) {}
  ~LabelDialog() override { Retire(); }
  CColorStatic label;

 protected:
  // Ties `label` to control 300 while the dialog is being created; before that it has no window.
  void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, 300, label); }
};

// COLORREF keeps red in its low byte and QRgb in its third, so 0x0000FF becomes 0xFF0000. The mask
// drops alpha, which lets the results compare with At.
QRgb Rgb(COLORREF c) { return qRgb(GetRValue(c), GetGValue(c), GetBValue(c)) & 0xFFFFFF; }
QRgb At(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFF; }
// Searches the full height of columns x0 up to but not including x1. The match is exact, so
// blended edge pixels of text do not count.
bool Has(const QImage& img, QRgb c, int x0, int x1) {
  for (int y = 0; y < img.height(); ++y)
    for (int x = x0; x < x1; ++x)
      if (At(img, x, y) == c) return true;
  return false;
}

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureApplication(); }
};

}  // namespace

TEST_F(ControlTest, ColourLabelPaintsItsVerdictColours) {
  // Taken outside the inner block, so the dialog and its label are destroyed before the final
  // count.
  const int before = LiveGdiObjects();
  {
    LabelDialog dlg;
    ASSERT_TRUE(dlg.Create(kLabelDialog));
    dlg.ShowWindow(SW_SHOW);
    CWnd* plain = dlg.GetDlgItem(301);
    // Fresh, it paints as a plain label does.
    EXPECT_EQ(dlg.label.widget()->grab().toImage(), plain->widget()->grab().toImage());
    EXPECT_EQ(dlg.label.GetTextColor(), GetSysColor(COLOR_BTNTEXT));
    EXPECT_EQ(dlg.label.GetBkColor(), GetSysColor(COLOR_BTNFACE));
    // Counted with the label's own brush and font already made; each SetBkColor below has to
    // delete one brush for the one it makes.
    const int held = LiveGdiObjects();
    // The pages' verdicts: green, yellow, red; the whole label, text cells too, takes them.
    for (COLORREF verdict : {0x00FF00u, 0x00FFFFu, 0x0000FFu}) {
      dlg.label.SetBkColor(verdict);
      EXPECT_EQ(LiveGdiObjects(), held);  // one brush at a time
      const QImage img = dlg.label.widget()->grab().toImage();
      EXPECT_EQ(At(img, 0, 0), Rgb(verdict));
      EXPECT_EQ(At(img, img.width() - 1, img.height() - 1), Rgb(verdict));
      EXPECT_FALSE(Has(img, Rgb(GetSysColor(COLOR_BTNFACE)), 0, img.width()));
      EXPECT_TRUE(Has(img, 0, 0, img.width()));  // the black text
    }
    dlg.label.SetBkColor(static_cast<COLORREF>(-1));
    dlg.label.SetTextColor(RGB(0, 0, 255));
    QImage img = dlg.label.widget()->grab().toImage();
    EXPECT_EQ(At(img, 0, 0), Rgb(GetSysColor(COLOR_BTNFACE)));
    EXPECT_TRUE(Has(img, Rgb(RGB(0, 0, 255)), 0, img.width()));
    dlg.label.SetTextColor(static_cast<COLORREF>(-1));
    EXPECT_EQ(dlg.label.GetTextColor(), GetSysColor(COLOR_BTNTEXT));
    // With both colours back to the system's and no font set yet, the label must again match the
    // plain one pixel for pixel.
    EXPECT_EQ(dlg.label.widget()->grab().toImage(), plain->widget()->grab().toImage());
    // A font of its own.
    dlg.label.SetTextFont(L"Arial", 0, 30);
    // Arial is answered by a substitute family here, so the check relies on that font being
    // present.
    EXPECT_EQ(dlg.label.widget()->font().family(), QStringLiteral("Liberation Sans"));
    EXPECT_GE(QFontMetrics(dlg.label.widget()->font()).height(), 28);
    dlg.DestroyWindow();
  }
  EXPECT_EQ(LiveGdiObjects(), before);  // nothing left behind
}

namespace {

// Counts the paints of the bar.
class CountingProgress : public CListProgress {
 public:
  ~CountingProgress() override { Retire(); }
  int paints = 0;

 protected:
  // OnPaint is not virtual: the message map below is what brings the paint here. The base call
  // keeps the picture real.
  afx_msg void OnPaint() {
    ++paints;
    CListProgress::OnPaint();
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CountingProgress, CListProgress)
  ON_WM_PAINT()
END_MESSAGE_MAP()

class ProgressTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    ASSERT_TRUE(parent.Create(nullptr, L"bar", 0, CRect(0, 0, 240, 60), nullptr, 0));
    parent.ShowWindow(SW_SHOW);
    // From 10 to 210 is 200 pixels, so in the default range of 0 to 100 one position is two
    // pixels.
    ASSERT_TRUE(bar.Create(WS_CHILD | WS_VISIBLE, CRect(10, 10, 210, 40), &parent, 1));
    // Lets the first paints happen before a test reads the counter.
    ProcessEventsFor(20);
  }
  // Grabbing paints the widget too, so no test takes a shot between two readings of `paints` that
  // it compares.
  QImage Shot() { return bar.widget()->grab().toImage(); }
  CWnd parent;
  CountingProgress bar;
};

}  // namespace

TEST_F(ProgressTest, BarAndRestTakeTheirColours) {
  const QRgb barColour = Rgb(GetSysColor(COLOR_HIGHLIGHT)), backColour = Rgb(GetSysColor(COLOR_WINDOW));
  struct Case {
    int pos;
    // Position 25 gives 50; 150 would give 300 and fills the 200 there are; -10 gives no bar at
    // all.
    int edge;  // first pixel column of the rest
  } cases[] = {{0, 0}, {100, 200}, {50, 100}, {25, 50}, {150, 200}, {-10, 0}};
  for (const Case& c : cases) {
    bar.SetPos(c.pos);
    const QImage img = Shot();
    ASSERT_EQ(img.width(), 200);
    // At edge 0 there is no bar column to look at, and at 200 no column of the rest.
    if (c.edge > 0) {
      EXPECT_EQ(At(img, c.edge - 1, 15), barColour) << c.pos;
    }
    if (c.edge < 200) {
      EXPECT_EQ(At(img, c.edge, 15), backColour) << c.pos;
    }
    EXPECT_EQ(At(img, 0, 0), c.edge > 0 ? barColour : backColour) << c.pos;
  }
}

TEST_F(ProgressTest, RepaintsOnlyWhenTheBarWidthChanges) {
  // SetPos returns the position before the call, here the initial 0.
  EXPECT_EQ(bar.SetPos(50), 0);
  int paints = bar.paints;
  EXPECT_EQ(bar.SetPos(50), 50);
  EXPECT_EQ(bar.paints, paints);  // the same width
  bar.SetRange(0, 1000);
  bar.SetPos(500);
  EXPECT_EQ(bar.paints, paints);  // 500 of 1000 is the same 100 pixels
  bar.SetPos(501);
  EXPECT_EQ(bar.paints, paints);  // 100.2 pixels: still 100
  // 510 of 1000 is 102 pixels, the first change of width since 50 of 100.
  bar.SetPos(510);
  EXPECT_EQ(bar.paints, paints + 1);
  // After a resize the next position always repaints.
  bar.MoveWindow(10, 10, 180, 30);
  // Delivers the resize, which forgets the stored width, and any paint it causes before the count
  // is read again.
  ProcessEventsFor(10);
  paints = bar.paints;
  bar.SetPos(510);
  EXPECT_EQ(bar.paints, paints + 1);
  // Stepping.
  bar.SetRange(0, 100);
  EXPECT_EQ(bar.SetStep(10), 1);
  // The position is still 510 from above, now outside the range. Each call returns the one before
  // it: 510, then 520 after the step, then 20 after the offset.
  EXPECT_EQ(bar.StepIt(), 510);
  EXPECT_EQ(bar.OffsetPos(-500), 520);
  EXPECT_EQ(bar.SetPos(0), 20);
}

TEST_F(ProgressTest, AnEmptyOrInvertedRangePaintsNothing) {
  bar.SetPos(50);
  bar.SetRange(30, 30);
  const int paints = bar.paints;
  // The value is kept although nothing is painted, as the next call's return of 70 shows.
  EXPECT_EQ(bar.SetPos(70), 50);
  EXPECT_EQ(bar.SetPos(10), 70);
  EXPECT_EQ(bar.paints, paints);
  bar.SetRange(100, 0);
  // In the inverted range this works out to 0.8 of the width, so SetPos does ask for a repaint;
  // OnPaint then returns before filling anything.
  bar.SetPos(20);
  const QImage img = Shot();
  EXPECT_FALSE(Has(img, Rgb(GetSysColor(COLOR_HIGHLIGHT)), 0, img.width()));
  EXPECT_FALSE(Has(img, Rgb(GetSysColor(COLOR_WINDOW)), 0, img.width()));
  // Never created, so it has no window to draw in.
  CListProgress unmade;
  EXPECT_EQ(unmade.SetPos(5), -1);
}

TEST_F(ProgressTest, TheCaptionSplitsItsColoursAtTheBarsEdge) {
  const COLORREF barColour = RGB(0, 0, 160), backColour = RGB(255, 255, 255);
  const COLORREF barText = RGB(255, 255, 0), backText = RGB(200, 0, 0);
  bar.SetBarColor(barColour);
  bar.SetBackColor(backColour);
  bar.SetBarTextColor(barText);
  bar.SetBackTextColor(backText);
  // Wide enough to reach across the middle, where position 50 puts the edge at column 100.
  bar.SetCaption(L"MMMMMMMMMMMMMMMM");
  bar.SetPos(50);
  QImage img = Shot();
  // Left of the edge only bar-side colours, right of it only rest-side colours; the caption
  // crosses the edge, so both text colours show.
  EXPECT_TRUE(Has(img, Rgb(barText), 0, 100));
  EXPECT_FALSE(Has(img, Rgb(backText), 0, 100));
  EXPECT_FALSE(Has(img, Rgb(backColour), 0, 100));
  EXPECT_TRUE(Has(img, Rgb(backText), 100, 200));
  EXPECT_FALSE(Has(img, Rgb(barText), 100, 200));
  EXPECT_FALSE(Has(img, Rgb(barColour), 100, 200));
  // Hidden caption.
  bar.SetShowText(FALSE);
  img = Shot();
  // With the caption hidden, neither text colour may be left on either side of the edge.
  EXPECT_FALSE(Has(img, Rgb(barText), 0, 200));
  EXPECT_FALSE(Has(img, Rgb(backText), 0, 200));
}
