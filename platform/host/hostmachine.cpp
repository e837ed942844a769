#include "platform/host/hostmachine.h"

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/boardname.h"
#include "platform/comwiring.h"
#include "platform/host/boardname.h"
#include "platform/host/connection.h"
#include "platform/host/consoleserver.h"
#include "platform/host/consolesocket.h"
#include "platform/host/lineconfig.h"
#include "platform/host/onoff.h"
#include "platform/host/sysoplog.h"
#include "platform/host/terminal.h"
#include "platform/pc/comports.h"
#include "platform/pc/machine.h"

namespace {

// A stop from outside (the sysop's kill, Ctrl-C on the host's console): the
// visit ends at the next platform call and the exit procedures run.
constexpr int kStoppedExitCode = 1;

void OnStopSignal(int) { pc::RequestStop(kStoppedExitCode); }

// Whether a COM port has a line; read by the hang-up signal's handler.
volatile sig_atomic_t haveLines = 0;

// What BBS software sends when the caller drops: the lines lower DCD, and
// the door's own carrier watch ends the visit. Without a line the caller is
// at the terminal that hung up, and the visit ends as with a lost carrier.
void OnHangupSignal(int) {
    if (haveLines)
        pc::RequestHangup();
    else
        pc::RequestStop(0);
}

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
    std::string_view rest = text;
    auto number = [&rest](unsigned& value) {
        auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        if (error != std::errc{} || value > 255) return false;
        rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
        return true;
    };
    unsigned major = 0, minor = 0;
    bool readable = number(major) &&
                    (rest.empty() || (rest.starts_with('.') && (rest.remove_prefix(1), number(minor)) && rest.empty()));
    if (!readable) throw std::invalid_argument(std::string("TBQ_DOS_VERSION: not a DOS version such as 3.30: ") + text);
    settings.dosVersion = static_cast<std::uint16_t>(major | minor << 8);
}

// TBQ_UART1=16450 and the like: the kind of UART on each COM port
// (16550A unless said otherwise); TBQ_PACED=1 (or yes, true, on) runs the
// lines at the programmed rate.
pc::ComPortSettings ReadComPortSettings() {
    pc::ComPortSettings settings;
    struct Name {
        const char* text;
        pc::UartKind kind;
    };
    static const Name names[] = {{"8250", pc::UartKind::U8250},
                                 {"16450", pc::UartKind::U16450},
                                 {"16550", pc::UartKind::U16550},
                                 {"16550A", pc::UartKind::U16550A}};
    for (int port = 1; port <= kComPortCount; ++port) {
        const char* text = Env("TBQ_UART" + std::to_string(port));
        if (!text) continue;
        bool known = false;
        for (const Name& n : names)
            if (std::string(text) == n.text) settings.kinds[port - 1] = n.kind, known = true;
        if (!known) throw std::invalid_argument("TBQ_UART" + std::to_string(port) + ": no such UART: " + text);
    }
    settings.pacedLines = host::OnOffFromEnvironment("TBQ_PACED");
    return settings;
}

std::unique_ptr<pc::Line> lines[kComPortCount];

// The far side of each COM port's cable. True when one of them is the
// process's stdin and stdout, which then cannot be the operator's screen.
bool AttachLines() {
    bool onStdio = false;
    for (int port = 1; port <= kComPortCount; ++port) {
        host::LineConfig config;
        lines[port - 1] = host::MakeLineFromEnvironment(port, config);
        onStdio |= config.kind == host::LineKind::Stdio;
        pc::AttachLine(port, lines[port - 1].get());
        if (lines[port - 1]) haveLines = 1;
    }
    return onStdio;
}

// The operator's screen: the controlling terminal when the door has one on
// stdin and stdout, unless TBQ_HEADLESS is on. True when it started; a
// sysop who did not ask for no screen hears why there is none.
bool StartTerminal() {
    if (host::OnOffFromEnvironment("TBQ_HEADLESS")) return false;
    if (TerminalStart(STDIN_FILENO, STDOUT_FILENO)) return true;
    host::TellSysopOnStderr(
        "stdin and stdout are no terminal that can show the screen: running headless "
        "(TBQ_HEADLESS=1 runs so without this note)");
    return false;
}

// Stderr is the caller's line when it is open on the same file as stdin or
// stdout and a COM port's caller is there (a BBS that runs doors on a pty).
bool StderrIsCallersLine() {
    bool onStdio = false;
    for (int port = 1; port <= kComPortCount; ++port)
        if (const char* value = Env("TBQ_COM" + std::to_string(port)))
            onStdio |= std::string_view(value).starts_with("stdio");
    return onStdio && (host::SameFile(STDERR_FILENO, STDOUT_FILENO) || host::SameFile(STDERR_FILENO, STDIN_FILENO));
}

// The console socket, where tbqwatch shows the screen and types keys:
// TBQ_CONSOLE names it, "none" turns it off; by default it is in the door's
// directory. A socket that cannot be made is no reason to turn a caller
// away: the sysop is told why, and the door plays without one.
void StartConsole() {
    const char* setting = Env("TBQ_CONSOLE");
    std::string path = setting ? setting : console::kDefaultSocketFile;
    if (path == "none") return;
    std::string error;
    if (!ConsoleServerStart(path, error)) host::LogForSysop("TBQ_CONSOLE: " + error + "; no console socket");
}

pc::Settings ReadSettings(int argc, char** argv) {
    pc::Settings settings;
    for (int i = 1; i < argc; ++i) settings.params.emplace_back(argv[i]);
    ReadDrives(settings);
    ReadDosVersion(settings);
    if (const char* board = Env(kBoardVariable))
        settings.environment[kBoardVariable] = host::BoardName(kBoardVariable, board);
    settings.graphicsAdapter = !host::OnOffFromEnvironment("TBQ_TEXT_ADAPTER");
    settings.sysopLog = host::LogForSysop;
    settings.comPorts = ReadComPortSettings();
    return settings;
}

}  // namespace

bool StartHost(int argc, char** argv) {
    host::SetSysopLogProgram("tbquombl");
    host::SetSysopLogStderr(!StderrIsCallersLine());
    try {
        pc::Reset(ReadSettings(argc, argv));
        InstallSignals();
        // The operator's screen is where the sysop looks then, not stderr.
        if (!AttachLines() && StartTerminal()) host::SetSysopLogStderr(false);
        StartConsole();
    } catch (const std::exception& error) {
        host::LogForSysop(error.what());
        StopHost();
        return false;
    }
    return true;
}

void StopHost() {
    ConsoleServerStop();
    TerminalStop();
    for (int port = 1; port <= kComPortCount; ++port) {
        pc::AttachLine(port, nullptr);
        lines[port - 1].reset();
    }
    host::RestoreTerminal();
}
