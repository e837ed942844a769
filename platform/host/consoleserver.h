// The door's console socket: viewers (tbqwatch) see the PC's text screen
// live and type into its keyboard as the operator's terminal does. One
// component of the machine, in its one poll(): the door never waits for a
// viewer. Each viewer's unsent output is bounded; a viewer that cannot take
// more skips what changes meanwhile and gets a whole screen once it has
// caught up, and one that takes nothing for a minute is dropped.
#pragma once

#include <string>

// Publishes the screen at the path. False, with the reason, when the socket
// cannot be made there; the door then runs without one.
bool ConsoleServerStart(const std::string& path, std::string& error);
// Lets every viewer go and removes the socket file. Safe to call more than
// once; it also runs at exit().
void ConsoleServerStop();
// What a viewer is told about the visit: lines of name=value (the caller,
// the state, minutes left, time on). The door's main program sets it.
void SetConsoleInfo(std::string (*describe)());
