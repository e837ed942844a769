/*
 * Each append runs as open, lock, look at the last byte, write, sync and close, and a failure
 * comes back as text that names the path.
 */
#include "platform/appendline.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {
namespace {

bool EndsWithNewline(int fd) {
    off_t size = lseek(fd, 0, SEEK_END);
    if (size <= 0) return true;
    char last = 0;
    return pread(fd, &last, 1, size - 1) != 1 || last == '\n';
}

}  // namespace

std::string AppendLine(const std::string& path, std::string_view line) {
    int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return path + ": " + std::strerror(errno);
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // Looked at after the flock() wait, during which another writer may have changed the file's
    // end.
    std::string text = EndsWithNewline(fd) ? std::string(line) : "\n" + std::string(line);
    ssize_t written = write(fd, text.data(), text.size());
    std::string why;
    // A short write sets no errno, so it is reported as a full disk.
    if (written < 0)
        why = std::strerror(errno);
    else if (written != static_cast<ssize_t>(text.size()))
        why = std::strerror(ENOSPC);
    else if (fsync(fd) != 0)
        why = std::strerror(errno);
    close(fd);  // and with it the lock
    return why.empty() ? "" : path + ": " + why;
}

}  // namespace host
