// The top-ten list: who enters, the ranking, the list line, both bulletin
// files byte for byte, and bulletins shared by door processes that finish
// at the same moment.
#include "common/numbertext.h"
#include "game/topten.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "door/visit.h"
#include "platform/console.h"
#include "sharedtext/sharedtext.h"
#include "tests/support/visit.h"

namespace {

const char* const kTitle = ">>>>>> QUOMBLEDASH TRIVIA FOR TALLOWBY BBS <<<<<<";

// A caller enters only with more than the lowest listed percentage: 10 does not beat a listed 10,
// but 11 does. Percentages are held as bytes, so a list of 231s is possible, and then even 100
// stays out.
TEST(QualifiesForTopTen, NeedsToBeatAListedPercentage) {
    struct Case {
        std::vector<std::uint8_t> listed;
        std::int32_t percentage;
        bool enters;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, false},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, true},
        {{90, 80, 70, 60, 50, 40, 30, 20, 10, 10}, 10, false},
        {{90, 80, 70, 60, 50, 40, 30, 20, 10, 10}, 11, true},
        {{100, 100, 100, 100, 100, 100, 100, 100, 100, 99}, 100, true},
        {{100, 100, 100, 100, 100, 100, 100, 100, 100, 100}, 100, false},
        {{75, 75, 75, 75, 75, 75, 75, 75, 75, 75}, 75, false},
        {{231, 231, 231, 231, 231, 231, 231, 231, 231, 231}, 100, false},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 10; ++i) topTen.TopTenPercent[i] = c.listed[static_cast<std::size_t>(i)];
        EXPECT_EQ(QualifiesForTopTen(c.percentage), c.enters) << c.percentage;
    }
}

TEST(TopTenText, NumbersAndDates) {
    EXPECT_EQ(IntToStr(0).Str(), "0");
    EXPECT_EQ(IntToStr(-42).Str(), "-42");
    // INT32_MIN has no positive counterpart in 32 bits, so a conversion that negated the number
    // before writing its digits would overflow here.
    EXPECT_EQ(IntToStr(INT32_MIN).Str(), "-2147483648");
    EXPECT_EQ(ZeroPad2("").Str(), "00");
    EXPECT_EQ(ZeroPad2("7").Str(), "07");
    EXPECT_EQ(ZeroPad2("126").Str(), "126");
    struct Case {
        const char* line;
        std::uint8_t percentage;
    };
    // The results fit a number taken from the first three columns and stored in a byte: 999 - 3 *
    // 256 = 231 and -5 + 256 = 251. In "-5% x" those columns include the percent sign, so they are
    // no number and count as 0.
    const Case cases[] = {{"  0% x", 0}, {" 85% x", 85}, {"100% x", 100}, {"999% x", 231}, {" -5% x", 251},
                          {"-5% x", 0},  {"YOUR", 0},    {"", 0},         {"7", 7},        {"$1F%", 31}};
    for (const Case& c : cases) EXPECT_EQ(PercentOfLine(c.line), c.percentage) << c.line;
}

// The caller's game and the list as this visit holds it.
struct Game {
    std::string name = "John Smith";
    std::int16_t right = 17;
    std::int16_t wrong = 3;
};
// The entry functions below take no arguments, so a test sets these globals before RunEntry.
// TopTenTest::SetUp puts them back, which keeps one test's caller or mode out of the next.
Game game;
TopTenTable startTable;
bool bulletinMode = false;

void BindBulletins() {
    doorFlags.BulletinMode = bulletinMode;
    visit.BulletinBase = bulletinMode ? "DORBUL1" : "TBQUOMBL";
    visit.BulletinExt = bulletinMode ? ".BBS" : ".TOP";
    visit.BulletinTitle = kTitle;
    // The file name is joined from BulletinBase and BulletinExt, so both must be set before this
    // line.
    AssignShared(visit.BulletinText, (visit.BulletinBase + visit.BulletinExt).View());
}

void EnterAfterGame() {
    BindBulletins();
    // Seeding comes before the list is written because the colour bulletin draws its colours from
    // the generator. BulletinsByteForByte expects the first twelve draws after Randomize, so
    // another draw in between would shift them all.
    Randomize();
    callerInfo.UserName = String255(game.name);
    gameScore.RightCount = game.right;
    gameScore.WrongCount = game.wrong;
    // This is the list as the visit remembers it. Entries found in the bulletin on disk take
    // precedence over it, as EntryIsDecidedOnTheListAsItStandsNow shows.
    topTen = startTable;
    EnterTopTen();
}

void WriteStartTable() {
    BindBulletins();
    Randomize();
    topTen = startTable;
    WriteTopTenFiles();
}

// Builds the expected plain bulletin: title, heading, then one line for each entry. An empty list
// gives a bulletin with its two header lines only.
std::string Bulletin(const std::vector<std::string>& list) {
    std::string text = std::string(kTitle) + "\r\n" + std::string(TopTenHeading) + "\r\n";
    for (const std::string& line : list) text += line + "\r\n";
    return text;
}

std::vector<std::string> InitialList() { return std::vector<std::string>(10, std::string(InitialTopTenLine)); }

// Three columns of number, "% ", the name padded with dots to 30, two dots and eight characters of
// date make the 45 characters of a list line. The name must come in capitals and hold at most 30
// characters, since the unsigned 30 - name.size() would wrap round. The date is the one that runs
// on the virtual clock show.
std::string Entry(int percentage, const std::string& name) {
    std::string number = std::to_string(percentage);
    return std::string(3 - number.size(), ' ') + number + "% " + std::string(30 - name.size(), '.') + name +
           "..12-22-26";
}

struct TopTenTest : ::testing::Test {
    TestVisit v;
    void SetUp() override {
        game = Game{};
        bulletinMode = false;
        // ResetTopTen fills the global topTen, so startTable can be copied only after it.
        ResetTopTen();
        startTable = topTen;
    }
    // Replaces the first slots and leaves the rest as they are; there must be no more than ten
    // entries. Percentage and line are stored separately, so a test may use a line such as "A"
    // that holds no number.
    void SetStart(const std::vector<std::pair<int, std::string>>& entries) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            startTable.TopTenPercent[i] = static_cast<std::uint8_t>(entries[i].first);
            startTable.TopTenLines[i] = String255(entries[i].second);
        }
    }
    std::vector<std::string> PlainList() {
        std::string text = v.ReadFile("TBQUOMBL.TOP");
        std::vector<std::string> lines;
        for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
            lines.push_back(text.substr(at, end - at));
        }
        // Title, heading and ten entries make 12 lines, and the two header lines are dropped. A
        // file of another length comes back whole, so the comparison in the test shows what was in
        // it.
        return lines.size() == 12 ? std::vector<std::string>(lines.begin() + 2, lines.end()) : lines;
    }
};

TEST_F(TopTenTest, ListLineLayout) {
    struct Case {
        std::int16_t right, wrong;
        std::string name;
        std::string line;
    };
    // The percentage is cut, not rounded: 1 right of 21 is 4.76 and is listed as 4. Names are cut
    // to 25 characters, hence five dots before the alphabet. Control characters and 0x7F become
    // question marks, while 0x82 passes through unchanged.
    const Case cases[] = {
        {1, 20, "John Smith", "  4% ....................JOHN SMITH..12-22-26"},
        {17, 3, "John Smith", " 85% ....................JOHN SMITH..12-22-26"},
        {20, 0, "John Smith", "100% ....................JOHN SMITH..12-22-26"},
        {20, 0, "Local Usage", "100% ...................LOCAL USAGE..12-22-26"},
        {20, 0, "abcdefghijklmnopqrstuvwxyz0123", "100% .....ABCDEFGHIJKLMNOPQRSTUVWXY..12-22-26"},
        {20, 0,
         "\x1B[2J\x07 Evil\x7F"
         "b\x82",
         Entry(100, "?[2J? EVIL?B\x82")},
        {20, 0, "", Entry(100, "")},
    };
    for (const Case& c : cases) {
        game = {c.name, c.right, c.wrong};
        // The cases share one directory. Emptying the bulletin keeps the previous case's entry off
        // the list, where an equal 100 % would rank ahead of the new one.
        v.WriteFile("TBQUOMBL.TOP", "");
        ASSERT_EQ(v.RunEntry(EnterAfterGame), 0);
        EXPECT_EQ(topTen.TopTenLines[0].Str(), c.line);
        EXPECT_EQ(topTen.TopTenLines[0].Length(), 45u);
        EXPECT_EQ(PlainList().at(0), c.line);
        EXPECT_TRUE(v.Shown("CONGRATULATIONS... You have entered the TOP TEN WINNERS!"));
    }
}

TEST_F(TopTenTest, DateUsesTheYearsLastTwoDigits) {
    struct Case {
        DosDate date;
        const char* text;
    };
    // 2107 is the last year that a DOS date can hold, 1980 + 127; its last two digits need the
    // leading zero.
    const Case cases[] = {{{1999, 1, 5, 2}, "01-05-99"},
                          {{2000, 12, 31, 0}, "12-31-00"},
                          {{2026, 12, 22, 2}, "12-22-26"},
                          {{2107, 7, 4, 1}, "07-04-07"}};
    static String255 date;
    for (const Case& c : cases) {
        v.settings.virtualDate = c.date;
        ASSERT_EQ(v.RunEntry([] { date = DateString(); }), 0);
        EXPECT_EQ(date.Str(), c.text);
    }
}

TEST_F(TopTenTest, RankingKeepsOlderEntriesAheadOfEqualOnes) {
    SetStart(
        {{75, "A"}, {30, "B"}, {75, "C"}, {90, "D"}, {30, "E"}, {0, "F"}, {75, "G"}, {100, "H"}, {0, "I"}, {75, "J"}});
    // WriteTopTenFiles also ranks: the table in memory and the file are both expected in the new
    // order.
    ASSERT_EQ(v.RunEntry(WriteStartTable), 0);
    const char* order = "HDACGJBEFI";
    for (int i = 0; i < 10; ++i) EXPECT_EQ(topTen.TopTenLines[i].Str(), std::string(1, order[i])) << i;
    EXPECT_EQ(PlainList(), (std::vector<std::string>{"H", "D", "A", "C", "G", "J", "B", "E", "F", "I"}));
}

TEST_F(TopTenTest, NewEntryReplacesTheTenthAndRanksBelowItsEquals) {
    std::vector<std::pair<int, std::string>> start;
    for (int p = 90; p >= 10; p -= 10) start.push_back({p, Entry(p, "OLD " + std::to_string(p))});
    start.insert(start.begin() + 2, {75, Entry(75, "OLDER 75")});  // ten entries, 10 % the last
    SetStart(start);
    // With no entries on disk, the start table set above is the list that the caller is measured
    // against.
    v.WriteFile("TBQUOMBL.TOP", Bulletin({}));
    game = {"New Caller", 75, 25};
    ASSERT_EQ(v.RunEntry(EnterAfterGame), 0);
    std::vector<std::string> list = PlainList();
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list[0], Entry(90, "OLD 90"));
    EXPECT_EQ(list[2], Entry(75, "OLDER 75"));
    EXPECT_EQ(list[3], Entry(75, "NEW CALLER"));
    EXPECT_EQ(list[9], Entry(20, "OLD 20")) << "the 10 % entry is gone";

    // At 10 % the caller beats nobody: nothing is written.
    std::string before = v.ReadFile("TBQUOMBL.TOP");
    game = {"Low Scorer", 2, 18};
    start.clear();
    // The table in memory is rebuilt from the file just written, so both hold the same ten
    // entries, the last at 20 %. Two right of 20 is 10 %.
    for (const std::string& line : list) start.push_back({PercentOfLine(String255(line)), line});
    SetStart(start);
    ASSERT_EQ(v.RunEntry(EnterAfterGame), 0);
    EXPECT_EQ(v.ReadFile("TBQUOMBL.TOP"), before);
    EXPECT_FALSE(v.ScreenHas("CONGRATULATIONS"));
}

TEST_F(TopTenTest, BulletinsByteForByte) {
    for (bool withPath : {false, true}) {
        // The second pass writes to other file names, so John Smith's entry from the first pass is
        // not read back and the expected list is the same.
        bulletinMode = withPath;
        game = {"John Smith", 17, 3};
        ASSERT_EQ(v.RunEntry(EnterAfterGame), 0);
        std::string plainName = withPath ? "DORBUL1.BBS" : "TBQUOMBL.TOP";
        std::string colourName = withPath ? "DORBUL1.CLR" : "TBQUOMBL.CLR";
        std::vector<std::string> list = InitialList();
        list.insert(list.begin(), Entry(85, "JOHN SMITH"));
        list.pop_back();
        EXPECT_EQ(v.ReadFile(plainName), Bulletin(list));

        // The colours come from the generator as seeded at start-up, one
        // draw for each line of the colour bulletin.
        static int colours[12];
        ASSERT_EQ(v.RunEntry([] {
            Randomize();
            // 31 + Random(7) gives 31 to 37, the ANSI foreground colours from red to white. Black,
            // 30, cannot be drawn, as it would vanish on the black background.
            for (int& colour : colours) colour = 31 + Random(7);
        }),
                  0);
        std::vector<std::string> lines = {kTitle, std::string(TopTenHeading)};
        lines.insert(lines.end(), list.begin(), list.end());
        std::string expected;
        for (int i = 0; i < 12; ++i) {
            expected += "\x1B[" + std::to_string(colours[i]) + ";40;1m" + lines[static_cast<std::size_t>(i)] +
                        "\x1B[0;40m\r\n";
        }
        EXPECT_EQ(v.ReadFile(colourName), expected);
        EXPECT_FALSE(v.FileExists(withPath ? "DORBUL1.TMP" : "TBQUOMBL.TMP"));
    }
}

TEST_F(TopTenTest, EntryIsDecidedOnTheListAsItStandsNow) {
    // Another node has entered callers since this visit read the list.
    std::vector<std::string> onDisk;
    for (int p = 95; p >= 50; p -= 5) onDisk.push_back(Entry(p, "NODE TWO " + std::to_string(p)));
    v.WriteFile("TBQUOMBL.TOP", Bulletin(onDisk));

    // 60 of 100 is 60 %. The older 60 on disk is eighth, so the caller comes ninth, 55 moves to
    // tenth and 50 drops out.
    game = {"Caller", 60, 40};
    ASSERT_EQ(v.RunEntry(EnterAfterGame), 0);
    std::vector<std::string> list = PlainList();
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list[0], Entry(95, "NODE TWO 95"));
    EXPECT_EQ(list[8], Entry(60, "CALLER"));
    EXPECT_EQ(list[9], Entry(55, "NODE TWO 55"));

    // On the list as it stands a caller at 40 % beats nobody.
    std::string before = v.ReadFile("TBQUOMBL.TOP");
    // The start table would let 40 % in, but the lowest entry on disk is now 55. The old list in
    // memory must not decide.
    game = {"Too Late", 40, 60};
    ASSERT_EQ(v.RunEntry(EnterAfterGame), 0);
    EXPECT_EQ(v.ReadFile("TBQUOMBL.TOP"), before);
    EXPECT_FALSE(v.ScreenHas("CONGRATULATIONS"));
    EXPECT_TRUE(v.Shown("Do you want ANSI/GRAPHICS? [y/n]"));
}

TEST_F(TopTenTest, FailedWriteLeavesTheOldBulletins) {
    std::vector<std::string> old = InitialList();
    old[0] = Entry(50, "OLD");
    v.WriteFile("TBQUOMBL.TOP", Bulletin(old));
    v.WriteFile("TBQUOMBL.CLR", "old colour list\r\n");

    // A disk that fills up after 100 bytes, in a process of its own.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ kills a process that writes past the limit. Ignored, it lets the
        // write fail with an error that the door can handle.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        game = {"New", 20, 0};
        // _exit ends the child at once, without running the rest of the test or the fixture's
        // teardown a second time. The run's result becomes the exit status, and the parent expects
        // 0: a failed write does not fail the visit.
        _exit(v.RunEntry(EnterAfterGame));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(v.ReadFile("TBQUOMBL.TOP"), Bulletin(old));
    EXPECT_EQ(v.ReadFile("TBQUOMBL.CLR"), "old colour list\r\n");
    EXPECT_FALSE(v.FileExists("TBQUOMBL.TMP"));
}

TEST_F(TopTenTest, BulletinInAMissingDirectoryIsSkipped) {
    static bool ansi;
    ASSERT_EQ(v.RunEntry([] {
        doorFlags.BulletinMode = true;
        visit.BulletinBase = "NOSUCHDIR\\DORBUL1";
        visit.BulletinTitle = kTitle;
        AssignShared(visit.BulletinText, "NOSUCHDIR\\DORBUL1.BBS");
        callerInfo.UserName = "John Smith";
        gameScore.RightCount = 20;
        EnterTopTen();
        ansi = doorFlags.AnsiEnabled;
    }),
              0);
    // Neither the review nor its prompt may appear when the bulletin's directory does not exist.
    EXPECT_FALSE(v.Shown("Top Ten Review")) << v.Dump();
    EXPECT_FALSE(v.Shown("ENTER"));
    EXPECT_FALSE(ansi);
}

TEST_F(TopTenTest, WholeVisitOfTwentyAnswersEntersTheList) {
    v.WriteQuestions({Question("Which planet is largest?", "Mars", "Jupiter", "Venus", "Pluto", '2')});
    // Seventeen right answers and three wrong ones make 17 of 20, the 85 % expected below; q then
    // leaves the game.
    v.Type("n" + std::string(17, '2') + "111q\r");
    ASSERT_EQ(v.Run({"/L"}), 0) << v.Dump();
    std::vector<std::string> list = InitialList();
    list.insert(list.begin(), Entry(85, "LOCAL USAGE"));
    list.pop_back();
    EXPECT_EQ(v.ReadFile("TBQUOMBL.TOP"), Bulletin(list));
    EXPECT_TRUE(v.Shown("CONGRATULATIONS... You have entered the TOP TEN WINNERS!"));
    EXPECT_TRUE(v.Shown("     Press your ENTER key to continue"));
    EXPECT_LT(v.Seconds(), 45) << "ENTER ended the prompt";
}

// Door processes on two nodes whose callers finish at the same moment, on
// the real clock: each takes the writers' lock in turn, so every entry
// stays in the list.
TEST_F(TopTenTest, TwoNodesFinishingAtOnceBothStayListed) {
    v.settings.virtualClock = false;
    // Enough ENTER keys to outlast the other node's turn with the lock (the
    // review's flush drops those typed before its prompt).
    v.Type(std::string(100, '\r'));
    const int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        // The pipe is a starting gate. Both children block in read until the last write end is
        // closed, then get end-of-file, which is a result of 0 and not an error.
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        pid_t nodes[2];
        for (int node = 0; node < 2; ++node) {
            nodes[node] = fork();
            ASSERT_GE(nodes[node], 0);
            if (nodes[node] == 0) {
                // Each child must close its own copy of the write end, or its read would wait for
                // ever.
                close(start[1]);
                char go;
                if (read(start[0], &go, 1) < 0) _exit(99);
                // Round 0 gives 50 and 51, round 4 gives 58 and 59. The ten percentages all
                // differ, so the final order does not depend on which node gets the lock first.
                int percentage = 50 + 2 * round + node;
                game = {"NODE" + std::to_string(node) + " ROUND" + std::to_string(round),
                        static_cast<std::int16_t>(percentage), static_cast<std::int16_t>(100 - percentage)};
                _exit(v.RunEntry(EnterAfterGame));
            }
        }
        close(start[0]);
        // Closing the parent's write end releases both nodes together.
        close(start[1]);
        for (pid_t node : nodes) {
            int status = 0;
            ASSERT_EQ(waitpid(node, &status, 0), node);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
    }
    std::vector<std::string> list = PlainList();
    ASSERT_EQ(list.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        int round = (9 - i) / 2, node = (9 - i) % 2;
        // On the real clock the date is today's.
        std::string entry =
            Entry(50 + 2 * round + node, "NODE" + std::to_string(node) + " ROUND" + std::to_string(round));
        // 37 characters cover the number, the name and the two dots (3 + 2 + 30 + 2) and stop
        // before the date.
        EXPECT_EQ(list[static_cast<std::size_t>(i)].substr(0, 37), entry.substr(0, 37));
    }
}

}  // namespace
