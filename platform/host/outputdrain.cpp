/*
 * Holds a process back until the far side has taken its last output. The constructor sorts the
 * descriptor: a pty slave gets an epoll whose wake-ups stand for the master's reads, and anything
 * else is judged by its kernel count. Wrote has to follow each write, because Wait would otherwise
 * take the write's own wake-up for a read. Deadlines are points on MonotonicMs, not durations.
 */
#include "platform/host/outputdrain.h"

#include <errno.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace host {

namespace {

// Unix 98 pty slaves, /dev/pts/N.
constexpr unsigned kPtySlaveFirstMajor = 136, kPtySlaveLastMajor = 143;
// How often a count that has no wake-up of its own is looked at again.
constexpr int kLookAgainMs = 5;

bool IsPtySlave(int fd) {
    struct stat status;
    return fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && major(status.st_rdev) >= kPtySlaveFirstMajor &&
           major(status.st_rdev) <= kPtySlaveLastMajor;
}

// What the kernel still holds of fd's output for the far side; 0 where it
// keeps no count.
int Waiting(int fd) {
    struct stat status;
    if (fstat(fd, &status) != 0) return 0;
    unsigned long request = S_ISSOCK(status.st_mode)                ? SIOCOUTQ
                            : S_ISFIFO(status.st_mode)              ? FIONREAD
                            : S_ISCHR(status.st_mode) && isatty(fd) ? TIOCOUTQ
                                                                    : 0;
    int count = 0;
    if (request == 0 || ioctl(fd, request, &count) != 0) return 0;
    return count;
}

// A deadline already past gives 0 and a very distant one INT32_MAX, so the result is never
// negative, which epoll_wait would take as no time limit.
int MsUntil(std::int64_t deadlineMs) {
    return static_cast<int>(std::clamp<std::int64_t>(deadlineMs - MonotonicMs(), 0, INT32_MAX));
}

}  // namespace

std::int64_t MonotonicMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

OutputDrain::OutputDrain(int fd) : fd_(fd) {
    if (!IsPtySlave(fd)) return;
    ptyReads_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event watch{};
    watch.events = EPOLLOUT | EPOLLET;
    // When the watch cannot be set, ptyReads_ goes back to -1 and Wait uses the count from Waiting
    // instead.
    if (ptyReads_ >= 0 && epoll_ctl(ptyReads_, EPOLL_CTL_ADD, fd, &watch) != 0) {
        close(ptyReads_);
        ptyReads_ = -1;
    }
    Wrote();  // the first report is the slave's room, no read
}

OutputDrain::~OutputDrain() {
    if (ptyReads_ >= 0) close(ptyReads_);
}

void OutputDrain::Wrote() {
    epoll_event event;
    if (ptyReads_ >= 0) epoll_wait(ptyReads_, &event, 1, 0);
}

void OutputDrain::Wait(std::int64_t deadlineMs) {
    if (ptyReads_ >= 0) return WaitForPtyReads(deadlineMs);
    while (Waiting(fd_) > 0) {
        int left = MsUntil(deadlineMs);
        // With no descriptors poll is a plain sleep that returns 0, so another result means that a
        // signal cut it short.
        if (left == 0 || poll(nullptr, 0, std::min(left, kLookAgainMs)) != 0) return;
    }
}

void OutputDrain::WaitForPtyReads(std::int64_t deadlineMs) {
    bool masterRead = false;
    for (;;) {
        int left = MsUntil(deadlineMs);
        if (left == 0) return;
        epoll_event event;
        // A master that reads once after 200 ms and then stops ends the wait at about 300 ms,
        // given a later deadline.
        int woken = epoll_wait(ptyReads_, &event, 1, std::min(left, masterRead ? kPtyQuietMs : kPtyFirstReadMs));
        if (woken <= 0) return;  // quiet, or a signal
        masterRead = true;
    }
}

}  // namespace host
