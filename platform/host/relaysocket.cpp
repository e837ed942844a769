/*
 * Tells a relayed socket from a caller's own by its addresses and the kernel's tables of TCP
 * sockets. IsRelaySocket settles the cheap cases first: a Unix-domain socket is a relay, while
 * another family or a peer on another host is not. Only TCP within one host goes on to ListensOn,
 * which looks for a listener on the local port.
 */
#include "platform/host/relaysocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace host {

namespace {

constexpr const char* kTcpListen = "0A";  // the state of a listening socket in /proc/net/tcp

bool IsLoopback(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) >> 24) == 127;
    if (address.ss_family != AF_INET6) return false;
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool SameHost(const sockaddr_storage& local, const sockaddr_storage& peer) {
    if (IsLoopback(peer)) return true;
    // Addresses of different families have no common layout to compare, so they count as different
    // hosts.
    if (local.ss_family != peer.ss_family) return false;
    if (peer.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(local).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in&>(peer).sin_addr.s_addr;
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(local).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, sizeof(in6_addr)) == 0;
}

unsigned Port(const sockaddr_storage& address) {
    return ntohs(address.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(address).sin_port
                                              : reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
}

// Whether a socket of the table listens on the port: lines of
// "sl local_address rem_address st ...", addresses as HEX:PORT in hex.
// Unreadable: -1.
int ListensOn(const char* table, unsigned port) {
    std::ifstream file(table);
    if (!file) return -1;
    std::string line;
    std::getline(file, line);  // the heading
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state)) continue;
        // The port follows the last colon: a local field of 0100007F:1F90 gives 0x1F90, port 8080.
        const std::size_t colon = local.rfind(':');
        if (state == kTcpListen && colon != std::string::npos &&
            std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port)
            return 1;
    }
    return 0;
}

}  // namespace

bool IsRelaySocket(int fd) {
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) return false;
    if (local.ss_family == AF_UNIX) return true;
    if (local.ss_family != AF_INET && local.ss_family != AF_INET6) return false;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || !SameHost(local, peer)) return false;
    const unsigned port = Port(local);
    const int v4 = ListensOn("/proc/net/tcp", port), v6 = ListensOn("/proc/net/tcp6", port);
    // The IPv4 table must be readable and without a listener, but an unreadable IPv6 table (-1) is
    // accepted, as on a system without IPv6. Both are asked because a dual-stack server is listed
    // only in the IPv6 one.
    return v4 == 0 && v6 <= 0;
}

}  // namespace host
