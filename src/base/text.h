// Text helpers shared by every layer: names on Linux are bytes, and the
// program's messages are written with CR LF between lines as the window's
// boxes show them.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vesk {

// The line break of the program's messages and of the summary.
inline constexpr char kCrLf[] = "\r\n";

// Length of the valid UTF-8 sequence at `text[i]`, or 0 when the byte there
// does not start one (overlong forms, surrogates and values past U+10FFFF
// are not valid).
size_t Utf8SequenceLength(std::string_view text, size_t i);

// Whether every byte of `text` belongs to a valid UTF-8 sequence.
bool IsValidUtf8(std::string_view text);

// `text` with %1 to %9 replaced by `args`, in one pass: an argument that
// itself holds "%2" stays as it is. The arguments are bytes (file names need
// not be UTF-8). For translated templates, whose words may stand in another
// order.
std::string FillText(const std::string& text,
                     std::initializer_list<std::string> args);

// `text` safe to write on a terminal: control characters (C0, DEL, C1)
// would move the cursor or start escape sequences, and bytes outside valid
// UTF-8 garble the line; each is written as "\xNN" instead (a line break
// and a tab stay).
std::string ForTerminal(std::string_view text);

// `text` with each CR LF turned into a plain LF, for a terminal or a widget.
std::string WithLf(std::string_view text);

// `text` as a JSON string literal, quotes included. Names on Linux are bytes:
// every byte that is not part of valid UTF-8 is written as U+FFFD.
std::string JsonString(std::string_view text);

}  // namespace vesk
