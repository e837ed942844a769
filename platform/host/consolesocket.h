// The console socket's file: a Unix-domain stream socket that only the
// door's own user may reach. The door listens on it, tbqwatch connects.
#pragma once

#include <sys/types.h>

#include <string>

namespace console {

// The socket's file in the door's directory, where tbqhost, tbqlaunch and
// the door itself put it unless TBQ_CONSOLE says otherwise.
inline constexpr const char* kDefaultSocketFile = "tbquombl.sock";

// A listening socket at the path, mode 0600, in a directory that belongs to
// the process's user and that nobody else may write to. A socket file left
// by a door that died is taken over; one that a running door listens on, or
// any other file, is left alone. fd -1 with the reason in `error`.
struct SocketFile {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};
SocketFile ListenAt(const std::string& path, std::string& error);
// Closes the socket and removes its file, if the file is still the one
// ListenAt made.
void CloseSocketFile(const std::string& path, SocketFile& file);
// A connection to the socket at the path; -1 with the reason in `error`.
int ConnectTo(const std::string& path, std::string& error);
// The user id of the process at the other end; -1 when it cannot be told.
long PeerUid(int fd);

}  // namespace console
