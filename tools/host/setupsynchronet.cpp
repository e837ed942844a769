// Synchronet: its install-xtrn.ini, so that `jsexec install-xtrn DIR` adds
// the door (it asks before each entry), and the same values as SCFG names
// them. Synchronet cuts a command line at 100 characters without a word
// and sets no environment for a program, so each entry runs the door's
// wrapper by a relative path from the door's directory, whatever the
// install path.
#include <algorithm>
#include <stdexcept>

#include "tools/host/setupconfig.h"

namespace {

constexpr std::size_t kMaxCommandLine = 100;  // LEN_CMD and LEN_DIR in Synchronet
constexpr unsigned kNative = 0x4000, kMultiUser = 0x0001, kStdio = 0x0004;

struct SynchronetEntry {
    const char* code;
    const char* name;
    bool stdio;        // I/O on a pty, else the socket
    int dropFileType;  // Synchronet's XTRN_* drop-file type
    const char* dropFileName;
    const char* arguments;  // %# the node, %n its directory, %H the socket
};

const SynchronetEntry kEntries[] = {
    {"TBQ", "Quombledash (socket, DOOR32.SYS)", false, 12, "DOOR32.SYS", "%# %ndoor32.sys"},
    {"TBQIO", "Quombledash (stdio, DOOR32.SYS)", true, 12, "DOOR32.SYS", "%# %ndoor32.sys"},
    {"TBQD", "Quombledash (socket, DOOR.SYS)", false, 3, "DOOR.SYS", "%# --socket %H %ndoor.sys"},
    {"TBQDIO", "Quombledash (stdio, DOOR.SYS)", true, 3, "DOOR.SYS", "%# %ndoor.sys"},
    {"TBQR", "Quombledash (socket, DORINFO1.DEF)", false, 10, "DORINFO1.DEF", "%# --socket %H %ndorinfo1.def"},
    {"TBQRIO", "Quombledash (stdio, DORINFO1.DEF)", true, 10, "DORINFO1.DEF", "%# %ndorinfo1.def"},
};

std::string Hex(unsigned value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 15];
    return "0x" + text;
}

std::string Column(std::string text, std::size_t width) {
    text.resize(std::max(width, text.size() + 1), ' ');
    return text;
}

std::string CommandLine(const SynchronetEntry& entry) {
    return std::string("./") + kDoorWrapper + " " + entry.arguments;
}

}  // namespace

SetupOutput SynchronetSetup(const SetupPlace& place) {
    if (place.dir.size() > kMaxCommandLine)
        throw std::invalid_argument("Synchronet takes a start-up directory of at most 100 characters: " + place.dir);
    std::string ini = "; Written by tbqlaunch --setup synchronet: `jsexec install-xtrn " + place.dir +
                      "`\n"
                      "; adds these to Synchronet's External Programs (it asks before each one;\n"
                      "; the first is the usual one).\n"
                      "Name = Quombledash Trivia\n"
                      "Desc = A multiple-choice trivia quiz with a shared top ten\n"
                      "Cats = Games\n";
    std::string scfg =
        "Or by hand, in SCFG: External Programs, Online Programs (Doors), a\n"
        "section, add one or more (the first is the usual one):\n\n"
        "  Internal Code  I/O Method  Drop File     Command Line\n";
    for (const SynchronetEntry& entry : kEntries) {
        const unsigned settings = kNative | kMultiUser | (entry.stdio ? kStdio : 0);
        ini += std::string("\n[prog:") + entry.code + "]\nname = " + entry.name + "\ncmd = " + CommandLine(entry) +
               "\nsettings = " + Hex(settings) + "\ntype = " + std::to_string(entry.dropFileType) +
               "\nstartup_dir = " + place.dir + "\n";
        scfg += "  " + Column(entry.code, 15) + Column(entry.stdio ? "Standard" : "Socket", 12) +
                Column(entry.dropFileName, 14) + CommandLine(entry) + "\n";
    }
    scfg += "\neach named as in install-xtrn.ini below, with Start-up Directory\n" + place.dir +
            ", Native Executable/Script Yes, Multiple Concurrent Users Yes,\n"
            "the drop file in the node directory.\n";
    SetupOutput output;
    output.files = {DoorWrapper(place), {"install-xtrn.ini", ini}};
    output.shown = "Add the door to Synchronet with `jsexec install-xtrn " + place.dir +
                   "`\n(in Synchronet's exec directory; it asks before each entry and for the\n"
                   "section).\n\n" +
                   scfg + "\n" + place.dir + "/install-xtrn.ini:\n\n" + ini;
    return output;
}
