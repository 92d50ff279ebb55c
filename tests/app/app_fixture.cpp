/*
 * Test helpers of the desktop program that run outside tools through RunCommand and measure
 * pictures of widgets. DumpIni hands a settings file to a python3 script and fails the test on a
 * nonzero exit code. SaveScreenshot grabs a widget, writes it as PNG and checks it with
 * ImageMagick's identify. DifferingPixels and DarkPixels then count pixels in the pictures it
 * returns.
 */
#include "app_fixture.h"

#include <QPixmap>
#include <cstdio>

#include "support/gdal_readback.h"

namespace studio::testsupport {

std::string StudioTest::DumpIni(const std::string& File) {
  std::string out;
  const int rc = kovra::testsupport::RunCommand(
      "python3 " KOVRA_TEST_SCRIPTS_DIR "/ini_dump.py '" + File + "'", &out);
  EXPECT_EQ(rc, 0) << "python3 ini_dump.py failed on " << File << ":\n" << out;
  return out;
}

QImage SaveScreenshot(QWidget& Widget, const std::string& Folder, const std::string& Name) {
  // Pending events run first, so queued paints reach the widget before it is grabbed.
  QCoreApplication::processEvents();
  const QPixmap pix = Widget.grab();
  const std::string file = Folder + "/" + Name + ".png";
  if (!pix.save(QString::fromStdString(file), "PNG")) {
    ADD_FAILURE() << "cannot write " << file;
    // A failed save returns a null QImage; callers comparing it get -1 from DifferingPixels unless
    // the other picture is null too.
    return {};
  }
  std::string out;
  if (kovra::testsupport::RunCommand("identify -format '%w %h %k' '" + file + "'", &out) != 0) {
    ADD_FAILURE() << "identify " << file << ": " << out;
    return {};
  }
  int w = 0, h = 0, colours = 0;
  // The format asks for width, height and the number of distinct colours (%k), in that order.
  EXPECT_EQ(std::sscanf(out.c_str(), "%d %d %d", &w, &h, &colours), 3) << out;
  EXPECT_EQ(w, Widget.width()) << Name;
  EXPECT_EQ(h, Widget.height()) << Name;
  EXPECT_GT(colours, 1) << Name << " is one colour";
  // Read back from the file, so the picture compared later is the one on disk.
  return QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
}

int64_t DifferingPixels(const QImage& A, const QImage& B) {
  if (A.size() != B.size()) return -1;
  const QImage a = A.convertToFormat(QImage::Format_RGB32), b = B.convertToFormat(QImage::Format_RGB32);
  int64_t n = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    // The mask drops the alpha byte: two pixels differing only in alpha count as equal.
    for (int x = 0; x < a.width(); ++x) n += (pa[x] & 0xFFFFFF) != (pb[x] & 0xFFFFFF);
  }
  return n;
}

int64_t DarkPixels(const QImage& Image, const QRect& Rect) {
  // Clipping to the image lets a rectangle reaching past the picture count only the pixels inside
  // it.
  const QRect r = Rect.intersected(Image.rect());
  int64_t n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) n += qGray(Image.pixel(x, y)) < 128;
  return n;
}

}  // namespace studio::testsupport
