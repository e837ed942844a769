/*
 * Turns messages into single printable lines for a log file, stderr or both. LogForSysop reads
 * TBQ_LOG at each call, appends through AppendLogLine and then calls TellSysopOnStderr whether or
 * not the append worked. The program name and the stderr switch are shared by the whole process,
 * so they need setting before the first message.
 */
#include "platform/host/sysoplog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/safefile.h"

namespace host {

namespace {

std::string logProgram = "tbquombl";
bool stderrUsable = true;

std::string Escaped(std::string_view text) {
    std::string out;
    // Unsigned, so that a byte such as 0xE9 compares as 233 and prints as \xE9; a line feed
    // becomes \x0A. A backslash passes unchanged.
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

void WriteAll(int fd, const std::string& text) {
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t wrote = write(fd, rest.data(), rest.size());
        // A write may take only part of the text, so the rest is tried again; an error or a zero
        // result ends the loop.
        if (wrote <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

}  // namespace

void SetSysopLogProgram(std::string_view program) { logProgram = program; }

void SetSysopLogStderr(bool usable) { stderrUsable = usable; }

void LogForSysop(std::string_view message) {
    const char* path = std::getenv("TBQ_LOG");
    if (path && *path) AppendLogLine(path, logProgram, message);
    TellSysopOnStderr(message);
}

void TellSysopOnStderr(std::string_view message) {
    if (stderrUsable) WriteAll(STDERR_FILENO, logProgram + ": " + Escaped(message) + "\n");
}

bool AppendLogLine(const std::string& path, std::string_view program, std::string_view message) {
    std::string why;
    int fd = host::OpenOwnFile(path, O_APPEND, host::LinkRule::Through, why);
    if (fd < 0) return false;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    std::string line = std::string(stamp) + " " + std::string(program) + "[" + std::to_string(getpid()) +
                       "]: " + Escaped(message) + "\n";
    // One write under the lock: a line is never split by another node's.
    bool locked = flock(fd, LOCK_EX) == 0;
    // A short write returns false too, although part of the line may then be in the file.
    bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (locked) flock(fd, LOCK_UN);
    close(fd);
    return written;
}

bool SameFile(int a, int b) {
    struct stat first, second;
    // Inode numbers repeat between file systems, so the device has to match as well; a descriptor
    // that fstat refuses matches nothing.
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace host
