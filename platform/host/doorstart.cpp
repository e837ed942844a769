#include "platform/host/doorstart.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/safefile.h"

extern char** environ;

namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// What the door's exec needs, made before any fork: after one, only
// async-signal-safe calls may run.
struct Prepared {
    std::vector<std::string> argStrings, envStrings;
    std::vector<char*> argv, envp;
    int nullFd = -1, outFd = -1;

    explicit Prepared(const DoorStart& start) : argStrings{start.program}, envStrings(start.environment) {
        argStrings.insert(argStrings.end(), start.args.begin(), start.args.end());
        argv = Pointers(argStrings);
        envp = Pointers(envStrings);
        if (start.output.empty()) return;
        nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (nullFd < 0) Fail("/dev/null");
        // In the node's directory, where the door writes too: nothing
        // planted there is followed or truncated.
        std::string why;
        outFd = host::OpenOwnFile(start.output, O_TRUNC, host::LinkRule::Refuse, why);
        if (outFd < 0) {
            close(nullFd);
            throw std::runtime_error(why);
        }
    }
    ~Prepared() {
        if (nullFd >= 0) close(nullFd);
        if (outFd >= 0) close(outFd);
    }
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
};

// Signals as a fresh process has them, the descriptors in their places, the
// directory, the exec. Only async-signal-safe calls; returns when any step
// fails, with errno set.
void Exec(const DoorStart& start, const Prepared& door) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &standard, nullptr);
    // Every source above every target first, so that no dup2 below
    // overwrites a source (an inetd host's caller is descriptor 0).
    bool moveSocket = start.socket >= 0 && start.socket != start.socketFd;
    int socket = moveSocket ? fcntl(start.socket, F_DUPFD_CLOEXEC, 10) : start.socket;
    int input = door.nullFd >= 0 ? fcntl(door.nullFd, F_DUPFD_CLOEXEC, 10) : -1;
    int output = door.outFd >= 0 ? fcntl(door.outFd, F_DUPFD_CLOEXEC, 10) : -1;
    if ((moveSocket && socket < 0) || (door.nullFd >= 0 && input < 0) || (door.outFd >= 0 && output < 0)) return;
    if (output >= 0 && (dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(output, 2) < 0)) return;
    if (moveSocket && dup2(socket, start.socketFd) < 0) return;
    if (start.socket >= 0 && !moveSocket && fcntl(start.socket, F_SETFD, 0) != 0) return;
    if (chdir(start.dir.c_str()) != 0) return;
    execve(start.program.c_str(), door.argv.data(), door.envp.data());
}

}  // namespace

RunningDoor StartDoor(const DoorStart& start) {
    Prepared prepared(start);
    RunningDoor door;
    door.pid = fork();
    if (door.pid == 0) {
        Exec(start, prepared);
        static const char message[] = "tbqhost: the door cannot be executed\n";
        ssize_t ignored = write(2, message, sizeof message - 1);
        (void)ignored;
        _exit(127);
    }
    if (door.pid < 0) Fail("fork");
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

void ExecDoor(const DoorStart& start) {
    int error;
    {
        Prepared prepared(start);
        Exec(start, prepared);
        error = errno;
    }
    errno = error;
}

int ReapDoor(RunningDoor& door) {
    int status = 0;
    while (waitpid(door.pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(door.pidfd);
    door = RunningDoor{};
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

std::vector<std::string> ThisEnvironment() {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) environment.emplace_back(*variable);
    return environment;
}
