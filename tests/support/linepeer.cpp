/*
 * Plays the caller over a socket pair and runs the virtual machine's clock by hand, so a test
 * resets the machine, attaches a line to the door end, lets time elapse and then looks at what
 * either side received.
 */
#include "tests/support/linepeer.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/pc/machine.h"

SocketPeer::SocketPeer() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    door = fds[0];
    caller = fds[1];
}

SocketPeer::~SocketPeer() { close(caller); }

std::string SocketPeer::Read() {
    std::string got;
    char buffer[4096];
    for (;;) {
        long n = recv(caller, buffer, sizeof buffer, MSG_DONTWAIT);
        // Nothing waiting and a closed connection both end the read here; HungUp tells them apart.
        if (n <= 0) return got;
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

void SocketPeer::Write(std::string_view bytes) {
    if (send(caller, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<long>(bytes.size()))
        throw std::runtime_error("send to the door");
}

bool SocketPeer::HungUp() {
    char byte;
    // Peeking leaves a waiting byte for Read to return.
    long n = recv(caller, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    // A close with the caller's bytes unread is a reset.
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

void ResetVirtualMachine() {
    pc::Settings settings;
    settings.virtualClock = true;
    pc::Reset(settings);
}

void Elapse(std::int64_t ns) { pc::WaitUntil(pc::NowNs() + ns); }

std::string TakeAll(pc::Line& line) {
    std::string got;
    while (std::optional<std::uint8_t> byte = line.TakeByte()) got.push_back(static_cast<char>(*byte));
    return got;
}
