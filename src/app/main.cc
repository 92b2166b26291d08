// vesk: the window program.
#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

#include "app/main_window.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // The window is Japanese whatever the system's language: Qt's own texts
  // (the folder dialog's buttons) follow it where the translation is there.
  QTranslator qt_texts;
  if (qt_texts.load(QStringLiteral("qtbase_ja"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&qt_texts);
  }
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/vesk/vesk.png")));
  vesk::MainWindow window;
  window.StartUp();
  return QApplication::exec();
}
