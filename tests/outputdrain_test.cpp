// The door's last output when it ends, against peers that relay it the way
// BBS packages do: the door is a child process, and its peer reads only
// while that process lives (WWIV's pty relay checks for the door's exit
// before every byte it reads). What the peer has not read when the door has
// exited is lost. A slow peer must get every byte; a stuck one must not keep
// the door longer than the bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/host/connection.h"
#include "platform/host/outputdrain.h"

namespace {

// How the far side hands the door its caller.
enum class Far { Pty, Pipe, UnixSocket, StdioUnixSocket };

struct Peer {
    const char* name;
    Far far;
    int startAfterMs;  // before the first read; -1: never reads
    int bytesPerRead;
    int pauseMs;  // between reads
};

// A closing screen and its last line, a little longer than the 128 bytes a
// pty's slave cannot see unread.
std::string Farewell() {
    std::string screen;
    for (int row = 0; row < 6; ++row)
        screen += "\x1B[1;3" + std::to_string(row + 1) + "m" + std::string(40, '\xCD') + "\r\n";
    return screen + "Thank you for playing Quombledash Trivia!\r\n\x1B[0m";
}

struct Ending {
    std::string read;         // what the peer read while the door lived
    std::int64_t doorMs = 0;  // from the door's start to its exit
};

// The door's side: its line on the descriptor as the BBS hands it over, the
// farewell written, the line ended as the exit chain ends it.
[[noreturn]] void Door(Far far, int fd) {
    std::unique_ptr<host::Connection> line;
    if (far == Far::UnixSocket) {
        line = host::Connection::Socket(fd, {});
    } else {
        dup2(far == Far::Pipe ? open("/dev/null", O_RDONLY) : fd, STDIN_FILENO);
        dup2(fd, STDOUT_FILENO);
        close(fd);
        line = host::Connection::Stdio({});
    }
    for (char c : Farewell()) line->Send(static_cast<std::uint8_t>(c));
    line.reset();
    _exit(0);
}

Ending RunDoor(const Peer& peer) {
    int doorEnd = -1, peerEnd = -1;
    if (peer.far == Far::Pty) {
        termios raw{};
        cfmakeraw(&raw);
        EXPECT_EQ(openpty(&peerEnd, &doorEnd, nullptr, &raw, nullptr), 0);
    } else if (peer.far == Far::Pipe) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        peerEnd = fds[0], doorEnd = fds[1];
    } else {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        peerEnd = fds[0], doorEnd = fds[1];
    }
    std::int64_t start = host::MonotonicMs();
    pid_t door = fork();
    if (door == 0) {
        close(peerEnd);
        Door(peer.far, doorEnd);
    }
    close(doorEnd);
    Ending ending;
    for (;;) {
        int status;
        if (waitpid(door, &status, WNOHANG) == door) break;
        std::int64_t now = host::MonotonicMs();
        if (peer.startAfterMs < 0 || now < start + peer.startAfterMs) {
            poll(nullptr, 0, 1);
            continue;
        }
        pollfd ready{peerEnd, POLLIN, 0};
        if (poll(&ready, 1, 1) == 1 && (ready.revents & POLLIN)) {
            char buffer[4096];
            long n = read(peerEnd, buffer, static_cast<std::size_t>(peer.bytesPerRead));
            if (n > 0) ending.read.append(buffer, static_cast<std::size_t>(n));
        }
        if (peer.pauseMs > 0) poll(nullptr, 0, peer.pauseMs);
    }
    ending.doorMs = host::MonotonicMs() - start;
    close(peerEnd);
    return ending;
}

TEST(OutputDrain, ASlowPeerGetsTheWholeFarewellBeforeTheDoorExits) {
    const Peer peers[] = {
        // WWIV's relay: a byte a round; slower here.
        {"a pty whose master reads a byte at a time", Far::Pty, 0, 1, 1},
        {"a pty whose master starts reading late", Far::Pty, 300, 64, 5},
        {"a pipe read late", Far::Pipe, 300, 4096, 0},
        {"a Unix socket read late, a bit at a time", Far::UnixSocket, 300, 32, 2},
        {"stdio on a Unix socket read late", Far::StdioUnixSocket, 300, 4096, 0},
    };
    for (const Peer& peer : peers) {
        SCOPED_TRACE(peer.name);
        Ending ending = RunDoor(peer);
        EXPECT_EQ(ending.read, Farewell());
    }
}

// The peer never reads: the door leaves at the bound all the same. The
// margin is wide, since only a door that hangs is a fault here.
TEST(OutputDrain, AStuckPeerKeepsTheDoorNoLongerThanTheBound) {
    for (Far far : {Far::Pty, Far::Pipe, Far::UnixSocket}) {
        SCOPED_TRACE(static_cast<int>(far));
        Ending ending = RunDoor({"", far, -1, 0, 0});
        EXPECT_EQ(ending.read, "");
        EXPECT_LT(ending.doorMs, host::OutputDrain::kDrainMs + 5000);
    }
}

}  // namespace
