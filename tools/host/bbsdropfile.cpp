#include "tools/host/bbsdropfile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <charconv>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "common/textlimits.h"
#include "platform/safefile.h"
#include "tools/common/plural.h"

namespace {

// Lines end with CR LF, LF or a lone CR; Ctrl-Z ends a DOS text file's data.
// A line is kept as far as the door reads one.
std::vector<std::string_view> SplitLines(std::string_view text) {
    text = text.substr(0, text.find('\x1A'));
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back(text.substr(start, std::min(i - start, kMaxTextLine)));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start, kMaxTextLine));
    return lines;
}

std::string_view Trim(std::string_view text) {
    const char* blanks = " \t";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) + 1 - first);
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// A whole number; one beyond what a long holds is taken as the nearest it
// holds (the callers clamp further).
std::optional<long> Number(std::string_view text) {
    text = Trim(text);
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || end != text.data() + text.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) return text[0] == '-' ? LONG_MIN : LONG_MAX;
    if (error != std::errc()) return std::nullopt;
    return value;
}

// A node is 1 or more; 0 stands for none said.
long NodeNumber(std::string_view text) { return std::max(Number(text).value_or(0), 0L); }

// A line's text for a message: printable ASCII as it stands, any other byte
// (a NUL, binary, an escape that would act on the terminal) as \xNN.
std::string Shown(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string shown;
    for (unsigned char byte : text) {
        if (byte >= 32 && byte < 127 && byte != '\\') {
            shown += static_cast<char>(byte);
        } else {
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 15];
        }
    }
    return shown;
}

class Lines {
   public:
    Lines(std::string_view text, const char* format) : lines_(SplitLines(text)), format_(format) {}

    std::string_view Text(std::size_t number, const char* what) const {
        if (number > lines_.size())
            Refuse(number, what, "missing (the file has " + Counted(lines_.size(), "line") + ")");
        return lines_[number - 1];
    }
    long Number(std::size_t number, const char* what) const {
        std::optional<long> value = ::Number(Text(number, what));
        if (!value) Refuse(number, what, "not a number: \"" + Shown(Trim(Text(number, what))) + "\"");
        return *value;
    }
    // Rates are only a hint for the door; some packages write words there.
    long NumberOrZero(std::size_t number, const char* what) const { return ::Number(Text(number, what)).value_or(0); }
    // A node number the package may leave out or leave blank.
    long NodeOrZero(std::size_t number) const { return number <= lines_.size() ? NodeNumber(lines_[number - 1]) : 0; }
    [[noreturn]] void Refuse(std::size_t number, const char* what, const std::string& why) const {
        throw std::invalid_argument(std::string(format_) + " line " + std::to_string(number) + " (" + what +
                                    "): " + why);
    }

   private:
    std::vector<std::string_view> lines_;
    const char* format_;
};

// DOOR32.SYS emulation: 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 all of them;
// every one but ASCII speaks ANSI colour. Some packages write the word.
bool EmulationIsAnsi(const Lines& lines, std::size_t number) {
    std::string_view text = Trim(lines.Text(number, "emulation"));
    if (std::optional<long> value = Number(text)) {
        if (*value < 0 || *value > 4) lines.Refuse(number, "emulation", "no such emulation: " + Shown(text));
        return *value > 0;
    }
    const std::string word = Upper(text);
    for (const char* ansi : {"ANSI", "AVATAR", "AVT", "RIP", "VT100"})
        if (word == ansi) return true;
    for (const char* plain : {"ASCII", "TTY", "NONE", ""})
        if (word == plain) return false;
    lines.Refuse(number, "emulation", "no such emulation: " + Shown(text));
}

std::string NameOrRefuse(const Lines& lines, std::size_t number, const char* what) {
    std::string_view name = Trim(lines.Text(number, what));
    if (name.empty()) lines.Refuse(number, what, "empty");
    return std::string(name);
}

// "COM1:", "COM1" or "1"; COM0 is a log-on at the BBS's console.
CommType CommOfComPort(const Lines& lines, std::size_t number) {
    std::string port = Upper(Trim(lines.Text(number, "COM port")));
    if (port.starts_with("COM")) port.erase(0, 3);
    if (port.ends_with(":")) port.pop_back();
    std::optional<long> value = Number(port);
    if (!value || *value < 0) lines.Refuse(number, "COM port", "not COM0 to COM9");
    return *value == 0 ? CommType::Local : CommType::Serial;
}

std::string UpperFileName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return Upper(path.substr(slash == std::string::npos ? 0 : slash + 1));
}

// The format by the file's name.
BbsCaller (*ParserFor(const std::string& path))(std::string_view) {
    const std::string name = UpperFileName(path);
    if (name == "DOOR.SYS") return ParseDoorSys;
    if (name.starts_with("DORINFO") && name.ends_with(".DEF")) return ParseDorInfo;
    return ParseDoor32Sys;
}

// DORINFOn.DEF has no line for the node: node n's file is DORINFOn.DEF.
long NodeOfDorInfoName(const std::string& path) {
    const std::string name = UpperFileName(path);
    if (!name.starts_with("DORINFO") || !name.ends_with(".DEF")) return 0;
    return NodeNumber(std::string_view(name).substr(7, name.size() - 11));
}

// Where a BBS package writes DOOR32.SYS otherwise than the format says,
// known by its id on line 4.
struct Door32Quirks {
    const char* bbsId;       // line 4 begins with this
    bool timeLeftInSeconds;  // line 9, in minutes by the format
};
constexpr Door32Quirks kDoor32Quirks[] = {
    {"WWIV ", true},  // "WWIV 5.9.0development": 2880 for 48 minutes
};

Door32Quirks QuirksOf(std::string_view bbsId) {
    bbsId = Trim(bbsId);
    for (const Door32Quirks& quirks : kDoor32Quirks)
        if (bbsId.starts_with(quirks.bbsId)) return quirks;
    return {"", false};
}

// The number a line starts with ("38400 BAUD,N,8,1"), or 0.
long LeadingNumber(std::string_view text) {
    text = Trim(text);
    long value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The name itself, or the first entry of its directory (in byte order, so
// the choice is stable) that differs from it only in case.
std::string FindAnyCase(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) == 0) return path;
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string name = Upper(slash == std::string::npos ? path : path.substr(slash + 1));
    std::string found;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(d))
            if (Upper(entry->d_name) == name && (found.empty() || entry->d_name < found)) found = entry->d_name;
        closedir(d);
    }
    if (found.empty()) return path;
    return slash == std::string::npos ? found : dir + found;
}

}  // namespace

BbsCaller ParseDoor32Sys(std::string_view text) {
    Lines lines(text, "DOOR32.SYS");
    BbsCaller caller;
    long comm = lines.Number(1, "comm type");
    if (comm < 0 || comm > 2) lines.Refuse(1, "comm type", "not 0 (local), 1 (serial) or 2 (telnet)");
    caller.comm = comm == 0 ? CommType::Local : comm == 1 ? CommType::Serial : CommType::Telnet;
    long handle = lines.Number(2, "comm or socket handle");
    caller.handle = handle >= 0 && handle <= 65535 ? static_cast<int>(handle) : -1;
    caller.baud = lines.NumberOrZero(3, "baud rate");
    const Door32Quirks quirks = QuirksOf(lines.Text(4, "BBS id"));
    // Line 5 is the caller's record number.
    std::string_view alias = Trim(lines.Text(7, "alias"));
    caller.name = alias.empty() ? NameOrRefuse(lines, 6, "real name") : std::string(alias);
    caller.securityLevel = lines.Number(8, "security level");
    const long timeLeft = lines.Number(9, "minutes left");
    caller.minutes = quirks.timeLeftInSeconds ? timeLeft / 60 : timeLeft;  // whole minutes, none more than given
    caller.ansi = EmulationIsAnsi(lines, 10);
    caller.node = lines.NodeOrZero(11);
    return caller;
}

BbsCaller ParseDoorSys(std::string_view text) {
    Lines lines(text, "DOOR.SYS");
    BbsCaller caller;
    caller.comm = CommOfComPort(lines, 1);
    caller.baud = lines.NumberOrZero(2, "baud rate");
    // Line 3 is the parity.
    caller.node = lines.NodeOrZero(4);
    caller.name = NameOrRefuse(lines, 10, "user name");
    caller.securityLevel = lines.Number(15, "security level");
    caller.minutes = lines.Number(19, "minutes left");
    const std::string graphics = Upper(Trim(lines.Text(20, "graphics")));
    caller.ansi = graphics == "GR" || graphics == "RIP";
    return caller;
}

BbsCaller ParseDorInfo(std::string_view text) {
    Lines lines(text, "DORINFO");
    BbsCaller caller;
    caller.board = std::string(Trim(lines.Text(1, "BBS name")));
    // Lines 2 and 3 are the sysop's first and last name.
    caller.comm = CommOfComPort(lines, 4);
    caller.baud = LeadingNumber(lines.Text(5, "baud rate"));
    // Line 6 is the network type. A package that has only one name writes
    // it as both first and last name.
    std::string first = NameOrRefuse(lines, 7, "first name");
    std::string_view last = Trim(lines.Text(8, "last name"));
    caller.name = last.empty() || last == first ? first : first + " " + std::string(last);
    // Line 9 is the caller's location.
    long graphics = lines.Number(10, "graphics");
    if (graphics < 0 || graphics > 2) lines.Refuse(10, "graphics", "not 0 (plain), 1 or 2 (ANSI)");
    caller.ansi = graphics > 0;
    caller.securityLevel = lines.Number(11, "security level");
    caller.minutes = lines.Number(12, "minutes left");
    return caller;
}

// The BBS writes a fresh drop file for each call: a link in its place
// makes no sense, and the file is taken only as far as the door would.
BbsCaller ReadBbsDropFile(const std::string& path) {
    const std::string found = FindAnyCase(path);
    host::FileText file = host::ReadFileWhole(found, kMaxTextFileBytes, host::LinkRule::Refuse);
    if (!file.read) throw std::runtime_error(file.error == ENOENT ? path + ": " + std::strerror(ENOENT) : file.why);
    try {
        BbsCaller caller = ParserFor(found)(file.text);
        if (caller.node == 0) caller.node = NodeOfDorInfoName(found);
        return caller;
    } catch (const std::invalid_argument& error) {
        throw std::invalid_argument(found + ": " + error.what());
    }
}
