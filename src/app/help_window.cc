/*
 * Builds a small help browser out of a toolbar, a QTextBrowser and a version line. HelpIndex picks
 * the first page from the program's resources; after that the browser's own history drives the
 * buttons and its signals drive the window title.
 */
#include "app/help_window.h"

#include <QAction>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QStyle>
#include <QTextBrowser>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include "picture/jpeg/jpeg_library.h"

namespace vesk {

QString HelpIndex(const QString& language) {
  // With no pages for "fr", ":/help/fr/index.html" does not exist and the Japanese index is
  // returned, without a check of its own.
  const QString index = QStringLiteral(":/help/%1/index.html").arg(language);
  return QFile::exists(index) ? index : QStringLiteral(":/help/ja/index.html");
}

HelpWindow::HelpWindow(const QString& language, QWidget* parent)
    : QDialog(parent), browser_(new QTextBrowser(this)) {
  setWindowTitle(tr("Vesk ヘルプ"));
  setObjectName(QStringLiteral("HelpWindow"));
  auto* tools = new QToolBar(this);
  QAction* back =
      tools->addAction(style()->standardIcon(QStyle::SP_ArrowBack), tr("戻る"),
                       browser_, &QTextBrowser::backward);
  back->setShortcut(QKeySequence::Back);
  // There is no history yet; the browser's backwardAvailable signal switches this on later.
  back->setEnabled(false);
  QAction* forward =
      tools->addAction(style()->standardIcon(QStyle::SP_ArrowForward),
                       tr("進む"), browser_, &QTextBrowser::forward);
  forward->setShortcut(QKeySequence::Forward);
  forward->setEnabled(false);
  tools->addAction(style()->standardIcon(QStyle::SP_DirHomeIcon), tr("目次"),
                   browser_, &QTextBrowser::home);
  connect(browser_, &QTextBrowser::backwardAvailable, back,
          &QAction::setEnabled);
  connect(browser_, &QTextBrowser::forwardAvailable, forward,
          &QAction::setEnabled);
  // Connected before setSource below, so the first page already replaces the title set above.
  connect(browser_, &QTextBrowser::sourceChanged, this,
          [this] { setWindowTitle(browser_->documentTitle()); });
  // Links to the web open in the desktop's browser; the pages' own links
  // stay in this window.
  browser_->setOpenExternalLinks(true);
  // QFile takes ":/help/en/index.html", but a URL needs the scheme, hence
  // "qrc:/help/en/index.html". This first source is also where the home button returns.
  browser_->setSource(QUrl(QStringLiteral("qrc") + HelpIndex(language)));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(tools);
  layout->addWidget(browser_);
  // The program's version, the JPEG library it decodes with, and whether
  // its fast route is on: what vesk-cli --version says, on one line.
  auto* library =
      new QLabel(QStringLiteral("Vesk %1 \u2014 %2")
                     .arg(QStringLiteral(VESK_VERSION),
                          QString::fromStdString(JpegLibraryLine())),
                 this);
  library->setObjectName(QStringLiteral("JpegLibrary"));
  library->setTextInteractionFlags(Qt::TextSelectableByMouse);
  library->setContentsMargins(6, 3, 6, 3);
  layout->addWidget(library);
  resize(720, 600);
}

}  // namespace vesk
