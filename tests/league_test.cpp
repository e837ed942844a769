// The league's pieces: its settings, the door's results file, addresses and
// the outbound, packets and their signatures, merging and the tables.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "platform/leagueconfig.h"
#include "common/leagueresult.h"
#include "platform/appendline.h"
#include "tools/league/ftnaddress.h"
#include "tools/league/leaguekeys.h"
#include "tools/league/leaguestate.h"
#include "tools/league/outbound.h"
#include "tools/league/packet.h"
#include "tools/league/tables.h"
#include "tests/support/planted.h"

namespace {

// Owns one directory under the system's temporary path for the length of a test; whatever a test
// puts below `path` goes when the object leaves scope, also when an ASSERT returns early.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer;
        // afterwards `path` holds the real name.
        path = (std::filesystem::temp_directory_path() / "tbq-league-XXXXXX").string();
        if (!mkdtemp(path.data())) throw std::runtime_error("no temporary directory");
    }
    ~ScratchDir() {
        // The error_code overload reports a failed removal here instead of throwing, since an
        // exception leaving a destructor would end the whole test program.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string Write(const std::string& name, const std::string& text) const {
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before its path is returned. An existing file of that name is replaced, and binary
        // mode keeps line ends as given.
        std::ofstream(path + "/" + name, std::ios::binary) << text;
        return path + "/" + name;
    }
    std::string Read(const std::string& name) const {
        // A file that cannot be opened reads as an empty string, so a missing file shows up as a
        // failed comparison and not as an exception.
        std::ifstream in(path + "/" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

// A complete, valid board's file for the cases to extend by one line. It mixes a relative outbound
// and directory with an absolute inbound so that both ways of resolving a path are covered.
constexpr const char* kBoardConf =
    "league = TQL\nboard = Board One\naddress = 21:1/100\ncoordinator = 21:1/1\n"
    "outbound = out\ninbound = /var/spool/in\ndirectory = door\n";

}  // namespace

TEST(LeagueConfig, PathsAreTheFilesOwnAndMistakesNameTheirLine) {
    ScratchDir dir;
    LeagueConfig config = ReadLeagueConfig(
        dir.Write("league.conf", std::string(kBoardConf) + "member = 21:1/2 ab\nmember = 21:1/3 cd\n"));
    // A relative path is taken from the directory the settings file lies in, not from the
    // process's working directory: `out` becomes the scratch path plus /out, while the absolute
    // inbound below stays untouched.
    EXPECT_EQ(config.outbound, dir.path + "/out");
    EXPECT_EQ(config.inbound, "/var/spool/in");
    EXPECT_EQ(LeagueFile(config, kLeagueResultsFile), dir.path + "/door/tbqleague.results");
    ASSERT_EQ(config.members.size(), 2u);
    EXPECT_EQ(config.members[1].address, "21:1/3");
    // Each pair is a line added to the valid settings and a part of the message expected for it;
    // as the rest of the file is good, the added line alone causes the refusal.
    const std::pair<std::string, std::string> wrong[] = {
        {"colour = yes\n", "no such setting: colour"},
        {"league = TQL\n", "league is set already"},
        {"member = 21:1/2\n", "not member = ADDRESS PUBLICKEY"},
    };
    for (const auto& [extra, message] : wrong) {
        try {
            ReadLeagueConfig(dir.Write("league.conf", std::string(kBoardConf) + extra));
            ADD_FAILURE() << extra;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
    // The file is written out in full here because a second league line after kBoardConf would run
    // into the refusal of a repeated setting, and the eleven-character id would not be what is
    // tested.
    EXPECT_THROW(ReadLeagueConfig(dir.Write("league.conf",
                                            "league = TOO-LONG-ID\nboard = b\naddress = 1:1/1\n"
                                            "coordinator = 1:1/1\ndirectory = d\n")),
                 std::invalid_argument);
}

TEST(LeagueResults, NodesEndingAtOnceNeverMixTheirLinesAndABrokenLineSpoilsOnlyItself) {
    ScratchDir dir;
    const std::string path = dir.path + "/results";
    // The fragment has no line end. AppendLine has to start a fresh line after it, or the first
    // writer's result would be glued to it and that writer would come out one short.
    dir.Write("results", "2027-01-01\t5\t");  // a writer killed mid-line
    constexpr int kWriters = 8, kLines = 40;
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        if (pid == 0) {
            // Right answers run from 0 to 39 against 20 to 59 answers, so right never exceeds
            // answers and each line is one ParseLeagueResult accepts.
            for (int i = 0; i < kLines; ++i)
                host::AppendLine(path, FormatLeagueResult({"2027-01-02", 20 + i, i, "Node " + std::to_string(w)}));
            // _exit ends the child at once: returning would carry on with the parent's test and
            // remove the shared directory, and a plain exit would flush output buffers copied from
            // the parent.
            _exit(0);
        }
        writers.push_back(pid);
    }
    // All writers must have ended before the file is read, or lines still to come would be counted
    // as lost.
    for (pid_t pid : writers) waitpid(pid, nullptr, 0);
    std::istringstream lines(dir.Read("results"));
    std::map<std::string, int> perCaller;
    int unreadable = 0;
    for (std::string line; std::getline(lines, line);) {
        if (std::optional<LeagueResult> r = ParseLeagueResult(line))
            ++perCaller[r->caller];
        else
            ++unreadable;
    }
    // The planted fragment is the one line that may fail; a second would mean that two writers'
    // bytes were mixed.
    EXPECT_EQ(unreadable, 1);
    ASSERT_EQ(perCaller.size(), static_cast<std::size_t>(kWriters));
    for (const auto& [caller, count] : perCaller) EXPECT_EQ(count, kLines) << caller;
}

TEST(LeagueResults, OnlyLinesThatCanBeAVisitRead) {
    // The upper limit itself counts: 20 right out of 20 answers is a valid visit.
    EXPECT_TRUE(ParseLeagueResult("2027-01-02\t20\t20\tAnn"));
    // In turn: more right than answered, no answers at all, a date without leading zeros, a
    // negative count, an empty caller, and an escape sequence inside the name.
    for (const char* line : {"2027-01-02\t20\t21\tAnn", "2027-01-02\t0\t0\tAnn", "2027-1-2\t20\t1\tAnn",
                             "2027-01-02\t-5\t1\tAnn", "2027-01-02\t20\t1\t", "2027-01-02\t20\t1\tA\x1B[2J"})
        EXPECT_FALSE(ParseLeagueResult(line)) << line;
    // Writing is more lenient than reading: a control byte in a name is replaced by a question
    // mark, so the visit is kept and its line still reads back.
    EXPECT_EQ(FormatLeagueResult({"2027-01-02", 3, 1, "Esc\x1B"}), "2027-01-02\t3\t1\tEsc?\n");
}

TEST(FtnAddress, ReadAndPlacedInTheOutboundAsMailersExpect) {
    struct Case {
        const char* text;
        const char* directory;
        const char* base;
    };
    // The base name is net and node as four hex digits each: 4500 is 1194 and 3 is 0003, giving
    // 11940003. A zone other than the home zone 21 gets its own directory with a hex suffix, as
    // .002 for zone 2. A point lies in its node's .pnt directory under its own number.
    const Case cases[] = {
        {"21:1/100", "/ob", "00010064"},
        {"21:4500/3", "/ob", "11940003"},
        {"2:5020/1042", "/ob.002", "139c0412"},
        {"21:1/100.7", "/ob/00010064.pnt", "00000007"},
    };
    for (const Case& c : cases) {
        std::optional<FtnAddress> a = ParseFtnAddress(c.text);
        ASSERT_TRUE(a) << c.text;
        EXPECT_EQ(FormatFtnAddress(*a), c.text);
        // The outbound is passed with a trailing slash while the expected directories have none,
        // so the slash has to be dropped before .002 or a subdirectory is appended.
        BsoPlace place = BsoPlaceOf("/ob/", 21, *a);
        EXPECT_EQ(place.directory, c.directory) << c.text;
        EXPECT_EQ(place.base, c.base) << c.text;
    }
    // A missing node, zone 0, a node above 65535, a dot without a point number, and trailing
    // letters: the whole text has to be an address, not just its beginning.
    for (const char* wrong : {"21:1", "0:1/1", "21:1/70000", "21:1/1.", "21:1/1x", "x"})
        EXPECT_FALSE(ParseFtnAddress(wrong)) << wrong;
}

namespace {

// Two key pairs in files of their own directory: `board` signs genuine packets and `other` stands
// for a signer the board's public key must not accept.
struct Keys {
    ScratchDir dir;
    SecretKey board, other;
    PublicKey boardPublic;
    Keys() {
        // MakeKeyFile writes the secret key to the file and returns the public half as text, which
        // is parsed below just as a member line's key would have to be.
        std::string pub = MakeKeyFile(dir.path + "/board.key");
        board = ReadKeyFile(dir.path + "/board.key");
        MakeKeyFile(dir.path + "/other.key");
        other = ReadKeyFile(dir.path + "/other.key");
        boardPublic = *ParsePublicKey(pub);
    }
};

// A valid packet to sign and then damage. `sequence` numbers the packet itself, while the numbers
// that open the body lines belong to single results; `through` is 2 because the last of them is 2.
Packet ResultsPacket() {
    Packet p;
    p.kind = "results";
    p.league = "TQL";
    p.from = *ParseFtnAddress("21:1/100");
    p.to = *ParseFtnAddress("21:1/1");
    p.board = "Board One";
    p.season = "2027-01";
    p.sequence = 7;
    p.through = 2;
    p.body = {"1\t2027-01-02\t20\t18\tAnn", "2\t2027-01-02\t25\t20\tBob"};
    return p;
}

}  // namespace

TEST(LeaguePacket, ReadsBackAsSignedAndAnyChangedByteBreaksTheSignature) {
    Keys keys;
    std::string text = SignedPacketText(ResultsPacket(), keys.board);
    ReadPacket read = ParsePacket(text);
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.packet.sequence, 7);
    EXPECT_EQ(read.packet.through, 2);
    EXPECT_EQ(read.packet.body, ResultsPacket().body);
    EXPECT_TRUE(VerifyText(read.signedPart, read.signature, keys.boardPublic));
    // Each byte of the signed part changed in turn (a digit of a score, the sequence...).
    for (std::size_t i = 0; i < read.signedPart.size(); ++i) {
        std::string tampered = text;
        // Flipping the lowest bit turns one digit into its neighbour, 7 into 6 for instance, so
        // many of these packets still look well formed and only the signature gives them away.
        tampered[i] = static_cast<char>(tampered[i] ^ 1);
        ReadPacket t = ParsePacket(tampered);
        // Either refusal will do: the changed byte may spoil the format, or leave a readable
        // packet whose signature no longer fits.
        EXPECT_TRUE(!t.error.empty() || !VerifyText(t.signedPart, t.signature, keys.boardPublic)) << i;
    }
    // The same contents signed with the other key: nothing in the text is damaged, so the check
    // against the board's key has to tell them apart.
    ReadPacket forged = ParsePacket(SignedPacketText(ResultsPacket(), keys.other));
    EXPECT_FALSE(VerifyText(forged.signedPart, forged.signature, keys.boardPublic));
    // The key file is never overwritten.
    EXPECT_THROW(MakeKeyFile(keys.dir.path + "/board.key"), std::runtime_error);
}

TEST(LeaguePacket, WhatIsNoPacketSaysWhy) {
    Keys keys;
    std::string good = SignedPacketText(ResultsPacket(), keys.board);
    // The changed packets no longer fit their signatures, yet each gets its own reason, because
    // ParsePacket takes no key and judges form only. The replaced lengths are those of the quoted
    // texts: 12 for `kind results`, 13 for `from 21:1/100`.
    const std::pair<std::string, std::string> cases[] = {
        {"", "not a league packet"},
        {"TBQLEAGUE 2\n", "version 2"},
        {good.substr(0, good.size() - 10), "cut short"},
        {good.substr(0, good.find("signature ")), "no signature line"},
        {std::string(good).replace(good.find("kind results"), 12, "kind rezults"), "no such kind"},
        {std::string(good).replace(good.find("from 21:1/100"), 13, "from 21:1/1x0"), "from is no FTN address"},
        {std::string(good).replace(good.find("Ann"), 1, "\x1B"), "control byte"},
    };
    for (const auto& [text, why] : cases)
        EXPECT_NE(ParsePacket(text).error.find(why), std::string::npos) << why << ": " << ParsePacket(text).error;
}

namespace {

// Takes the counts before the caller and lets the date default, so the tests below show only what
// matters to them; the braces put the values back in the struct's order.
NumberedResult Result(std::int64_t sequence, int answers, int right, const std::string& caller,
                      const std::string& date = "2027-01-02") {
    return {sequence, date, answers, right, caller};
}

}  // namespace

TEST(LeagueMerge, ADuplicateLateOrReorderedPacketChangesNothing) {
    LeagueState state;
    StartSeason(state, "2027-01");
    std::vector<NumberedResult> first{Result(1, 20, 10, "Ann"), Result(2, 20, 15, "Bob")};
    std::vector<NumberedResult> second{Result(1, 20, 10, "Ann"), Result(2, 20, 15, "Bob"), Result(3, 10, 10, "Ann")};
    // The longer packet arrives first. TakeResults returns how many results were new, here all
    // three, and its last argument is the highest sequence the packet covers.
    EXPECT_EQ(TakeResults(state, "21:1/100", second, 3), 3);
    std::string once = FormatState(state);
    EXPECT_EQ(TakeResults(state, "21:1/100", first, 2), 0);   // late
    EXPECT_EQ(TakeResults(state, "21:1/100", second, 3), 0);  // again
    std::vector<NumberedResult> twice{Result(4, 5, 5, "Cy"), Result(4, 5, 5, "Cy")};
    // The comparison is on the whole written state, so a duplicate that moved a total or the
    // remembered sequence would show.
    EXPECT_EQ(FormatState(state), once);
    EXPECT_EQ(TakeResults(state, "21:1/100", twice, 4), 1);  // a sequence named twice counts once
    // Callers are keyed by address, tab and name, which keeps two Anns on different boards apart.
    // Sequences 1 and 3 add up to 20 + 10 answers and 10 + 10 right.
    EXPECT_EQ(state.current.callers["21:1/100\tAnn"].answers, 30);
    EXPECT_EQ(state.current.callers["21:1/100\tAnn"].right, 20);
    // The state reads back as it was written.
    EXPECT_EQ(FormatState(ParseState(FormatState(state), "state")), FormatState(state));
}

TEST(LeagueMerge, TheMonthTurnsTheCurrentSeasonIntoTheLastAndDropsOlderResults) {
    LeagueState state;
    StartSeason(state, "2026-12");
    TakeResults(state, "a", {Result(1, 30, 30, "Old", "2026-12-31")}, 1);
    StartSeason(state, "2027-01");
    EXPECT_EQ(state.last.season, "2026-12");
    EXPECT_EQ(state.last.callers.size(), 1u);
    // Results go by their own date, not by arrival: the December one still joins the last season
    // beside Old, the November one is older than both seasons kept and is dropped.
    TakeResults(state, "a", {Result(2, 30, 3, "Late", "2026-12-31"), Result(3, 30, 3, "Older", "2026-11-30")}, 3);
    EXPECT_EQ(state.last.callers.size(), 2u);
    EXPECT_EQ(state.current.callers.size(), 0u);
    StartSeason(state, "2027-03");  // a month without play between
    // The last season is the calendar month before the new one, so an idle February leaves an
    // empty table and December's callers do not stay on as last month's.
    EXPECT_EQ(state.last.season, "2027-02");
    EXPECT_TRUE(state.last.callers.empty());
    EXPECT_EQ(PreviousSeason("2027-01"), "2026-12");
    EXPECT_EQ(SeasonOf(1798761600), "2027-01");  // 2027-01-01 00:00 UTC
}

TEST(LeagueTables, TheDoorsRuleAcrossBoardsAndOnlyListedMembers) {
    LeagueState state;
    StartSeason(state, "2027-01");
    state.members["21:1/100"].board = "Board One";
    state.members["21:1/200"].board = "Board Two";
    // Ann has 19 of 20 and Bob 38 of 40, both 95%, so only the number of answers can order them;
    // Few has a perfect score but 19 answers.
    TakeResults(state, "21:1/100", {Result(1, 20, 19, "Ann"), Result(2, 19, 19, "Few"), Result(3, 40, 38, "Bob")}, 3);
    TakeResults(state, "21:1/200", {Result(1, 20, 20, "Ann"), Result(2, 20, 10, "Cy")}, 2);
    // This address has results in the state but is not in the list given to MakeTables, as when a
    // member has been taken off.
    TakeResults(state, "21:1/300", {Result(1, 20, 20, "Dropped")}, 1);
    LeagueTables t = MakeTables(state, {"21:1/100", "21:1/200"});
    ASSERT_EQ(t.top.size(), 4u);
    // 100%, then 95% with more answers before 95% with fewer; under 20 answers is not listed.
    EXPECT_EQ(t.top[0].caller + "@" + t.top[0].board, "Ann@Board Two");
    EXPECT_EQ(t.top[1].caller, "Bob");
    EXPECT_EQ(t.top[2].caller + "@" + t.top[2].board, "Ann@Board One");
    EXPECT_EQ(t.top[3].caller, "Cy");
    EXPECT_EQ(t.acks["21:1/100"], 3);
    ASSERT_EQ(t.boards.size(), 2u);
    EXPECT_EQ(t.boards[0].board, "Board One");
    // Few counts here although he is missing from the top list: the minimum of 20 answers applies
    // to the ranking, not to a board's number of callers.
    EXPECT_EQ(t.boards[0].callers, 3);
    // The tables travel and come back the same.
    std::optional<LeagueTables> back = ParseTablesBody(TablesBody(t));
    ASSERT_TRUE(back);
    EXPECT_EQ(LeagueBulletin(*back, "TQL", false), LeagueBulletin(t, "TQL", false));
    std::string bulletin = LeagueBulletin(t, "TQL", false);
    EXPECT_NE(bulletin.find("100% ...........................ANN..Board Two\r\n"), std::string::npos) << bulletin;
    // The bulletin prints names in capitals, as ANN above, so the unlisted caller has to be looked
    // for in capitals too.
    EXPECT_EQ(bulletin.find("DROPPED"), std::string::npos);
}

TEST(LeagueOutbound, OnePacketWaitsPerNodeAndAKilledSendLeavesNoStray) {
    ScratchDir dir;
    Outbound outbound{dir.path + "/out", 21};
    FtnAddress from = *ParseFtnAddress("21:1/100"), to = *ParseFtnAddress("21:1/1");
    std::string why;
    ASSERT_TRUE(QueuePacket(outbound, "TQL", from, to, 1, "one", why)) << why;
    ASSERT_TRUE(QueuePacket(outbound, "TQL", from, to, 2, "two", why)) << why;
    // The second packet takes the place of the first, so a node that is seldom polled does not
    // collect a pile of them.
    std::vector<std::string> waiting = WaitingPackets(outbound, "TQL", from, to);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(dir.Read("out/" + std::filesystem::path(waiting[0]).filename().string()), "two");
    // The list is named after the receiver, net 1 and node 1 in hex. The leading ^ tells the
    // mailer to delete the packet once it is sent.
    EXPECT_EQ(dir.Read("out/00010001.flo"), "^" + waiting[0] + "\n");
    // The mailer sent it (the file gone, the line marked); a send killed
    // before it listed its packet left one that no .flo names.
    std::filesystem::remove(waiting[0]);
    // A leading ~ marks a line the mailer has already dealt with, so it must not count as a packet
    // still waiting.
    dir.Write("out/00010001.flo", "~" + waiting[0] + "\n");
    dir.Write("out/" + PacketFileName("TQL", from, to, 3), "stray");
    ASSERT_TRUE(QueuePacket(outbound, "TQL", from, to, 4, "four", why)) << why;
    waiting = WaitingPackets(outbound, "TQL", from, to);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_NE(waiting[0].find("0000000004.tbq"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/out/" + PacketFileName("TQL", from, to, 3)));
    // A node in a session with the mailer is left alone; a flag whose process is gone is not.
    dir.Write("out/00010001.bsy", std::to_string(getpid()) + "\n");
    EXPECT_FALSE(QueuePacket(outbound, "TQL", from, to, 5, "five", why));
    EXPECT_NE(why.find("busy"), std::string::npos);
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    // Until it is waited for, an ended child still occupies its process number and could pass for
    // a running one; only after this is the number really gone.
    waitpid(gone, nullptr, 0);
    dir.Write("out/00010001.bsy", std::to_string(gone) + "\n");
    EXPECT_TRUE(QueuePacket(outbound, "TQL", from, to, 5, "five", why)) << why;
    // The stale flag is replaced for the run and nothing is left behind, or the next session would
    // find the node busy.
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/out/00010001.bsy"));
}

// What someone in the mailer's group may plant in the outbound: a FIFO as
// the node's list or busy flag never holds a run; the list that cannot be
// read stops it with the file's name (read as empty, it would have every
// waiting packet removed), the flag that cannot be read is a busy node.
TEST(LeagueOutbound, APlantedListOrFlagNeverHoldsARun) {
    ScratchDir dir;
    Outbound outbound{dir.path + "/out", 21};
    FtnAddress from = *ParseFtnAddress("21:1/100"), to = *ParseFtnAddress("21:1/1");
    std::filesystem::create_directory(dir.path + "/out");
    for (const char* name : {"00010001.flo", "00010001.bsy"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.path + "/out/" + name;
        Plant(path, Planted::Fifo);
        // Opening a FIFO nobody writes to can block forever, so the attempt runs under a time
        // limit. The codes tell the outcomes apart: 1 is refused as busy, 2 an error naming the
        // file, 3 anything else.
        int result = WithinSeconds(20, [&] {
            std::string why;
            try {
                bool queued = QueuePacket(outbound, "TQL", from, to, 1, "one", why);
                return !queued && why.find("busy") != std::string::npos ? 1 : 3;
            } catch (const std::exception& error) {
                return std::string(error.what()).find(path + ": is a FIFO") != std::string::npos ? 2 : 3;
            }
        });
        EXPECT_EQ(result, std::string(name).ends_with(".flo") ? 2 : 1) << "-1: held for good; 3: neither refused";
        // Each round must meet one planted file only; a FIFO left as the list would decide the
        // busy flag's round as well.
        std::filesystem::remove(path);
    }
}
