// vesk: the window program.
#include <QApplication>
#include <QIcon>

#include "app/main_window.h"
#include "widgets/translations.h"

// Runs the event loop for one main window; QApplication comes first because no widget can exist
// without it.
int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const vesk::Translations translations;
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/vesk/vesk.png")));
  vesk::MainWindow window;
  window.StartUp();
  return QApplication::exec();
}
