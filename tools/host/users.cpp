/*
 * Turns the text of a user file into a table of callers and finds a caller's record in it.
 * ReadUsers loads the file and hands its text to ParseUsers, which throws at the first bad line,
 * so a table comes back whole or not at all. LookUpUser then searches that table and falls back on
 * its defaults.
 */
#include "tools/host/users.h"

#include <cerrno>
#include <charconv>
#include <stdexcept>

#include "platform/safefile.h"

namespace {

constexpr std::size_t kMaxUsersBytes = 16 * 1024 * 1024;

// Dropping \r as well lets a file with CRLF line ends parse.
std::string_view Trim(std::string_view text) {
    std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") + 1 - first);
}

// The whole trimmed field must be one decimal number that fits 16 bits: 30x, +5 and 40000 fail,
// but -5 passes, so the minutes get their own check for a negative.
bool ParseNumber(std::string_view text, std::int16_t& value) {
    text = Trim(text);
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
        char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

}  // namespace

UserTable ParseUsers(std::string_view text) {
    UserTable table;
    int number = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        if (line.empty() || line[0] == '#') continue;
        // With no comma, first + 1 wraps to 0 and the second search fails too; the test below
        // stops before any substr. A third comma lands in the minutes, so Ann,10,30,5 is refused.
        std::size_t first = line.find(','), second = line.find(',', first + 1);
        UserRecord record;
        if (first == std::string_view::npos || second == std::string_view::npos ||
            !ParseNumber(line.substr(first + 1, second - first - 1), record.securityLevel) ||
            !ParseNumber(line.substr(second + 1), record.minutes) || record.minutes < 0)
            throw std::invalid_argument("line " + std::to_string(number) + ": not name,level,minutes");
        std::string_view name = Trim(line.substr(0, first));
        // A later * line replaces an earlier one, but of two lines for one name LookUpUser returns
        // the first.
        if (name == "*")
            table.defaults = record;
        else
            table.users.emplace_back(std::string(name), record);
    }
    return table;
}

// Named in the settings, so it may be a link; a missing file has no
// callers of its own, and one that cannot be read is a fault to report.
UserTable ReadUsers(const std::string& path) {
    host::FileText file = host::ReadFileWhole(path, kMaxUsersBytes, host::LinkRule::Through);
    if (!file.read && file.error == ENOENT) return UserTable{};
    if (!file.read) throw std::runtime_error(file.why);
    try {
        return ParseUsers(file.text);
    } catch (const std::invalid_argument& error) {
        throw std::invalid_argument(path + ": " + error.what());
    }
}

UserRecord LookUpUser(const UserTable& table, std::string_view name) {
    for (const auto& [known, record] : table.users)
        if (SameName(known, name)) return record;
    return table.defaults;
}
