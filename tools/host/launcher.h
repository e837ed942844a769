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
// is a handle from the BBS's command line, for packages that write DOOR.SYS;
// doorTerminal says that stdin is a terminal the BBS opened for the door
// (StdinIsDoorTerminal). The descriptors decide, not the comm type alone:
// an open socket handle is the caller's line, and comm type 0 is a log-on
// at the console only when there is no line at all. Throws
// std::invalid_argument when no name is left after cleaning.
LaunchPlan PlanLaunch(const BbsCaller& caller, int socketOverride, bool doorTerminal = false);

// Whether stdin is a terminal that a BBS opened for this door, as a BBS's
// pty is: the controlling terminal of a session in whose first process
// group the door runs, in the foreground. The sysop's own terminal is not:
// a shell there runs the BBS, and so the door, as a job of its own group.
bool StdinIsDoorTerminal();

// The whole launcher (args without the program name): on success it does
// not return, the door runs in its place; otherwise the message goes to err
// and the result is the exit code (1, or 0 after --help).
int RunLauncher(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
