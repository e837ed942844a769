#include "tools/host/doorprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void RunChild(const DoorStart& start, char* const* argv, char* const* envp, int nullFd, int outFd) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &standard, nullptr);
    // Above every target first, so no dup2 below overwrites a source.
    int socket = fcntl(start.socket, F_DUPFD_CLOEXEC, 10);
    int input = fcntl(nullFd, F_DUPFD_CLOEXEC, 10);
    int output = fcntl(outFd, F_DUPFD_CLOEXEC, 10);
    if (socket < 0 || input < 0 || output < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 ||
        dup2(output, 2) < 0 || dup2(socket, kDoorSocketFd) < 0 || chdir(start.dir.c_str()) != 0)
        _exit(127);
    execve(start.program.c_str(), argv, envp);
    static const char message[] = "tbqhost: the door cannot be executed\n";
    ssize_t ignored = write(2, message, sizeof message - 1);
    (void)ignored;
    _exit(127);
}

}  // namespace

DoorProcess StartDoor(const DoorStart& start) {
    std::vector<std::string> argStrings{start.program};
    argStrings.insert(argStrings.end(), start.args.begin(), start.args.end());
    std::vector<std::string> envStrings = start.environment;
    std::vector<char*> argv = Pointers(argStrings), envp = Pointers(envStrings);

    int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nullFd < 0) Fail("/dev/null");
    int outFd = open(start.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outFd < 0) {
        close(nullFd);
        Fail(start.output);
    }
    DoorProcess door;
    door.pid = fork();
    if (door.pid == 0) RunChild(start, argv.data(), envp.data(), nullFd, outFd);
    int forkError = errno;
    close(nullFd);
    close(outFd);
    if (door.pid < 0) {
        errno = forkError;
        Fail("fork");
    }
    door.pidfd = static_cast<int>(syscall(SYS_pidfd_open, door.pid, 0));
    if (door.pidfd < 0) {
        int error = errno;
        kill(door.pid, SIGKILL);
        waitpid(door.pid, nullptr, 0);
        errno = error;
        Fail("pidfd_open");
    }
    return door;
}

int ReapDoor(DoorProcess& door) {
    int status = 0;
    while (waitpid(door.pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(door.pidfd);
    door = DoorProcess{};
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

namespace {

bool Ended(const DoorProcess& door) {
    pollfd fd{door.pidfd, POLLIN, 0};
    return poll(&fd, 1, 0) > 0;
}

// Waits until every door has ended or the time has passed; true when all ended.
bool AllEnded(const std::vector<DoorProcess*>& doors, std::chrono::steady_clock::time_point by) {
    while (true) {
        std::vector<pollfd> running;
        for (DoorProcess* door : doors)
            if (!Ended(*door)) running.push_back({door->pidfd, POLLIN, 0});
        if (running.empty()) return true;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(by - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        poll(running.data(), running.size(), static_cast<int>(left));
    }
}

}  // namespace

std::vector<int> StopDoors(const std::vector<DoorProcess*>& doors) {
    using Clock = std::chrono::steady_clock;
    for (DoorProcess* door : doors) kill(door->pid, SIGTERM);
    if (!AllEnded(doors, Clock::now() + std::chrono::seconds(kDoorStopSeconds))) {
        for (DoorProcess* door : doors)
            if (!Ended(*door)) kill(door->pid, SIGKILL);
        AllEnded(doors, Clock::now() + std::chrono::seconds(1));
    }
    std::vector<int> codes;
    for (DoorProcess* door : doors) {
        if (Ended(*door)) {
            codes.push_back(ReapDoor(*door));
        } else {
            close(door->pidfd);
            *door = DoorProcess{};
            codes.push_back(128 + SIGKILL);
        }
    }
    return codes;
}

std::vector<std::string> DoorEnvironment(const std::string& bulletinDir, bool utf8) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
        std::string_view entry = *variable;
        bool replaced = entry.starts_with("TBQ_COM") || entry.starts_with("TBQ_HEADLESS=") ||
                        entry.starts_with("TBQ_DRIVE_D=") || entry.starts_with("TBQ_UTF8=") ||
                        entry.starts_with("TBQ_CONSOLE=") || entry.starts_with("TBQ_NODE=") ||
                        entry.starts_with("TBQ_LOG=");
        if (!replaced) environment.emplace_back(entry);
    }
    environment.push_back("TBQ_COM1=socket:" + std::to_string(kDoorSocketFd));
    environment.push_back("TBQ_HEADLESS=1");
    environment.push_back("TBQ_DRIVE_D=" + bulletinDir);
    if (utf8) environment.push_back("TBQ_UTF8=1");
    return environment;
}
