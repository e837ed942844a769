// What is on the other end of each COM port's cable, as the environment
// says: TBQ_COM1 to TBQ_COM4, one setting per port, and TBQ_UTF8.
//
//   none (or unset)          no cable: no carrier
//   socket:FD                a connected stream socket inherited as descriptor FD
//   listen:ADDR:PORT         a loopback listener that answers one caller
//   listen-any:ADDR:PORT     the same on any address, for those who mean it
//   connect:ADDR:PORT        the door connects to a loopback server that
//                            carries the caller (a BBS's door socket)
//   connect-any:ADDR:PORT    the same to any address
//   connect:unix:PATH        the same to a Unix socket, by its absolute path
//   stdio                    the caller on standard input and output
//   tty:PATH                 a real serial device, its own modem lines
//
// Options follow after commas: "telnet" or "raw" (telnet is on for a
// caller's own TCP connection and for listeners, off otherwise: a server the
// door connects to and a BBS's relay socket, IsRelaySocket, have no telnet
// client on them), "utf8" or "cp437" (the code page on the way out;
// TBQ_UTF8=1 makes utf8 the default), and for a device "rate=BITS".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/pc/line.h"

namespace host {

enum class LineKind { None, Socket, Listen, Connect, Stdio, Tty };

struct LineConfig {
    LineKind kind = LineKind::None;
    int fd = -1;               // Socket
    std::string address{};     // Listen, Connect: a numeric IPv4 or IPv6 address
    std::uint16_t port = 0;    // Listen, Connect
    bool anyAddress = false;   // Listen, Connect: addresses beyond loopback allowed
    std::string socketPath{};  // Connect: a Unix socket's path, in place of an address
    std::string device{};      // Tty
    std::uint32_t rate = 0;    // Tty: starting bit rate; 0 starts at the device's own
    bool telnet = false;
    bool telnetChosen = false;  // said "telnet" or "raw", rather than the kind's default
    bool utf8 = false;
};

// Reads one port's setting. Throws std::invalid_argument naming the fault.
LineConfig ParseLineConfig(std::string_view value, bool utf8ByDefault);
// TBQ_COM<port> (1 to 4) and TBQ_UTF8 from the environment.
LineConfig LineConfigFromEnvironment(int port);

// The line for a setting: a modem in front of a socket, listener, outgoing
// connection or stdio, or a serial device; nullptr when there is no cable.
// For a listener it waits until the caller has connected, for a connection
// until the server has answered (a signal ends either wait early: the modem
// then has no carrier). Throws std::runtime_error, saying what is wrong and
// what to do, when the line cannot be set up.
std::unique_ptr<pc::Line> MakeLine(const LineConfig& config);
// The line of COM<port> (1 to 4) as the environment sets it; errors name the
// variable, as in "TBQ_COM1=socket:0: ...".
std::unique_ptr<pc::Line> MakeLineFromEnvironment(int port, LineConfig& config);

}  // namespace host
