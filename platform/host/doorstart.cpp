#include "platform/host/doorstart.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

// The pointers lead into the strings' own buffers, so the vector must stay unchanged and alive
// until the exec. execve needs the null at the end.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Descriptors a door's start takes above every one it puts in place, so
// that no dup2 overwrites a source (an inetd host's caller is descriptor 0).
constexpr int kAboveTargets = 10;

// What the door's start needs: its argument and environment arrays, and
// the descriptors to put in place (stdin /dev/null, stdout and stderr the
// output file, the caller's line at its number), each moved above them all.
struct Prepared {
    struct Move {
        int from, to;
    };
    std::vector<std::string> argStrings, envStrings;
    std::vector<char*> argv, envp;
    std::vector<Move> moves;
    std::vector<int> owned;

    explicit Prepared(const DoorStart& start) : argStrings{start.program}, envStrings(start.environment) {
        argStrings.insert(argStrings.end(), start.args.begin(), start.args.end());
        argv = Pointers(argStrings);
        envp = Pointers(envStrings);
        try {
            if (!start.output.empty()) {
                int input = Own(open("/dev/null", O_RDONLY | O_CLOEXEC), "/dev/null");
                // In the node's directory, where the door writes too: nothing
                // planted there is followed or truncated.
                std::string why;
                int output = host::OpenOwnFile(start.output, O_TRUNC, host::LinkRule::Refuse, why);
                if (output < 0) throw std::runtime_error(why);
                output = Own(output, start.output);
                moves = {{input, 0}, {output, 1}, {output, 2}};
            }
            if (start.socket >= 0)
                moves.push_back({Own(fcntl(start.socket, F_DUPFD_CLOEXEC, kAboveTargets), "the line"), start.socketFd});
        } catch (...) {
            Close();
            throw;
        }
    }
    ~Prepared() { Close(); }
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;

   private:
    // The descriptor, moved above the targets (close-on-exec) and closed
    // with this.
    int Own(int fd, const std::string& what) {
        if (fd < 0) Fail(what);
        int above = fd >= kAboveTargets ? fd : fcntl(fd, F_DUPFD_CLOEXEC, kAboveTargets);
        if (above != fd) close(fd);
        if (above < 0) Fail(what);
        owned.push_back(above);
        return above;
    }
    void Close() {
        for (int fd : owned) close(fd);
        owned.clear();
    }
};

}  // namespace

// A spawn, not a fork: the host's memory and descriptor table, which grow
// with its callers, are not copied for each door.
RunningDoor StartDoor(const DoorStart& start) {
    Prepared prepared(start);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const Prepared::Move& move : prepared.moves) posix_spawn_file_actions_adddup2(&actions, move.from, move.to);
    posix_spawn_file_actions_addchdir_np(&actions, start.dir.c_str());
    // Signals as a fresh process has them: none blocked, SIGPIPE (which the
    // host ignores) back to its default.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, standard;
    sigemptyset(&none);
    sigemptyset(&standard);
    sigaddset(&standard, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &standard);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    RunningDoor door;
    int error = posix_spawn(&door.pid, start.program.c_str(), &actions, &attributes, prepared.argv.data(),
                            prepared.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        errno = error;
        Fail(start.program);
    }
    door.pidfd = static_cast<int>(syscall(SYS_pidfd_open, door.pid, 0));
    if (door.pidfd < 0) {
        error = errno;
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
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigaction(SIGPIPE, &standard, nullptr);
        bool placed = true;
        for (const Prepared::Move& move : prepared.moves) placed = placed && dup2(move.from, move.to) >= 0;
        if (placed && chdir(start.dir.c_str()) == 0)
            execve(start.program.c_str(), prepared.argv.data(), prepared.envp.data());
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
    // A door killed by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

std::vector<std::string> ThisEnvironment() {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) environment.emplace_back(*variable);
    return environment;
}
