#include "app/store_watch.h"

#include <QFileInfo>
#include <QString>
#include <variant>

#include "settings/stored_settings.h"

namespace vesk {

StoreWatch::StoreWatch(QObject* parent) : QObject(parent) {
  // A save replaces the file (a new file renamed over the old one) and may
  // touch the folder more than once: one look after the burst is enough.
  burst_.setSingleShot(true);
  burst_.setInterval(0);
  connect(&burst_, &QTimer::timeout, this, &StoreWatch::Changed);
  const auto changed = [this] {
    Rewatch();
    burst_.start();
  };
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, changed);
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, changed);
}

void StoreWatch::Start(const RunSettings& stored) {
  last_read_ = stored;
  Rewatch();
}

void StoreWatch::Rewatch() {
  // The file's watch ends with the file a save replaces; the folder's shows
  // a store made where there was none.
  const QString file = QString::fromStdString(StoredSettingsPath());
  const QString folder = QFileInfo(file).absolutePath();
  for (const QString& path : {folder, file}) {
    if (!watcher_.files().contains(path) &&
        !watcher_.directories().contains(path) && QFileInfo::exists(path)) {
      watcher_.addPath(path);
    }
  }
}

RunSettings StoreWatch::Merge(const RunSettings& current) {
  const StoredSettings stored = LoadStoredSettings();
  if (!stored.reset_keys.empty() ||
      !QFileInfo::exists(QString::fromStdString(StoredSettingsPath()))) {
    return current;
  }
  const RunSettings& now = stored.settings;
  RunSettings merged = current;
  for (const SettingRow& row : kSettingRows) {
    std::visit(
        [&](auto field) {
          if (now.*field != last_read_.*field) merged.*field = now.*field;
        },
        row.field);
  }
  last_read_ = now;
  return merged;
}

}  // namespace vesk
