/*
 * Opens files by path and hands out a descriptor only after checking the opened object itself, so
 * the type test and the later reads or writes concern the same file. Both open functions pass the
 * result of open() straight to Opened, which must see errno untouched. Failures go through
 * Refused, which leaves -1, errno and a message. ReadFileWhole builds on the read variant and
 * closes its descriptor on every return.
 */
#include "platform/safefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace host {
namespace {

const char* TypeRefusal(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory, not a file";
    if (S_ISFIFO(mode)) return "is a FIFO, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a file";
    if (S_ISSOCK(mode)) return "is a socket, not a file";
    return "is not a regular file";
}

// errno is set last because close and the string building may change it.
int Refused(int fd, const std::string& path, int error, const char* reason, std::string& why) {
    if (fd >= 0) close(fd);
    why = path + ": " + reason;
    errno = error;
    return -1;
}

// The descriptor of `flags` once it is a regular file, blocking again.
int Opened(int fd, const std::string& path, LinkRule links, std::string& why) {
    if (fd < 0) {
        int error = errno;
        // A FIFO without a reader refuses a writer that will not wait.
        if (error == ENXIO) return Refused(fd, path, error, TypeRefusal(S_IFIFO), why);
        if (error == ELOOP && links == LinkRule::Refuse) return Refused(fd, path, error, "is a symbolic link", why);
        return Refused(fd, path, error, std::strerror(error), why);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) return Refused(fd, path, errno, std::strerror(errno), why);
    if (!S_ISREG(st.st_mode))
        return Refused(fd, path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL, TypeRefusal(st.st_mode), why);
    // F_SETFL replaces the whole set of status flags, so the current ones are read first; that
    // keeps O_APPEND.
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        return Refused(fd, path, errno, std::strerror(errno), why);
    return fd;
}

int LinkFlag(LinkRule links) { return links == LinkRule::Refuse ? O_NOFOLLOW : 0; }

}  // namespace

int OpenFileToRead(const std::string& path, LinkRule links, std::string& why) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | LinkFlag(links));
    return Opened(fd, path, links, why);
}

FileText ReadFileWhole(const std::string& path, std::size_t maxBytes, LinkRule links) {
    FileText file;
    int fd = OpenFileToRead(path, links, file.why);
    if (fd < 0) {
        file.error = errno;
        return file;
    }
    struct stat st;
    std::size_t size = fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    // With maxBytes 100, a 40-byte file gets a 41-byte buffer and a 300-byte one gets 101.
    if (size > maxBytes) size = maxBytes + 1;
    // Room for the size it has and one byte more, which tells a file that
    // is longer than the bound, also one that grows while it is read.
    std::string text(std::min(size, maxBytes) + 1, '\0');
    std::size_t got = 0;
    while (got <= maxBytes) {
        // A full buffer must grow before the next read, since a zero-length read would return 0
        // and pass for the end of the file. With maxBytes 100, 41 grows to 82, then 101.
        if (got == text.size()) text.resize(std::min(2 * text.size(), maxBytes + 1));
        ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            file.error = errno;
            file.why = path + ": " + std::strerror(errno);
            close(fd);
            return file;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    if (got > maxBytes) {
        file.error = EFBIG;
        file.why = path + ": longer than " + std::to_string(maxBytes) + " bytes";
        return file;
    }
    text.resize(got);
    file.text = std::move(text);
    file.read = true;
    return file;
}

int OpenOwnFile(const std::string& path, int flags, LinkRule links, std::string& why) {
    int fd = open(path.c_str(),
                  O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | LinkFlag(links) | (flags & O_APPEND), 0644);
    // O_TRUNC is withheld from open() and done by ftruncate here, after the type check, so a
    // refused object is never emptied.
    fd = Opened(fd, path, links, why);
    if (fd >= 0 && (flags & O_TRUNC) && ftruncate(fd, 0) != 0)
        return Refused(fd, path, errno, std::strerror(errno), why);
    return fd;
}

}  // namespace host
