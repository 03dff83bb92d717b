// The program's pictures: the logo (a PNG resource, decoded once) and the icon.
#include <QImage>
#include <QPainter>

#include "ostrel/OstrelDlg.h"
#include "platform/dialogres.h"

extern const unsigned char kOstrelLogoPng[];
extern const unsigned int kOstrelLogoPngSize;

namespace {

void PaintIcon(QPainter& painter, int size) {
  painter.fillRect(0, 0, size, size, QColor(0x1F, 0x4E, 0x9A));
  painter.fillRect(size / 6, size / 3, size * 2 / 3, size / 3, QColor(0xF5, 0x8A, 0x1F));
}
const platform::ui::IconResource kIcon(ostrel::IDR_MAINFRAME, &PaintIcon);

// The logo as it is drawn: decoded, and with an alpha channel each colour byte becomes
// colour x alpha / 255, rounded toward zero, for blending. A null image when it cannot be read.
QImage DecodeLogo() {
  QImage image = QImage::fromData(kOstrelLogoPng, static_cast<int>(kOstrelLogoPngSize), "PNG");
  if (image.isNull() || !image.hasAlphaChannel()) return image;
  image = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int a = qAlpha(line[x]);
      line[x] = qRgba(qRed(line[x]) * a / 255, qGreen(line[x]) * a / 255, qBlue(line[x]) * a / 255, a);
    }
  }
  image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
  return image;
}

}  // namespace

BEGIN_MESSAGE_MAP(CLogoStatic, CStatic)
  ON_WM_PAINT()
END_MESSAGE_MAP()

void CLogoStatic::OnPaint() {
  CPaintDC dc(this);
  // Painted on the user-interface thread only; the resource never changes.
  static const QImage logo = DecodeLogo();
  if (logo.isNull()) {
    MessageBox(L"\u6CA1\u52A0\u8F7D\u6210\u529F", L"", MB_OK);
    return;
  }
  if (QPainter* painter = dc.painter()) painter->drawImage(0, 0, logo);
}
