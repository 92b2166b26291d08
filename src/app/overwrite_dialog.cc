#include "app/overwrite_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>

#include "app/fixed_form.h"
#include "ui_form2.h"

namespace vesk {
namespace {

// Halves rounding down, where plain division rounds towards zero: -3 gives -(4 / 2) = -2, not -1.
int FloorHalf(int value) { return value >= 0 ? value / 2 : -((1 - value) / 2); }

// Shows `text` in `label`, cut with an ellipsis where it is wider than the
// label, the whole of it in the tool tip and for a screen reader. What is
// not known is left out.
void ShowCut(QLabel* label, const QString& text, Qt::TextElideMode mode) {
  label->setText(label->fontMetrics().elidedText(
      text, mode, label->contentsRect().width()));
  label->setToolTip(text);
  label->setAccessibleName(text);
  label->setVisible(!text.isEmpty());
}

}  // namespace

OverwriteDialog::OverwriteDialog(QWidget* main_window,
                                 const OverwriteFile& incoming,
                                 const OverwriteFile& existing)
    : QDialog(main_window), ui_(std::make_unique<Ui::Form2>()) {
  ui_->setupUi(this);
  PrepareFixedForm(this);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(281, 306);
  setWindowModality(Qt::ApplicationModal);
  ui_->Image1->setPixmap(QPixmap::fromImage(incoming.picture));
  ui_->Image2->setPixmap(QPixmap::fromImage(existing.picture));
  Describe(incoming, ui_->Name1, ui_->Folder1, ui_->Size1, ui_->Date1);
  Describe(existing, ui_->Name2, ui_->Folder2, ui_->Size2, ui_->Date2);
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
  // Closing from the title bar runs neither handler, so overwrite_chosen_ keeps its earlier value.
  exec();
  return overwrite_chosen_;
}

bool OverwriteDialog::ForTheRest() const { return ui_->Check1->isChecked(); }

void OverwriteDialog::Describe(const OverwriteFile& file, QLabel* name,
                               QLabel* folder, QLabel* size, QLabel* date) {
  const QFileInfo info(file.path);
  // The name keeps its start and its extension; the folder its last parts,
  // where the two files' folders differ most.
  ShowCut(name, info.fileName(), Qt::ElideMiddle);
  ShowCut(folder, QDir::toNativeSeparators(info.path()), Qt::ElideLeft);
  const QLocale locale;
  const QString bytes =
      file.bytes < 0 ? QString()
                     : locale.formattedDataSize(
                           file.bytes, 1, QLocale::DataSizeTraditionalFormat);
  QString shown = bytes;
  if (!file.pixels.isEmpty()) {
    const QString pixels = QStringLiteral("%1 × %2")
                               .arg(file.pixels.width())
                               .arg(file.pixels.height());
    shown = bytes.isEmpty() ? pixels : tr("%1・%2").arg(pixels, bytes);
  }
  ShowCut(size, shown, Qt::ElideRight);
  ShowCut(date,
          file.modified.isValid()
              ? locale.toString(file.modified, QLocale::ShortFormat)
              : QString(),
          Qt::ElideRight);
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
  // The frame cancels out: a 345 wide window and this 281 wide dialog give 64 / 2 = 32 pixels of
  // offset.
  move(outer.x() + FloorHalf(outer.width() - width_outer),
       outer.y() + FloorHalf(outer.height() - height_outer));
}

}  // namespace vesk
