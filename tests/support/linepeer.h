// The caller's side of a line under test: one end of a socket pair whose
// other end the door's line owns, and helpers that run the machine's clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pc/line.h"

struct SocketPeer {
    int door = -1;    // handed to the line, which closes it
    int caller = -1;  // the test's end

    SocketPeer();
    ~SocketPeer();
    SocketPeer(const SocketPeer&) = delete;
    SocketPeer& operator=(const SocketPeer&) = delete;

    // What has arrived so far, without waiting.
    std::string Read();
    void Write(std::string_view bytes);
    // Whether the door's end has closed the connection.
    bool HungUp();
};

// A fresh machine on the virtual clock.
void ResetVirtualMachine();
// Runs the machine for this long.
void Elapse(std::int64_t ns);
// Every byte the line has for the UART right now.
std::string TakeAll(pc::Line& line);
