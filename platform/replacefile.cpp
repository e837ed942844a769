/*
 * Replaces a file by writing a temporary one in the same directory and renaming it into place,
 * which keeps the rename within one directory. A Replacement carries the open descriptor, both
 * paths and any error from begin to commit or discard; an fd of -1 means there is nothing left to
 * finish. Whether the target may be replaced is checked at the start and again just before the
 * rename.
 */
#include "platform/replacefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace host {
namespace {

constexpr std::size_t kUniquePart = 6;

// "a" gives ".", "/a" gives "/" and "dir/a" gives "dir".
std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string UniquePart() {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[kUniquePart] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // No entropy to be had: the process and the clock still differ between writers.
        unsigned seed = static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr));
        for (unsigned char& byte : random) byte = static_cast<unsigned char>(rand_r(&seed));
    }
    std::string part;
    // The array's size counts its closing NUL, so the modulus is 62: byte 61 picks '9' and byte 62
    // starts over at 'A'.
    for (unsigned char byte : random) part.push_back(kLetters[byte % (sizeof kLetters - 1)]);
    return part;
}

// The lock a fresh file holds while its writer lives.
bool LockWhole(int fd, short type, int command) {
    // Start and length stay zero, and a zero length reaches to the end of the file however far it
    // grows.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    // A successful F_OFD_GETLK only means the query worked; the kernel sets the type to F_UNLCK
    // when no other lock conflicts.
    return fcntl(fd, command, &lock) == 0 && (command != F_OFD_GETLK || lock.l_type == F_UNLCK);
}

// Fresh files of this target whose writers are gone (killed before their rename).
void RemoveStale(const std::string& dir, const std::string& name) {
    const std::string prefix = "." + name + ".";
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (const dirent* entry = readdir(d)) {
        std::string_view entryName = entry->d_name;
        // The exact length keeps other targets' files out: for "a" the name must have 3 + 6
        // characters, so ".a.txt.XXXXXX" with 13 is passed over.
        if (entryName.size() != prefix.size() + kUniquePart || !entryName.starts_with(prefix)) continue;
        // O_NONBLOCK keeps a FIFO of a matching name from blocking the open.
        int fd = openat(dirfd(d), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && LockWhole(fd, F_WRLCK, F_OFD_GETLK))
            unlinkat(dirfd(d), entry->d_name, 0);
        close(fd);
    }
    closedir(d);
}

// "" when the file in place may be replaced; else why not (errno set).
const char* Refusal(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? "" : std::strerror(errno);
    if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return "is a symbolic link";
    }
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return "is a directory";
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return "is not a regular file";
    }
    // The permission bits are tested separately because access() lets root write even where no
    // write bit is set.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(path.c_str(), W_OK) != 0) {
        errno = EACCES;
        return "is read-only";
    }
    return "";
}

Replacement Refused(Replacement r, const char* why) {
    r.error = errno;
    r.why = why;
    return r;
}

}  // namespace

Replacement BeginReplacement(const std::string& path, LinkRule links) {
    Replacement r;
    r.target = path;
    struct stat st;
    // Under Refuse the link itself stays the target, and Refusal then turns it down.
    if (links == LinkRule::Through && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char real[PATH_MAX];
        if (!realpath(path.c_str(), real)) return Refused(r, "is a symbolic link to nothing that can be written");
        r.target = real;
    }
    if (const char* why = Refusal(r.target); *why) return Refused(r, why);

    const std::string dir = DirectoryOf(r.target), name = NameOf(r.target);
    RemoveStale(dir, name);
    // Only a name that already exists leads to another try; other errors end the attempt at once.
    for (int attempt = 0; attempt < 100 && r.fd < 0; ++attempt) {
        r.temporary = dir + "/." + name + "." + UniquePart();
        r.fd = open(r.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (r.fd < 0 && errno != EEXIST) return Refused(r, std::strerror(errno));
    }
    if (r.fd < 0) return Refused(r, std::strerror(errno));
    // The lock lasts until the descriptor is closed, also by the process dying, which is how
    // RemoveStale tells a live writer from a dead one.
    LockWhole(r.fd, F_WRLCK, F_OFD_SETLK);
    return r;
}

bool CommitReplacement(Replacement& r) {
    if (r.fd < 0) return false;
    // The data is flushed before the rename, so the target's name does not move to contents still
    // unwritten.
    bool whole = fsync(r.fd) == 0;
    // Saved here because the calls in Refusal can overwrite errno.
    int error = errno;
    // Checked again: the place may have changed while the file was written.
    if (const char* why = Refusal(r.target); whole && *why) {
        whole = false;
        error = errno;
        r.why = why;
    }
    if (whole && rename(r.temporary.c_str(), r.target.c_str()) != 0) {
        whole = false;
        error = errno;
    }
    if (!whole) {
        DiscardReplacement(r);
        r.error = error;
        // A reason already set by Refusal is kept, being more precise than the errno text.
        if (r.why.empty()) r.why = std::strerror(error);
        return false;
    }
    close(r.fd);
    r.fd = -1;
    return true;
}

void DiscardReplacement(Replacement& r) {
    if (r.fd < 0) return;
    unlink(r.temporary.c_str());
    close(r.fd);
    r.fd = -1;
}

std::string ReplaceFileWith(const std::string& path, std::string_view bytes, LinkRule links) {
    Replacement r = BeginReplacement(path, links);
    // A write may take just part of the bytes: if 4 of 10 are taken, the next round offers the
    // remaining 6.
    while (r.fd >= 0 && !bytes.empty()) {
        ssize_t n = write(r.fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so it is reported as a full disk.
            r.why = std::strerror(n < 0 ? errno : ENOSPC);
            DiscardReplacement(r);
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // After a refusal or a failed write fd is -1, so the commit is skipped and the stored reason
    // is returned.
    if (r.fd >= 0 && CommitReplacement(r)) return "";
    return r.target + ": " + r.why;
}

}  // namespace host
