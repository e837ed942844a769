// FTN addresses (zone:net/node, zone:net/node.point) and where a
// Binkley-style outbound keeps what goes to one: the outbound directory for
// the default zone, outbound.ZZZ (three hex digits) for another zone, and
// NNNNnnnn (net and node in hex) for the node's files, or
// NNNNnnnn.pnt/0000pppp for a point's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct FtnAddress {
    int zone = 0, net = 0, node = 0, point = 0;
    bool operator==(const FtnAddress&) const = default;
    auto operator<=>(const FtnAddress&) const = default;
};

// Zones 1 to 4095 (what outbound.ZZZ can name), nets, nodes and points 0 to 65535.
std::optional<FtnAddress> ParseFtnAddress(std::string_view text);
std::string FormatFtnAddress(const FtnAddress& address);
// The address in a file name: "21-1-100-0".
std::string FtnFileNamePart(const FtnAddress& address);

// The directory that holds the address's .flo and .bsy, and their name
// without the extension.
struct BsoPlace {
    std::string directory, base;
};
BsoPlace BsoPlaceOf(const std::string& outbound, int defaultZone, const FtnAddress& to);
