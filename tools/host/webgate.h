// The web page's connections before they are a call. Each is held here
// until its request's head has come (within kHeadSeconds), judged
// (webrequest.h), and then handed to libwebsockets for its one request:
// a page file, or the upgrade that makes it a call. Connections not yet a
// call are bounded in all and per address; a new one beyond a bound
// drops the oldest first, so idle connections never pile up, and a
// caller who is playing never waits for them.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "tools/host/eventloop.h"
#include "tools/host/framerelay.h"
#include "tools/host/host.h"
#include "tools/host/webrequest.h"

struct lws;

inline constexpr auto kHeadSeconds = std::chrono::seconds(10);

class WebGate {
   public:
    // pass hands a connection on to libwebsockets with the bytes read from
    // it and gives its handle (null when libwebsockets closed it); drop asks
    // libwebsockets to close one it was given.
    using Pass = std::function<lws*(int fd, const std::string& bytes)>;
    WebGate(EventLoop& loop, WebHostNames names, WebLimits limits, Pass pass, std::function<void(lws*)> drop);
    ~WebGate();
    WebGate(const WebGate&) = delete;
    WebGate& operator=(const WebGate&) = delete;

    // A connection just accepted, and where from.
    void Take(int fd, const sockaddr_storage& peer);
    // libwebsockets is done with a connection it was given, or the
    // connection has become a call.
    void Done(lws* wsi);

   private:
    struct Connection {
        int fd = -1;
        std::string address;
        std::string bytes;             // what it has sent
        std::unique_ptr<Watch> watch;  // while its request's head is awaited
        std::unique_ptr<Timer> timer;
        lws* wsi = nullptr;  // once handed on
        std::list<Connection>::iterator self;
        std::list<Connection*>::iterator ofAddress;
    };
    using Entry = std::list<Connection>::iterator;

    void Read(Entry entry);
    void Refuse(Entry entry, int status);
    void Drop(Entry entry);
    void Forget(Entry entry);
    void LetGoOfFinished();
    // An upgrade: libwebsockets gets one end of a socket pair, and a relay
    // carries the bytes between the other and the browser.
    lws* PassThroughRelay(int fd, const std::string& bytes);

    EventLoop& loop_;
    WebHostNames names_;
    WebLimits limits_;
    Pass pass_;
    std::function<void(lws*)> drop_;
    std::list<Connection> connections_;  // the oldest first
    // Calls, each through its relay.
    std::list<std::unique_ptr<FrameRelay>> relays_;
    // Let go of when no handler of theirs can be running.
    std::list<Connection> finished_;
    std::list<std::unique_ptr<FrameRelay>> finishedRelays_;
    std::unordered_map<std::string, std::list<Connection*>> byAddress_;
    std::unordered_map<lws*, Entry> handedOn_;
};
