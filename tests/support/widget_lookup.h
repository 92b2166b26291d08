// The control of a window the tests name by its object name: a test that
// looks for a control the window does not have stops there, naming it,
// instead of failing later on a null pointer.
#pragma once

#include <QString>
#include <QWidget>
#include <QtGlobal>

namespace vesk::testing {

template <typename T>
T* Get(QWidget& window, const QString& name) {
  T* widget = window.findChild<T*>(name);
  if (widget == nullptr) qFatal("no control %s", qPrintable(name));
  return widget;
}

template <typename T>
T* Get(QWidget& window, const char* name) {
  return Get<T>(window, QString::fromLatin1(name));
}

}  // namespace vesk::testing
