// A static label with its own text colour, background colour and font.
#pragma once

#include "platform/afxwin.h"

class CColorStatic : public CStatic {
 public:
  CColorStatic();
  ~CColorStatic() override;

  // -1 (all bits set) stands for the system colour (button text, button face).
  void SetTextColor(COLORREF color);
  COLORREF GetTextColor() const { return m_crText; }
  void SetBkColor(COLORREF color);
  COLORREF GetBkColor() const { return m_crBk; }
  void SetTextFont(LPCWSTR faceName, int width, int height);

 protected:
  afx_msg HBRUSH CtlColor(CDC* pDC, UINT nCtlColor);
  afx_msg void OnDestroy();

  COLORREF m_crText;
  COLORREF m_crBk;
  CBrush m_brBk;
  CFont m_font;

  DECLARE_MESSAGE_MAP()
};
