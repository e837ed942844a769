/*
 * Holds a new web connection until its request head can be judged, then refuses it or hands it to
 * libwebsockets. Take records the connection with a watch and a timer, Read gathers bytes until
 * there is a verdict, and Refuse, Drop and Done end in Forget. Forget only moves the record to
 * finished_, because the handler that called it may belong to that very record; the next Take or
 * Read destroys what lies there.
 */
#include "tools/host/webgate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/listener.h"

namespace {

std::string AddressText(const sockaddr_storage& peer) {
    char text[INET6_ADDRSTRLEN] = "";
    if (peer.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text, sizeof text);
    else if (peer.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, text, sizeof text);
    return text;
}

}  // namespace

WebGate::WebGate(EventLoop& loop, WebHostNames names, WebLimits limits, Pass pass, std::function<void(lws*)> drop)
    : loop_(loop), names_(std::move(names)), limits_(limits), pass_(std::move(pass)), drop_(std::move(drop)) {}

WebGate::~WebGate() {
    // Once handed on, the descriptor belongs to libwebsockets or to a relay, so only connections
    // without a handle are closed here.
    for (Connection& connection : connections_)
        if (!connection.wsi) {
            connection.watch->Close();
            close(connection.fd);
        }
}

void WebGate::Take(int fd, const sockaddr_storage& peer) {
    LetGoOfFinished();
    std::string address = AddressText(peer);
    std::list<Connection*>& same = byAddress_[address];
    if (same.size() >= limits_.perAddress) Drop(same.front()->self);
    if (connections_.size() >= limits_.connections) Drop(connections_.begin());
    Connection& connection = connections_.emplace_back();
    Entry entry = std::prev(connections_.end());
    connection.fd = fd;
    connection.self = entry;
    // Looked up again because a Drop above may have emptied this address's list; Forget then
    // erases it from the map and the first reference dangles.
    std::list<Connection*>& ofAddress = byAddress_[address];
    connection.ofAddress = ofAddress.insert(ofAddress.end(), &connection);
    connection.address = std::move(address);
    connection.watch = std::make_unique<Watch>(loop_, fd, [this, entry](bool, bool) { Read(entry); });
    connection.watch->Want(true, false);
    connection.timer = std::make_unique<Timer>(loop_, [this, entry] { Refuse(entry, 408); });
    connection.timer->At(Timer::Clock::now() + kHeadSeconds);
}

void WebGate::Done(lws* wsi) {
    auto found = handedOn_.find(wsi);
    if (found != handedOn_.end()) Forget(found->second);
}

void WebGate::Read(Entry entry) {
    LetGoOfFinished();
    Connection& connection = *entry;
    char bytes[kMaxRequestHead + 1];
    // The text held grows to at most one byte over kMaxRequestHead: with 2000 bytes held, 49 more
    // are asked for. That extra byte lets the verdict tell too long from unfinished.
    ssize_t got = recv(connection.fd, bytes, sizeof bytes - connection.bytes.size(), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) {
        Drop(entry);
        return;
    }
    connection.bytes.append(bytes, static_cast<std::size_t>(got));
    RequestVerdict verdict = JudgeRequestHead(connection.bytes, names_);
    // The timer set in Take runs on, so bytes that trickle in do not extend the wait.
    if (verdict.status == 0) return;
    if (verdict.status != 200) {
        Refuse(entry, verdict.status);
        return;
    }
    connection.watch->Close();
    connection.timer->Cancel();
    connection.wsi = verdict.upgrade ? PassThroughRelay(connection.fd, connection.bytes)
                                     : pass_(connection.fd, connection.bytes);
    connection.bytes.clear();
    // A null handle means the descriptor is closed already, so only the record goes.
    if (!connection.wsi) {
        Forget(entry);
        return;
    }
    handedOn_[connection.wsi] = entry;
}

void WebGate::Refuse(Entry entry, int status) {
    std::string answer = RefusalText(status);
    send(entry->fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // Closing with input unread can make TCP reset the connection and lose the answer, so only the
    // sending side ends here.
    shutdown(entry->fd, SHUT_WR);
    entry->watch->Close();
    DrainAndClose(entry->fd);
    Forget(entry);
}

void WebGate::Drop(Entry entry) {
    if (entry->wsi) {
        drop_(entry->wsi);
    } else {
        entry->watch->Close();
        close(entry->fd);
    }
    Forget(entry);
}

void WebGate::Forget(Entry entry) {
    auto same = byAddress_.find(entry->address);
    same->second.erase(entry->ofAddress);
    if (same->second.empty()) byAddress_.erase(same);
    if (entry->wsi) handedOn_.erase(entry->wsi);
    entry->watch->Close();
    entry->timer->Cancel();
    finished_.splice(finished_.end(), connections_, entry);
}

void WebGate::LetGoOfFinished() {
    finished_.clear();
    finishedRelays_.clear();
}

lws* WebGate::PassThroughRelay(int fd, const std::string& bytes) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        close(fd);
        return nullptr;
    }
    lws* wsi = pass_(pair[1], bytes);
    if (!wsi) {
        // pair[1] was closed by libwebsockets when it gave null, which leaves these two.
        close(pair[0]);
        close(fd);
        return nullptr;
    }
    // The slot comes first so that the callback can hold its iterator; a finished relay is moved,
    // not destroyed, while its own callback runs.
    auto relay = relays_.emplace(relays_.end());
    *relay = std::make_unique<FrameRelay>(
        loop_, fd, pair[0], [this, relay] { finishedRelays_.splice(finishedRelays_.end(), relays_, relay); });
    return wsi;
}
