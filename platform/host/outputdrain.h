// The end of the door's output: before the process goes, the far side has
// taken what the door wrote. A BBS that relays the door's pty or socket
// stops as soon as the door's process has exited and drops what it had not
// read yet, the farewell with it.
//
// The kernel counts what waits on a socket (unsent or unacknowledged on
// TCP, unread on a Unix socket), in a pipe and on a serial line. A pty's
// slave has no count: it is only woken when a read of the master leaves
// fewer than 128 bytes unread. There the door waits for such a read after
// its last write and stays while the master goes on reading. Every wait has
// an end, and a signal ends it early: a stuck peer cannot keep the door.
//
// The write wakes the slave too, and that is told apart from a read only
// by taking it at once after the write: a master that reads all within
// those microseconds goes unseen, so the first read is awaited for a while
// only, not to the end.
#pragma once

#include <cstdint>

namespace host {

class OutputDrain {
   public:
    // How long the far side has at the most.
    static constexpr int kDrainMs = 2000;
    // On a pty, how long the master has to begin reading the last output,
    // and how long it may pause in its reading before what it has read is
    // taken to be all.
    static constexpr int kPtyFirstReadMs = 500;
    static constexpr int kPtyQuietMs = 100;

    // fd: where the door writes the caller's output; it stays the caller's.
    explicit OutputDrain(int fd);
    ~OutputDrain();
    OutputDrain(const OutputDrain&) = delete;
    OutputDrain& operator=(const OutputDrain&) = delete;

    // After each write to the descriptor: the write's own wake-up of a pty
    // is not the master's read.
    void Wrote();
    // Blocks until the far side has taken the output, or until the monotonic
    // clock reaches deadlineMs, or a signal comes.
    void Wait(std::int64_t deadlineMs);

   private:
    void WaitForPtyReads(std::int64_t deadlineMs);

    int fd_;
    int ptyReads_ = -1;  // an edge-triggered epoll on a pty's slave; -1 for other kinds
};

// The monotonic clock in milliseconds, for deadlines.
std::int64_t MonotonicMs();

}  // namespace host
