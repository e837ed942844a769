// ENiGMA½: menu entries of its abracadabra module, one with io: stdio (a
// pty; DOOR32.SYS with handle -1, so the caller is on stdio) and one with
// io: socket (ENiGMA's server on {srvPort}, which the door connects to).
// ENiGMA replaces {node}, {dropFilePath} and {srvPort} in args only, and
// env is the door's whole environment.
#include "tools/host/setupconfig.h"

namespace {

struct EnigmaEntry {
    const char* command;  // typed at the doors menu
    const char* menu;
    const char* name;  // ENiGMA counts the nodes in a door by this
    const char* io;
    const char* connect;  // args before --dir
};

const EnigmaEntry kEntries[] = {
    {"TRIVIA", "doorQuombledash", "Quombledash", "stdio", ""},
    {"TRIVIASOCKET", "doorQuombledashSocket", "QuombledashSocket", "socket", "\"--connect\", \"{srvPort}\", "},
};

std::string MenuEntry(const EnigmaEntry& entry, const SetupPlace& place) {
    const std::string indent(20, ' ');
    std::string env = indent + "PATH: /usr/bin:/bin\n" + indent + "TBQ_DRIVE_D: " + JsonQuoted(place.dir) + "\n" +
                      indent + "TBQ_LOG: " + JsonQuoted(place.dir + "/tbquombl.log") + "\n";
    if (!place.board.empty()) env += indent + "TBQ_BOARD: " + JsonQuoted(place.board) + "\n";
    return std::string("        ") + entry.menu +
           ": {\n"
           "            desc: Quombledash Trivia\n"
           "            module: abracadabra\n"
           "            config: {\n"
           "                name: " +
           entry.name +
           "\n"
           "                dropFileType: DOOR32\n"
           "                cmd: " +
           JsonQuoted(place.launcher) + "\n                args: [ " + entry.connect + "\"--dir\", " +
           JsonQuoted(place.dir + "/node{node}") +
           ", \"{dropFilePath}\", \"/P\", \"D:\\\\TBQUOMBL\" ]\n"
           "                cwd: " +
           JsonQuoted(place.dir) + "\n                env: {\n" + env +
           "                }\n"
           "                encoding: cp437\n"
           "                nodeMax: " +
           std::to_string(place.nodes) + "\n                io: " + entry.io + "\n            }\n        }\n";
}

}  // namespace

SetupOutput EnigmaSetup(const SetupPlace& place) {
    std::string submit, menus;
    for (const EnigmaEntry& entry : kEntries) {
        submit += std::string("                {\n                    value: { command: \"") + entry.command +
                  "\" }\n                    action: @menu:" + entry.menu + "\n                }\n";
        menus += MenuEntry(entry, place);
    }
    SetupOutput output;
    output.files = {{"enigma-submit.hjson", submit}, {"enigma-menus.hjson", menus}};
    output.shown =
        "In ENiGMA's doors menu file (config/menus/*-doors.hjson), add to\n"
        "doorsMainMenu's submit (TRIVIA: io: stdio, the usual way; TRIVIASOCKET:\n"
        "io: socket):\n\n" +
        submit + "\nand beside doorsMainMenu, as menus of their own:\n\n" + menus;
    return output;
}
