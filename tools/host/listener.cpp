/*
 * Opens a listening TCP socket and reads back the port it got, turning a failed set-up step into
 * an exception whose text starts with the address and port asked for.
 */
#include "tools/host/listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

int ListenTcp(const std::string& address, std::uint16_t port) {
    const std::string where = "listen on " + address + ":" + std::to_string(port);
    addrinfo hints{};
    // With the numeric flags nothing is looked up by name, so the call never waits on DNS and a
    // host name is refused.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        throw std::invalid_argument(where + ": not a numeric address");
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // SO_REUSEADDR lets a restarted host bind while old connections on the port are still in
    // TIME_WAIT.
    int on = 1;
    // A backlog as deep as the system allows: many callers may ring at once.
    bool listening = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                     bind(fd, found->ai_addr, found->ai_addrlen) == 0 && listen(fd, SOMAXCONN) == 0;
    freeaddrinfo(found);
    if (!listening) {
        std::string reason = std::strerror(errno);
        if (fd >= 0) close(fd);
        throw std::runtime_error(where + ": " + reason);
    }
    return fd;
}

std::uint16_t BoundPort(int fd) {
    // Large enough for either address family; the port inside is in network byte order, hence
    // ntohs.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}
