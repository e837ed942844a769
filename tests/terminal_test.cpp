// The operator's terminal, run against a pseudo-terminal: what the view sends
// when the screen changes, the PC keys that the terminal's key sequences
// become, and the terminal given back as it was found.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/host/terminal.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "platform/pc/screen.h"

#include <term.h>  // after the project's headers: it defines short macros

namespace {

struct TerminalTest : ::testing::Test {
    int master = -1;
    int slave = -1;
    termios before{};

    void SetUp() override {
        pc::Reset(pc::Settings{});
        pc::ResetScreen();
        pc::ResetKeyboard();
        setenv("TERM", "xterm", 1);
        winsize size{25, 80, 0, 0};
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
        tcgetattr(slave, &before);
        ASSERT_TRUE(TerminalStart(slave, slave));
    }
    void TearDown() override {
        TerminalStop();
        close(master);
        close(slave);
    }

    // Everything the view has sent so far.
    std::string Sent() {
        std::string out;
        pollfd p{master, POLLIN, 0};
        char buffer[4096];
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
    // The door is about to wait: the view redraws.
    void Settle() { pc::WaitForEvents(pc::NowNs()); }
};

TEST_F(TerminalTest, RedrawSendsOnlyWhatChanged) {
    ConTextColor(14);
    ConWrite("\xC9\xCD Hello, operator");
    Settle();
    std::string first = Sent();
    EXPECT_NE(first.find("\u2554\u2550 Hello, operator"), std::string::npos);

    ConGotoXY(4, 1);
    ConWrite("J");
    Settle();
    std::string second = Sent();
    EXPECT_NE(second.find('J'), std::string::npos);
    EXPECT_LT(second.size(), 64u) << second;  // one cell and its colours, not a screen

    Settle();
    EXPECT_EQ(Sent(), "");
}

// Types the bytes on the terminal, or the key that terminfo names after '@',
// and reads as many bytes as expected from the PC's keyboard.
std::vector<std::uint8_t> TypeAndRead(int master, const std::string& typed, std::size_t count) {
    std::string bytes = typed;
    if (typed[0] == '@') {
        char* sequence = tigetstr(typed.c_str() + 1);
        if (!sequence || sequence == reinterpret_cast<char*>(-1)) return {};
        bytes = sequence;
    }
    if (write(master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return {};
    std::vector<std::uint8_t> read;
    while (read.size() < count) read.push_back(ReadKey());
    return read;
}

TEST_F(TerminalTest, KeysArriveAsPcKeys) {
    struct Case {
        std::string typed;
        std::vector<std::uint8_t> read;
    };
    const Case cases[] = {
        {"a", {'a'}},         {"\r", {13}},          {"\x7f", {8}},          {"\x03", {3}},
        {"\x1a", {26}},       {"\t", {9}},           {"\x1b", {27}},         {"\xc3\xa9", {0x82}},
        {"\xe2\x82\xacx", {'x'}},  // the euro sign has no code page 437 glyph
        {"\x1b[99;9~1", {'1'}},    // an unknown sequence is dropped whole
        {"\x1b[1;2P", {0, 84}},    {"\x1b[21;2~", {0, 93}},  // shifted F1 and F10
        {"@kf1", {0, 59}},    {"@kf10", {0, 68}},
        {"@kcuu1", {0, 72}},  {"@kcub1", {0, 75}},   {"@kcuf1", {0, 77}},    {"@kcud1", {0, 80}},
        {"@khome", {0, 71}},  {"@kend", {0, 79}},    {"@kpp", {0, 73}},      {"@knp", {0, 81}},
        {"@kich1", {0, 82}},  {"@kdch1", {0, 83}},
    };
    for (const char* name : {"xterm", "screen"}) {
        TerminalStop();
        setenv("TERM", name, 1);
        ASSERT_TRUE(TerminalStart(slave, slave));
        Sent();
        for (const Case& c : cases) {
            EXPECT_EQ(TypeAndRead(master, c.typed, c.read.size()), c.read) << name << " " << c.typed;
            EXPECT_FALSE(KeyPressed());
        }
    }
}

// Sees the descriptors that the components before it put in the poll set.
struct PollSetProbe : pc::Component {
    std::size_t before = 0;
    void AddPollFds(std::vector<pollfd>& fds) override { before = fds.size(); }
};

TEST_F(TerminalTest, ATerminalThatGoesAwayIsPolledNoMore) {
    PollSetProbe probe;
    pc::AddComponent(&probe);
    ASSERT_EQ(write(master, "x", 1), 1);
    EXPECT_EQ(ReadKey(), 'x');
    EXPECT_EQ(probe.before, 1u);
    close(master);  // the hang-up: the slave side reports POLLHUP from now on
    master = -1;
    Settle();
    Settle();
    EXPECT_EQ(probe.before, 0u);
    EXPECT_FALSE(KeyPressed());
    pc::RemoveComponent(&probe);
}

TEST_F(TerminalTest, StopGivesTheTerminalBackOnce) {
    termios during{};
    tcgetattr(slave, &during);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    TerminalStop();
    TerminalStop();
    termios after{};
    tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
}

}  // namespace
