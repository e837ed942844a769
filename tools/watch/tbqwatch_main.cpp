// tbqwatch: the sysop's view of a running door's local screen, with its keys.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/common/version.h"
#include "tools/watch/nodelist.h"
#include "tools/watch/nodeprompt.h"
#include "tools/watch/session.h"
#include "tools/watch/watchclient.h"

namespace {

constexpr const char* kHelp =
    "usage: tbqwatch PATH       watch the door whose console socket is PATH\n"
    "       tbqwatch DIR        watch the door of a node's (or a door's) directory, or\n"
    "                           list the nodes in a host's directory and pick one\n"
    "       tbqwatch --version  the program's version\n"
    "\n"
    "Shows the door's 80x25 screen as its local console would, live, and types\n"
    "what you type into the door's keyboard: Shift+F1 sends the caller back,\n"
    "Shift+F9 hangs up, a space or Ctrl-C stops the text being written.\n"
    "Ctrl-] detaches and leaves the door running.\n";

// Follows links, so a link to a host's directory is listed too. A path that does not exist is no
// directory and goes on to OpenSession, which gives the reason.
bool IsDirectory(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A number from the sysop: typed at a terminal, only what the prompt
// understands shows; from a pipe, a line.
bool ReadAnswer(std::string& answer) {
    if (isatty(STDIN_FILENO)) return ReadNodeNumber(STDIN_FILENO, STDOUT_FILENO, answer);
    return static_cast<bool>(std::getline(std::cin, answer));
}

// The socket to watch in a directory: the directory's own door's (a node's
// directory, or a door's as tbqlaunch leaves it), else the one of the node
// the sysop picks from the list. Empty when there is none or none is picked,
// with the exit code in `code`.
std::string SocketInDirectory(const std::string& dir, int& code) {
    std::vector<NodeEntry> nodes = ListNodes(dir);
    code = 0;
    if (nodes.empty() || (nodes.size() == 1 && nodes[0].name == ".")) {
        if (!nodes.empty() && nodes[0].live) return nodes[0].path;
        std::string why = nodes.empty() || nodes[0].problem.empty() ? dir + ": no door is running there"
                                                                    : nodes[0].problem;
        std::cerr << "tbqwatch: " << why << "\n";
        code = 1;
        return "";
    }
    std::cout << "Nodes in " << dir << ":\n" << FormatNodeList(nodes);
    while (true) {
        std::cout << "Watch which? (a number; Enter to quit) " << std::flush;
        std::string answer;
        if (!ReadAnswer(answer) || answer.empty()) return "";
        std::size_t pick = 0;
        try {
            pick = std::stoul(answer);
        } catch (const std::exception&) {
        }
        if (pick >= 1 && pick <= nodes.size() && nodes[pick - 1].live) return nodes[pick - 1].path;
        std::cout << "No door runs on that one.\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (PrintedVersion(args, "tbqwatch", std::cout)) return 0;
    if (args.size() != 1 || args[0] == "--help" || args[0] == "-h") {
        std::cout << kHelp;
        return args.size() == 1 ? 0 : 2;
    }
    std::string path = args[0];
    if (IsDirectory(path)) {
        int code = 0;
        path = SocketInDirectory(path, code);
        if (path.empty()) return code;
    }
    std::string error;
    int fd = OpenSession(path, true, error);
    if (fd < 0) {
        std::cerr << "tbqwatch: " << error << "\n";
        return 1;
    }
    WatchEnd end{};
    bool watched = Watch(fd, end, error);
    close(fd);
    if (!watched) {
        std::cerr << "tbqwatch: " << error << "\n";
        return 1;
    }
    switch (end) {
        case WatchEnd::Detached:
        case WatchEnd::Stopped:
            std::cerr << "tbqwatch: detached; the door plays on.\n";
            return 0;
        case WatchEnd::DoorEnded:
            std::cerr << "tbqwatch: the door has ended (or let this viewer go).\n";
            return 0;
        case WatchEnd::Broken:
            std::cerr << "tbqwatch: the door sent a message this viewer cannot read.\n";
            return 1;
    }
    return 0;
}
