// The commands of the question-file tool, callable in-process.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// Runs one command line (without the program name); returns the exit code:
// 0 done, 1 problems found or a file could not be read or written, 2 a wrong
// command line.
int RunQuestionsTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
