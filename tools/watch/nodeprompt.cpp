#include "tools/watch/nodeprompt.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "tools/common/keysequences.h"

namespace {

constexpr unsigned char kCtrlC = 3, kCtrlD = 4, kBackspace = 8, kDelete = 127;
constexpr std::size_t kMostDigits = 6;

volatile sig_atomic_t stopped = 0;

void OnStop(int) { stopped = 1; }

// Keys one at a time, no echo and no signal from Ctrl-C; the modes and the
// signals' handlers as they were once it ends. A stop signal interrupts
// the read (no SA_RESTART).
struct PromptTerminal {
    explicit PromptTerminal(int fd) : fd(fd) {
        tcgetattr(fd, &saved);
        termios keys = saved;
        keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &keys);
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = OnStop;
        for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &handlers[i]);
    }
    ~PromptTerminal() {
        tcsetattr(fd, TCSANOW, &saved);
        for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &handlers[i], nullptr);
    }

    static constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
    int fd;
    termios saved{};
    struct sigaction handlers[std::size(kSignals)]{};
};

void Show(int fd, const char* text, std::size_t size) {
    while (size > 0) {
        ssize_t put = write(fd, text, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        text += put;
        size -= static_cast<std::size_t>(put);
    }
}

}  // namespace

bool ReadNodeNumber(int inFd, int outFd, std::string& digits) {
    PromptTerminal terminal(inFd);
    KeySequences sequences;
    digits.clear();
    stopped = 0;
    while (!stopped) {
        unsigned char key;
        ssize_t got = read(inFd, &key, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (sequences.Skips(key, KeySequences::Clock::now())) continue;
        if (key == '\r' || key == '\n') {
            Show(outFd, "\r\n", 2);
            return true;
        }
        if (key == kCtrlC || key == kCtrlD) break;
        if ((key == kBackspace || key == kDelete) && !digits.empty()) {
            digits.pop_back();
            Show(outFd, "\b \b", 3);
        } else if (key >= '0' && key <= '9' && digits.size() < kMostDigits) {
            digits += static_cast<char>(key);
            Show(outFd, reinterpret_cast<const char*>(&key), 1);
        }
    }
    Show(outFd, "\r\n", 2);
    return false;
}
