// WWIV: its chains (WWIV's online programs), one per exec mode. WWIV runs a
// chain's command line through /bin/bash -c, so every path is quoted for
// bash and the door's own arguments (the backslash of D:\) stay inside the
// wrapper. %N is the node; %E, %R and %D are DOOR32.SYS, DOOR.SYS and
// DORINFO1.DEF; %H the caller's socket; %Z the port or Unix socket path of
// a SOCK_PORT or SOCK_UNIX chain.
#include "tools/host/setupconfig.h"

namespace {

struct WwivChain {
    const char* description;
    const char* execMode;   // as wwivconfig names it
    const char* arguments;  // after the wrapper
};

const WwivChain kChains[] = {
    {"Quombledash Trivia", "none (the caller's socket)", "%N %E"},
    {"Quombledash Trivia (stdio)", "STDIO", "%N %E"},
    {"Quombledash Trivia (DOOR.SYS)", "none (the caller's socket)", "%N --socket %H %R"},
    {"Quombledash Trivia (stdio, DOOR.SYS)", "STDIO", "%N %R"},
    {"Quombledash Trivia (DORINFO1.DEF)", "none (the caller's socket)", "%N --socket %H %D"},
    {"Quombledash Trivia (stdio, DORINFO1.DEF)", "STDIO", "%N %D"},
    {"Quombledash Trivia (port)", "SOCK_PORT", "%N --connect %Z %R"},
    {"Quombledash Trivia (Unix socket)", "SOCK_UNIX", "%N --connect unix:%Z %R"},
};

}  // namespace

SetupOutput WwivSetup(const SetupPlace& place) {
    std::string chains =
        "In wwivconfig, Chains, add one (the first is the usual one), with the\n"
        "command line exactly as below (WWIV runs it with /bin/bash -c):\n";
    for (const WwivChain& chain : kChains)
        chains += std::string("\n  Description  ") + chain.description + "\n  Exec mode    " + chain.execMode +
                  "\n  Command      " + ShellQuoted(place.dir + "/" + kDoorWrapper) + " " + chain.arguments + "\n";
    SetupOutput output;
    output.files = {DoorWrapper(place)};
    output.shown = chains;
    return output;
}
