// A check box that holds 0 (off), 1 (on) or 2 (greyed). Only a stored setting
// brings the greyed state; a click of the user always leads to on or off, so
// the greyed state can never be reached from the keyboard or the mouse.
#pragma once

#include <QCheckBox>

namespace vesk {

class CheckBox : public QCheckBox {
  Q_OBJECT

 public:
  explicit CheckBox(QWidget* parent = nullptr);

  // 0 off, 1 on, 2 greyed (Qt counts on as 2 and greyed as 1).
  int Value() const;
  void SetValue(int value);

 protected:
  void nextCheckState() override;
};

}  // namespace vesk
