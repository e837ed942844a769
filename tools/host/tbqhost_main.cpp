// tbqhost: a small stand-in BBS that lets telnet callers play the door.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "tools/common/plural.h"
#include "tools/common/version.h"
#include "tools/host/host.h"

namespace {

Host* running = nullptr;

void OnStop(int) {
    if (running) running->Stop();
}

void OnReload(int) {
    if (running) running->Reload();
}

// Each caller takes a descriptor or two; the host polls, so it can use as
// many as the system lets it (the service's LimitNOFILE).
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// A host started with a standard descriptor closed would hand that number
// to a caller's socket, and the door's stdout would then be the caller.
void KeepStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1) open("/dev/null", O_RDWR);
}

}  // namespace

int main(int argc, char** argv) {
    KeepStandardDescriptors();
    RaiseDescriptorLimit();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (PrintedVersion(args, "tbqhost", std::cout)) return 0;
    try {
        bool help = false;
        HostConfig config = ParseHostArgs(args, help);
        if (help) {
            std::cout << kHostHelp;
            return 0;
        }
        Host host(config);
        running = &host;
        struct sigaction action {};
        action.sa_handler = OnStop;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
        action.sa_handler = OnReload;
        sigaction(SIGHUP, &action, nullptr);
        action.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &action, nullptr);
        if (!config.inetd) {
            std::cout << "tbqhost: " << Counted(config.nodes, "node") << ", listening on " << config.address << ":"
                      << host.Port();
            if (config.web) {
                bool v6 = config.webAddress.find(':') != std::string::npos;
                std::cout << ", web page on http://" << (v6 ? "[" : "") << config.webAddress << (v6 ? "]" : "") << ":"
                          << host.WebPort() << "/";
            }
            std::cout << std::endl;
        }
        host.Run();
        running = nullptr;
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "tbqhost: " << error.what() << "\n";
        return 1;
    }
}
