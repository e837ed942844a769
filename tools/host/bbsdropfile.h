// The drop files that today's BBS packages write for a door: DOOR32.SYS
// (eleven lines, with the caller's socket handle), DOOR.SYS (the 52-line
// GAP format, with a COM port) and DORINFO1.DEF (DORINFOn.DEF for node n;
// the 13-line RBBS format, with a COM port). Read the way BBS packages really write them:
// CR LF or bare LF line ends, blanks around numbers, the emulation as a
// number or a word. Only the lines the door needs are looked at; the
// password and phone lines of DOOR.SYS are never read. Where a package is
// known to write a line otherwise than the format says, the line is read as
// that package means it (WWIV's DOOR32.SYS time left is in seconds).
#pragma once

#include <string>
#include <string_view>

enum class CommType { Local, Serial, Telnet };

struct BbsCaller {
    CommType comm = CommType::Local;
    int handle = -1;  // DOOR32.SYS: the comm or socket handle; -1 for none
    long baud = 0;
    std::string name;  // as written: the launcher cleans it
    long securityLevel = 0;
    long minutes = 0;
    bool ansi = false;
    long node = 0;      // the BBS's node; 0 when the file does not say
    std::string board;  // DORINFO: the BBS's name, code page 437 as written; empty elsewhere
};

// These throw std::invalid_argument naming the line that cannot be used.
BbsCaller ParseDoor32Sys(std::string_view text);
BbsCaller ParseDoorSys(std::string_view text);
BbsCaller ParseDorInfo(std::string_view text);

// The file at path, or the one in its directory whose name differs only in
// case (BBS packages write DOOR32.SYS or door32.sys); DOOR.SYS and
// DORINFOn.DEF by their names, DOOR32.SYS otherwise. Throws std::runtime_error when it cannot be read and
// std::invalid_argument when it cannot be used, both naming the file.
BbsCaller ReadBbsDropFile(const std::string& path);
