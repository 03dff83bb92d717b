// screen_grab OUT.png [delay-ms]: saves the whole X screen as a PNG (for looking at a program
// that runs under Xvfb) and prints the box of what is drawn on the black root window as
// "drawn WxH at X,Y" ("drawn nothing" for a black screen).
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: screen_grab OUT.png [delay-ms]\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  if (argc > 2) QThread::msleep(static_cast<unsigned long>(atoi(argv[2])));
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return 1;
  const QImage image = screen->grabWindow(0).toImage();
  QRect drawn;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) != 0) drawn |= QRect(x, y, 1, 1);
  if (drawn.isEmpty())
    printf("drawn nothing\n");
  else
    printf("drawn %dx%d at %d,%d\n", drawn.width(), drawn.height(), drawn.x(), drawn.y());
  return image.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
