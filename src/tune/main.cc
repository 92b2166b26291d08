// vesk-tune: the tuning window. vesk-tune [FOLDER]
#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>

#include "tune/tune_window.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // The marks live under this name in the user's data folder.
  QApplication::setApplicationName(QStringLiteral("vesk-tune"));
  QTranslator qt_texts;
  if (qt_texts.load(QStringLiteral("qtbase_ja"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&qt_texts);
  }
  QApplication::setWindowIcon(
      QIcon(QStringLiteral(":/vesk-tune/vesk-tune.png")));
  const QStringList args = QApplication::arguments();
  vesk::tune::TuneWindow window;
  window.StartUp(args.size() > 1 ? args[1] : QString());
  return QApplication::exec();
}
