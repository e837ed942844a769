/*
 * Ranks callers and boards from the season totals, carries the result as tab-separated lines and
 * draws it as a bulletin. MakeTables reduces the league's state to a LeagueTables, TablesBody
 * writes that as body lines, and ParseTablesBody rebuilds it from them or refuses the whole body.
 * LeagueBulletin needs nothing but a LeagueTables, so it works on one just made as well as on one
 * read from a packet. The entries are sorted only in MakeTables; after that the order of the lines
 * is the ranking.
 */
#include "tools/league/tables.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <string_view>

#include "tools/league/packet.h"

namespace {

// These limits hold at both ends: MakeTables cuts its lists to them and ParseTablesBody refuses
// longer ones.
constexpr std::size_t kTopTen = 10, kTopThree = 3;

// Compares whole percentages, so 39 of 40 and 97 of 100 both count as 97 and the one with 100
// answers goes first. The names settle what is still equal, which keeps the order the same from
// run to run.
bool Ranks(const TableEntry& a, const TableEntry& b) {
    std::int64_t pa = PercentRight(a), pb = PercentRight(b);
    if (pa != pb) return pa > pb;
    if (a.answers != b.answers) return a.answers > b.answers;
    if (a.caller != b.caller) return a.caller < b.caller;
    return a.board < b.board;
}

// A member not in the state, or one without a board name yet, is shown by its address.
std::string BoardName(const LeagueState& state, const std::string& address) {
    auto found = state.members.find(address);
    return found == state.members.end() || found->second.board.empty() ? address : found->second.board;
}

// The keys of season.callers are the member's address, a tab and the caller's name; both halves
// are cut out of the key here.
std::vector<TableEntry> Top(const LeagueState& state, const SeasonTotals& season, const std::set<std::string>& members,
                            std::size_t count) {
    std::vector<TableEntry> entries;
    for (const auto& [key, totals] : season.callers) {
        std::string address = key.substr(0, key.find('\t'));
        if (totals.answers < kTopTenMinimumAnswers || !members.count(address)) continue;
        entries.push_back({key.substr(key.find('\t') + 1), BoardName(state, address), totals.answers, totals.right});
    }
    // Capping the count at what there is keeps the middle iterator of partial_sort in range when
    // fewer callers qualify.
    std::size_t kept = std::min(count, entries.size());
    std::partial_sort(entries.begin(), entries.begin() + static_cast<long>(kept), entries.end(), Ranks);
    entries.resize(kept);
    return entries;
}

bool Number(std::string_view text, std::int64_t& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty() && value >= 0;
}

// "KIND ANSWERS RIGHT CALLER BOARD", or for a board "board ANSWERS RIGHT CALLERS BOARD".
std::string EntryLine(const char* kind, const TableEntry& e) {
    // An empty caller marks the entry of a board, and the number of its callers then takes the
    // name's place, so that each kind of entry has five fields.
    return std::string(kind) + "\t" + std::to_string(e.answers) + "\t" + std::to_string(e.right) + "\t" +
           (e.caller.empty() ? std::to_string(e.callers) : e.caller) + "\t" + e.board;
}

// Text for a bulletin: upper-case caller names as the door's list has them.
std::string Upper(std::string text) {
    // Only a to z change; the code page 437 letters above 127 stay as they are.
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The text is cut to the width first, or the unsigned subtraction for the fill would wrap around.
// With left the fill goes before the text: "7" at width 3 becomes "  7".
std::string Padded(std::string text, std::size_t width, bool left, char pad = ' ') {
    text = text.substr(0, width);
    std::string fill(width - text.size(), pad);
    return left ? fill + text : text + fill;
}

// A list line as the door's: "100% ......NAME..BOARD".
std::string ListLine(const TableEntry& e) {
    return Padded(std::to_string(PercentRight(e)), 3, true) + "% " + Padded(Upper(e.caller), 30, true, '.') + ".." +
           e.board.substr(0, 24);
}

const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                         "July",    "August",   "September", "October", "November", "December"};

// "2027-01" gives month 1, so kMonths[0], and "January 2027". A season of another length, such as
// an empty one, or a month outside 1 to 12 is returned as it stands.
std::string MonthName(const std::string& season) {
    if (season.size() != 7) return season;
    int month = std::stoi(season.substr(5, 2));
    return month >= 1 && month <= 12 ? std::string(kMonths[month - 1]) + " " + season.substr(0, 4) : season;
}

// Centres within 45 columns: a text of 15 characters gets (45 - 15) / 2 = 15 blanks before it. The
// size test keeps the unsigned difference from wrapping for longer texts.
std::string Centred(const std::string& text) {
    return std::string(text.size() < 45 ? (45 - text.size()) / 2 : 0, ' ') + text;
}

}  // namespace

// 39 right of 40 is 3900 / 40, cut to 97. No answers give 0 rather than a division by zero.
std::int64_t PercentRight(const TableEntry& e) { return e.answers > 0 ? e.right * 100 / e.answers : 0; }

LeagueTables MakeTables(const LeagueState& state, const std::vector<std::string>& members) {
    std::set<std::string> listed(members.begin(), members.end());
    LeagueTables t;
    t.season = state.current.season;
    t.lastSeason = state.last.season;
    t.top = Top(state, state.current, listed, kTopTen);
    // Last season's list is also held to the present members, so someone who ranked then
    // disappears with a dropped board.
    t.lastTop = Top(state, state.last, listed, kTopThree);
    std::map<std::string, TableEntry> boards;
    // The rows are made before anything is counted, so a member whose callers have not played this
    // season still appears, with zeros.
    for (const std::string& address : members) {
        TableEntry& b = boards[address];
        b.board = BoardName(state, address);
    }
    // Every caller of a listed board counts here, even one with too few answers for the top ten.
    for (const auto& [key, totals] : state.current.callers) {
        auto found = boards.find(key.substr(0, key.find('\t')));
        if (found == boards.end()) continue;
        ++found->second.callers;
        found->second.answers += totals.answers;
        found->second.right += totals.right;
    }
    for (auto& [address, board] : boards) t.boards.push_back(board);
    std::sort(t.boards.begin(), t.boards.end(), [](const TableEntry& a, const TableEntry& b) {
        return a.answers != b.answers ? a.answers > b.answers : a.board < b.board;
    });
    // Each listed member gets an ack line, with 0 when the state does not know it yet.
    for (const std::string& address : members) {
        auto found = state.members.find(address);
        t.acks[address] = found == state.members.end() ? 0 : found->second.merged;
    }
    return t;
}

std::vector<std::string> TablesBody(const LeagueTables& t) {
    std::vector<std::string> body{"season\t" + t.season, "last-season\t" + t.lastSeason};
    for (const TableEntry& e : t.top) body.push_back(EntryLine("top", e));
    for (const TableEntry& e : t.lastTop) body.push_back(EntryLine("last", e));
    for (const TableEntry& e : t.boards) body.push_back(EntryLine("board", e));
    for (const auto& [address, taken] : t.acks) body.push_back("ack\t" + address + "\t" + std::to_string(taken));
    return body;
}

// One line of an unknown kind, or with the wrong number of fields, refuses the whole body, so a
// caller never gets half a table. The order of the different kinds of line does not matter.
std::optional<LeagueTables> ParseTablesBody(const std::vector<std::string>& body) {
    LeagueTables t;
    for (const std::string& line : body) {
        std::vector<std::string_view> f = SplitTabs(line);
        if (f.size() == 2 && f[0] == "season") {
            t.season = f[1];
        } else if (f.size() == 2 && f[0] == "last-season") {
            t.lastSeason = f[1];
        } else if (f.size() == 5 && (f[0] == "top" || f[0] == "last" || f[0] == "board")) {
            TableEntry e{std::string(f[3]), std::string(f[4])};
            // Refusing more right answers than answers keeps the percentage at 100 or below.
            if (!Number(f[1], e.answers) || !Number(f[2], e.right) || e.right > e.answers) return std::nullopt;
            if (f[0] == "board" && !Number(f[3], e.callers)) return std::nullopt;
            // For a board the fourth field was the number of callers, not a name. Cleared, the
            // entry looks as MakeTables makes it and EntryLine would write it the same way again.
            if (f[0] == "board") e.caller.clear();
            (f[0] == "top" ? t.top : f[0] == "last" ? t.lastTop : t.boards).push_back(e);
        } else if (f.size() == 3 && f[0] == "ack") {
            if (!Number(f[2], t.acks[std::string(f[1])])) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (t.top.size() > kTopTen || t.lastTop.size() > kTopThree) return std::nullopt;
    return t;
}

std::string LeagueBulletin(const LeagueTables& t, const std::string& league, bool colour) {
    // Each line and its colour (bright, on black, as the door's colour bulletin).
    std::vector<std::pair<std::string, int>> lines;
    lines.push_back({">>>>>> QUOMBLEDASH TRIVIA LEAGUE " + Upper(league) + " <<<<<<", 33});
    lines.push_back({Centred("- League Top Ten, " + MonthName(t.season) + " -"), 36});
    // There are ten rows however few callers qualify, the rest filled with the invitation. The
    // colours run from 31 to 37 and begin again at 31 with the eighth row.
    for (std::size_t i = 0; i < kTopTen; ++i)
        lines.push_back({i < t.top.size() ? ListLine(t.top[i]) : "  0% .................YOUR NAME COULD BE HERE",
                         31 + static_cast<int>(i % 7)});
    lines.push_back({"", 37});
    lines.push_back({Centred("- Last Season's Top Three, " + MonthName(t.lastSeason) + " -"), 36});
    for (const TableEntry& e : t.lastTop) lines.push_back({ListLine(e), 32});
    if (t.lastTop.empty()) lines.push_back({"  Nobody made twenty answers last season.", 37});
    lines.push_back({"", 37});
    lines.push_back({Centred("- The Boards of the League -"), 36});
    lines.push_back({Padded("Board", 30, false) + " Callers  Answers  Right", 37});
    // The widths 30, 8, 9 and 6 and the percent sign match the columns of the heading above; a
    // change to one needs the other.
    for (const TableEntry& b : t.boards)
        lines.push_back({Padded(b.board, 30, false) + Padded(std::to_string(b.callers), 8, true) +
                             Padded(std::to_string(b.answers), 9, true) +
                             Padded(std::to_string(PercentRight(b)), 6, true) + "%",
                         35});
    std::string text;
    // Each coloured line sets its own colour and resets it before the line end, so none depends on
    // the line before.
    for (const auto& [line, c] : lines)
        text += colour ? "\x1B[" + std::to_string(c) + ";40;1m" + line + "\x1B[0;40m\r\n" : line + "\r\n";
    return text;
}
