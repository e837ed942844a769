#include "tools/host/host.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "platform/leagueconfig.h"
#include "common/visitreport.h"
#include "platform/cp437.h"
#include "platform/host/consolesocket.h"
#include "platform/host/listener.h"
#include "platform/host/telnet.h"
#include "platform/safefile.h"
#include "tools/host/dialogue.h"
#include "tools/host/doordropfile.h"
#include "tools/host/doorprocess.h"
#include "tools/host/nodedir.h"
#include "tools/host/outputbound.h"
#include "tools/host/users.h"
#include "tools/host/visitlog.h"
#include "tools/host/webfront.h"

namespace {

using Clock = std::chrono::steady_clock;

// A caller being turned away or saying goodbye gets this long to take the
// last words before the line is closed.
constexpr auto kLinger = std::chrono::seconds(2);
// Callers turned away who may linger to take the busy message; those beyond
// are closed as soon as it is sent.
constexpr std::size_t kMaxTurnedAway = 16;
// Out of descriptors, the host stops taking callers for this long (they
// wait in the backlog) instead of spinning on a listener that stays ready.
constexpr auto kAcceptPause = std::chrono::seconds(1);
// What Stop and Reload write to the host's wake-up pipe.
constexpr char kStopByte = 's', kReloadByte = 'r';
// The door's drop file names a line rate; the socket has none.
constexpr std::uint16_t kLineRate = 38400;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

enum class CallState {
    Talking,       // the host's dialogue
    DoorStarting,  // the host's last words are going out before the door starts
    InDoor,        // the door has the socket; the host watches the door's pidfd
    Closing,       // last words out, then the line is closed
};

struct Call {
    int fd = -1;   // -1 once closed
    int node = 0;  // 0 for a caller turned away
    host::Telnet telnet;
    Dialogue dialogue;
    std::string wire;   // bytes for the caller not yet written
    OutputBound bound;  // on wire
    std::string keys;   // the caller's keys, telnet taken off, not yet taken by the dialogue
    Clock::time_point keysArrived;
    CallState state = CallState::Talking;
    RunningDoor door;
    std::time_t start = 0, doorStart = 0;
    Clock::time_point deadline;
    bool shutDown = false;  // Closing: our sending side is shut
    int pollIndex = -1;
};

std::string ExitMeaning(int code) {
    if (code == 0) return "\r\nYou are back at the host's menu.\r\n";
    if (code == 1)
        return "\r\nThe door sent you back: the sysop returned you, or the door met an error (exit code 1).\r\n";
    return "\r\nThe door ended with an error (exit code " + std::to_string(code) + ").\r\n";
}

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

// A file the doors write, up to the limit; empty when there is none, and
// when it cannot be read, with a word why.
std::string ReadWhole(const std::string& path, host::LinkRule links, std::size_t limit = 4096) {
    host::FileText file = host::ReadFileWhole(path, limit, links);
    if (!file.read && file.error != ENOENT) std::cerr << "tbqhost: " << file.why << "\n";
    return file.text;
}

// The league bulletin that tbqleague wrote in the door directory of the
// board's league.conf (the colour one for an ANSI caller); empty without a
// league or a bulletin, and when the league.conf cannot be read.
std::string LeagueBulletin(const std::string& leagueConf, bool colour) {
    if (leagueConf.empty()) return "";
    try {
        LeagueConfig league = ReadLeagueConfig(leagueConf);
        std::string text;
        if (colour)
            text = ReadWhole(LeagueFile(league, kLeagueBulletinColour), host::LinkRule::Through, kMaxPendingOutput / 2);
        return !text.empty() ? text
                             : ReadWhole(LeagueFile(league, kLeagueBulletinPlain), host::LinkRule::Through,
                                         kMaxPendingOutput / 2);
    } catch (const std::exception&) {
        return "";
    }
}

// A caller beyond the last node gets these words at once and is not kept
// waiting for them: they fit a new socket's send buffer.
void TellBusy(int fd, const std::string& words) {
    send(fd, words.data(), words.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(fd, SHUT_WR);
}

// Closes a line once what the caller sent is read, so that the close sends
// the end of the stream rather than a reset that could lose the last words.
void DrainAndClose(int fd) {
    char bytes[4096];
    while (recv(fd, bytes, sizeof bytes, MSG_DONTWAIT) > 0) {
    }
    close(fd);
}

// Where a node's door reports its visit.
std::string ReportPath(const std::string& nodeDir) { return nodeDir + "/visit.txt"; }

// The answers of the door's report, -1 when it left none.
int ReportedAnswers(const std::string& nodeDir) {
    std::optional<VisitReport> report = ParseVisitReport(ReadWhole(ReportPath(nodeDir), host::LinkRule::Refuse));
    return report ? report->answers : -1;
}

std::string ConsolePath(const std::string& nodeDir) {
    const char* setting = std::getenv("TBQ_CONSOLE");
    if (setting && std::string(setting) == "none") return "none";
    return nodeDir + "/" + console::kDefaultSocketFile;
}

}  // namespace

struct Host::State {
    HostConfig config;
    UserTable users;
    std::unique_ptr<VisitLog> log;
    int listenFd = -1;
    std::unique_ptr<WebFront> web;
    int wake[2] = {-1, -1};
    std::vector<std::unique_ptr<Call>> calls;
    // [node]: the lock this host holds on the node's directory, -1 while
    // the node is free; [0] unused. The lock keeps a node to one caller
    // also between hosts that share the directory (one per call with inetd).
    std::vector<int> nodeLocks;
    Clock::time_point acceptPausedUntil{};

    void Complete(HostConfig& fresh) const;
    void PrepareNodes(int from, int to) const;
    void Accept();
    void AddCall(int fd);
    bool TakeNode(int node);
    void FreeNode(int node);
    int TakeInetdCaller() const;
    void Reload();
    void Service(Call& call, short revents);
    void Read(Call& call);
    void TakeKeys(Call& call);
    void Choose(Call& call, MenuChoice choice);
    void Flush(Call& call);
    void Say(Call& call, const std::string& text);
    void ShowTopTen(Call& call);
    void StartDoorFor(Call& call);
    void DoorEnded(Call& call);
    VisitRecord DoorVisit(const Call& call) const;
    void BeginClosing(Call& call, const std::string& ending);
    void Drop(Call& call, const std::string& ending);
    void EndCall(Call& call, const std::string& ending);
    void Expire(Clock::time_point now);
    int Timeout(Clock::time_point now) const;
    void StopEverything();
    std::size_t TurnedAway() const;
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

bool Host::State::TakeNode(int node) {
    if (nodeLocks[node] >= 0) return false;
    const std::string path = NodeDir(config.dir, node) + "/node.lock";
    std::string why;
    int fd = host::OpenOwnFile(path, 0, host::LinkRule::Refuse, why);
    if (fd < 0) {
        std::cerr << "tbqhost: " << why << "\n";
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    nodeLocks[node] = fd;
    return true;
}

void Host::State::FreeNode(int node) {
    close(nodeLocks[node]);
    nodeLocks[node] = -1;
}

std::size_t Host::State::TurnedAway() const {
    std::size_t count = 0;
    for (const auto& call : calls) count += call->node == 0 && call->fd >= 0;
    return count;
}

void Host::State::Accept() {
    while (true) {
        // A stop or a reload asked meanwhile comes first: callers who ring
        // after it are served by the host as it then is.
        pollfd asked{wake[0], POLLIN, 0};
        if (poll(&asked, 1, 0) > 0) return;
        // Blocking, as a BBS hands a socket to a door; the host itself sends
        // and receives with MSG_DONTWAIT.
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                acceptPausedUntil = Clock::now() + kAcceptPause;
            return;
        }
        AddCall(fd);
    }
}

void Host::State::AddCall(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto call = std::make_unique<Call>();
    call->fd = fd;
    call->dialogue = Dialogue(config.utf8, !LeagueBulletin(config.league, false).empty());
    call->start = std::time(nullptr);
    for (int node = 1; node <= config.nodes && call->node == 0; ++node)
        if (TakeNode(node)) call->node = node;
    if (call->node == 0) {
        std::string busy = config.nodes == 1 ? "The one node of this board is busy."
                                             : "All " + std::to_string(config.nodes) + " nodes of this board are busy.";
        Say(*call, "\r\n" + busy + " Please call again later.\r\n");
        TellBusy(fd, call->wire);
        if (TurnedAway() >= kMaxTurnedAway) {
            DrainAndClose(fd);
            return;
        }
        call->wire.clear();
        call->shutDown = true;
        call->state = CallState::Closing;
        call->deadline = Clock::now() + kLinger;
    } else {
        call->telnet.Offer(call->wire);
        std::string text;
        call->dialogue.Start(call->node, text);
        Say(*call, text);
        call->deadline = Clock::now() + std::chrono::seconds(config.idleSeconds);
    }
    Flush(*call);
    calls.push_back(std::move(call));
}

void Host::State::Say(Call& call, const std::string& text) {
    if (!config.utf8) {
        call.telnet.Send(text.data(), text.size(), call.wire);
        return;
    }
    std::string coded = Cp437ToUtf8(text, Cp437Controls::Kept);
    call.telnet.Send(coded.data(), coded.size(), call.wire);
    call.bound.Note(call.wire.size(), Clock::now());
}

void Host::State::Flush(Call& call) {
    while (!call.wire.empty() && call.fd >= 0) {
        ssize_t sent = send(call.fd, call.wire.data(), call.wire.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
            Drop(call, "caller hung up");
            return;
        }
        call.wire.erase(0, static_cast<std::size_t>(sent));
        call.bound.Note(call.wire.size(), Clock::now());
    }
    if (call.fd < 0) return;
    if (call.state == CallState::DoorStarting) StartDoorFor(call);
    if (call.state == CallState::Closing && !call.shutDown) {
        shutdown(call.fd, SHUT_WR);
        call.shutDown = true;
    }
}

void Host::State::Service(Call& call, short revents) {
    if (call.state == CallState::InDoor) {
        if (revents & POLLIN) DoorEnded(call);
        return;
    }
    if (revents & (POLLOUT | POLLERR | POLLHUP)) Flush(call);
    // Keys held back while the output was at its bound.
    if (call.fd >= 0 && !call.keys.empty() && !call.bound.Full()) TakeKeys(call);
    if (call.fd >= 0 && call.state != CallState::DoorStarting && (revents & (POLLIN | POLLERR | POLLHUP))) Read(call);
}

void Host::State::Read(Call& call) {
    char bytes[4096];
    ssize_t got = recv(call.fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) {
        Drop(call, "caller hung up");  // a caller already leaving is logged already
        return;
    }
    if (call.state == CallState::Closing) return;  // what a leaving caller still sends is dropped
    call.telnet.Receive(bytes, static_cast<std::size_t>(got), call.keys, call.wire);
    call.bound.Note(call.wire.size(), Clock::now());
    call.keysArrived = Clock::now();
    call.deadline = call.keysArrived + std::chrono::seconds(config.idleSeconds);
    TakeKeys(call);
}

// The dialogue takes keys while the caller's output is below its bound; the
// rest wait, and no more is read from the caller until they are taken.
void Host::State::TakeKeys(Call& call) {
    std::size_t taken = 0;
    while (taken < call.keys.size() && call.state == CallState::Talking && !call.bound.Full()) {
        std::string text;
        MenuChoice choice = call.dialogue.Key(static_cast<unsigned char>(call.keys[taken++]), text, call.keysArrived);
        Say(call, text);
        Choose(call, choice);
    }
    call.keys.erase(0, taken);
    // Keys after a choice are not the host's: the door's come from the socket.
    if (call.state != CallState::Talking) call.keys.clear();
    Flush(call);
}

void Host::State::Choose(Call& call, MenuChoice choice) {
    switch (choice) {
        case MenuChoice::None:
            break;
        case MenuChoice::Play:
            call.state = CallState::DoorStarting;
            call.deadline = Clock::now() + kLinger;
            break;
        case MenuChoice::TopTen:
        case MenuChoice::League: {
            if (choice == MenuChoice::TopTen)
                ShowTopTen(call);
            else
                Say(call, LeagueBulletin(config.league, call.dialogue.Ansi()));
            std::string menu;
            call.dialogue.ShowMenu(menu);
            Say(call, menu);
            break;
        }
        case MenuChoice::Goodbye:
            BeginClosing(call, "goodbye");
            break;
    }
}

// The colour bulletin for an ANSI caller, the plain one otherwise (and when
// no colour one has been written yet): the files the door writes through
// "/P D:\TBQUOMBL" with drive D: the host's directory. The door leaves an
// empty plain bulletin when it finds none.
void Host::State::ShowTopTen(Call& call) {
    std::string bulletin;
    // The door writes its bulletins through a link the sysop put there.
    if (call.dialogue.Ansi())
        bulletin = ReadWhole(config.dir + "/TBQUOMBL.CLR", host::LinkRule::Through, kMaxPendingOutput / 2);
    if (bulletin.empty())
        bulletin = ReadWhole(config.dir + "/TBQUOMBL.BBS", host::LinkRule::Through, kMaxPendingOutput / 2);
    Say(call, !bulletin.empty() ? bulletin : "Nobody is on the top-ten list yet: play a game and be the first!\r\n");
}

void Host::State::StartDoorFor(Call& call) {
    const std::string nodeDir = NodeDir(config.dir, call.node);
    try {
        PrepareNodeDir(config.dir, call.node, FindQuestionFile(config.dir));
        UserRecord user = LookUpUser(users, call.dialogue.Name());
        WriteDoorDropFile(nodeDir, DoorCaller{call.dialogue.Name(), user.securityLevel, user.minutes,
                                              call.dialogue.Ansi(), kLineRate});
        DoorStart start;
        start.program = config.door;
        start.args = {"/P", kBulletinDosPath};
        start.args.insert(start.args.end(), config.doorArgs.begin(), config.doorArgs.end());
        start.dir = nodeDir;
        start.environment = DoorEnvironment(config.dir, config.utf8);
        start.environment.push_back(std::string(kVisitReportVariable) + "=" + ReportPath(nodeDir));
        // The node's console socket for tbqwatch (unless the sysop turned
        // them off), and the host's log for the door's word of its viewers.
        start.environment.push_back("TBQ_CONSOLE=" + ConsolePath(nodeDir));
        start.environment.push_back("TBQ_NODE=" + std::to_string(call.node));
        if (config.log != "-") start.environment.push_back("TBQ_LOG=" + config.log);
        if (!config.league.empty()) start.environment.push_back(std::string(kLeagueVariable) + "=" + config.league);
        unlink(ReportPath(nodeDir).c_str());  // the last visit's is not this one's
        start.socket = call.fd;
        // The door before may have left the socket non-blocking.
        fcntl(call.fd, F_SETFL, fcntl(call.fd, F_GETFL) & ~O_NONBLOCK);
        start.output = nodeDir + "/door.out";
        call.door = StartDoor(start);
    } catch (const std::exception& error) {
        std::cerr << "tbqhost: node " << call.node << ": " << error.what() << "\n";
        call.state = CallState::Talking;
        call.deadline = Clock::now() + std::chrono::seconds(config.idleSeconds);
        std::string menu;
        call.dialogue.ShowMenu(menu);
        Say(call, "The door cannot be started just now.\r\n" + menu);
        Flush(call);
        return;
    }
    call.state = CallState::InDoor;
    call.doorStart = std::time(nullptr);
}

VisitRecord Host::State::DoorVisit(const Call& call) const {
    return {call.node, call.dialogue.Name(), call.doorStart, std::time(nullptr),
            ReportedAnswers(NodeDir(config.dir, call.node))};
}

void Host::State::DoorEnded(Call& call) {
    int code = ReapDoor(call.door);
    log->Visit(DoorVisit(call), code);
    call.state = CallState::Talking;
    // The door hangs up by shutting the socket down; a caller who dropped
    // has sent the end of the stream. Either way there is nobody to talk to.
    pollfd line{call.fd, POLLIN | POLLRDHUP, 0};
    if (poll(&line, 1, 0) < 0 || (line.revents & (POLLHUP | POLLERR | POLLRDHUP))) {
        Drop(call, "carrier lost in the door");
        return;
    }
    std::string menu;
    call.dialogue.ShowMenu(menu);
    Say(call, ExitMeaning(code) + menu);
    call.deadline = Clock::now() + std::chrono::seconds(config.idleSeconds);
    Flush(call);
}

void Host::State::EndCall(Call& call, const std::string& ending) {
    if (call.node == 0) return;
    log->Call(VisitRecord{call.node, call.dialogue.Name(), call.start, std::time(nullptr)}, ending);
    FreeNode(call.node);
    call.node = 0;
}

void Host::State::BeginClosing(Call& call, const std::string& ending) {
    EndCall(call, ending);
    call.state = CallState::Closing;
    call.deadline = Clock::now() + kLinger;
}

void Host::State::Drop(Call& call, const std::string& ending) {
    EndCall(call, ending);
    close(call.fd);
    call.fd = -1;
}

void Host::State::Expire(Clock::time_point now) {
    for (auto& call : calls) {
        if (call->fd < 0 || call->state == CallState::InDoor) continue;
        // A caller whose keys wait unread because the output is not taken
        // is not idle: the caller stopped reading.
        if (call->bound.Expired(now) || (call->bound.Full() && now >= call->deadline)) {
            Drop(*call, "caller stopped reading");
            continue;
        }
        if (now < call->deadline) continue;
        if (call->state == CallState::Talking) {
            Say(*call, "\r\n\r\nNo key for " + std::to_string(config.idleSeconds) + " seconds: goodbye.\r\n");
            BeginClosing(*call, "idle");
            Flush(*call);
        } else {
            Drop(*call, "caller stopped reading");
        }
    }
}

int Host::State::Timeout(Clock::time_point now) const {
    long long soonest = -1;
    auto consider = [&](Clock::time_point deadline) {
        long long ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        ms = ms < 0 ? 0 : ms;
        if (soonest < 0 || ms < soonest) soonest = ms;
    };
    if (now < acceptPausedUntil) consider(acceptPausedUntil);
    for (const auto& call : calls) {
        if (call->fd < 0 || call->state == CallState::InDoor) continue;
        consider(call->deadline);
        if (call->bound.Full()) consider(call->bound.Deadline());
    }
    return soonest > INT_MAX ? INT_MAX : static_cast<int>(soonest);
}

// The doors still running are stopped the way a sysop stops them (they run
// their exit procedures and end with code 1, or are killed when they do not
// end soon); every caller is let go.
void Host::State::StopEverything() {
    std::vector<RunningDoor*> doors;
    for (auto& call : calls)
        if (call->state == CallState::InDoor) doors.push_back(&call->door);
    std::vector<int> codes = StopDoors(doors);
    std::size_t stopped = 0;
    for (auto& call : calls) {
        if (call->state == CallState::InDoor) log->Visit(DoorVisit(*call), codes[stopped++]);
        if (call->fd < 0) continue;
        call->state = CallState::Closing;
        Say(*call, "\r\nThe host is shutting down. Goodbye.\r\n");
        Flush(*call);
        Drop(*call, "host stopped");
    }
    calls.clear();
}

void Host::State::Reload() {
    if (!config.reread) return;
    try {
        HostConfig fresh = config.reread();
        Complete(fresh);
        if (fresh.web != config.web || fresh.webAddress != config.webAddress || fresh.webPort != config.webPort)
            std::cerr << "tbqhost: reload: the web page's address takes a restart; it stays as it is\n";
        fresh.web = config.web;
        fresh.webAddress = config.webAddress;
        fresh.webPort = config.webPort;
        if (fresh.dir != config.dir)
            throw std::invalid_argument("the directory " + fresh.dir + " takes a restart, not a reload");
        UserTable freshUsers = ReadUsers(fresh.users);
        auto freshLog = std::make_unique<VisitLog>(fresh.log);
        int freshListener = -1;
        if (!config.inetd && (fresh.address != config.address || fresh.port != config.port))
            freshListener = ListenTcp(fresh.address, fresh.port);
        if (fresh.nodes > config.nodes) PrepareNodes(config.nodes + 1, fresh.nodes);
        // Nodes beyond the new count keep their callers until they leave.
        if (nodeLocks.size() < static_cast<std::size_t>(fresh.nodes) + 1)
            nodeLocks.resize(static_cast<std::size_t>(fresh.nodes) + 1, -1);
        if (freshListener >= 0) {
            close(listenFd);
            listenFd = freshListener;
        }
        config = std::move(fresh);
        users = std::move(freshUsers);
        log = std::move(freshLog);
        std::cerr << "tbqhost: settings read again: " << config.nodes << " nodes\n";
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
    if (pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) Fail("pipe");
    if (s.config.inetd)
        s.AddCall(s.TakeInetdCaller());
    else
        s.listenFd = ListenTcp(s.config.address, s.config.port);
    if (s.config.web && s.config.inetd) throw std::invalid_argument("--web and --inetd do not go together");
    if (s.config.web)
        s.web = std::make_unique<WebFront>(s.config.webAddress, s.config.webPort, [&s](int fd) {
            s.AddCall(fd);
            return s.config.utf8;
        });
}

Host::~Host() {
    State& s = *state_;
    s.web.reset();
    for (auto& call : s.calls)
        if (call->fd >= 0) close(call->fd);
    for (int fd : s.nodeLocks)
        if (fd >= 0) close(fd);
    if (s.listenFd >= 0) close(s.listenFd);
    for (int fd : s.wake)
        if (fd >= 0) close(fd);
}

std::uint16_t Host::Port() const { return state_->listenFd < 0 ? 0 : BoundPort(state_->listenFd); }

std::uint16_t Host::WebPort() const { return state_->web ? state_->web->Port() : 0; }

void Host::Run() {
    State& s = *state_;
    std::vector<pollfd> fds;
    while (true) {
        fds.clear();
        fds.push_back({s.wake[0], POLLIN, 0});
        fds.push_back({s.listenFd, static_cast<short>(Clock::now() < s.acceptPausedUntil ? 0 : POLLIN), 0});
        if (s.web) fds.push_back({s.web->Descriptor(), POLLIN, 0});
        for (auto& call : s.calls) {
            call->pollIndex = -1;
            if (call->fd < 0) continue;
            short events = 0;
            int fd = call->fd;
            switch (call->state) {
                case CallState::InDoor:
                    fd = call->door.pidfd;
                    events = POLLIN;
                    break;
                case CallState::DoorStarting:
                    events = POLLOUT;
                    break;
                case CallState::Talking:
                case CallState::Closing: {
                    // No more of a caller's keys while the last ones wait.
                    bool takes = call->state == CallState::Closing || (call->keys.empty() && !call->bound.Full());
                    events = static_cast<short>((takes ? POLLIN : 0) | (call->wire.empty() ? 0 : POLLOUT));
                    break;
                }
            }
            call->pollIndex = static_cast<int>(fds.size());
            fds.push_back({fd, events, 0});
        }
        int timeout = s.Timeout(Clock::now());
        if (s.web) {
            int webTimeout = s.web->Timeout();
            if (webTimeout >= 0 && (timeout < 0 || webTimeout < timeout)) timeout = webTimeout;
        }
        if (poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            Fail("poll");
        }
        if (fds[0].revents & POLLIN) {
            char bytes[16];
            ssize_t got = read(s.wake[0], bytes, sizeof bytes);
            std::string_view asked(bytes, got > 0 ? static_cast<std::size_t>(got) : 0);
            if (asked.find(kStopByte) != std::string_view::npos) break;
            s.Reload();
        }
        // Callers accepted now were not polled: their pollIndex is -1.
        for (auto& call : s.calls)
            if (call->pollIndex >= 0 && fds[call->pollIndex].revents) s.Service(*call, fds[call->pollIndex].revents);
        if (fds[1].revents & POLLIN) s.Accept();
        if (s.web) s.web->Service();
        s.Expire(Clock::now());
        std::erase_if(s.calls, [](const std::unique_ptr<Call>& call) { return call->fd < 0; });
        if (s.config.inetd && s.calls.empty()) break;
    }
    s.StopEverything();
}

void Host::Stop() {
    ssize_t ignored = write(state_->wake[1], &kStopByte, 1);
    (void)ignored;
}

void Host::Reload() {
    ssize_t ignored = write(state_->wake[1], &kReloadByte, 1);
    (void)ignored;
}
