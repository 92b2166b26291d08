// What the tuning window's files share: numbers and paths as the window
// writes them, and the rows of its configuration frame.
#pragma once

#include <QCoreApplication>
#include <QLatin1Char>
#include <QString>
#include <cstdint>
#include <string>

#include "run/run_settings.h"

namespace vesk::tune {

inline QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// 1234567 as 1,234,567.
inline QString Grouped(int64_t n) {
  QString digits = QString::number(n);
  for (qsizetype i = digits.size() - 3; i > (n < 0 ? 1 : 0); i -= 3) {
    digits.insert(i, QLatin1Char(','));
  }
  return digits;
}

// The five scroll bars of the main window's configuration frame, with their
// value labels; names, ranges and units are the settings table's. The
// captions are found by the catalogue's tools here and translated where
// they are shown (the tools read the context only when it is spelt out).
struct LevelRow {
  Setting setting;
  const char* label;
  const char* caption;
};
inline constexpr LevelRow kLevelRows[5] = {
    {kPermitLevel, "Label2",
     QT_TRANSLATE_NOOP("vesk::tune::TuneWindow", "許容レベル")},
    {kDetermineLevel, "Label6",
     QT_TRANSLATE_NOOP("vesk::tune::TuneWindow", "判定レベル")},
    {kAccuracyLevel, "Label5",
     QT_TRANSLATE_NOOP("vesk::tune::TuneWindow", "精度")},
    {kThumbnailLevel, "Label8",
     QT_TRANSLATE_NOOP("vesk::tune::TuneWindow", "サムネイル判定")},
    {kBannerLevel, "Label12",
     QT_TRANSLATE_NOOP("vesk::tune::TuneWindow", "バナー判定")},
};

inline const SettingRow& SettingOf(const LevelRow& row) {
  return kSettingRows.at(row.setting);
}

}  // namespace vesk::tune
