// Appending one line to a file that several processes append to at once
// (the league's results file, which every node's door adds to as its visit
// ends): opened with O_APPEND and written in one write() under an exclusive
// flock(), so lines never interleave. A line that a killed writer left
// without its newline is ended first, so that it spoils only itself, and the
// line is on the disk (fsync) before the call returns.
#pragma once

#include <string>
#include <string_view>

namespace host {

// "" or why the line could not be appended.
std::string AppendLine(const std::string& path, std::string_view line);

}  // namespace host
