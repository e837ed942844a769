// The door as a process, started one way by the host, the launcher and the
// tests: its environment, the caller's line on a known descriptor, stdin
// from /dev/null and its output to a file, in its node's directory; a pidfd
// to watch it by, so that one poll() sees a door end together with sockets.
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

// Throws std::runtime_error when the door cannot be started, a program
// that cannot be executed among them ("PATH: No such file or directory").
RunningDoor StartDoor(const DoorStart& start);
// The door in place of this process (a launcher hands the BBS's line over
// and the BBS waits for the door itself). Returns only when the door cannot
// be executed, with errno set.
void ExecDoor(const DoorStart& start);
// Reaps an ended door (waiting for it if it has not) and closes its pidfd.
// The door's exit code; 128 + the signal's number for a door killed by one.
int ReapDoor(RunningDoor& door);

// This process's environment as it is now.
std::vector<std::string> ThisEnvironment();
