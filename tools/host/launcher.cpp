#include "tools/host/launcher.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <ostream>
#include <stdexcept>

#include "common/boardname.h"
#include "platform/comwiring.h"
#include "platform/cp437.h"
#include "platform/host/boardname.h"
#include "platform/leagueconfig.h"
#include "platform/host/consolesocket.h"
#include "platform/host/doorstart.h"
#include "platform/host/lineconfig.h"
#include "platform/host/sysoplog.h"
#include "tools/common/version.h"
#include "tools/host/bbssetup.h"
#include "tools/host/sibling.h"

namespace {

constexpr const char* kHelp =
    "usage: tbqlaunch [--dir DIR] [--door PROGRAM]\n"
    "                 [--socket FD | --connect [ADDR:]PORT | --connect unix:PATH]\n"
    "                 [--log FILE] [--board NAME] [--league FILE] DROPFILE\n"
    "                 [DOOR-ARGUMENT...]\n"
    "       tbqlaunch --setup BBS DIR [--nodes N] [--board NAME]\n"
    "\n"
    "Starts the Quombledash Trivia door for a BBS caller described in DROPFILE,\n"
    "a DOOR32.SYS, DOOR.SYS or DORINFO1.DEF (DORINFOn.DEF; either case of the\n"
    "name is found).\n"
    "\n"
    "  --dir DIR        the door's directory, with TBQUOMBL.DAT (default: the\n"
    "                   current directory); TBDOORS.DAT is written there\n"
    "  --door PROGRAM   the door (default: tbquombl beside tbqlaunch, or the\n"
    "                   build tree's when run from there)\n"
    "  --socket FD      the caller's socket handle, for BBS software that\n"
    "                   passes it on the command line instead of in DOOR32.SYS\n"
    "  --connect PORT   the door connects to this port on 127.0.0.1 (or to\n"
    "                   ADDR:PORT, a loopback address), where the BBS waits\n"
    "                   with the caller (ENiGMA's io: socket and {srvPort});\n"
    "                   unix:PATH, an absolute path, connects to that Unix\n"
    "                   socket instead (WWIV's SOCK_UNIX chains and %Z)\n"
    "  --log FILE       the sysop's log (default: TBQ_LOG, else tbquombl.log\n"
    "                   in the door's directory); the door writes there too\n"
    "  --board NAME     the board's name in the door's texts (default: TBQ_BOARD,\n"
    "                   else the BBS's name on line 1 of a DORINFOn.DEF, else\n"
    "                   TALLOWBY; at most 30 characters)\n"
    "  --league FILE    the board's league.conf: the visit is recorded for the\n"
    "                   league (sets TBQ_LEAGUE for the door)\n"
    "  --setup BBS DIR  makes the door's directory DIR for a BBS package\n"
    "                   (enigma, synchronet, mystic or wwiv): node1 to nodeN\n"
    "                   (--nodes, default 4), the question and time-limit\n"
    "                   files, never overwriting what is there; prints the\n"
    "                   configuration to paste into the BBS and saves it in\n"
    "                   DIR (--board: the board's name for the door)\n"
    "  --help           this text\n"
    "  --version        the program's version\n"
    "\n"
    "DOOR-ARGUMENTs go to the door, for example /P C:\\BULL\\TOPTEN (with\n"
    "TBQ_DRIVE_C set) or /D15. The caller is the socket handle (--socket, else\n"
    "DOOR32.SYS line 2) when that is an open socket, else the door's stdin and\n"
    "stdout. Comm type 0 (COM0 in DOOR.SYS, DORINFO) says local, and the\n"
    "descriptors decide: stdin a terminal the BBS opened for the door (its\n"
    "pty, in a session of the door's own) is the caller's line, else an open\n"
    "socket handle is, else it is a log-on at the console and the door plays\n"
    "locally (see tbqlaunch(8)). The door runs without an operator's screen.\n"
    "The door's exit code is tbqlaunch's; 1 also when the door cannot start:\n"
    "the reason goes to the log (and to stderr when stderr is not the caller's\n"
    "line), the caller is told that the sysop knows.\n";

// What the caller sees when the door cannot start; the reason is the sysop's.
constexpr const char* kCallerSentence = "The trivia door could not start; the sysop has been told.\r\n";

std::int16_t Clamp16(long value) {
    return static_cast<std::int16_t>(
        std::clamp<long>(value, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

// The door opens its port at the caller's rate; a rate the 16-bit field
// cannot hold, or none (telnet BBSes often write 0), becomes 38400.
std::uint16_t RemoteRate(long baud) { return baud >= 300 && baud <= 57600 ? static_cast<std::uint16_t>(baud) : 38400; }

bool IsOpenSocket(int fd) {
    struct stat status;
    return fd >= 0 && fcntl(fd, F_GETFD) != -1 && fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

struct LaunchOptions {
    std::string dir = ".";
    std::string door;
    int socket = -1;
    std::string connect;  // ADDR:PORT or unix:PATH for the door to connect to
    std::string log;
    std::string board;
    std::string league;  // the board's league.conf, for TBQ_LEAGUE
    std::string dropFile;
    std::vector<std::string> doorArgs;
    bool help = false;
};

LaunchOptions ParseOptions(const std::vector<std::string>& args) {
    LaunchOptions options;
    std::size_t i = 0;
    auto value = [&](const std::string& option) -> const std::string& {
        if (++i >= args.size()) throw std::invalid_argument(option + " needs a value");
        return args[i];
    };
    for (; i < args.size() && options.dropFile.empty(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return options;
        } else if (arg == "--dir") {
            options.dir = value(arg);
        } else if (arg == "--door") {
            options.door = value(arg);
        } else if (arg == "--socket") {
            const std::string& text = value(arg);
            char* end = nullptr;
            long fd = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end || fd < 0 || fd > 65535)
                throw std::invalid_argument("--socket: not a handle: " + text);
            options.socket = static_cast<int>(fd);
        } else if (arg == "--connect") {
            const std::string& where = value(arg);
            options.connect = where.find(':') == std::string::npos ? "127.0.0.1:" + where : where;
            // The door's own reading of the setting, so that a mistake shows here.
            host::ParseLineConfig("connect:" + options.connect, false);
        } else if (arg == "--log") {
            options.log = value(arg);
        } else if (arg == "--league") {
            // Absolute: the door runs in --dir.
            options.league = std::filesystem::absolute(value(arg)).lexically_normal();
        } else if (arg == "--board") {
            options.board = value(arg);
            host::BoardName(arg, options.board);  // the door's own reading, so that a mistake shows here
        } else if (arg.starts_with("--")) {
            throw std::invalid_argument("unknown option " + arg);
        } else {
            options.dropFile = arg;
        }
    }
    if (options.dropFile.empty()) throw std::invalid_argument("no drop file named (try --help)");
    if (options.socket >= 0 && !options.connect.empty())
        throw std::invalid_argument("--socket and --connect name two different lines: give one");
    options.doorArgs.assign(args.begin() + static_cast<long>(i), args.end());
    if (options.door.empty()) options.door = DoorProgram();
    // The door is started after the change to --dir: a relative name means
    // one from where tbqlaunch was started.
    if (!options.door.starts_with('/')) {
        char here[4096];
        if (!getcwd(here, sizeof here))
            throw std::runtime_error(std::string("the current directory: ") + std::strerror(errno));
        options.door = std::string(here) + "/" + options.door;
    }
    return options;
}

// The door's environment: COM1 is the caller's line, the other ports have
// no cable (a setting left over from elsewhere could make the door wait).
void SetDoorLines(const LaunchPlan& plan) {
    if (plan.line.empty())
        unsetenv("TBQ_COM1");
    else
        setenv("TBQ_COM1", plan.line.c_str(), 1);
    for (int other = 2; other <= kComPortCount; ++other) unsetenv(("TBQ_COM" + std::to_string(other)).c_str());
}

// The door's console socket for tbqwatch, in the door's directory unless the
// BBS's environment names another place (or "none").
void SetDoorConsole() {
    if (std::getenv("TBQ_CONSOLE")) return;
    std::error_code error;
    std::filesystem::path here = std::filesystem::current_path(error);
    if (!error) setenv("TBQ_CONSOLE", (here / console::kDefaultSocketFile).c_str(), 1);
}

// The node the sysop's log names for this door (a viewer that attached,
// say), as the BBS said it, unless its environment names one.
void SetDoorNode(const LaunchPlan& plan) {
    if (plan.node > 0 && !std::getenv("TBQ_NODE")) setenv("TBQ_NODE", std::to_string(plan.node).c_str(), 1);
}

// The board's name for the door: --board, else the sysop's own TBQ_BOARD,
// else the BBS's name on DORINFOn.DEF's first line. That one is code page
// 437 and goes on as UTF-8, as any setting; a name the door could not use
// leaves the door's own, with a word in the log, rather than the caller
// without a game.
void SetDoorBoard(const LaunchOptions& options, const BbsCaller& caller) {
    const char* inherited = std::getenv(kBoardVariable);
    if (!options.board.empty()) {
        setenv(kBoardVariable, options.board.c_str(), 1);
        return;
    }
    if ((inherited && *inherited) || caller.board.empty()) return;
    std::string board = Cp437ToUtf8(caller.board, Cp437Controls::Kept);
    try {
        host::BoardName("the BBS's name in the drop file", board);
        setenv(kBoardVariable, board.c_str(), 1);
    } catch (const std::invalid_argument& error) {
        host::AppendLogLine(std::getenv("TBQ_LOG"), "tbqlaunch", std::string(error.what()) + "; --board names it");
    }
}

}  // namespace

LaunchPlan PlanLaunch(const BbsCaller& caller, int socketOverride, bool doorTerminal) {
    LaunchPlan plan;
    plan.caller.name = CleanCallerName(caller.name);
    if (plan.caller.name.empty()) throw std::invalid_argument("the caller's name has no printable character");
    plan.caller.securityLevel = Clamp16(caller.securityLevel);
    plan.caller.minutes = static_cast<std::int16_t>(std::clamp(caller.minutes, 0L, kMaxMinutes));
    plan.caller.ansi = caller.ansi;
    plan.node = caller.node;
    int handle = socketOverride >= 0 ? socketOverride : caller.handle;
    const std::string socket = IsOpenSocket(handle) ? "socket:" + std::to_string(handle) : "";
    if (caller.comm != CommType::Local)
        plan.line = socket.empty() ? "stdio" : socket;
    else if (doorTerminal && socketOverride < 0)
        plan.line = "stdio";  // WWIV's stdio chains: its pty, though the caller's socket is open too
    else
        plan.line = socket;  // WWIV's comm type 0 comes with the caller's socket
    plan.caller.rate = plan.line.empty() ? 0 : RemoteRate(caller.baud);
    return plan;
}

bool StdinIsDoorTerminal() {
    const pid_t session = getsid(0);
    return isatty(STDIN_FILENO) && tcgetsid(STDIN_FILENO) == session && getpgrp() == session &&
           tcgetpgrp(STDIN_FILENO) == session;
}

namespace {

// The sysop's log for the launcher and the door: --log, else TBQ_LOG, else
// tbquombl.log in the door's directory; absolute, since the door runs elsewhere.
void SetLog(const LaunchOptions& options) {
    const char* inherited = std::getenv("TBQ_LOG");
    std::string path = !options.log.empty()      ? options.log
                       : inherited && *inherited ? std::string(inherited)
                                                 : options.dir + "/tbquombl.log";
    if (!path.starts_with("/")) {
        char* here = getcwd(nullptr, 0);
        if (here) path = std::string(here) + "/" + path;
        std::free(here);
    }
    setenv("TBQ_LOG", path.c_str(), 1);
}

// The caller's line when the door cannot start: the socket when one is
// known, else stdout.
int CallersLine(int socket) { return IsOpenSocket(socket) ? socket : STDOUT_FILENO; }

void TellCaller(int fd) {
    std::string_view sentence = kCallerSentence;
    while (!sentence.empty()) {
        ssize_t wrote = fd == STDOUT_FILENO ? write(fd, sentence.data(), sentence.size())
                                            : send(fd, sentence.data(), sentence.size(), MSG_NOSIGNAL);
        if (wrote <= 0) return;
        sentence.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

}  // namespace

int RunLauncher(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (PrintedVersion(args, "tbqlaunch", out)) return 0;
    LaunchOptions options;
    int callersLine = STDOUT_FILENO;
    if (!args.empty() && args[0] == "--setup") return RunSetup({args.begin() + 1, args.end()}, out, err);
    try {
        options = ParseOptions(args);
        if (options.help) {
            out << kHelp;
            return 0;
        }
        SetLog(options);
        callersLine = CallersLine(options.socket);
        const BbsCaller caller = ReadBbsDropFile(options.dropFile);
        LaunchPlan plan = PlanLaunch(caller, options.socket, StdinIsDoorTerminal());
        if (!options.connect.empty() && !plan.line.empty()) plan.line = "connect:" + options.connect;
        if (plan.line.starts_with("socket:")) callersLine = std::stoi(plan.line.substr(7));
        if (chdir(options.dir.c_str()) != 0) throw std::runtime_error(options.dir + ": " + std::strerror(errno));
        WriteDoorDropFile(".", plan.caller);
        SetDoorLines(plan);
        // A BBS's pty or socket is the caller's, never the sysop's screen.
        setenv("TBQ_HEADLESS", "1", 1);
        SetDoorConsole();
        SetDoorNode(plan);
        if (!options.league.empty()) setenv(kLeagueVariable, options.league.c_str(), 1);
        SetDoorBoard(options, caller);
        // The BBS's line stays where the BBS put it, its stdio too.
        DoorStart start;
        start.program = options.door;
        start.args = options.doorArgs;
        start.dir = ".";
        start.environment = ThisEnvironment();
        if (plan.line.starts_with("socket:")) start.socket = start.socketFd = std::stoi(plan.line.substr(7));
        out.flush();
        ExecDoor(start);
        throw std::runtime_error("cannot start " + options.door + ": " + std::strerror(errno));
    } catch (const std::exception& error) {
        if (!std::getenv("TBQ_LOG")) SetLog(options);
        host::AppendLogLine(std::getenv("TBQ_LOG"), "tbqlaunch", error.what());
        if (!host::SameFile(STDERR_FILENO, callersLine)) err << "tbqlaunch: " << error.what() << "\n";
        TellCaller(callersLine);
        return 1;
    }
}
