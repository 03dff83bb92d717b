#include "controls/ColorStatic.h"

BEGIN_MESSAGE_MAP(CColorStatic, CStatic)
  ON_WM_CTLCOLOR_REFLECT()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CColorStatic::CColorStatic() : m_crText(GetSysColor(COLOR_BTNTEXT)), m_crBk(GetSysColor(COLOR_BTNFACE)) {
  m_brBk.CreateSolidBrush(m_crBk);
  // Made here but given to the window only by SetTextFont: the label keeps the dialog's font.
  m_font.CreateFont(10, 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Courier");
}

CColorStatic::~CColorStatic() {
  m_brBk.DeleteObject();
  m_font.DeleteObject();
}

// The colours are changed on the user-interface thread, where the label paints with them: the
// pages set them from their port threads too.
void CColorStatic::SetTextColor(COLORREF color) {
  OnUi([&] {
    m_crText = color == static_cast<COLORREF>(-1) ? GetSysColor(COLOR_BTNTEXT) : color;
    if (m_hWnd) Invalidate(TRUE);
  });
}

void CColorStatic::SetBkColor(COLORREF color) {
  OnUi([&] {
    m_crBk = color == static_cast<COLORREF>(-1) ? GetSysColor(COLOR_BTNFACE) : color;
    m_brBk.DeleteObject();
    m_brBk.CreateSolidBrush(m_crBk);
    if (m_hWnd) Invalidate(TRUE);
  });
}

void CColorStatic::SetTextFont(LPCWSTR faceName, int width, int height) {
  OnUi([&] {
    m_font.DeleteObject();
    if (m_font.CreateFont(height, width, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, faceName))
      SetFont(&m_font);
    else
      SetFont(nullptr);
    if (m_hWnd) Invalidate(TRUE);
  });
}

HBRUSH CColorStatic::CtlColor(CDC* pDC, UINT) {
  pDC->SetTextColor(m_crText);
  pDC->SetBkColor(m_crBk);
  return static_cast<HBRUSH>(m_brBk);
}

void CColorStatic::OnDestroy() {
  CStatic::OnDestroy();
  m_brBk.DeleteObject();
}
