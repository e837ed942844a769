// Telnet between the door and a caller: the door's offers, what reaches the
// door of what the caller sends, the coding on the way out, and a session
// with the system's own telnet client on loopback.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/host/modem.h"
#include "platform/pc/machine.h"
#include "tests/support/linepeer.h"

namespace {

constexpr std::int64_t kMs = pc::kNsPerMs;
using namespace std::string_literals;

const std::string kDoorOffers = "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00"s;

// A modem in front of one end of a socket pair, the caller at the other.
struct TelnetRig {
    explicit TelnetRig(host::StreamCoding coding) {
        ResetVirtualMachine();
        modem = std::make_unique<host::Modem>(host::Connection::Socket(peer.door, coding));
        pc::AddComponent(modem.get());
        Elapse(kMs);
    }
    ~TelnetRig() { pc::RemoveComponent(modem.get()); }

    // What the door gets of these bytes from the caller.
    std::string Receive(const std::string& wire) {
        peer.Write(wire);
        Elapse(kMs);
        return TakeAll(*modem);
    }
    // What the caller gets of these bytes from the door.
    std::string Send(const std::string& bytes) {
        for (char c : bytes) modem->PutByte(static_cast<std::uint8_t>(c));
        Elapse(kMs);
        return peer.Read();
    }

    SocketPeer peer;
    std::unique_ptr<host::Modem> modem;
};

TEST(Telnet, DoorOffersEchoSuppressGoAheadAndBinaryBothWays) {
    TelnetRig rig({.telnet = true});
    EXPECT_EQ(rig.peer.Read(), kDoorOffers);
}

TEST(Telnet, OnlyDataReachesTheDoor) {
    TelnetRig rig({.telnet = true});
    struct Case {
        const char* what;
        std::string wire;
        std::string data;
    };
    const Case cases[] = {
        {"IAC IAC",
         "a\xFF\xFF"
         "b",
         "a\xFF"
         "b"},
        {"CR NUL",
         "1\r\0"
         "2"s,
         "1\r2"},
        {"CR LF", "1\r\n2", "1\r2"},
        {"lone CR", "\r\r\n", "\r\r"},
        {"LF alone", "\n", "\n"},
        {"negotiation",
         "x\xFF\xFB\x1F"
         "y\xFF\xFE\x18",
         "xy"},
        {"subnegotiation",
         "\xFF\xFA\x18\x00VT100\xFF\xF0"
         "3"s,
         "3"},
        {"commands",
         "\xFF\xF4\xFF\xF1\xFF\xF3"
         "4",
         "4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rig.Receive(c.wire), c.data);
    }
    // A CR at the end of one read and its LF at the start of the next.
    EXPECT_EQ(rig.Receive("5\r"), "5\r");
    EXPECT_EQ(rig.Receive("\n6"), "6");
}

TEST(Telnet, OptionsBeyondTheDoorsAreRefused) {
    TelnetRig rig({.telnet = true});
    rig.peer.Read();
    struct Case {
        const char* what;
        std::string caller;
        std::string answer;
    };
    const Case cases[] = {
        {"WILL NAWS", "\xFF\xFB\x1F", "\xFF\xFE\x1F"}, {"DO TTYPE", "\xFF\xFD\x18", "\xFF\xFC\x18"},
        {"WILL ECHO", "\xFF\xFB\x01", "\xFF\xFE\x01"}, {"DO ECHO, as offered", "\xFF\xFD\x01", ""},
        {"WILL BINARY, as asked", "\xFF\xFB\x00", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.peer.Write(c.caller);
        Elapse(kMs);
        EXPECT_EQ(rig.peer.Read(), c.answer);
        EXPECT_EQ(TakeAll(*rig.modem), "");
    }
}

TEST(Telnet, CodingOnTheWayOut) {
    struct Case {
        host::StreamCoding coding;
        std::string bytes;
        std::string wire;
    };
    const Case cases[] = {
        {{.telnet = true}, "\xFF", "\xFF\xFF"},
        {{.telnet = true}, "\xC9\xCD\r\n", "\xC9\xCD\r\n"},
        {{.telnet = true, .utf8 = true}, "\xC9\xCD\xBB", "\u2554\u2550\u2557"},
        {{.telnet = true, .utf8 = true}, "A\x01\x1B[0m\r\n", "A\x01\x1B[0m\r\n"},  // controls stay controls
        {{.telnet = false}, "\xFF\x00"s, "\xFF\x00"s},
        {{.telnet = false, .utf8 = true}, "\xE1\xFF", "\u00DF\u00A0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        TelnetRig rig(c.coding);
        rig.peer.Read();
        EXPECT_EQ(rig.Send(c.bytes), c.wire);
    }
}

// The caller's terminal: telnet on a pseudo-terminal.
struct TelnetClient {
    explicit TelnetClient(std::uint16_t port) {
        std::string portText = std::to_string(port);
        pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            execlp("telnet", "telnet", "127.0.0.1", portText.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~TelnetClient() {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(master);
    }
    void Type(const std::string& keys) {
        ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<long>(keys.size()));
    }
    void ReadScreen() {
        char buffer[4096];
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
            long n = read(master, buffer, sizeof buffer);
            if (n <= 0) return;
            screen.append(buffer, static_cast<std::size_t>(n));
        }
    }
    int master = -1;
    pid_t pid = -1;
    std::string screen;
};

TEST(Telnet, RealClientOnLoopbackTalksCharacterModeAndBinary) {
    pc::Reset(pc::Settings{});
    std::unique_ptr<host::Connection> listener = host::Connection::Listener("127.0.0.1", 0, {.telnet = true});
    TelnetClient client(listener->ListeningPort());
    ASSERT_GT(client.pid, 0);
    host::Modem modem(std::move(listener));
    pc::AddComponent(&modem);
    modem.SetDtr(true);
    std::string door;
    // Runs the machine until the condition holds; the bound only guards against a hang.
    auto runUntil = [&](auto condition) {
        for (int i = 0; i < 2000 && !condition(); ++i) {
            pc::WaitForEvents(pc::NowNs() + 5 * kMs);
            client.ReadScreen();
            door += TakeAll(modem);
        }
        return condition();
    };

    ASSERT_TRUE(runUntil([&] { return modem.Dcd() && client.screen.find("Escape character") != std::string::npos; }))
        << client.screen;
    // Let the negotiation settle.
    std::int64_t settled = pc::NowNs() + 300 * kMs;
    runUntil([&] { return pc::NowNs() >= settled; });
    EXPECT_EQ(door, "");  // none of the client's negotiation reached the door

    // Character mode: a key goes out without Enter.
    client.Type("k");
    EXPECT_TRUE(runUntil([&] { return door == "k"; })) << door;
    client.Type("\r");
    client.Type("z");
    EXPECT_TRUE(runUntil([&] { return door == "k\rz"; })) << door;
    client.Type("\xFF");
    EXPECT_TRUE(runUntil([&] { return door == "k\rz\xFF"; })) << door;

    std::size_t shown = client.screen.size();
    for (char c : std::string("hi\xFF\xDB!")) modem.PutByte(static_cast<std::uint8_t>(c));
    EXPECT_TRUE(runUntil([&] { return client.screen.find("hi\xFF\xDB!", shown) != std::string::npos; }))
        << client.screen.substr(shown);
    EXPECT_EQ(client.screen.substr(shown).find('k'), std::string::npos);  // the client left echoing to the door

    modem.SetDtr(false);
    EXPECT_FALSE(modem.Dcd());
    // The client sees the line close and ends.
    EXPECT_TRUE(runUntil([&] {
        if (client.pid > 0 && waitpid(client.pid, nullptr, WNOHANG) == client.pid) client.pid = -1;
        return client.pid < 0;
    }));
    pc::RemoveComponent(&modem);
}

}  // namespace
