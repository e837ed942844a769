// tbqlaunch --setup BBS DIR [--nodes N] [--board NAME]: makes the door's
// directory for one BBS package (its node directories, the question and
// time-limit files, the place of the shared bulletin) without overwriting
// anything there, and prints the configuration to paste into that package,
// with this install's absolute paths; it saves that in DIR too.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// args after "--setup"; the exit code: 0, or 1 with the message on err.
int RunSetup(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
