/*
 * Makes listening stream sockets that neither block nor survive an exec. ListenTcp turns a numeric
 * address into a socket address without any name lookup and hands it to ListenSocket, which also
 * takes addresses of other families. With port 0 the system picks one, and BoundPort reads it
 * back.
 */
#include "platform/host/listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

bool NumericAddress(const std::string& address, std::uint16_t port, sockaddr_storage& storage, socklen_t& length) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
    storage = {};
    std::memcpy(&storage, found->ai_addr, found->ai_addrlen);
    length = found->ai_addrlen;
    freeaddrinfo(found);
    return true;
}

int ListenSocket(const sockaddr* address, socklen_t length, int backlog) {
    int fd = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int on = 1;
    // SO_REUSEADDR lets a restarted listener bind its port while old connections linger in
    // TIME_WAIT; other families skip it.
    bool tcp = address->sa_family == AF_INET || address->sa_family == AF_INET6;
    if ((tcp && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) || bind(fd, address, length) != 0 ||
        listen(fd, backlog) != 0) {
        // close may overwrite errno, which ListenTcp reads for its message.
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int ListenTcp(const std::string& address, std::uint16_t port, int backlog) {
    const std::string where = "listen on " + address + ":" + std::to_string(port);
    sockaddr_storage storage;
    socklen_t length;
    if (!NumericAddress(address, port, storage, length)) throw std::invalid_argument(where + ": not a numeric address");
    int fd = ListenSocket(reinterpret_cast<const sockaddr*>(&storage), length, backlog);
    if (fd < 0) throw std::runtime_error(where + ": " + std::strerror(errno));
    return fd;
}

std::uint16_t BoundPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // 0 stands for no port: a bad descriptor or a socket that is not TCP over IP.
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return 0;
}

// Closing a TCP socket with unread input can send a reset, which may cost the peer the last bytes
// sent to it. Only what has already arrived is read, without waiting.
void DrainAndClose(int fd) {
    char bytes[4096];
    while (recv(fd, bytes, sizeof bytes, MSG_DONTWAIT) > 0) {
    }
    close(fd);
}
