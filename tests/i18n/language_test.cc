// The choice of language by locale, the English catalogue's completeness,
// and vesk-cli speaking the language its environment asks for.
#include "i18n/language.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "run/run_texts.h"
#include "settings/stored_settings.h"

namespace vesk {
namespace {

TEST(LanguageFor, EnglishOnlyForAnEnglishLocale) {
  const std::pair<const char*, Language> cases[] = {
      {"en_US", Language::kEnglish},  {"en_GB", Language::kEnglish},
      {"en", Language::kEnglish},     {"ja_JP", Language::kJapanese},
      {"de_DE", Language::kJapanese}, {"fr", Language::kJapanese},
      {"zh_CN", Language::kJapanese}};
  for (const auto& [name, language] : cases) {
    EXPECT_EQ(LanguageFor(QLocale(QString::fromLatin1(name))), language)
        << name;
  }
  EXPECT_EQ(LanguageFor(QLocale::c()), Language::kJapanese);
}

TEST(FillText, PlacesEachArgumentOnce) {
  EXPECT_EQ(FillText("%2 then %1", {"a", "b"}), "b then a");
  // An argument holding a placeholder is not filled again, and a missing
  // argument leaves its placeholder.
  EXPECT_EQ(FillText("%1 and %2 and %3", {"%2", "x"}), "%2 and x and %3");
  EXPECT_EQ(FillText("100%", {"a"}), "100%");
}

struct Message {
  QString context;
  QString source;
  QString translation;
  QString type;
};

std::vector<Message> ReadCatalogue(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QXmlStreamReader xml(&file);
  std::vector<Message> messages;
  QString context;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    if (xml.name() == u"name") {
      context = xml.readElementText();
    } else if (xml.name() == u"message") {
      messages.push_back({context, {}, {}, {}});
    } else if (xml.name() == u"source") {
      messages.back().source = xml.readElementText();
    } else if (xml.name() == u"translation") {
      messages.back().type =
          xml.attributes().value(QStringLiteral("type")).toString();
      messages.back().translation = xml.readElementText();
    }
  }
  return messages;
}

QStringList Placeholders(const QString& text) {
  QStringList found;
  static const QRegularExpression pattern(QStringLiteral("%[1-9]"));
  for (const auto& match : pattern.globalMatch(text)) {
    found << match.captured();
  }
  found.sort();
  return found;
}

std::vector<Message> ReadCatalogueSource() {
  return ReadCatalogue(QStringLiteral(VESK_TS_FILE));
}

// The output of `command` (its error output too).
std::string Output(const std::string& command) {
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[256];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    out.append(buffer, n);
  }
  ::pclose(pipe);
  return out;
}

TEST(EnglishCatalogue, HoldsEveryTextOfTheSources) {
  // Every translatable text anywhere under src/, as the catalogue's tools
  // find them: a source file left out of the catalogue's scan, or a text
  // added without the catalogue brought up to date, shows here.
  QTemporaryDir scan;
  ASSERT_TRUE(scan.isValid());
  const QString found = scan.filePath(QStringLiteral("found.ts"));
  const std::string log =
      Output("'" VESK_LUPDATE "' '" VESK_SOURCE_DIR
             "' -extensions cc,h,ui -tr-function-alias translate+=Tr -ts '" +
             found.toStdString() + "'");
  std::set<std::pair<QString, QString>> in_sources, in_catalogue;
  for (const Message& m : ReadCatalogue(found)) {
    in_sources.insert({m.context, m.source});
  }
  for (const Message& m : ReadCatalogueSource()) {
    in_catalogue.insert({m.context, m.source});
  }
  ASSERT_GT(in_sources.size(), 50u) << log;
  for (const auto& [context, source] : in_sources) {
    EXPECT_TRUE(in_catalogue.count({context, source}))
        << (context + ": " + source).toStdString()
        << " is not in the catalogue";
  }
  for (const auto& [context, source] : in_catalogue) {
    EXPECT_TRUE(in_sources.count({context, source}))
        << (context + ": " + source).toStdString() << " is in no source";
  }
}

TEST(EnglishCatalogue, EveryTextIsTranslatedWithItsPlaceholders) {
  const std::vector<Message> messages = ReadCatalogueSource();
  ASSERT_GT(messages.size(), 50u);
  QTranslator built;
  ASSERT_TRUE(LoadCatalogue(Language::kEnglish, built));
  for (const Message& m : messages) {
    const std::string where = (m.context + ": " + m.source).toStdString();
    EXPECT_TRUE(m.type.isEmpty()) << where << " is " << m.type.toStdString();
    EXPECT_FALSE(m.translation.isEmpty()) << where;
    EXPECT_EQ(Placeholders(m.translation), Placeholders(m.source)) << where;
    EXPECT_EQ(m.translation.count(QLatin1Char('&')),
              m.source.count(QLatin1Char('&')))
        << where;
    // The catalogue in the programs is this one.
    EXPECT_EQ(built.translate(m.context.toUtf8().constData(),
                              m.source.toUtf8().constData()),
              m.translation)
        << where;
  }
}

TEST(EnglishCatalogue, RunTextsKeepTheirPathsAndNumbers) {
  QTranslator english;
  ASSERT_TRUE(LoadCatalogue(Language::kEnglish, english));
  TranslateRunTexts(&english);
  RunProblem problem;
  problem.path = "/pictures/100%/a.jpg";
  problem.failure.number = 481;
  const std::string text = ProblemText(problem);
  TranslateRunTexts(nullptr);
  EXPECT_EQ(text,
            "An unexpected error occurred at /pictures/100%/a.jpg.\r\n"
            "This file is skipped and the run goes on. Error №481");
  EXPECT_EQ(ProblemText(problem),
            "/pictures/100%/a.jpgにて未対応のエラーが発生しました。\r\n"
            "このファイルを無視して処理を続行します。Error №481");
}

TEST(EnglishCatalogue, CommandLineTextsAreTheirOwnEnglish) {
  // The command lines are written in English: their English "translation"
  // is the text itself, so that --help, which the manual page is made from,
  // reads the same in every language without one of its own.
  int command_line_texts = 0;
  for (const Message& m : ReadCatalogueSource()) {
    if (m.context != u"vesk-cli" && m.context != u"vesk-tune") continue;
    ++command_line_texts;
    EXPECT_EQ(m.translation, m.source) << m.source.toStdString();
  }
  EXPECT_GT(command_line_texts, 20);
}

TEST(EnglishCatalogue, SettingsThatCannotBeSavedAreSaidInTheWindowsLanguage) {
  // The box the windows show: its lines through their installed catalogue,
  // the store's path and the error's number as they are.
  int argc = 1;
  char name[] = "vesk_i18n_tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  const Failure denied{err::kPermissionDenied, "denied"};
  const Failure other{5, "other"};
  const std::string path = StoredSettingsPath();
  EXPECT_EQ(SaveFailureText(denied), "設定を保存できませんでした。\r\n" + path +
                                         "\r\n書き込みが許可されていません");
  QTranslator english;
  ASSERT_TRUE(LoadCatalogue(Language::kEnglish, english));
  QCoreApplication::installTranslator(&english);
  EXPECT_EQ(SaveFailureText(denied), "The settings could not be saved.\r\n" +
                                         path + "\r\nWriting is not permitted");
  EXPECT_EQ(SaveFailureText(other),
            "The settings could not be saved.\r\n" + path + "\r\n(Error №5)");
  QCoreApplication::removeTranslator(&english);
}

// What vesk-cli writes with `args`, with nothing in its environment but
// `environment`.
std::string CliUnder(const std::string& environment, const std::string& args) {
  return Output("env -i " + environment + " '" VESK_CLI "' " + args);
}

// What vesk-cli writes on its error output for a missing target folder.
std::string RefusalUnder(const std::string& environment) {
  return CliUnder(environment, "/nonexistent-vesk-target /tmp");
}

TEST(CommandLine, SpeaksTheLanguageOfItsLocale) {
  const std::string english =
      "vesk-cli: /nonexistent-vesk-target: The target folder was not found\n";
  const std::string japanese =
      "vesk-cli: /nonexistent-vesk-target: 対象フォルダが見つかりません\n";
  const std::pair<const char*, const std::string*> cases[] = {
      {"LANG=en_US.UTF-8", &english},
      {"LANG=ja_JP.UTF-8 LC_MESSAGES=en_GB.UTF-8", &english},
      {"LANG=de_DE.UTF-8 LANGUAGE=de:en", &english},
      {"LANG=C", &japanese},
      {"LANG=POSIX", &japanese},
      {"LANG=C.UTF-8 LANGUAGE=en", &japanese},
      {"", &japanese},
      {"LANG=ja_JP.UTF-8", &japanese},
      {"LANG=ja_JP.UTF-8 LANGUAGE=ja:en", &japanese},
      {"LANG=de_DE.UTF-8", &japanese},
  };
  for (const auto& [environment, expected] : cases) {
    EXPECT_EQ(RefusalUnder(environment), *expected) << environment;
  }
}

TEST(CommandLine, HelpAndUsageErrorsAreTheSameInEnglishAndJapanese) {
  const std::string help = CliUnder("LANG=C", "--help");
  ASSERT_NE(help.find("Usage: vesk-cli"), std::string::npos);
  EXPECT_EQ(CliUnder("LANG=en_US.UTF-8", "--help"), help);
  const std::string refusal = CliUnder("LANG=C", "--determine=0 a b");
  EXPECT_EQ(refusal,
            "vesk-cli: --determine takes a whole number from 1 to 20, not "
            "'0'\n"
            "Try 'vesk-cli --help'.\n");
  EXPECT_EQ(CliUnder("LANG=en_US.UTF-8", "--determine=0 a b"), refusal);
}

}  // namespace
}  // namespace vesk
