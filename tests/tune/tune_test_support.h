// What the tuning tests share: small pictures made on the spot whose skin
// counts move with PermitLevel.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>

namespace vesk::testing {

// Warm colours running through the edges of the skin region, a cold
// stripe every few columns: the skin share of such a picture changes from
// one PermitLevel to the next. `shift` moves the colours, so pictures of one
// tree differ.
inline bool WriteWarmGradient(const QString& path, int width, int height,
                              int shift = 0) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int r = 130 + (x * 125) / std::max(1, width - 1);
      const int g =
          std::min(255, 70 + shift + (y * 150) / std::max(1, height - 1));
      const int b = (x * 5 + y * 3 + shift * 7) % 190;
      image.setPixel(x, y, x % 9 == 0 ? qRgb(30, 50, 210) : qRgb(r, g, b));
    }
  }
  return image.save(path, path.endsWith(QStringLiteral(".bmp")) ? "BMP" : "JPG",
                    95);
}

// One colour all over.
inline bool WritePlain(const QString& path, int width, int height,
                       QColor colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  return image.save(path, path.endsWith(QStringLiteral(".bmp")) ? "BMP" : "JPG",
                    95);
}

}  // namespace vesk::testing
