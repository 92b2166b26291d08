// The side-by-side confirmation before an identical file in the destination
// is overwritten: the incoming picture on the left, the existing one on the
// right. Neither button is the default or the cancel button, so a stray
// Escape cannot decide, and Enter presses the button that has the focus.
#pragma once

#include <QDialog>
#include <QImage>
#include <memory>

namespace Ui {
class Form2;
}

namespace vesk {

class OverwriteDialog : public QDialog {
  Q_OBJECT

 public:
  // `main_window` is the window the dialog is centred over.
  OverwriteDialog(QWidget* main_window, const QImage& incoming,
                  const QImage& existing);
  ~OverwriteDialog() override;

  // Shows the dialog modally and returns true to overwrite: "上書き" and the
  // close box give true, "リネーム" false.
  bool Ask();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void CentreOver(const QWidget* main_window);

  std::unique_ptr<Ui::Form2> ui_;
  bool overwrite_chosen_ = true;
};

}  // namespace vesk
