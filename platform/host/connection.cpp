/*
 * Carries one caller's bytes over a socket, standard input and output, or a device. The factory
 * functions lead to Start() once there is a caller; a listener gets there later, through Accept().
 * AddPollFds() and ServicePollFds() work as a pair around one poll(), the second using the indexes
 * that the first noted. Input is decoded into input_ for TakeByte(), while Send() codes into
 * output_ for Flush() to write. Close() drops unsent output but leaves unread input to be taken.
 */
#include "platform/host/connection.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/cp437.h"
#include "platform/host/listener.h"
#include "platform/host/outputdrain.h"
#include "platform/pc/machine.h"

namespace host {

namespace {

// The terminal modes of stdin before the stdio line made it raw.
struct TerminalState {
    bool raw = false;
    // Outlives a restore: atexit() registrations pile up, so the hook is installed once even if
    // the terminal is made raw again.
    bool exitHookInstalled = false;
    termios original{};
};
TerminalState terminal;

void MakeTerminalRaw() {
    // When stdin is a pipe or a file, nothing is changed and no exit hook is installed.
    if (terminal.raw || !isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &terminal.original) != 0) return;
    termios raw = terminal.original;
    cfmakeraw(&raw);
    // A read returns as soon as one byte is there, with no timer between bytes.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
    terminal.raw = true;
    if (!terminal.exitHookInstalled) {
        terminal.exitHookInstalled = true;
        std::atexit(RestoreTerminal);
    }
}

// EINTR counts as "try again later", so that a signal during a read or write does not close the
// connection.
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

// Can run from Close() and again at exit; the raw flag turns the second call into nothing.
void RestoreTerminal() {
    if (!terminal.raw) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &terminal.original);
    terminal.raw = false;
}

Connection::Connection(Transport transport, StreamCoding coding) : transport_(transport), coding_(coding) {}

// The order matters, because Close() throws away whatever is still in output_. A connection that
// never got a caller passes through both calls unchanged and has at most its listening descriptor
// to close.
Connection::~Connection() {
    DrainOutput();
    Close();
    if (listenFd_ >= 0) close(listenFd_);
}

// A refused descriptor is left open for whoever passed it in. An accepted one belongs to the
// connection, and Close() closes it.
std::unique_ptr<Connection> Connection::Socket(int fd, StreamCoding coding) {
    const std::string descriptor = "descriptor " + std::to_string(fd);
    auto refuse = [&](const std::string& why) { throw std::runtime_error(descriptor + " " + why); };
    struct stat status;
    if (fstat(fd, &status) != 0)
        refuse("is not open (" + std::string(std::strerror(errno)) +
               "): give the descriptor on which the BBS hands the door the caller's connection");
    int type = 0, listening = 0, pending = 0;
    socklen_t length = sizeof type;
    if (!S_ISSOCK(status.st_mode) || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0)
        refuse(
            "is not a socket: give the descriptor of the caller's connected socket, or say stdio for a caller "
            "on standard input and output");
    if (type != SOCK_STREAM)
        refuse(
            "is a datagram socket, which carries no caller: give the descriptor of the caller's connected TCP "
            "socket");
    // Set again because getsockopt() and getpeername() write the size they used back into it.
    length = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening)
        refuse(
            "is a listening socket, not a caller's connection: give the connected socket, or say "
            "listen:ADDR:PORT for the door to answer a caller itself");
    // A socket whose caller has already gone (reset) has a pending error and
    // is a lost carrier; one that was never connected has none.
    sockaddr_storage peer{};
    length = sizeof peer;
    socklen_t errorLength = sizeof pending;
    // Reading SO_ERROR also clears it, so the value is kept in pending for the decision after
    // Start().
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 && errno == ENOTCONN &&
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &errorLength) == 0 && pending == 0)
        refuse("is a socket with no connection: give the descriptor of the caller's connected socket");
    std::unique_ptr<Connection> connection(new Connection(Transport::Socket, coding));
    connection->Start(fd, fd);
    // Closing after Start() makes this an ordinary lost carrier instead of an exception, and
    // closes the descriptor too.
    if (pending != 0) connection->Close();
    return connection;
}

namespace {

// One connection attempt of at most timeoutMs; the connected descriptor, or
// -1 with errno set (EINTR when a signal came).
int ConnectOnce(const sockaddr_storage& storage, socklen_t length, int timeoutMs) {
    // Non-blocking, so that connect() returns at once and the poll() below sets the limit on the
    // wait.
    int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int result = connect(fd, reinterpret_cast<const sockaddr*>(&storage), length);
    if (result != 0 && errno == EINPROGRESS) {
        pollfd wait{fd, POLLOUT, 0};
        int ready = poll(&wait, 1, timeoutMs);
        // This value stands when poll() returns 0, which means the time ran out. Otherwise it is
        // replaced by poll()'s own error or by the socket's result, where 0 means connected.
        int error = ETIMEDOUT;
        socklen_t size = sizeof error;
        if (ready < 0)
            error = errno;
        else if (ready > 0)
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
        errno = error;
        result = error == 0 ? 0 : -1;
    }
    if (result == 0) return fd;
    // close() may change errno, which the caller reads to choose between giving up and trying
    // again.
    int error = errno;
    close(fd);
    errno = error;
    return -1;
}

}  // namespace

std::unique_ptr<Connection> Connection::Listener(const std::string& address, std::uint16_t port, StreamCoding coding) {
    const std::string where = address + ":" + std::to_string(port);
    sockaddr_storage storage;
    socklen_t length;
    if (!NumericAddress(address, port, storage, length)) throw std::runtime_error("no numeric address: " + where);
    std::unique_ptr<Connection> connection(new Connection(Transport::Socket, coding));
    connection->listenFd_ = ListenSocket(reinterpret_cast<const sockaddr*>(&storage), length, 1);
    if (connection->listenFd_ < 0)
        throw std::runtime_error("cannot listen on " + where + " (" + std::strerror(errno) +
                                 "): choose a free port, or stop what listens there");
    return connection;
}

std::unique_ptr<Connection> Connection::Connect(const std::string& address, std::uint16_t port, StreamCoding coding) {
    const std::string where = address + ":" + std::to_string(port);
    sockaddr_storage storage;
    socklen_t length;
    if (!NumericAddress(address, port, storage, length)) throw std::runtime_error("no numeric address: " + where);
    return ConnectTo(storage, length, where, "the port it listens on", coding);
}

std::unique_ptr<Connection> Connection::ConnectUnix(const std::string& path, StreamCoding coding) {
    const std::string where = "unix:" + path;
    struct stat status;
    // A path that does not exist yet is let through: ConnectTo() keeps trying it until the
    // deadline, so the server may create its socket meanwhile.
    if (stat(path.c_str(), &status) == 0 && !S_ISSOCK(status.st_mode))
        throw std::runtime_error(path +
                                 " is not a socket: give the path of the Unix socket where the BBS waits "
                                 "with the caller");
    sockaddr_storage storage{};
    auto& address = reinterpret_cast<sockaddr_un&>(storage);
    // A path that fills sun_path exactly is refused too, as the terminating zero needs a byte.
    // That zero comes from the cleared storage.
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error(where + ": too long for a Unix socket");
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    // The length covers the path and its terminating zero: a path of 10 bytes adds 11 to the
    // offset of sun_path.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return ConnectTo(storage, length, where, "the path of its socket", coding);
}

std::unique_ptr<Connection> Connection::ConnectTo(const sockaddr_storage& storage, socklen_t length,
                                                  const std::string& where, const char* giveWhat, StreamCoding coding) {
    std::unique_ptr<Connection> connection(new Connection(Transport::Socket, coding));
    // One deadline for all attempts together, so a server that starts a little late is still
    // found.
    const std::int64_t deadline = MonotonicMs() + kConnectSeconds * 1000;
    for (;;) {
        std::int64_t left = deadline - MonotonicMs();
        // At least 1 ms, because poll() takes a negative timeout as waiting without end.
        int fd = ConnectOnce(storage, length, static_cast<int>(std::max<std::int64_t>(left, 1)));
        if (fd >= 0) {
            connection->Start(fd, fd);
            return connection;
        }
        int error = errno;
        if (error == EINTR) return connection;  // stopped or hung up meanwhile: no caller
        if (MonotonicMs() >= deadline)
            throw std::runtime_error("nobody took the connection to " + where + " within " +
                                     std::to_string(kConnectSeconds) + " seconds (" + std::strerror(error) +
                                     "): start the server that carries the caller first, or give " + giveWhat);
        // A refused connection fails at once, and without this pause of 100 ms the loop would
        // spin. A signal that cuts the pause short ends the attempt as EINTR does above, with an
        // unconnected object.
        timespec pause{0, 100'000'000};
        if (nanosleep(&pause, nullptr) != 0) return connection;
    }
}

std::unique_ptr<Connection> Connection::Stdio(StreamCoding coding) {
    std::unique_ptr<Connection> connection(new Connection(Transport::Stdio, coding));
    MakeTerminalRaw();
    connection->Start(STDIN_FILENO, STDOUT_FILENO);
    return connection;
}

std::unique_ptr<Connection> Connection::Device(int fd, StreamCoding coding) {
    std::unique_ptr<Connection> connection(new Connection(Transport::Device, coding));
    connection->Start(fd, fd);
    return connection;
}

// Both descriptors are the same for a socket or a device; only stdio has two.
void Connection::Start(int readFd, int writeFd) {
    readFd_ = readFd;
    writeFd_ = writeFd;
    connected_ = true;
    drain_ = std::make_unique<OutputDrain>(writeFd);
    // Output goes in batches: a batch must not wait for the caller to
    // acknowledge the one before (Nagle), which a delayed acknowledgement
    // makes 40 ms. A Unix-domain socket has no such option and refuses it.
    if (transport_ == Transport::Socket) {
        int on = 1;
        setsockopt(writeFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    if (coding_.telnet) {
        telnet_ = std::make_unique<Telnet>();
        // The offer is only queued here and goes out with the next Flush().
        telnet_->Offer(output_);
    }
}

std::uint16_t Connection::ListeningPort() const { return BoundPort(listenFd_); }

// False means that a signal ended the wait or that there is no listener; a connection that already
// has its caller returns true at once.
bool Connection::AwaitCaller() {
    // A resized terminal is no reason to stop waiting: SIGWINCH waits meanwhile.
    sigset_t mask;
    // With no new set given, this call only reads the current mask. ppoll() applies the widened
    // copy for the length of the wait and then puts the old one back.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    sigaddset(&mask, SIGWINCH);
    while (!connected_ && listenFd_ >= 0) {
        pollfd wait{listenFd_, POLLIN, 0};
        int ready = ppoll(&wait, 1, nullptr, &mask);
        if (ready < 0) return false;
        if (ready > 0) Accept();
    }
    return connected_;
}

void Connection::Accept() {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // The listener stays open after a failed accept, so AwaitCaller() goes back to waiting.
    if (fd < 0) return;
    // One caller: the next one finds nobody listening.
    close(listenFd_);
    listenFd_ = -1;
    Start(fd, fd);
}

// inputHead_ marks the next byte, which saves shifting the string for each one taken. Bytes
// received before Close() can still be taken after it.
std::optional<std::uint8_t> Connection::TakeByte() {
    if (inputHead_ == input_.size()) return std::nullopt;
    auto byte = static_cast<std::uint8_t>(input_[inputHead_++]);
    if (inputHead_ == input_.size()) {
        input_.clear();
        inputHead_ = 0;
    }
    return byte;
}

void Connection::Send(std::uint8_t byte) {
    if (!connected_) return;
    const char plain = static_cast<char>(byte);
    // One byte can become several: 0x80 is "Ç" and goes out as C3 87 in UTF-8. This comes before
    // the telnet step, which must see the bytes as they will travel.
    const std::string coded = coding_.utf8 ? Cp437ToUtf8({&plain, 1}, Cp437Controls::Kept) : std::string(1, plain);
    if (telnet_)
        telnet_->Send(coded.data(), coded.size(), output_);
    else
        output_.append(coded);
}

// Gives pending output one attempt without waiting for a slow caller, and unlike Close() also
// discards unread input.
void Connection::Hangup() {
    Flush();
    // shutdown() ends the connection itself, even while another process holds a copy of the
    // descriptor; close() alone would not.
    if (connected_ && transport_ == Transport::Socket) shutdown(readFd_, SHUT_RDWR);
    Close();
    input_.clear();
    inputHead_ = 0;
}

void Connection::Close() {
    if (!connected_) return;
    connected_ = false;
    // The standard descriptors belong to the whole process, so they stay open and only the
    // terminal modes are put back.
    if (transport_ == Transport::Stdio)
        RestoreTerminal();
    else
        close(readFd_);
    readFd_ = writeFd_ = -1;
    output_.clear();
    telnet_.reset();
    drain_.reset();
}

void Connection::Advance() {
    if (pc::HangupRequested() && Connected()) Hangup();
    if (!connected_) return;
    // After a hang-up the descriptor is no longer polled for input, since poll() would return at
    // once every time. What the caller sent before leaving is fetched here as the buffer gains
    // room, until the read reports the end and closes.
    if (hangupSeen_) ReadAvailable();
    if (output_.size() >= kOutputBatch) Flush();
}

void Connection::AddPollFds(std::vector<pollfd>& fds) {
    // Indexes into fds for this round; -1 means not polled.
    polledListen_ = polledRead_ = polledWrite_ = -1;
    if (listenFd_ >= 0 && !connected_) {
        polledListen_ = static_cast<int>(fds.size());
        fds.push_back({listenFd_, POLLIN, 0});
    }
    if (!connected_) return;
    if (!hangupSeen_) {
        // Polled even while the buffer is full, for the far side's hang-up.
        short events = input_.size() - inputHead_ < kInputCapacity ? POLLIN : 0;
        polledRead_ = static_cast<int>(fds.size());
        fds.push_back({readFd_, events, 0});
    }
    if (!output_.empty()) {
        // A shared descriptor gets one entry that asks for both directions. After a hang-up there
        // is no read entry, so output gets its own.
        if (polledRead_ >= 0 && writeFd_ == readFd_) {
            polledWrite_ = polledRead_;
            fds[polledRead_].events |= POLLOUT;
        } else {
            polledWrite_ = static_cast<int>(fds.size());
            fds.push_back({writeFd_, POLLOUT, 0});
        }
    }
}

// Must be given the same array, in the same order, that AddPollFds() filled.
void Connection::ServicePollFds(const pollfd* fds) {
    if (polledListen_ >= 0 && (fds[polledListen_].revents & POLLIN)) Accept();
    if (polledRead_ >= 0) {
        short revents = fds[polledRead_].revents;
        if (revents & (POLLHUP | POLLERR)) hangupSeen_ = true;
        if (revents & (POLLIN | POLLHUP | POLLERR)) ReadAvailable();
    }
    // connected_ is tested again because ReadAvailable() may just have closed the connection.
    if (polledWrite_ >= 0 && connected_) {
        short revents = fds[polledWrite_].revents;
        if (revents & POLLOUT)
            writeBlocked_ = false;
        else if (polledWrite_ != polledRead_ && (revents & (POLLHUP | POLLERR)))
            Close();  // nobody reads our output any more
    }
    // What is ready, and answers to the caller's negotiation go out at once.
    Flush();
    polledListen_ = polledRead_ = polledWrite_ = -1;
}

void Connection::ReadAvailable() {
    // Stdio is read once per readiness: another read could block.
    do {
        if (!connected_) return;
        // Only unread bytes count against the capacity: with 30 held and 20 already taken, 10 do.
        std::size_t room = kInputCapacity - (input_.size() - inputHead_);
        // With no room, the data waits in the system's buffer and nothing is lost.
        if (room == 0) return;
        input_.erase(0, inputHead_);
        inputHead_ = 0;
        char raw[kInputCapacity];
        long got = ReadSome(raw, room);
        if (got < 0 && WouldBlock(errno)) return;
        // The return is needed, as Close() has reset telnet_ and the descriptors. Input decoded
        // earlier stays available to TakeByte().
        if (got <= 0) {
            Close();  // end of file, a reset, or a tty that has hung up
            return;
        }
        // Telnet only shrinks what it decodes, so the data fits in the room.
        if (telnet_)
            telnet_->Receive(raw, static_cast<std::size_t>(got), input_, output_);
        else
            input_.append(raw, static_cast<std::size_t>(got));
    } while (transport_ != Transport::Stdio);
}

long Connection::ReadSome(char* buffer, std::size_t size) {
    if (transport_ == Transport::Socket) return recv(readFd_, buffer, size, MSG_DONTWAIT);
    // Stdio is read only when poll() has said it will not block.
    return read(readFd_, buffer, size);
}

long Connection::WriteSome(const char* bytes, std::size_t size) {
    // MSG_NOSIGNAL turns a write to a departed caller into EPIPE, which Flush() handles, instead
    // of a SIGPIPE that would end the process.
    if (transport_ == Transport::Socket) return send(writeFd_, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (transport_ == Transport::Stdio) {
        // Stdout is shared with the BBS, so it stays blocking: look first,
        // and write no more than a pipe takes at once.
        pollfd look{writeFd_, POLLOUT, 0};
        if (poll(&look, 1, 0) != 1) {
            errno = EAGAIN;
            return -1;
        }
        if (!(look.revents & POLLOUT)) {
            errno = EPIPE;  // nobody reads stdout any more
            return -1;
        }
        // A pipe reported as writable has room for PIPE_BUF bytes, and a larger blocking write
        // could hang. With 4096 as on Linux, 10000 bytes go out as 4096, 4096 and 1808.
        size = std::min<std::size_t>(size, PIPE_BUF);
    }
    long wrote = write(writeFd_, bytes, size);
    if (wrote > 0) drain_->Wrote();
    return wrote;
}

void Connection::DrainOutput() {
    // What the door wrote before it ended (its farewell) reaches the caller
    // and is taken there; a far side that is slow to take it gets a little
    // time, not for ever.
    const std::int64_t deadline = MonotonicMs() + OutputDrain::kDrainMs;
    for (;;) {
        // Cleared by hand, since no ServicePollFds() runs here to do it and Flush() would
        // otherwise return at once.
        writeBlocked_ = false;
        Flush();
        if (!connected_) return;
        // The same deadline covers both sending and the wait for delivery, so the two together
        // stay within kDrainMs.
        if (output_.empty()) return drain_->Wait(deadline);
        std::int64_t left = deadline - MonotonicMs();
        pollfd ready{writeFd_, POLLOUT, 0};
        // A signal during this poll() also ends the drain, and what is left in output_ is then
        // dropped by Close().
        if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0) return;
    }
}

void Connection::Flush() {
    // Spares writes that would fail again; the flag stays set until POLLOUT arrives or
    // DrainOutput() clears it.
    if (writeBlocked_) return;
    while (connected_ && !output_.empty()) {
        long wrote = WriteSome(output_.data(), output_.size());
        if (wrote > 0) {
            // A partial write removes only what was taken, and the loop goes on with the rest.
            output_.erase(0, static_cast<std::size_t>(wrote));
        } else if (wrote < 0 && WouldBlock(errno)) {
            writeBlocked_ = true;
            return;
        } else {
            Close();  // EPIPE, ECONNRESET: the caller is gone
        }
    }
}

}  // namespace host
