// The door as a child process of the host: started in its node's directory
// with the caller's socket as descriptor 3, watched through a pidfd so the
// host's one poll() sees it end together with every caller's socket.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

inline constexpr int kDoorSocketFd = 3;

struct DoorStart {
    std::string program;
    std::vector<std::string> args;         // after the program's name
    std::string dir;                       // where the door runs: its node's directory
    std::vector<std::string> environment;  // NAME=value
    int socket = -1;                       // the caller; descriptor 3 in the door
    std::string output;                    // the door's stdout and stderr go here
};

struct DoorProcess {
    pid_t pid = -1;
    int pidfd = -1;  // readable once the door has ended
};

// Throws std::runtime_error when the door cannot be started; a program
// that cannot be executed ends at once with exit code 127.
DoorProcess StartDoor(const DoorStart& start);
// Reaps an ended door (waiting for it if it has not) and closes its pidfd.
// The door's exit code; 128 + the signal's number for a door killed by one.
int ReapDoor(DoorProcess& door);

// A door asked to stop gets this long to run its exit procedures before it
// is killed.
inline constexpr int kDoorStopSeconds = 5;
// Stops doors as a sysop would: SIGTERM, then SIGKILL for each that has not
// ended after kDoorStopSeconds. Never waits much longer: a door that not
// even SIGKILL ends at once (stuck in the kernel) is left unreaped. Each
// door's exit code, as ReapDoor gives it (137 for a door left unreaped).
std::vector<int> StopDoors(const std::vector<DoorProcess*>& doors);

// The host's environment for a door: its own, but with COM1 the socket of
// descriptor 3, no other port, no operator's terminal, drive D: the host's
// directory where the shared bulletins are, and UTF-8 out when asked. The
// host adds the door's console socket, node number and log.
std::vector<std::string> DoorEnvironment(const std::string& bulletinDir, bool utf8);
