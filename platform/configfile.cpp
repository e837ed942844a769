/*
 * Turns settings text into a list of name, value and line number, in the order of the file.
 * ReadConfigFile() only fetches the text; the checks are in ParseConfigText(), which stops at the
 * first bad line.
 */
#include "platform/configfile.h"

#include <algorithm>

#include "platform/safefile.h"

#include <sstream>
#include <stdexcept>

namespace {

constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

// Spaces and tabs go from both ends, and the carriage return that a CR LF file leaves on each
// line.
std::string Trim(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") + 1 - first);
}

}  // namespace

std::vector<ConfigSetting> ParseConfigText(const std::string& text, const std::string& path,
                                           const std::vector<std::string>& repeatable) {
    std::vector<ConfigSetting> settings;
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        // Only the first = splits, so "a = b=c" gives the name "a" and the value "b=c". An empty
        // value is accepted, an empty name is not.
        std::size_t equals = line.find('=');
        auto fail = [&](const std::string& what) {
            throw std::invalid_argument(path + ":" + std::to_string(number) + ": " + what);
        };
        if (equals == std::string::npos) fail("not name = value: " + line);
        ConfigSetting setting{Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)), number};
        if (setting.name.empty()) fail("no name before =");
        // A repeatable name skips the duplicate check, and each of its lines becomes an entry of
        // its own.
        bool once = std::find(repeatable.begin(), repeatable.end(), setting.name) == repeatable.end();
        for (const ConfigSetting& earlier : settings)
            if (once && earlier.name == setting.name)
                fail(setting.name + " is set already on line " + std::to_string(earlier.line));
        settings.push_back(setting);
    }
    return settings;
}

// The file named on the command line may be a link (to a copy the sysop
// keeps elsewhere, say); what it leads to must still be a file.
std::vector<ConfigSetting> ReadConfigFile(const std::string& path, const std::vector<std::string>& repeatable) {
    host::FileText file = host::ReadFileWhole(path, kMaxConfigBytes, host::LinkRule::Through);
    if (!file.read) throw std::runtime_error(file.why);
    return ParseConfigText(file.text, path, repeatable);
}
