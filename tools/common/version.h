// Every tool's --version: the program's name and the project's version.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// The version, as CMakeLists.txt's project() gives it ("1.0.0").
std::string_view ProjectVersion();
// True, having printed "PROGRAM VERSION", when the arguments are
// "--version" alone.
bool PrintedVersion(const std::vector<std::string>& args, std::string_view program, std::ostream& out);
