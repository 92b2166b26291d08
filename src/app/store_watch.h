// Notices when another program rewrites the settings store while the window
// is open: the tuning window's save of the levels it found. The window
// writes its controls back to the store when it closes; without taking the
// new values in first, that save would undo the other program's without a
// word. The store stays the one place of the settings: the window takes
// from it exactly the keys that changed there since it last read it, and
// keeps the user's own unsaved changes of every other control.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include "run/run_settings.h"

namespace vesk {

class StoreWatch : public QObject {
  Q_OBJECT

 public:
  explicit StoreWatch(QObject* parent);

  // Watches the store from now on; `stored` is what the window read of it.
  void Start(const RunSettings& stored);

  // `current` with every setting that the store changed since it was last
  // read replaced by the store's value. A store that cannot be read whole
  // (missing, damaged, a key that takes its default) changes nothing: a
  // half-finished or foreign file must not reset the window's controls.
  RunSettings Merge(const RunSettings& current);

 signals:
  // The store's file or folder changed; once per burst of changes.
  void Changed();

 private:
  void Rewatch();

  QFileSystemWatcher watcher_;
  QTimer burst_;
  RunSettings last_read_;
};

}  // namespace vesk
