/*
 * Turns the text of a COM port's setting into a LineConfig, and that into the line object for the
 * port. Parsing opens nothing: the text is split at commas, the first part picks the kind and its
 * defaults, and the remaining parts change them as options. Making the line is the step that
 * opens, connects or waits. A parse fault leaves as std::invalid_argument and a line that fails to
 * come up as std::runtime_error, and the functions that read the environment add the variable's
 * name.
 */
#include "platform/host/lineconfig.h"

#include <arpa/inet.h>
#include <sys/un.h>

#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "platform/host/connection.h"
#include "platform/host/modem.h"
#include "platform/host/onoff.h"
#include "platform/host/relaysocket.h"
#include "platform/host/sysoplog.h"
#include "platform/host/ttyline.h"

namespace host {

namespace {

// Quotes the whole setting whichever part is at fault. It never returns, so code after a call may
// rely on the check having passed.
[[noreturn]] void Refuse(std::string_view value, const std::string& why) {
    throw std::invalid_argument("line setting \"" + std::string(value) + "\": " + why);
}

// Empty parts are kept, so "a,,b" gives three and an empty text gives one; parts[0] therefore
// exists for any input. The parts are views into the text and live no longer than it does.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// The whole text must be digits: "12x" stops short of the end and fails, and so does a sign, a
// space or a value too big for 64 bits. On false the number may be unset or above max, so callers
// test the result before reading it.
bool ParseNumber(std::string_view text, std::uint64_t max, std::uint64_t& number) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return !text.empty() && error == std::errc() && end == text.data() + text.size() && number <= max;
}

bool IsLoopback(const std::string& address) {
    in_addr v4;
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6;
    return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool IsNumericAddress(const std::string& address) {
    in6_addr any;
    return inet_pton(AF_INET, address.c_str(), &any) == 1 || inet_pton(AF_INET6, address.c_str(), &any) == 1;
}

// ADDR:PORT, an IPv6 address in brackets, or PORT alone on 127.0.0.1.
void ParseAddress(std::string_view value, std::string_view kind, std::string_view where, LineConfig& config) {
    // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:2323"
    // gives "[::1]" and "2323", and the brackets come off below.
    std::size_t colon = where.rfind(':');
    std::string_view host = colon == std::string_view::npos ? "127.0.0.1" : where.substr(0, colon);
    std::string_view port = colon == std::string_view::npos ? where : where.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::uint64_t number;
    // A listener may take a port the system picks, and says which.
    bool listens = kind == "listen";
    if (!ParseNumber(port, 65535, number) || (number == 0 && !listens))
        Refuse(value, listens ? "the port must be 0 (one the system picks) to 65535" : "the port must be 1 to 65535");
    config.address = std::string(host);
    config.port = static_cast<std::uint16_t>(number);
    // Comes before the loopback test, which a host name would also fail, so that "localhost" is
    // refused for being a name and not for being a distant address.
    if (!IsNumericAddress(config.address)) Refuse(value, "the address must be a numeric IPv4 or IPv6 address");
    // The caller must have set anyAddress by now. The kind passed in is plain "listen" or
    // "connect" for the -any forms too, so this flag alone lifts the limit.
    if (config.anyAddress || IsLoopback(config.address)) return;
    if (kind == "listen")
        Refuse(value, "listen takes a loopback address only; say listen-any to answer callers from elsewhere");
    Refuse(value, "connect takes a loopback address only; say connect-any to reach a server elsewhere");
}

// A Unix socket by its absolute path: the door runs in a directory of its
// own, and the address holds a path of sizeof sun_path bytes with its NUL.
void ParseSocketPath(std::string_view value, std::string_view path, LineConfig& config) {
    if (!path.starts_with('/'))
        Refuse(value, "a Unix socket is named by its absolute path, as in connect:unix:/run/bbs/door.sock");
    // A length equal to the array is already too long because of the NUL: with Linux's 108 bytes,
    // 107 is the longest path that passes.
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        Refuse(value, "the path is longer than a Unix socket's address holds (" +
                          std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes)");
    config.socketPath = std::string(path);
}

}  // namespace

LineConfig ParseLineConfig(std::string_view value, bool utf8ByDefault) {
    // Commas are split off before anything else, so a device or socket path cannot contain one.
    std::vector<std::string_view> parts = Split(value, ',');
    std::string_view main = parts[0];
    // Only the first colon ends the kind: "listen:[::1]:2323" gives "listen" and "[::1]:2323".
    std::size_t colon = main.find(':');
    std::string_view kind = main.substr(0, colon);
    std::string_view rest = colon == std::string_view::npos ? std::string_view() : main.substr(colon + 1);
    // Tells "stdio:" from "stdio", which both leave rest empty.
    bool hasRest = colon != std::string_view::npos;

    LineConfig config;
    config.utf8 = utf8ByDefault;
    if (kind == "none" || kind.empty()) {
        if (hasRest || parts.size() > 1) Refuse(value, "none takes nothing more");
        return config;
    } else if (kind == "socket") {
        std::uint64_t fd;
        // The bound keeps the cast to int below from overflowing. Whether the descriptor is open
        // is not looked at here.
        if (!ParseNumber(rest, INT32_MAX, fd)) Refuse(value, "socket needs a descriptor number, as in socket:3");
        config.kind = LineKind::Socket;
        config.fd = static_cast<int>(fd);
        config.telnet = true;
    } else if (kind == "listen" || kind == "listen-any") {
        if (!hasRest) Refuse(value, "listen needs an address and a port, as in listen:127.0.0.1:2323");
        config.kind = LineKind::Listen;
        config.anyAddress = kind == "listen-any";
        config.telnet = true;
        ParseAddress(value, "listen", rest, config);
    } else if (kind == "connect" && rest.starts_with("unix:")) {
        // This branch must stand before the general connect, which would take the path for a port.
        // "connect-any:unix:" does not match here and is refused as an address.
        config.kind = LineKind::Connect;
        ParseSocketPath(value, rest.substr(5), config);
    } else if (kind == "connect" || kind == "connect-any") {
        if (!hasRest) Refuse(value, "connect needs an address and a port, as in connect:127.0.0.1:2323");
        config.kind = LineKind::Connect;
        config.anyAddress = kind == "connect-any";
        ParseAddress(value, "connect", rest, config);
    } else if (kind == "stdio") {
        if (hasRest) Refuse(value, "stdio takes no argument");
        config.kind = LineKind::Stdio;
    } else if (kind == "tty") {
        if (rest.empty()) Refuse(value, "tty needs a device, as in tty:/dev/ttyS0");
        config.kind = LineKind::Tty;
        config.device = std::string(rest);
    } else {
        Refuse(value, "unknown kind of line (none, socket, listen, listen-any, connect, connect-any, stdio or tty)");
    }

    // Options apply from left to right and the last one wins, so "raw,telnet" ends with telnet on.
    // A trailing comma makes an empty option, which is refused as unknown.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        std::string_view option = parts[i];
        std::uint64_t rate;
        if (option == "telnet" || option == "raw") {
            if (config.kind == LineKind::Tty) Refuse(value, "a serial device carries no telnet");
            config.telnet = option == "telnet";
            // Lets MakeLine tell a spoken choice from the default, which it may still turn off for
            // a relay socket.
            config.telnetChosen = true;
        } else if (option == "utf8" || option == "cp437") {
            config.utf8 = option == "utf8";
        } else if (option.starts_with("rate=") && config.kind == LineKind::Tty) {
            // On any other kind of line, "rate=" falls through to the unknown options. A rate of 0
            // is refused because 0 in the config stands for no rate given.
            if (!ParseNumber(option.substr(5), 4'000'000, rate) || rate == 0) Refuse(value, "rate must be a bit rate");
            config.rate = static_cast<std::uint32_t>(rate);
        } else {
            Refuse(value, "unknown option \"" + std::string(option) + "\"");
        }
    }
    return config;
}

LineConfig LineConfigFromEnvironment(int port) {
    std::string name = "TBQ_COM" + std::to_string(port);
    const char* value = std::getenv(name.c_str());
    // Read outside the try, so an error about TBQ_UTF8 is not blamed on the port's variable.
    bool utf8ByDefault = OnOffFromEnvironment("TBQ_UTF8");
    try {
        return ParseLineConfig(value ? value : "none", utf8ByDefault);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(name + ": " + e.what());
    }
}

std::unique_ptr<pc::Line> MakeLine(const LineConfig& config) {
    // A copy, so that the relay case below can switch telnet off while the config stays as it was
    // parsed.
    StreamCoding coding{config.telnet, config.utf8};
    switch (config.kind) {
        case LineKind::None:
            return nullptr;
        case LineKind::Socket:
            // A BBS's relay of its caller has no telnet client on it.
            if (!config.telnetChosen && IsRelaySocket(config.fd)) coding.telnet = false;
            return std::make_unique<Modem>(Connection::Socket(config.fd, coding));
        case LineKind::Listen: {
            std::unique_ptr<Connection> connection = Connection::Listener(config.address, config.port, coding);
            // Logged before the wait, because AwaitCaller holds the start until someone connects.
            // The port comes from the socket, since a setting of 0 leaves the choice to the
            // system.
            LogForSysop("listening on " + config.address + ":" + std::to_string(connection->ListeningPort()) +
                        " for a caller");
            connection->AwaitCaller();
            return std::make_unique<Modem>(std::move(connection));
        }
        case LineKind::Connect:
            // A socket path decides for the Unix form; address and port are then still at their
            // defaults.
            if (!config.socketPath.empty())
                return std::make_unique<Modem>(Connection::ConnectUnix(config.socketPath, coding));
            return std::make_unique<Modem>(Connection::Connect(config.address, config.port, coding));
        case LineKind::Stdio:
            return std::make_unique<Modem>(Connection::Stdio(coding));
        case LineKind::Tty:
            return std::make_unique<TtyLine>(config.device, config.rate, config.utf8);
    }
    return nullptr;
}

std::unique_ptr<pc::Line> MakeLineFromEnvironment(int port, LineConfig& config) {
    // Filled before the line is made, as the caller reads the kind from it. Parse errors already
    // carry the variable's name, so this stays outside the try.
    config = LineConfigFromEnvironment(port);
    try {
        return MakeLine(config);
    } catch (const std::runtime_error& e) {
        std::string name = "TBQ_COM" + std::to_string(port);
        const char* value = std::getenv(name.c_str());
        throw std::runtime_error(name + "=" + (value ? value : "") + ": " + e.what());
    }
}

}  // namespace host
