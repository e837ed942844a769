/*
 * Turns a league configuration file into a checked LeagueConfig. ReadConfigFile supplies the name
 * and value pairs, kSettings maps a name to the field it fills, and `member` lines are gathered
 * separately into a list. Checks on the whole follow once the last line is read, so settings may
 * stand in any order. A bad line or a missing value ends the read with an exception, and no
 * half-filled result is returned.
 */
#include "platform/leagueconfig.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "platform/configfile.h"

namespace {

struct Setting {
    const char* name;
    std::string LeagueConfig::*value;
    bool path;
};

// A new setting needs a field and a row here; to make it compulsory, add its name to the list in
// ReadLeagueConfig too.
constexpr Setting kSettings[] = {
    {"league", &LeagueConfig::league, false},    {"board", &LeagueConfig::board, false},
    {"address", &LeagueConfig::address, false},  {"coordinator", &LeagueConfig::coordinator, false},
    {"outbound", &LeagueConfig::outbound, true}, {"inbound", &LeagueConfig::inbound, true},
    {"key", &LeagueConfig::key, true},           {"directory", &LeagueConfig::directory, true},
    {"log", &LeagueConfig::log, true},           {"coordinator-key", &LeagueConfig::coordinatorKey, false},
};

// Absolute, so that the mailer's .flo lines name the files wherever it runs.
std::string FromFileDirectory(const std::string& file, const std::string& path) {
    // An empty path stays empty; joined to the file's directory it would pass the check for
    // missing settings.
    if (path.empty() || path[0] == '/') return path;
    return (std::filesystem::absolute(file).parent_path() / path).lexically_normal();
}

bool LeagueId(const std::string& id) {
    if (id.empty() || id.size() > 8) return false;
    for (char c : id)
        if (!(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9')) return false;
    return true;
}

}  // namespace

LeagueConfig ReadLeagueConfig(const std::string& path) {
    LeagueConfig config;
    config.path = path;
    for (const ConfigSetting& setting : ReadConfigFile(path, {"member"})) {
        auto fail = [&](const std::string& what) {
            throw std::invalid_argument(path + ":" + std::to_string(setting.line) + ": " + what);
        };
        if (setting.name == "member") {
            std::istringstream words(setting.value);
            LeagueMember member;
            std::string extra;
            // Exactly two words pass: the read into extra has to fail, so a third word is an
            // error.
            if (!(words >> member.address >> member.publicKey) || words >> extra)
                fail("not member = ADDRESS PUBLICKEY: " + setting.value);
            member.line = setting.line;
            config.members.push_back(member);
            continue;
        }
        const Setting* known = nullptr;
        for (const Setting& candidate : kSettings)
            if (setting.name == candidate.name) known = &candidate;
        // fail throws, so known is not null below.
        if (!known) fail("no such setting: " + setting.name);
        config.*known->value = known->path ? FromFileDirectory(path, setting.value) : setting.value;
    }
    for (const char* needed : {"league", "board", "address", "coordinator", "directory"}) {
        for (const Setting& setting : kSettings)
            if (std::string(setting.name) == needed && (config.*setting.value).empty())
                throw std::invalid_argument(path + ": no " + needed + " = ... line");
    }
    if (!LeagueId(config.league))
        throw std::invalid_argument(path + ": league " + config.league + " is not 1 to 8 letters and digits");
    // Waits until directory is known to be set, since the default log goes there.
    if (config.log.empty()) config.log = LeagueFile(config, "tbqleague.log");
    return config;
}

std::string LeagueFile(const LeagueConfig& config, const char* name) { return config.directory + "/" + name; }
