// The operator's status row: its cells and colours on the screen model, the
// window and colours it leaves behind, and the cursor rule.
#include "door/statusline.h"

#include <gtest/gtest.h>

#include <string>

#include "door/visit.h"
#include "platform/console.h"
#include "platform/pc/screen.h"
#include "tests/support/visit.h"

namespace {

constexpr std::uint8_t kLabel = 0x1F;  // white on blue
constexpr std::uint8_t kValue = 0x1E;  // yellow on blue

struct Field {
    int column;
    std::string text;
    std::uint8_t attr;
};

// The lambda given to RunEntry captures nothing, so what a test sets and what it checks afterwards
// pass through the static members. A test fills caller and flags, calls Draw, then compares the
// screen that v keeps with ExpectRow or reads the cursor back.
struct StatusLineTest : ::testing::Test {
    TestVisit v;
    // The caller and the flags of the run, and the cursor before and after it.
    static inline CallerInfo caller;
    static inline DoorFlags flags;
    static inline int cursorColumn = 1;
    static inline int cursorRow = 1;

    void SetUp() override {
        // Statics outlive a test, so both are cleared here; the cursor pair needs no reset because
        // Draw sets it each time.
        caller = CallerInfo{};
        flags = DoorFlags{};
    }

    // Draws the row in a run with the cursor at the given place beforehand.
    void Draw(int column = 1, int row = 1) {
        cursorColumn = column;
        cursorRow = row;
        // A failed ASSERT here leaves only Draw, and the test goes on to its own checks.
        ASSERT_EQ(v.RunEntry([] {
            callerInfo = caller;
            doorFlags = flags;
            // Text in row 1 shows whether the screen scrolled, and text in row 25 shows whether
            // the old row was wiped or left alone. The cursor is placed last because both writes
            // move it.
            ConWrite("operator's screen");
            ConGotoXY(1, 25);
            ConWrite("left from before");
            ConGotoXY(cursorColumn, cursorRow);
            ShowStatusLine();
            cursorColumn = ConWhereX();
            cursorRow = ConWhereY();
        }),
                  0);
    }

    // The row holds exactly these fields, in these colours, blank elsewhere.
    void ExpectRow(const std::vector<Field>& fields) {
        // Gaps are checked too: a cell no field covers must be a space in the label colour.
        std::string text(80, ' ');
        std::vector<std::uint8_t> attrs(80, kLabel);
        for (const Field& f : fields) {
            for (std::size_t i = 0; i < f.text.size(); ++i) {
                // Columns count from 1, so column 7 is index 6. A later field overwrites an
                // earlier one, and none may run past column 80, the end of both buffers.
                text[static_cast<std::size_t>(f.column - 1) + i] = f.text[i];
                attrs[static_cast<std::size_t>(f.column - 1) + i] = f.attr;
            }
        }
        for (int column = 1; column <= 80; ++column) {
            pc::Cell cell = v.Cell(column, 25);
            EXPECT_EQ(cell.ch, static_cast<std::uint8_t>(text[static_cast<std::size_t>(column - 1)]))
                << "column " << column << "\n"
                << v.Dump();
            EXPECT_EQ(cell.attr, attrs[static_cast<std::size_t>(column - 1)]) << "column " << column;
        }
    }
};

std::vector<Field> Labels() { return {{1, "User:", kLabel}, {40, "Security:", kLabel}, {60, "Baud:", kLabel}}; }

std::vector<Field> With(std::vector<Field> fields, const std::vector<Field>& more) {
    fields.insert(fields.end(), more.begin(), more.end());
    return fields;
}

TEST_F(StatusLineTest, ShowsNameLevelAndRate) {
    struct Case {
        const char* name;
        std::int16_t level;
        std::uint16_t baud;
        bool local;
        const char* rate;
    };
    // 38400 and 65535 do not fit a signed 16-bit number, so they would show as negative if the
    // rate were taken as signed. Local mode shows N/A in place of the rate.
    const Case cases[] = {
        {"John Smith", 50, 2400, false, "2400"},
        {"John Smith", -5, 38400, false, "38400"},
        {"Local Usage", 10, 0, true, "N/A"},
        {"X", 32767, 65535, false, "65535"},
    };
    for (const Case& c : cases) {
        caller = CallerInfo{};
        caller.UserName = c.name;
        caller.SecurityLevel = c.level;
        caller.CallerBaud = c.baud;
        flags.LocalMode = c.local;
        Draw();
        ExpectRow(With(Labels(), {{7, c.name, kValue}, {50, std::to_string(c.level), kValue}, {66, c.rate, kValue}}));
    }
}

TEST_F(StatusLineTest, TextOnlyAdapterShowsTheValuesInGrey) {
    // Only the low half of the attribute differs from kValue: 0x1E becomes 0x17, still on blue,
    // and the labels keep 0x1F.
    constexpr std::uint8_t kGreyValue = 0x17;  // light grey on blue
    v.settings.graphicsAdapter = false;
    caller.UserName = "John Smith";
    caller.SecurityLevel = 50;
    caller.CallerBaud = 2400;
    Draw();
    ExpectRow(With(Labels(), {{7, "John Smith", kGreyValue}, {50, "50", kGreyValue}, {66, "2400", kGreyValue}}));
}

TEST_F(StatusLineTest, LeavesTheUpperRowsAsTheWindowInGreyOnBlack) {
    caller.UserName = "John Smith";
    Draw(10, 5);
    // The window ends at row 24, which keeps the status row outside it.
    EXPECT_EQ(pc::machine.screen.top, 1);
    EXPECT_EQ(pc::machine.screen.bottom, 24);
    EXPECT_EQ(pc::machine.screen.left, 1);
    EXPECT_EQ(pc::machine.screen.right, 80);
    EXPECT_EQ(pc::machine.screen.attr, 0x07);
    EXPECT_EQ(v.Row(1), "operator's screen");

    flags.AnsiEnabled = true;
    Draw();
    // 0x0E is the value colour 0x1E with its blue background taken away.
    EXPECT_EQ(pc::machine.screen.attr, 0x0E) << "the value colour stays, on black";
}

TEST_F(StatusLineTest, CursorMovesUpOneRow) {
    struct Case {
        int column, row;
        int afterColumn, afterRow;
    };
    // Row 1 has no row above it, so from 7,1 the cursor lands at 1,1 and loses its column; the
    // other cases keep theirs.
    const Case cases[] = {{10, 5, 10, 4}, {1, 2, 1, 1}, {80, 24, 80, 23}, {7, 1, 1, 1}, {30, 25, 30, 24}};
    for (const Case& c : cases) {
        Draw(c.column, c.row);
        EXPECT_EQ(cursorColumn, c.afterColumn) << c.column << "," << c.row;
        EXPECT_EQ(cursorRow, c.afterRow) << c.column << "," << c.row;
    }
}

TEST_F(StatusLineTest, NegativeSwitchDrawsNothing) {
    caller.StatusLineSwitch = -1;
    caller.UserName = "John Smith";
    flags.AnsiEnabled = false;
    Draw(10, 5);
    // The text Draw put there survives, and the window still reaches row 25.
    EXPECT_EQ(v.Row(25), "left from before");
    EXPECT_EQ(pc::machine.screen.top, 1);
    EXPECT_EQ(pc::machine.screen.bottom, 25);
    EXPECT_EQ(pc::machine.screen.attr, 0x07);
    EXPECT_EQ(cursorColumn, 10);
    EXPECT_EQ(cursorRow, 5);
}

TEST_F(StatusLineTest, LongNamesStayOnTheRow) {
    struct Case {
        std::string name;
        std::string shown;
    };
    // A name starts at column 7, so 73 characters end at column 79 and column 80 stays blank. The
    // 40 letters cover columns 7 to 46 and leave only "y:" of the Security label. Each control
    // character becomes one question mark, so the length does not change.
    const Case cases[] = {
        {std::string(40, 'A'), std::string(40, 'A')},
        {std::string(100, 'N'), std::string(73, 'N')},
        {"Bad\nName\r\x1B[2J\a\b", "Bad?Name?\?[2J??"},
    };
    for (const Case& c : cases) {
        caller = CallerInfo{};
        caller.UserName = String255(c.name);
        caller.SecurityLevel = 255;
        caller.CallerBaud = 9600;
        Draw(10, 5);
        // The name comes after the labels and before the level and rate, so it covers labels in
        // its way while the two values are written over it.
        ExpectRow(With(Labels(), {{7, c.shown, kValue}, {50, "255", kValue}, {66, "9600", kValue}}));
        EXPECT_EQ(v.Row(1), "operator's screen") << "nothing scrolled";
        EXPECT_EQ(cursorRow, 4);
    }
}

TEST(StatusLineVisit, ShowsTheDropFilesCallerWhileTheDoorRuns) {
    TestVisit v;
    v.WriteQuestions({Question("Which planet is largest?", "Mars", "Jupiter", "Venus", "Pluto", '2')});
    v.WriteLines("TBDOORS.DAT", {"0",  "John Smith", "PW", "TOWN", "0", "1", "0",     "0",     "x",     "FALSE",
                                 "50", "0",          "0",  "30",   "0", "0", "FALSE", "FALSE", "FALSE", "19200"});
    v.WriteLines("TBQUOMBL.LMT", {"10,15", "50,45"});
    v.Type("nq");
    ASSERT_EQ(v.Run(), 0);
    // The padding puts the labels in their columns: 16 characters and 23 spaces make 39, so
    // Security starts at 40; 12 more and 8 spaces make 59, so Baud starts at 60.
    std::string row25 = "User: John Smith" + std::string(23, ' ') + "Security: 50" + std::string(8, ' ') + "Baud: N/A";
    bool shown = false;
    // The row is gone once the run ends, so the screens kept during it are searched; rows[24] is
    // row 25.
    for (const auto& rows : v.Screens()) shown = shown || rows[24] == row25;
    EXPECT_TRUE(shown);
    // 45 is the number the limits file pairs with level 50, the caller's level in the drop file.
    EXPECT_TRUE(v.Shown("45 remaining")) << v.Dump();
    EXPECT_EQ(v.Row(25), "") << "the exit handler clears the row";
}

}  // namespace
