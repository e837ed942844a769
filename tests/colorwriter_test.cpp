// The colour writer and the dual output, on the local screen: colours and
// blink, the rules for colour 0 and for codes beyond the table, the cut at
// 255 characters, the abort keys and the bottom-row guard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/visit.h"
#include "doorio/colorwriter.h"
#include "doorio/keys.h"
#include "platform/console.h"
#include "platform/pc/keyboard.h"
#include "platform/portio.h"
#include "tests/support/visit.h"

namespace {

constexpr std::uint8_t kBlink = 0x80;

struct ColorWriterTest : ::testing::Test {
    TestVisit v;
};

TEST_F(ColorWriterTest, LocalColoursFollowTheTableAndBlinkOnlyWhenAsked) {
    struct Case {
        std::uint8_t color;
        bool ansi;
        bool blink;
        std::uint8_t attr;  // of the written text, on a blue background beforehand
    };
    const Case cases[] = {
        {1, true, false, 0x01},
        {2, true, false, 0x02},
        {3, true, false, 0x03},
        {4, true, false, 0x04},
        {5, true, false, 0x05},
        {6, true, false, 0x0E},
        {7, true, false, 0x0F},
        {4, true, true, 0x84},
        {6, true, true, 0x8E},
        // Without ANSI every colour shows light grey, never blinking; the
        // background is not touched.
        {4, false, true, 0x17},
        {7, false, false, 0x17},
        // Colour 0 is light grey even with ANSI, the background stays.
        {0, true, true, 0x17},
        // Beyond the table: black background, the foreground as it was (green).
        {8, true, true, 0x02},
        {200, true, false, 0x02},
    };
    for (const Case& c : cases) {
        v.ResetAll();
        doorFlags.AnsiEnabled = c.ansi;
        ConTextColor(2);
        ConTextBackground(1);
        WriteColor("Hi", c.color, c.blink);
        EXPECT_EQ(v.Row(1), "Hi") << int(c.color);
        EXPECT_EQ(v.Cell(1, 1).attr, c.attr) << "colour " << int(c.color) << " ansi " << c.ansi;
        EXPECT_EQ(v.Cell(2, 1).attr, c.attr);
    }
}

TEST_F(ColorWriterTest, LineEndsAndTheEscapesStayOffTheLocalScreen) {
    doorFlags.AnsiEnabled = true;
    WriteColorLn("Timed Out!", 4, true);
    WriteColor("Enter Answer: [1,2,3,4,<Q>uit to TALLOWBY]? ", 6, false);
    EXPECT_EQ(ConWhereX(), 45);
    DoorNewLine();
    DoorWriteLn("plain");
    DoorWrite("");
    EXPECT_EQ(v.Row(1), "Timed Out!");
    EXPECT_EQ(v.Row(2), "Enter Answer: [1,2,3,4,<Q>uit to TALLOWBY]?");
    EXPECT_EQ(v.Row(3), "plain");
    EXPECT_EQ(ConWhereX(), 1);
    EXPECT_EQ(ConWhereY(), 4);
    EXPECT_EQ(v.Cell(1, 2).attr, 0x0E);
}

TEST_F(ColorWriterTest, AColouredTextIsCutAt255CharactersWithItsSequences) {
    // The ten-character sequence goes first, so of 250 characters only 245
    // fit and the reset sequence is lost.
    doorFlags.AnsiEnabled = true;
    WriteColor(String255(std::string(250, 'x')), 2, false);
    std::string shown = v.Row(1) + v.Row(2) + v.Row(3) + v.Row(4);
    EXPECT_EQ(shown, std::string(245, 'x'));
}

TEST_F(ColorWriterTest, AbortKeysSilenceOutputUntilCleared) {
    struct Case {
        std::uint8_t key;
        bool aborts;
    };
    const Case cases[] = {{' ', true}, {3, true}, {11, true}, {'x', false}, {13, false}};
    for (const Case& c : cases) {
        v.ResetAll();
        pc::PushKey(c.key, 0);
        DoorWrite("first");
        DoorWrite("second");
        EXPECT_EQ(doorFlags.AbortOutput, c.aborts) << int(c.key);
        // The key is taken either way: one key per call, and a plain one is lost.
        EXPECT_FALSE(KeyPressed());
        EXPECT_EQ(v.Row(1), c.aborts ? "" : "firstsecond") << int(c.key);
        ClearAbortOutput();
        DoorWrite("after");
        EXPECT_EQ(v.Row(1), c.aborts ? "after" : "firstsecondafter");
    }
}

TEST_F(ColorWriterTest, AbortCheckTakesOnlyTheZeroOfAnExtendedKey) {
    // Shift+F1 typed during output: its 0 is taken by the plain read, and the
    // next poll sees its scan code 84 as the letter T.
    pc::PushKey(0, 84);
    DoorWrite("text");
    EXPECT_EQ(v.Row(1), "text");
    EXPECT_EQ(PollKey(), 'T');
}

TEST_F(ColorWriterTest, LineFeedsOnTheBottomRows) {
    // With the status row drawn the window is rows 1 to 24 and row 25 stays;
    // without it the lines go on to row 25 and then scroll the whole screen.
    struct Case {
        bool statusRow;
        const char* text;
        std::vector<std::string> rows22to25;
    };
    const Case cases[] = {
        {true, "one\r\ntwo\r\nthree", {"one", "two", "three", "status"}},
        {false, "one\r\ntwo\r\nthree\r\nfour", {"one", "two", "three", "four"}},
    };
    for (const Case& c : cases) {
        v.ResetAll();
        if (c.statusRow) {
            ConWindow(1, 25, 80, 25);
            ConWrite("status");
            ConWindow(1, 1, 80, 24);
        }
        ConGotoXY(1, 23);
        DoorWrite(c.text);
        std::vector<std::string> rows;
        for (int row = 22; row <= 25; ++row) rows.push_back(v.Row(row));
        EXPECT_EQ(rows, c.rows22to25) << v.Dump();
        EXPECT_EQ(ConWhereY(), c.statusRow ? 24 : 25);
    }
}

// The caller's side: a remote caller on COM1.
struct CallerBytesTest : ::testing::Test {
    TestVisit v;
    ScriptedLine line;

    void SetUp() override { v.ConnectCaller(line); }
    // What the caller has received of what the door wrote since the port opened.
    std::string Received() {
        for (int i = 0; i < 20; ++i) DelayMs(1);
        return line.doorOutput;
    }
};

TEST_F(CallerBytesTest, ColouredTextsGoOutBetweenTheirSequences) {
    const std::string reset = "\x1B[00;40m";
    const std::string prompt = "Enter Answer: [1,2,3,4,<Q>uit to TALLOWBY]? ";
    struct Case {
        std::string text;
        std::uint8_t color;
        bool ansi;
        bool line;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {"Timed Out!", 4, true, true, "\x1B[31;40;1mTimed Out!\r\n" + reset},
        {"Timed Out!", 4, false, true, "Timed Out!\r\n"},
        {prompt, 6, true, false, "\x1B[33;40;1m" + prompt + reset},
        {"x", 1, true, false, "\x1B[34;40;1mx" + reset},
        {"x", 2, true, false, "\x1B[32;40;1mx" + reset},
        {"x", 3, true, false, "\x1B[36;40;1mx" + reset},
        {"x", 5, true, false, "\x1B[35;40;1mx" + reset},
        {"x", 7, true, false, "\x1B[37;40;1mx" + reset},
        {"x", 0, true, false, "x"},
        {"x", 8, true, false, "x"},
        {std::string(250, 'y'), 3, true, false, "\x1B[36;40;1m" + std::string(245, 'y')},
        {std::string(240, 'y'), 3, true, false, "\x1B[36;40;1m" + std::string(240, 'y') + reset.substr(0, 5)},
    };
    for (const Case& c : cases) {
        for (bool blink : {false, true}) {
            // Blinking shows on the local screen only.
            line.doorOutput.clear();
            doorFlags.AnsiEnabled = c.ansi;
            if (c.line) {
                WriteColorLn(String255(c.text), c.color, blink);
            } else {
                WriteColor(String255(c.text), c.color, blink);
            }
            std::string sent = Received();
            EXPECT_EQ(sent, c.sent) << int(c.color) << " blink " << blink;
            if (c.text == prompt) {
                EXPECT_EQ(sent.size(), 62u);
            }
            if (c.line && c.ansi) {
                EXPECT_EQ(sent.size(), 30u);
            }
        }
    }
}

TEST_F(CallerBytesTest, AReceivedBlankStopsTheTextOnBothSides) {
    line.Send(" ");
    Received();  // the blank reaches the receive ring
    int row = ConWhereY();
    DoorWrite("unseen");
    EXPECT_TRUE(doorFlags.AbortOutput);
    EXPECT_EQ(Received(), "");
    EXPECT_EQ(v.Row(row), "");
}

TEST_F(CallerBytesTest, LocalPlaySendsNothing) {
    doorFlags.RemoteActive = false;
    line.doorOutput.clear();
    WriteColorLn("local", 7, false);
    EXPECT_EQ(Received(), "");
}

}  // namespace
