/*
 * Turns FTN addresses into text and back, and works out where an outbound keeps the files for one.
 * The parser cuts what it has read off the front of the view, so an address is good only when
 * nothing is left over.
 */
#include "tools/league/ftnaddress.h"

#include <charconv>
#include <cstdio>

namespace {

// A number up to the limit, and the rest of the text after it.
bool TakeNumber(std::string_view& text, int low, int high, int& value) {
    // from_chars skips no spaces and takes no plus sign, and a number too big for int comes back
    // as an error.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data() || value < low || value > high) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

bool TakeChar(std::string_view& text, char c) {
    if (text.empty() || text[0] != c) return false;
    text.remove_prefix(1);
    return true;
}

std::string Hex(int value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, static_cast<unsigned>(value));
    return text;
}

}  // namespace

std::optional<FtnAddress> ParseFtnAddress(std::string_view text) {
    FtnAddress a;
    if (!TakeNumber(text, 1, 4095, a.zone) || !TakeChar(text, ':') || !TakeNumber(text, 0, 65535, a.net) ||
        !TakeChar(text, '/') || !TakeNumber(text, 0, 65535, a.node))
        return std::nullopt;
    // Without a dot the point stays 0; a dot with no number after it is an error.
    if (TakeChar(text, '.') && !TakeNumber(text, 0, 65535, a.point)) return std::nullopt;
    if (!text.empty()) return std::nullopt;
    return a;
}

std::string FormatFtnAddress(const FtnAddress& a) {
    std::string text = std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
    return a.point ? text + "." + std::to_string(a.point) : text;
}

std::string FtnFileNamePart(const FtnAddress& a) {
    return std::to_string(a.zone) + "-" + std::to_string(a.net) + "-" + std::to_string(a.node) + "-" +
           std::to_string(a.point);
}

BsoPlace BsoPlaceOf(const std::string& outbound, int defaultZone, const FtnAddress& to) {
    std::string directory = outbound;
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    // With default zone 21, 3:10/255.2 under "out" gives the directory "out.003/000a00ff.pnt" and
    // the base "00000002". Trailing slashes went first, or the suffix would begin a name of its
    // own inside the directory.
    if (to.zone != defaultZone) directory += "." + Hex(to.zone, 3);
    std::string node = Hex(to.net, 4) + Hex(to.node, 4);
    if (to.point) return {directory + "/" + node + ".pnt", Hex(to.point, 8)};
    return {directory, node};
}
