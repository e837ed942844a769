// The host's small user file: one caller per line, "name,level,minutes",
// a line "*,level,minutes" for everyone else, "#" comments. Names match
// regardless of ASCII case. The host has no passwords: it is a stand-in for
// a BBS on the sysop's own machine, not a BBS.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct UserRecord {
    std::int16_t securityLevel = 10;
    std::int16_t minutes = 30;
};

struct UserTable {
    UserRecord defaults{};
    std::vector<std::pair<std::string, UserRecord>> users;
};

// Throws std::invalid_argument naming the line that cannot be read.
UserTable ParseUsers(std::string_view text);
// The table of the file at path; the defaults alone when there is no file.
// Throws std::invalid_argument with the path when the file is wrong, and
// std::runtime_error when it cannot be read.
UserTable ReadUsers(const std::string& path);
UserRecord LookUpUser(const UserTable& table, std::string_view name);
