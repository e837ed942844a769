/*
 * Keeps the league's state as lines of tab-separated fields and adds members' results to its
 * season totals. FormatState and ParseState are counterparts, and LoadState and SaveState carry
 * their text from and to the disk. StartSeason has to come before TakeResults, which sorts results
 * by the seasons it finds in the state. Both change the state in memory only, so it lasts only
 * after SaveState.
 */
#include "tools/league/leaguestate.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "platform/replacefile.h"
#include "platform/safefile.h"
#include "tools/league/packet.h"

namespace {

// A month of a large league's callers is some megabytes.
constexpr std::size_t kMaxStateBytes = 256 << 20;

bool Number(std::string_view text, std::int64_t& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole field has to be the number: "12x" fails, and so does an empty field.
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

void FormatSeason(std::string& text, const char* name, const SeasonTotals& season) {
    // A season without a name is left out, together with any callers it holds.
    if (season.season.empty()) return;
    text += std::string(name) + "\t" + season.season + "\n";
    // In order, so that one state is always one text.
    std::vector<const std::pair<const std::string, Totals>*> callers;
    for (const auto& entry : season.callers) callers.push_back(&entry);
    std::sort(callers.begin(), callers.end(), [](auto* a, auto* b) { return a->first < b->first; });
    // The map's key is the member's address, a tab and the caller, so it fills two fields and the
    // line has five.
    for (const auto* entry : callers)
        text += "caller\t" + std::to_string(entry->second.answers) + "\t" + std::to_string(entry->second.right) + "\t" +
                entry->first + "\n";
}

// Makes sure a rename in the directory is on the disk too.
void SyncDirectory(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Passed over without an error, since the file itself has already been replaced.
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

std::string FormatState(const LeagueState& s) {
    std::string text = "tbqleague-state\t1\n";
    text += "next-packet\t" + std::to_string(s.nextPacket) + "\n";
    text += "acked\t" + std::to_string(s.acked) + "\n";
    text += "tables-taken\t" + std::to_string(s.tablesTaken) + "\n";
    text += "heard\t" + std::to_string(s.heard) + "\n";
    // Text goes in as it is, so an address, a board or a name must hold no tab or newline, or the
    // line will not read back.
    for (const auto& [address, m] : s.members)
        text += "member\t" + address + "\t" + std::to_string(m.merged) + "\t" + std::to_string(m.packet) + "\t" +
                std::to_string(m.heard) + "\t" + m.board + "\n";
    for (const std::string& name : s.tossed) text += "tossed\t" + name + "\n";
    FormatSeason(text, "current", s.current);
    FormatSeason(text, "last", s.last);
    return text;
}

LeagueState ParseState(std::string_view text, const std::string& path) {
    LeagueState s;
    SeasonTotals* season = nullptr;
    int number = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // After a last line without a newline this lies past the text's end, which ends the loop.
        pos = end + 1;
        ++number;
        std::vector<std::string_view> f = SplitTabs(line);
        auto fail = [&] {
            throw std::invalid_argument(path + ":" + std::to_string(number) + ": cannot read this line");
        };
        // The index is checked too, so a line with too few fields fails instead of being read past
        // its end.
        auto count = [&](std::size_t i, std::int64_t& value) {
            if (i >= f.size() || !Number(f[i], value)) fail();
        };
        // Only the first line is held against the format's mark; an empty text has no lines and
        // gives an empty state.
        if (number == 1) {
            if (line != "tbqleague-state\t1") fail();
        } else if (f[0] == "next-packet") {
            count(1, s.nextPacket);
        } else if (f[0] == "acked") {
            count(1, s.acked);
        } else if (f[0] == "tables-taken") {
            count(1, s.tablesTaken);
        } else if (f[0] == "heard") {
            count(1, s.heard);
        } else if (f[0] == "member" && f.size() == 6) {
            MemberProgress& m = s.members[std::string(f[1])];
            count(2, m.merged);
            count(3, m.packet);
            count(4, m.heard);
            m.board = f[5];
        } else if (f[0] == "tossed" && f.size() == 2) {
            s.tossed.emplace_back(f[1]);
        } else if ((f[0] == "current" || f[0] == "last") && f.size() == 2) {
            // The caller lines that follow go to this season, until another season line comes. A
            // caller line before the first one fails.
            season = f[0] == "current" ? &s.current : &s.last;
            season->season = f[1];
        } else if (f[0] == "caller" && f.size() == 5 && season) {
            Totals t;
            count(1, t.answers);
            count(2, t.right);
            // Joins the two fields again into the key that TakeResults uses.
            season->callers[std::string(f[3]) + "\t" + std::string(f[4])] = t;
        } else if (!line.empty()) {
            // Blank lines after the first are skipped. An unknown line stops the load, since the
            // next save would otherwise lose it silently.
            fail();
        }
    }
    return s;
}

LeagueState LoadState(const std::string& path) {
    host::FileText file = host::ReadFileWhole(path, kMaxStateBytes, host::LinkRule::Refuse);
    // Only a missing file means a new league. Were another error taken for that, the next save
    // would put an empty state over a full one.
    if (!file.read && file.error == ENOENT) return LeagueState{};
    if (!file.read) throw std::runtime_error(file.why);
    return ParseState(file.text, path);
}

void SaveState(const std::string& path, const LeagueState& state) {
    std::string why = host::ReplaceFileWith(path, FormatState(state), host::LinkRule::Refuse);
    if (!why.empty()) throw std::runtime_error(why);
    SyncDirectory(path);
}

std::string PreviousSeason(const std::string& season) {
    // Expects the form "2025-01": the year in the first four characters, the month in the sixth
    // and seventh. That example gives month 0, which becomes "2024-12".
    int year = std::stoi(season.substr(0, 4)), month = std::stoi(season.substr(5, 2));
    if (--month == 0) {
        month = 12;
        --year;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d", year, month);
    return text;
}

std::string UtcText(std::int64_t unixSeconds, const char* format) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    // The format's result has to fit in 63 characters and the closing null.
    char text[64];
    std::strftime(text, sizeof text, format, &utc);
    return text;
}

std::string SeasonOf(std::int64_t unixSeconds) { return UtcText(unixSeconds, "%Y-%m"); }

void StartSeason(LeagueState& state, const std::string& season) {
    if (state.current.season == season) return;
    // Comparing as text gives the order in time, because year and month have fixed widths with
    // leading zeros.
    if (!state.current.season.empty() && state.current.season > season) return;  // the clock went back
    std::string previous = PreviousSeason(season);
    // Going from "2025-03" to "2025-04" moves March into last. Going on to "2025-06" instead makes
    // last an empty May, and March's totals are dropped. A last that is already the month before
    // stays.
    if (state.current.season == previous)
        state.last = std::move(state.current);
    else if (state.last.season != previous)
        state.last = SeasonTotals{previous, {}};
    state.current = SeasonTotals{season, {}};
}

int TakeResults(LeagueState& state, const std::string& address, const std::vector<NumberedResult>& results,
                std::int64_t through) {
    // A member not seen before is added here, with its progress at the start.
    MemberProgress& member = state.members[address];
    int taken = 0;
    // Rising sequences only: a packet that names one twice counts it once.
    std::int64_t mark = member.merged;
    for (const NumberedResult& r : results) {
        // With merged at 10 and through at 13, the sequences 11, 11, 12, 15 count 11 and 12 once
        // each; 15 lies beyond through. Results must come in rising order, as an 11 after a 12
        // would be skipped.
        if (r.sequence <= mark || r.sequence > through) continue;
        mark = r.sequence;
        std::string season = r.date.substr(0, 7);
        // A date later than the current season counts for the current one. One older than both
        // seasons, or in a gap between them, goes into no total.
        SeasonTotals* into = season >= state.current.season ? &state.current
                             : season == state.last.season  ? &state.last
                                                            : nullptr;
        if (into) {
            Totals& t = into->callers[address + "\t" + r.caller];
            t.answers += r.answers;
            t.right += r.right;
        }
        // Also counts a result that went into no total, since its sequence is dealt with.
        ++taken;
    }
    // Moves up to through even where sequences were absent, and never back, so results sent again
    // are not counted twice.
    if (through > member.merged) member.merged = through;
    return taken;
}
