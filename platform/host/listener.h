// Listening stream sockets, for the door's listen: line, the host's telnet
// and web callers and the console's viewers alike: one set-up of socket,
// bind and listen, close-on-exec and non-blocking.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

// A numeric IPv4 or IPv6 address and a port as a socket address; false when
// the address is not numeric (no name is ever looked up).
bool NumericAddress(const std::string& address, std::uint16_t port, sockaddr_storage& storage, socklen_t& length);

// A socket listening at this address, close-on-exec and non-blocking; TCP
// ones with SO_REUSEADDR, so that a restarted server has its port back at
// once. -1 with errno set when it cannot listen.
int ListenSocket(const sockaddr* address, socklen_t length, int backlog);

// TCP on a numeric address; port 0 takes one the system picks. Throws
// std::invalid_argument for an address that is not numeric and
// std::runtime_error when the socket cannot listen.
int ListenTcp(const std::string& address, std::uint16_t port, int backlog = SOMAXCONN);

// The port a listening socket is bound to; 0 when it is none.
std::uint16_t BoundPort(int fd);

// Closes an accepted connection once what the peer sent is read, so that
// the close sends the end of the stream after the last words rather than a
// reset that could lose them.
void DrainAndClose(int fd);
