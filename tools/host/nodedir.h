// Each node's own directory, dir/node1, dir/node2, ...: the door runs there
// with its drop file, and finds the host's shared question and limit files
// through links to them, so every node plays on the same files.
#pragma once

#include <string>

inline constexpr const char* kQuestionFile = "TBQUOMBL.DAT";
inline constexpr const char* kLimitFile = "TBQUOMBL.LMT";

std::string NodeDir(const std::string& hostDir, int node);
// The host makes its node directories: one that is a link (planted by
// whoever can write the board) would have a door run, and the node's lock
// made, wherever it leads. Throws std::runtime_error naming it.
void CheckNodeDir(const std::string& dir);
// Makes the directory if need be and links the shared files into it: the
// question file (the host's own, or the installed one when the host's
// directory has none) and the host's limit file (unlinked when the host's
// directory no longer has one). Throws std::runtime_error naming what could
// not be made.
void PrepareNodeDir(const std::string& hostDir, int node, const std::string& questionFile);
// The question file the nodes play on: hostDir/TBQUOMBL.DAT, else the one
// installed with the door. Throws std::runtime_error when neither is there.
std::string FindQuestionFile(const std::string& hostDir);
