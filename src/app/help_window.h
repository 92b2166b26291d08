// The help's pages in a window of the program's own, for a desktop that has
// no viewer for the compiled help file: the same HTML pages that file is
// built from, built into the program, with links and back and forward.
#pragma once

#include <QDialog>
#include <QString>

class QTextBrowser;

namespace vesk {

class HelpWindow : public QDialog {
  Q_OBJECT

 public:
  // The pages of `language` ("ja" or "en"; any other reads the Japanese
  // ones), opened at their index.
  HelpWindow(const QString& language, QWidget* parent);

  QTextBrowser* browser() const { return browser_; }

 private:
  QTextBrowser* browser_;
};

// The index page of the built-in help pages of `language`, else of the
// Japanese ones.
QString HelpIndex(const QString& language);

}  // namespace vesk
