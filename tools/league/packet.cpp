/*
 * Writes a league packet as signed text and reads such a text back. Both directions walk the same
 * kHeader table, so a packet is read in the order it was written, with HeaderValue and SetHeader
 * turning each field into its text and back. SignedPacketText builds the whole text first and
 * appends the signature over it. ParsePacket finds that same stretch again but does not check the
 * signature: it hands signedPart and signature to its caller for that.
 */
#include "tools/league/packet.h"

#include <charconv>

namespace {

constexpr std::string_view kMagic = "TBQLEAGUE ";
constexpr std::string_view kSignature = "signature ";
constexpr std::string_view kBodyStart = "--";

// The header lines: name and whether only results packets have it.
struct HeaderLine {
    std::string_view name;
    bool resultsOnly;
};
// "kind" has to stay first: ParsePacket fills the packet as it goes, and whether a "through" line
// is expected depends on the kind already read.
constexpr HeaderLine kHeader[] = {{"kind", false},  {"league", false}, {"from", false},     {"to", false},
                                  {"board", false}, {"season", false}, {"sequence", false}, {"through", true}};

// from_chars stops at the first character that is no digit, so the comparison with the end is what
// refuses "42x". A number too big for 64 bits comes back as an error, and "-1" parses but fails
// the last test.
bool Number(std::string_view text, std::int64_t& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty() && value >= 0;
}

bool Season(std::string_view text) {
    return text.size() == 7 && text[4] == '-' && text.find_first_not_of("0123456789-") == std::string_view::npos;
}

// The last return serves "through", the one name of kHeader not tested above it. A name added to
// the table needs its own branch here and in SetHeader, or it would be written with the value of
// through.
std::string HeaderValue(const Packet& p, std::string_view name) {
    if (name == "kind") return p.kind;
    if (name == "league") return p.league;
    if (name == "from") return FormatFtnAddress(p.from);
    if (name == "to") return FormatFtnAddress(p.to);
    if (name == "board") return p.board;
    if (name == "season") return p.season;
    if (name == "sequence") return std::to_string(p.sequence);
    return std::to_string(p.through);
}

// "" or why the value cannot be the header's.
std::string SetHeader(Packet& p, std::string_view name, std::string_view value) {
    if (name == "kind") {
        if (value != "results" && value != "tables") return "no such kind: " + std::string(value);
        p.kind = value;
    } else if (name == "league") {
        p.league = value;
    } else if (name == "from" || name == "to") {
        std::optional<FtnAddress> address = ParseFtnAddress(value);
        if (!address) return std::string(name) + " is no FTN address";
        (name == "from" ? p.from : p.to) = *address;
    } else if (name == "board") {
        p.board = value;
    } else if (name == "season") {
        if (!Season(value)) return "no season YYYY-MM";
        p.season = value;
    } else if (!Number(value, name == "sequence" ? p.sequence : p.through)) {
        return std::string(name) + " is no number";
    }
    return "";
}

// A tab passes because it splits the fields of body lines. The cast keeps bytes from 128 up,
// negative where char is signed, from counting as control bytes.
bool Printable(std::string_view text) {
    for (char c : text)
        if ((static_cast<unsigned char>(c) < 32 && c != '\t') || c == 127) return false;
    return true;
}

}  // namespace

std::string SignedPacketText(const Packet& packet, const SecretKey& key) {
    std::string text = std::string(kMagic) + std::to_string(kPacketVersion) + "\n";
    for (const HeaderLine& line : kHeader)
        if (!line.resultsOnly || packet.kind == "results")
            text += std::string(line.name) + " " + HeaderValue(packet, line.name) + "\n";
    text += std::string(kBodyStart) + "\n";
    for (const std::string& line : packet.body) text += line + "\n";
    // What is signed ends with the newline before the signature line, byte for byte what
    // ParsePacket returns as signedPart.
    return text + std::string(kSignature) + SignText(text, key) + "\n";
}

// signedPart and signature are views into the given text, which must outlive the result. After a
// failure the packet holds whatever was read until then, so error has to be looked at first.
ReadPacket ParsePacket(std::string_view text, bool headerOnly) {
    ReadPacket read;
    auto fail = [&](std::string why) {
        read.error = std::move(why);
        return read;
    };
    if (text.size() > kMaxPacketBytes) return fail("too big to be a packet");
    std::size_t pos = 0;
    // A last line without its newline is no line here, and pos then stays where it was.
    auto nextLine = [&](std::string_view& line) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) return false;
        line = text.substr(pos, end - pos);
        pos = end + 1;
        return true;
    };
    std::string_view line;
    if (!nextLine(line) || !line.starts_with(kMagic)) return fail("not a league packet");
    if (line.substr(kMagic.size()) != std::to_string(kPacketVersion))
        return fail("packet version " + std::string(line.substr(kMagic.size())) + " is not this program's");
    for (const HeaderLine& header : kHeader) {
        if (header.resultsOnly && read.packet.kind != "results") continue;
        // The size test comes before the index, so a bare "board" is refused without reading past
        // its end.
        if (!nextLine(line) || !line.starts_with(header.name) || line.size() <= header.name.size() ||
            line[header.name.size()] != ' ')
            return fail("no " + std::string(header.name) + " line where it belongs");
        if (!Printable(line)) return fail("a control byte in the header");
        std::string why = SetHeader(read.packet, header.name, line.substr(header.name.size() + 1));
        if (!why.empty()) return fail(why);
    }
    if (!nextLine(line) || line != kBodyStart) return fail("no end of the header");
    if (text.empty() || text.back() != '\n') return fail("cut short");
    // Searching from the last byte but one steps over the final newline and finds the one that
    // ends the line before the signature.
    std::size_t last = text.rfind('\n', text.size() - 2);
    std::string_view signatureLine = text.substr(last + 1, text.size() - last - 2);
    // pos - 1 is the newline after "--". With an empty body last is exactly there, which is
    // allowed; a smaller last means that "--" itself is the final line.
    if (last < pos - 1 || !signatureLine.starts_with(kSignature)) return fail("no signature line at the end");
    read.signedPart = text.substr(0, last + 1);
    read.signature = signatureLine.substr(kSignature.size());
    if (headerOnly) return read;
    // The body reaches up to and including the newline at last, so each round finds a newline and
    // end + 1 stays within the view.
    for (std::string_view body = text.substr(pos, last + 1 - pos); !body.empty();) {
        std::size_t end = body.find('\n');
        std::string_view bodyLine = body.substr(0, end);
        if (!Printable(bodyLine)) return fail("a control byte in the body");
        read.packet.body.emplace_back(bodyLine);
        body.remove_prefix(end + 1);
    }
    return read;
}

// The fields are views into the line, and empty ones are kept: "a\t\tb" gives "a", "" and "b", and
// an empty line gives one empty field.
std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        line.remove_prefix(tab + 1);
    }
}
