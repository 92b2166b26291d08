// The window programs' languages: Japanese unless the user's locale asks
// for English, as in the main window; Qt's own texts (the file dialogs'
// buttons) follow where Qt has them in that language.
#pragma once

#include <QTranslator>

namespace vesk {

// The program's catalogue and Qt's own, installed into the application
// (which must exist) for as long as this lives; the run's texts follow.
class Translations {
 public:
  Translations();
  Translations(const Translations&) = delete;
  Translations& operator=(const Translations&) = delete;

 private:
  QTranslator texts_;
  QTranslator qt_texts_;
};

}  // namespace vesk
