// The league's packets: text files that a mailer carries like any file.
//
//     TBQLEAGUE 1                 the format's version
//     kind results                results (board to coordinator) or tables
//     league FSXQ
//     from 21:1/100
//     to 21:1/1
//     board The Rusty Modem       the sender's name for the tables
//     season 2027-01              the calendar month (UTC) it was made in
//     sequence 42                 per sender, rising with every packet
//     through 310                 results: the last result sequence covered
//     --
//     body lines, fields split by tabs
//     signature 128 hex digits    Ed25519 over every byte before this line
//
// The header's names are fixed and in this order, so one text reads one way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/league/ftnaddress.h"
#include "tools/league/leaguekeys.h"

inline constexpr int kPacketVersion = 1;
// Far more than a month of any board's results; a bigger file is no packet.
inline constexpr std::size_t kMaxPacketBytes = 64 << 20;

struct Packet {
    std::string kind;  // "results" or "tables"
    std::string league;
    FtnAddress from, to;
    std::string board;
    std::string season;  // YYYY-MM
    std::int64_t sequence = 0;
    std::int64_t through = 0;
    std::vector<std::string> body;
};

std::string SignedPacketText(const Packet& packet, const SecretKey& key);

// A packet's text read back: the packet, the part that was signed and the
// signature, or why it is no packet.
struct ReadPacket {
    Packet packet;
    std::string_view signedPart, signature;
    std::string error;  // empty when the text is a packet
};
// With headerOnly, the body is not split into lines (a quick look at who
// sent it, before the signature is checked).
ReadPacket ParsePacket(std::string_view text, bool headerOnly = false);

// A body line's fields.
std::vector<std::string_view> SplitTabs(std::string_view line);
