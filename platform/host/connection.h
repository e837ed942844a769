// The caller's end of the line behind the modem: a byte stream over host
// descriptors. A connected socket inherited from the BBS, a loopback
// listener that answers one caller, or the process's stdin and stdout; a
// serial device uses the same stream without a modem in front.
//
// Input is read only into a small buffer: while it is full the descriptor is
// not read, so what the door is not ready for waits in the socket. Output is
// collected and written in batches; CanSend() turns false while the batch
// buffer is full, which the modem shows as CTS low.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/telnet.h"

namespace host {

class OutputDrain;

struct StreamCoding {
    bool telnet = false;
    bool utf8 = false;  // code page 437 to UTF-8 on the way out
};

class Connection {
   public:
    static constexpr std::size_t kInputCapacity = 4096;
    static constexpr std::size_t kOutputCapacity = 4096;
    // Output at least this long is written at once, without waiting for a pause.
    static constexpr std::size_t kOutputBatch = 1024;

    // How long Connect tries again while nobody takes the connection.
    static constexpr int kConnectSeconds = 5;

    // These throw std::runtime_error, saying what to do, when the descriptor
    // or address is unusable: a descriptor must be a connected stream socket.
    static std::unique_ptr<Connection> Socket(int fd, StreamCoding coding);
    static std::unique_ptr<Connection> Listener(const std::string& address, std::uint16_t port, StreamCoding coding);
    // Connects to a server that carries the caller, trying again for a few
    // seconds while it is not there yet. A signal ends the tries: the
    // connection then has no caller.
    static std::unique_ptr<Connection> Connect(const std::string& address, std::uint16_t port, StreamCoding coding);
    // The same to a Unix socket by its path; a path that is there but no
    // socket is refused at once.
    static std::unique_ptr<Connection> ConnectUnix(const std::string& path, StreamCoding coding);
    // A tty on stdin is put into raw mode until RestoreTerminal().
    static std::unique_ptr<Connection> Stdio(StreamCoding coding);
    // A descriptor opened non-blocking by its owner's caller, closed with the stream.
    static std::unique_ptr<Connection> Device(int fd, StreamCoding coding);

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Hands the caller what is still waiting to go out and waits, a little,
    // until the far side has taken it (OutputDrain); then hangs up.
    ~Connection();

    // The caller is there, or has gone leaving bytes not yet taken: as on a
    // modem, what came before the hang-up arrives before the carrier drops.
    bool Connected() const { return connected_ || inputHead_ < input_.size(); }
    bool CanSend() const { return output_.size() < kOutputCapacity; }
    // The listener's port (the one the system picked, for port 0).
    std::uint16_t ListeningPort() const;
    // Blocks until a caller connects to the listener; false when a signal
    // came first or there is nothing to wait for.
    bool AwaitCaller();

    std::optional<std::uint8_t> TakeByte();
    void Send(std::uint8_t byte);
    // Ends the call: what can still be written is, then the line is closed
    // and what the caller sent is dropped.
    void Hangup();

    void Advance();
    void AddPollFds(std::vector<pollfd>& fds);
    void ServicePollFds(const pollfd* fds);
    void Flush();

   private:
    enum class Transport { Socket, Stdio, Device };

    Connection(Transport transport, StreamCoding coding);
    // Connect's tries; giveWhat ends the advice when nobody answers.
    static std::unique_ptr<Connection> ConnectTo(const sockaddr_storage& storage, socklen_t length,
                                                 const std::string& where, const char* giveWhat, StreamCoding coding);
    void Start(int readFd, int writeFd);
    void DrainOutput();
    void Accept();
    void ReadAvailable();
    long ReadSome(char* buffer, std::size_t size);
    long WriteSome(const char* bytes, std::size_t size);
    void Close();

    Transport transport_;
    StreamCoding coding_;
    std::unique_ptr<Telnet> telnet_;
    int listenFd_ = -1;
    int readFd_ = -1;
    int writeFd_ = -1;
    bool connected_ = false;
    // The far side hung up; what it sent before is still read, without poll().
    bool hangupSeen_ = false;
    // The last write found no room; the next is tried once poll() says so.
    bool writeBlocked_ = false;
    std::string input_;
    std::size_t inputHead_ = 0;
    std::string output_;
    // Waits at the end until the far side has taken the output.
    std::unique_ptr<OutputDrain> drain_;
    // What AddPollFds asked for, for ServicePollFds.
    int polledListen_ = -1, polledRead_ = -1, polledWrite_ = -1;
};

// Gives a terminal on stdin back the modes it had before the stdio line.
// Safe to call more than once; also run at exit.
void RestoreTerminal();

}  // namespace host
