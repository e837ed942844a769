// A listening TCP socket on a numeric address, for the host's telnet and
// web callers alike.
#pragma once

#include <cstdint>
#include <string>

// Non-blocking and close-on-exec; port 0 takes one the system picks. Throws
// std::invalid_argument for an address that is not numeric and
// std::runtime_error when the socket cannot listen.
int ListenTcp(const std::string& address, std::uint16_t port);
// The port a listening socket is bound to.
std::uint16_t BoundPort(int fd);
