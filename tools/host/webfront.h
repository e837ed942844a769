// tbqhost's web front end: the page and a WebSocket for each web caller.
// libwebsockets serves both on the host's own event loop. Each web caller becomes an ordinary caller of
// the host: one end of a socket pair goes to the host (and from there to
// the door) as a telnet caller's socket would, and the front end carries
// the bytes between the other end and the WebSocket (see webline.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/host/eventloop.h"
#include "tools/host/webgate.h"

class WebFront {
   public:
    // welcome takes the host's end of each new caller's socket pair and
    // owns it from then on; it says whether the host talks UTF-8 to that
    // caller (tbqhost --utf8) rather than code page 437. Throws as
    // ListenTcp does, or std::runtime_error.
    // The loop's other handles are closed (or at rest) before the front
    // end is destroyed: it runs the loop until libwebsockets has let go.
    // hosts: the names the sysop lists besides the address (web-hosts).
    WebFront(EventLoop& loop, const std::string& address, std::uint16_t port, std::vector<std::string> hosts,
             WebLimits limits, std::function<bool(int)> welcome);
    ~WebFront();
    WebFront(const WebFront&) = delete;
    WebFront& operator=(const WebFront&) = delete;

    std::uint16_t Port() const;

    struct State;  // public for libwebsockets' callbacks

   private:
    std::unique_ptr<State> state_;
};
