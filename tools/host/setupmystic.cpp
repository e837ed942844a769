// Mystic: a menu command that runs a DOOR32.SYS door (D3). Mystic passes the
// caller's socket in DOOR32.SYS and sets no environment for a door, so the
// command runs the door's wrapper; %N is the node, %P the node's
// drop-file directory.
#include "tools/host/setupconfig.h"

SetupOutput MysticSetup(const SetupPlace& place) {
    const std::string data = place.dir + "/" + kDoorWrapper + " %N %P/door32.sys";
    SetupOutput output;
    output.files = {DoorWrapper(place)};
    output.shown =
        "In Mystic's menu editor, add a menu command (a hot key or command of\n"
        "your choice):\n\n"
        "  Command  D3 (Exec DOOR32 door)\n"
        "  Data     " +
        data + "\n";
    return output;
}
