// Which file names the run treats as pictures. The file's content, not its
// name, decides how a picture is read; the name decides whether it is one.
#pragma once

#include <string_view>

namespace vesk {

// Whether the name's extension, in any letter case, is one of the picture
// extensions: "jpg", "jpeg" and "bmp".
bool IsPictureName(std::string_view name);

}  // namespace vesk
