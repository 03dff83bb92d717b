// A progress bar that paints itself: the bar in one colour, the rest in another, and a caption
// centred over both that changes colour where the bar's edge crosses it.
#pragma once

#include "platform/afxwin.h"

class CListProgress : public CProgressCtrl {
 public:
  CListProgress();

  int SetPos(int nPos);
  int OffsetPos(int nPos);
  int StepIt();
  int SetStep(int nStep);
  void SetRange(int nLower, int nUpper);
  void SetShowText(BOOL bShow);
  // The owner's caption (drawn followed by one blank); SetCaption also repaints.
  void SetCaption(const CString& text);
  CString m_strText;

  void SetBarColor(COLORREF color) { m_colBar = color; }
  COLORREF GetBarColor() const { return m_colBar; }
  void SetBackColor(COLORREF color) { m_colBack = color; }
  COLORREF GetBackColor() const { return m_colBack; }
  void SetBackTextColor(COLORREF color) { m_colBackText = color; }
  COLORREF GetBackTextColor() const { return m_colBackText; }
  void SetBarTextColor(COLORREF color) { m_colBarText = color; }
  COLORREF GetBarTextColor() const { return m_colBarText; }

 protected:
  afx_msg BOOL OnEraseBkgnd(CDC* pDC);
  afx_msg void OnPaint();
  afx_msg void OnSize(UINT nType, int cx, int cy);
  afx_msg void OnRButtonDown(UINT nFlags, CPoint point);
  // The bar's width in pixels for a client width.
  int BarWidth(int clientWidth) const;

  int m_nPos = 0;
  int m_nStepSize = 1;
  int m_nMax = 100;
  int m_nMin = 0;
  BOOL m_bShowText = TRUE;
  int m_nBarWidth = -1;
  COLORREF m_colBar;
  COLORREF m_colBack;
  COLORREF m_colBackText;
  COLORREF m_colBarText;

  DECLARE_MESSAGE_MAP()
};
