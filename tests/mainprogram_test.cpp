// The main program: the command line, the title box, the question file's
// open, and the ways a visit ends, each through the exit handler once.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "door/visit.h"
#include "main/mainprogram.h"
#include "platform/console.h"
#include "tests/support/visit.h"

namespace {

// Runs whole visits of the door and checks what they leave behind: the exit code, the globals
// visit, doorFlags and gameScore, files in the test directory, and rows of the screen. A test puts
// its files and keys in place first, calls Run with the parameters, and then reads the results.
// That state is global, so a test that runs several visits calls ResetAll before each one. Keys
// are queued ahead: n answers the ANSI question, a digit answers a question and q quits.
const QuestionRecord kPlanets = Question("Which planet is the largest?", "Mars", "Jupiter", "Venus", "Mercury", '2');

struct MainProgramTest : ::testing::Test {
    TestVisit v;
};

TEST_F(MainProgramTest, CommandLineSwitches) {
    // Without a drop file, local play decides between a game (0) and the
    // usage message (1).
    struct Case {
        std::vector<std::string> params;
        int exitCode;
        int answerSeconds;
        const char* bulletinBase;
        bool bulletinMode;
    };
    // The parameter after /P is the base: it is put in capitals, loses the name's extension and
    // has the name cut to eight, so abcdefghijkl.txt gives ABCDEFGH. A switch counts only at the
    // start of a parameter, so X/D15 and /L/D20 leave the 10 seconds. The number after /D may be
    // hexadecimal, as $1f gives 31; one that is missing, not a number or too large, like 99999,
    // leaves 10 too. /D15 after /P serves as base and switch at once.
    const Case cases[] = {
        {{}, 1, 10, "TBQUOMBL", false},
        {{"/p", "c:\\tb\\display\\dorbul1.txt"}, 1, 10, "C:\\TB\\DISPLAY\\DORBUL1", true},
        {{"/L", "/P"}, 0, 10, "TBQUOMBL", false},
        {{"/P", "C:\\LOCAL\\TOP"}, 0, 10, "C:\\LOCAL\\TOP", true},
        {{"/PX", "BUL"}, 1, 10, "TBQUOMBL", false},
        {{"/P", "/D15"}, 1, 15, "/D15", true},
        {{"/L", "/P", "abcdefghijkl.txt"}, 0, 10, "ABCDEFGH", true},
        {{"/L", "/P", "dir.x\\name.txt"}, 0, 10, "DIR.X\\NAME", true},
        {{"/L", "/P", "c:file"}, 0, 10, "C:FILE", true},
        {{"/L", "/P", std::string(70, 'D') + "\\NAME"}, 0, 10, "", true},  // directory cut to 67, then the name
        {{"/D15", "/L"}, 0, 15, "TBQUOMBL", false},
        {{"/L", "/D"}, 0, 10, "TBQUOMBL", false},
        {{"/L", "/DX"}, 0, 10, "TBQUOMBL", false},
        {{"/L", "X/D15"}, 0, 10, "TBQUOMBL", false},
        {{"/L/D20"}, 0, 10, "TBQUOMBL", false},
        {{"/L", "/d$1f"}, 0, 31, "TBQUOMBL", false},
        {{"/L", "/D 7"}, 0, 7, "TBQUOMBL", false},
        {{"/L", "/D0"}, 0, 0, "TBQUOMBL", false},
        {{"/L", "/D-3"}, 0, -3, "TBQUOMBL", false},
        {{"/L", "/D99999"}, 0, 10, "TBQUOMBL", false},
        {{"-local"}, 0, 10, "TBQUOMBL", false},
        {{"/LOCAL"}, 0, 10, "TBQUOMBL", false},
        {{"local"}, 0, 10, "TBQUOMBL", false},
        {{"/l"}, 0, 10, "TBQUOMBL", false},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& p : c.params) name += p + " ";
        v.ResetAll();
        v.WriteQuestions({kPlanets});
        v.Type("nq");
        EXPECT_EQ(v.Run(c.params), c.exitCode) << name;
        EXPECT_EQ(visit.AnswerTimeoutSeconds, c.answerSeconds) << name;
        std::string base = c.bulletinBase;
        // An empty string in the table stands for a base built here: 70 letters and a backslash
        // are cut to 67 letters, which loses the backslash, and NAME follows directly.
        if (base.empty()) base = std::string(67, 'D') + "NAME";
        EXPECT_EQ(visit.BulletinBase.Str(), base) << name;
        EXPECT_EQ(doorFlags.BulletinMode, c.bulletinMode) << name;
    }
}

TEST_F(MainProgramTest, BulletinNamesFollowThePath) {
    struct Case {
        std::vector<std::string> params;
        const char* plainBulletin;
    };
    // A path written with "/" is split there too: the name is what follows the last one.
    const Case cases[] = {{{"/L"}, "TBQUOMBL.TOP"},
                          {{"/L", "/P", "list.txt"}, "LIST.BBS"},
                          {{"/L", "/P", "bull/topten"}, "bull/TOPTEN.BBS"},
                          {{"/L", "/P", "bb/cc/topten.x"}, "bb/cc/TOPTEN.BBS"},
                          {{"/L", "/P", "bb\\cc/longername"}, "bb/cc/LONGERNA.BBS"}};
    std::filesystem::create_directories(v.Dir() + "/bull");
    std::filesystem::create_directories(v.Dir() + "/bb/cc");
    for (const Case& c : cases) {
        v.ResetAll();
        v.WriteQuestions({kPlanets});
        v.Type("nq");
        EXPECT_EQ(v.Run(c.params), 0);
        // The directory part keeps its case while the name goes to capitals and eight letters, so
        // bb\cc/longername ends as bb/cc/LONGERNA.BBS. The five names differ, so a file from an
        // earlier round cannot satisfy a later one.
        EXPECT_TRUE(v.FileExists(c.plainBulletin)) << c.plainBulletin;
    }
}

TEST_F(MainProgramTest, TitleBox) {
    ShowTitle();
    const std::string bar(45, '\xCD');
    EXPECT_EQ(v.Row(1), "\xC9" + bar + "\xBB");
    EXPECT_EQ(v.Row(2), "\xBA    >>>>>>>> QUOMBLEDASH TRIVIA <<<<<<<<<    \xBA");
    EXPECT_EQ(v.Row(3), "\xBA                 Version 1.5                 \xBA");
    EXPECT_EQ(v.Row(4), "\xBA  Quombledash Trivia For TALLOWBY BBS Doors  \xBA");
    for (int row = 5; row <= 7; ++row) {
        std::string line = v.Row(row);
        // ASSERT stops here on a short row, because front, back and substr below need the full
        // width. With text in cells 2 to 41 of the 45 inside, left is 2 and right is 44 - 41 = 3:
        // an odd blank goes to the right. An all-blank row fails too, since left becomes npos.
        ASSERT_EQ(line.size(), 47u) << line;
        EXPECT_EQ(line.front(), '\xBA');
        EXPECT_EQ(line.back(), '\xBA');
        std::string inside = line.substr(1, 45);
        std::size_t left = inside.find_first_not_of(' ');
        std::size_t right = 44 - inside.find_last_not_of(' ');
        EXPECT_LE(left, right) << line;
        EXPECT_LE(right, left + 1) << line;
        EXPECT_GT(left, 0u) << line;
    }
    EXPECT_EQ(v.Row(8), "\xC8" + bar + "\xBC");
    EXPECT_EQ(v.Row(9), "");
}

TEST_F(MainProgramTest, AMissingQuestionFileEndsWithCode1) {
    struct Case {
        std::vector<std::string> params;
        bool directory;  // a directory of that name cannot be opened either
        const char* second;
    };
    // The second case has neither /L nor a drop file, yet row 1 names the data file and not the
    // usage message: the questions are opened first.
    const Case cases[] = {
        {{"/L"}, false, ""},
        {{}, false, "Returning to TALLOWBY!"},
        {{"/L"}, true, ""},
    };
    for (const Case& c : cases) {
        v.ResetAll();
        if (c.directory) std::filesystem::create_directory(v.Dir() + "/TBQUOMBL.DAT");
        EXPECT_EQ(v.Run(c.params), 1);
        EXPECT_EQ(v.Row(1), "Quombledash Trivia data file not found!");
        EXPECT_EQ(v.Row(2), c.second);
        EXPECT_EQ(v.Row(3), "");
        EXPECT_EQ(v.Cell(1, 1).attr, 0x07);  // no colour yet
        if (c.directory) std::filesystem::remove(v.Dir() + "/TBQUOMBL.DAT");
    }
}

TEST_F(MainProgramTest, AHugeQuestionFilePlaysWhatTheIndexReaches) {
    // More records than a 16-bit index counts: the first 32768 are played.
    std::uint8_t record[kQuestionRecordSize];
    EncodeQuestionRecord(kPlanets, record);
    std::string bytes;
    for (int i = 0; i < 32770; ++i) bytes.append(reinterpret_cast<const char*>(record), kQuestionRecordSize);
    v.WriteFile("TBQUOMBL.DAT", bytes);
    // All records are alike, so 2 is right wherever the quiz starts. The index runs from 0, which
    // makes 32767 the last of 32768 records; the final two are not played.
    v.Type("n2q");
    EXPECT_EQ(v.Run({"/L"}), 0);
    EXPECT_EQ(visit.LastQuestionIndex, 32767);
    EXPECT_EQ(gameScore.RightCount, 1);
}

TEST_F(MainProgramTest, TheQuizStopsWhenTheTimeRunsShort) {
    // Three minutes: the quiz stops once two or fewer are left, after the
    // minute of time-outs that follows the ANSI question.
    v.WriteQuestions({kPlanets});
    v.WriteLines("TBQUOMBL.LMT", {"10,3"});
    v.Type("n");
    EXPECT_EQ(v.Run({"/L"}), 0);
    // At the default ten seconds an answer, two minutes hold twelve time-outs; 13 wrong would mean
    // the quiz ran on too long.
    EXPECT_LT(gameScore.WrongCount, 13);
    int title = v.RowOf("\xC8" + std::string(45, '\xCD') + "\xBC");
    ASSERT_GT(title, 0) << v.Dump();
    EXPECT_EQ(v.Row(title + 1), "You have used all your allotted time!");
    EXPECT_EQ(v.Row(title + 2), "Thank you for playing Quombledash Trivia!");
}

int exitProceduresRun = 0;
void EarlierExitProcedure() { ++exitProceduresRun; }

TEST_F(MainProgramTest, EveryEndRunsTheExitHandlerOnceAndHandsOn) {
    // The exit handler leaves the whole screen as window, row 25 cleared,
    // the cursor on row 24 in light grey; then the procedure it replaced runs.
    struct Case {
        const char* name;
        std::vector<std::string> params;
        bool questions;
        int shiftF1;  // after these keys
        const char* keys;
        int exitCode;
    };
    const Case cases[] = {
        {"quit", {"/L"}, true, 0, "nq", 0},
        {"Shift+F1 at the ANSI question", {"/L"}, true, 1, "", 1},
        {"Shift+F1 at a question", {"/L"}, true, 1, "n", 1},
        {"no question file", {"/L"}, false, 0, "", 1},
        {"no drop file", {}, true, 0, "", 1},
    };
    for (const Case& c : cases) {
        v.ResetAll();
        if (c.questions) {
            v.WriteQuestions({kPlanets});
        } else {
            std::filesystem::remove(v.Dir() + "/TBQUOMBL.DAT");
        }
        v.Type(c.keys);
        // 84 is the extended code of Shift+F1, queued behind the plain keys, so those keys decide
        // at which prompt it arrives.
        if (c.shiftF1) v.TypeExtended(84);
        exitProceduresRun = 0;
        v.wire = [] { ExitProc = EarlierExitProcedure; };
        EXPECT_EQ(v.Run(c.params), c.exitCode) << c.name;
        EXPECT_EQ(exitProceduresRun, 1) << c.name;
        EXPECT_EQ(v.Row(25), "") << c.name;
        EXPECT_EQ(ConWhereX(), 1) << c.name;
        EXPECT_EQ(ConWhereY(), 24) << c.name;
        EXPECT_EQ(ConTextAttr(), 0x07) << c.name;
        // Nothing typed is left over, so the visit did not end before the prompt the case names.
        EXPECT_TRUE(v.Keys().Done()) << c.name;
        v.wire = nullptr;
    }
}

TEST_F(MainProgramTest, StatusRowShowsDuringTheVisit) {
    v.WriteQuestions({kPlanets});
    v.Type("n");
    v.TypeExtended(84);
    EXPECT_EQ(v.Run({"/L"}), 1);
    EXPECT_TRUE(v.Shown("User: Local Usage")) << v.Dump();
    EXPECT_FALSE(v.Shown("Thank you for playing"));
}

}  // namespace
