#include "tools/watch/watchclient.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/consoleprotocol.h"
#include "platform/host/terminal.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "platform/pc/screen.h"

namespace {

// A handler may interrupt any instruction, so it only stores to this flag; the loop in Watch does
// the rest.
volatile sig_atomic_t stopSignal = 0;

void OnStopSignal(int) { stopSignal = 1; }

void InstallSignals() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnStopSignal;  // no SA_RESTART: the signal ends the machine's wait
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
}

struct WatchClient : pc::Component {
    explicit WatchClient(int fd) : fd(fd) {}

    void Advance(std::int64_t) override {
        while (!ended && pc::KeyWaiting()) {
            std::uint8_t ascii = pc::TakeKeyByte();
            if (ascii == kDetachKey) {
                Finish(WatchEnd::Detached);
                return;
            }
            // An extended key is a 0 and its scan code, as the BIOS gives it.
            std::uint8_t scan = ascii == 0 ? pc::TakeKeyByte() : 0;
            console::AppendKey(out, ascii, scan);
        }
        Flush();
    }

    void AddPollFds(std::vector<pollfd>& fds) override {
        // poll skips an entry whose fd is -1. POLLOUT is asked for only while bytes are queued,
        // since a writable socket would otherwise end each wait at once.
        fds.push_back({ended ? -1 : fd, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0});
    }

    void ServicePollFds(const pollfd* fds) override {
        if (fds[0].revents & POLLOUT) Flush();
        // A hangup also goes through Read, so bytes still buffered are drawn before recv returns 0
        // and ends the session.
        if (!ended && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) Read();
    }

    void Read() {
        char bytes[16384];
        ssize_t got = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (got <= 0) {
            Finish(WatchEnd::DoorEnded);
            return;
        }
        reader.Feed(std::string_view(bytes, static_cast<std::size_t>(got)));
        console::Type type;
        std::string payload;
        // One read may hold several messages or part of one, so this drains what is complete.
        while (!ended && reader.Next(type, payload)) {
            if (type == console::kInfo) continue;  // the status row shows the caller
            if (!console::ApplyToScreen(pc::machine.screen, type, payload)) Finish(WatchEnd::Broken);
        }
    }

    void Flush() {
        while (!ended && !out.empty()) {
            ssize_t sent = send(fd, out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) Finish(WatchEnd::DoorEnded);
                return;
            }
            // A send may be partial: with 10 bytes queued and 4 sent, the last 6 stay for the next
            // pass.
            out.erase(0, static_cast<std::size_t>(sent));
        }
    }

    void Finish(WatchEnd how) {
        ended = true;
        end = how;
    }

    int fd;
    console::MessageReader reader;
    std::string out;
    bool ended = false;
    WatchEnd end = WatchEnd::Detached;
};

}  // namespace

bool Watch(int fd, WatchEnd& end, std::string& error) {
    pc::Reset(pc::Settings{});
    InstallSignals();
    if (!TerminalStart(STDIN_FILENO, STDOUT_FILENO, CursorAtStop::BelowScreen)) {
        error = "the door's screen needs a terminal (stdin and stdout, and TERM naming it)";
        return false;
    }
    WatchClient client(fd);
    pc::AddComponent(&client);
    while (!client.ended && !stopSignal) pc::WaitForEvents(pc::kNever);
    pc::RemoveComponent(&client);
    TerminalStop();
    end = stopSignal ? WatchEnd::Stopped : client.end;
    return true;
}
