// The board's name: how a setting becomes the name the door writes, the
// title box that widens for it, and bulletins written under one name and
// read under another.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/boardname.h"
#include "door/visit.h"
#include "main/mainprogram.h"
#include "platform/cp437.h"
#include "platform/host/boardname.h"
#include "tests/support/door_process.h"
#include "tests/support/visit.h"

namespace {

TEST(BoardName, ASettingBecomesCodePage437OrIsRefusedNamingIt) {
    struct Case {
        std::string value;
        std::optional<std::string> name;  // none: refused
    };
    const Case cases[] = {
        {"Demon's Den", "Demon's Den"},
        {"Caf\xC3\xA9 \xC3\x91"
         "and\xC3\xBA",
         "Caf\x82 \xA5"
         "and\xA3"},  // UTF-8, converted
        {"Caf\x82 \xA5"
         "and\xA3",
         "Caf\x82 \xA5"
         "and\xA3"},  // code page 437 already
        {std::string(30, 'x'), std::string(30, 'x')},
        {std::string(31, 'x'), std::nullopt},
        {std::string(30, 'x') + "\xC3\xA9", std::nullopt},  // 31 characters once converted
        {std::string(31, '\xCD'), std::nullopt},            // not UTF-8, so 31 code page 437 bytes
        {"Bad\x1B[2JBoard", std::nullopt},                  // a control would act on every caller's screen
        {"Euro \xE2\x82\xAC Board", std::nullopt},          // no such character in code page 437
    };
    for (const Case& c : cases) {
        if (c.name) {
            EXPECT_EQ(host::BoardName("TBQ_BOARD", c.value), *c.name) << c.value;
            continue;
        }
        try {
            host::BoardName("TBQ_BOARD", c.value);
            ADD_FAILURE() << "taken: " << c.value;
        } catch (const std::invalid_argument& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with("TBQ_BOARD: the board's name ")) << error.what();
        }
    }
}

// As with its other settings, the door says what is wrong where the sysop
// looks and ends with code 1 before it shows anything.
TEST(BoardName, TheDoorRefusesANameThatCannotBeShown) {
    TestVisit dir;
    dir.WriteQuestions({Question("Which is even?", "one", "two", "three", "five", '2')});
    dir.WriteLines("TBDOORS.DAT", DropFile("Ann", "38400"));
    DoorProcess door(dir.Dir(), {}, {"TBQ_BOARD=" + std::string(31, 'x')});
    EXPECT_TRUE(door.PlayKeys(""));
    EXPECT_EQ(door.Wait(), 1);
    EXPECT_EQ(door.Text(), "");
    EXPECT_EQ(dir.ReadFile("door.log"), "tbquombl: TBQ_BOARD: the board's name has 31 characters; at most 30 fit\n");
}

std::vector<std::string> TitleRows(TestVisit& v, const char* board) {
    static const char* shown;
    shown = board;
    v.RunEntry([] {
        if (shown) visit.BoardName = shown;
        ShowTitle();
    });
    std::vector<std::string> rows;
    for (int row = 1; row <= 8; ++row) rows.push_back(v.Row(row));
    return rows;
}

TEST(TitleBox, WidensByAColumnOnEachSideForALongerName) {
    TestVisit v;
    const std::vector<std::string> standard = TitleRows(v, nullptr);
    struct Case {
        const char* board;
        std::size_t inside;  // the least that keeps two blanks around the board's line, widened evenly
    };
    const Case cases[] = {
        {"TALLOWBY", 45},   {"Den", 45},         {"Nine Char", 47},
        {"Ten Chars!", 47}, {"Demon's Den", 49}, {"A Name Of Thirty Characters 30", 67},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        std::vector<std::string> rows = TitleRows(v, c.board);
        const std::size_t more = (c.inside - 45) / 2;
        EXPECT_EQ(rows[0], "\xC9" + std::string(c.inside, '\xCD') + "\xBB");
        EXPECT_EQ(rows[7], "\xC8" + std::string(c.inside, '\xCD') + "\xBC");
        for (int row = 1; row <= 6; ++row) {
            ASSERT_EQ(rows[row].size(), c.inside + 2) << rows[row];
            EXPECT_EQ(rows[row].front(), '\xBA');
            EXPECT_EQ(rows[row].back(), '\xBA');
            if (row == 3) continue;
            const std::string blanks(more, ' ');
            EXPECT_EQ(rows[row], "\xBA" + blanks + standard[row].substr(1, 45) + blanks + "\xBA");
        }
        const std::string line = std::string("Quombledash Trivia For ") + c.board + " BBS Doors";
        const std::size_t left = rows[3].find(line) - 1;
        const std::size_t right = c.inside - line.size() - left;
        EXPECT_GE(left, 2u);
        EXPECT_TRUE(right == left || right == left + 1) << rows[3];
        EXPECT_EQ(c.inside == 45 || left == 2, true) << "wider than needed: " << rows[3];
    }
    EXPECT_EQ(TitleRows(v, "TALLOWBY"), standard);
    // A name that has the word already keeps it once.
    EXPECT_EQ(TitleRows(v, "Quombledash Test BBS")[3], "\xBA  Quombledash Trivia For Quombledash Test BBS Doors  \xBA");
}

std::string Title(const std::string& upperCaseBoard) {
    return ">>>>>> QUOMBLEDASH TRIVIA FOR " + upperCaseBoard + " BBS <<<<<<";
}

// The review reads a bulletin past its title, whatever board wrote it:
// another name, a longer title. The door's next entry writes its own.
TEST(BoardName, ABulletinWrittenUnderAnotherNameReadsBack) {
    struct Case {
        std::string writtenBy;            // the bulletin's title, upper case
        std::optional<std::string> door;  // the door's TBQ_BOARD
        std::string doorTitle;
    };
    const Case cases[] = {
        {"TALLOWBY", "Demon's Den", ">>>>>> QUOMBLEDASH TRIVIA FOR DEMON'S DEN BBS <<<<<<"},
        {"A NAME OF THIRTY CHARACTERS 30", std::nullopt, Title("TALLOWBY")},
        {"DEMON'S DEN", "Demon's Den", Title("DEMON'S DEN")},
        {"TALLOWBY", "Nowhere bbs", ">>>>>> QUOMBLEDASH TRIVIA FOR NOWHERE BBS <<<<<<"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writtenBy);
        TestVisit v;
        if (c.door) v.settings.environment[kBoardVariable] = *c.door;
        std::string bulletin = Title(c.writtenBy) + "\r\n             - Top Ten Review -\r\n";
        for (int i = 0; i < 10; ++i)
            bulletin += " " + std::to_string(50 - i) + "% .........OLD CALLER " + std::to_string(i) + "..12-01-126\r\n";
        v.WriteFile("TBQUOMBL.TOP", bulletin);
        v.WriteQuestions({Question("Which is even?", "one", "two", "three", "five", '2')});
        v.Type("n" + std::string(20, '2') + "q\r");
        ASSERT_EQ(v.Run({"/L"}), 0);
        EXPECT_TRUE(v.Shown(" 50% .........OLD CALLER 0..12-01-126"));
        EXPECT_TRUE(v.Shown(c.doorTitle));
        std::string written = v.ReadFile("TBQUOMBL.TOP");
        EXPECT_TRUE(written.starts_with(c.doorTitle + "\r\n             - Top Ten Review -\r\n100% ")) << written;
        EXPECT_NE(written.find(" 42% .........OLD CALLER 8.."), std::string::npos) << written;
        EXPECT_EQ(written.find("OLD CALLER 9"), std::string::npos) << written;
        EXPECT_NE(v.ReadFile("TBQUOMBL.CLR").find(";40;1m" + c.doorTitle + "\x1B[0;40m\r\n"), std::string::npos);
    }
}

}  // namespace
