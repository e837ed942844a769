// The web front end's pieces that need no browser: the telnet client that
// stands for a web caller on the host's socket pair, and the fixed set of
// files the web server sends.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/telnet.h"
#include "tools/host/framerelay.h"
#include "tools/host/webfiles.h"
#include "tools/host/webline.h"
#include "tools/host/webrequest.h"

namespace {

// The host's telnet (as the door's) on one side, the web caller's on the other.
struct Line {
    host::Telnet host;
    WebLine web;
    explicit Line(bool utf8) : web(utf8) {
        std::string offers, answers, page, data, more;
        host.Offer(offers);
        web.FromHost(offers.data(), offers.size(), page, answers);
        EXPECT_EQ(page, "");
        EXPECT_NE(answers, "");  // the offers are taken up
        host.Receive(answers.data(), answers.size(), data, more);
        EXPECT_EQ(data, "");
        EXPECT_EQ(more, "");  // and nothing is left to settle
    }
    std::string ToPage(const std::string& text) {
        std::string wire, page, answers;
        host.Send(text.data(), text.size(), wire);
        web.FromHost(wire.data(), wire.size(), page, answers);
        return page;
    }
    std::string FromPage(const std::string& keys) {
        std::string wire, data, answers;
        web.FromPage(keys, wire);
        host.Receive(wire.data(), wire.size(), data, answers);
        return data;
    }
};

TEST(WebLine, CodePage437BecomesUtf8ForThePageAndKeysComeBackAsCodePage437) {
    Line line(false);
    // Box drawing, a colour escape, a 255 (doubled on the wire) and a control.
    EXPECT_EQ(line.ToPage("\xC9\xCD\xBB\x1B[1;33mA\xFF\r\n\xDB"), "╔═╗\x1B[1;33mA\u00A0\r\n█");
    // Letters code page 437 has, Enter as a PC sends it; a euro sign it lacks.
    EXPECT_EQ(line.FromPage("Zoë 1\r€ÿ"), "Zo\x89 1\r\x98");
    EXPECT_EQ(line.FromPage("\x7F\x1B[A"), "\x7F\x1B[A");
}

TEST(WebLine, Utf8FromAUtf8HostPassesAsItIs) {
    Line line(true);
    EXPECT_EQ(line.ToPage("╔═╗ é\r\n"), "╔═╗ é\r\n");
    EXPECT_EQ(line.FromPage("Zoë\r"), "Zoë\r");
}

TEST(WebFiles, OnlyThePagesOwnFilesByTheirExactNames) {
    struct Case {
        const char* path;
        const char* type;  // nullptr: not served
    };
    const Case cases[] = {
        {"/", "text/html; charset=utf-8"},
        {"/tbq.js", "text/javascript; charset=utf-8"},
        {"/xterm.js", "text/javascript; charset=utf-8"},
        {"/xterm.css", "text/css; charset=utf-8"},
        {"/mono.ttf", "font/ttf"},
        {"/favicon.svg", "image/svg+xml"},
        {"/favicon.ico", "image/svg+xml"},
        {"/index.html", nullptr},
        {"", nullptr},
        {"/../tbq.js", nullptr},
        {"//tbq.js", nullptr},
        {"/web/", nullptr},
        {"/TBQUOMBL.DAT", nullptr},
    };
    for (const Case& c : cases) {
        const WebFile* file = FindWebFile(c.path);
        if (!c.type) {
            EXPECT_EQ(file, nullptr) << c.path;
            continue;
        }
        ASSERT_NE(file, nullptr) << c.path;
        EXPECT_EQ(file->type, c.type) << c.path;
        EXPECT_GT(file->body.size(), 100u) << c.path;
    }
    EXPECT_NE(FindWebFile("/")->body.find("<script src=\"tbq.js\""), std::string::npos);
}

}  // namespace

// What the web page answers before libwebsockets sees a request: only a GET
// of a name the host serves goes on, and each refusal has its own status.
TEST(WebRequest, OnlyAGetOfANameTheHostServesGoesOn) {
    const WebHostNames loopback{"127.0.0.1", {"bbs.example.org"}};
    const WebHostNames wildcard{"0.0.0.0", {}};
    auto get = [](const std::string& host) { return "GET / HTTP/1.1\r\nHost: " + host + "\r\nAccept: */*\r\n\r\n"; };
    struct Case {
        const WebHostNames* names;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {&loopback, get("127.0.0.1:8023"), 200},
        {&loopback, get("127.0.0.1"), 200},
        {&loopback, get("localhost:8023"), 200},
        {&loopback, get("LocalHost:8023"), 200},
        {&loopback, get("BBS.example.org:8023"), 200},
        // A page of another site whose name was rebound to this address.
        {&loopback, get("evil.example:8023"), 421},
        {&loopback, get("127.0.0.1.evil.example"), 421},
        {&loopback, get("[::1]:8023"), 421},
        {&loopback, get(""), 421},
        {&wildcard, get("192.0.2.7:8023"), 200},
        {&wildcard, get("[2001:db8::1]:8023"), 200},
        {&wildcard, get("localhost:8023"), 421},
        {&wildcard, get("bbs.example.org"), 421},
        // The upgrade to a call is a GET too; whether it is the page's own
        // the server judges next.
        {&loopback, "GET /call HTTP/1.1\r\nHost: 127.0.0.1:8023\r\nUpgrade: websocket\r\n\r\n", 200},
        {&loopback, "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", 200},
        {&loopback, "GET / HTTP/1.1\r\n\r\n", 400},
        {&loopback, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", 400},
        {&loopback, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", 405},
        {&loopback, "HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200},
        {&loopback, "BREW /pot HTTP/1.1\r\n", 405},
        {&loopback, "garbage\r\n\r\n", 400},
        {&loopback, "GET / HTTP/2.0\r\n", 400},
        {&loopback, "GET x HTTP/1.1\r\n", 400},
        {&loopback, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nno colon\r\n\r\n", 400},
        {&loopback, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + std::string(3000, 'a') + "\r\n\r\n", 431},
        {&loopback, "GET /" + std::string(3000, 'a'), 400},
        // Not all there yet.
        {&loopback, "", 0},
        {&loopback, "GET / HTTP/1.1", 0},
        {&loopback, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", 0},
    };
    for (const Case& c : cases) {
        RequestVerdict verdict = JudgeRequestHead(c.request, *c.names);
        EXPECT_EQ(verdict.status, c.status) << c.request;
        if (c.status == 200) {
            EXPECT_EQ(verdict.headSize, c.request.size()) << c.request;
        }
    }
    // An upgrade goes on through the relay that checks its frames.
    EXPECT_TRUE(
        JudgeRequestHead("GET /call HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: WebSocket\r\n\r\n", loopback).upgrade);
    EXPECT_FALSE(JudgeRequestHead(get("127.0.0.1"), loopback).upgrade);
    EXPECT_NE(RefusalText(405).find("\r\nAllow: GET, HEAD\r\n"), std::string::npos);
    EXPECT_EQ(RefusalText(421).rfind("HTTP/1.1 421 Misdirected Request\r\n", 0), 0u);
}

// Frames as a browser sends them (masked) and as the server does (not),
// whole or a byte at a time, with lengths of every size the header has.
std::string Frame(std::size_t length, bool masked) {
    std::string frame = "\x81";
    char mask = masked ? '\x80' : 0;
    if (length < 126) {
        frame += static_cast<char>(mask | static_cast<char>(length));
    } else if (length < 65536) {
        frame += static_cast<char>(mask | 126);
        frame += {static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
    } else {
        frame += static_cast<char>(mask | 127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xFF);
    }
    if (masked) frame += "\x12\x34\x56\x78";
    // A payload that looks like headers, unmasked or not: it must be skipped.
    return frame + std::string(length, masked ? '\x80' : '\x81');
}

TEST(FrameCursor, FollowsFramesOfEverySizeAndStopsAtAnUnmaskedOne) {
    const std::string browser = Frame(3, true) + Frame(200, true) + Frame(70000, true) + Frame(0, true);
    for (bool byteAtATime : {false, true}) {
        FrameCursor cursor;
        bool fine = true;
        if (byteAtATime) {
            for (char c : browser) fine = fine && cursor.Take(std::string_view(&c, 1), true);
        } else {
            fine = cursor.Take(browser, true);
        }
        EXPECT_TRUE(fine) << byteAtATime;
        EXPECT_TRUE(cursor.AtBoundary()) << byteAtATime;
        EXPECT_FALSE(cursor.Take(Frame(5, false), true)) << byteAtATime;
        EXPECT_FALSE(cursor.Take(Frame(5, true), true)) << "stuck once refused";
    }
    FrameCursor server(true);
    const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n";
    EXPECT_TRUE(server.Take(answer.substr(0, 20), false));
    EXPECT_FALSE(server.AtBoundary());
    EXPECT_TRUE(server.Take(answer.substr(20) + Frame(300, false).substr(0, 100), false));
    EXPECT_FALSE(server.AtBoundary());  // in the middle of a frame
    EXPECT_TRUE(server.Take(Frame(300, false).substr(100), false));
    EXPECT_TRUE(server.AtBoundary());
}
