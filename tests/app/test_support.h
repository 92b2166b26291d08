// What the window tests share: a settings store of their own in a temporary
// folder, a recorder of message boxes, small pictures made on the spot, and a
// way to act on a modal dialog while it is open.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/main_window.h"

namespace vesk::testing {

// Points the per-user store at a fresh folder. Qt keeps the configuration
// folder it found first, so the store's path is set as well.
class StoreFolder {
 public:
  StoreFolder() {
    qputenv("XDG_CONFIG_HOME", dir_.path().toLocal8Bit());
    // The store of tallies too: each test's runs start cold.
    qputenv("XDG_CACHE_HOME", (dir_.path() + "/cache").toLocal8Bit());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.path());
  }
  QString FilePath() const {
    return dir_.path() + QStringLiteral("/Tamberlo File Checker.ini");
  }
  bool Exists() const { return QFile::exists(FilePath()); }

  static QSettings Open() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope,
                     QStringLiteral("Tamberlo File Checker"));
  }
  static void Write(const std::vector<std::pair<QString, QString>>& rows) {
    QSettings store = Open();
    store.beginGroup(QStringLiteral("Setting"));
    for (const auto& [key, text] : rows) store.setValue(key, text);
    store.endGroup();
    store.sync();
  }
  static QString Read(const QString& key) {
    QSettings store = Open();
    return store.value(QStringLiteral("Setting/") + key).toString();
  }
  static bool Has(const QString& key) {
    QSettings store = Open();
    return store.contains(QStringLiteral("Setting/") + key);
  }

 private:
  QTemporaryDir dir_;
};

// Records every message box the window would show and answers Yes/No boxes
// from a script (No when the script is empty).
struct MessageLog {
  std::vector<MessageRequest> boxes;
  std::deque<bool> answers;
  std::function<void(const MessageRequest&)> on_box;

  MessageHook Hook() {
    return [this](const MessageRequest& request) {
      boxes.push_back(request);
      if (on_box) on_box(request);
      if (request.kind != MessageRequest::Kind::kYesNo || answers.empty()) {
        return false;
      }
      const bool answer = answers.front();
      answers.pop_front();
      return answer;
    };
  }
};

inline bool WritePicture(const QString& path, int width, int height,
                         QColor colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  return image.save(path, path.endsWith(QStringLiteral(".bmp")) ? "BMP" : "JPG",
                    95);
}

inline const QColor kSkin(220, 170, 130);
inline const QColor kBlue(40, 60, 200);

// Delivers every event posted so far, and those they post in turn
// (deferred deletions included): once work on another thread has said it
// is done, whatever its end set in motion on this thread has then run, and
// what has not happened by now does not come from it.
inline void FlushEvents() {
  for (int round = 0; round < 8; ++round) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

inline QWidget* FindTopLevel(const QString& name) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == name && widget->isVisible()) return widget;
  }
  return nullptr;
}

// Runs `action` on the dialog named `name` as soon as it is shown. The
// dialog runs its own event loop, so the test cannot wait for it from the
// outside; a timer that fires inside that loop can.
class WhenShown : public QObject {
 public:
  WhenShown(QString name, std::function<void(QWidget*)> action)
      : name_(std::move(name)), action_(std::move(action)) {
    connect(&timer_, &QTimer::timeout, this, [this] {
      QWidget* found = FindTopLevel(name_);
      if (found == nullptr) return;
      ++times_;
      action_(found);
    });
    timer_.start(5);
  }
  int Times() const { return times_; }

 private:
  QString name_;
  std::function<void(QWidget*)> action_;
  QTimer timer_;
  int times_ = 0;
};

}  // namespace vesk::testing
