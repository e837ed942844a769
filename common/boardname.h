// The name of the BBS the door runs under, as its sysop sets it: the door
// reads it from TBQ_BOARD, which the host and the launcher pass on.
#pragma once

#include <cstddef>

inline constexpr char kBoardVariable[] = "TBQ_BOARD";
// What the title box and the prompts have room for, in characters.
inline constexpr std::size_t kMaxBoardNameLength = 30;
