// The operator's terminal, run against a pseudo-terminal: what the view sends
// when the screen changes, the PC keys that the terminal's key sequences
// become, and the terminal given back as it was found.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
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
        {"a", {'a'}},
        {"\r", {13}},
        {"\x7f", {8}},
        {"\x03", {3}},
        {"\x1a", {26}},
        {"\t", {9}},
        {"\x1b", {27}},
        {"\xc3\xa9", {0x82}},
        {"\xe2\x82\xacx", {'x'}},  // the euro sign has no code page 437 glyph
        {"\x1b[99;9~1", {'1'}},    // an unknown sequence is dropped whole
        {"\x1b[1;2P", {0, 84}},
        {"\x1b[21;2~", {0, 93}},  // shifted F1 and F10
        {"@kf1", {0, 59}},
        {"@kf10", {0, 68}},
        {"@kcuu1", {0, 72}},
        {"@kcub1", {0, 75}},
        {"@kcuf1", {0, 77}},
        {"@kcud1", {0, 80}},
        {"@khome", {0, 71}},
        {"@kend", {0, 79}},
        {"@kpp", {0, 73}},
        {"@knp", {0, 81}},
        {"@kich1", {0, 82}},
        {"@kdch1", {0, 83}},
        // The keypad in application mode, known to the description or not.
        {"\x1bOq", {'1'}},
        {"\x1bOp", {'0'}},
        {"\x1bOr", {'2'}},
        {"\x1bOs", {'3'}},
        {"\x1bOu", {'5'}},
        {"\x1bOw", {'7'}},
        {"\x1bOy", {'9'}},
        {"\x1bOM", {13}},
        {"\x1bOk", {'+'}},
        {"\x1bOm", {'-'}},
        {"\x1bOj", {'*'}},
        {"\x1bOo", {'/'}},
        {"\x1bOn", {'.'}},
        {"\x1bOZ4", {'4'}},  // an unknown one is still dropped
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

// The terminal is resized as by its window, with the signal the kernel sends.
void Resize(int master, unsigned short height, unsigned short width) {
    winsize size{height, width, 0, 0};
    ioctl(master, TIOCSWINSZ, &size);
    raise(SIGWINCH);
}

TEST_F(TerminalTest, AResizeRepaintsAllOrSaysTheTerminalIsTooSmall) {
    ConWrite("top row");
    ConGotoXY(1, 25);
    ConWrite("status row");
    Settle();
    Sent();

    Resize(master, 20, 60);
    Settle();
    std::string small = Sent();
    EXPECT_NE(small.find("This terminal is 60x20; the door's screen needs 80x25."), std::string::npos) << small;
    EXPECT_EQ(small.find("status row"), std::string::npos);
    ConWrite(" changed");  // not drawn on a terminal that cannot hold it
    Settle();
    EXPECT_EQ(Sent().find("changed"), std::string::npos);

    Resize(master, 25, 80);
    Settle();
    Settle();
    std::string whole = Sent();
    EXPECT_NE(whole.find("top row"), std::string::npos) << whole;
    EXPECT_NE(whole.find("status row changed"), std::string::npos) << whole;
}

TEST_F(TerminalTest, TheLastScreenStaysWithItsColoursAndCursor) {
    ConTextColor(14);
    ConWrite("Farewell");
    ConGotoXY(1, 24);
    Settle();
    Sent();
    // xterm's sequences, while its description is loaded.
    const std::string ownScreen = tigetstr("rmcup");
    const std::string yellow = std::string(tigetstr("bold")) + tiparm(tigetstr("setaf"), 3);
    const std::string row24 = tiparm(tigetstr("cup"), 23, 0);
    TerminalStop();
    std::string after = Sent();
    // After the terminal's own screen is back, the screen is painted on it.
    std::size_t back = after.find(ownScreen);
    ASSERT_NE(back, std::string::npos) << after;
    std::size_t text = after.find("Farewell", back);
    ASSERT_NE(text, std::string::npos) << after;
    EXPECT_NE(after.rfind(yellow, text), std::string::npos) << after;
    EXPECT_GT(after.rfind(yellow, text), back) << after;
    EXPECT_TRUE(after.ends_with(row24)) << after;
}

TEST_F(TerminalTest, AViewersLastScreenLeavesTheCursorOnALineBelowIt) {
    TerminalStop();
    ASSERT_TRUE(TerminalStart(slave, slave, CursorAtStop::BelowScreen));
    ConWrite("Status");
    ConGotoXY(1, 10);
    Settle();
    Sent();
    const std::string lastRow = tiparm(tigetstr("cup"), 24, 0);
    TerminalStop();
    std::string after = Sent();
    EXPECT_NE(after.find("Status"), std::string::npos) << after;
    EXPECT_TRUE(after.ends_with(lastRow + "\r\n")) << after;  // the line end as the pty's modes send it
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
    std::size_t whileOpen = probe.before;  // the terminal, and the resize signal's pipe
    EXPECT_EQ(whileOpen, 2u);
    close(master);  // the hang-up: the slave side reports POLLHUP from now on
    master = -1;
    Settle();
    Settle();
    EXPECT_EQ(probe.before, whileOpen - 1);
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
