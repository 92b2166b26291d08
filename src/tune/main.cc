// vesk-tune: the tuning window.
//   vesk-tune [--formats LIST] [--exclude PATTERN]... [--exclude-junk] [FOLDER]
// The options choose what is read, as vesk-cli's do.
#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>
#include <cstdio>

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
  QStringList args = QApplication::arguments();
  args.removeFirst();
  vesk::tune::Collection collection;
  QString folder;
  while (!args.isEmpty()) {
    const QString arg = args.takeFirst();
    if ((arg == QLatin1String("--formats") ||
         arg == QLatin1String("--exclude")) &&
        args.isEmpty()) {
      std::fprintf(stderr, "vesk-tune: %s needs a value\n", qPrintable(arg));
      return 2;
    }
    if (arg == QLatin1String("--formats")) {
      std::string bad;
      const auto formats =
          vesk::FormatSet::Parse(args.takeFirst().toStdString(), &bad);
      if (!formats) {
        std::fprintf(stderr,
                     "vesk-tune: --formats takes a list of %s (or all)\n",
                     vesk::PictureExtensionList().c_str());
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
