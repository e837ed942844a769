// Whether a socket handed to the door is a BBS's relay of its caller rather
// than the caller's own connection: a relay carries the caller's bytes with
// no telnet client on it (the BBS speaks telnet with the caller itself),
// so the door must not negotiate there, or its offer reaches the caller as
// text.
#pragma once

namespace host {

// A relay is a Unix-domain socket (a socket pair from a BBS or socat), or a
// TCP connection between two addresses of this machine whose local port no
// server listens on: a pair that a BBS made for the door by listening,
// connecting and accepting on loopback and closing the listener, as
// Synchronet does. A caller's connection was accepted by a server, whose
// port still listens, even for a caller on this machine. When /proc cannot
// say, the socket counts as a caller's.
bool IsRelaySocket(int fd);

}  // namespace host
