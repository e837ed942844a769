// The quiz on whole local visits (virtual clock and console): the question
// screen, the judgements, time-outs, the order of the questions, the file's
// odd records, and the small helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "door/timelimits.h"
#include "door/visit.h"
#include "doorio/keys.h"
#include "game/quiz.h"
#include "platform/portio.h"
#include "tests/support/visit.h"

namespace {

const std::string kPrompt = "Enter Answer: [1,2,3,4,<Q>uit to TALLOWBY]? ";
const QuestionRecord kPlanets = Question("Which planet is the largest?", "Mars", "Jupiter", "Venus", "Mercury", '2');

struct QuizTest : ::testing::Test {
    TestVisit v;

    // A local visit on the one question; the review's ANSI question is answered first.
    int Play(std::string_view ansi, std::string_view keys, std::vector<std::string> params = {"/L"}) {
        v.WriteQuestions({kPlanets});
        v.Type(ansi);
        v.Type(keys);
        return v.Run(std::move(params));
    }
};

// The rows of the last screen that shows a prompt, from the score header's
// title to the prompt.
std::vector<std::string> QuestionScreen(const TestVisit& v) {
    for (auto screen = v.Screens().rbegin(); screen != v.Screens().rend(); ++screen) {
        for (int row = 24; row >= 0; --row) {
            if ((*screen)[row].rfind("Enter Answer:", 0) != 0) continue;
            int top = row;
            while (top > 0 && (*screen)[top].find(">>>>>> QUOMBLEDASH") == std::string::npos) --top;
            return {screen->begin() + top, screen->begin() + row + 1};
        }
    }
    return {};
}

TEST_F(QuizTest, QuestionScreenHasItsExactRowsAndColours) {
    // Shift+F1 at the prompt ends the visit with the question on the screen.
    v.WriteQuestions({kPlanets});
    v.Type("y");
    v.TypeExtended(84);
    ASSERT_EQ(v.Run({"/L"}), 1);
    const std::vector<std::string> expected = {
        ">>>>>> QUOMBLEDASH TRIVIA FOR TALLOWBY BBS <<<<<<",
        "You have been playing 0 minutes with 20 remaining.",
        std::string(50, '-'),
        "RIGHT: 0" + std::string(28, ' ') + "WRONG: 0",
        std::string(50, '-'),
        "",
        "QUESTION:",
        "Which planet is the largest?",
        "",
        "",
        "<1> Mars" + std::string(28, ' ') + "<2> Jupiter",
        "<3> Venus" + std::string(27, ' ') + "<4> Mercury",
        "",
        "Enter Answer: [1,2,3,4,<Q>uit to TALLOWBY]?",
    };
    EXPECT_EQ(QuestionScreen(v), expected) << v.Dump();

    // The screen is still there after the end; its colours by row.
    int top = v.RowOf(">>>>>> QUOMBLEDASH TRIVIA FOR TALLOWBY BBS");
    ASSERT_GT(top, 0);
    const std::uint8_t colours[] = {0x0F, 0x0E, 0x07, 0x0F, 0x07, 0, 0x03, 0x05, 0, 0, 0x05, 0x05, 0, 0x0E};
    for (int i = 0; i < 14; ++i) {
        if (colours[i] != 0) {
            EXPECT_EQ(v.Cell(1, top + i).attr, colours[i]) << "row " << i;
        }
    }
    EXPECT_EQ(v.Cell(37, top + 3).attr, 0x04);  // WRONG in red
    EXPECT_EQ(v.Cell(37, top + 3).ch, 'W');
    EXPECT_EQ(v.Cell(37, top + 10).ch, '<');
}

TEST_F(QuizTest, AnswersAreJudgedAndCounted) {
    struct Case {
        const char* keys;
        const char* shown;
        int right, wrong, timeoutsInARow;
    };
    const Case cases[] = {
        {"2q", "You are right!", 1, 0, 0},
        {"1q", "Sorry, you are wrong!", 0, 1, 0},
        {"x3q", "Sorry, you are wrong!", 0, 1, 0},  // a key outside the set is ignored
        {"q", "? Q", 0, 0, 0},                      // lower-case quits, counts neither
        {"", "Timed Out!", 0, 13, 13},
    };
    for (const Case& c : cases) {
        v.ResetAll();
        EXPECT_EQ(Play("n", c.keys), 0) << c.keys;
        EXPECT_TRUE(v.Shown(c.shown)) << c.keys << "\n" << v.Dump();
        EXPECT_EQ(gameScore.RightCount, c.right) << c.keys;
        EXPECT_EQ(gameScore.WrongCount, c.wrong) << c.keys;
        EXPECT_EQ(gameScore.ConsecutiveTimeouts, c.timeoutsInARow) << c.keys;
        EXPECT_TRUE(v.ScreenHas("Thank you for playing Quombledash Trivia!")) << c.keys;
        EXPECT_FALSE(v.Shown("Returning to TALLOWBY")) << c.keys;
    }
}

TEST_F(QuizTest, ATimeOutOrAQuitIsNeverRight) {
    // A broken record whose right answer is a NUL or a "Q".
    for (char correct : {'\0', 'Q'}) {
        v.ResetAll();
        v.WriteQuestions({Question("Broken?", "a", "b", "c", "d", correct)});
        v.Type("n");
        v.Pause(12);
        v.Type("q");
        ASSERT_EQ(v.Run({"/L"}), 0);
        EXPECT_EQ(gameScore.RightCount, 0) << int(correct);
        EXPECT_EQ(gameScore.WrongCount, 1) << int(correct);
        EXPECT_TRUE(doorFlags.QuitRequested);
    }
}

TEST_F(QuizTest, QuitEndsWithoutAnotherScoreHeader) {
    EXPECT_EQ(Play("n", "q"), 0);
    int quitRow = v.RowOf(kPrompt + "Q");
    ASSERT_GT(quitRow, 0) << v.Dump();
    EXPECT_EQ(v.Row(quitRow + 1), "");
    EXPECT_EQ(v.Row(quitRow + 2), "\xC9" + std::string(45, '\xCD') + "\xBB");
    EXPECT_EQ(v.Row(quitRow + 10), "Thank you for playing Quombledash Trivia!");
}

TEST_F(QuizTest, ATimeOutEchoesNulAndAKeyAnswerEndsTheRun) {
    // One time-out, then a wrong answer: the run of time-outs starts again.
    v.WriteQuestions({kPlanets});
    v.Type("n");
    v.Pause(12);
    v.Type("4q");
    ASSERT_EQ(v.Run({"/L"}), 0);
    EXPECT_TRUE(v.Shown(kPrompt + std::string(1, '\0'))) << v.Dump();
    EXPECT_TRUE(v.Shown("Timed Out!"));
    EXPECT_EQ(gameScore.WrongCount, 2);
    EXPECT_EQ(gameScore.ConsecutiveTimeouts, 0);
}

TEST_F(QuizTest, ThirteenTimeOutsEndTheQuiz) {
    ASSERT_EQ(Play("n", ""), 0);
    EXPECT_EQ(gameScore.WrongCount, 13);
    int title = v.RowOf("\xC8" + std::string(45, '\xCD') + "\xBC");
    ASSERT_GT(title, 0) << v.Dump();
    EXPECT_EQ(v.Row(title + 1), "Try again when you have time to play the game!");
    EXPECT_EQ(v.Row(title + 2), "Thank you for playing Quombledash Trivia!");
}

// Times a visit's first answer wait on the virtual clock: when the prompt
// first stood on the screen and when "Timed Out!" first did. With
// `typeOthers`, a key that is no answer comes at every whole second of the
// wait, the last in the very second the wait times out. Without them the
// machine sleeps to the second the door said it waits for, which would
// hide a time-out that came a second early.
struct AnswerWaitWatch : pc::Component {
    bool typeOthers = false;
    std::int64_t promptNs = -1;
    std::int64_t timedOutNs = -1;
    std::int64_t nextKeyNs = pc::kNever;

    void BeforeWait(std::int64_t nowNs) override {
        for (int row = 1; row <= pc::kScreenRows; ++row) {
            std::string text = pc::ScreenRow(row);
            if (promptNs < 0 && text.rfind("Enter Answer:", 0) == 0) {
                promptNs = nowNs;
                if (typeOthers) nextKeyNs = (nowNs / pc::kNsPerSecond + 1) * pc::kNsPerSecond;
            }
            if (timedOutNs < 0 && text == "Timed Out!") {
                timedOutNs = nowNs;
                nextKeyNs = pc::kNever;
            }
        }
    }
    std::int64_t NextEventNs() const override { return nextKeyNs; }
    void Advance(std::int64_t nowNs) override {
        if (nowNs < nextKeyNs) return;
        pc::PushKey('x', 0x2D);
        nextKeyNs += pc::kNsPerSecond;
    }
};

TEST_F(QuizTest, TheAnswerTimeOutFollowsTheSwitch) {
    // The clock reads whole seconds: an answer times out when it reads more
    // than the switch's seconds past the prompt's second, not one sooner, and
    // a key outside the answers at that moment does not make it a wrong answer.
    struct Case {
        const char* param;
        int seconds;
    };
    const Case cases[] = {{"/D0", 0}, {"/D1", 1}, {"/L", 10}, {"/D15", 15}, {"/D45", 45}};
    for (const Case& c : cases) {
        for (bool typeOthers : {false, true}) {
            SCOPED_TRACE(std::string(c.param) + (typeOthers ? ", other keys every second" : ", no keys"));
            AnswerWaitWatch watch;
            watch.typeOthers = typeOthers;
            v.ResetAll();
            v.wire = [&] { pc::AddComponent(&watch); };
            EXPECT_EQ(Play("n", "", {"/L", c.param}), 0);
            v.wire = nullptr;
            EXPECT_GE(watch.promptNs, 0) << "no wait at the prompt";
            std::int64_t promptSecond = watch.promptNs / pc::kNsPerSecond;
            EXPECT_EQ(watch.timedOutNs, (promptSecond + c.seconds + 1) * pc::kNsPerSecond);
            EXPECT_FALSE(v.Shown("Sorry, you are wrong!"));
            EXPECT_EQ(gameScore.WrongCount, 13);
            EXPECT_EQ(gameScore.ConsecutiveTimeouts, 13);
        }
    }
}

// The question text of each prompt, in the order played.
std::vector<std::string> QuestionsAsked(const TestVisit& v) {
    std::vector<std::string> asked;
    for (const auto& screen : v.Screens()) {
        // The lowest prompt on a screen of a wait, still without its echo.
        int row = 24;
        while (row > 0 && screen[row].rfind("Enter Answer:", 0) != 0) --row;
        if (screen[row] != kPrompt.substr(0, kPrompt.size() - 1)) continue;
        while (row > 1 && screen[row - 1] != "QUESTION:") --row;
        asked.push_back(screen[row]);
    }
    return asked;
}

TEST_F(QuizTest, QuestionsFollowFileOrderAndWrap) {
    v.WriteQuestions({Question("Q0", "a", "b", "c", "d", '1'), Question("Q1", "a", "b", "c", "d", '1'),
                      Question("Q2", "a", "b", "c", "d", '1')});
    v.Type("n1111q");
    ASSERT_EQ(v.Run({"/L"}), 0);
    std::vector<std::string> asked = QuestionsAsked(v);
    ASSERT_EQ(asked.size(), 5u) << v.Dump();
    int first = asked[0][1] - '0';
    for (int i = 0; i < 5; ++i) EXPECT_EQ(asked[i], "Q" + std::to_string((first + i) % 3));
}

TEST_F(QuizTest, MarkersAndOverlongFieldsAsShown) {
    // Raw records: a hidden line and an empty-line marker with a length byte
    // that would show more; length bytes beyond their fields.
    std::string hidden(247, '\0');
    hidden[0] = 5;
    hidden.replace(1, 5, "\\gone");
    hidden[61] = 40;
    hidden.replace(62, 5, ";text");
    hidden[122] = (char)255;
    hidden.replace(123, 30, std::string(30, 'A'));
    hidden[153] = 31;  // one beyond the field: the next field's length byte is not shown
    hidden.replace(154, 30, std::string(30, 'B'));
    hidden[184] = 1;
    hidden[185] = 'C';
    hidden[215] = 1;
    hidden[216] = 'D';
    hidden[246] = '1';
    std::string overlong = hidden;
    overlong[0] = (char)200;
    overlong.replace(1, 60, std::string(60, 'Q'));
    overlong[61] = 0;
    overlong[62] = 0;

    for (const std::string& record : {hidden, overlong}) {
        v.ResetAll();
        v.WriteFile("TBQUOMBL.DAT", record);
        v.Type("n");
        v.TypeExtended(84);
        ASSERT_EQ(v.Run({"/L"}), 1);
        std::vector<std::string> screen = QuestionScreen(v);
        ASSERT_EQ(screen.size(), record == hidden ? 13u : 14u) << v.Dump();
        if (record == hidden) {
            EXPECT_EQ(screen[7], "");  // the ";" line
            EXPECT_EQ(screen[8], "");
        } else {
            EXPECT_EQ(screen[7], std::string(60, 'Q'));
            EXPECT_EQ(screen[8], "");  // a zero length byte and no marker: an empty line
        }
        std::string answers = screen[screen.size() - 4];
        EXPECT_EQ(answers, "<1> " + std::string(30, 'A') + "  <2> " + std::string(30, 'B'));
    }
}

// Empties the question file at the door's first wait (the ANSI question),
// after the door has counted its records: none of them can be read then.
struct EmptyQuestionsAtFirstWait : pc::Component {
    bool done = false;
    void BeforeWait(std::int64_t) override {
        if (!done) std::filesystem::resize_file("TBQUOMBL.DAT", 0);
        done = true;
    }
};

TEST_F(QuizTest, NoReadableRecordEndsTheGame) {
    // Files without a whole record, and one whose two records cannot be read.
    struct Case {
        std::size_t size;
        bool emptiedLater;
    };
    const Case cases[] = {{0, false}, {1, false}, {246, false}, {2 * 247, true}};
    for (const Case& c : cases) {
        EmptyQuestionsAtFirstWait emptier;
        v.ResetAll();
        v.WriteFile("TBQUOMBL.DAT", std::string(c.size, '1'));
        v.wire = [&] {
            if (c.emptiedLater) pc::AddComponent(&emptier);
        };
        v.Type("n");
        ASSERT_EQ(v.Run({"/L"}), 0) << c.size;
        EXPECT_EQ(visit.LastQuestionIndex, static_cast<int>(c.size / 247) - 1);
        EXPECT_TRUE(v.Shown("No questions could be read from the data file!")) << v.Dump();
        EXPECT_TRUE(doorFlags.QuitRequested);
        EXPECT_FALSE(v.Shown("QUESTION:"));
        EXPECT_TRUE(v.ScreenHas("Thank you for playing Quombledash Trivia!"));
        v.wire = nullptr;
    }
}

TEST_F(QuizTest, TwentyAnswersLeadToTheTopTen) {
    for (int answers : {19, 20}) {
        v.ResetAll();
        EXPECT_EQ(Play("n", std::string(answers, '2') + "q\r"), 0) << answers;
        EXPECT_EQ(gameScore.RightCount, answers);
        bool entered = answers >= 20;
        EXPECT_EQ(v.Shown("Press your ENTER key to continue"), entered) << answers;
        EXPECT_EQ(v.ReadFile("TBQUOMBL.TOP").find("LOCAL USAGE") != std::string::npos, entered) << answers;
    }
}

void WaitForAnswer() { GetAnswer(keyInput.LastKey, "1234Q"); }

TEST_F(QuizTest, TheAnswerWaitEndsAcrossMidnight) {
    v.settings.virtualStartSeconds = 86400 - 4;
    EXPECT_EQ(v.RunEntry(WaitForAnswer), 0);
    EXPECT_EQ(keyInput.LastKey, 0);
    EXPECT_GE(v.Seconds(), 10.0);
    EXPECT_LE(v.Seconds(), 11.5);
}

// The wait ends more than its seconds after it starts and at most one more,
// wherever in a second of the whole-second clock it starts.
TEST_F(QuizTest, TheAnswerWaitEndsAfterItsSecondsAndBeforeOneMore) {
    static unsigned intoTheSecondMs;
    for (unsigned ms : {0u, 1u, 500u, 999u}) {
        SCOPED_TRACE(ms);
        intoTheSecondMs = ms;
        v.ResetAll();
        EXPECT_EQ(v.RunEntry([] {
            DelayMs(intoTheSecondMs);
            WaitForAnswer();
        }),
                  0);
        EXPECT_EQ(keyInput.LastKey, 0);
        double waited = v.Seconds() - ms / 1000.0;
        EXPECT_GT(waited, 10.0);
        EXPECT_LE(waited, 11.0 + 0.001);
    }
}

TEST_F(QuizTest, TheAnswerWaitLetsOutputThroughAgain) {
    // A caller who stopped the output with the space bar sees what follows.
    v.Type("3");
    EXPECT_EQ(v.RunEntry([] {
        doorFlags.AbortOutput = true;
        WaitForAnswer();
    }),
              0);
    EXPECT_EQ(keyInput.LastKey, '3');
    EXPECT_FALSE(doorFlags.AbortOutput);
}

TEST_F(QuizTest, ElapsedLineCountsWholeMinutes) {
    struct Case {
        int played;
        const char* line;
    };
    const Case cases[] = {
        {0, "You have been playing 0 minutes with 10 remaining."},
        {59, "You have been playing 0 minutes with 10 remaining."},
        {60, "You have been playing 1 minute with 9 remaining."},
        {119, "You have been playing 1 minute with 9 remaining."},
        {120, "You have been playing 2 minutes with 8 remaining."},
    };
    for (const Case& c : cases) {
        v.ResetAll();
        callerInfo.MinutesAllowed = 10;
        visit.StartTime = ClockSeconds() - c.played;
        ShowElapsed();
        EXPECT_EQ(v.Row(1), c.line);
    }
}

TEST(PadRight, FillsToOneBeyondTheWidth) {
    struct Case {
        std::string text;
        int width;
        std::string result;
    };
    const Case cases[] = {
        {"RIGHT: 7", 35, "RIGHT: 7" + std::string(28, ' ')},    {"", 3, "    "},
        {std::string(35, 'x'), 35, std::string(35, 'x') + " "}, {std::string(36, 'x'), 35, std::string(36, 'x')},
        {std::string(255, 'x'), 255, std::string(255, 'x')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PadRight(String255(c.text), static_cast<std::uint8_t>(c.width)).Str(), c.result) << c.text << c.width;
    }
}

}  // namespace
