#include "platform/host/consolesocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/listener.h"

namespace console {

namespace {

std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    // A bare name gives ".", "/door.sock" gives "/", and "/run/node1/door.sock" gives
    // "/run/node1".
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// sockaddr_un holds 107 characters of path. A longer one is reached through
// its directory's descriptor, which `dirFd` keeps open meanwhile.
struct Address {
    sockaddr_un un{};
    int dirFd = -1;
    ~Address() {
        if (dirFd >= 0) close(dirFd);
    }
};

bool MakeAddress(const std::string& path, Address& address, std::string& error) {
    address.un.sun_family = AF_UNIX;
    std::string name = path;
    if (name.size() >= sizeof address.un.sun_path) {
        address.dirFd = open(DirectoryOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (address.dirFd < 0) {
            error = Reason(DirectoryOf(path));
            return false;
        }
        // With descriptor 7, a long path ending in "/door.sock" becomes
        // "/proc/self/fd/7/door.sock". That name resolves only while the descriptor is open, so
        // the Address must outlive the bind or connect that uses it.
        name = "/proc/self/fd/" + std::to_string(address.dirFd) + path.substr(path.rfind('/'));
        if (name.size() >= sizeof address.un.sun_path) {
            error = path + ": the file name is too long";
            return false;
        }
    }
    // The checks above leave at most 107 characters, so the terminating NUL copied along still
    // fits.
    std::memcpy(address.un.sun_path, name.c_str(), name.size() + 1);
    return true;
}

int Connect(const Address& address) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address.un), sizeof address.un) != 0) {
        // close() may change errno, and ClearStale decides by it whether the socket was refused.
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Nobody but the user may put a file where the viewers look.
bool DirectoryIsOurs(const std::string& dir, std::string& error) {
    struct stat status;
    if (stat(dir.c_str(), &status) != 0) {
        error = Reason(dir);
        return false;
    }
    if (status.st_uid != geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH))) {
        error = dir + ": the directory must belong to the door's user, and nobody else may write to it";
        return false;
    }
    return true;
}

// A socket file of a door that ended without removing it is stale: nobody
// answers on it any more.
bool ClearStale(const std::string& path, const Address& address, std::string& error) {
    struct stat status;
    // No file at all is the ordinary case and counts as cleared. lstat does not follow a symbolic
    // link, so a link is turned down below as no socket.
    if (lstat(path.c_str(), &status) != 0) return errno == ENOENT || (error = Reason(path), false);
    if (!S_ISSOCK(status.st_mode)) {
        error = path + ": exists and is no socket";
        return false;
    }
    int fd = Connect(address);
    if (fd >= 0) {
        close(fd);
        error = path + ": another door is using it";
        return false;
    }
    // Only a refused connection shows that nobody listens. Another error, such as a denied
    // permission, proves nothing, and the file stays.
    if (errno != ECONNREFUSED) {
        error = Reason(path);
        return false;
    }
    if (unlink(path.c_str()) != 0) {
        error = Reason(path);
        return false;
    }
    return true;
}

}  // namespace

SocketFile ListenAt(const std::string& path, std::string& error) {
    SocketFile file;
    Address address;
    if (!MakeAddress(path, address, error) || !DirectoryIsOurs(DirectoryOf(path), error) ||
        !ClearStale(path, address, error))
        return file;
    // Bound under a name of this process's own and renamed into place once
    // it listens: nobody finds a socket there that refuses them (bound, not
    // listening yet), neither a viewer nor a door that takes it for stale.
    const std::string fresh = DirectoryOf(path) + "/.console." + std::to_string(getpid());
    Address freshAddress;
    if (!MakeAddress(fresh, freshAddress, error)) return file;
    unlink(fresh.c_str());      // one that a killed door of this number left
    mode_t mask = umask(0177);  // the file is made 0600, with no moment of a wider mode
    int fd = ListenSocket(reinterpret_cast<const sockaddr*>(&freshAddress.un), sizeof freshAddress.un, 16);
    umask(mask);
    struct stat status;
    if (fd < 0 || renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0 ||
        lstat(path.c_str(), &status) != 0) {
        error = Reason(path);
        if (fd >= 0) {
            unlink(fresh.c_str());
            close(fd);
        }
        return file;
    }
    file = {fd, status.st_dev, status.st_ino};
    return file;
}

void CloseSocketFile(const std::string& path, SocketFile& file) {
    if (file.fd < 0) return;
    struct stat status;
    // Another door may have put its own socket at this path meanwhile; a different inode leaves
    // that one in place.
    if (lstat(path.c_str(), &status) == 0 && status.st_dev == file.device && status.st_ino == file.inode)
        unlink(path.c_str());
    close(file.fd);
    // With fd back at -1, a second call returns at the top.
    file = SocketFile{};
}

int ConnectTo(const std::string& path, std::string& error) {
    Address address;
    if (!MakeAddress(path, address, error)) return -1;
    int fd = Connect(address);
    if (fd < 0) error = Reason(path);
    return fd;
}

long PeerUid(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return -1;
    return static_cast<long>(credentials.uid);
}

}  // namespace console
