// The real door as a process, for tests of what only a process shows.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/doorstart.h"
#include "platform/host/telnet.h"

// The real door, headless, with a remote caller on COM1: the test's end of
// a socket pair, telnet on. The caller reads what the door sends (decoded
// as a telnet client would) and answers each prompt as it comes.
class DoorProcess {
   public:
    // `environment` comes after the door's own TBQ_HEADLESS and TBQ_COM1;
    // without a TBQ_CONSOLE of its own the door has none. The program may be
    // one that starts the door in its place (tbqlaunch).
    DoorProcess(const std::string& dir, const std::vector<std::string>& params,
                const std::vector<std::string>& environment = {}, const char* program = TBQ_DOOR_BINARY) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
        caller_ = ends[0];
        DoorStart start;
        start.program = program;
        start.args = params;
        start.dir = dir;
        start.environment = {"TBQ_HEADLESS=1", "TBQ_COM1=socket:3,telnet"};
        start.socket = ends[1];
        start.output = dir + "/door.log";
        start.environment.insert(start.environment.end(), environment.begin(), environment.end());
        // No console socket unless a test asks for one: the fault tests time the door as it was.
        bool console = false;
        for (const std::string& entry : environment) console |= entry.starts_with("TBQ_CONSOLE=");
        if (!console) start.environment.push_back("TBQ_CONSOLE=none");
        try {
            door_ = StartDoor(start);
        } catch (...) {
            close(ends[0]);
            close(ends[1]);
            throw;
        }
        close(ends[1]);
    }
    ~DoorProcess() {
        if (door_.pid > 0) {
            kill(door_.pid, SIGKILL);
            Wait();
        }
        close(caller_);
    }
    DoorProcess(const DoorProcess&) = delete;
    DoorProcess& operator=(const DoorProcess&) = delete;

    // What the door has sent, as the caller's terminal gets it.
    const std::string& Text() const { return text_; }
    // Reads what is there (waiting up to the time given); false at the end
    // of the line.
    bool Read(int timeoutMs) {
        pollfd fd{caller_, POLLIN, 0};
        if (poll(&fd, 1, timeoutMs) <= 0) return true;
        char buffer[4096];
        ssize_t n = read(caller_, buffer, sizeof buffer);
        if (n <= 0) return false;
        std::string answers;
        telnet_.Receive(buffer, static_cast<std::size_t>(n), text_, answers);
        return true;
    }
    void Send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = send(caller_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Reads what is there and calls answer(n) once for each new prompt n
    // (0, 1, ...): the ANSI question, the questions, the ENTER after an
    // entry. False once the door has hung up.
    bool Step(const std::function<void(std::size_t)>& answer, int timeoutMs) {
        bool open = Read(timeoutMs);
        if (SaidSinceKey()) key_.clear();
        PressAgainIfUnheard();
        if (EndsInsideSequence()) return open;  // the prompt's colour is not all there yet
        for (std::size_t prompts = Prompts(); answered_ < prompts; ++answered_) answer(answered_);
        return open;
    }
    // Steps until the door hangs up (true) or the limit passes (false).
    bool Play(const std::function<void(std::size_t)>& answer, int limitSeconds = 60) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
        while (std::chrono::steady_clock::now() < end)
            if (!Step(answer, 50)) return true;
        return false;
    }
    // Prompt n gets keys[n]; prompts after the last key get nothing.
    std::function<void(std::size_t)> Keys(const std::string& keys) {
        return [this, keys](std::size_t n) {
            if (n < keys.size()) Press(keys[n]);
        };
    }
    // One key at a prompt, as a caller presses it.
    void Press(char key) {
        key_.assign(1, key);
        keyAt_ = std::chrono::steady_clock::now();
        textAtKey_ = text_.size();
        Send(key_);
    }
    bool PlayKeys(const std::string& keys, int limitSeconds = 60) { return Play(Keys(keys), limitSeconds); }
    std::size_t Answered() const { return answered_; }

    // The prompts the door has made so far (the answer's names the board).
    std::size_t Prompts() const {
        std::size_t n = 0;
        for (const char* prompt : {"[y/n] ", "<Q>uit to ", "Press your ENTER key to continue "}) {
            for (std::size_t at = text_.find(prompt); at != std::string::npos; at = text_.find(prompt, at + 1))
                n += prompt[0] != '<' || text_.find("]? ", at) < text_.find('\n', at);
        }
        return n;
    }
    void Signal(int number) { kill(door_.pid, number); }
    // The exit code, or 128 + the signal that ended the door.
    int Wait() {
        if (door_.pid > 0) code_ = ReapDoor(door_);
        return code_;
    }

   private:
    // Whether the door has said anything since the key, less its colour
    // changes: the reset that ends a coloured prompt may come after the
    // prompt's words (and so after the key) on a loaded machine, and is no
    // answer to the key.
    bool SaidSinceKey() const {
        for (std::size_t at = textAtKey_; at < text_.size(); ++at) {
            bool sequence = text_[at] == '\x1B' && at + 1 < text_.size() && text_[at + 1] == '[';
            if (!sequence) return text_[at] != '\x1B' || at + 1 < text_.size();  // an ESC last may begin one
            for (at += 2; at < text_.size() && (text_[at] < 0x40 || text_[at] > 0x7E); ++at) {
            }
        }
        return false;
    }
    // A colour change begun and not yet ended (the door's output comes in
    // pieces).
    bool EndsInsideSequence() const {
        std::size_t escape = text_.rfind('\x1B');
        if (escape == std::string::npos) return false;
        if (escape + 1 == text_.size()) return true;
        if (text_[escape + 1] != '[') return false;
        for (std::size_t at = escape + 2; at < text_.size(); ++at)
            if (text_[at] >= 0x40 && text_[at] <= 0x7E) return false;
        return true;
    }
    // The door empties its input once a prompt is out, as against type-ahead
    // on DOS; a key that comes back faster than that (a scripted caller on a
    // loaded machine) is gone, and the door says nothing. A person would
    // press it again, and so does the test's caller.
    void PressAgainIfUnheard() {
        if (key_.empty() || std::chrono::steady_clock::now() - keyAt_ < std::chrono::seconds(2)) return;
        keyAt_ = std::chrono::steady_clock::now();
        Send(key_);
    }

    int caller_ = -1;
    RunningDoor door_;
    int code_ = -1;
    std::size_t answered_ = 0;
    // The last key pressed while the door has said nothing since.
    std::string key_;
    std::chrono::steady_clock::time_point keyAt_;
    std::size_t textAtKey_ = 0;
    host::Telnet telnet_;
    std::string text_;
};
