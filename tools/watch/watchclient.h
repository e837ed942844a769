// Watching one door: its screen messages go onto this process's PC screen
// model, which the operator's terminal (platform/host/terminal) draws just
// as it draws a door's local console, and the keys that the terminal puts
// into the BIOS buffer go to the door as key messages, scan codes and all.
// Ctrl-] is the viewer's own key: it detaches and leaves the door running.
#pragma once

#include <string>

constexpr unsigned char kDetachKey = 0x1D;  // Ctrl-]

enum class WatchEnd { Detached, DoorEnded, Broken, Stopped };

// Watches the door on the connection (after its hellos) on the terminal of
// stdin and stdout until the sysop detaches, the door ends, or a signal
// stops the viewer. False, with the reason, when there is no terminal.
bool Watch(int fd, WatchEnd& end, std::string& error);
