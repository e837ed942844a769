// The head of a request to tbqhost's web page, judged before libwebsockets
// sees it: a request the page cannot serve is answered here with its
// proper status, and only a GET or HEAD of a name the host serves goes on.
//
// The names served are the listening address, "localhost" when that is a
// loopback address, any address literal when it is a wildcard (0.0.0.0,
// ::), and the names the sysop lists (web-hosts). A page whose DNS name
// was rebound to the host's address therefore cannot call in: its browser
// still sends that name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// As much of a head as libwebsockets takes over with the connection.
inline constexpr std::size_t kMaxRequestHead = 2048;

struct WebHostNames {
    std::string address;              // the listening address, without brackets
    std::vector<std::string> listed;  // web-hosts, lower case, without a port
};

// Whether the Host header's name (a port after it aside) is one served.
bool ServesHost(std::string_view host, const WebHostNames& names);

struct RequestVerdict {
    // 0: the head is not complete yet; 200: it goes on to the server;
    // otherwise the status to answer with before closing.
    int status = 0;
    std::size_t headSize = 0;  // with 200: the head's bytes, its blank line included
    bool upgrade = false;      // with 200: it asks for a WebSocket
};

// The bytes a connection has sent so far.
RequestVerdict JudgeRequestHead(std::string_view bytes, const WebHostNames& names);

// The whole answer for a status other than 200: a short text, and Allow
// for 405.
std::string RefusalText(int status);
