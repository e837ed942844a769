// The top-ten review: its screens, the ANSI and ENTER prompts with their
// keys and time-outs, and the reading of plain bulletins of every kind.
#include "game/review.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/visit.h"
#include "game/topten.h"
#include "platform/pc/keyboard.h"
#include "sharedtext/sharedtext.h"
#include "tests/support/visit.h"

namespace {

const char* const kTitle = ">>>>>> QUOMBLEDASH TRIVIA FOR TALLOWBY BBS <<<<<<";
const char* const kAnsiPrompt = "     Do you want ANSI/GRAPHICS? [y/n]";
const char* const kEnterPrompt = "     Press your ENTER key to continue";

// What the run starts with, and what the review left.
struct Review {
    // Passed straight to ShowTopTen: true brings up the ENTER prompt, false the ANSI question.
    bool afterEntry = false;
    bool ansiBefore = false;
    bool typeAhead = false;
    bool abortBefore = false;
    const char* bulletin = "TBQUOMBL.TOP";
    bool ansiAfter = false;
    // Starts true, so a run that never copied the flag back cannot pass for one that cleared it.
    bool abortAfter = true;
    std::int32_t seconds = 0;
};
// RunReview takes no arguments, so its inputs and results travel through this object: a test fills
// it before Run and checks it afterwards.
Review review;

void RunReview() {
    doorFlags.LocalMode = true;
    doorFlags.BulletinMode = false;
    doorFlags.AnsiEnabled = review.ansiBefore;
    visit.BulletinTitle = kTitle;
    AssignShared(visit.BulletinText, review.bulletin);
    // This key is waiting before the prompt appears, unlike the keys given to Type. The cases
    // expect the prompt to discard it, so with nothing else typed the wait still runs out.
    if (review.typeAhead) pc::PushKey('y', 0x15);
    doorFlags.AbortOutput = review.abortBefore;
    ShowTopTen(review.afterEntry);
    review.ansiAfter = doorFlags.AnsiEnabled;
    review.abortAfter = doorFlags.AbortOutput;
}

// Puts CR LF after each line, the last one included. A test that needs a file without a final line
// end builds its text by hand.
std::string Bulletin(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// Entry i lands at index i + 1, behind the title and the heading. Its percentage is 100 - i and
// stays at 0 from entry 100 on, so entry 1 begins with " 99%" and entry 500 with "  0%".
std::vector<std::string> Listed(int count) {
    std::vector<std::string> lines = {kTitle, std::string(TopTenHeading)};
    for (int i = 1; i <= count; ++i) {
        std::string percent = std::to_string(i < 100 ? 100 - i : 0);
        // The number has one or two digits here, so the subtraction cannot wrap and the percentage
        // fills exactly three columns.
        lines.push_back(std::string(3 - percent.size(), ' ') + percent + "% ...........CALLER " + std::to_string(i));
    }
    return lines;
}

struct ReviewTest : ::testing::Test {
    TestVisit v;
    // The object is global and outlives a test; without this, one test's choices would carry over
    // into the next.
    void SetUp() override { review = Review{}; }
    // A failed ASSERT returns from this helper but not from the calling test, whose later checks
    // still run.
    void Run() {
        ASSERT_EQ(v.RunEntry(RunReview), 0);
        review.seconds = static_cast<std::int32_t>(v.Seconds());
    }
    std::vector<std::string> Rows(int from, int to) {
        std::vector<std::string> rows;
        for (int row = from; row <= to; ++row) rows.push_back(v.Row(row));
        return rows;
    }
};

TEST_F(ReviewTest, BeforeTheQuizShowsTheListTheNoteAndTheAnsiQuestion) {
    v.WriteFile("TBQUOMBL.TOP", Bulletin(Listed(10)));
    v.Type("y");
    Run();
    // Rows 1 to 3 are the blank line, title and heading, rows 4 to 13 the ten entries, and rows 14
    // to 19 the note and the question.
    std::vector<std::string> expected = {"", kTitle, std::string(TopTenHeading)};
    for (int i = 1; i <= 10; ++i) expected.push_back(Listed(10)[static_cast<std::size_t>(i + 1)]);
    expected.insert(expected.end(), {"", "  You must answer at least 20 questions to",
                                     "   be eligible to be a top ten winner!", "", kAnsiPrompt, ""});
    EXPECT_EQ(Rows(1, 19), expected) << v.Dump();
    EXPECT_TRUE(review.ansiAfter);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(topTen.TopTenPercent[i], 99 - i);
}

TEST_F(ReviewTest, AnsiQuestionKeys) {
    struct Case {
        std::string keys;
        bool ansiBefore;
        bool typeAhead;
        bool ansiAfter;
        bool timesOut;
    };
    // An "n" or a time-out leaves the flag as it was, so ANSI that was on before stays on. Keys
    // such as "x1 q" neither answer nor end the wait, but a "y" after them still counts.
    const Case cases[] = {
        {"y", false, false, true, false},     {"Y", false, false, true, false},   {"n", false, false, false, false},
        {"n", true, false, true, false},      {"\r", false, false, false, false}, {"x1 q", false, false, false, true},
        {"x1 qy", false, false, true, false}, {"", false, true, false, true},     {"", true, false, true, true},
    };
    for (const Case& c : cases) {
        v.Type(c.keys);
        review = Review{};
        review.ansiBefore = c.ansiBefore;
        review.typeAhead = c.typeAhead;
        Run();
        EXPECT_EQ(review.ansiAfter, c.ansiAfter) << '"' << c.keys << '"';
        if (c.timesOut) {
            EXPECT_GE(review.seconds, 45) << '"' << c.keys << '"';
            EXPECT_LE(review.seconds, 47) << '"' << c.keys << '"';
        } else {
            EXPECT_LT(review.seconds, 5) << '"' << c.keys << '"';
        }
    }
}

TEST_F(ReviewTest, PromptLetsAbortedOutputThroughAgain) {
    // The prompt has to clear the abort flag before it can be seen or answered; the list stays
    // suppressed, yet the "y" is taken.
    review.abortBefore = true;
    v.Type("y");
    Run();
    EXPECT_FALSE(v.ScreenHas("Top Ten Review")) << "the operator aborted the list";
    EXPECT_FALSE(review.abortAfter);
    EXPECT_TRUE(review.ansiAfter);
}

TEST_F(ReviewTest, AfterAnEntryOnlyEnterEndsThePrompt) {
    v.WriteFile("TBQUOMBL.TOP", Bulletin(Listed(10)));
    struct Case {
        std::string keys;
        bool timesOut;
    };
    // Answers to the other question do nothing here: "yYnN" runs into the time-out, while "yn q"
    // followed by ENTER ends at the ENTER.
    const Case cases[] = {{"\r", false}, {"yn q\r", false}, {"yYnN", true}, {"", true}};
    for (const Case& c : cases) {
        v.Type(c.keys);
        review = Review{};
        review.afterEntry = true;
        Run();
        EXPECT_FALSE(review.ansiAfter);
        EXPECT_TRUE(v.ScreenHas(kEnterPrompt)) << v.Dump();
        EXPECT_FALSE(v.ScreenHas("You must answer"));
        EXPECT_FALSE(v.ScreenHas("ANSI"));
        // Row 13 holds the tenth entry, which is index 11 of the list.
        EXPECT_EQ(v.Row(13), Listed(10)[11]);
        EXPECT_EQ(review.seconds >= 45, c.timesOut) << '"' << c.keys << '"';
        EXPECT_LE(review.seconds, 47);
    }
}

TEST_F(ReviewTest, WaitAcrossMidnightStillEnds) {
    // 20 seconds before midnight, so a 45-second wait ends at second 25 of the next day. An end
    // time compared without allowing for the wrap would never be reached.
    v.settings.virtualStartSeconds = 86380;
    Run();
    EXPECT_GE(review.seconds, 45);
    EXPECT_LE(review.seconds, 47);
}

TEST_F(ReviewTest, ReadsBulletinsOfEveryKind) {
    std::string initial(InitialTopTenLine);
    std::string binary;
    // 73 is odd, so the sequence runs through all 256 byte values, control characters included,
    // before it repeats.
    for (int i = 0; i < 5000; ++i) binary += static_cast<char>((i * 73 + 5) % 256);
    std::vector<std::string> long500 = Listed(500);
    std::vector<std::string> wide = {kTitle, "x", std::string(10000, '7'), " 85% caller"};
    struct Case {
        std::string file;
        std::string first, tenth;
        // The percentage as kept in one byte, or -1 where the entries are not checked.
        int firstPercent;
    };
    // The first two lines are skipped whatever they say, and entries the file doesn't supply keep
    // the initial line with 0 percent. The number comes from the start of the line modulo 256: 777
    // gives 9, 999 gives 231 and -5 gives 251.
    const Case cases[] = {
        {Bulletin({"SOME OTHER TITLE", "HEADING", "  0% a", " 85% b", "100% c"}), "  0% a", initial, 0},
        {Bulletin({kTitle, std::string(TopTenHeading)}), initial, initial, 0},
        {"", initial, initial, 0},
        {Bulletin(long500), long500[2], long500[11], 99},
        {Bulletin(wide), std::string(255, '7'), initial, 777 % 256},
        {std::string(kTitle) + "\r\nx\r\n 85% no line end", " 85% no line end", initial, 85},
        {"everything on one line without an end", initial, initial, 0},
        {Bulletin({kTitle, "x", "999% big", "-5% negative"}), "999% big", initial, 231},
        {Bulletin({kTitle, "x", " -5% negative"}), " -5% negative", initial, 251},
        {binary, "", "", -1},
    };
    for (const Case& c : cases) {
        v.WriteFile("TBQUOMBL.TOP", c.file);
        v.Type("n");
        Run();
        // The title on screen comes from the visit's setting, so it is the same even when the
        // file's own first line differs.
        EXPECT_EQ(v.Row(2), kTitle) << v.Dump();
        EXPECT_TRUE(v.Shown(kAnsiPrompt));
        if (c.firstPercent < 0) continue;
        EXPECT_EQ(topTen.TopTenLines[0].Str(), c.first);
        EXPECT_EQ(topTen.TopTenLines[9].Str(), c.tenth);
        EXPECT_EQ(topTen.TopTenPercent[0], c.firstPercent);
    }
}

TEST_F(ReviewTest, MissingBulletinIsCreatedEmpty) {
    v.Type("n");
    Run();
    EXPECT_TRUE(v.FileExists("TBQUOMBL.TOP"));
    EXPECT_EQ(v.ReadFile("TBQUOMBL.TOP"), "");
    // Rows 4 and 13 are the first and tenth entries, both still at their initial text.
    EXPECT_EQ(v.Row(4), InitialTopTenLine);
    EXPECT_EQ(v.Row(13), InitialTopTenLine);
}

TEST_F(ReviewTest, BulletinThatCannotBeMadeSkipsTheReviewSilently) {
    v.Type("y");
    // The directory doesn't exist, so the file can neither be opened nor created.
    review.bulletin = "NOSUCHDIR\\DORBUL1.BBS";
    review.ansiBefore = false;
    Run();
    EXPECT_EQ(v.Dump().find_first_not_of(" \n"), std::string::npos) << v.Dump();
    // The waiting "y" must not be taken as an answer, since no question was asked.
    EXPECT_FALSE(review.ansiAfter);
    EXPECT_LT(review.seconds, 5) << "no prompt waited";
}

}  // namespace
