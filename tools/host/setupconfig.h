// What `tbqlaunch --setup` writes for one BBS package: the files of the
// door's directory that the package reads or runs, and the text the sysop
// pastes into the package's own configuration (printed, and saved too).
#pragma once

#include <string>
#include <vector>

// The install and the door's directory, all absolute.
struct SetupPlace {
    std::string dir;       // the door's directory: node1/ ..., the shared bulletin (drive D:)
    std::string launcher;  // this tbqlaunch
    int nodes = 4;
    std::string board;  // the board's name for the door (TBQ_BOARD); empty for none
};

struct SetupFile {
    std::string name;  // in the door's directory
    std::string text;
    bool program = false;  // made executable
};

struct SetupOutput {
    std::vector<SetupFile> files;
    std::string shown;  // printed, and saved as setup-BBS.txt
};

// The packages, one table each.
SetupOutput EnigmaSetup(const SetupPlace& place);
SetupOutput SynchronetSetup(const SetupPlace& place);
SetupOutput MysticSetup(const SetupPlace& place);
SetupOutput WwivSetup(const SetupPlace& place);

// The wrapper for packages that set no environment for a door (Synchronet,
// Mystic) or that run it through a shell (WWIV): `tbqdoor.sh NODE
// [TBQLAUNCH-OPTION...] DROPFILE [DOOR-ARGUMENT...]`, the door's settings
// and its bulletin argument inside, so the package's line stays short and
// needs no quoting but the path.
inline constexpr const char* kDoorWrapper = "tbqdoor.sh";
SetupFile DoorWrapper(const SetupPlace& place);

// text in single quotes for sh and bash -c.
std::string ShellQuoted(const std::string& text);
// text as a JSON (and Hjson) string.
std::string JsonQuoted(const std::string& text);
