// The side-by-side confirmation before an identical file in the destination
// is overwritten: the incoming picture on the left, the existing one on the
// right, each with its file's name, folder, size, date and pixel size below
// it, so that the two can be told apart. Neither button is the default or
// the cancel button, so a stray Escape cannot decide, and Enter presses the
// button that has the focus. A check box lets the answer stand for the rest
// of the run.
#pragma once

#include <QDialog>
#include <memory>

#include "app/overwrite_file.h"

class QLabel;

namespace Ui {
class Form2;
}

namespace vesk {

class OverwriteDialog : public QDialog {
  Q_OBJECT

 public:
  // `main_window` is the window the dialog is centred over.
  OverwriteDialog(QWidget* main_window, const OverwriteFile& incoming,
                  const OverwriteFile& existing);
  ~OverwriteDialog() override;

  // Shows the dialog modally and returns true to overwrite: "上書き" and the
  // close box give true, "リネーム" false.
  bool Ask();
  // 「以降も同じ処理をする」 was ticked when the dialog was answered: the
  // answer stands for the run's other identical files.
  bool ForTheRest() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void CentreOver(const QWidget* main_window);
  // Fills one column of the strip below the pictures.
  static void Describe(const OverwriteFile& file, QLabel* name, QLabel* folder,
                       QLabel* size, QLabel* date);

  std::unique_ptr<Ui::Form2> ui_;
  bool overwrite_chosen_ = true;
};

}  // namespace vesk
