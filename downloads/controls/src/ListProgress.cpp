/*
 * Draws a two-coloured bar from a position and a range. SetPos turns the position into a pixel
 * width and repaints only when that width differs from the last one; OnPaint works the width out
 * afresh. The range and colour setters merely store values, which show at the next paint.
 */
#include "controls/ListProgress.h"

#include <cmath>

BEGIN_MESSAGE_MAP(CListProgress, CProgressCtrl)
  ON_WM_ERASEBKGND()
  ON_WM_PAINT()
  ON_WM_SIZE()
  ON_WM_RBUTTONDOWN()
END_MESSAGE_MAP()

CListProgress::CListProgress()
    : m_colBar(GetSysColor(COLOR_HIGHLIGHT)),
      m_colBack(GetSysColor(COLOR_WINDOW)),
      m_colBackText(GetSysColor(COLOR_HIGHLIGHT)),
      m_colBarText(GetSysColor(COLOR_WINDOW)) {}

// Callers rule out an empty range first, as it would divide by zero. Position 25 of 0 to 100 in
// 200 pixels gives 50.
int CListProgress::BarWidth(int clientWidth) const {
  const double fraction = static_cast<double>(m_nPos - m_nMin) / static_cast<double>(m_nMax - m_nMin);
  // A position far outside the range still gives a width that fits an int.
  const double width = std::clamp(std::trunc(clientWidth * fraction), -1e9, 1e9);
  return static_cast<int>(width);
}

int CListProgress::SetPos(int nPos) {
  // Without a window the new position is not stored either.
  if (!m_hWnd) return -1;
  const int previous = m_nPos;
  m_nPos = nPos;
  // An empty range (lower equal to upper) has no bar width: the value is kept, nothing redrawn.
  if (m_nMax == m_nMin) return previous;
  CRect rc;
  GetClientRect(rc);
  const int width = BarWidth(rc.Width());
  if (width != m_nBarWidth) {
    m_nBarWidth = width;
    Invalidate(TRUE);
    // Paints at once, so the bar moves even while the caller is too busy to handle messages.
    UpdateWindow();
  }
  return previous;
}

int CListProgress::OffsetPos(int nPos) { return SetPos(m_nPos + nPos); }

int CListProgress::StepIt() { return SetPos(m_nPos + m_nStepSize); }

int CListProgress::SetStep(int nStep) {
  const int previous = m_nStepSize;
  m_nStepSize = nStep;
  return previous;
}

void CListProgress::SetRange(int nLower, int nUpper) {
  m_nMin = nLower;
  m_nMax = nUpper;
}

void CListProgress::SetShowText(BOOL bShow) {
  if (m_hWnd && bShow != m_bShowText) Invalidate();
  m_bShowText = bShow;
}

void CListProgress::SetCaption(const CString& text) {
  m_strText = text;
  if (m_hWnd) Invalidate();
}

// Claims the erasing as done: OnPaint fills bar and rest itself, and an erase before it would
// flicker.
BOOL CListProgress::OnEraseBkgnd(CDC*) { return TRUE; }

void CListProgress::OnPaint() {
  CPaintDC dc(this);
  if (m_nMin >= m_nMax) return;
  CRect rc;
  GetClientRect(rc);
  CRect bar = rc;
  bar.right = rc.left + BarWidth(rc.Width());
  CRect rest = rc;
  rest.left = bar.right;
  dc.FillSolidRect(bar, m_colBar);
  dc.FillSolidRect(rest, m_colBack);
  if (!m_bShowText) return;
  CString text;
  if (!m_strText.IsEmpty()) text.Format(L"%s ", m_strText.GetString());
  dc.SetBkMode(TRANSPARENT);
  CRgn rgn;
  rgn.CreateRectRgnIndirect(bar);
  // The same caption is drawn twice in the same place, each time clipped to one side of the edge,
  // so a letter crossing the edge changes colour inside itself.
  dc.SelectClipRgn(&rgn);
  dc.SetTextColor(m_colBarText);
  dc.DrawText(text, rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  // The device context keeps its own copy of the clip region, so this one can be deleted and made
  // again.
  rgn.DeleteObject();
  rgn.CreateRectRgnIndirect(rest);
  dc.SelectClipRgn(&rgn);
  dc.SetTextColor(m_colBackText);
  dc.DrawText(text, rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void CListProgress::OnSize(UINT nType, int cx, int cy) {
  CProgressCtrl::OnSize(nType, cx, cy);
  // No position inside the range gives -1, so the next SetPos there repaints even if its width
  // equals the old one.
  m_nBarWidth = -1;
}

void CListProgress::OnRButtonDown(UINT nFlags, CPoint point) { CProgressCtrl::OnRButtonDown(nFlags, point); }
