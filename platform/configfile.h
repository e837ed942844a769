// The settings files of the tools (tbqhost.conf, league.conf): lines of
// "name = value", "#" comments and blank lines:
//
//     listen = 0.0.0.0:23
//     nodes = 8
//     door-arguments = /D15
//     utf8 = no
//
// The file only splits lines; each program gives the names their meaning
// (tbqhost's are its long options without their dashes, so an option and
// its setting in the file cannot drift apart).
#pragma once

#include <string>
#include <vector>

struct ConfigSetting {
    std::string name, value;
    int line = 0;  // counted from 1, for messages
};

// Throws std::invalid_argument ("FILE:LINE: ...") for a line without "=" or
// a name given twice (other than the repeatable ones, lists like the
// league's members), and std::runtime_error when the file cannot be read.
std::vector<ConfigSetting> ParseConfigText(const std::string& text, const std::string& path,
                                           const std::vector<std::string>& repeatable = {});
std::vector<ConfigSetting> ReadConfigFile(const std::string& path, const std::vector<std::string>& repeatable = {});
