/*
 * Carries bytes both ways between two sockets while checking the mask bit of the WebSocket frames
 * inside. OnReady reads from one side, lets that side's FrameCursor follow the bytes, queues them
 * in the other side's toWrite and flushes at once; Rearm then sets what each watch waits for. Each
 * side can end its stream on its own, and End closes both sockets once both streams are through,
 * on a socket error or on a refused frame.
 */
#include "tools/host/framerelay.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/host/listener.h"

namespace {

// Bytes held for one side before no more is read from the other.
constexpr std::size_t kRelayBuffer = 64 * 1024;
constexpr std::size_t kChunk = 16 * 1024;
// A close frame with status 1002, protocol error.
constexpr char kProtocolErrorClose[] = {'\x88', '\x02', '\x03', '\xEA'};

}  // namespace

bool FrameCursor::Take(std::string_view bytes, bool masked) {
    for (std::size_t pos = 0; pos < bytes.size() && !broken_;) {
        if (headLeft_) {
            // On a mismatch a carriage return counts as the first byte of a new match, so the
            // blank line is found after a stray one too.
            headEndSeen_ = bytes[pos++] == "\r\n\r\n"[headEndSeen_] ? headEndSeen_ + 1 : bytes[pos - 1] == '\r';
            headLeft_ = headEndSeen_ < 4;
            continue;
        }
        if (payloadLeft_ > 0) {
            std::uint64_t skip = std::min<std::uint64_t>(payloadLeft_, bytes.size() - pos);
            pos += static_cast<std::size_t>(skip);
            payloadLeft_ -= skip;
            continue;
        }
        header_.push_back(bytes[pos++]);
        if (header_.size() < 2) continue;
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(header_[i]); };
        bool isMasked = (byte(1) & 0x80) != 0;
        if (isMasked != masked) {
            broken_ = true;
            break;
        }
        unsigned length7 = byte(1) & 0x7F;
        std::size_t lengthBytes = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
        // The header is gathered until whole, even across calls. For hex 82 FE 01 00 and four mask
        // bytes, length7 is 126, so 2 + 2 + 4 = 8 bytes are needed and the length is 256.
        if (header_.size() < 2 + lengthBytes + (isMasked ? 4 : 0)) continue;
        std::uint64_t length = lengthBytes ? 0 : length7;
        for (std::size_t i = 0; i < lengthBytes; ++i) length = length << 8 | byte(2 + i);
        payloadLeft_ = length;
        header_.clear();
    }
    return !broken_;
}

FrameRelay::FrameRelay(EventLoop& loop, int browser, int server, std::function<void()> ended)
    : ended_(std::move(ended)) {
    browser_.fd = browser;
    server_.fd = server;
    server_.frames = FrameCursor(true);
    browser_.watch = std::make_unique<Watch>(
        loop, browser, [this](bool readable, bool writable) { OnReady(browser_, server_, readable, writable); });
    server_.watch = std::make_unique<Watch>(
        loop, server, [this](bool readable, bool writable) { OnReady(server_, browser_, readable, writable); });
    Rearm();
}

FrameRelay::~FrameRelay() {
    // After End both descriptors are closed, and their numbers may already belong to others.
    if (over_) return;
    for (Side* side : {&browser_, &server_}) {
        side->watch->Close();
        close(side->fd);
    }
}

void FrameRelay::OnReady(Side& from, Side& to, bool readable, bool writable) {
    if (writable) Flush(from);
    if (!over_ && readable && !from.ended && to.toWrite.size() < kRelayBuffer) {
        char bytes[kChunk];
        ssize_t got = recv(from.fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            End();
            return;
        }
        if (got == 0) from.ended = true;
        if (got > 0) {
            std::string_view taken(bytes, static_cast<std::size_t>(got));
            bool browser = &from == &browser_;
            // The bytes are checked before they are queued, so the read holding a refused frame is
            // never passed on. A failure of the server's cursor does not stop the relay.
            if (!from.frames.Take(taken, browser) && browser) {
                Refuse();
                return;
            }
            to.toWrite.append(taken);
        }
        Flush(to);
    }
    if (over_) return;
    if (browser_.ended && server_.ended && browser_.toWrite.empty() && server_.toWrite.empty()) {
        End();
        return;
    }
    Rearm();
}

void FrameRelay::Flush(Side& side) {
    while (!over_ && !side.toWrite.empty()) {
        ssize_t sent = send(side.fd, side.toWrite.data(), side.toWrite.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (sent < 0) {
            End();
            return;
        }
        side.toWrite.erase(0, static_cast<std::size_t>(sent));
    }
    // The other side's end of the stream follows the last of its bytes.
    Side& other = &side == &browser_ ? server_ : browser_;
    if (!over_ && other.ended && side.toWrite.empty() && !side.shut) {
        shutdown(side.fd, SHUT_WR);
        side.shut = true;
    }
}

void FrameRelay::Rearm() {
    // A side is read only while the other's buffer has room, which holds back a fast sender.
    // Writable is asked for only with bytes waiting, since an idle socket is nearly always
    // writable and would keep the loop spinning.
    browser_.watch->Want(!browser_.ended && server_.toWrite.size() < kRelayBuffer, !browser_.toWrite.empty());
    server_.watch->Want(!server_.ended && browser_.toWrite.size() < kRelayBuffer, !server_.toWrite.empty());
}

// The close frame goes out only between two of the server's frames.
void FrameRelay::Refuse() {
    // The cursor counts bytes as read, not as sent, so the buffer must be empty too.
    if (browser_.toWrite.empty() && server_.frames.AtBoundary())
        send(browser_.fd, kProtocolErrorClose, sizeof kProtocolErrorClose, MSG_DONTWAIT | MSG_NOSIGNAL);
    End();
}

void FrameRelay::End() {
    over_ = true;
    browser_.watch->Close();
    server_.watch->Close();
    shutdown(browser_.fd, SHUT_WR);
    DrainAndClose(browser_.fd);
    close(server_.fd);
    ended_();
}
