// The programs' languages. Every text is written in Japanese; an English
// catalogue is built into each program. A user whose locale asks for English
// gets English, everyone else Japanese (C and POSIX included), as the
// programs have always spoken. Only the texts change: the settings store,
// the files a run writes and the summary's layout are the same in both.
#pragma once

#include <QLocale>
#include <QString>
#include <initializer_list>
#include <string>

#include "base/text.h"

class QTranslator;

namespace vesk {

enum class Language { kJapanese, kEnglish };

// The language for a user of `locale`: the first of its interface languages
// that is Japanese or English decides; a locale with neither, and the C
// locale, get Japanese.
Language LanguageFor(const QLocale& locale);

// The language of this process's user. The messages locale of the
// environment (LC_ALL, else LC_MESSAGES, else LANG) decides as the C library
// reads it: unset, C, C.UTF-8 or POSIX mean Japanese whatever LANGUAGE lists
// (gettext ignores LANGUAGE there too); any other goes by the system locale
// and its LANGUAGE list.
Language SystemLanguage();

// Loads the catalogue of `language` into `translator`: false for Japanese,
// which needs none, and when the catalogue is missing.
bool LoadCatalogue(Language language, QTranslator& translator);

// From now on the run's texts go through `translator` (nullptr: Japanese).
// The translator must outlive every run.
void TranslateRunTexts(const QTranslator* translator);

// `source` of `context` through `translator`, or `source` itself when the
// translator is missing or has no translation for it.
QString Translated(const QTranslator* translator, const char* context,
                   const char* source);

// For a program with no QCoreApplication to install a translator in (the
// command line): loads the catalogue of `language` for the whole process and
// sends the run's texts through it as well. Call it once, before any text is
// made.
void UseProcessCatalogue(Language language);

// `source` of `context` in the process catalogue's language (UTF-8), or
// `source` itself.
std::string CatalogueText(const char* context, const char* source);

}  // namespace vesk
