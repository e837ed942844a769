/*
 * Runs one tbqleague command and turns its outcome into an exit code. A League is built first from
 * the settings, with addresses and keys parsed, and one address comparison in it decides whether
 * the run acts as coordinator or as board. Results start in a board's results file, go out with
 * send, are checked and merged by the coordinator's toss, and come back as signed tables that
 * acknowledge them. Toss and send load the state, change it in memory and save it at one point:
 * toss before it unlinks packets, send before it queues them.
 */
#include "tools/league/leaguetool.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "platform/leagueconfig.h"
#include "common/leagueresult.h"
#include "platform/host/sysoplog.h"
#include "platform/replacefile.h"
#include "platform/safefile.h"
#include "tools/league/ftnaddress.h"
#include "tools/league/leaguekeys.h"
#include "tools/league/leaguestate.h"
#include "tools/league/outbound.h"
#include "tools/league/packet.h"
#include "tools/common/plural.h"
#include "tools/common/version.h"
#include "tools/league/tables.h"

namespace {

constexpr const char* kHelp =
    "usage: tbqleague [--config FILE] keygen|send|toss|status\n"
    "       tbqleague --version\n"
    "\n"
    "A board's and the coordinator's side of a Quombledash Trivia league that\n"
    "travels as files in FTN mail (binkd or any Binkley-style outbound mailer).\n"
    "\n"
    "  keygen   make this board's signing key (the key setting) and print the\n"
    "           public key for the coordinator's member line\n"
    "  send     queue this board's new results for the coordinator; on the\n"
    "           coordinator, the tables and acknowledgements for every member\n"
    "  toss     take the packets in the inbound: results on the coordinator,\n"
    "           tables on a board (which writes TBQLEAGUE.BBS and .CLR)\n"
    "  status   what is queued, what is not acknowledged, who was heard when\n"
    "\n"
    "  --config FILE   the league's settings (default: league.conf here)\n";

constexpr const char* kStateFile = "tbqleague.state";
constexpr const char* kBadDirectory = "bad";

// A wrong command line, kept apart from the other std::invalid_argument errors (a bad setting,
// say) so that RunLeague can answer it with exit code 2 instead of 1.
struct Usage : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

FtnAddress Address(const LeagueConfig& config, const std::string& text, const char* what) {
    std::optional<FtnAddress> address = ParseFtnAddress(text);
    if (!address) throw std::invalid_argument(config.path + ": " + what + " " + text + " is no FTN address");
    return *address;
}

// The league as one run of the program sees it.
struct League {
    LeagueConfig config;
    FtnAddress self, coordinator;
    bool isCoordinator = false;
    std::map<FtnAddress, PublicKey> members;  // the coordinator's
    std::optional<PublicKey> coordinatorKey;  // a board's
    std::ostream& out;
    std::ostream& err;

    // Parses every address and key up front, so a bad one stops any command before it reads or
    // changes the state. The streams are kept as references and must outlive the League.
    League(const std::string& path, std::ostream& o, std::ostream& e) : config(ReadLeagueConfig(path)), out(o), err(e) {
        self = Address(config, config.address, "address");
        coordinator = Address(config, config.coordinator, "coordinator");
        isCoordinator = self == coordinator;
        for (const LeagueMember& m : config.members) {
            std::optional<PublicKey> key = ParsePublicKey(m.publicKey);
            if (!key)
                throw std::invalid_argument(config.path + ":" + std::to_string(m.line) +
                                            ": the member's key is not 64 hex digits");
            members[Address(config, m.address, "member")] = *key;
        }
        // The key may be missing, so that a new board can run keygen before it has the
        // coordinator's line; CheckSender refuses tables until it is set.
        if (!config.coordinatorKey.empty()) {
            coordinatorKey = ParsePublicKey(config.coordinatorKey);
            if (!coordinatorKey) throw std::invalid_argument(config.path + ": coordinator-key is not 64 hex digits");
        }
    }

    std::string StatePath() const { return LeagueFile(config, kStateFile); }
    Outbound MailOutbound() const { return {Needed(config.outbound, "outbound"), self.zone}; }
    // Settings are demanded where they are used, not when the League is built, so a command fails
    // only for a setting it needs itself: toss, for one, runs without an outbound or a key.
    static const std::string& Needed(const std::string& value, const char* name) {
        if (value.empty()) throw std::invalid_argument(std::string("no ") + name + " = ... setting");
        return value;
    }
    void Log(const std::string& message) const {
        err << "tbqleague: " << message << "\n";
        host::AppendLogLine(config.log, "tbqleague", message);
    }
    std::vector<std::string> TableMembers() const {
        std::vector<std::string> list{FormatFtnAddress(self)};
        for (const auto& [address, key] : members) list.push_back(FormatFtnAddress(address));
        return list;
    }
};

// The board's own results above the mark, numbered by their lines; through
// is the last whole line. A line that does not read (a disk that filled
// mid-line) keeps its number and is passed over.
std::vector<NumberedResult> OwnResults(const League& league, std::int64_t above, std::int64_t& through) {
    std::vector<NumberedResult> results;
    through = 0;
    const std::string path = LeagueFile(league.config, kLeagueResultsFile);
    std::string why;
    int fd = host::OpenFileToRead(path, host::LinkRule::Through, why);
    if (fd < 0) {
        // No results file counts as no results: the list is empty and through stays 0, which send
        // reports as nothing to send.
        if (errno == ENOENT) return results;
        throw std::runtime_error(why);
    }
    // A regular file (no FIFO, no device), so the reading ends; it is read
    // a line at a time, as it grows with every visit.
    std::FILE* file = fdopen(fd, "rb");
    // After fdopen succeeds the FILE owns the descriptor and fclose closes both; only when it
    // fails must fd be closed by hand.
    if (!file) {
        close(fd);
        throw std::runtime_error(path + ": " + std::strerror(errno));
    }
    char* buffer = nullptr;
    std::size_t capacity = 0;
    for (ssize_t n; (n = getline(&buffer, &capacity, file)) > 0;) {
        // An unfinished line must not get its number yet: through would pass it, and once
        // acknowledged it would never be sent. With two whole lines and half a third, through is
        // 2, and a later run reads the third complete.
        if (buffer[n - 1] != '\n') break;  // no newline yet: a line still being written
        // Counted before the mark or the parser can skip the line, because the number is the
        // line's place in the file. With above = 10 and twelve lines of which the 12th does not
        // read, the list holds only 11 but through is 12. Lines must therefore never be removed
        // from the front of the results file: those after them would take on numbers already used.
        ++through;
        if (through <= above) continue;
        if (std::optional<LeagueResult> r =
                ParseLeagueResult(std::string_view(buffer, static_cast<std::size_t>(n - 1))))
            results.push_back({through, r->date, r->answers, r->right, r->caller});
    }
    // getline allocates the buffer and grows it as needed; one buffer serves all lines and is
    // freed once here.
    std::free(buffer);
    std::fclose(file);
    return results;
}

// Writes the plain bulletin, then the coloured one. A failure throws, and since toss and send call
// this before SaveState, the state on disk is then unchanged and the next run does the work again.
void WriteBulletins(const League& league, const LeagueTables& tables) {
    for (bool colour : {false, true}) {
        std::string path = LeagueFile(league.config, colour ? kLeagueBulletinColour : kLeagueBulletinPlain);
        std::string why =
            host::ReplaceFileWith(path, LeagueBulletin(tables, league.config.league, colour), host::LinkRule::Through);
        if (!why.empty()) throw std::runtime_error(why);
    }
}

// The coordinator's own board is a member like the others, without mail.
void TakeOwnResults(const League& league, LeagueState& state) {
    // Reads only above the board's merged mark, so running this in every toss and send adds
    // nothing twice. The first use of members[address] creates the entry with a mark of 0, which
    // takes the file from its first line.
    std::string address = FormatFtnAddress(league.self);
    std::int64_t through = 0;
    std::vector<NumberedResult> results = OwnResults(league, state.members[address].merged, through);
    TakeResults(state, address, results, through);
    state.members[address].board = league.config.board;
}

// One packet of the inbound, looked at.
struct Inbound {
    std::string name, path;
};

std::vector<Inbound> InboundPackets(const League& league) {
    std::vector<Inbound> found;
    const std::string& dir = League::Needed(league.config.inbound, "inbound");
    DIR* d = opendir(dir.c_str());
    if (!d) throw std::runtime_error(dir + ": " + std::strerror(errno));
    // The names are collected and the directory closed before any packet is handled, since toss
    // moves and unlinks files in this same directory.
    while (const dirent* entry = readdir(d)) {
        std::string name = entry->d_name;
        // binkd names a second file of one name NAME.1, NAME.2, ...
        if (name.starts_with("tbq_") && name.find(".tbq") != std::string::npos)
            found.push_back({name, dir + "/" + name});
    }
    closedir(d);
    // The sequence in a packet's name is padded to ten digits, so name order puts one sender's
    // older packets first. Toss depends on this: with 5 and 7 waiting, 5 is taken and then 7,
    // while the other way round 5 would be below the last sequence taken and be moved aside as
    // late.
    std::sort(found.begin(), found.end(), [](const Inbound& a, const Inbound& b) { return a.name < b.name; });
    return found;
}

void MoveAside(const League& league, const Inbound& packet, const std::string& why) {
    std::string bad = league.config.inbound + "/" + kBadDirectory;
    // The result is not looked at: the directory usually exists already, and if it cannot be made,
    // the rename below fails and is logged.
    mkdir(bad.c_str(), 0755);
    std::string target = bad + "/" + packet.name;
    // rename would silently replace a file of the same name, so a free one is sought first: NAME,
    // then NAME.1, NAME.2 and so on.
    for (int n = 1; access(target.c_str(), F_OK) == 0; ++n) target = bad + "/" + packet.name + "." + std::to_string(n);
    if (rename(packet.path.c_str(), target.c_str()) != 0)
        league.Log(packet.name + ": " + why + "; and it cannot be moved to " + bad + ": " + std::strerror(errno));
    else
        league.Log(packet.name + ": moved to " + kBadDirectory + "/: " + why);
}

// "" when the results body reads; what is wrong otherwise.
std::string ReadResults(const Packet& p, std::vector<NumberedResult>& results) {
    std::int64_t previous = 0;
    for (const std::string& line : p.body) {
        std::size_t tab = line.find('\t');
        std::int64_t sequence = 0;
        std::optional<LeagueResult> r;
        // Without a tab r stays empty, so the line is refused below even if the whole of it reads
        // as a number.
        if (tab != std::string::npos) r = ParseLeagueResult(std::string_view(line).substr(tab + 1));
        try {
            sequence = std::stoll(line.substr(0, tab));
        } catch (const std::exception&) {
            r.reset();
        }
        if (!r || sequence <= previous || sequence > p.through) return "a result line that does not read: " + line;
        previous = sequence;
        results.push_back({sequence, r->date, r->answers, r->right, r->caller});
    }
    return "";
}

// What the packet's sender proves to be, or why it is bad.
std::string CheckSender(const League& league, const ReadPacket& read) {
    // Until the signature is verified, the fields are only what the packet claims. The claimed
    // sender picks the key, and the signature then has to match that key. Toss calls this before
    // it touches state.members, so a stranger's address gets no entry there.
    const Packet& p = read.packet;
    if (p.league != league.config.league) return "of league " + p.league + ", not " + league.config.league;
    // A packet validly signed by the coordinator for another board stops here; its
    // acknowledgements would not be about this board's results.
    if (p.to != league.self) return "for " + FormatFtnAddress(p.to) + ", not this board";
    const PublicKey* key = nullptr;
    if (league.isCoordinator) {
        if (p.kind != "results") return "a " + p.kind + " packet; the coordinator takes results";
        auto found = league.members.find(p.from);
        if (found == league.members.end()) return "from " + FormatFtnAddress(p.from) + ", which is no member";
        key = &found->second;
    } else {
        if (p.kind != "tables") return "a " + p.kind + " packet; a board takes tables";
        if (p.from != league.coordinator) return "from " + FormatFtnAddress(p.from) + ", not the coordinator";
        if (!league.coordinatorKey) return "no coordinator-key = ... setting to check it with";
        key = &*league.coordinatorKey;
    }
    if (!VerifyText(read.signedPart, read.signature, *key))
        return "the signature is not " + FormatFtnAddress(p.from) + "'s";
    return "";
}

int Toss(League& league) {
    LeagueState state = LoadState(league.StatePath());
    std::int64_t now = std::time(nullptr);
    // Done before any result is merged, so that TakeResults sorts dates against the present month
    // and not the month of the last run.
    StartSeason(state, SeasonOf(now));
    std::set<std::string> tossedBefore(state.tossed.begin(), state.tossed.end());
    std::vector<Inbound> taken;
    std::optional<LeagueTables> tables;
    int results = 0;
    for (const Inbound& packet : InboundPackets(league)) {
        host::FileText file = host::ReadFileWhole(packet.path, kMaxPacketBytes, host::LinkRule::Refuse);
        if (!file.read) {
            MoveAside(league, packet, "not a packet: " + file.why);
            continue;
        }
        ReadPacket read = ParsePacket(file.text);
        if (!read.error.empty()) {
            MoveAside(league, packet, "not a packet: " + read.error);
            continue;
        }
        if (std::string why = CheckSender(league, read); !why.empty()) {
            MoveAside(league, packet, why);
            continue;
        }
        const Packet& p = read.packet;
        std::string from = FormatFtnAddress(p.from);
        // The last sequence is read afresh for every packet, as an earlier one in this loop may
        // have raised it. The coordinator keeps one per sender; a board has a single sender and so
        // a single number.
        std::int64_t last = league.isCoordinator ? state.members[from].packet : state.tablesTaken;
        if (p.sequence <= last) {
            // The packet goes back into taken, so its name is saved in state.tossed again; if this
            // run is stopped before the unlink too, the next one still recognises it.
            if (tossedBefore.count(packet.name))
                taken.push_back(packet);  // taken by a toss that was stopped before it removed it
            else
                MoveAside(league, packet,
                          "replayed or late: sequence " + std::to_string(p.sequence) + ", " + std::to_string(last) +
                              " was taken already");
            continue;
        }
        if (league.isCoordinator) {
            std::vector<NumberedResult> numbered;
            if (std::string why = ReadResults(p, numbered); !why.empty()) {
                MoveAside(league, packet, why);
                continue;
            }
            results += TakeResults(state, from, numbered, p.through);
            MemberProgress& member = state.members[from];
            member.packet = p.sequence;
            member.heard = now;
            member.board = LeagueCallerName(p.board);
        } else {
            tables = ParseTablesBody(p.body);
            if (!tables) {
                MoveAside(league, packet, "tables that do not read");
                continue;
            }
            state.tablesTaken = p.sequence;
            state.heard = now;
            // acks[] gives 0 when the tables do not name this board, and max then keeps the old
            // mark: 40 stays 40. The mark must not fall, as send packs everything above it again.
            state.acked = std::max(state.acked, tables->acks[FormatFtnAddress(league.self)]);
        }
        taken.push_back(packet);
    }
    // The coordinator does this even when no packet came in, so its own callers' results and a
    // change of month reach the bulletins with every toss.
    if (league.isCoordinator) {
        TakeOwnResults(league, state);
        tables = MakeTables(state, league.TableMembers());
    }
    // On a board, a toss that found no tables packet leaves the bulletins as they are.
    if (tables) WriteBulletins(league, *tables);
    state.tossed.clear();
    for (const Inbound& packet : taken) state.tossed.push_back(packet.name);
    SaveState(league.StatePath(), state);
    // Only now that the state that took them is on the disk.
    for (const Inbound& packet : taken) unlink(packet.path.c_str());
    // The count includes packets that an earlier, stopped toss had merged and that were only
    // removed now.
    league.out << "tbqleague: " << Counted(taken.size(), "packet") << " tossed";
    if (league.isCoordinator) league.out << ", " << Counted(static_cast<std::size_t>(results), "new result");
    league.out << "\n";
    return 0;
}

int Send(League& league) {
    SecretKey key = ReadKeyFile(League::Needed(league.config.key, "key"));
    LeagueState state = LoadState(league.StatePath());
    std::int64_t now = std::time(nullptr);
    Packet p;
    p.league = league.config.league;
    p.from = league.self;
    p.board = LeagueCallerName(league.config.board);
    p.season = SeasonOf(now);
    std::vector<FtnAddress> to;
    if (league.isCoordinator) {
        StartSeason(state, p.season);
        TakeOwnResults(league, state);
        LeagueTables tables = MakeTables(state, league.TableMembers());
        WriteBulletins(league, tables);
        p.kind = "tables";
        p.body = TablesBody(tables);
        for (const auto& [address, memberKey] : league.members) to.push_back(address);
    } else {
        // Compares through, not the number of results: if the only new lines do not read, a packet
        // with an empty body still goes out, so that the coordinator's mark can move past them.
        // Returning below leaves the state unsaved and uses up no sequence.
        std::vector<NumberedResult> results = OwnResults(league, state.acked, p.through);
        if (p.through <= state.acked) {
            league.out << "tbqleague: no results to send\n";
            return 0;
        }
        p.kind = "results";
        for (const NumberedResult& r : results) {
            std::string line = FormatLeagueResult({r.date, r.answers, r.right, r.caller});
            line.pop_back();  // the results file's newline
            p.body.push_back(std::to_string(r.sequence) + "\t" + line);
        }
        to.push_back(league.coordinator);
    }
    // Never below the clock: a board that lost its state (a new disk) still
    // sends packets above the last one the coordinator took from it.
    p.sequence = std::max(state.nextPacket, now);
    // Two sends within one second still differ: at clock 1700000000 the first uses that number and
    // stores 1700000001, which the second then uses, being above the clock.
    state.nextPacket = p.sequence + 1;
    SaveState(league.StatePath(), state);  // before the packet: no sequence is used twice
    int queued = 0;
    // All recipients share one sequence, but the text is signed anew for each with its own to,
    // which CheckSender compares at the other end. One that cannot be queued is logged and the
    // rest go on; its content is not lost, as the next send builds it again from the state and the
    // results file.
    for (const FtnAddress& address : to) {
        p.to = address;
        std::string why;
        if (QueuePacket(league.MailOutbound(), league.config.league, league.self, address, p.sequence,
                        SignedPacketText(p, key), why))
            ++queued;
        else
            league.Log("not queued for " + FormatFtnAddress(address) + ": " + why);
    }
    league.out << "tbqleague: packet " << p.sequence << " queued for " << queued << " of "
               << (league.isCoordinator ? Counted(to.size(), "member") : Counted(to.size(), "coordinator")) << "\n";
    return queued == static_cast<int>(to.size()) ? 0 : 1;
}

std::string When(std::int64_t seconds) { return seconds == 0 ? "never" : UtcText(seconds, "%Y-%m-%d %H:%M UTC"); }

int Status(League& league) {
    LeagueState state = LoadState(league.StatePath());
    std::ostream& out = league.out;
    out << "league " << league.config.league << ": " << league.config.board << " at " << FormatFtnAddress(league.self)
        << (league.isCoordinator ? ", the coordinator\n"
                                 : ", coordinator " + FormatFtnAddress(league.coordinator) + "\n");
    // Without an outbound setting the answer is 0, where MailOutbound would throw, so status works
    // on a board that is only partly set up.
    auto queued = [&](const FtnAddress& to) {
        if (league.config.outbound.empty()) return std::size_t{0};
        return WaitingPackets(league.MailOutbound(), league.config.league, league.self, to).size();
    };
    if (league.isCoordinator) {
        out << "season " << state.current.season << ": " << Counted(state.current.callers.size(), "caller") << "\n";
        for (const auto& [address, key] : league.members) {
            std::string text = FormatFtnAddress(address);
            // A member that has sent nothing has no entry in the state; the default one shows it
            // as heard never, with zeros.
            MemberProgress m = state.members.count(text) ? state.members.at(text) : MemberProgress{};
            out << "  " << text << " " << (m.board.empty() ? "(not heard yet)" : m.board) << ": heard " << When(m.heard)
                << ", results taken " << m.merged << ", last packet " << m.packet << ", queued " << queued(address)
                << "\n";
        }
        return 0;
    }
    std::int64_t through = 0;
    // Read from the first line only to learn through; the results themselves are dropped. With 12
    // whole lines and 10 acknowledged, 2 are shown as not yet acknowledged.
    OwnResults(league, 0, through);
    out << "results recorded " << through << ", acknowledged " << state.acked << ", not yet acknowledged "
        << through - state.acked << "\n";
    out << "packets queued for the coordinator " << queued(league.coordinator) << "\n";
    out << "tables from the coordinator: " << When(state.heard) << " (packet " << state.tablesTaken << ")\n";
    return 0;
}

// Only the public key goes to out, so it can be redirected into a file; the advice about where the
// line belongs goes to err.
int Keygen(League& league) {
    std::string pub = MakeKeyFile(League::Needed(league.config.key, "key"));
    league.out << pub << "\n";
    league.err << "tbqleague: the secret key is in " << league.config.key << "; give "
               << (league.isCoordinator ? "every board this line:\n  coordinator-key = " + pub
                                        : "the coordinator this line:\n  member = " + league.config.address + " " + pub)
               << "\n";
    return 0;
}

}  // namespace

// The command is looked up only after the League is built, so with faulty settings an unknown
// command reports those and returns 1, not 2. A --config without a value and a second command word
// both end as unknown arguments.
int RunLeague(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string config = "league.conf", command;
    if (PrintedVersion(args, "tbqleague", out)) return 0;
    try {
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--help" || args[i] == "-h") {
                out << kHelp;
                return 0;
            } else if (args[i] == "--config" && i + 1 < args.size()) {
                config = args[++i];
            } else if (command.empty() && !args[i].starts_with("-")) {
                command = args[i];
            } else {
                throw Usage("unknown argument " + args[i] + " (try --help)");
            }
        }
        if (command.empty()) throw Usage("no command (try --help)");
        League league(config, out, err);
        if (command == "keygen") return Keygen(league);
        if (command == "send") return Send(league);
        if (command == "toss") return Toss(league);
        if (command == "status") return Status(league);
        throw Usage("no such command: " + command + " (try --help)");
    } catch (const Usage& error) {
        err << "tbqleague: " << error.what() << "\n";
        return 2;
    } catch (const std::exception& error) {
        err << "tbqleague: " << error.what() << "\n";
        return 1;
    }
}
