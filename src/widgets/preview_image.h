// A loaded picture's preview as a QImage, for the windows that show it.
#pragma once

#include <QImage>
#include <algorithm>

#include "picture/picture.h"

namespace vesk {

// The picture of a preview, or a null image for an empty or short one. The
// preview's rows are packed; a QImage's are 32-bit aligned, so they are
// copied row by row.
inline QImage ToImage(const Preview& preview) {
  if (preview.width <= 0 || preview.height <= 0 ||
      preview.rgb.size() < static_cast<size_t>(preview.width) *
                               static_cast<size_t>(preview.height) * 3) {
    return QImage();
  }
  QImage image(preview.width, preview.height, QImage::Format_RGB888);
  const size_t row_bytes = static_cast<size_t>(preview.width) * 3;
  for (int y = 0; y < preview.height; ++y) {
    std::copy_n(preview.rgb.data() + row_bytes * static_cast<size_t>(y),
                row_bytes, image.scanLine(y));
  }
  return image;
}

}  // namespace vesk
