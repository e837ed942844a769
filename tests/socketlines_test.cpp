// Socket lines as BBS packages hand them over: a server the door connects
// to, a socket pair, and descriptors that carry no caller.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/host/connection.h"
#include "platform/host/lineconfig.h"
#include "platform/host/listener.h"
#include "platform/pc/machine.h"
#include "tests/support/linepeer.h"
#include "tests/support/visit.h"

namespace {

// A socket bound to 127.0.0.1 on a port the system picked, and not listening:
// a port nobody answers on yet.
int BoundSocket(int type, std::uint16_t& port) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) throw std::runtime_error("bind");
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// What arrives at the test's end while the machine runs for this long.
std::string ReadFor(int fd, int ms) {
    std::string got;
    for (int i = 0; i < ms / 10; ++i) {
        Elapse(10 * pc::kNsPerMs);
        char buffer[256];
        long n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// The line's error for COM1 set to this value, or "" when it was made.
std::string LineError(const std::string& value) {
    setenv("TBQ_COM1", value.c_str(), 1);
    std::string error;
    try {
        host::LineConfig config;
        host::MakeLineFromEnvironment(1, config);
    } catch (const std::exception& e) {
        error = e.what();
    }
    unsetenv("TBQ_COM1");
    return error;
}

// A listening Unix socket at path, as WWIV's SOCK_UNIX chains make one in
// the node's directory for the door to connect to.
int ListenUnix(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0)
        throw std::runtime_error("listen on " + path);
    return fd;
}

// The BBS's server on TCP, or on a Unix socket by its path.
TEST(ConnectLine, TheDoorConnectsOutRawAndTheServerClosingDropsTheCarrier) {
    TestVisit node;  // a fresh directory
    const std::string path = node.Dir() + "/wwivexec.sock";
    int tcp = ListenTcp("127.0.0.1", 0), local = ListenUnix(path);
    struct Case {
        int server;
        std::string setting;
    };
    for (const Case& c :
         {Case{tcp, "connect:127.0.0.1:" + std::to_string(BoundPort(tcp))}, Case{local, "connect:unix:" + path}}) {
        SCOPED_TRACE(c.setting);
        ResetVirtualMachine();
        std::unique_ptr<pc::Line> line = host::MakeLine(host::ParseLineConfig(c.setting, false));
        int caller = accept(c.server, nullptr, nullptr);
        ASSERT_GE(caller, 0);
        pc::AddComponent(line.get());
        EXPECT_TRUE(line->Dcd());
        line->PutByte('H');
        line->PutByte(0xFF);
        EXPECT_EQ(ReadFor(caller, 200), "H\xFF");  // no telnet offer, no doubled 255
        ASSERT_EQ(send(caller, "2", 1, 0), 1);
        EXPECT_EQ(ReadFor(caller, 100), "");
        EXPECT_EQ(TakeAll(*line), "2");
        close(caller);
        Elapse(100 * pc::kNsPerMs);
        EXPECT_FALSE(line->Dcd());
        pc::RemoveComponent(line.get());
        close(c.server);
    }

    // A path that is no socket is refused at once, saying what to give.
    std::string error = LineError("connect:unix:" + node.Dir());
    EXPECT_NE(error.find("is not a socket"), std::string::npos) << error;
}

TEST(ConnectLine, TriesAgainUntilTheServerIsThereAndGivesUpNamingTheVariable) {
    ResetVirtualMachine();
    std::uint16_t port;
    close(BoundSocket(SOCK_STREAM, port));  // a port nobody listens on
    const std::string setting = "connect:127.0.0.1:" + std::to_string(port);
    std::string error = LineError(setting);
    EXPECT_NE(error.find("TBQ_COM1=" + setting + ": "), std::string::npos) << error;
    EXPECT_NE(error.find("Connection refused"), std::string::npos) << error;
    EXPECT_NE(error.find("start the server"), std::string::npos) << error;

    // A server that starts listening a moment after the door starts is reached.
    int server = BoundSocket(SOCK_STREAM, port);  // bound, refusing until it listens
    std::thread listener([&] {
        usleep(600'000);
        listen(server, 1);
    });
    std::unique_ptr<pc::Line> line =
        host::MakeLine(host::ParseLineConfig("connect:127.0.0.1:" + std::to_string(port), false));
    listener.join();
    EXPECT_TRUE(line->Dcd());
    close(server);
}

// How a socket reaches the door: a BBS's relay of its caller (a Unix socket
// pair; a TCP pair on loopback whose listener is gone, as Synchronet makes
// one) or a caller's own connection, accepted by a server that still
// listens, here on this machine too.
enum class Handed { UnixPair, LoopbackRelay, CallersConnection };

struct HandedSocket {
    int door = -1, caller = -1, server = -1;
    explicit HandedSocket(Handed how) {
        if (how == Handed::UnixPair) {
            int fds[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
            door = fds[0];
            caller = fds[1];
            return;
        }
        server = ListenTcp("127.0.0.1", 0);
        caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(BoundPort(server));
        if (connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect");
        door = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (how == Handed::LoopbackRelay) {
            close(server);
            server = -1;
        }
    }
    ~HandedSocket() {
        close(caller);
        if (server >= 0) close(server);
    }
};

TEST(SocketLine, TelnetOnlyWhereTheSocketIsTheCallersOwn) {
    struct Case {
        Handed how;
        const char* options;
        bool telnet;
    };
    const Case cases[] = {
        {Handed::UnixPair, "", false},         {Handed::UnixPair, ",telnet", true},
        {Handed::LoopbackRelay, "", false},    {Handed::LoopbackRelay, ",telnet", true},
        {Handed::CallersConnection, "", true}, {Handed::CallersConnection, ",raw", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.how)) + c.options);
        ResetVirtualMachine();
        HandedSocket handed(c.how);
        std::unique_ptr<pc::Line> line =
            host::MakeLine(host::ParseLineConfig("socket:" + std::to_string(handed.door) + c.options, false));
        pc::AddComponent(line.get());
        line->PutByte('A');
        std::string seen = ReadFor(handed.caller, 200);
        pc::RemoveComponent(line.get());
        EXPECT_EQ(seen.find('\xFF') != std::string::npos, c.telnet) << seen;
        EXPECT_NE(seen.find('A'), std::string::npos);
    }
}

// This process's descriptor at the other end of a loopback connection.
int OtherEndOf(int fd) {
    sockaddr_in peer{}, local{};
    socklen_t length = sizeof peer;
    getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length);
    for (int other = 0; other < 1024; ++other) {
        length = sizeof local;
        if (other != fd && getsockname(other, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
            local.sin_family == AF_INET && local.sin_port == peer.sin_port)
            return other;
    }
    return -1;
}

bool NagleOff(int fd) {
    int on = 0;
    socklen_t length = sizeof on;
    return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 && on != 0;
}

// A batch of output goes at once, whichever way the caller's TCP connection
// came: not held back until the caller has acknowledged the batch before.
TEST(SocketLine, TcpCallersGetOutputWithoutNagle) {
    pc::Reset(pc::Settings{});
    // The door answers a caller.
    auto listener = host::Connection::Listener("127.0.0.1", 0, {});
    int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener->ListeningPort());
    ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(listener->AwaitCaller());
    EXPECT_TRUE(NagleOff(OtherEndOf(caller))) << "listen";
    close(caller);
    // The door connects to the server that carries the caller.
    int server = ListenTcp("127.0.0.1", 0);
    std::uint16_t port = BoundPort(server);
    auto connected = host::Connection::Connect("127.0.0.1", port, {});
    int accepted = accept(server, nullptr, nullptr);
    EXPECT_TRUE(NagleOff(OtherEndOf(accepted))) << "connect";
    close(accepted);
    // The BBS hands the door its caller's socket.
    caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sin_port = htons(port);
    ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int handed = accept(server, nullptr, nullptr);
    auto given = host::Connection::Socket(handed, {});
    EXPECT_TRUE(NagleOff(handed)) << "socket";
    close(caller);
    close(server);
}

// Descriptors that are no caller's connection stop the door with a message
// that names the variable and says what to do.
TEST(SocketLine, DescriptorsThatCarryNoCallerAreRefused) {
    std::uint16_t port;
    int listening = ListenTcp("127.0.0.1", 0);
    int unconnected = BoundSocket(SOCK_STREAM, port);
    int datagram = BoundSocket(SOCK_DGRAM, port);
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    int closed = dup(pipeFds[0]);
    close(closed);
    struct Case {
        int fd;
        const char* says;
    };
    const Case cases[] = {
        {listening, "is a listening socket"},
        {unconnected, "is a socket with no connection"},
        {datagram, "is a datagram socket"},
        {pipeFds[0], "is not a socket"},
        {closed, "is not open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        ResetVirtualMachine();
        std::string setting = "socket:" + std::to_string(c.fd);
        std::string error = LineError(setting);
        EXPECT_NE(error.find("TBQ_COM1=" + setting + ": descriptor " + std::to_string(c.fd) + " " + c.says),
                  std::string::npos)
            << error;
        EXPECT_NE(error.find(": give"), std::string::npos) << error;
    }

    // The door itself: exit code 1 and the message on stderr.
    int errors[2];
    ASSERT_EQ(pipe2(errors, O_CLOEXEC), 0);
    pid_t pid = fork();
    if (pid == 0) {
        if (fcntl(listening, F_SETFD, 0) != 0 || dup2(listening, 3) < 0 || dup2(errors[1], 2) < 0) _exit(120);
        char* argv[] = {const_cast<char*>(TBQ_DOOR_BINARY), const_cast<char*>("/L"), nullptr};
        char* env[] = {const_cast<char*>("TBQ_HEADLESS=1"), const_cast<char*>("TBQ_COM1=socket:3"), nullptr};
        execve(TBQ_DOOR_BINARY, argv, env);
        _exit(121);
    }
    close(errors[1]);
    std::string said;
    char buffer[512];
    for (long n; (n = read(errors[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(said.find("TBQ_COM1=socket:3: descriptor 3 is a listening socket"), std::string::npos) << said;
    for (int fd : {listening, unconnected, datagram, pipeFds[0], pipeFds[1], errors[0]}) close(fd);
}

}  // namespace
