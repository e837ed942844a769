// tbqlaunch: starts the door for BBS software that describes its caller in
// DOOR32.SYS or DOOR.SYS. It writes the door's own TBDOORS.DAT in the door's
// directory, points the door's COM1 at the caller (the socket the BBS
// handed over, or stdio) and runs the door in its place, so the door's exit
// code goes back to the BBS.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "tools/host/bbsdropfile.h"
#include "tools/host/doordropfile.h"

inline constexpr long kMaxMinutes = 1440;

struct LaunchPlan {
    DoorCaller caller;
    // TBQ_COM1 for the door: "socket:N" or "stdio"; empty for a local log-on.
    std::string line;
    long node = 0;  // the BBS's node, for the sysop's log; 0 when unknown
};

// What the door is told about the BBS's caller. socketOverride (-1 for none)
// is a handle from the BBS's command line, for packages that write DOOR.SYS.
// A handle that is not an open socket means the caller is on stdio. Throws
// std::invalid_argument when no name is left after cleaning.
LaunchPlan PlanLaunch(const BbsCaller& caller, int socketOverride);

// The whole launcher (args without the program name): on success it does
// not return, the door runs in its place; otherwise the message goes to err
// and the result is the exit code (1, or 0 after --help).
int RunLauncher(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
