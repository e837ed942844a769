#include "tools/watch/session.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/host/consoleprotocol.h"
#include "platform/host/consolesocket.h"

namespace {

// A door answers at once; one that says nothing for this long is not one.
constexpr int kAnswerTimeMs = 3000;

// Reads until the buffer holds what `whole` asks for; false on time-out or the end.
template <typename Whole>
bool ReadUntil(int fd, std::string& buffer, Whole whole) {
    while (!whole()) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, kAnswerTimeMs) <= 0) return false;
        char bytes[4096];
        ssize_t got = read(fd, bytes, sizeof bytes);
        if (got <= 0) return false;
        buffer.append(bytes, static_cast<std::size_t>(got));
    }
    return true;
}

bool SendAll(int fd, const std::string& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

int OpenSession(const std::string& path, bool watch, std::string& error) {
    int fd = console::ConnectTo(path, error);
    if (fd < 0) return -1;
    auto fail = [&](const std::string& why) {
        error = path + ": " + why;
        close(fd);
        return -1;
    };
    // The door's user only: a socket of someone else's could be anything.
    if (console::PeerUid(fd) != static_cast<long>(geteuid())) return fail("the door there runs as another user");
    std::string buffer;
    bool answered = ReadUntil(
        fd, buffer, [&] { return buffer.find('\n') != std::string::npos || buffer.size() > console::kMaxHelloLine; });
    std::size_t end = buffer.find('\n');
    if (!answered || end == std::string::npos) return fail("no door answers there");
    int version = console::HelloVersion(std::string_view(buffer).substr(0, end), console::kDoorHello);
    if (version < 0) return fail("no door answers there");
    if (version != console::kVersion)
        return fail("the door speaks console protocol " + std::to_string(version) + ", this tbqwatch speaks " +
                    std::to_string(console::kVersion) + ": use the tbqwatch installed with that door");
    // The door says no more until it has the viewer's hello: nothing of
    // what follows has been read yet.
    if (!SendAll(fd, console::ViewerHello(watch))) return fail(std::strerror(errno));
    return fd;
}

NodeInfo ParseInfo(const std::string& text) {
    NodeInfo info;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::size_t equals = line.find('=');
        if (equals != std::string::npos) info[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return info;
}

bool QueryInfo(const std::string& path, NodeInfo& info, std::string& error) {
    int fd = OpenSession(path, false, error);
    if (fd < 0) return false;
    std::string buffer;
    console::MessageReader reader;
    console::Type type{};
    std::string payload;
    bool got = ReadUntil(fd, buffer, [&] {
        reader.Feed(buffer);
        buffer.clear();
        return reader.Next(type, payload);
    });
    close(fd);
    if (!got || type != console::kInfo) {
        error = path + ": the door did not describe its visit";
        return false;
    }
    info = ParseInfo(payload);
    return true;
}
