// One colour sample as the loaders hand it over and the classifier judges it.
#pragma once

#include <cstdint>

namespace vesk {

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

}  // namespace vesk
