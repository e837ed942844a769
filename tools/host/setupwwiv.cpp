// WWIV: its chains (WWIV's online programs), one per exec mode. WWIV runs a
// chain's command line through /bin/bash -c, so every path is quoted for
// bash and the door's own arguments (the backslash of D:\) stay inside the
// wrapper. %N is the node; %E, %R and %D are DOOR32.SYS, DOOR.SYS and
// DORINFO1.DEF; %H the caller's socket; %Z the port or Unix socket path of
// a SOCK_PORT or SOCK_UNIX chain.
#include "tools/host/setupconfig.h"

namespace {

struct WwivChain {
    const char* description;  // WWIV's list of chains shows 27 characters
    const char* execMode;     // as wwivconfig names it
    const char* arguments;    // after the wrapper
};

const WwivChain kChains[] = {
    {"Quombledash Trivia", "none (the caller's socket)", "%N %E"},
    {"Quombledash Trivia stdio", "STDIO", "%N %E"},
    {"Quombledash DOOR.SYS", "none (the caller's socket)", "%N --socket %H %R"},
    {"Quombledash stdio DOOR.SYS", "STDIO", "%N %R"},
    {"Quombledash DORINFO1.DEF", "none (the caller's socket)", "%N --socket %H %D"},
    {"Quombledash stdio DORINFO1", "STDIO", "%N %D"},
    {"Quombledash port DOOR.SYS", "SOCK_PORT", "%N --connect %Z %R"},
    {"Quombledash Unix DOOR.SYS", "SOCK_UNIX", "%N --connect unix:%Z %R"},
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
