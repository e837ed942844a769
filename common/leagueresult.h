// One visit as the league records it: a line of the board's results file,
// "DATE<TAB>ANSWERS<TAB>RIGHT<TAB>CALLER", the date as YYYY-MM-DD (UTC). The
// door appends one such line for each visit with an answer; a line's number
// in the file (from 1) is its sequence number, by which the coordinator
// takes each result once.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

struct LeagueResult {
    std::string date;  // YYYY-MM-DD
    int answers = 0;
    int right = 0;
    std::string caller;  // code page 437, no control bytes
};

// A caller name with every byte that could break a line or a terminal as "?".
inline std::string LeagueCallerName(std::string_view name) {
    std::string clean(name.substr(0, 25));
    for (char& c : clean)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return clean;
}

inline std::string FormatLeagueResult(const LeagueResult& result) {
    return result.date + "\t" + std::to_string(result.answers) + "\t" + std::to_string(result.right) + "\t" +
           LeagueCallerName(result.caller) + "\n";
}

namespace league_result {

inline bool Number(std::string_view text, int& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty() && text[0] != '-';
}

inline bool Date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

}  // namespace league_result

// A result from its line (without the newline); nothing for a line that is
// not one, or whose numbers cannot be (more right than answers, none at all).
inline std::optional<LeagueResult> ParseLeagueResult(std::string_view line) {
    std::string_view fields[4];
    for (int i = 0; i < 3; ++i) {
        std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return std::nullopt;
        fields[i] = line.substr(0, tab);
        line.remove_prefix(tab + 1);
    }
    fields[3] = line;
    LeagueResult result;
    if (!league_result::Date(fields[0]) || !league_result::Number(fields[1], result.answers) ||
        !league_result::Number(fields[2], result.right))
        return std::nullopt;
    if (result.answers < 1 || result.right > result.answers || fields[3].empty() ||
        LeagueCallerName(fields[3]) != fields[3])
        return std::nullopt;
    result.date = fields[0];
    result.caller = fields[3];
    return result;
}
