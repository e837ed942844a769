// The web front end's pieces that need no browser: the telnet client that
// stands for a web caller on the host's socket pair, and the fixed set of
// files the web server sends.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/telnet.h"
#include "tools/host/webfiles.h"
#include "tools/host/webline.h"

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
