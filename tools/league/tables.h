// The league's tables, as the coordinator works them out from the season
// totals, as its tables packets carry them (tab-separated body lines), and
// as a board's bulletins show them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/league/leaguestate.h"

// The door's own rule for its top ten.
inline constexpr int kTopTenMinimumAnswers = 20;

struct TableEntry {
    std::string caller, board;
    std::int64_t answers = 0, right = 0;
    std::int64_t callers = 0;  // for a board's line
};

struct LeagueTables {
    std::string season, lastSeason;
    std::vector<TableEntry> top, lastTop;      // ten and three at most
    std::vector<TableEntry> boards;            // no caller; how many callers
    std::map<std::string, std::int64_t> acks;  // address: results taken
};

// Percentage right, rounded down as the door does.
std::int64_t PercentRight(const TableEntry& entry);

// The members are the addresses the coordinator lists now (and its own):
// a dropped member's callers leave the tables.
LeagueTables MakeTables(const LeagueState& state, const std::vector<std::string>& members);

std::vector<std::string> TablesBody(const LeagueTables& tables);
std::optional<LeagueTables> ParseTablesBody(const std::vector<std::string>& body);

// The bulletins in code page 437, CR LF lines: plain, and with ANSI colour.
std::string LeagueBulletin(const LeagueTables& tables, const std::string& league, bool colour);
