// vesk: the window program.
#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

#include "app/main_window.h"
#include "i18n/language.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // Japanese unless the user's locale asks for English; Qt's own texts (the
  // folder dialog's buttons) follow where Qt has them in that language.
  const vesk::Language language = vesk::SystemLanguage();
  QTranslator texts;
  if (vesk::LoadCatalogue(language, texts)) {
    QApplication::installTranslator(&texts);
    vesk::TranslateRunTexts(&texts);
  }
  QTranslator qt_texts;
  if (qt_texts.load(language == vesk::Language::kEnglish
                        ? QStringLiteral("qtbase_en")
                        : QStringLiteral("qtbase_ja"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&qt_texts);
  }
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/vesk/vesk.png")));
  vesk::MainWindow window;
  window.StartUp();
  return QApplication::exec();
}
