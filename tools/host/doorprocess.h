// The door as a process, started one way by the host, the launcher and the
// tests: its environment, the caller's line on a known descriptor, stdin
// from /dev/null and its output to a file, in its node's directory. The host
// watches its doors through pidfds, so its one poll() sees a door end
// together with every caller's socket.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

inline constexpr int kDoorSocketFd = 3;

struct DoorStart {
    std::string program;
    std::vector<std::string> args;         // after the program's name
    std::string dir;                       // where the door runs: its node's directory
    std::vector<std::string> environment;  // NAME=value, the door's whole environment
    int socket = -1;                       // the caller's line, when the door gets one
    int socketFd = kDoorSocketFd;          // the descriptor the door finds it at
    std::string output;                    // stdout and stderr, stdin /dev/null; "" keeps these three
};

struct RunningDoor {
    pid_t pid = -1;
    int pidfd = -1;  // readable once the door has ended
};

// Throws std::runtime_error when the door cannot be started; a program
// that cannot be executed ends at once with exit code 127.
RunningDoor StartDoor(const DoorStart& start);
// The door in place of this process (a launcher hands the BBS's line over
// and the BBS waits for the door itself). Returns only when the door cannot
// be executed, with errno set.
void ExecDoor(const DoorStart& start);
// Reaps an ended door (waiting for it if it has not) and closes its pidfd.
// The door's exit code; 128 + the signal's number for a door killed by one.
int ReapDoor(RunningDoor& door);

// A door asked to stop gets this long to run its exit procedures before it
// is killed.
inline constexpr int kDoorStopSeconds = 5;
// Stops doors as a sysop would: SIGTERM, then SIGKILL for each that has not
// ended after kDoorStopSeconds. Never waits much longer: a door that not
// even SIGKILL ends at once (stuck in the kernel) is left unreaped. Each
// door's exit code, as ReapDoor gives it (137 for a door left unreaped).
std::vector<int> StopDoors(const std::vector<RunningDoor*>& doors);

// This process's environment as it is now.
std::vector<std::string> ThisEnvironment();
// The host's environment for a door: its own, but with COM1 the socket of
// descriptor 3, no other port, no operator's terminal, drive D: the host's
// directory where the shared bulletins are, and UTF-8 out when asked. The
// host adds the door's console socket, node number and log.
std::vector<std::string> DoorEnvironment(const std::string& bulletinDir, bool utf8);
