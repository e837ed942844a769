// How much of a DOS text file the door takes, and so the tools that read
// the same files: the door's text files are small, and a line is read into
// a counted string.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t kMaxTextFileBytes = 1024 * 1024;
constexpr std::size_t kMaxTextLine = 255;
