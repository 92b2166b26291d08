// vesk-tune: the tuning window.
//   vesk-tune [--formats LIST] [--exclude PATTERN]... [--exclude-junk]
//             [--no-cache] [FOLDER]
//   vesk-tune --help | --version
// The options choose what is read, as vesk-cli's do.
#include <QApplication>
#include <QIcon>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "tune/tune_window.h"
#include "widgets/translations.h"

namespace {

// --help and --version are answered before the window's application is
// made, which needs a display: they print in a terminal without one. The
// usage comes from the option table the command line is read by.
std::optional<int> AnsweredEarly(int argc, char* argv[]) {
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  std::string text;
  switch (vesk::TuneEarlyMode(args)) {
    case vesk::CliOptions::Mode::kHelp:
      text = vesk::TuneUsageText();
      break;
    case vesk::CliOptions::Mode::kVersion:
      text = "vesk-tune " + vesk::ProgramVersion() + "\n";
      break;
    default:
      return std::nullopt;
  }
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (const std::optional<int> status = AnsweredEarly(argc, argv)) {
    return *status;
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
  window.SetTallyStoreUsed(!parsed.options.no_cache);
  window.StartUp(folder);
  return QApplication::exec();
}
