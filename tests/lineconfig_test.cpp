// The COM ports' line settings, and the lines made from them.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/host/lineconfig.h"
#include "platform/host/onoff.h"
#include "platform/pc/machine.h"
#include "tests/support/linepeer.h"

namespace {

using host::LineKind;

TEST(LineConfig, SettingsAreRead) {
    struct Case {
        const char* value;
        // The value TBQ_UTF8 would supply. A word in the setting itself wins over it: `cp437`
        // gives false even where this is true.
        bool utf8ByDefault;
        host::LineConfig expected;
    };
    // Fields not named in `expected` keep LineConfig's own defaults. Telnet is on by itself for
    // socket and listen and off for connect, stdio and tty; telnetChosen is set only when the
    // setting says telnet or raw, so a default can be told from a choice.
    const Case cases[] = {
        {"none", false, {}},
        {"", false, {}},
        {"socket:3", false, {.kind = LineKind::Socket, .fd = 3, .telnet = true}},
        {"socket:0,raw,utf8", false, {.kind = LineKind::Socket, .fd = 0, .telnetChosen = true, .utf8 = true}},
        {"listen:127.0.0.1:2323",
         false,
         {.kind = LineKind::Listen, .address = "127.0.0.1", .port = 2323, .telnet = true}},
        {"listen:2323",
         true,
         {.kind = LineKind::Listen, .address = "127.0.0.1", .port = 2323, .telnet = true, .utf8 = true}},
        {"listen:[::1]:23,cp437", true, {.kind = LineKind::Listen, .address = "::1", .port = 23, .telnet = true}},
        {"listen:127.8.9.10:23",
         false,
         {.kind = LineKind::Listen, .address = "127.8.9.10", .port = 23, .telnet = true}},
        {"listen-any:0.0.0.0:2323",
         false,
         {.kind = LineKind::Listen, .address = "0.0.0.0", .port = 2323, .anyAddress = true, .telnet = true}},
        {"connect:127.0.0.1:4000", false, {.kind = LineKind::Connect, .address = "127.0.0.1", .port = 4000}},
        {"connect:4000,telnet",
         false,
         {.kind = LineKind::Connect, .address = "127.0.0.1", .port = 4000, .telnet = true, .telnetChosen = true}},
        {"connect:[::1]:4000", false, {.kind = LineKind::Connect, .address = "::1", .port = 4000}},
        {"connect-any:192.0.2.7:4000",
         false,
         {.kind = LineKind::Connect, .address = "192.0.2.7", .port = 4000, .anyAddress = true}},
        {"connect:unix:/srv/bbs/e/1/scratch/wwivexec.sock",
         false,
         {.kind = LineKind::Connect, .socketPath = "/srv/bbs/e/1/scratch/wwivexec.sock"}},
        {"connect:unix:/run/door:1.sock,telnet",
         false,
         {.kind = LineKind::Connect, .socketPath = "/run/door:1.sock", .telnet = true, .telnetChosen = true}},
        {"stdio", false, {.kind = LineKind::Stdio}},
        {"stdio,telnet", false, {.kind = LineKind::Stdio, .telnet = true, .telnetChosen = true}},
        {"tty:/dev/ttyS0", false, {.kind = LineKind::Tty, .device = "/dev/ttyS0"}},
        {"tty:/dev/ttyUSB1,rate=38400", false, {.kind = LineKind::Tty, .device = "/dev/ttyUSB1", .rate = 38400}},
    };
    // Comparing field by field names the one that differs; the trace adds the setting it came
    // from.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        host::LineConfig got = host::ParseLineConfig(c.value, c.utf8ByDefault);
        const host::LineConfig& want = c.expected;
        EXPECT_EQ(got.kind, want.kind);
        EXPECT_EQ(got.fd, want.fd);
        EXPECT_EQ(got.address, want.address);
        EXPECT_EQ(got.port, want.port);
        EXPECT_EQ(got.anyAddress, want.anyAddress);
        EXPECT_EQ(got.socketPath, want.socketPath);
        EXPECT_EQ(got.device, want.device);
        EXPECT_EQ(got.rate, want.rate);
        EXPECT_EQ(got.telnet, want.telnet);
        EXPECT_EQ(got.telnetChosen, want.telnetChosen);
        EXPECT_EQ(got.utf8, want.utf8);
    }
}

TEST(LineConfig, FaultySettingsAreRefused) {
    // Strings and not plain literals, because one entry is built: a slash and 107 x's make 108
    // characters, which fill Linux's sun_path and leave no room for the closing zero.
    const std::string cases[] = {
        "listen:0.0.0.0:2323",  // beyond loopback without saying so
        "listen:192.168.1.5:2323",
        "listen:[::]:2323",
        "listen:localhost:2323",  // names would need a resolver
        "listen:127.0.0.1:65536",
        "listen:127.0.0.1:",
        "listen",
        "connect:10.0.0.1:23",  // beyond loopback without connect-any
        "connect:[2001:db8::1]:23",
        "connect:localhost:23",
        "connect:127.0.0.1:0",
        "connect",
        "connect-any:",
        "connect:unix:",
        "connect:unix:wwivexec.sock",  // relative: the door runs elsewhere
        "connect-any:unix:/tmp/door.sock",
        "connect:unix:/" + std::string(107, 'x'),  // beyond what sun_path holds
        "socket:",
        "socket:-1",
        "socket:3x",
        "stdio:1",
        "tty:",
        "tty:/dev/ttyS0,telnet",
        "tty:/dev/ttyS0,rate=fast",
        "socket:3,rate=2400",
        "socket:3,bogus",
        "none:1",
        "modem",
    };
    for (const std::string& value : cases) {
        SCOPED_TRACE(value);
        // All of these are refused while parsing, before any socket or device is opened, and with
        // the one exception type that callers have to catch.
        EXPECT_THROW(host::ParseLineConfig(value, false), std::invalid_argument);
    }
}

// One reading of on/off settings: the usual words in any case, and a
// refusal naming the setting for the rest (TBQ_PACED=0 is off, not "set").
TEST(LineConfig, OnOffSettingsAreReadOneWay) {
    for (const char* on : {"1", "yes", "YES", "true", "True", "on", "ON"}) EXPECT_TRUE(host::ParseOnOff("X", on)) << on;
    for (const char* off : {"0", "no", "No", "false", "FALSE", "off", "Off"})
        EXPECT_FALSE(host::ParseOnOff("X", off)) << off;
    // Near misses are refused, not guessed at: a single letter, a number other than 0 and 1, and a
    // good word with a blank before or after it, as nothing is trimmed.
    for (const char* wrong : {"2", "y", "n", "yes please", " 1", "1 ", "\x11", "enabled", "-1"}) {
        try {
            host::ParseOnOff("TBQ_PACED", wrong);
            ADD_FAILURE() << "read " << wrong;
        } catch (const std::invalid_argument& e) {
            // rfind from position 0 matches only at the very start, so the message has to open
            // with the setting's name; the next check wants the offending value quoted in it.
            EXPECT_EQ(std::string(e.what()).rfind("TBQ_PACED: on or off", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + wrong + "\""), std::string::npos) << e.what();
        }
    }
    unsetenv("TBQ_UTF8");
    EXPECT_FALSE(host::OnOffFromEnvironment("TBQ_UTF8"));
    // Set but empty reads the same as not set at all: off, with no error.
    setenv("TBQ_UTF8", "", 1);
    EXPECT_FALSE(host::OnOffFromEnvironment("TBQ_UTF8"));
    setenv("TBQ_UTF8", "0", 1);
    EXPECT_FALSE(host::LineConfigFromEnvironment(2).utf8);
    setenv("TBQ_UTF8", "2", 1);
    // No port setting is needed for this: a faulty TBQ_UTF8 is refused even when COM2 itself has
    // no line.
    EXPECT_THROW(host::LineConfigFromEnvironment(2), std::invalid_argument);
    // The environment belongs to the whole test process, so a value left here would change what
    // later tests read.
    unsetenv("TBQ_UTF8");
}

TEST(LineConfig, EnvironmentNamesThePortInErrors) {
    // Refused for lying beyond loopback. ParseLineConfig is given only the value, so the
    // variable's name has to be added on the way out, and that is what is checked.
    setenv("TBQ_COM2", "listen:10.0.0.1:23", 1);
    try {
        host::LineConfigFromEnvironment(2);
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("TBQ_COM2"), std::string::npos) << e.what();
    }
    setenv("TBQ_COM2", "stdio", 1);
    setenv("TBQ_UTF8", "1", 1);
    EXPECT_TRUE(host::LineConfigFromEnvironment(2).utf8);
    unsetenv("TBQ_COM2");
    unsetenv("TBQ_UTF8");
    // With the variable gone the port has no line, which is a normal result and not an error.
    EXPECT_EQ(host::LineConfigFromEnvironment(2).kind, LineKind::None);
}

TEST(LineConfig, LinesAreMadeFromSettings) {
    ResetVirtualMachine();
    // A null line is how an empty setting comes back, so whoever attaches lines has to allow for
    // it.
    EXPECT_EQ(host::MakeLine({}), nullptr);  // no cable

    SocketPeer peer;
    std::unique_ptr<pc::Line> line =
        host::MakeLine(host::ParseLineConfig("socket:" + std::to_string(peer.door), false));
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->Dcd());
    EXPECT_TRUE(line->Dsr());

    // A pipe's number is a well-formed socket setting and parses; only MakeLine can find out that
    // the descriptor is no socket, hence runtime_error here and not invalid_argument.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    EXPECT_THROW(host::MakeLine(host::ParseLineConfig("socket:" + std::to_string(pipeFds[0]), false)),
                 std::runtime_error);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

// A listener waits for its caller before the door starts.
TEST(LineConfig, ListenerAnswersOneCaller) {
    ResetVirtualMachine();
    // A port that was free a moment ago.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system pick a free port and getsockname tells which. The probe is closed
    // before the listener starts, as the two could not both hold the port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), length), 0);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);

    // Each attempt uses a new socket, since one whose connect has failed cannot be relied on for
    // another try. Returns the connected descriptor, or -1.
    auto dial = [address] {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
        close(fd);
        return -1;
    };
    int caller = -1;
    // MakeLine does not return until someone has called, so the call has to come from another
    // thread; it retries every millisecond until the listener is up.
    std::thread dialer([&] {
        while ((caller = dial()) < 0) usleep(1000);
    });
    std::string setting = "listen:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    std::unique_ptr<pc::Line> line = host::MakeLine(host::ParseLineConfig(setting, false));
    // Joining first makes `caller` safe to read here, as the thread writes it until it ends.
    dialer.join();
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->Dcd());
    // The listening socket must be closed by now; were it still open, the system would complete
    // this connection even with nobody accepting it.
    EXPECT_EQ(dial(), -1);  // one caller: nobody answers the next
    close(caller);
}

// Reads what the other side of a pseudo-terminal has written until the text
// shows; the bound only guards against a hang.
bool ReadUntil(int fd, std::string& seen, const std::string& text) {
    // At most 1000 waits of 10 ms, about ten seconds of silence. `seen` is added to and not
    // cleared, so text from an earlier call still counts.
    for (int i = 0; i < 1000 && seen.find(text) == std::string::npos; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) != 1) continue;
        char buffer[256];
        long n = read(fd, buffer, sizeof buffer);
        // On Linux, reading the master fails once the other side has closed; the loop then stops,
        // and what came before is still searched below.
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen.find(text) != std::string::npos;
}

// Runs the machine until the line has this many bytes for the UART.
std::string TakeBytes(pc::Line& line, std::size_t count) {
    std::string got;
    // Up to 1000 steps of 10 ms on the machine's clock. More than `count` bytes may come back, so
    // callers compare the whole string and a stray byte fails them.
    for (int i = 0; i < 1000 && got.size() < count; ++i) {
        Elapse(10 * pc::kNsPerMs);
        got += TakeAll(line);
    }
    return got;
}

// The caller on the door's own terminal: raw while the line is in use (a
// Ctrl-C is the caller's key, not a signal), the terminal's modes back at exit.
TEST(LineConfig, StdioTerminalIsRawUntilExit) {
    int master = -1;
    // The child gets the pseudo-terminal as its standard input, output and error, and as its
    // controlling terminal, which is what lets an unfiltered Ctrl-C turn into a signal.
    pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        pc::Settings settings;
        pc::Reset(settings);
        std::unique_ptr<pc::Line> line = host::MakeLine(host::ParseLineConfig("stdio", false));
        pc::AddComponent(line.get());
        termios modes;
        tcgetattr(STDIN_FILENO, &modes);
        // ICANON would hold keys back until Enter, ECHO would print them twice, and ISIG would
        // turn Ctrl-C into a signal. The exit codes 2 and 3 tell the parent which step failed.
        if (modes.c_lflag & (ICANON | ECHO | ISIG)) _exit(2);
        // Sent only after the modes are checked: the parent waits for this word, since a Ctrl-C
        // written earlier would still interrupt the child.
        for (char c : std::string("ready")) line->PutByte(static_cast<std::uint8_t>(c));
        if (TakeBytes(*line, 2) != "q\x03") _exit(3);
        for (char c : std::string("done")) line->PutByte(static_cast<std::uint8_t>(c));
        // PutByte alone does not show that the bytes have gone out; the machine gets a little time
        // to send them before the process ends.
        Elapse(pc::kNsPerMs);
        // std::exit runs the registered exit hooks, which _exit would skip. It does not destroy
        // local objects, so the line's destructor plays no part in giving the terminal back.
        std::exit(0);  // the exit hook gives the terminal back
    }
    std::string seen;
    ASSERT_TRUE(ReadUntil(master, seen, "ready")) << seen;
    ASSERT_EQ(write(master, "q\x03", 2), 2);
    EXPECT_TRUE(ReadUntil(master, seen, "done")) << seen;
    int status = 0;
    // The modes are looked at only once the child is gone, because they come back during its exit
    // and not when `done` is written.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    termios after;
    // On Linux the master reports the modes of the pair, so the parent can check them without
    // opening the child's side.
    ASSERT_EQ(tcgetattr(master, &after), 0);
    EXPECT_TRUE(after.c_lflag & ICANON);
    EXPECT_TRUE(after.c_lflag & ECHO);
    close(master);
}

// A serial device without modem lines (a pseudo-terminal) is a cable with every input on.
TEST(LineConfig, SerialDeviceCarriesBytesBothWays) {
    ResetVirtualMachine();
    int master = -1, device = -1;
    ASSERT_EQ(openpty(&master, &device, nullptr, nullptr, nullptr), 0);
    std::unique_ptr<pc::Line> line =
        host::MakeLine(host::ParseLineConfig(std::string("tty:") + ttyname(device), false));
    pc::AddComponent(line.get());
    EXPECT_TRUE(line->Dcd());
    EXPECT_TRUE(line->Cts());
    EXPECT_TRUE(line->Dsr());
    // With the usual input modes the carriage return would arrive as a second line feed, so these
    // bytes show that nothing is translated on the way in.
    ASSERT_EQ(write(master, "\xB0\r\n", 3), 3);
    EXPECT_EQ(TakeBytes(*line, 3), "\xB0\r\n");  // raw: no line discipline in between
    // The same check outwards: ordinary output processing would put a carriage return before the
    // line feed, and the exact pair would not be found.
    for (char c : std::string("\xDB\n")) line->PutByte(static_cast<std::uint8_t>(c));
    Elapse(pc::kNsPerMs);
    std::string seen;
    EXPECT_TRUE(ReadUntil(master, seen, "\xDB\n")) << seen;
    // The machine was given a bare pointer, so the line is taken off before it is destroyed;
    // otherwise the next Elapse would run a dead object.
    pc::RemoveComponent(line.get());
    line.reset();
    close(device);
    close(master);
}

}  // namespace
