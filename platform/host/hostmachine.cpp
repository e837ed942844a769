#include "platform/host/hostmachine.h"

#include <signal.h>

#include <cstdlib>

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

}  // namespace

void StartHost(int argc, char** argv) {
    pc::Settings settings;
    for (int i = 1; i < argc; ++i) settings.params.emplace_back(argv[i]);
    pc::Reset(settings);
    InstallSignals();
}

void StopHost() {}
