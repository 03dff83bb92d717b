// Colours, brushes, fonts, regions, icons and the device context.
#include <QFontMetrics>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include <atomic>
#include <cwctype>
#include <map>
#include <mutex>

#include "internal.h"
#include "platform/dialogres.h"

namespace platform::ui {

// Common base of the brush, font and region records behind the handles. The virtual destructor
// lets DeleteObject free a record through this type without knowing which kind it is. Handles are
// converted by way of this base in both directions, so the pointer stored is the one AsObject
// expects.
struct GdiObject {
  GdiObject() = default;
  virtual ~GdiObject() = default;
  // Marks shared objects that DeleteObject must leave alone.
  bool stock = false;
};
struct BrushData : GdiObject {
  COLORREF color = 0;
  // A hollow brush has no colour to give: CBrush::ColorOf returns false for it, and FillRect then
  // paints nothing.
  bool hollow = false;
};
// Keeps just the description; FontOf builds a new QFont from it on each call.
struct FontData : GdiObject {
  LOGFONT lf{};
};
struct RegionData : GdiObject {
  RECT rect{};
};
// Not a GdiObject: icons have no stock flag, are not counted in g_live and stay in the icon cache
// for good.
struct IconData {
  QIcon icon;
};

namespace {

// Objects made by NewObject minus those freed by DeleteObject. Stock brushes and icons are left
// out.
std::atomic<int> g_live{0};

// Every object freed by DeleteObject must have come through here, or the count no longer balances.
template <typename T>
HGDIOBJ NewObject(T* object) {
  ++g_live;
  return static_cast<HGDIOBJ>(static_cast<GdiObject*>(object));
}

// The cast is unchecked, so the handle must be one of the records derived from GdiObject.
GdiObject* AsObject(HGDIOBJ h) { return static_cast<GdiObject*>(h); }

// The classic Windows scheme (Windows 7 to 10 defaults) the programs were drawn with.
COLORREF SysColorTable(int index) {
  switch (index) {
    case COLOR_SCROLLBAR: return RGB(200, 200, 200);
    case COLOR_BACKGROUND: return RGB(0, 0, 0);
    case COLOR_ACTIVECAPTION: return RGB(153, 180, 209);
    case COLOR_INACTIVECAPTION: return RGB(191, 205, 219);
    case COLOR_MENU: return RGB(240, 240, 240);
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWFRAME: return RGB(100, 100, 100);
    case COLOR_MENUTEXT: return RGB(0, 0, 0);
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    case COLOR_CAPTIONTEXT: return RGB(0, 0, 0);
    case COLOR_ACTIVEBORDER: return RGB(180, 180, 180);
    case COLOR_INACTIVEBORDER: return RGB(244, 247, 252);
    case COLOR_APPWORKSPACE: return RGB(171, 171, 171);
    case COLOR_HIGHLIGHT: return RGB(0, 120, 215);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(240, 240, 240);
    case COLOR_BTNSHADOW: return RGB(160, 160, 160);
    case COLOR_GRAYTEXT: return RGB(109, 109, 109);
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    case COLOR_INACTIVECAPTIONTEXT: return RGB(0, 0, 0);
    case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
    case COLOR_3DDKSHADOW: return RGB(105, 105, 105);
    case COLOR_3DLIGHT: return RGB(227, 227, 227);
    case COLOR_INFOTEXT: return RGB(0, 0, 0);
    case COLOR_INFOBK: return RGB(255, 255, 225);
    // An unknown index gives black.
    default: return 0;
  }
}

// Bypasses NewObject so that g_live is not raised, matching DeleteObject, which returns before
// lowering it for stock objects.
BrushData* StockBrush(COLORREF color, bool hollow) {
  auto* b = new BrushData;  // lives for the process, like the system's stock objects
  b->stock = true;
  b->color = color;
  b->hollow = hollow;
  return b;
}

// Guards both the painter map and the icon cache below.
std::mutex g_icon_mutex;
std::map<UINT, IconPainter>& IconPainters() {
  static auto* m = new std::map<UINT, IconPainter>;
  return *m;
}
std::map<UINT, IconData*>& IconCache() {
  static auto* m = new std::map<UINT, IconData*>;
  return *m;
}

// Makes the lookup key for the face tables: " Arial " becomes "arial". Keys in those tables must
// therefore be lower case and without outer spaces.
CString Lower(const CString& s) {
  CString r = s;
  r.MakeLower();
  r.Trim();
  return r;
}

}  // namespace

int LiveGdiObjects() { return g_live.load(); }

QIcon IconOf(HICON icon) { return icon ? icon->icon : QIcon(); }

// Looks the face up by name first and falls back on the pitch and family bits, so it returns a
// usable family for an unknown or empty name too.
QString MapFace(const CString& face, BYTE pitchAndFamily) {
  static const std::map<CString, const char*> faces = {
      {L"ms shell dlg", "Liberation Sans"},   {L"ms shell dlg 2", "Liberation Sans"},
      {L"ms sans serif", "Liberation Sans"},  {L"microsoft sans serif", "Liberation Sans"},
      {L"tahoma", "Liberation Sans"},         {L"arial", "Liberation Sans"},
      {L"helvetica", "Liberation Sans"},      {L"segoe ui", "Liberation Sans"},
      {L"verdana", "DejaVu Sans"},            {L"arial narrow", "Liberation Sans Narrow"},
      {L"times new roman", "Liberation Serif"}, {L"times", "Liberation Serif"},
      {L"courier", "Liberation Mono"},        {L"courier new", "Liberation Mono"},
      {L"consolas", "Liberation Mono"},       {L"lucida console", "Liberation Mono"},
      {L"system", "DejaVu Sans"},
  };
  auto it = faces.find(Lower(face));
  if (it != faces.end()) return QString::fromLatin1(it->second);
  // A face this machine does not have: the family the font asks for.
  const int family = pitchAndFamily & 0xF0;
  // The low two bits hold the pitch and the high four the family. Fixed pitch is tested first, so
  // a fixed-pitch roman face becomes the monospaced one, not the serif one.
  if ((pitchAndFamily & 0x3) == FIXED_PITCH || family == FF_MODERN) return QStringLiteral("Liberation Mono");
  if (family == FF_ROMAN) return QStringLiteral("Liberation Serif");
  if (family == FF_SWISS) return QStringLiteral("Liberation Sans");
  return QStringLiteral("DejaVu Sans");
}

// Turns a LOGFONT into a QFont sized in pixels. The sign of lfHeight chooses the measure: negative
// is the em size, positive the whole cell, and zero means a cell of 16.
QFont MakeQFont(const LOGFONT& lf) {
  QFont f(MapFace(CString(lf.lfFaceName), lf.lfPitchAndFamily));
  f.setStyleStrategy(QFont::PreferOutline);
  f.setHintingPreference(QFont::PreferFullHinting);
  // Weight 0 means no preference and leaves Qt's default weight.
  if (lf.lfWeight > 0) f.setWeight(static_cast<QFont::Weight>(std::clamp<int>(lf.lfWeight, 100, 900)));
  f.setItalic(lf.lfItalic != 0);
  f.setUnderline(lf.lfUnderline != 0);
  f.setStrikeOut(lf.lfStrikeOut != 0);
  int height = lf.lfHeight;
  if (height < 0) {
    f.setPixelSize(-height);  // character height: the em
  } else {
    // Cell height (ascent + descent), or the default size for 0.
    const int cell = height > 0 ? height : 16;
    // Qt sets the em size, not the cell height, so a trial font shows how tall a cell this face
    // gives.
    QFont probe(f);
    probe.setPixelSize(cell);
    const int probeCell = QFontMetrics(probe).height();
    // Scales by wanted over measured height. For a cell of 16 whose trial font measures 19, 16 *
    // 16 / 19 + 0.5 is 13.97, cut to 13. The loop below then shrinks the font until it fits the
    // cell, because hinting and rounding can leave it too tall.
    int px = probeCell > 0 ? static_cast<int>(cell * static_cast<double>(cell) / probeCell + 0.5) : cell;
    f.setPixelSize(std::max(1, px));
    while (px > 1 && QFontMetrics(f).height() > cell) f.setPixelSize(--px);
  }
  // Has to come after the height, since the average width is worked out from the final pixel size.
  // A width of 0 keeps the natural proportions.
  if (lf.lfWidth > 0) {
    // Windows scales the face so that its own average character width becomes lfWidth. The
    // faces standing in here have other averages (Liberation Sans: 1208 units against Arial's
    // 904) though their glyphs are as wide, so the Windows face's average is the measure.
    double avg = WindowsAverageCharWidth(CString(lf.lfFaceName), lf.lfWeight, f.pixelSize());
    // Faces without a table entry are measured with the font in use.
    if (avg <= 0) avg = QFontMetrics(f).averageCharWidth();
    // Stretch is a percentage. For regular Arial at 16 pixels the average is 904 * 16 / 2048 =
    // 7.06, so lfWidth 6 gives 85. The clamp is the range Qt accepts.
    if (avg > 0) f.setStretch(std::clamp(static_cast<int>(100.0 * lf.lfWidth / avg + 0.5), 1, 4000));
  }
  return f;
}

// Returns 0 when the face is not in the table or the size is not positive; MakeQFont takes that as
// a sign to measure for itself.
double WindowsAverageCharWidth(const CString& face, LONG weight, int emPixels) {
  // xAvgCharWidth of the OS/2 table, in units of a 2048-unit em: the regular and the bold face.
  // GDI takes the bold face from weight 600 on.
  struct Average {
    int regular, bold;
  };
  static const std::map<CString, Average> averages = {
      {L"arial", {904, 983}},
  };
  auto it = averages.find(Lower(face));
  if (it == averages.end() || emPixels <= 0) return 0;
  const int units = weight >= FW_SEMIBOLD ? it->second.bold : it->second.regular;
  // Bold Arial at 16 pixels gives 983 * 16 / 2048 = 7.68.
  return units * static_cast<double>(emPixels) / 2048.0;
}

// Gives the pixel size that CDialog::MapDialogRect treats as 4 by 8 dialog units. A change here
// rescales every dialog built from a template.
SIZE FontBaseUnits(const LOGFONT& lf) {
  const QFont font = MakeQFont(lf);
  QFontMetrics fm(font);
  const int width = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  int height = fm.height();
  // The dialog faces of Windows (MS Shell Dlg is Tahoma) are taller for their em than the face
  // that stands for them here; their cell height keeps the dialogs' proportions, so that pages
  // laid out for them fit the windows made for them.
  static const CString shellFaces[] = {L"ms shell dlg", L"ms shell dlg 2", L"tahoma", L"ms sans serif",
                                       L"microsoft sans serif"};
  const CString face = Lower(CString(lf.lfFaceName));
  // Limited to negative heights, where the em size is known directly; other fonts keep the
  // measured height.
  if (lf.lfHeight < 0 && std::find(std::begin(shellFaces), std::end(shellFaces), face) != std::end(shellFaces)) {
    const double em = -lf.lfHeight;
    // Ascent and descent are rounded separately, then added. An em of 11 gives 11 + 2 = 13.
    height = static_cast<int>(em * 2049 / 2048 + 0.5) + static_cast<int>(em * 423 / 2048 + 0.5);
  }
  // The average over 52 letters, rounded to nearest in integer steps: a total width of 338 gives
  // 338 / 26 = 13, then (13 + 1) / 2 = 7.
  return SIZE{(width / 26 + 1) / 2, height};
}

// A null handle gives the default dialog font, 11 pixels high, which is what CreatePointFont
// computes for 8 points.
QFont FontOf(HFONT font) {
  if (!font) {
    LOGFONT lf{};
    lf.lfHeight = -11;
    wcscpy(lf.lfFaceName, L"MS Shell Dlg");
    return MakeQFont(lf);
  }
  return MakeQFont(font->lf);
}

// Sets the text and background colours on the DC and returns the brush that matches the
// background, so text drawn opaque blends with the filled control. The brush is shared and not the
// caller's to free.
HBRUSH DefaultCtlColor(UINT ctlType, CDC& dc) {
  dc.SetTextColor(GetSysColor(COLOR_WINDOWTEXT));
  if (ctlType == CTLCOLOR_EDIT || ctlType == CTLCOLOR_LISTBOX) {
    dc.SetBkColor(GetSysColor(COLOR_WINDOW));
    return GetSysColorBrush(COLOR_WINDOW);
  }
  dc.SetBkColor(GetSysColor(COLOR_BTNFACE));
  return GetSysColorBrush(COLOR_BTNFACE);
}

// Takes effect only until the icon is first loaded; after that LoadIconResource returns the cached
// drawing and does not ask the painter again.
void RegisterIcon(UINT id, IconPainter painter) {
  std::lock_guard lock(g_icon_mutex);
  IconPainters()[id] = painter;
}

}  // namespace platform::ui

using platform::ui::BrushData;
using platform::ui::FontData;
using platform::ui::RegionData;

COLORREF GetSysColor(int index) { return platform::ui::SysColorTable(index); }

// Makes one shared brush per index on first request and returns the same one afterwards. An
// unknown index gets a black brush.
HBRUSH GetSysColorBrush(int index) {
  static std::mutex m;
  static auto* brushes = new std::map<int, BrushData*>;
  std::lock_guard lock(m);
  auto& b = (*brushes)[index];
  if (!b) b = platform::ui::StockBrush(GetSysColor(index), false);
  return b;
}

// The three brushes are built once, on the first call whatever the index. Any other stock index
// returns null.
HGDIOBJ GetStockObject(int index) {
  static BrushData* hollow = platform::ui::StockBrush(0, true);
  static BrushData* white = platform::ui::StockBrush(RGB(255, 255, 255), false);
  static BrushData* black = platform::ui::StockBrush(0, false);
  switch (index) {
    case NULL_BRUSH: return static_cast<platform::ui::GdiObject*>(hollow);
    case WHITE_BRUSH: return static_cast<platform::ui::GdiObject*>(white);
    case BLACK_BRUSH: return static_cast<platform::ui::GdiObject*>(black);
    default: return nullptr;
  }
}

BOOL DeleteObject(HGDIOBJ object) {
  if (!object) return FALSE;
  auto* o = platform::ui::AsObject(object);
  // Reports success without freeing, so code that deletes every brush it was handed does no harm
  // to the shared ones.
  if (o->stock) return TRUE;
  delete o;
  --platform::ui::g_live;
  return TRUE;
}

// Draws the icon on first use and caches it. The painter runs with g_icon_mutex held, so it must
// not call RegisterIcon or LoadIconResource itself: the mutex is not recursive.
HICON LoadIconResource(UINT id) {
  using namespace platform::ui;
  std::lock_guard lock(g_icon_mutex);
  auto& cached = IconCache()[id];
  if (cached) return cached;
  auto it = IconPainters().find(id);
  // The cache entry stays null here, so a painter registered later is found by the next call.
  if (it == IconPainters().end()) return nullptr;
  auto* data = new IconData;  // icon resources live as long as the program
  // The painter draws each size afresh rather than having one picture scaled; QIcon chooses among
  // them when asked for a pixmap.
  for (int size : {16, 32, 48}) {
    QPixmap pm(size, size);
    // A new QPixmap has undefined contents until it is filled.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    it->second(p, size);
    // Painting must be finished before the pixmap is handed to the icon.
    p.end();
    data->icon.addPixmap(pm);
  }
  cached = data;
  return cached;
}

// ---------------------------------------------------------------------------------------------

CGdiObject::~CGdiObject() { DeleteObject(); }

// Clears the handle after freeing it, so a second call, or the destructor, finds nothing left to
// delete.
BOOL CGdiObject::DeleteObject() {
  if (!m_hObject) return FALSE;
  ::DeleteObject(m_hObject);
  m_hObject = nullptr;
  return TRUE;
}

// Takes over ownership of the handle. It refuses when one is already held, which would otherwise
// be leaked.
BOOL CGdiObject::Attach(HGDIOBJ object) {
  if (m_hObject || !object) return FALSE;
  m_hObject = object;
  return TRUE;
}

// Gives up ownership without deleting; the caller must now free the handle.
HGDIOBJ CGdiObject::Detach() {
  HGDIOBJ h = m_hObject;
  m_hObject = nullptr;
  return h;
}

BOOL CBrush::CreateSolidBrush(COLORREF color) {
  if (m_hObject) return FALSE;
  auto* b = new BrushData;
  // A COLORREF uses the low three bytes, so the top byte is dropped: 0xFF0000FF is stored as
  // 0x000000FF.
  b->color = color & 0x00FFFFFFu;
  m_hObject = platform::ui::NewObject(b);
  return TRUE;
}

// Returns false for a null or hollow brush and leaves the output untouched. A null color pointer
// just asks whether there is a colour.
bool CBrush::ColorOf(HBRUSH brush, COLORREF* color) {
  if (!brush || brush->hollow) return false;
  if (color) *color = brush->color;
  return true;
}

BOOL CFont::CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                       BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision,
                       BYTE quality, BYTE pitchAndFamily, LPCWSTR faceName) {
  LOGFONT lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = italic;
  lf.lfUnderline = underline;
  lf.lfStrikeOut = strikeOut;
  lf.lfCharSet = charSet;
  lf.lfOutPrecision = outPrecision;
  lf.lfClipPrecision = clipPrecision;
  lf.lfQuality = quality;
  lf.lfPitchAndFamily = pitchAndFamily;
  // Copies at most LF_FACESIZE - 1 characters into the zeroed structure, so a long name is cut but
  // still terminated.
  if (faceName) wcsncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
  return CreateFontIndirect(&lf);
}

// Keeps its own copy of the description, so the caller's structure may go away. It fails if this
// object already holds a font.
BOOL CFont::CreateFontIndirect(const LOGFONT* logFont) {
  if (m_hObject || !logFont) return FALSE;
  auto* f = new FontData;
  f->lf = *logFont;
  // The caller's array may be full with no terminator, and later reads treat it as a string.
  f->lf.lfFaceName[LF_FACESIZE - 1] = 0;
  m_hObject = platform::ui::NewObject(f);
  return TRUE;
}

BOOL CFont::CreatePointFont(int pointSize10, LPCWSTR faceName) {
  LOGFONT lf{};
  // Converts tenths of a point to pixels at 96 dpi, where 720 is 72 points times 10 and 360
  // rounds. For 80, (7680 + 360) / 720 is 11. The minus sign makes MakeQFont read it as the em
  // size.
  lf.lfHeight = -((pointSize10 * 96 + 360) / 720);
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  if (faceName) wcsncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
  return CreateFontIndirect(&lf);
}

int CFont::GetLogFont(LOGFONT* logFont) const {
  if (!m_hObject || !logFont) return 0;
  *logFont = static_cast<HFONT>(m_hObject)->lf;
  return sizeof(LOGFONT);
}

BOOL CRgn::CreateRectRgn(int l, int t, int r, int b) {
  if (m_hObject) return FALSE;
  auto* g = new RegionData;
  // Corners (10, 20) and (5, 8) are stored as 5, 8, 10, 20.
  g->rect = RECT{std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};  // normalised
  m_hObject = platform::ui::NewObject(g);
  return TRUE;
}

// ---------------------------------------------------------------------------------------------

CDC::CDC() : text_color_(RGB(0, 0, 0)), bk_color_(RGB(255, 255, 255)) {}
CDC::~CDC() = default;

// Stores both pointers without owning them. With no painter, the DC can still measure text but
// draws nothing.
void CDC::BindPainter(QPainter* painter, QWidget* widget) {
  painter_ = painter;
  widget_ = widget;
  if (painter_ && widget_) painter_->setFont(widget_->font());
}

COLORREF CDC::SetTextColor(COLORREF color) {
  COLORREF old = text_color_;
  text_color_ = color & 0x00FFFFFFu;
  return old;
}

COLORREF CDC::SetBkColor(COLORREF color) {
  COLORREF old = bk_color_;
  bk_color_ = color & 0x00FFFFFFu;
  return old;
}

int CDC::SetBkMode(int mode) {
  int old = bk_mode_;
  // An unknown mode is ignored, and the current mode is returned either way. OPAQUE makes the text
  // methods fill behind the text.
  if (mode == TRANSPARENT || mode == OPAQUE) bk_mode_ = mode;
  return old;
}

// The font is remembered as well as set on the painter, so text can be measured without one.
// Selecting null goes back to the widget's font. The object is not owned and must outlive its
// selection.
CFont* CDC::SelectObject(CFont* font) {
  CFont* old = font_;
  font_ = font;
  if (painter_) painter_->setFont(font ? platform::ui::FontOf(*font) : (widget_ ? widget_->font() : QFont()));
  return old;
}

CBrush* CDC::SelectObject(CBrush* brush) {
  CBrush* old = brush_;
  brush_ = brush;
  return old;
}

int CDC::SelectClipRgn(CRgn* region) {
  if (!painter_) return ERROR;
  // A null or empty region lifts the clipping altogether.
  if (!region || !region->GetSafeHandle()) {
    painter_->setClipping(false);
    return SIMPLEREGION;
  }
  painter_->setClipRect(platform::ui::ToQRect(static_cast<HRGN>(region->GetSafeHandle())->rect));
  return SIMPLEREGION;
}

int CDC::IntersectClipRect(int l, int t, int r, int b) {
  if (!painter_) return ERROR;
  const QRect rect(l, t, r - l, b - t);
  // With no clip active there is nothing to intersect, so the rectangle becomes the clip itself.
  if (painter_->hasClipping())
    painter_->setClipRect(rect, Qt::IntersectClip);
  else
    painter_->setClipRect(rect);
  return rect.isEmpty() ? NULLREGION : SIMPLEREGION;
}

void CDC::FillSolidRect(LPCRECT rect, COLORREF color) {
  // The colour stays set after the call, even if nothing is painted, so opaque text drawn next
  // gets the same background.
  SetBkColor(color);  // as Windows does
  if (painter_ && rect && rect->right > rect->left && rect->bottom > rect->top) painter_->fillRect(platform::ui::ToQRect(*rect), platform::ui::ToQColor(color));
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF color) {
  RECT r{x, y, x + cx, y + cy};
  FillSolidRect(&r, color);
}

void CDC::FillRect(LPCRECT rect, CBrush* brush) {
  COLORREF c;
  if (painter_ && rect && brush && CBrush::ColorOf(*brush, &c))
    painter_->fillRect(platform::ui::ToQRect(*rect), platform::ui::ToQColor(c));
}

// Passes the stored length, so the text is not cut at an embedded null character.
int CDC::DrawText(const CString& text, LPRECT rect, UINT format) {
  return DrawText(text.GetString(), text.GetLength(), rect, format);
}

// Measures the text, then fills behind it and draws it, returning the measured height. DT_CALCRECT
// or a missing painter stops after measuring. A negative count means the text is null-terminated.
int CDC::DrawText(LPCWSTR text, int count, LPRECT rect, UINT format) {
  if (!rect || !text) return 0;
  QString s = count < 0 ? QString::fromWCharArray(text) : QString::fromWCharArray(text, count);
  // Qt breaks lines at a plain newline, so the carriage return is removed first.
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  int flags = 0;
  if (format & DT_CENTER) flags |= Qt::AlignHCenter;
  else if (format & DT_RIGHT) flags |= Qt::AlignRight;
  else flags |= Qt::AlignLeft;
  // Vertical centring and bottom alignment apply to single-line text only; multi-line text starts
  // at the top.
  if (format & DT_SINGLELINE) {
    flags |= Qt::TextSingleLine;
    if (format & DT_VCENTER) flags |= Qt::AlignVCenter;
    else if (format & DT_BOTTOM) flags |= Qt::AlignBottom;
    else flags |= Qt::AlignTop;
  } else {
    flags |= Qt::AlignTop;
    if (format & DT_WORDBREAK) flags |= Qt::TextWordWrap;
  }
  if (format & DT_EXPANDTABS) flags |= Qt::TextExpandTabs;
  // Unless DT_NOPREFIX is given, an ampersand underlines the next character instead of being
  // drawn.
  if (!(format & DT_NOPREFIX)) flags |= Qt::TextShowMnemonic;
  // The painter's font comes first, then the selected one, then the widget's, so measuring gives a
  // result even with no painter.
  QFont font = painter_ ? painter_->font() : (font_ ? platform::ui::FontOf(*font_) : (widget_ ? widget_->font() : QFont()));
  QFontMetrics fm(font);
  const QRect box = platform::ui::ToQRect(*rect);
  QRect bound = fm.boundingRect(box, flags, s);
  if (format & DT_CALCRECT) {
    // Left and top stay put and only the other two edges move: left 10 with a text width of 50
    // gives right 60.
    rect->right = rect->left + bound.width();
    rect->bottom = rect->top + bound.height();
    return bound.height();
  }
  if (!painter_) return bound.height();
  // Filled before the text is drawn, and only where the text's bounds lie inside the box.
  if (bk_mode_ == OPAQUE) painter_->fillRect(bound.intersected(box), platform::ui::ToQColor(bk_color_));
  painter_->setPen(platform::ui::ToQColor(text_color_));
  painter_->drawText(box, flags, s);
  return bound.height();
}

BOOL CDC::TextOut(int x, int y, const CString& text) {
  if (!painter_) return FALSE;
  QFontMetrics fm(painter_->font());
  const QString s = platform::ui::ToQ(text);
  const QRect box(x, y, fm.horizontalAdvance(s), fm.height());
  if (bk_mode_ == OPAQUE) painter_->fillRect(box, platform::ui::ToQColor(bk_color_));
  painter_->setPen(platform::ui::ToQColor(text_color_));
  // Qt places text by its baseline while y is the top of the cell, so the ascent is added: y 10
  // with an ascent of 12 draws at 22.
  painter_->drawText(QPoint(x, y + fm.ascent()), s);
  return TRUE;
}

CSize CDC::GetTextExtent(const CString& text) const {
  QFont font = painter_ ? painter_->font() : (font_ ? platform::ui::FontOf(*font_) : (widget_ ? widget_->font() : QFont()));
  QFontMetrics fm(font);
  // The height is that of the font, so an empty string has width 0 but full height.
  return CSize(fm.horizontalAdvance(platform::ui::ToQ(text)), fm.height());
}

BOOL CDC::DrawIcon(int x, int y, HICON icon) {
  if (!painter_ || !icon) return FALSE;
  painter_->drawPixmap(x, y, icon->icon.pixmap(32, 32));
  return TRUE;
}

CPaintDC::CPaintDC(CWnd* window) {
  platform::ui::PaintFrame* frame = platform::ui::CurrentPaint();
  // Qt allows one active painter per widget, and only during its paint event. A DC made for
  // another window, outside painting or while a painter is open therefore stays unbound, and its
  // drawing calls do nothing.
  if (window && frame && frame->widget == window->widget() && !frame->painterOpen) {
    own_ = std::make_unique<QPainter>(frame->widget);
    frame->painterOpen = true;
    BindPainter(own_.get(), frame->widget);
  }
}

CPaintDC::~CPaintDC() {
  // Only the DC that opened the painter may clear the flag; an unbound one leaves the frame alone.
  if (own_) {
    // Ended explicitly because own_ itself is destroyed after this body, when the flag already
    // says the painter is closed.
    own_->end();
    if (platform::ui::PaintFrame* frame = platform::ui::CurrentPaint()) frame->painterOpen = false;
  }
}

// The window must not be null, as its client area is read without a test.
void PaintIconicWindow(CWnd* window, HICON icon) {
  CPaintDC dc(window);
  CRect rect;
  window->GetClientRect(&rect);
  // Centres a 32-pixel icon, with the extra 1 rounding an odd remainder up: a width of 101 leaves
  // 69, so x is 35.
  dc.DrawIcon((rect.Width() - 32 + 1) / 2, (rect.Height() - 32 + 1) / 2, icon);
}
