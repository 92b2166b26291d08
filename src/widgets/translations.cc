/*
 * Loads the catalogue for the system's language and, whether or not that succeeds, Qt's own texts
 * from its translations folder, and installs each translator only when its load succeeded.
 */
#include "widgets/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

#include "i18n/language.h"

namespace vesk {

Translations::Translations() {
  const Language language = SystemLanguage();
  if (LoadCatalogue(language, texts_)) {
    QCoreApplication::installTranslator(&texts_);
    TranslateRunTexts(&texts_);
  }
  if (qt_texts_.load(language == Language::kEnglish
                         ? QStringLiteral("qtbase_en")
                         : QStringLiteral("qtbase_ja"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(&qt_texts_);
  }
}

}  // namespace vesk
