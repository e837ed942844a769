// A web call's bytes between the browser's connection and libwebsockets,
// which has the other end of a socket pair. RFC 6455 has every frame from
// a browser masked, and a server close the connection on one that is not;
// libwebsockets 4.1 takes unmasked frames and has no way to say it saw one.
// The relay follows the frames both ways (their headers only) and ends a
// call whose browser sends an unmasked frame, with close code 1002 when
// the page is not in the middle of a frame from the server.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tools/host/eventloop.h"

// Where a stream of WebSocket frames stands: in a header or in a payload.
class FrameCursor {
   public:
    // afterHead: the frames follow an HTTP head (the server's answer to
    // the upgrade), which is skipped.
    explicit FrameCursor(bool afterHead = false) : headLeft_(afterHead) {}
    // Follows the bytes; false at a frame whose mask is not as required
    // (from the then on the cursor is stuck).
    bool Take(std::string_view bytes, bool masked);
    // Between two frames.
    bool AtBoundary() const { return !headLeft_ && header_.empty() && payloadLeft_ == 0; }

   private:
    bool headLeft_;
    std::size_t headEndSeen_ = 0;  // of the blank line's four bytes
    std::string header_;           // of the frame begun, while incomplete
    std::uint64_t payloadLeft_ = 0;
    bool broken_ = false;
};

class FrameRelay {
   public:
    // browser: the accepted connection; server: our end of the pair.
    // ended is told once both are closed.
    FrameRelay(EventLoop& loop, int browser, int server, std::function<void()> ended);
    ~FrameRelay();
    FrameRelay(const FrameRelay&) = delete;
    FrameRelay& operator=(const FrameRelay&) = delete;

   private:
    struct Side {
        int fd = -1;
        std::unique_ptr<Watch> watch;
        std::string toWrite;  // what the other side sent, for this one
        bool ended = false;   // it sent the end of its stream
        bool shut = false;    // its sending side is shut: nothing more goes to it
        FrameCursor frames;   // of what it sends
    };

    void OnReady(Side& from, Side& to, bool readable, bool writable);
    void Flush(Side& side);
    void Rearm();
    void Refuse();
    void End();

    Side browser_, server_;
    std::function<void()> ended_;
    bool over_ = false;
};
