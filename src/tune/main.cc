// vesk-tune: the tuning window.
//   vesk-tune [--formats LIST] [--exclude PATTERN]... [--exclude-junk] [FOLDER]
//   vesk-tune --help
// The options choose what is read, as vesk-cli's do.
#include <QApplication>
#include <QIcon>
#include <QStringList>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "tune/tune_window.h"
#include "widgets/translations.h"

namespace {

constexpr char kUsage[] =
    "Usage: vesk-tune [OPTION]... [FOLDER]\n"
    "Judge every picture of the tree at FOLDER once, watch the verdicts as\n"
    "the levels move, find the levels that fit the pictures you mark, and\n"
    "save them for vesk. Nothing is copied, moved or deleted.\n"
    "\n"
    "  --formats LIST     the picture formats read, as for vesk-cli\n"
    "                     (default jpg,jpeg,bmp; all: every one it reads)\n"
    "  --exclude PATTERN  leave out the folders and files whose name matches\n"
    "                     PATTERN, as for vesk-cli (may be given again)\n"
    "  --exclude-junk     leave out what other programs leave in picture\n"
    "                     folders, as vesk-cli does\n"
    "  -h, --help         print this help and exit\n"
    "\n"
    "Without FOLDER the window asks for one. Qt's own options, such as\n"
    "-platform NAME and -style NAME, are taken as well. See vesk-tune(1).\n";

// --help is looked for before the window's application is made, which
// needs a display: the usage prints in a terminal without one.
bool HelpAsked(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--formats" || arg == "--exclude") {
      ++i;  // its value, whatever it is
    } else if (arg == "--help" || arg == "-h") {
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (HelpAsked(argc, argv)) {
    std::fputs(kUsage, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  QApplication app(argc, argv);
  // The marks live under this name in the user's data folder.
  QApplication::setApplicationName(QStringLiteral("vesk-tune"));
  const vesk::Translations translations;
  QApplication::setWindowIcon(
      QIcon(QStringLiteral(":/vesk-tune/vesk-tune.png")));
  // Qt has taken its own options out of these.
  std::vector<std::string> args;
  for (const QString& arg : QApplication::arguments().mid(1)) {
    args.push_back(arg.toStdString());
  }
  const vesk::ParsedCommandLine parsed = vesk::ParseTuneCommandLine(args);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "vesk-tune: %s\n", parsed.error.c_str());
    return 2;
  }
  vesk::tune::Collection collection;
  collection.formats = parsed.options.formats;
  collection.excludes = parsed.options.Excluded();
  const QString folder =
      parsed.options.operands.empty()
          ? QString()
          : QString::fromStdString(parsed.options.operands[0]);
  vesk::tune::UseCollection(std::move(collection));
  vesk::tune::TuneWindow window;
  window.StartUp(folder);
  return QApplication::exec();
}
