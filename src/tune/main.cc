// vesk-tune: the tuning window.
//   vesk-tune [--formats LIST] [--exclude PATTERN]... [--exclude-junk] [FOLDER]
// The options choose what is read, as vesk-cli's do.
#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>
#include <cstdio>

#include "i18n/language.h"
#include "tune/tune_window.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // The marks live under this name in the user's data folder.
  QApplication::setApplicationName(QStringLiteral("vesk-tune"));
  // Japanese unless the user's locale asks for English, as in the main
  // window; Qt's own texts (the file dialogs' buttons) follow where Qt has
  // them in that language.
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
  QApplication::setWindowIcon(
      QIcon(QStringLiteral(":/vesk-tune/vesk-tune.png")));
  QStringList args = QApplication::arguments();
  args.removeFirst();
  vesk::tune::Collection collection;
  QString folder;
  while (!args.isEmpty()) {
    const QString arg = args.takeFirst();
    if ((arg == QLatin1String("--formats") ||
         arg == QLatin1String("--exclude")) &&
        args.isEmpty()) {
      std::fprintf(stderr, "vesk-tune: %s\n",
                   qPrintable(QCoreApplication::translate("vesk-tune",
                                                          "%1 needs a value")
                                  .arg(arg)));
      return 2;
    }
    if (arg == QLatin1String("--formats")) {
      std::string bad;
      const auto formats =
          vesk::FormatSet::Parse(args.takeFirst().toStdString(), &bad);
      if (!formats) {
        std::fprintf(
            stderr, "vesk-tune: %s\n",
            qPrintable(QCoreApplication::translate(
                           "vesk-tune", "--formats takes a list of %1 (or all)")
                           .arg(QString::fromStdString(
                               vesk::PictureExtensionList()))));
        return 2;
      }
      collection.formats = *formats;
    } else if (arg == QLatin1String("--exclude")) {
      collection.excludes.Add(args.takeFirst().toStdString());
    } else if (arg == QLatin1String("--exclude-junk")) {
      collection.excludes.AddJunk();
    } else {
      folder = arg;
    }
  }
  vesk::tune::UseCollection(std::move(collection));
  vesk::tune::TuneWindow window;
  window.StartUp(folder);
  return QApplication::exec();
}
