#include "picture/formats.h"

#include <cctype>
#include <string>

#include "fileutil/names.h"

namespace vesk {

bool IsPictureName(std::string_view name) {
  std::string ext = GetExtension(name);
  for (char& c : ext) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return ext == "jpg" || ext == "bmp" || ext == "jpeg";
}

}  // namespace vesk
