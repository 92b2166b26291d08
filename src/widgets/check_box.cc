#include "widgets/check_box.h"

namespace vesk {

CheckBox::CheckBox(QWidget* parent) : QCheckBox(parent) {}

int CheckBox::Value() const {
  switch (checkState()) {
    case Qt::Unchecked:
      return 0;
    case Qt::Checked:
      return 1;
    case Qt::PartiallyChecked:
      return 2;
  }
  return 0;
}

void CheckBox::SetValue(int value) {
  setCheckState(value == 0   ? Qt::Unchecked
                : value == 2 ? Qt::PartiallyChecked
                             : Qt::Checked);
}

void CheckBox::nextCheckState() {
  // A greyed box becomes on: the user meant to change it, and on is the
  // state whose meaning greyed shares in most readings.
  setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

}  // namespace vesk
