#include "platform/host/consoleserver.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/host/consoleprotocol.h"
#include "platform/host/consolesocket.h"
#include "platform/host/sysoplog.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "platform/pc/screen.h"

namespace {

// As the operator's terminal: changes go out at most this often while the
// door writes, and at once when it is about to wait.
constexpr std::int64_t kFrameIntervalNs = 16 * pc::kNsPerMs;
// Output a viewer may have waiting, a few whole screens.
constexpr std::size_t kMaxPending = 32 * 1024;
// Connections at once, viewers and the ones still saying hello.
constexpr std::size_t kMaxViewers = 16;
constexpr std::int64_t kHelloTimeNs = 5 * pc::kNsPerSecond;
// A viewer that takes not one byte for this long is let go.
constexpr std::int64_t kStuckTimeNs = 60 * pc::kNsPerSecond;
// Keys come in messages of five bytes; more than this waiting is no viewer.
constexpr std::size_t kMaxUnread = 1024;

enum class Stage { Hello, Watching, InfoOnly };

struct Viewer {
    int fd = -1;
    Stage stage = Stage::Hello;
    std::string hello;
    console::MessageReader reader;
    std::string out;
    // Changes were skipped: a whole screen is due once `out` has drained.
    bool stale = false;
    std::int64_t helloDeadlineNs = 0;
    std::int64_t lastProgressNs = 0;
};

struct ConsoleServer : pc::Component {
    void Advance(std::int64_t nowNs) override;
    std::int64_t NextEventNs() const override;
    void AddPollFds(std::vector<pollfd>& fds) override;
    void ServicePollFds(const pollfd* fds) override;
    void BeforeWait(std::int64_t nowNs) override;

    std::string path;
    console::SocketFile socket;
    std::vector<std::unique_ptr<Viewer>> viewers;
    // The screen as the watching viewers have been sent it.
    pc::Screen shown;
    std::uint64_t shownChanges = 0;
    // When the first change since the last frame was seen (kNever: none yet).
    // A frame waits a frame's time from there, so the burst a key sets off
    // (echo, judgement, the next screen) reaches the caller before the
    // viewers, and goes to them in one frame.
    std::int64_t changedNs = pc::kNever;
    int watching = 0;
    std::string node;
    bool hooked = false;
};
ConsoleServer server;

std::string (*describeVisit)() = nullptr;

// The sysop's log (TBQ_LOG; tbqhost names its own) gets who watched which
// node (TBQ_NODE) when, never what was typed.
void LogViewer(const char* event) {
    std::string where = server.node.empty() ? "" : " node " + server.node;
    host::LogForSysop(std::string("console: a viewer ") + event + where);
}

bool Pending() { return server.watching > 0 && pc::machine.screen.changes != server.shownChanges; }

void Drop(Viewer& viewer) {
    if (viewer.fd < 0) return;
    close(viewer.fd);
    viewer.fd = -1;
    if (viewer.stage == Stage::Watching) {
        --server.watching;
        LogViewer("left");
    }
}

void Flush(Viewer& viewer, std::int64_t nowNs) {
    while (viewer.fd >= 0 && !viewer.out.empty()) {
        ssize_t sent = send(viewer.fd, viewer.out.data(), viewer.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) Drop(viewer);
            return;
        }
        viewer.out.erase(0, static_cast<std::size_t>(sent));
        viewer.lastProgressNs = nowNs;
    }
    if (viewer.fd < 0 || !viewer.out.empty()) return;
    if (viewer.stage == Stage::InfoOnly) {
        Drop(viewer);
    } else if (viewer.stale) {
        viewer.stale = false;
        console::AppendScreen(viewer.out, server.shown);
        Flush(viewer, nowNs);
    }
}

bool TakesChanges(const Viewer& viewer) { return viewer.fd >= 0 && viewer.stage == Stage::Watching && !viewer.stale; }

void Broadcast(std::int64_t nowNs) {
    // A viewer that fell behind gets a whole screen of `shown` once it has
    // caught up; while every viewer is behind, the changes would go to nobody.
    std::string changes;
    if (std::any_of(server.viewers.begin(), server.viewers.end(), [](const auto& v) { return TakesChanges(*v); }))
        console::AppendChanges(changes, server.shown, pc::machine.screen);
    server.shown = pc::machine.screen;
    server.shownChanges = pc::machine.screen.changes;
    server.changedNs = pc::kNever;
    for (auto& viewer : server.viewers) {
        if (!TakesChanges(*viewer)) continue;
        if (viewer->out.size() + changes.size() > kMaxPending) {
            viewer->stale = true;
            continue;
        }
        viewer->out += changes;
        Flush(*viewer, nowNs);
    }
}

void AppendInfo(std::string& out) {
    console::AppendMessage(out, console::kInfo, describeVisit ? describeVisit() : std::string());
}

void Greet(Viewer& viewer, std::string_view rest, std::int64_t nowNs) {
    AppendInfo(viewer.out);
    if (rest == " info") {
        viewer.stage = Stage::InfoOnly;
    } else {
        viewer.stage = Stage::Watching;
        if (server.watching++ == 0) {
            // The first viewer: nobody holds an older screen.
            server.shown = pc::machine.screen;
            server.shownChanges = pc::machine.screen.changes;
        }
        console::AppendScreen(viewer.out, server.shown);
        LogViewer("attached to");
    }
    Flush(viewer, nowNs);
}

// The viewer's hello line; what follows it is its first messages.
void TakeHello(Viewer& viewer, std::string_view bytes, std::int64_t nowNs) {
    viewer.hello.append(bytes);
    std::size_t end = viewer.hello.find('\n');
    if (end == std::string::npos) {
        if (viewer.hello.size() > console::kMaxHelloLine) Drop(viewer);
        return;
    }
    std::string rest;
    std::string_view line(viewer.hello.data(), end);
    if (console::HelloVersion(line, console::kViewerHello, &rest) != console::kVersion ||
        (rest != " watch" && rest != " info")) {
        Drop(viewer);
        return;
    }
    viewer.reader.Feed(std::string_view(viewer.hello).substr(end + 1));
    viewer.hello.clear();
    Greet(viewer, rest, nowNs);
}

// Keys go into the BIOS buffer as the operator's terminal puts them there.
void TakeKeys(Viewer& viewer) {
    console::Type type;
    std::string payload;
    while (viewer.fd >= 0 && viewer.reader.Next(type, payload)) {
        if (type != console::kKey || payload.size() != 2) {
            Drop(viewer);
            return;
        }
        pc::PushKey(static_cast<std::uint8_t>(payload[0]), static_cast<std::uint8_t>(payload[1]));
    }
    if (viewer.reader.Buffered() > kMaxUnread) Drop(viewer);
}

void Read(Viewer& viewer, std::int64_t nowNs) {
    char bytes[4096];
    ssize_t got = recv(viewer.fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) {
        Drop(viewer);
        return;
    }
    std::string_view data(bytes, static_cast<std::size_t>(got));
    if (viewer.stage == Stage::Hello) {
        TakeHello(viewer, data, nowNs);
    } else {
        viewer.reader.Feed(data);
    }
    if (viewer.fd >= 0 && viewer.stage == Stage::Watching) TakeKeys(viewer);
}

// Only the door's own user may watch: the socket file's mode says so, and
// the peer's credentials are checked besides.
void Accept(std::int64_t nowNs) {
    while (true) {
        int fd = accept4(server.socket.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        std::size_t open = 0;
        for (auto& viewer : server.viewers) open += viewer->fd >= 0;
        if (console::PeerUid(fd) != static_cast<long>(geteuid()) || open >= kMaxViewers) {
            close(fd);
            continue;
        }
        auto viewer = std::make_unique<Viewer>();
        viewer->fd = fd;
        viewer->helloDeadlineNs = nowNs + kHelloTimeNs;
        viewer->lastProgressNs = nowNs;
        viewer->out = console::DoorHello();
        Flush(*viewer, nowNs);
        server.viewers.push_back(std::move(viewer));
    }
}

void Expire(std::int64_t nowNs) {
    for (auto& viewer : server.viewers) {
        if (viewer->fd < 0) continue;
        bool silent = viewer->stage == Stage::Hello && nowNs >= viewer->helloDeadlineNs;
        bool stuck = !viewer->out.empty() && nowNs - viewer->lastProgressNs >= kStuckTimeNs;
        if (silent || stuck) Drop(*viewer);
    }
}

void StopAtExit() { ConsoleServerStop(); }

}  // namespace

// Every pump runs this, thousands of times per screen: only the frame's time is looked at.
void ConsoleServer::Advance(std::int64_t nowNs) {
    if (!Pending()) return;
    if (changedNs == pc::kNever) changedNs = nowNs;
    if (nowNs - changedNs >= kFrameIntervalNs) Broadcast(nowNs);
}

std::int64_t ConsoleServer::NextEventNs() const {
    std::int64_t next = Pending() && changedNs != pc::kNever ? changedNs + kFrameIntervalNs : pc::kNever;
    for (const auto& viewer : viewers) {
        if (viewer->fd < 0) continue;
        if (viewer->stage == Stage::Hello) next = std::min(next, viewer->helloDeadlineNs);
        if (!viewer->out.empty()) next = std::min(next, viewer->lastProgressNs + kStuckTimeNs);
    }
    return next;
}

void ConsoleServer::AddPollFds(std::vector<pollfd>& fds) {
    fds.push_back({socket.fd, POLLIN, 0});
    for (const auto& viewer : viewers) {
        short events = static_cast<short>(viewer->fd >= 0 ? POLLIN | (viewer->out.empty() ? 0 : POLLOUT) : 0);
        fds.push_back({viewer->fd, events, 0});
    }
}

void ConsoleServer::ServicePollFds(const pollfd* fds) {
    std::int64_t now = pc::NowNs();
    // Accepting adds viewers: the ones polled come first.
    std::size_t polled = viewers.size();
    for (std::size_t i = 0; i < polled; ++i) {
        Viewer& viewer = *viewers[i];
        short revents = fds[1 + i].revents;
        if (viewer.fd < 0 || !revents) continue;
        if (revents & POLLOUT) Flush(viewer, now);
        if (viewer.fd >= 0 && (revents & (POLLIN | POLLHUP | POLLERR))) Read(viewer, now);
        if (viewer.fd >= 0 && (revents & POLLNVAL)) Drop(viewer);
    }
    if (fds[0].revents & POLLIN) Accept(now);
}

// The time-outs are due only when the door waits: NextEventNs wakes it for them.
void ConsoleServer::BeforeWait(std::int64_t nowNs) {
    if (Pending()) Broadcast(nowNs);
    Expire(nowNs);
    std::erase_if(viewers, [](const std::unique_ptr<Viewer>& viewer) { return viewer->fd < 0; });
}

bool ConsoleServerStart(const std::string& path, std::string& error) {
    if (server.socket.fd >= 0) return true;
    server.socket = console::ListenAt(path, error);
    if (server.socket.fd < 0) return false;
    server.path = path;
    const char* node = std::getenv("TBQ_NODE");
    server.node = node ? node : "";
    if (!server.hooked) {
        server.hooked = true;
        std::atexit(StopAtExit);
    }
    pc::AddComponent(&server);
    return true;
}

void ConsoleServerStop() {
    if (server.socket.fd < 0) return;
    pc::RemoveComponent(&server);
    // The door's last screen goes to whoever can take it now.
    if (Pending()) Broadcast(pc::NowNs());
    for (auto& viewer : server.viewers) Drop(*viewer);
    server.viewers.clear();
    console::CloseSocketFile(server.path, server.socket);
    server.watching = 0;
}

void SetConsoleInfo(std::string (*describe)()) { describeVisit = describe; }
