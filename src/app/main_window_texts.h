// What the main window's files share: its title and the engine's texts as
// the widgets take them.
#pragma once

#include <QString>
#include <string>

namespace vesk::main_window {

// The title of the window and of its boxes.
inline constexpr char kTitle[] = "Vesk";

// The engine's texts and paths are UTF-8.
inline QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace vesk::main_window
