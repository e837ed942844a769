// The COM ports' line settings, and the lines made from them.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/host/lineconfig.h"
#include "platform/pc/machine.h"
#include "tests/support/linepeer.h"

namespace {

using host::LineKind;

TEST(LineConfig, SettingsAreRead) {
    struct Case {
        const char* value;
        bool utf8ByDefault;
        host::LineConfig expected;
    };
    const Case cases[] = {
        {"none", false, {}},
        {"", false, {}},
        {"socket:3", false, {.kind = LineKind::Socket, .fd = 3, .telnet = true}},
        {"socket:0,raw,utf8", false, {.kind = LineKind::Socket, .fd = 0, .utf8 = true}},
        {"listen:127.0.0.1:2323", false,
         {.kind = LineKind::Listen, .address = "127.0.0.1", .port = 2323, .telnet = true}},
        {"listen:2323", true,
         {.kind = LineKind::Listen, .address = "127.0.0.1", .port = 2323, .telnet = true, .utf8 = true}},
        {"listen:[::1]:23,cp437", true, {.kind = LineKind::Listen, .address = "::1", .port = 23, .telnet = true}},
        {"listen:127.8.9.10:23", false,
         {.kind = LineKind::Listen, .address = "127.8.9.10", .port = 23, .telnet = true}},
        {"listen-any:0.0.0.0:2323", false,
         {.kind = LineKind::Listen, .address = "0.0.0.0", .port = 2323, .anyAddress = true, .telnet = true}},
        {"stdio", false, {.kind = LineKind::Stdio}},
        {"stdio,telnet", false, {.kind = LineKind::Stdio, .telnet = true}},
        {"tty:/dev/ttyS0", false, {.kind = LineKind::Tty, .device = "/dev/ttyS0"}},
        {"tty:/dev/ttyUSB1,rate=38400", false, {.kind = LineKind::Tty, .device = "/dev/ttyUSB1", .rate = 38400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        host::LineConfig got = host::ParseLineConfig(c.value, c.utf8ByDefault);
        const host::LineConfig& want = c.expected;
        EXPECT_EQ(got.kind, want.kind);
        EXPECT_EQ(got.fd, want.fd);
        EXPECT_EQ(got.address, want.address);
        EXPECT_EQ(got.port, want.port);
        EXPECT_EQ(got.anyAddress, want.anyAddress);
        EXPECT_EQ(got.device, want.device);
        EXPECT_EQ(got.rate, want.rate);
        EXPECT_EQ(got.telnet, want.telnet);
        EXPECT_EQ(got.utf8, want.utf8);
    }
}

TEST(LineConfig, FaultySettingsAreRefused) {
    const char* cases[] = {
        "listen:0.0.0.0:2323",      // beyond loopback without saying so
        "listen:192.168.1.5:2323",
        "listen:[::]:2323",
        "listen:localhost:2323",    // names would need a resolver
        "listen:127.0.0.1:0",
        "listen:127.0.0.1:65536",
        "listen:127.0.0.1:",
        "listen",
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
    for (const char* value : cases) {
        SCOPED_TRACE(value);
        EXPECT_THROW(host::ParseLineConfig(value, false), std::invalid_argument);
    }
}

TEST(LineConfig, EnvironmentNamesThePortInErrors) {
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
    EXPECT_EQ(host::LineConfigFromEnvironment(2).kind, LineKind::None);
}

TEST(LineConfig, LinesAreMadeFromSettings) {
    ResetVirtualMachine();
    EXPECT_EQ(host::MakeLine({}), nullptr);  // no cable

    SocketPeer peer;
    std::unique_ptr<pc::Line> line = host::MakeLine(host::ParseLineConfig("socket:" + std::to_string(peer.door), false));
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->Dcd());
    EXPECT_TRUE(line->Dsr());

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
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), length), 0);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);

    auto dial = [address] {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
        close(fd);
        return -1;
    };
    int caller = -1;
    std::thread dialer([&] {
        while ((caller = dial()) < 0) usleep(1000);
    });
    std::string setting = "listen:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    std::unique_ptr<pc::Line> line = host::MakeLine(host::ParseLineConfig(setting, false));
    dialer.join();
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->Dcd());
    EXPECT_EQ(dial(), -1);  // one caller: nobody answers the next
    close(caller);
}

}  // namespace
