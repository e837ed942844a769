#include "platform/host/hostmachine.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host/terminal.h"
#include "platform/pc/machine.h"

namespace {

// A stop from outside (the sysop's kill, Ctrl-C on the host's console): the
// visit ends at the next platform call and the exit procedures run.
constexpr int kStoppedExitCode = 1;

void OnStopSignal(int) { pc::RequestStop(kStoppedExitCode); }
// What BBS software sends when the caller drops: the lines lower DCD, and
// the door's own carrier watch ends the visit.
void OnHangupSignal(int) { pc::RequestHangup(); }

void InstallSignals() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a signal wakes the machine's poll()
    action.sa_handler = OnStopSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    action.sa_handler = OnHangupSignal;
    sigaction(SIGHUP, &action, nullptr);
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
}

const char* Env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value && *value ? value : nullptr;
}

// TBQ_DRIVE_C=/srv/bbs and the like: the DOS drive letters the door may name.
void ReadDrives(pc::Settings& settings) {
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (const char* dir = Env(std::string("TBQ_DRIVE_") + letter)) settings.drives[letter] = dir;
}

// TBQ_DOS_VERSION=3.30: the version that function 30h reports (below 3,
// files are opened without sharing modes).
void ReadDosVersion(pc::Settings& settings) {
    const char* text = Env("TBQ_DOS_VERSION");
    if (!text) return;
    unsigned major = 0, minor = 0;
    if (std::sscanf(text, "%u.%u", &major, &minor) >= 1 && major < 256 && minor < 256)
        settings.dosVersion = static_cast<std::uint16_t>(major | minor << 8);
}

// The operator's screen: the controlling terminal when the door has one on
// stdin and stdout, unless TBQ_HEADLESS is set.
void StartTerminal() {
    if (Env("TBQ_HEADLESS")) return;
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) TerminalStart(STDIN_FILENO, STDOUT_FILENO);
}

}  // namespace

void StartHost(int argc, char** argv) {
    pc::Settings settings;
    for (int i = 1; i < argc; ++i) settings.params.emplace_back(argv[i]);
    ReadDrives(settings);
    ReadDosVersion(settings);
    pc::Reset(settings);
    InstallSignals();
    StartTerminal();
}

void StopHost() { TerminalStop(); }
