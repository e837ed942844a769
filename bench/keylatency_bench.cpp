// How long a key typed on the operator's terminal takes to reach the door's
// key test while the door waits. The terminal is a pty; a forked child plays
// the operator and types a key whenever the door asks for one, and the door
// side polls KeyPressed as its prompts do. Prints the median, the 99th
// percentile and the worst of the measured latencies.
#include <pty.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/console.h"
#include "platform/host/terminal.h"
#include "platform/pc/machine.h"

namespace {

double MonotonicUs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
    int keys = argc > 1 ? std::atoi(argv[1]) : 200;
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 1;
    setenv("TERM", "xterm", 1);
    // The child types a key each time it reads the door's request byte on a pipe,
    // and sends the moment it typed back on another pipe.
    int ask[2], told[2];
    if (pipe(ask) || pipe(told)) return 1;
    pid_t child = fork();
    if (child == 0) {
        close(ask[1]);
        char c;
        while (read(ask[0], &c, 1) == 1) {
            // Let the door settle into its wait first.
            usleep(3000);
            double typed = MonotonicUs();
            if (write(master, "1", 1) != 1) break;
            if (write(told[1], &typed, sizeof typed) != sizeof typed) break;
        }
        _exit(0);
    }
    // Drain what the terminal view writes, so the pty never fills.
    pid_t drain = fork();
    if (drain == 0) {
        close(ask[1]);  // the typist must see the end of the requests
        char buf[4096];
        while (read(master, buf, sizeof buf) > 0) {
        }
        _exit(0);
    }
    pc::Reset(pc::Settings{});
    if (!TerminalStart(slave, slave)) return 1;
    std::vector<double> latencies;
    for (int i = 0; i < keys; ++i) {
        if (write(ask[1], "k", 1) != 1) break;
        while (!KeyPressed()) {
        }
        double seen = MonotonicUs();
        double typed;
        if (read(told[0], &typed, sizeof typed) != sizeof typed) break;
        ReadKey();
        latencies.push_back(seen - typed);
    }
    TerminalStop();
    close(ask[1]);
    kill(drain, SIGTERM);
    waitpid(child, nullptr, 0);
    waitpid(drain, nullptr, 0);
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) { return latencies[std::min(latencies.size() - 1, std::size_t(q * latencies.size()))]; };
    std::printf("key to KeyPressed over %zu keys: median %.0f us, p99 %.0f us, worst %.0f us\n", latencies.size(),
                at(0.5), at(0.99), latencies.back());
    return 0;
}
