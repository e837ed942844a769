// tbqleague: a board's side and the coordinator's side of an InterBBS
// league carried by FTN mail (see docs/league.md).
#pragma once

#include <ostream>
#include <string>
#include <vector>

// The program without its name: the exit code (0 done, 1 a failure, 2 a
// wrong command line). Messages go to out and err; what a sysop must find
// later (a bad packet) goes to the log as well.
int RunLeague(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
