// A board's league.conf: "name = value" lines (platform/configfile.h) naming
// the league, this board, its coordinator, the mailer's directories and the
// keys. The door reads it only for `directory`, where it records visits;
// tbqleague reads all of it; tbqhost finds the league bulletin through it.
// Paths that are not absolute are taken from the file's own directory, since
// the door reads it from a node's directory and systemd from /.
#pragma once

#include <string>
#include <vector>

struct LeagueMember {
    std::string address, publicKey;
    int line = 0;
};

struct LeagueConfig {
    std::string path;  // of the file itself, for messages
    std::string league, board, address, coordinator;
    std::string outbound, inbound, key, directory, log;
    std::string coordinatorKey;
    std::vector<LeagueMember> members;  // the coordinator's `member = ADDRESS PUBLICKEY` lines
};

// Throws std::invalid_argument ("FILE:LINE: ...") for an unknown setting, a
// missing one, or a league id that is not 1 to 8 letters and digits, and
// std::runtime_error when the file cannot be read. `member` is the one name
// that may be given more than once.
LeagueConfig ReadLeagueConfig(const std::string& path);

// The files in the door directory.
inline constexpr char kLeagueVariable[] = "TBQ_LEAGUE";  // the door's league.conf
inline constexpr char kLeagueResultsFile[] = "tbqleague.results";
inline constexpr char kLeagueBulletinPlain[] = "TBQLEAGUE.BBS";
inline constexpr char kLeagueBulletinColour[] = "TBQLEAGUE.CLR";

std::string LeagueFile(const LeagueConfig& config, const char* name);
