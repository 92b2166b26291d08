// A level the windows show in tenths.
#pragma once

#include <QString>

namespace vesk {

// The text of a value shown divided by ten: single precision, the shortest
// form that gives the number back ("1.5", "2", "0.5").
QString TenthsText(int value);

}  // namespace vesk
