/*
 * Turns a whole number of tenths into text: 15 gives 1.5.
 */
#include "widgets/tenths_text.h"

#include "run/run_texts.h"

namespace vesk {

QString TenthsText(int value) {
  return QString::fromStdString(
      FormatGeneral(static_cast<float>(value) / 10.0f));
}

}  // namespace vesk
