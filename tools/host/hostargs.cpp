// The command line of tbqhost.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "platform/configfile.h"
#include "platform/host/boardname.h"
#include "platform/host/onoff.h"
#include "tools/host/host.h"
#include "tools/host/sibling.h"

// Turns tbqhost's argument list into a HostConfig. ParseHostArgs starts from defaults and the
// environment, then walks the arguments from left to right, so a later setting overwrites an
// earlier one. A configuration file is applied at the point where it is named and shares
// TakesValue and ApplyValue with the command line, so both accept the same names and ranges. Bad
// input leaves as std::invalid_argument and no half-filled config gets out. The returned config
// also carries a function that repeats the whole parse for a reload.
const char* const kHostHelp =
    "usage: tbqhost [OPTION...] [-- DOOR-ARGUMENT...]\n"
    "\n"
    "A stand-in for the host BBS: telnet callers get a node, give their name,\n"
    "and play the Quombledash Trivia door from a small menu. Try it with\n"
    "`telnet 127.0.0.1 2323`.\n"
    "\n"
    "  --config FILE       settings from FILE (name = value lines, the names\n"
    "                      of these options); options after it win\n"
    "  --listen ADDR:PORT  where callers connect (default 127.0.0.1:2323; an\n"
    "                      IPv6 address in brackets; port 0 picks a free one)\n"
    "  --web ADDR:PORT     also serve a web page where callers play in their\n"
    "                      browser, http://ADDR:PORT/ (off unless given; a\n"
    "                      bare PORT is on 127.0.0.1; port 0 picks a free one)\n"
    "  --web-hosts NAMES   the names the web page is also served under, as\n"
    "                      browsers ask for it (blanks or commas between);\n"
    "                      besides them only the --web address is served\n"
    "                      (and localhost for a loopback one, any address\n"
    "                      for 0.0.0.0 or ::), so a page elsewhere cannot\n"
    "                      reach the board by a name of its own for it\n"
    "  --web-connections N  web connections that are not (yet) a call, at\n"
    "                      most (default 512); the oldest go first\n"
    "  --web-connections-per-address N  the same from one address (default 32)\n"
    "  --nodes N           callers at once (default 4); the next is told the\n"
    "                      board is busy\n"
    "  --dir DIR           the host's directory (default: the current one):\n"
    "                      TBQUOMBL.DAT (else the installed one) and\n"
    "                      TBQUOMBL.LMT, users.txt, the log tbqhost.log, the\n"
    "                      bulletins TBQUOMBL.BBS and .CLR, and node1/,\n"
    "                      node2/, ... where the doors run\n"
    "  --door PROGRAM      the door (default: tbquombl beside tbqhost, or the\n"
    "                      build tree's when run from there)\n"
    "  --users FILE        callers' security levels and minutes (default\n"
    "                      DIR/users.txt): lines of name,level,minutes and\n"
    "                      *,level,minutes for everyone else (10 and 30)\n"
    "  --log FILE          one line per door visit and per call (default\n"
    "                      DIR/tbqhost.log; - for standard error)\n"
    "  --idle SECONDS      a caller silent this long at the host's prompts is\n"
    "                      let go (default 300)\n"
    "  --league FILE       the board's league.conf: every visit is recorded for\n"
    "                      the league, and the menu shows its table once\n"
    "                      tbqleague has written one\n"
    "  --board NAME        the board's name in the door's prompts, farewell,\n"
    "                      title box and bulletins (default TALLOWBY; at\n"
    "                      most 30 characters)\n"
    "  --utf8              code page 437 as UTF-8, for callers in UTF-8\n"
    "                      terminals (also TBQ_UTF8=1)\n"
    "  --inetd             serve the one caller connected on standard input\n"
    "                      (inetd, or a systemd socket with Accept=yes), then end\n"
    "  --help              this text\n"
    "  --version           the program's version\n"
    "\n"
    "DOOR-ARGUMENTs follow the host's own /P D:\\TBQUOMBL on the door's command\n"
    "line, for example -- /D15. SIGHUP re-reads the settings without dropping\n"
    "callers; SIGTERM stops the host.\n";

namespace {

// The whole text must be a decimal number within low to high, both included: "12x" fails because
// end stops at the x. A number too big for long needs no check of its own, since strtol then
// returns the largest or smallest long, which is outside the ranges used here.
long Number(const std::string& option, const std::string& text, long low, long high) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || value < low || value > high)
        throw std::invalid_argument(option + ": not a number from " + std::to_string(low) + " to " +
                                    std::to_string(high) + ": " + text);
    return value;
}

// The address is only split off, not checked for being one. It is written before the port is
// checked, so after a throw the caller must not use either output.
void ParseAddress(const std::string& option, const std::string& text, std::string& address, std::uint16_t& port) {
    // The last colon separates the port, because an IPv6 address has colons of its own:
    // "[::1]:2323" splits into "[::1]" and 2323, and the brackets then come off to leave "::1".
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) throw std::invalid_argument(option + ": not ADDR:PORT: " + text);
    address = text.substr(0, colon);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    // The range check comes before the cast, so 65536 is refused instead of wrapping to 0.
    port = static_cast<std::uint16_t>(Number(option, text.substr(colon + 1), 0, 65535));
}

// The options that take a value, on the command line and in the
// configuration file.
bool TakesValue(const std::string& name) {
    // Keep this list in step with ApplyValue, whose chain has no final else: a name added only
    // here would be accepted and do nothing, and one added only there would never be reached.
    // "config" is left out, so one configuration file cannot pull in another.
    for (const char* known : {"listen", "web", "web-hosts", "web-connections", "web-connections-per-address", "nodes",
                              "dir", "door", "users", "log", "idle", "board", "league"})
        if (name == known) return true;
    return false;
}

// Expects a name that TakesValue accepts. Each setting replaces what was there, the web-hosts list
// included. The league path is made absolute because the doors run in their node directories,
// where a relative one would point elsewhere.
void ApplyValue(HostConfig& config, const std::string& name, const std::string& value) {
    // Messages name the option with its dashes even when the value came from a configuration file.
    const std::string option = "--" + name;
    if (name == "listen") {
        ParseAddress(option, value, config.address, config.port);
    } else if (name == "web") {
        // A bare PORT is on the loopback address.
        bool bare = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
        ParseAddress(option, bare ? config.webAddress + ":" + value : value, config.webAddress, config.webPort);
        config.web = true;
    } else if (name == "web-hosts") {
        // Names, with blanks or commas between; a port after one is no part of it.
        config.webHosts.clear();
        std::string names = value;
        // With commas turned into blanks, splitting on white space handles both separators, and
        // doubled ones yield no empty names: "Board,, bbs" gives "board" and "bbs".
        std::replace(names.begin(), names.end(), ',', ' ');
        std::istringstream words(names);
        for (std::string word; words >> word;) {
            if (word.find_first_of(":/[]") != std::string::npos)
                throw std::invalid_argument(option + ": a name, not an address or URL: " + word);
            // The lambda takes unsigned char because tolower is undefined for a negative char,
            // which a byte above 127 can be.
            std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
            config.webHosts.push_back(word);
        }
    } else if (name == "web-connections") {
        config.webLimits.connections = static_cast<std::size_t>(Number(option, value, 1, 100000));
    } else if (name == "web-connections-per-address") {
        config.webLimits.perAddress = static_cast<std::size_t>(Number(option, value, 1, 100000));
    } else if (name == "nodes")
        config.nodes = static_cast<int>(Number(option, value, 1, kMaxNodes));
    else if (name == "dir")
        config.dir = value;
    else if (name == "door")
        config.door = value;
    else if (name == "users")
        config.users = value;
    else if (name == "log")
        config.log = value;
    else if (name == "league")
        config.league = std::filesystem::absolute(value).lexically_normal();
    else if (name == "idle")
        config.idleSeconds = static_cast<int>(Number(option, value, 1, 86400));
    else if (name == "board") {
        host::BoardName(option, value);  // a name no door could use is refused here, once
        config.board = value;
    }
}

// The settings of a configuration file; the file has the options with a
// value and two of its own for what the command line writes otherwise:
// "utf8 = yes" (or no) and "door-arguments = /D15 ...".
void ApplyConfigFile(HostConfig& config, const std::string& path) {
    for (const ConfigSetting& setting : ReadConfigFile(path)) {
        auto fail = [&](const std::string& what) {
            throw std::invalid_argument(path + ":" + std::to_string(setting.line) + ": " + what);
        };
        try {
            if (setting.name == "utf8") {
                config.utf8 = host::ParseOnOff("utf8", setting.value);
            } else if (setting.name == "door-arguments") {
                // Words are split at white space only; quotes have no meaning here, so a door
                // argument from the file cannot contain a blank.
                std::istringstream words(setting.value);
                config.doorArgs.clear();
                for (std::string word; words >> word;) config.doorArgs.push_back(word);
            } else if (TakesValue(setting.name)) {
                ApplyValue(config, setting.name, setting.value);
            } else {
                fail("no such setting: " + setting.name);
            }
        } catch (const std::invalid_argument& error) {
            // The unknown-setting failure is thrown inside this same try and arrives here with its
            // prefix already on; passing it through keeps file and line from appearing twice.
            if (std::string(error.what()).starts_with(path + ":")) throw;
            fail(error.what());
        }
    }
}

}  // namespace

// Help does not end the parse: a wrong argument after --help still throws. Values must be separate
// arguments, so "--nodes=8" is unknown.
HostConfig ParseHostArgs(const std::vector<std::string>& args, bool& help) {
    HostConfig config;
    config.door = DoorProgram();
    // Set before the loop so that the arguments win: "utf8 = no" in a configuration file turns off
    // what the environment turned on, while --utf8 can only turn it on.
    config.utf8 = host::OnOffFromEnvironment("TBQ_UTF8");
    help = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Moves i onto the value, so the loop's own step then goes past it. The reference arg
        // still names the option, as it is bound to the element and not to the index. The next
        // argument is taken whatever it looks like, even with leading dashes.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw std::invalid_argument(arg + " needs a value");
            return args[++i];
        };
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--config") {
            // Position matters: if the file says "nodes = 2", then "--nodes 8 --config FILE" gives
            // 2 and "--config FILE --nodes 8" gives 8.
            ApplyConfigFile(config, value());
        } else if (arg == "--utf8") {
            config.utf8 = true;
        } else if (arg == "--inetd") {
            config.inetd = true;
        } else if (arg == "--") {
            // Everything after "--" belongs to the door, even what looks like a host option. It
            // replaces the file's door-arguments, so a "--" with nothing behind it clears them.
            config.doorArgs.assign(args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (arg.starts_with("--") && TakesValue(arg.substr(2))) {
            ApplyValue(config, arg.substr(2), value());
        } else {
            throw std::invalid_argument("unknown argument " + arg + " (try --help)");
        }
    }
    // The arguments are captured by copy because the function outlives this call. It parses from
    // the defaults again and reads the configuration files anew, so a setting deleted from a file
    // returns to its default. Errors are thrown to whoever calls it, as on the first parse.
    config.reread = [args] {
        bool ignored = false;
        return ParseHostArgs(args, ignored);
    };
    return config;
}
