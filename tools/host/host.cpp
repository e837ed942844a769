#include "tools/host/host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "platform/host/listener.h"
#include "platform/safefile.h"
#include "tools/common/plural.h"
#include "tools/host/call.h"
#include "tools/host/doorprocess.h"
#include "tools/host/eventloop.h"
#include "tools/host/nodedir.h"
#include "tools/host/webfront.h"

namespace {

using Clock = std::chrono::steady_clock;

// Callers turned away who may linger to take the busy message; those beyond
// are closed as soon as it is sent.
constexpr std::size_t kMaxTurnedAway = 16;
// Out of descriptors, the host stops taking callers for this long (they
// wait in the backlog) instead of spinning on a listener that stays ready.
constexpr auto kAcceptPause = std::chrono::seconds(1);
// What Stop and Reload write to the host's wake-up pipe.
constexpr char kStopByte = 's', kReloadByte = 'r';

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// The door runs in its node's directory: a relative path or a bare name
// (looked up in PATH) is made absolute first.
std::string FindProgram(const std::string& program) {
    std::string found = program;
    if (program.find('/') == std::string::npos) {
        const char* path = std::getenv("PATH");
        std::istringstream dirs(path ? path : "");
        for (std::string dir; std::getline(dirs, dir, ':');)
            if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) {
                found = dir + "/" + program;
                break;
            }
    }
    char* absolute = realpath(found.c_str(), nullptr);
    if (!absolute || access(absolute, X_OK) != 0) {
        std::free(absolute);
        Fail("the door " + program);
    }
    found = absolute;
    std::free(absolute);
    return found;
}

}  // namespace

// The host's loop: the listener, the web front, the wake-up pipe, the
// nodes, and the calls, which run themselves (call.h).
struct Host::State {
    EventLoop loop;
    HostConfig config;
    UserTable users;
    std::unique_ptr<VisitLog> log;
    CallContext context{
        loop, config, users, log, [this](int node) { FreeNode(node); }, [this](Call& call) { ended.push_back(&call); }};
    int listenFd = -1;
    std::unique_ptr<Watch> listener;
    Timer acceptPause{loop, [this] { listener->Want(true, false); }};
    std::unique_ptr<WebFront> web;
    int wake[2] = {-1, -1};
    std::unique_ptr<Watch> wakeWatch;
    std::unordered_map<Call*, std::unique_ptr<Call>> calls;
    std::vector<Call*> ended;  // let go after the pass
    // [node]: the lock this host holds on the node's directory, -1 while
    // the node is free; [0] unused. The lock keeps a node to one caller
    // also between hosts that share the directory (one per call with inetd).
    std::vector<int> nodeLocks;
    std::set<int> freeNodes;  // of this host: the lowest is tried first

    ~State();
    void Complete(HostConfig& fresh) const;
    void PrepareNodes(int from, int to) const;
    void Listen(int fd);
    void Accept();
    void AddCall(int fd);
    int TakeNode();
    void FreeNode(int node);
    int TakeInetdCaller() const;
    void Woken();
    void Reload();
    void AfterPass();
    void StopEverything();
};

// Defaults that depend on other settings, and paths made absolute (the
// doors run in their node directories).
void Host::State::Complete(HostConfig& fresh) const {
    if (fresh.nodes < 1) throw std::invalid_argument("at least one node is needed");
    if (fresh.users.empty()) fresh.users = fresh.dir + "/users.txt";
    if (fresh.log.empty()) fresh.log = fresh.dir + "/tbqhost.log";
    // The doors, in their node directories, write their word of viewers to it too.
    if (fresh.log != "-") fresh.log = std::filesystem::absolute(fresh.log);
    char* absolute = realpath(fresh.dir.c_str(), nullptr);
    if (!absolute) Fail(fresh.dir);
    fresh.dir = absolute;
    std::free(absolute);
    fresh.door = FindProgram(fresh.door);
}

void Host::State::PrepareNodes(int from, int to) const {
    const std::string questions = FindQuestionFile(config.dir);
    for (int node = from; node <= to; ++node) PrepareNodeDir(config.dir, node, questions);
}

// The caller that inetd or systemd accepted is on standard input (and
// output). The host keeps its own descriptor and puts /dev/null in the
// standard ones, so that the line closes when the host closes it.
int Host::State::TakeInetdCaller() const {
    struct stat line, error;
    if (fstat(0, &line) != 0 || !S_ISSOCK(line.st_mode))
        throw std::invalid_argument("--inetd: standard input is not a socket");
    int fd = fcntl(0, F_DUPFD_CLOEXEC, 3);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0 || null < 0) Fail("--inetd");
    dup2(null, 0);
    dup2(null, 1);
    // Plain inetd gives standard error the line too; messages are not the caller's.
    if (fstat(2, &error) == 0 && error.st_dev == line.st_dev && error.st_ino == line.st_ino) dup2(null, 2);
    close(null);
    return fd;
}

int Host::State::TakeNode() {
    for (auto it = freeNodes.begin(); it != freeNodes.end() && *it <= config.nodes; ++it) {
        const std::string dir = NodeDir(config.dir, *it);
        std::string why;
        try {
            CheckNodeDir(dir);
        } catch (const std::runtime_error& error) {
            std::cerr << "tbqhost: " << error.what() << "\n";
            continue;
        }
        int fd = host::OpenOwnFile(dir + "/node.lock", 0, host::LinkRule::Refuse, why);
        if (fd < 0) {
            std::cerr << "tbqhost: " << why << "\n";
            continue;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            continue;
        }
        int node = *it;
        nodeLocks[node] = fd;
        freeNodes.erase(it);
        return node;
    }
    return 0;
}

void Host::State::FreeNode(int node) {
    close(nodeLocks[node]);
    nodeLocks[node] = -1;
    freeNodes.insert(node);
}

void Host::State::Listen(int fd) {
    listener.reset();
    if (listenFd >= 0) close(listenFd);
    listenFd = fd;
    listener = std::make_unique<Watch>(loop, fd, [this](bool, bool) { Accept(); });
    listener->Want(true, false);
}

void Host::State::Accept() {
    for (int taken = 0; taken < kAcceptBatch; ++taken) {
        // A stop or a reload asked meanwhile comes first: callers who ring
        // after it are served by the host as it then is.
        pollfd asked{wake[0], POLLIN, 0};
        if (poll(&asked, 1, 0) > 0) return;
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                listener->Want(false, false);
                acceptPause.At(Clock::now() + kAcceptPause);
            }
            return;
        }
        AddCall(fd);
    }
}

void Host::State::AddCall(int fd) {
    int node = TakeNode();
    auto owned = std::make_unique<Call>(context, fd, node);
    Call& call = *owned;
    calls.emplace(&call, std::move(owned));
    if (node == 0) {
        std::string busy = config.nodes == 1 ? "The one node of this board is busy."
                                             : "All " + std::to_string(config.nodes) + " nodes of this board are busy.";
        call.TurnAway("\r\n" + busy + " Please call again later.\r\n", context.lingering < kMaxTurnedAway);
    } else {
        call.Greet();
    }
}

void Host::State::Woken() {
    char bytes[16];
    ssize_t got = read(wake[0], bytes, sizeof bytes);
    std::string_view asked(bytes, got > 0 ? static_cast<std::size_t>(got) : 0);
    if (asked.find(kStopByte) != std::string_view::npos)
        loop.Stop();
    else if (!asked.empty())
        Reload();
}

void Host::State::AfterPass() {
    for (Call* call : ended) calls.erase(call);
    ended.clear();
    if (config.inetd && calls.empty()) loop.Stop();
}

// The doors still running are stopped the way a sysop stops them (they run
// their exit procedures and end with code 1, or are killed when they do not
// end soon); every caller is let go.
void Host::State::StopEverything() {
    std::vector<RunningDoor*> doors;
    std::vector<Call*> stopping;
    for (auto& [call, owned] : calls)
        if (RunningDoor* door = call->DoorToStop()) {
            doors.push_back(door);
            stopping.push_back(call);
        }
    std::vector<int> codes = StopDoors(doors);
    for (std::size_t i = 0; i < stopping.size(); ++i) stopping[i]->HostStops(codes[i]);
    for (auto& [call, owned] : calls) call->HostStops(std::nullopt);
    ended.clear();
    calls.clear();
}

void Host::State::Reload() {
    if (!config.reread) return;
    try {
        HostConfig fresh = config.reread();
        Complete(fresh);
        if (fresh.web != config.web || fresh.webAddress != config.webAddress || fresh.webPort != config.webPort ||
            fresh.webHosts != config.webHosts || fresh.webLimits.connections != config.webLimits.connections ||
            fresh.webLimits.perAddress != config.webLimits.perAddress)
            std::cerr << "tbqhost: reload: the web page's settings take a restart; they stay as they are\n";
        fresh.web = config.web;
        fresh.webAddress = config.webAddress;
        fresh.webPort = config.webPort;
        fresh.webHosts = config.webHosts;
        fresh.webLimits = config.webLimits;
        if (fresh.dir != config.dir)
            throw std::invalid_argument("the directory " + fresh.dir + " takes a restart, not a reload");
        UserTable freshUsers = ReadUsers(fresh.users);
        auto freshLog = std::make_unique<VisitLog>(fresh.log);
        int freshListener = -1;
        if (!config.inetd && (fresh.address != config.address || fresh.port != config.port))
            freshListener = ListenTcp(fresh.address, fresh.port);
        if (fresh.nodes > config.nodes) PrepareNodes(config.nodes + 1, fresh.nodes);
        // Nodes beyond the new count keep their callers until they leave.
        for (int node = static_cast<int>(nodeLocks.size()); node <= fresh.nodes; ++node) {
            nodeLocks.push_back(-1);
            freeNodes.insert(node);
        }
        if (freshListener >= 0) Listen(freshListener);
        config = std::move(fresh);
        users = std::move(freshUsers);
        log = std::move(freshLog);
        std::cerr << "tbqhost: settings read again: " << Counted(config.nodes, "node") << "\n";
    } catch (const std::exception& error) {
        std::cerr << "tbqhost: reload: " << error.what() << "; the settings in force stay\n";
    }
}

Host::Host(HostConfig config) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.Complete(config);
    s.config = std::move(config);
    s.PrepareNodes(1, s.config.nodes);
    s.users = ReadUsers(s.config.users);
    s.log = std::make_unique<VisitLog>(s.config.log);
    s.nodeLocks.assign(static_cast<std::size_t>(s.config.nodes) + 1, -1);
    for (int node = 1; node <= s.config.nodes; ++node) s.freeNodes.insert(node);
    if (pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) Fail("pipe");
    s.wakeWatch = std::make_unique<Watch>(s.loop, s.wake[0], [&s](bool, bool) { s.Woken(); });
    s.wakeWatch->Want(true, false);
    s.loop.AfterEachPass([&s] { s.AfterPass(); });
    if (s.config.web && s.config.inetd) throw std::invalid_argument("--web and --inetd do not go together");
    if (s.config.inetd)
        s.AddCall(s.TakeInetdCaller());
    else
        s.Listen(ListenTcp(s.config.address, s.config.port));
    if (s.config.web)
        s.web = std::make_unique<WebFront>(s.loop, s.config.webAddress, s.config.webPort, s.config.webHosts,
                                           s.config.webLimits, [&s](int fd) {
                                               s.AddCall(fd);
                                               return s.config.utf8;
                                           });
}

Host::~Host() = default;

// The web front runs the loop out as it ends, so the host's own handles
// go first.
Host::State::~State() {
    ended.clear();
    calls.clear();
    listener.reset();
    wakeWatch.reset();
    acceptPause.Cancel();
    web.reset();
    for (int fd : nodeLocks)
        if (fd >= 0) close(fd);
    if (listenFd >= 0) close(listenFd);
    for (int fd : wake)
        if (fd >= 0) close(fd);
}

std::uint16_t Host::Port() const { return state_->listenFd < 0 ? 0 : BoundPort(state_->listenFd); }

std::uint16_t Host::WebPort() const { return state_->web ? state_->web->Port() : 0; }

void Host::Run() {
    state_->loop.Run();
    state_->StopEverything();
}

void Host::Stop() {
    ssize_t ignored = write(state_->wake[1], &kStopByte, 1);
    (void)ignored;
}

void Host::Reload() {
    ssize_t ignored = write(state_->wake[1], &kReloadByte, 1);
    (void)ignored;
}
