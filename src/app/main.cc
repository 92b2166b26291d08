// vesk: the window program.
#include <QApplication>
#include <QIcon>

#include "app/main_window.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/vesk/vesk.png")));
  vesk::MainWindow window;
  window.StartUp();
  return QApplication::exec();
}
