#include "app/overwrite_dialog.h"

#include <QKeyEvent>
#include <QPixmap>
#include <QPushButton>

#include "app/fixed_form.h"
#include "ui_form2.h"

namespace vesk {
namespace {

int FloorHalf(int value) { return value >= 0 ? value / 2 : -((1 - value) / 2); }

}  // namespace

OverwriteDialog::OverwriteDialog(QWidget* main_window, const QImage& incoming,
                                 const QImage& existing)
    : QDialog(main_window), ui_(std::make_unique<Ui::Form2>()) {
  ui_->setupUi(this);
  PrepareFixedForm(this);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(281, 206);
  setWindowModality(Qt::ApplicationModal);
  ui_->Image1->setPixmap(QPixmap::fromImage(incoming));
  ui_->Image2->setPixmap(QPixmap::fromImage(existing));
  ui_->Command1->setDefault(false);
  ui_->Command2->setDefault(false);
  connect(ui_->Command1, &QPushButton::clicked, this, [this] {
    overwrite_chosen_ = true;
    accept();
  });
  connect(ui_->Command2, &QPushButton::clicked, this, [this] {
    overwrite_chosen_ = false;
    accept();
  });
  if (main_window != nullptr) CentreOver(main_window);
  ui_->Command1->setFocus(Qt::OtherFocusReason);
}

OverwriteDialog::~OverwriteDialog() = default;

bool OverwriteDialog::Ask() {
  exec();
  return overwrite_chosen_;
}

void OverwriteDialog::keyPressEvent(QKeyEvent* event) {
  // Escape would reject the dialog; here it decides nothing.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void OverwriteDialog::CentreOver(const QWidget* main_window) {
  // Outer sizes: the dialog is not shown yet, so its frame is taken to be as
  // wide as the main window's.
  const QRect outer = main_window->frameGeometry();
  const int frame_width = outer.width() - main_window->width();
  const int frame_height = outer.height() - main_window->height();
  const int width_outer = width() + frame_width;
  const int height_outer = height() + frame_height;
  move(outer.x() + FloorHalf(outer.width() - width_outer),
       outer.y() + FloorHalf(outer.height() - height_outer));
}

}  // namespace vesk
