// The virtual PC's text console and keyboard: the teletype inside a window,
// the DOS output path with its escape filter, colours, and the key buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "platform/pc/screen.h"

namespace {

// Checks the console by driving its global functions and comparing what they leave in the one
// shared pc::machine: cells, attribute, window and cursor. SetUp resets that machine before each
// test, and tests that write at once count on the full-size window and start colours it leaves.
// Text goes in through ConWrite or byte by byte through DosDisplayChar, and is read back through
// ScreenCell, ScreenRow or WindowRows. Keys go in through PushKey, either from the test itself or
// from a device running on the machine's virtual clock, and come out through KeyPressed and
// ReadKey.
struct ConsoleTest : ::testing::Test {
    void SetUp() override {
        pc::Settings settings;
        settings.virtualClock = true;
        settings.virtualLimitNs = 3600 * pc::kNsPerSecond;
        pc::Reset(settings);
    }
};

// The window's rows, exactly as wide as the window.
std::vector<std::string> WindowRows() {
    std::vector<std::string> rows;
    for (int y = pc::machine.screen.top; y <= pc::machine.screen.bottom; ++y) {
        std::string row;
        for (int x = pc::machine.screen.left; x <= pc::machine.screen.right; ++x)
            row += static_cast<char>(pc::ScreenCell(x, y).ch);
        rows.push_back(row);
    }
    return rows;
}

using Writer = void (*)(std::string_view);
// Passing single bytes means a sequence split over many calls must still be recognised. The cast
// keeps bytes above 0x7F from turning negative where char is signed.
void WriteThroughDos(std::string_view text) {
    for (char ch : text) DosDisplayChar(static_cast<std::uint8_t>(ch));
}

TEST_F(ConsoleTest, TeletypeStaysInsideTheWindowOnBothOutputPaths) {
    struct Case {
        const char* text;
        std::vector<std::string> rows;  // the 10 x 3 window afterwards
        int x, y;                       // cursor, relative to the window
    };
    // A line feed moves down but keeps the column, so "cd" starts in column 3. In the third case X
    // overwrites a, the bell takes no cell, the surplus backspaces stop at column 1, and Z
    // replaces X while b survives, since backspace erases nothing. In the last, the 30th character
    // fills the window and wraps, which scrolls the first row away before the final 0.
    const Case cases[] = {
        {"Hello\rJ", {"Jello     ", "          ", "          "}, 2, 1},
        {"ab\ncd", {"ab        ", "  cd      ", "          "}, 5, 2},
        {"ab\b\bX\a\b\b\bZ", {"Zb        ", "          ", "          "}, 2, 1},
        {"0123456789X", {"0123456789", "X         ", "          "}, 2, 2},
        {"1\r\n2\r\n3\r\n4", {"2         ", "3         ", "4         "}, 2, 3},
        {"0123456789012345678901234567890", {"0123456789", "0123456789", "0         "}, 2, 3},
    };
    const Writer writers[] = {ConWrite, WriteThroughDos};
    for (Writer write : writers)
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            pc::machine.screen = pc::Screen{};
            // The dots make a stray write, clear or scroll outside the window visible, as blanks
            // would not.
            for (auto& row : pc::machine.screen.cells)
                for (auto& cell : row) cell = {'.', 0x07};
            ConWindow(11, 6, 20, 8);
            ConTextBackground(1);
            ConClearWindow();
            // Set after the clearing, so cleared blanks hold 0x17 and text holds 0x1E: background
            // 1 in the high half, 14 in the low.
            ConTextColor(14);
            write(c.text);
            EXPECT_EQ(WindowRows(), c.rows);
            EXPECT_EQ(ConWhereX(), c.x);
            EXPECT_EQ(ConWhereY(), c.y);
            // Every cell outside the window is as it was; text and scrolled-in
            // blanks inside it carry the current attribute or the cleared one.
            for (int y = 1; y <= pc::kScreenRows; ++y)
                for (int x = 1; x <= pc::kScreenColumns; ++x) {
                    pc::Cell cell = pc::ScreenCell(x, y);
                    bool inside = x >= 11 && x <= 20 && y >= 6 && y <= 8;
                    if (!inside) {
                        ASSERT_EQ(cell, (pc::Cell{'.', 0x07})) << x << "," << y;
                    } else if (cell.ch != ' ') {
                        ASSERT_EQ(cell.attr, 0x1E) << x << "," << y;
                    }
                }
        }
}

TEST_F(ConsoleTest, DosOutputTakesInEscapeSequencesAndShowsEverythingElse) {
    struct Case {
        const char* bytes;
        const char* row;
    };
    // The sequences vanish without being obeyed: the 2J leaves the "a" standing. An escape not
    // followed by a bracket is shown as a character, and a second escape can still open a
    // sequence. "A" is a separate literal because \x1bA would be read as one hex number.
    const Case cases[] = {
        {"\x1b[31;40;1mTimed Out!\x1b[00;40m", "Timed Out!"},
        {"a\x1b[2Jb\x1b[?25hc", "abc"},
        {"\x1b"
         "A",
         "\x1b"
         "A"},
        {"\x1b\x1b[0mx", "\x1bx"},
        {"\x1b[12\rX", "X"},  // a control byte ends the sequence and acts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        pc::machine.screen = pc::Screen{};
        WriteThroughDos(c.bytes);  // one byte per call
        EXPECT_EQ(pc::ScreenRow(1), c.row);
        // Holds even after the first case, whose sequence asks for colours.
        EXPECT_EQ(pc::machine.screen.attr, pc::kStartupAttr);
    }
}

TEST_F(ConsoleTest, ColoursBlinkAndIntensitySetTheirBitsOnly) {
    struct Case {
        std::uint8_t before;
        void (*change)();
        std::uint8_t after;
    };
    // Bits 0-3 are the text colour, 4-6 the background and 7 the blink. ConTextColor replaces
    // colour and blink but keeps the background; ConTextBackground takes only three bits, so 9
    // acts as 1, and keeps the blink.
    const Case cases[] = {
        {0x17, [] { ConTextColor(14); }, 0x1E},        {0x97, [] { ConTextColor(4); }, 0x14},  // not blinking
        {0x17, [] { ConTextColor(20); }, 0x94},                               // 16 + 4: red, blinking
        {0x17, [] { ConTextColor(0x8F); }, 0x9F},      {0x8E, [] { ConTextBackground(1); }, 0x9E},
        {0x8E, [] { ConTextBackground(9); }, 0x9E},    {0x17, [] { ConHighVideo(); }, 0x1F},
        {0x9E, [] { ConRestoreStartupAttr(); }, 0x07},
    };
    for (const Case& c : cases) {
        pc::machine.screen.attr = c.before;
        c.change();
        EXPECT_EQ(ConTextAttr(), c.after) << "from " << int(c.before);
    }
    // 28 is 16 + 12, giving 0x8C; background 2 adds 0x20, which makes 0xAC.
    ConTextColor(28);
    ConTextBackground(2);
    ConWrite("x");
    EXPECT_EQ(pc::ScreenCell(1, 1), (pc::Cell{'x', 0xAC}));
}

TEST_F(ConsoleTest, InvalidWindowsAndMovesOutsideTheWindowAreIgnored) {
    ConWindow(11, 6, 20, 8);
    ConGotoXY(3, 2);
    // Every rectangle breaks one rule: an edge at 0, an edge past 80 or 25, or edges in the wrong
    // order.
    const int invalidWindows[][4] = {{0, 1, 80, 25}, {1, 0, 80, 25}, {1, 1, 81, 25},
                                     {1, 1, 80, 26}, {10, 1, 9, 25}, {1, 10, 80, 9}};
    for (const auto& w : invalidWindows) ConWindow(w[0], w[1], w[2], w[3]);
    // Moves are relative to the 10 x 3 window, so column 11 and row 4 are each one too far.
    const int invalidMoves[][2] = {{0, 1}, {1, 0}, {11, 1}, {1, 4}};
    for (const auto& m : invalidMoves) ConGotoXY(m[0], m[1]);
    EXPECT_EQ(pc::machine.screen.left, 11);
    EXPECT_EQ(pc::machine.screen.bottom, 8);
    EXPECT_EQ(ConWhereX(), 3);
    EXPECT_EQ(ConWhereY(), 2);

    ConGotoXY(10, 3);
    EXPECT_EQ(pc::machine.screen.cursorX, 20);
    EXPECT_EQ(pc::machine.screen.cursorY, 8);
    // A valid window sends the cursor to its own top left corner, which reads as 1,1 though it is
    // row 25 of the screen.
    ConWindow(1, 25, 80, 25);
    EXPECT_EQ(ConWhereX(), 1);
    EXPECT_EQ(ConWhereY(), 1);
    EXPECT_EQ(pc::machine.screen.cursorY, 25);
}

TEST_F(ConsoleTest, ExtendedKeyReadsAsZeroThenScanCodeAndStaysWaitingBetween) {
    pc::PushKey('a', 0x1E);
    pc::PushKey(0, 84);  // Shift+F1
    // A nonzero character reads as that one byte, and its scan code is not handed out.
    pc::PushKey(3, 0x2E);
    EXPECT_EQ(ReadKey(), 'a');
    EXPECT_TRUE(KeyPressed());
    EXPECT_EQ(ReadKey(), 0);
    EXPECT_TRUE(KeyPressed());
    EXPECT_EQ(ReadKey(), 84);
    EXPECT_EQ(ReadKey(), 3);
    EXPECT_FALSE(KeyPressed());
}

TEST_F(ConsoleTest, FullBufferDropsFurtherKeys) {
    for (int i = 0; i < pc::kKeyBufferSize; ++i) EXPECT_TRUE(pc::PushKey(static_cast<std::uint8_t>('A' + i), 0));
    EXPECT_FALSE(pc::PushKey('!', 0));
    std::string read;
    while (KeyPressed()) read += static_cast<char>(ReadKey());
    // The sixteen keys come out oldest first, and the refused one has displaced none of them.
    EXPECT_EQ(read, "ABCDEFGHIJKLMNOP");
    EXPECT_TRUE(pc::PushKey('z', 0));  // room again
}

// A key that some device types after a few seconds of the machine's time.
struct LateKey : pc::Component {
    std::int64_t atNs;
    explicit LateKey(std::int64_t at) : atNs(at) {}
    void Advance(std::int64_t nowNs) override {
        if (nowNs >= atNs) {
            pc::PushKey('k', 0);
            // Keeps the key from being typed again on later calls.
            atNs = pc::kNever;
        }
    }
    std::int64_t NextEventNs() const override { return atNs; }
};

TEST_F(ConsoleTest, ReadKeyWaitsOnTheMachineUntilAKeyComes) {
    LateKey device(5 * pc::kNsPerSecond + 123);
    pc::AddComponent(&device);
    EXPECT_EQ(ReadKey(), 'k');
    EXPECT_GE(pc::NowNs(), 5 * pc::kNsPerSecond);
    EXPECT_LT(pc::NowNs(), 6 * pc::kNsPerSecond);
    // The machine was given the address of a local, so it must let go before the test returns.
    pc::RemoveComponent(&device);
}

TEST_F(ConsoleTest, ScreenDumpShowsCodePage437AsUnicode) {
    ConWrite("\xC9\xCD\xBB\r\nhi");
    EXPECT_EQ(pc::ScreenRow(1), "\xC9\xCD\xBB");
    // Thirteen bytes: three box characters of three UTF-8 bytes each, a newline, "hi" and a
    // newline.
    EXPECT_EQ(pc::ScreenDump().substr(0, 13), "\u2554\u2550\u2557\nhi\n");
}

}  // namespace
