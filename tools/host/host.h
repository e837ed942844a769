// tbqhost: a stand-in for the host BBS, for trying the door over telnet and
// for running several nodes at once. One process serves every caller on
// one event loop (eventloop.h; each call runs itself, call.h): it answers telnet on a loopback address (and, when
// asked, serves a web page whose callers are callers like any other; see webfront.h), gives each caller a node (or
// tells a caller beyond the last node that the board is busy), asks the name and the ANSI choice, offers a small menu,
// and for the game writes the node's drop file and starts the door on the caller's socket. While the door runs the host
// neither reads nor writes that socket; when the door ends, a line the door hung up or the caller dropped ends the
// call, and any other caller is back at the menu.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

inline constexpr int kMaxNodes = 10000;

// The web page's connections that are not (yet) a call: the oldest go
// when a new one would pass a bound.
struct WebLimits {
    std::size_t connections = 512;  // web-connections
    std::size_t perAddress = 32;    // web-connections-per-address
};

struct HostConfig {
    std::string address = "127.0.0.1";
    std::uint16_t port = 2323;  // 0: one the system picks
    int nodes = 4;
    // Holds TBQUOMBL.DAT (and TBQUOMBL.LMT), the user file, the log, the
    // shared bulletins and the node directories.
    std::string dir = ".";
    std::string door = "tbquombl";
    std::vector<std::string> doorArgs;  // after the host's own "/P D:\TBQUOMBL"
    std::string users;                  // default dir/users.txt
    std::string log;                    // default dir/tbqhost.log; "-" standard error
    int idleSeconds = 300;              // at the host's own prompts
    bool utf8 = false;                  // code page 437 to UTF-8 for the callers
    std::string league;                 // the board's league.conf (absolute), or none
    std::string board;                  // the board's name for the doors (TBQ_BOARD); empty: theirs
    // The one caller is on standard input, accepted by inetd or systemd;
    // the host ends with the call.
    bool inetd = false;
    // Reads the settings again for a reload (the command line with its
    // configuration file); none: a reload changes nothing.
    std::function<HostConfig()> reread;
    // The web page and its WebSocket for callers in a browser, when web is set.
    bool web = false;
    std::string webAddress = "127.0.0.1";
    std::uint16_t webPort = 0;          // 0: one the system picks
    std::vector<std::string> webHosts;  // names the page is also served under (web-hosts), lower case
    WebLimits webLimits;
};

inline constexpr const char* kBulletinDosPath = "D:\\TBQUOMBL";

class Host {
   public:
    // Binds the listener and prepares the node directories. Throws
    // std::runtime_error or std::invalid_argument with the reason.
    explicit Host(HostConfig config);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    std::uint16_t Port() const;
    // The web page's port; 0 without one.
    std::uint16_t WebPort() const;
    // Serves callers until Stop() (or, with inetd, until the call ends);
    // then stops the doors still running.
    void Run();
    // Both safe from another thread and from a signal handler. Reload reads
    // the settings again and takes them up without dropping a caller: the
    // user file and the log are opened again, a new listening address is
    // bound, and the nodes, the door, its arguments and the time-outs apply
    // from the next caller or door on. The directory stays; settings that
    // cannot be used leave the old ones in force, with a message.
    void Stop();
    void Reload();

   private:
    struct State;
    std::unique_ptr<State> state_;
};

// The command line of tbqhost (without the program name). Throws
// std::invalid_argument for a wrong one; help is set for --help.
HostConfig ParseHostArgs(const std::vector<std::string>& args, bool& help);
extern const char* const kHostHelp;
