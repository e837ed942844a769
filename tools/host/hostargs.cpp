// The command line of tbqhost.
#include <cstdlib>
#include <stdexcept>

#include "tools/host/host.h"
#include "tools/host/sibling.h"

const char* const kHostHelp =
    "usage: tbqhost [OPTION...] [-- DOOR-ARGUMENT...]\n"
    "\n"
    "A stand-in for the host BBS: telnet callers get a node, give their name,\n"
    "and play the Quombledash Trivia door from a small menu. Try it with\n"
    "`telnet 127.0.0.1 2323`.\n"
    "\n"
    "  --listen ADDR:PORT  where callers connect (default 127.0.0.1:2323; an\n"
    "                      IPv6 address in brackets; port 0 picks a free one)\n"
    "  --web ADDR:PORT     also serve a web page where callers play in their\n"
    "                      browser, http://ADDR:PORT/ (off unless given; a\n"
    "                      bare PORT is on 127.0.0.1; port 0 picks a free one)\n"
    "  --nodes N           callers at once (default 4); the next is told the\n"
    "                      board is busy\n"
    "  --dir DIR           the host's directory (default: the current one):\n"
    "                      TBQUOMBL.DAT and TBQUOMBL.LMT, users.txt, the log\n"
    "                      tbqhost.log, the bulletins TBQUOMBL.BBS and .CLR,\n"
    "                      and node1/, node2/, ... where the doors run\n"
    "  --door PROGRAM      the door (default: tbquombl beside tbqhost)\n"
    "  --users FILE        callers' security levels and minutes (default\n"
    "                      DIR/users.txt): lines of name,level,minutes and\n"
    "                      *,level,minutes for everyone else (10 and 30)\n"
    "  --log FILE          one line per door visit and per call (default\n"
    "                      DIR/tbqhost.log)\n"
    "  --idle SECONDS      a caller silent this long at the host's prompts is\n"
    "                      let go (default 300)\n"
    "  --utf8              code page 437 as UTF-8, for callers in UTF-8\n"
    "                      terminals (also TBQ_UTF8=1)\n"
    "  --help              this text\n"
    "\n"
    "DOOR-ARGUMENTs follow the host's own /P D:\\TBQUOMBL on the door's command\n"
    "line, for example -- /D15.\n";

namespace {

long Number(const std::string& option, const std::string& text, long low, long high) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || value < low || value > high)
        throw std::invalid_argument(option + ": not a number from " + std::to_string(low) + " to " +
                                    std::to_string(high) + ": " + text);
    return value;
}

void ParseAddress(const std::string& option, const std::string& text, std::string& address, std::uint16_t& port) {
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) throw std::invalid_argument(option + ": not ADDR:PORT: " + text);
    address = text.substr(0, colon);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    port = static_cast<std::uint16_t>(Number(option, text.substr(colon + 1), 0, 65535));
}

}  // namespace

HostConfig ParseHostArgs(const std::vector<std::string>& args, bool& help) {
    HostConfig config;
    config.door = ProgramBesideThisOne("tbquombl");
    const char* utf8 = std::getenv("TBQ_UTF8");
    config.utf8 = utf8 && std::string(utf8) == "1";
    help = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw std::invalid_argument(arg + " needs a value");
            return args[++i];
        };
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--listen") {
            ParseAddress(arg, value(), config.address, config.port);
        } else if (arg == "--web") {
            // A bare PORT is on the loopback address.
            const std::string& where = value();
            bool bare = !where.empty() && where.find_first_not_of("0123456789") == std::string::npos;
            ParseAddress(arg, bare ? config.webAddress + ":" + where : where, config.webAddress, config.webPort);
            config.web = true;
        } else if (arg == "--nodes") {
            config.nodes = static_cast<int>(Number(arg, value(), 1, 255));
        } else if (arg == "--dir") {
            config.dir = value();
        } else if (arg == "--door") {
            config.door = value();
        } else if (arg == "--users") {
            config.users = value();
        } else if (arg == "--log") {
            config.log = value();
        } else if (arg == "--idle") {
            config.idleSeconds = static_cast<int>(Number(arg, value(), 1, 86400));
        } else if (arg == "--utf8") {
            config.utf8 = true;
        } else if (arg == "--") {
            config.doorArgs.assign(args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else {
            throw std::invalid_argument("unknown argument " + arg + " (try --help)");
        }
    }
    return config;
}
