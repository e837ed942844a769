// What tbqleague keeps between runs, in one file in the door directory
// (tbqleague.state) that is only ever replaced whole, fsync'ed, by rename:
// a kill leaves the old state or the new one.
//
// Why that is enough to lose and double nothing (see also outbound.h):
// - Every result has its board's sequence number (its line in the results
//   file) and the coordinator keeps, per board, the highest it has merged.
//   Merging takes only results above that mark, so taking a packet twice,
//   late or out of order changes nothing; the mark and the totals it
//   guards are in the same file, so they never disagree.
// - toss removes a packet from the inbound only after the state that took
//   it is on disk. Killed in between, the next toss finds the packet again
//   and takes nothing new from it; the names the last toss took are in the
//   state, so it removes such a packet quietly instead of calling it a
//   replay.
// - A board forgets its results only when the coordinator's signed tables
//   acknowledge them (its acked mark, again in the state); until then every
//   send packs them again. send keeps its packet sequence in the state
//   before it queues the packet, so no two packets share a sequence.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct Totals {
    std::int64_t answers = 0, right = 0;
};

struct SeasonTotals {
    std::string season;  // YYYY-MM
    // By "ADDRESS<TAB>CALLER": a caller of one board is not the same one's
    // namesake on another.
    std::unordered_map<std::string, Totals> callers;
};

struct MemberProgress {
    std::int64_t merged = 0;  // the highest result sequence taken
    std::int64_t packet = 0;  // the last packet sequence taken
    std::int64_t heard = 0;   // when (seconds since 1970)
    std::string board;        // the name its packets give
};

struct LeagueState {
    std::int64_t nextPacket = 1;  // this program's next packet sequence
    // A board's: its results acknowledged, the last tables taken and when.
    std::int64_t acked = 0, tablesTaken = 0, heard = 0;
    // The coordinator's, by address (its own board among them).
    std::map<std::string, MemberProgress> members;
    SeasonTotals current, last;
    std::vector<std::string> tossed;  // the packets the last toss took
};

std::string FormatState(const LeagueState& state);
// Throws std::invalid_argument ("FILE:LINE: ...") for a line it cannot read.
LeagueState ParseState(std::string_view text, const std::string& path);
// A state file that is not there is a new board's state.
LeagueState LoadState(const std::string& path);
// Throws std::runtime_error when it cannot be written whole.
void SaveState(const std::string& path, const LeagueState& state);

// The calendar month before a season, and the season of a time.
std::string PreviousSeason(const std::string& season);
std::string SeasonOf(std::int64_t unixSeconds);
std::string UtcText(std::int64_t unixSeconds, const char* strftimeFormat);
// Moves the totals on when the month has changed: the season before
// becomes the last season, older ones are dropped.
void StartSeason(LeagueState& state, const std::string& season);

// A result numbered by its board.
struct NumberedResult {
    std::int64_t sequence;
    std::string date;
    int answers, right;
    std::string caller;
};
// Takes a board's results above its mark into their seasons (of the last
// two; a result dated ahead counts in the current one) and raises the mark
// to through. Returns how many were taken.
int TakeResults(LeagueState& state, const std::string& address, const std::vector<NumberedResult>& results,
                std::int64_t through);
