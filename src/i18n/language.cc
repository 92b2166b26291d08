/*
 * Chooses Japanese or English from a locale or the environment and routes text lookups through a
 * Qt translator. UseProcessCatalogue sets one process-wide pointer, which CatalogueText reads
 * without locking. Until a catalogue has loaded the pointer is null, and Translated hands back the
 * source text.
 */
#include "i18n/language.h"

#include <QTranslator>
#include <QtGlobal>

#include "run/run_texts.h"

namespace vesk {

Language LanguageFor(const QLocale& locale) {
  if (locale.language() == QLocale::C) return Language::kJapanese;
  for (const QString& name : locale.uiLanguages()) {
    // Building a QLocale from each name reduces en-GB or en-US to its language. A list of de,
    // en-GB, ja therefore gives English: German matches no case and the loop goes on.
    switch (QLocale(name).language()) {
      case QLocale::Japanese:
        return Language::kJapanese;
      case QLocale::English:
        return Language::kEnglish;
      default:
        break;
    }
  }
  return Language::kJapanese;
}

Language SystemLanguage() {
  QByteArray messages = qgetenv("LC_ALL");
  // An empty variable counts as unset, so an empty LC_ALL does not hide LANG=en_US.UTF-8.
  if (messages.isEmpty()) messages = qgetenv("LC_MESSAGES");
  if (messages.isEmpty()) messages = qgetenv("LANG");
  if (messages.isEmpty() || messages == "C" || messages == "POSIX" ||
      messages.startsWith("C.")) {
    return Language::kJapanese;
  }
  return LanguageFor(QLocale::system());
}

bool LoadCatalogue(Language language, QTranslator& translator) {
  switch (language) {
    case Language::kJapanese:
      return false;
    case Language::kEnglish:
      return translator.load(QStringLiteral(":/i18n/vesk_en.qm"));
  }
  return false;
}

void TranslateRunTexts(const QTranslator* translator) {
  if (translator == nullptr) {
    SetTextTranslator({});
    return;
  }
  SetTextTranslator([translator](const char* context, const char* source) {
    return translator->translate(context, source).toStdString();
  });
}

QString Translated(const QTranslator* translator, const char* context,
                   const char* source) {
  if (translator != nullptr) {
    QString text = translator->translate(context, source);
    if (!text.isEmpty()) return text;
  }
  return QString::fromUtf8(source);
}

namespace {

QTranslator*& ProcessCatalogue() {
  static QTranslator* catalogue = nullptr;
  return catalogue;
}

}  // namespace

void UseProcessCatalogue(Language language) {
  // Kept to the process's end: the run's texts hold on to it.
  static QTranslator catalogue;
  // Japanese leaves here too, so the pointer stays null and the run's texts keep their current
  // translator.
  if (!LoadCatalogue(language, catalogue)) return;
  ProcessCatalogue() = &catalogue;
  TranslateRunTexts(&catalogue);
}

std::string CatalogueText(const char* context, const char* source) {
  return Translated(ProcessCatalogue(), context, source).toStdString();
}

}  // namespace vesk
