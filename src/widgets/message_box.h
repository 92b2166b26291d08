// A message box as a window would show it, and the hooks through which the
// tests take the place of the user: every window program shows its boxes
// and asks for folders through these.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QWidget>
#include <functional>

namespace vesk {

// One message box as the window would show it.
struct MessageRequest {
  enum class Kind { kOk, kYesNo };
  Kind kind = Kind::kOk;
  QString text;  // as the run gave it, lines separated by CR LF
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Shows a message box and returns true for Yes (OK boxes: the result is not
// read). Tests put their own in place so that nothing waits for a user.
using MessageHook = std::function<bool(const MessageRequest&)>;

// Asks for a folder, starting at `start`; the empty text when cancelled.
using FolderChooser = std::function<QString(
    QWidget* owner, const QString& title, const QString& start)>;

}  // namespace vesk
