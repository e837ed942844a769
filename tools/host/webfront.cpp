#include "tools/host/webfront.h"

#include <fcntl.h>
#include <libwebsockets.h>
#include <sys/socket.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/host/listener.h"
#include "tools/host/outputbound.h"
#include "tools/host/webfiles.h"
#include "tools/host/webgate.h"
#include "tools/host/webline.h"

namespace {

// The page sends keys in messages of at most 256 characters; anything
// longer is no caller's typing.
constexpr std::size_t kMaxMessage = 1024;
// Output for the page not yet taken by the browser has the host's bound
// for every caller: while it is full the front end reads no more from the
// host's end (the host and the door then wait as for a slow telnet caller),
// and a browser that stays full past the bound's time limit is let go. The
// page's keys waiting for the host have the same bound.
constexpr std::size_t kPendingLimit = kMaxPendingOutput;
constexpr int kStuckSeconds = static_cast<int>(kMaxTimeAtBound.count());
// Bytes of one message to the page, and of one read from the host's end.
constexpr std::size_t kChunk = 4096;
// Out of descriptors, the front end stops taking connections this long.
constexpr auto kAcceptPause = std::chrono::seconds(1);

constexpr std::string_view kCallPath = "/call";
constexpr char kProtocolName[] = "tbq";
// Everything the page uses is its own; xterm.js sets the terminal's
// colours and sizes through style elements of its own making.
constexpr char kPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "connect-src 'self'; img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// A browser that stops answering pings is let go.
const lws_retry_bo_t kKeepAlive = {
    .retry_ms_table = nullptr,
    .retry_ms_table_count = 0,
    .conceal_count = 0,
    .secs_since_valid_ping = 30,
    .secs_since_valid_hangup = 60,
    .jitter_percent = 0,
};

struct Caller;

// What libwebsockets keeps for each connection (zeroed when it begins).
struct Session {
    const WebFile* file;  // a page file being sent
    std::size_t sent;
    bool headOnly;   // a HEAD: the headers alone
    Caller* caller;  // a WebSocket's caller
};

void LogFromLibrary(int, const char* line) {
    // libwebsockets 4.1 says this as an error of every connection handed
    // to it with the bytes already read.
    if (std::string_view(line).find("adopt_socket_readbuf: calling service") != std::string_view::npos) return;
    std::cerr << "tbqhost: web: " << line;
}

}  // namespace

struct WebFront::State {
    uv_loop_t* loop = nullptr;
    lws_context* context = nullptr;
    lws_vhost* vhost = nullptr;
    int listenFd = -1;
    std::unique_ptr<Watch> listener;
    std::unique_ptr<Timer> acceptPause;
    std::unique_ptr<WebGate> gate;
    std::function<bool(int)> welcome;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(LWS_PRE + kChunk);

    void Accept();
    int Answer(lws* wsi, Session& session, const char* path);
    int SendFile(lws* wsi, Session& session);
    bool MayCall(lws* wsi);
    int Establish(lws* wsi, Session& session);
};

namespace {

std::string Header(lws* wsi, lws_token_indexes token) {
    int length = lws_hdr_total_length(wsi, token);
    if (length <= 0) return {};
    std::string value(static_cast<std::size_t>(length) + 1, '\0');
    if (lws_hdr_copy(wsi, value.data(), length + 1, token) != length) return {};
    value.resize(static_cast<std::size_t>(length));
    return value;
}

// One web caller: the WebSocket on one side, the host's end of the socket
// pair on the other.
struct Caller {
    lws* wsi;
    int fd;  // our end, non-blocking
    uv_poll_t poll{};
    WebLine line;
    std::string toPage, toHost, message;
    bool hostEnded = false;  // the host or the door closed the line
    bool stuck = false;      // toPage is full and the host's end is not read
    bool keysHeld = false;   // toHost is full and the browser's keys wait
    bool ended = false;      // the close has begun

    Caller(lws* wsi, int fd, bool utf8) : wsi(wsi), fd(fd), line(utf8) { poll.data = this; }

    void Watch() {
        if (ended) return;
        bool full = toPage.size() >= kPendingLimit;
        if (full != stuck) {
            stuck = full;
            lws_set_timeout(wsi, full ? PENDING_TIMEOUT_USER_OK : NO_PENDING_TIMEOUT, full ? kStuckSeconds : 0);
        }
        // The line has ended and the page has all of it: the end is signalled
        // by the descriptor, outside libwebsockets' callbacks (see End).
        bool ending = hostEnded && toPage.empty();
        int events = (!hostEnded && !full ? UV_READABLE : 0) |
                     ((!hostEnded && !toHost.empty()) || ending ? UV_WRITABLE : 0);
        if (events)
            uv_poll_start(&poll, events, OnReady);
        else
            uv_poll_stop(&poll);
        // Keys wait in the browser's socket while the host's end is full.
        bool hold = toHost.size() >= kPendingLimit;
        if (hold != keysHeld) {
            keysHeld = hold;
            lws_rx_flow_control(wsi, !hold);
        }
        if (!toPage.empty()) lws_callback_on_writable(wsi);
    }

    void ReadHost() {
        char bytes[kChunk];
        while (!hostEnded && toPage.size() < kPendingLimit) {
            ssize_t got = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
            if (got <= 0) {
                hostEnded = true;
                return;
            }
            line.FromHost(bytes, static_cast<std::size_t>(got), toPage, toHost);
        }
    }

    void WriteHost() {
        while (!hostEnded && !toHost.empty()) {
            ssize_t sent = send(fd, toHost.data(), toHost.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
            if (sent < 0) {
                hostEnded = true;
                return;
            }
            toHost.erase(0, static_cast<std::size_t>(sent));
        }
    }

    static void OnReady(uv_poll_t* handle, int status, int events) {
        Caller& caller = *static_cast<Caller*>(handle->data);
        if (status < 0) caller.hostEnded = true;
        if (events & UV_READABLE) caller.ReadHost();
        caller.WriteHost();
        if (caller.hostEnded && caller.toPage.empty())
            caller.End();
        else
            caller.Watch();
    }

    // A normal close. Asked for from a libwebsockets callback, libwebsockets
    // 4.1 on libuv would drop the connection without its close frame.
    void End() {
        ended = true;
        uv_poll_stop(&poll);
        lws_close_reason(wsi, LWS_CLOSE_STATUS_NORMAL, nullptr, 0);
        lws_set_timeout(wsi, PENDING_TIMEOUT_CLOSE_SEND, LWS_TO_KILL_SYNC);
    }

    // Closes the WebSocket with the reason, and the line at once: the host
    // need not wait for the browser to answer the close.
    int Refuse(lws_close_status reason) {
        lws_close_reason(wsi, reason, nullptr, 0);
        shutdown(fd, SHUT_RDWR);
        hostEnded = ended = true;
        uv_poll_stop(&poll);
        return -1;
    }

    int Receive(const char* bytes, std::size_t size) {
        if (lws_frame_is_binary(wsi)) return Refuse(LWS_CLOSE_STATUS_UNACCEPTABLE_OPCODE);
        if (message.size() + size + lws_remaining_packet_payload(wsi) > kMaxMessage)
            return Refuse(LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE);
        message.append(bytes, size);
        if (!lws_is_final_fragment(wsi)) return 0;
        line.FromPage(message, toHost);
        message.clear();
        WriteHost();
        Watch();
        return 0;
    }

    int WritePage(std::vector<unsigned char>& buffer) {
        if (toPage.empty()) return 0;
        std::size_t size = std::min(toPage.size(), kChunk);
        std::memcpy(buffer.data() + LWS_PRE, toPage.data(), size);
        if (lws_write(wsi, buffer.data() + LWS_PRE, size, LWS_WRITE_BINARY) < static_cast<int>(size)) return -1;
        toPage.erase(0, size);
        if (!hostEnded) ReadHost();
        Watch();
        return 0;
    }

    // The WebSocket has closed: our end of the pair is closed once libuv
    // has let go of it, which the host sees as the caller hanging up.
    void Close() {
        wsi = nullptr;
        uv_close(reinterpret_cast<uv_handle_t*>(&poll), [](uv_handle_t* handle) {
            Caller* caller = static_cast<Caller*>(handle->data);
            close(caller->fd);
            delete caller;
        });
    }
};

int Callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t len) {
    auto* front = static_cast<WebFront::State*>(lws_context_user(lws_get_context(wsi)));
    auto* session = static_cast<Session*>(user);
    switch (reason) {
        case LWS_CALLBACK_HTTP:
            return front->Answer(wsi, *session, static_cast<const char*>(in));
        case LWS_CALLBACK_HTTP_WRITEABLE:
            return front->SendFile(wsi, *session);
        case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
            return front->MayCall(wsi) ? 0 : 1;
        case LWS_CALLBACK_ESTABLISHED:
            front->gate->Done(wsi);  // a call now
            return front->Establish(wsi, *session);
        case LWS_CALLBACK_WSI_DESTROY:
            front->gate->Done(wsi);
            return 0;
        case LWS_CALLBACK_RECEIVE:
            return session->caller ? session->caller->Receive(static_cast<const char*>(in), len) : -1;
        case LWS_CALLBACK_SERVER_WRITEABLE:
            return session->caller ? session->caller->WritePage(front->buffer) : -1;
        case LWS_CALLBACK_CLOSED:
            if (session->caller) session->caller->Close();
            session->caller = nullptr;
            return 0;
        default:
            return lws_callback_http_dummy(wsi, reason, user, in, len);
    }
}

// The page's files come over the first; callers use the second by name.
const lws_protocols kProtocols[] = {
    {"http", Callback, sizeof(Session), 0, 0, nullptr, 0},
    {kProtocolName, Callback, sizeof(Session), kMaxMessage, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

}  // namespace

int WebFront::State::Answer(lws* wsi, Session& session, const char* path) {
    // Only a GET or a HEAD comes this far (webgate.h), and each connection
    // carries one request: the next comes through the gate on a connection
    // of its own. A name not served gets a file of its own, the 404.
    static const WebFile kNotFound{"", "text/plain; charset=utf-8", "Not Found\n"};
    const WebFile* found = FindWebFile(path ? path : "");
    session.file = found ? found : &kNotFound;
    unsigned char* start = buffer.data() + LWS_PRE;
    unsigned char* p = start;
    unsigned char* end = buffer.data() + buffer.size();
    auto header = [&](const char* name, const char* value) {
        return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                           reinterpret_cast<const unsigned char*>(value),
                                           static_cast<int>(std::strlen(value)), &p, end) == 0;
    };
    std::string type(session.file->type);
    bool ok = lws_add_http_common_headers(wsi, found ? HTTP_STATUS_OK : HTTP_STATUS_NOT_FOUND, type.c_str(),
                                          session.file->body.size(), &p, end) == 0 &&
              header("content-security-policy:", kPolicy) && header("x-content-type-options:", "nosniff") &&
              header("referrer-policy:", "no-referrer") && header("cross-origin-resource-policy:", "same-origin") &&
              // A page taken from the cache on back or forward would be a
              // call that has already ended: the browser fetches it anew.
              header("cache-control:", "no-store") && header("connection:", "close") &&
              lws_finalize_write_http_header(wsi, start, &p, end) == 0;
    if (!ok) return -1;
    session.sent = 0;
    session.headOnly = lws_hdr_total_length(wsi, WSI_TOKEN_HEAD_URI) > 0;
    lws_callback_on_writable(wsi);
    return 0;
}

int WebFront::State::SendFile(lws* wsi, Session& session) {
    if (!session.file) return 0;
    if (session.headOnly) return -1;  // the headers have gone
    std::string_view body = session.file->body;
    std::size_t size = std::min(body.size() - session.sent, kChunk);
    bool last = session.sent + size == body.size();
    std::memcpy(buffer.data() + LWS_PRE, body.data() + session.sent, size);
    if (lws_write(wsi, buffer.data() + LWS_PRE, size, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) <
        static_cast<int>(size))
        return -1;
    session.sent += size;
    if (!last) {
        lws_callback_on_writable(wsi);
        return 0;
    }
    session.file = nullptr;
    return -1;
}

// A call is the page's own WebSocket: its path, its protocol, and a page
// of this very server (the Origin a browser sends is the page's, which
// must name the host the browser asked for). A page of another site cannot
// call in with its visitor's browser.
bool WebFront::State::MayCall(lws* wsi) {
    const lws_protocols* protocol = lws_get_protocol(wsi);
    if (!protocol || std::strcmp(protocol->name, kProtocolName) != 0) return false;
    if (Header(wsi, WSI_TOKEN_GET_URI) != kCallPath) return false;
    std::string host = Header(wsi, WSI_TOKEN_HOST), origin = Header(wsi, WSI_TOKEN_ORIGIN);
    return !host.empty() && (origin == "http://" + host || origin == "https://" + host);
}

int WebFront::State::Establish(lws* wsi, Session& session) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    bool utf8 = welcome(pair[1]);
    auto* caller = new Caller(wsi, pair[0], utf8);
    uv_poll_init(loop, &caller->poll, pair[0]);
    session.caller = caller;
    caller->Watch();
    return 0;
}

void WebFront::State::Accept() {
    for (int taken = 0; taken < kAcceptBatch; ++taken) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The connections wait in the backlog meanwhile.
                listener->Want(false, false);
                acceptPause->At(Timer::Clock::now() + kAcceptPause);
            }
            return;
        }
        gate->Take(fd, peer);
    }
}

WebFront::WebFront(EventLoop& loop, const std::string& address, std::uint16_t port, std::vector<std::string> hosts,
                   WebLimits limits, std::function<bool(int)> welcome)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.loop = loop.Loop();
    s.welcome = std::move(welcome);
    lws_set_log_level(LLL_ERR, LogFromLibrary);
    s.listenFd = ListenTcp(address, port);
    void* loops[] = {s.loop};
    lws_context_creation_info info{};
    // A crash is to end the host (and its doors), not to leave it spinning
    // for a debugger as libwebsockets would on libuv.
    // Text frames that are not UTF-8 close the call (1007).
    info.options = LWS_SERVER_OPTION_LIBUV | LWS_SERVER_OPTION_UV_NO_SIGSEGV_SIGFPE_SPIN |
                   LWS_SERVER_OPTION_VALIDATE_UTF8;
    info.foreign_loops = loops;
    info.port = CONTEXT_PORT_NO_LISTEN_SERVER;
    info.protocols = kProtocols;
    info.user = &s;
    info.server_string = "tbqhost";
    info.timeout_secs = 10;      // for the request, the upgrade and the close
    info.keepalive_timeout = 5;  // an HTTP connection with nothing more to ask
    info.max_http_header_data = 4096;
    info.retry_and_idle_policy = &kKeepAlive;
    s.context = lws_create_context(&info);
    s.vhost = s.context ? lws_get_vhost_by_name(s.context, "default") : nullptr;
    if (!s.vhost) {
        // What libwebsockets still holds is let go as the loop runs out.
        if (s.context) lws_context_destroy(s.context);
        close(s.listenFd);
        throw std::runtime_error("web: libwebsockets would not start");
    }
    s.gate = std::make_unique<WebGate>(
        loop, WebHostNames{address, std::move(hosts)}, limits,
        [&s](int fd, const std::string& bytes) {
            // On failure libwebsockets has closed the socket itself.
            return lws_adopt_socket_vhost_readbuf(s.vhost, fd, bytes.data(), bytes.size());
        },
        [](lws* wsi) { lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC); });
    s.listener = std::make_unique<Watch>(loop, s.listenFd, [&s](bool, bool) { s.Accept(); });
    s.listener->Want(true, false);
    s.acceptPause = std::make_unique<Timer>(loop, [&s] { s.listener->Want(true, false); });
}

WebFront::~WebFront() {
    State& s = *state_;
    s.gate.reset();
    lws_context_destroy(s.context);
    s.listener->Close();
    s.acceptPause->Cancel();
    // The library's handles and the callers' close as the loop runs out:
    // the host has closed its own before.
    uv_run(s.loop, UV_RUN_DEFAULT);
    close(s.listenFd);
}

std::uint16_t WebFront::Port() const { return BoundPort(state_->listenFd); }
