// The abort keys on whole visits: a space (or Ctrl-C, Ctrl-K) stops the rest
// of the text being written, never the next screen, and a prompt is always
// shown before the door waits for its key. Each case is played on the local
// keyboard and by a caller on a paced 1200 bit/s line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/visit.h"
#include "platform/pc/comports.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/screen.h"
#include "tests/support/scripted_line.h"
#include "tests/support/visit.h"

namespace {

const std::string kAnsiPrompt = "     Do you want ANSI/GRAPHICS? [y/n] ";
const std::string kAnswerPrompt = "Enter Answer: [1,2,3,4,<Q>uit to TALLOWBY]? ";
const std::string kEnterPrompt = "     Press your ENTER key to continue ";

// Keys typed together once the door waits at the prompt (none: at once, in
// the middle of the first output that follows the keys before).
struct Keys {
    std::string prompt;
    std::string keys;
};

struct Case {
    const char* name;
    std::vector<Keys> keys;
    std::vector<std::string> shown;  // each reaches the caller and the screen
    int right, wrong;
    bool local = true;  // the local keyboard can type it
};

std::vector<Keys> TwentyRightThen(std::string quit) {
    std::vector<Keys> keys = {{kAnsiPrompt, "n"}};
    for (int i = 0; i < 20; ++i) keys.push_back({kAnswerPrompt, "2"});
    keys.push_back({kAnswerPrompt, quit});
    keys.push_back({kEnterPrompt, "\r"});
    return keys;
}

const Case kCases[] = {
    {"an answer and a space",
     {{kAnsiPrompt, "n"}, {kAnswerPrompt, "1 "}, {kAnswerPrompt, "q"}},
     {"WRONG: 1", kAnswerPrompt},
     0,
     1},
    {"the ANSI answer and a space", {{kAnsiPrompt, "n "}, {kAnswerPrompt, "q"}}, {"QUESTION:", "Which is even?"}, 0, 0},
    {"quitting and a space",
     {{kAnsiPrompt, "n"}, {kAnswerPrompt, "q "}},
     {"Thank you for playing Quombledash Trivia!"},
     0,
     0},
    {"a qualifying game quit with a space",
     TwentyRightThen("q "),
     {"CONGRATULATIONS... You have entered the TOP TEN WINNERS!", "Top Ten Review", kEnterPrompt,
      "Thank you for playing Quombledash Trivia!"},
     20,
     0},
    {"a space during the title",
     {{"", " "}, {kAnsiPrompt, "n"}, {kAnswerPrompt, "q"}},
     {"Top Ten Review", kAnsiPrompt},
     0,
     0},
    {"a space during the score header",
     {{kAnsiPrompt, "n"}, {"", " "}, {kAnswerPrompt, "q"}},
     {kAnswerPrompt},
     0,
     0,
     false},
};

struct AbortKeysTest : ::testing::Test {
    TestVisit v;
    ScriptedLine line;

    void SetUp() override { v.WriteQuestions({Question("Which is even?", "one", "two", "three", "five", '2')}); }

    int PlayLocally(const Case& c) {
        for (const Keys& k : c.keys) {
            if (!k.prompt.empty()) {
                v.TypeAtOnce(k.keys);
            } else {
                // Before the first output: the keyboard buffer holds it at the start.
                v.wire = [keys = k.keys] {
                    for (char key : keys) pc::PushKey(static_cast<std::uint8_t>(key), 0);
                };
            }
        }
        return v.Run({"/L"});
    }

    int PlayOverTheLine(const Case& c) {
        v.WriteLines("TBDOORS.DAT", DropFile("Remote Caller", "1200"));
        std::vector<ScriptedLine::Item> items;
        for (const Keys& k : c.keys) items.push_back({k.prompt.empty() ? 300 * pc::kNsPerMs : 0, k.keys, k.prompt});
        line.Script(items);
        v.settings.comPorts.pacedLines = true;
        v.wire = [this] { pc::AttachLine(1, &line); };
        return v.Run();
    }

    void ExpectScore(const Case& c) {
        EXPECT_EQ(gameScore.RightCount, c.right);
        EXPECT_EQ(gameScore.WrongCount, c.wrong);
        EXPECT_EQ(gameScore.ConsecutiveTimeouts, 0) << "the door waited at a prompt nobody saw";
    }
};

std::string TrimRight(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(AbortKeysTest, LocallyTheNextScreenAndEveryPromptAreShown) {
    for (const Case& c : kCases) {
        if (!c.local) continue;
        SCOPED_TRACE(c.name);
        v.ResetAll();
        v.wire = nullptr;
        ASSERT_EQ(PlayLocally(c), 0);
        ExpectScore(c);
        for (const std::string& text : c.shown) EXPECT_TRUE(v.Shown(TrimRight(text))) << text << "\n" << v.Dump();
        // Whenever the door waited, its last written row was a prompt.
        for (const auto& rows : v.Screens()) {
            int row = 23;
            while (row > 0 && TrimRight(rows[row]).empty()) --row;
            std::string last = TrimRight(rows[row]);
            EXPECT_TRUE(last == TrimRight(kAnsiPrompt) || last == TrimRight(kAnswerPrompt) ||
                        last == TrimRight(kEnterPrompt))
                << "waited below: " << last;
        }
    }
}

TEST_F(AbortKeysTest, OverAPacedLineTheNextScreenAndEveryPromptAreShown) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        v.ResetAll();
        line = ScriptedLine{};
        ASSERT_EQ(PlayOverTheLine(c), 0);
        ExpectScore(c);
        const std::string& out = line.doorOutput;
        for (const std::string& text : c.shown) {
            EXPECT_NE(out.find(text), std::string::npos) << text;
            EXPECT_TRUE(v.Shown(TrimRight(text))) << text;
        }
        std::size_t prompts = 0;
        for (const Keys& k : c.keys) prompts += k.prompt.empty() ? 0 : 1;
        EXPECT_EQ(Count(out, kAnsiPrompt) + Count(out, kAnswerPrompt) + Count(out, kEnterPrompt), prompts);
    }
}

}  // namespace
