/*
 * Builds the text of the door's wrapper script from the setup's paths, quoting each one for the
 * shell, and supplies the JSON quoting for configuration text.
 */
#include "tools/host/setupconfig.h"

#include <cstdio>

std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and reopens it: it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string JsonQuoted(const std::string& text) {
    std::string quoted = "\"";
    // Unsigned, so that bytes from 0x80 up don't compare as negative and fall under 0x20; they
    // pass through unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            quoted += escape;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "\"";
}

SetupFile DoorWrapper(const SetupPlace& place) {
    std::string text =
        "#!/bin/sh\n"
        "# Written by tbqlaunch --setup: the Quombledash Trivia door for a BBS that\n"
        "# sets no environment for a door or keeps its command lines short.\n"
        "# usage: tbqdoor.sh NODE [TBQLAUNCH-OPTION...] DROPFILE [DOOR-ARGUMENT...]\n"
        "TBQ_DRIVE_D=" +
        ShellQuoted(place.dir) + "\nTBQ_LOG=" + ShellQuoted(place.dir + "/tbquombl.log") +
        "\nexport TBQ_DRIVE_D TBQ_LOG\n";
    if (!place.board.empty()) text += "TBQ_BOARD=" + ShellQuoted(place.board) + "\nexport TBQ_BOARD\n";
    // The shift leaves only options, drop file and door arguments in "$@". The quoted path and
    // "$node" touch, so the shell joins them into one word: node 3 gives DIR/node3. With exec the
    // launcher replaces the shell, and its exit code reaches the BBS directly.
    text += "node=$1\nshift\nexec " + ShellQuoted(place.launcher) + " --dir " + ShellQuoted(place.dir + "/node") +
            "\"$node\" \"$@\" /P 'D:\\TBQUOMBL'\n";
    return {kDoorWrapper, text, true};
}
