// The MFC window classes the suite's programs are written with, over Qt 6 Widgets.
//
// A CWnd is a platform::MessageTarget: its handle works with SendMessage and PostMessage from
// any thread. Messages, timers and every call on a window or control run on the user-interface
// thread (the thread of the QApplication); a call from another thread is carried there, and a
// SendMessage or a control call waits for it (released with 0 when the window goes away first).
//
// Dialog resources are code (platform/dialogres.h): size and places in dialog units, which turn
// into pixels through the dialog font's base units as on Windows.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/cstring.h"
#include "platform/message.h"
#include "platform/services.h"
#include "platform/wintypes.h"

class QWidget;
class QPainter;
class QTimer;
class CWnd;
class CDC;
class CFont;
class CBrush;
class CDataExchange;

#define afx_msg
#define PASCAL
#define AFXAPI
#ifndef CALLBACK
#define CALLBACK
#endif
#ifndef WINAPI
#define WINAPI
#endif

typedef HANDLE HINSTANCE;
typedef HANDLE HMODULE;
typedef HANDLE HMENU;
typedef void* HGDIOBJ;

namespace platform::ui {
struct GdiObject;
struct BrushData;
struct FontData;
struct RegionData;
struct IconData;
}  // namespace platform::ui
typedef platform::ui::BrushData* HBRUSH;
typedef platform::ui::FontData* HFONT;
typedef platform::ui::RegionData* HRGN;
typedef platform::ui::IconData* HICON;
typedef HICON HCURSOR;
typedef CDC* HDC;

// ---------------------------------------------------------------------------------------------
// Geometry

struct POINT {
  LONG x;
  LONG y;
};
struct SIZE {
  LONG cx;
  LONG cy;
};
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
typedef POINT* LPPOINT;
typedef RECT* LPRECT;
typedef const RECT* LPCRECT;

class CPoint : public POINT {
 public:
  CPoint() { x = 0; y = 0; }
  CPoint(int ix, int iy) { x = ix; y = iy; }
  CPoint(POINT p) { x = p.x; y = p.y; }  // NOLINT
};

class CSize : public SIZE {
 public:
  CSize() { cx = 0; cy = 0; }
  CSize(int w, int h) { cx = w; cy = h; }
};

class CRect : public RECT {
 public:
  CRect() { SetRect(0, 0, 0, 0); }
  CRect(int l, int t, int r, int b) { SetRect(l, t, r, b); }
  CRect(const RECT& r) { SetRect(r.left, r.top, r.right, r.bottom); }  // NOLINT
  CRect(LPCRECT r) { SetRect(r->left, r->top, r->right, r->bottom); }  // NOLINT
  CRect(POINT p, SIZE s) { SetRect(p.x, p.y, p.x + s.cx, p.y + s.cy); }
  void SetRect(int l, int t, int r, int b) { left = l; top = t; right = r; bottom = b; }
  void SetRectEmpty() { SetRect(0, 0, 0, 0); }
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  CSize Size() const { return CSize(Width(), Height()); }
  CPoint TopLeft() const { return CPoint(left, top); }
  CPoint BottomRight() const { return CPoint(right, bottom); }
  CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
  bool IsRectEmpty() const { return right <= left || bottom <= top; }
  bool PtInRect(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  void OffsetRect(int dx, int dy) { left += dx; right += dx; top += dy; bottom += dy; }
  void InflateRect(int dx, int dy) { left -= dx; right += dx; top -= dy; bottom += dy; }
  void DeflateRect(int dx, int dy) { InflateRect(-dx, -dy); }
  void DeflateRect(int l, int t, int r, int b) { left += l; top += t; right -= r; bottom -= b; }
  void NormalizeRect() {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
  }
  operator LPRECT() { return this; }         // NOLINT
  operator LPCRECT() const { return this; }  // NOLINT
  bool operator==(const RECT& r) const {
    return left == r.left && top == r.top && right == r.right && bottom == r.bottom;
  }
};

// ---------------------------------------------------------------------------------------------
// Styles, notifications and other constants

#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_MINIMIZE 0x20000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CLIPSIBLINGS 0x04000000u
#define WS_CLIPCHILDREN 0x02000000u
#define WS_MAXIMIZE 0x01000000u
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_DLGFRAME 0x00400000u
#define WS_VSCROLL 0x00200000u
#define WS_HSCROLL 0x00100000u
#define WS_SYSMENU 0x00080000u
#define WS_THICKFRAME 0x00040000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define WS_MINIMIZEBOX 0x00020000u
#define WS_MAXIMIZEBOX 0x00010000u
#define WS_EX_CLIENTEDGE 0x00000200u
#define WS_EX_STATICEDGE 0x00020000u
#define WS_EX_APPWINDOW 0x00040000u

#define DS_SETFONT 0x40u
#define DS_MODALFRAME 0x80u
#define DS_FIXEDSYS 0x0008u
#define DS_CONTROL 0x0400u
#define DS_CENTER 0x0800u
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)

#define BS_PUSHBUTTON 0x0u
#define BS_DEFPUSHBUTTON 0x1u
#define BS_CHECKBOX 0x2u
#define BS_AUTOCHECKBOX 0x3u
#define BS_RADIOBUTTON 0x4u
#define BS_GROUPBOX 0x7u
#define BS_AUTORADIOBUTTON 0x9u
#define BS_TYPEMASK 0xFu
#define BS_MULTILINE 0x2000u

#define SS_LEFT 0x0u
#define SS_CENTER 0x1u
#define SS_RIGHT 0x2u
#define SS_ICON 0x3u
#define SS_LEFTNOWORDWRAP 0xCu
#define SS_TYPEMASK 0x1Fu
#define SS_NOPREFIX 0x80u
#define SS_NOTIFY 0x100u
#define SS_CENTERIMAGE 0x200u
#define SS_SUNKEN 0x1000u

#define ES_LEFT 0x0u
#define ES_CENTER 0x1u
#define ES_RIGHT 0x2u
#define ES_MULTILINE 0x4u
#define ES_AUTOVSCROLL 0x40u
#define ES_AUTOHSCROLL 0x80u
#define ES_READONLY 0x800u
#define ES_WANTRETURN 0x1000u
#define ES_NUMBER 0x2000u

#define CBS_SIMPLE 0x1u
#define CBS_DROPDOWN 0x2u
#define CBS_DROPDOWNLIST 0x3u
#define CBS_SORT 0x100u
#define CBS_HASSTRINGS 0x200u

#define LVS_ICON 0x0u
#define LVS_REPORT 0x1u
#define LVS_SINGLESEL 0x4u
#define LVS_SHOWSELALWAYS 0x8u
#define LVS_NOSORTHEADER 0x8000u
#define LVS_EX_GRIDLINES 0x1u
#define LVS_EX_CHECKBOXES 0x4u
#define LVS_EX_FULLROWSELECT 0x20u
#define LVCFMT_LEFT 0x0
#define LVCFMT_RIGHT 0x1
#define LVCFMT_CENTER 0x2
#define LVIS_FOCUSED 0x1u
#define LVIS_SELECTED 0x2u
#define LVIS_STATEIMAGEMASK 0xF000u
#define LVNI_ALL 0x0
#define LVNI_FOCUSED 0x1
#define LVNI_SELECTED 0x2

#define PBS_SMOOTH 0x1u
#define PBS_VERTICAL 0x4u

#define TCS_TABS 0x0u

#define BN_CLICKED 0
#define BN_DOUBLECLICKED 5
#define CBN_SELCHANGE 1
#define CBN_DBLCLK 2
#define CBN_SETFOCUS 3
#define CBN_KILLFOCUS 4
#define CBN_EDITCHANGE 5
#define CBN_DROPDOWN 7
#define CBN_CLOSEUP 8
#define EN_CHANGE 0x0300
#define STN_CLICKED 0
#define NM_CLICK (0u - 2u)
#define NM_DBLCLK (0u - 3u)
#define NM_RCLICK (0u - 5u)
#define LVN_ITEMCHANGED (0u - 101u)
#define TCN_SELCHANGE (0u - 551u)
#define TCN_SELCHANGING (0u - 552u)

#define BST_UNCHECKED 0
#define BST_CHECKED 1
#define BST_INDETERMINATE 2

#define CB_ERR (-1)
#define LB_ERR (-1)

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWNA 8
#define SW_RESTORE 9

#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2

#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SWP_NOZORDER 0x0004u
#define SWP_NOREDRAW 0x0008u
#define SWP_NOACTIVATE 0x0010u
#define SWP_SHOWWINDOW 0x0040u
#define SWP_HIDEWINDOW 0x0080u

#define SC_CLOSE 0xF060u
#define IDM_ABOUTBOX 0x0010u
#define IDC_STATIC (-1)

#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_SHOWWINDOW 0x0018
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_CTLCOLORMSGBOX 0x0132
#define WM_CTLCOLOREDIT 0x0133
#define WM_CTLCOLORLISTBOX 0x0134
#define WM_CTLCOLORBTN 0x0135
#define WM_CTLCOLORDLG 0x0136
#define WM_CTLCOLORSCROLLBAR 0x0137
#define WM_NCDESTROY 0x0082
#define WM_REFLECT_BASE 0xBC00
#define WM_APP 0x8000

#define CTLCOLOR_MSGBOX 0
#define CTLCOLOR_EDIT 1
#define CTLCOLOR_LISTBOX 2
#define CTLCOLOR_BTN 3
#define CTLCOLOR_DLG 4
#define CTLCOLOR_SCROLLBAR 5
#define CTLCOLOR_STATIC 6

#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_APPWORKSPACE 12
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_3DFACE COLOR_BTNFACE
#define COLOR_BTNSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_3DDKSHADOW 21
#define COLOR_3DLIGHT 22
#define COLOR_INFOTEXT 23
#define COLOR_INFOBK 24

#define TRANSPARENT 1
#define OPAQUE 2

#define DT_TOP 0x0u
#define DT_LEFT 0x0u
#define DT_CENTER 0x1u
#define DT_RIGHT 0x2u
#define DT_VCENTER 0x4u
#define DT_BOTTOM 0x8u
#define DT_WORDBREAK 0x10u
#define DT_SINGLELINE 0x20u
#define DT_EXPANDTABS 0x40u
#define DT_NOCLIP 0x100u
#define DT_CALCRECT 0x400u
#define DT_NOPREFIX 0x800u
#define DT_END_ELLIPSIS 0x8000u

#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_EXTRALIGHT 200
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_REGULAR 400
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_DEMIBOLD 600
#define FW_BOLD 700
#define FW_EXTRABOLD 800
#define FW_HEAVY 900
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define GB2312_CHARSET 134
#define OUT_DEFAULT_PRECIS 0
#define OUT_STRING_PRECIS 1
#define OUT_CHARACTER_PRECIS 2
#define OUT_STROKE_PRECIS 3
#define OUT_TT_PRECIS 4
#define CLIP_DEFAULT_PRECIS 0
#define CLIP_CHARACTER_PRECIS 1
#define CLIP_STROKE_PRECIS 2
#define DEFAULT_QUALITY 0
#define DRAFT_QUALITY 1
#define PROOF_QUALITY 2
#define NONANTIALIASED_QUALITY 3
#define ANTIALIASED_QUALITY 4
#define CLEARTYPE_QUALITY 5
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30
#define FF_SCRIPT 0x40
#define FF_DECORATIVE 0x50
#define LF_FACESIZE 32

#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_BRUSH 0
#define BLACK_BRUSH 4

#define NULLREGION 1
#define SIMPLEREGION 2
#define ERROR 0

#define HELPINFO_WINDOW 0x0001
#define ICC_WIN95_CLASSES 0x000000FFu
#define AFX_RESTART_MANAGER_SUPPORT_RESTART 0x01u
#define USER_TIMER_MINIMUM 10u

#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>(MAKELONG(l, h))))
#define MAKELPARAM(l, h) (static_cast<LPARAM>(static_cast<DWORD>(MAKELONG(l, h))))

#define MAKEINTRESOURCE(i) (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))

struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
typedef NMHDR* LPNMHDR;

struct HELPINFO {
  UINT cbSize;
  int iContextType;
  int iCtrlId;
  HANDLE hItemHandle;
  DWORD_PTR dwContextId;
  POINT MousePos;
};
typedef HELPINFO* LPHELPINFO;

struct CREATESTRUCT {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};
typedef CREATESTRUCT* LPCREATESTRUCT;

struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};

struct LOGFONT {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
};
typedef LOGFONT LOGFONTW;
typedef LOGFONT* LPLOGFONT;

// ---------------------------------------------------------------------------------------------
// Colours and GDI objects

// The system colours of the classic Windows scheme the programs were drawn for.
COLORREF GetSysColor(int index);
HBRUSH GetSysColorBrush(int index);
HGDIOBJ GetStockObject(int index);
BOOL DeleteObject(HGDIOBJ object);

namespace platform::ui {
// The number of fonts, brushes and regions alive (not counting stock objects), so tests can see
// that nothing is left behind.
int LiveGdiObjects();
}  // namespace platform::ui

class CGdiObject {
 public:
  CGdiObject() = default;
  virtual ~CGdiObject();
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;
  HGDIOBJ m_hObject = nullptr;
  HGDIOBJ GetSafeHandle() const { return m_hObject; }
  BOOL DeleteObject();
  // Takes over a handle (the object deletes it later).
  BOOL Attach(HGDIOBJ object);
  HGDIOBJ Detach();
};

class CBrush : public CGdiObject {
 public:
  CBrush() = default;
  explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
  BOOL CreateSolidBrush(COLORREF color);
  BOOL CreateSysColorBrush(int index) { return CreateSolidBrush(GetSysColor(index)); }
  operator HBRUSH() const { return static_cast<HBRUSH>(m_hObject); }  // NOLINT
  // The colour of a brush handle; false for a null or hollow brush.
  static bool ColorOf(HBRUSH brush, COLORREF* color);
};

class CFont : public CGdiObject {
 public:
  BOOL CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                  BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision,
                  BYTE clipPrecision, BYTE quality, BYTE pitchAndFamily, LPCWSTR faceName);
  BOOL CreateFontIndirect(const LOGFONT* logFont);
  // A font of the given size in tenths of a point, at 96 dots per inch.
  BOOL CreatePointFont(int pointSize10, LPCWSTR faceName);
  int GetLogFont(LOGFONT* logFont) const;
  operator HFONT() const { return static_cast<HFONT>(m_hObject); }  // NOLINT
};

class CRgn : public CGdiObject {
 public:
  BOOL CreateRectRgn(int l, int t, int r, int b);
  BOOL CreateRectRgnIndirect(LPCRECT rect) {
    return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
  }
  operator HRGN() const { return static_cast<HRGN>(m_hObject); }  // NOLINT
};

// A device context. A CPaintDC draws on its window during WM_PAINT; the context handed to
// WM_CTLCOLOR handlers only carries the colours and mode that the control then paints with.
class CDC {
 public:
  CDC();
  virtual ~CDC();
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  HDC GetSafeHdc() { return this; }
  COLORREF SetTextColor(COLORREF color);
  COLORREF GetTextColor() const { return text_color_; }
  COLORREF SetBkColor(COLORREF color);
  COLORREF GetBkColor() const { return bk_color_; }
  int SetBkMode(int mode);
  int GetBkMode() const { return bk_mode_; }
  CFont* SelectObject(CFont* font);
  CBrush* SelectObject(CBrush* brush);
  int SelectClipRgn(CRgn* region);
  int IntersectClipRect(int l, int t, int r, int b);
  int IntersectClipRect(LPCRECT rect) {
    return IntersectClipRect(rect->left, rect->top, rect->right, rect->bottom);
  }
  void FillSolidRect(LPCRECT rect, COLORREF color);
  void FillSolidRect(int x, int y, int cx, int cy, COLORREF color);
  void FillRect(LPCRECT rect, CBrush* brush);
  int DrawText(const CString& text, LPRECT rect, UINT format);
  int DrawText(LPCWSTR text, int count, LPRECT rect, UINT format);
  BOOL TextOut(int x, int y, const CString& text);
  CSize GetTextExtent(const CString& text) const;
  BOOL DrawIcon(int x, int y, HICON icon);
  BOOL DrawIcon(POINT p, HICON icon) { return DrawIcon(p.x, p.y, icon); }

  // Layer side: the painter this context draws with (null for an attribute-only context).
  QPainter* painter() const { return painter_; }

 protected:
  void BindPainter(QPainter* painter, QWidget* widget);
  QPainter* painter_ = nullptr;
  QWidget* widget_ = nullptr;
  COLORREF text_color_;
  COLORREF bk_color_;
  int bk_mode_ = OPAQUE;
  CFont* font_ = nullptr;
  CBrush* brush_ = nullptr;
};

class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* window);
  ~CPaintDC() override;

 private:
  std::unique_ptr<QPainter> own_;
};

// What a main dialog paints while it is minimized: its 32x32 icon in the middle of the client
// area.
void PaintIconicWindow(CWnd* window, HICON icon);

// ---------------------------------------------------------------------------------------------
// Message maps

struct AFX_MSGMAP_ENTRY {
  UINT message;  // 0 ends the table
  UINT code;     // notification code for WM_COMMAND and WM_NOTIFY
  UINT id;       // control id range for WM_COMMAND and WM_NOTIFY
  UINT lastId;
  // Handles the message; false lets the search go on (a reflected handler that declined).
  bool (*handler)(CWnd* self, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                          \
 protected:                                            \
  static const AFX_MSGMAP* GetThisMessageMap();        \
  virtual const AFX_MSGMAP* GetMessageMap() const;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                          \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }     \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                     \
    using ThisClass [[maybe_unused]] = theClass;                                        \
    typedef baseClass TheBaseClass;                                                     \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {
#define END_MESSAGE_MAP()                                                               \
  {0, 0, 0, 0, nullptr}                                                                 \
  }                                                                                     \
  ;                                                                                     \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, _messageEntries}; \
  return &messageMap;                                                                   \
  }

#define PLATFORM_UI_ENTRY(msg, code, id, last, body)                                       \
  {static_cast<UINT>(msg), static_cast<UINT>(code), static_cast<UINT>(id),                 \
   static_cast<UINT>(last),                                                                \
   [](CWnd* w_, UINT m_, WPARAM wp_, LPARAM lp_, LRESULT* r_) -> bool {                    \
     ThisClass* self_ = static_cast<ThisClass*>(w_);                                       \
     (void)self_; (void)m_; (void)wp_; (void)lp_; (void)r_;                                \
     body                                                                                  \
   }},

#define ON_WM_CREATE() \
  PLATFORM_UI_ENTRY(WM_CREATE, 0, 0, 0, *r_ = self_->OnCreate(reinterpret_cast<LPCREATESTRUCT>(lp_)); return true;)
#define ON_WM_DESTROY() PLATFORM_UI_ENTRY(WM_DESTROY, 0, 0, 0, self_->OnDestroy(); return true;)
#define ON_WM_CLOSE() PLATFORM_UI_ENTRY(WM_CLOSE, 0, 0, 0, self_->OnClose(); return true;)
#define ON_WM_PAINT() PLATFORM_UI_ENTRY(WM_PAINT, 0, 0, 0, self_->OnPaint(); return true;)
#define ON_WM_ERASEBKGND() \
  PLATFORM_UI_ENTRY(WM_ERASEBKGND, 0, 0, 0, *r_ = self_->OnEraseBkgnd(reinterpret_cast<CDC*>(wp_)); return true;)
#define ON_WM_SIZE() \
  PLATFORM_UI_ENTRY(WM_SIZE, 0, 0, 0, self_->OnSize(static_cast<UINT>(wp_), LOWORD(lp_), HIWORD(lp_)); return true;)
#define ON_WM_TIMER() \
  PLATFORM_UI_ENTRY(WM_TIMER, 0, 0, 0, self_->OnTimer(static_cast<UINT_PTR>(wp_)); return true;)
#define ON_WM_SYSCOMMAND() \
  PLATFORM_UI_ENTRY(WM_SYSCOMMAND, 0, 0, 0, self_->OnSysCommand(static_cast<UINT>(wp_), lp_); return true;)
#define ON_WM_QUERYDRAGICON() \
  PLATFORM_UI_ENTRY(WM_QUERYDRAGICON, 0, 0, 0, *r_ = reinterpret_cast<LRESULT>(self_->OnQueryDragIcon()); return true;)
#define ON_WM_HELPINFO() \
  PLATFORM_UI_ENTRY(WM_HELP, 0, 0, 0, *r_ = self_->OnHelpInfo(reinterpret_cast<HELPINFO*>(lp_)); return true;)
#define ON_WM_RBUTTONDOWN() \
  PLATFORM_UI_ENTRY(WM_RBUTTONDOWN, 0, 0, 0, self_->OnRButtonDown(static_cast<UINT>(wp_), CPoint(static_cast<short>(LOWORD(lp_)), static_cast<short>(HIWORD(lp_)))); return true;)
#define ON_WM_LBUTTONDOWN() \
  PLATFORM_UI_ENTRY(WM_LBUTTONDOWN, 0, 0, 0, self_->OnLButtonDown(static_cast<UINT>(wp_), CPoint(static_cast<short>(LOWORD(lp_)), static_cast<short>(HIWORD(lp_)))); return true;)
#define ON_WM_CTLCOLOR()                                                                     \
  PLATFORM_UI_ENTRY(WM_CTLCOLOR, 0, 0, 0,                                                    \
                    *r_ = reinterpret_cast<LRESULT>(self_->OnCtlColor(                       \
                        reinterpret_cast<CDC*>(wp_), CWnd::FromHandle(reinterpret_cast<HWND>(lp_)), \
                        m_ - WM_CTLCOLORMSGBOX));                                            \
                    return true;)
#define ON_WM_CTLCOLOR_REFLECT()                                                             \
  PLATFORM_UI_ENTRY(WM_REFLECT_BASE + WM_CTLCOLOR, 0, 0, 0,                                  \
                    HBRUSH b_ = self_->CtlColor(reinterpret_cast<CDC*>(wp_), static_cast<UINT>(lp_)); \
                    if (!b_) return false; *r_ = reinterpret_cast<LRESULT>(b_); return true;)
#define ON_MESSAGE(message, memberFxn) \
  PLATFORM_UI_ENTRY(message, 0, 0, 0, *r_ = (self_->*(memberFxn))(wp_, lp_); return true;)
#define ON_COMMAND(id, memberFxn) \
  PLATFORM_UI_ENTRY(WM_COMMAND, 0, id, id, (self_->*(memberFxn))(); return true;)
#define ON_CONTROL(code, id, memberFxn) \
  PLATFORM_UI_ENTRY(WM_COMMAND, code, id, id, (self_->*(memberFxn))(); return true;)
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_CBN_DROPDOWN(id, memberFxn) ON_CONTROL(CBN_DROPDOWN, id, memberFxn)
#define ON_CBN_CLOSEUP(id, memberFxn) ON_CONTROL(CBN_CLOSEUP, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_STN_CLICKED(id, memberFxn) ON_CONTROL(STN_CLICKED, id, memberFxn)
#define ON_NOTIFY(code, id, memberFxn) \
  PLATFORM_UI_ENTRY(WM_NOTIFY, code, id, id, (self_->*(memberFxn))(reinterpret_cast<NMHDR*>(lp_), r_); return true;)

// ---------------------------------------------------------------------------------------------
// Windows

class CWnd : public platform::MessageTarget {
 public:
  CWnd();
  ~CWnd() override;

  HWND m_hWnd = nullptr;  // set while the window exists
  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }  // NOLINT
  // The window of a handle, or null when the handle names no window of this process.
  static CWnd* FromHandle(HWND window);
  static CWnd* FromHandlePermanent(HWND window) { return FromHandle(window); }

  // Creates a child window of a registered class kind ("Button", "Static", "Edit",
  // "ComboBox", "SysListView32", "msctls_progress32", "SysTabControl32") or a plain one.
  virtual BOOL Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect,
                      CWnd* parent, UINT id, void* context = nullptr);
  virtual BOOL DestroyWindow();
  virtual void PostNcDestroy() {}

  // Messages (members of the window; the global SendMessage/PostMessage take a handle).
  LRESULT SendMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);
  BOOL PostMessage(UINT message, WPARAM wparam = 0, LPARAM lparam = 0);
  virtual LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam);
  virtual BOOL OnWndMsg(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wparam, LPARAM lparam);
  // Sends WM_COMMAND with a notification code from this control to its parent.
  void NotifyParent(UINT code);
  void NotifyParentNm(UINT code);

  // Window state.
  void SetWindowText(LPCWSTR text);
  void GetWindowText(CString& text) const;
  int GetWindowText(LPWSTR buffer, int maxCount) const;
  int GetWindowTextLength() const;
  BOOL ShowWindow(int command);
  BOOL IsWindowVisible() const;
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const;
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
  void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
  // Moves, sizes, shows or hides by the SWP_ flags (the z-order is left as it is).
  BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
  void GetClientRect(LPRECT rect) const;
  void GetWindowRect(LPRECT rect) const;
  void ScreenToClient(LPRECT rect) const;
  void ClientToScreen(LPRECT rect) const;
  void Invalidate(BOOL erase = TRUE);
  void InvalidateRect(LPCRECT rect, BOOL erase = TRUE);
  void UpdateWindow();
  void SetRedraw(BOOL redraw = TRUE);
  void SetFont(CFont* font, BOOL redraw = TRUE);
  CFont* GetFont() const { return font_; }
  HICON SetIcon(HICON icon, BOOL bigIcon);
  HICON GetIcon(BOOL bigIcon) const { return bigIcon ? big_icon_ : small_icon_; }
  BOOL IsIconic() const;
  BOOL IsZoomed() const;
  DWORD GetStyle() const;
  int GetDlgCtrlID() const { return id_; }
  CWnd* GetParent() const;
  CWnd* GetDlgItem(int id) const;
  void SetDlgItemText(int id, LPCWSTR text);
  int GetDlgItemText(int id, CString& text) const;
  void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE);
  // The number in the control's text; *translated is FALSE when the text is not a number.
  UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const;
  CWnd* SetFocus();
  static CWnd* GetFocus();
  void CenterWindow(CWnd* alternateOwner = nullptr);
  BOOL SetForegroundWindow();

  UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs, void* timerProc);
  BOOL KillTimer(UINT_PTR id);

  int MessageBox(LPCWSTR text, LPCWSTR caption = nullptr, UINT type = MB_OK);

  BOOL UpdateData(BOOL saveAndValidate = TRUE);
  virtual void DoDataExchange(CDataExchange* dx);

  // Attaches this object to the dialog's control `id` (the data exchange's DDX_Control).
  BOOL SubclassDlgItem(UINT id, CWnd* parent);

  // Layer side: the widget of the window (null while there is none).
  QWidget* widget() const { return widget_; }
  // Runs `f` on the user-interface thread and returns its result; from another thread the
  // call is carried there and waits (a default result when the window goes away first).
  template <typename F>
  auto OnUi(F&& f) -> decltype(f());
  // Makes `w` this window's widget: the layer's widgets call back into the window.
  void AdoptWidget(QWidget* w, DWORD style, UINT id, CWnd* parent);
  // Child windows the layer made for a dialog template (destroyed with this window).
  void OwnChild(std::unique_ptr<CWnd> child);
  // Called by the widget when Qt destroys it.
  void WidgetDestroyed();
  // The message map of the window's class.
  const AFX_MSGMAP* MessageMap() const { return GetMessageMap(); }
  // The WM_CTLCOLOR exchange for a control about to paint: the parent's handler (and the
  // control's reflected one) fill `dc`; returns the brush for the background.
  HBRUSH QueryCtlColor(UINT ctlType, CDC& dc);

 protected:
  // Handlers of the base class (the default handling of the message).
  afx_msg int OnCreate(LPCREATESTRUCT cs);
  afx_msg void OnDestroy();
  afx_msg void OnClose();
  afx_msg void OnPaint();
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnSysCommand(UINT id, LPARAM lparam);
  afx_msg HCURSOR OnQueryDragIcon();
  afx_msg BOOL OnHelpInfo(HELPINFO* info);
  afx_msg void OnRButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* window, UINT ctlColor);
  // The default handling of the message being handled now.
  LRESULT Default();

  LRESULT DeliverSend(UINT message, WPARAM wparam, LPARAM lparam) override;
  bool DeliverPost(UINT message, WPARAM wparam, LPARAM lparam) override;
  void CancelPending() override;
  void CarryAndWait(const std::function<void()>& call);
  void DetachWidget();
  virtual bool IsDialogWindow() const { return false; }

  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;

  QWidget* widget_ = nullptr;
  CWnd* parent_ = nullptr;  // the owner of a top-level window
  int id_ = 0;
  DWORD style_ = 0;
  CFont* font_ = nullptr;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
  std::map<UINT_PTR, QTimer*> timers_;
  std::vector<std::unique_ptr<CWnd>> owned_children_;

 private:
  struct PendingCall;
  std::mutex pending_mutex_;
  std::vector<std::shared_ptr<PendingCall>> pending_;
  bool retiring_ = false;
  friend class CDialog;
};

namespace platform::ui {
// True on the user-interface thread (or when there is no application yet).
bool IsUiThread();
}  // namespace platform::ui

template <typename F>
auto CWnd::OnUi(F&& f) -> decltype(f()) {
  using R = decltype(f());
  if (platform::ui::IsUiThread()) return f();
  if constexpr (std::is_void_v<R>) {
    CarryAndWait([&] { f(); });
  } else {
    R r{};
    CarryAndWait([&] { r = f(); });
    return r;
  }
}

// ---------------------------------------------------------------------------------------------
// Data exchange

class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
  bool failed = false;
};

void DDX_Control(CDataExchange* dx, int id, CWnd& control);
void DDX_Text(CDataExchange* dx, int id, CString& value);
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_CBIndex(CDataExchange* dx, int id, int& index);
void DDX_Check(CDataExchange* dx, int id, int& value);

// ---------------------------------------------------------------------------------------------
// Dialogs

class CDialog : public CWnd {
 public:
  CDialog() = default;
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  ~CDialog() override;

  // Creates the dialog of the template without waiting (a child page when the template has
  // WS_CHILD, else a window of its own).
  virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
  // Creates and shows the dialog and runs it until EndDialog; returns EndDialog's result
  // (-1 when the dialog could not be created).
  virtual INT_PTR DoModal();
  void EndDialog(int result);
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  // Dialog units of this dialog's font to pixels.
  void MapDialogRect(LPRECT rect) const;
  // The base units of this dialog's font (pixels per 4 horizontal and 8 vertical units).
  SIZE BaseUnits() const { return base_units_; }
  bool IsModalRunning() const { return modal_running_; }

  UINT m_nIDHelp = 0;
  CWnd* m_pParentWnd = nullptr;

 protected:
  bool IsDialogWindow() const override { return true; }
  BOOL CreateFromTemplate(bool modal);
  UINT template_id_ = 0;
  SIZE base_units_{4, 8};
  std::unique_ptr<CFont> dialog_font_;
  bool modal_running_ = false;
  bool end_requested_ = false;
  int modal_result_ = -1;
  std::function<void()> quit_loop_;

  DECLARE_MESSAGE_MAP()
};

class CDialogEx : public CDialog {
 public:
  CDialogEx() = default;
  explicit CDialogEx(UINT templateId, CWnd* parent = nullptr) : CDialog(templateId, parent) {}
  void SetBackgroundColor(COLORREF color, BOOL repaint = TRUE);

  DECLARE_MESSAGE_MAP()
};

// ---------------------------------------------------------------------------------------------
// Controls (their state lives in the widget, so an object attached later sees it all)

class CStatic : public CWnd {
 public:
  BOOL Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF);
};

class CButton : public CWnd {
 public:
  BOOL Create(LPCWSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id);
  int GetCheck() const;
  void SetCheck(int check);
  // Presses the button as the operator would (the parent gets BN_CLICKED).
  void Click();
};

class CEdit : public CWnd {
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  void SetSel(int start, int end, BOOL noScroll = FALSE);
  void ReplaceSel(LPCWSTR text, BOOL canUndo = FALSE);
  BOOL SetReadOnly(BOOL readOnly = TRUE);
  void LimitText(int max = 0);
  int GetLineCount() const;
  void LineScroll(int lines, int chars = 0);
};

class CComboBox : public CWnd {
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  int AddString(LPCWSTR text);
  int InsertString(int index, LPCWSTR text);
  int DeleteString(UINT index);
  void ResetContent();
  int GetCount() const;
  int GetCurSel() const;
  int SetCurSel(int index);
  int GetLBText(int index, LPWSTR buffer) const;
  void GetLBText(int index, CString& text) const;
  int GetLBTextLen(int index) const;
  int FindStringExact(int startAfter, LPCWSTR text) const;
  int SelectString(int startAfter, LPCWSTR text);
  int SetItemData(int index, DWORD_PTR data);
  DWORD_PTR GetItemData(int index) const;
  BOOL GetDroppedState() const;
  void ShowDropDown(BOOL show = TRUE);
};

class CProgressCtrl : public CWnd {
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  void SetRange(short lower, short upper);
  void SetRange32(int lower, int upper);
  void GetRange(int& lower, int& upper) const;
  int SetPos(int pos);
  int GetPos() const;
  int OffsetPos(int delta);
  int SetStep(int step);
  int StepIt();
  COLORREF SetBarColor(COLORREF color);
  COLORREF SetBkColor(COLORREF color);
};

class CListCtrl : public CWnd {
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  DWORD SetExtendedStyle(DWORD exStyle);
  DWORD GetExtendedStyle() const;
  int InsertColumn(int column, LPCWSTR heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
  BOOL DeleteColumn(int column);
  int GetColumnCount() const;
  int GetColumnWidth(int column) const;
  BOOL SetColumnWidth(int column, int width);
  int InsertItem(int item, LPCWSTR text);
  BOOL SetItemText(int item, int subItem, LPCWSTR text);
  CString GetItemText(int item, int subItem) const;
  BOOL DeleteItem(int item);
  BOOL DeleteAllItems();
  int GetItemCount() const;
  BOOL SetCheck(int item, BOOL check = TRUE);
  BOOL GetCheck(int item) const;
  BOOL SetItemState(int item, UINT state, UINT mask);
  UINT GetItemState(int item, UINT mask) const;
  int GetNextItem(int start, int flags) const;
  int GetSelectionMark() const;
  BOOL EnsureVisible(int item, BOOL partialOK);
  BOOL SetTextColor(COLORREF color);
  COLORREF GetTextColor() const;
  BOOL SetTextBkColor(COLORREF color);
  BOOL SetBkColor(COLORREF color);
  int GetTopIndex() const;
  int GetCountPerPage() const;
};

class CTabCtrl : public CWnd {
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  LONG InsertItem(int item, LPCWSTR text);
  int GetCurSel() const;
  int SetCurSel(int item);
  int GetItemCount() const;
  BOOL DeleteAllItems();
  CString GetItemText(int item) const;
  BOOL GetItemRect(int item, LPRECT rect) const;
};

// ---------------------------------------------------------------------------------------------
// The application

class CWinApp {
 public:
  explicit CWinApp(LPCWSTR appName = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  virtual BOOL InitInstance();
  virtual int ExitInstance();
  // The message loop of an application whose InitInstance returned TRUE.
  virtual int Run();
  HICON LoadIcon(UINT id) const;
  void SetRegistryKey(LPCWSTR) {}

  CWnd* m_pMainWnd = nullptr;
  DWORD m_dwRestartManagerSupportFlags = 0;
  CString m_pszAppName;
  CString m_pszExeName;
};

class CShellManager {
 public:
  CShellManager() = default;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
BOOL AfxEnableControlContainer();
BOOL AfxInitRichEdit();
BOOL AfxInitRichEdit2();
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);
void PostQuitMessage(int exitCode);

// Icons by resource id: programs register theirs (platform/dialogres.h).
HICON LoadIconResource(UINT id);
#define IDI_APPLICATION 32512u

// Starts a program (the file beside which X.exe names program X) with the default verb. The
// parameters are split at blanks; no shell is involved. Returns a value above 32 on success,
// 2 (file not found) otherwise.
HINSTANCE ShellExecute(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                       LPCWSTR folder, int showCommand);
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                        LPCWSTR folder, int showCommand);

namespace platform::ui {

// Creates the QApplication (style, palette, fonts and the message-box and file-dialog
// handlers) when there is none yet; the thread that calls it first is the user-interface thread.
void EnsureApplication();
// Runs the application object: InitInstance, then Run when it returned TRUE, then
// ExitInstance. The programs' main calls it (platform_ui_main).
int RunApplication(int argc, char** argv);
// The programs' message box (RunApplication installs it as the handler): a modal Qt box, at
// least as wide as its title; safe from any thread.
int ShowWindowMessageBox(const platform::MessageBoxRequest& request);
// Runs the carried calls and posted messages waiting for the user-interface thread now;
// the UI thread calls it while it waits for a worker that may be sending to it.
void PumpCarriedCalls();
// Waits up to `timeoutMs` real milliseconds for `done`, running carried calls meanwhile.
bool WaitPumping(const std::function<bool()>& done, int timeoutMs);
// Processes Qt events for about `ms` real milliseconds (tests and waits on the UI thread).
void ProcessEventsFor(int ms);

}  // namespace platform::ui
