// The host's doors: their environment, and stopping them all at once.
#pragma once

#include <string>
#include <vector>

#include "platform/host/doorstart.h"

// A door asked to stop gets this long to run its exit procedures before it
// is killed.
inline constexpr int kDoorStopSeconds = 5;
// Stops doors as a sysop would: SIGTERM, then SIGKILL for each that has not
// ended after kDoorStopSeconds. Never waits much longer: a door that not
// even SIGKILL ends at once (stuck in the kernel) is left unreaped. Each
// door's exit code, as ReapDoor gives it (137 for a door left unreaped).
std::vector<int> StopDoors(const std::vector<RunningDoor*>& doors);

// The host's environment for a door: its own, but with COM1 the socket of
// descriptor 3, no other port, no operator's terminal, drive D: the host's
// directory where the shared bulletins are, UTF-8 out when asked, and the
// board's name when one is set (else the host's own TBQ_BOARD, if any). The
// host adds the door's console socket, node number and log.
std::vector<std::string> DoorEnvironment(const std::string& bulletinDir, bool utf8, const std::string& board);
