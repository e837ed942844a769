// The board's name from a sysop's setting, checked once for the door, the
// host and the launcher alike.
#pragma once

#include <string>
#include <string_view>

namespace host {

// The name as the door writes it: code page 437 (UTF-8 converted), at most
// kMaxBoardNameLength characters, no control among them (a name reaches
// every caller's terminal). Throws std::invalid_argument naming the
// setting ("TBQ_BOARD: ...") when the name cannot be used.
std::string BoardName(std::string_view setting, std::string_view value);

}  // namespace host
