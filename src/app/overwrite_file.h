// One of the two files of the overwrite question, as the window shows it:
// gathered on the run's side, so that the window's thread reads no file.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QString>

namespace vesk {

struct OverwriteFile {
  QImage picture;      // the preview; null when none was made
  QString path;        // the whole path, as the run names it
  qint64 bytes = -1;   // the file's size; -1 when unknown
  QDateTime modified;  // last written; invalid when unknown
  QSize pixels;        // the picture's own size; empty when unknown
};

}  // namespace vesk
