// The host's drop file: which one is read, what each line gives, the
// numbers' syntax, local play without one, and files that are not what
// the host writes.
#include "door/dropfile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/numbertext.h"
#include "door/modemport.h"
#include "door/visit.h"
#include "platform/console.h"
#include "serial/comport.h"
#include "sharedtext/sharedtext.h"
#include "tests/support/visit.h"

namespace {

// Checks the reading of the host's drop file from the bottom up: the number and blank-trimming
// helpers, the choice of file name, then whole files. The fixture writes TBDOORS.DAT and runs
// ReadTheDropFile through RunEntry, whose result is the exit code, 0 for a normal end and 1 for a
// halt. What was read is then looked up in the globals callerInfo, doorFlags and serialDriver,
// which still hold it after the run.
TEST(StrToIntOrZero, ReadsWholeNumbersOnly) {
    struct Case {
        const char* text;
        std::int32_t value;
    };
    // Leading blanks pass, but a trailing blank or a tab spoils the number. Decimal digits are
    // held to 2147483647 whatever the sign, so -2147483648 gives 0, while hex may fill all 32 bits
    // and wraps: $FFFFFFFF is -1.
    const Case cases[] = {
        {"0", 0},
        {"2400", 2400},
        {"  2400", 2400},
        {"+17", 17},
        {"-5", -5},
        {"$1F", 31},
        {"$1f", 31},
        {"-$10", -16},
        {"$7FFFFFFF", 2147483647},
        {"$FFFFFFFF", -1},
        {"$80000000", INT32_MIN},
        {"$000000001", 1},
        {"2147483647", 2147483647},
        {"-2147483647", -2147483647},
        {"2147483648", 0},
        {"-2147483648", 0},
        {"99999999999999999999", 0},
        {"$100000000", 0},
        {"", 0},
        {"-", 0},
        {"+", 0},
        {"$", 0},
        {"-$", 0},
        {"2400 ", 0},
        {"2400 baud", 0},
        {"- 5", 0},
        {"$G", 0},
        {"12a", 0},
        {"0x10", 0},
        {"\t5", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(StrToIntOrZero(c.text), c.value) << '"' << c.text << '"';
}

// Only the space character is dropped: " \t " loses its two blanks and keeps the tab.
TEST(TrimSpaces, DropsBlanksAtBothEndsOnly) {
    struct Case {
        const char* text;
        const char* trimmed;
    };
    const Case cases[] = {
        {"", ""}, {"   ", ""}, {"  a b  ", "a b"}, {"a", "a"}, {"\tx\t", "\tx\t"}, {" \t ", "\t"},
    };
    for (const Case& c : cases) EXPECT_EQ(TrimSpaces(c.text).Str(), c.trimmed) << '"' << c.text << '"';
}

// With no file present TBDOORS.DAT still comes back, and a lower case file is found but reported
// in upper case.
TEST(FindDropFile, TakesTheFirstNameThatExists) {
    struct Case {
        std::vector<std::string> present;
        const char* chosen;
    };
    const Case cases[] = {
        {{}, "TBDOORS.DAT"},
        {{"TBFILE.DAT"}, "TBFILE.DAT"},
        {{"TBMESS.DAT", "TBMAIN.DAT"}, "TBMAIN.DAT"},
        {{"TBFILE.DAT", "TBDOORS.DAT"}, "TBDOORS.DAT"},
        {{"tbmess.dat"}, "TBMESS.DAT"},
    };
    for (const Case& c : cases) {
        // A fresh visit for each case, so files written for one are not found by the next.
        TestVisit v;
        for (const std::string& name : c.present) v.WriteFile(name, "0\r\n");
        EXPECT_EQ(v.RunEntry(FindDropFile), 0);
        EXPECT_EQ(dropFile.DropFileName.Str(), c.chosen);
    }
}

// A drop file as the host writes it for a caller at the host's console.
std::vector<std::string> HostLines() {
    return {"0",  "John Smith", "PASSWORD", "SPRINGFIELD", "0", "1", "0",     "0",     "whatever", "TRUE",
            "50", "0",          "0",        "30",          "0", "0", "FALSE", "FALSE", "FALSE",    "19200"};
}

void ReadTheDropFile() {
    AssignShared(visit.DropFileText, "TBDOORS.DAT");
    ReadDropFile();
}

struct DropFileTest : ::testing::Test {
    TestVisit v;
    int Read(const std::vector<std::string>& lines) {
        v.WriteLines("TBDOORS.DAT", lines);
        return v.RunEntry(ReadTheDropFile);
    }
    int ReadBytes(std::string_view bytes) {
        v.WriteFile("TBDOORS.DAT", bytes);
        return v.RunEntry(ReadTheDropFile);
    }
};

TEST_F(DropFileTest, EachLineGoesToItsField) {
    // Port 7 keeps every case local, whatever the rate line says.
    struct Case {
        int line;
        std::string text;
        std::function<long()> field;
        // Numbers are cut to the width of their field: 115200 - 65536 = 49664, 70000 - 65536 =
        // 4464, 258 - 256 = 2, and 65535 in a signed 16-bit field is -1.
        long value;
    };
    auto baud = [] { return long{callerInfo.CallerBaud}; };
    auto level = [] { return long{callerInfo.SecurityLevel}; };
    // TRUE in capitals must lie within the first five characters: " TRUE" ends at the fifth and
    // counts, "  TRUE" ends at the sixth and does not.
    auto ansi = [] { return long{doorFlags.AnsiEnabled}; };
    auto callerRate = [] { return long{doorFlags.UseCallerRate}; };
    const Case cases[] = {
        {1, "-1", [] { return long{callerInfo.StatusLineSwitch}; }, -1},
        {1, "65535", [] { return long{callerInfo.StatusLineSwitch}; }, -1},
        {5, " 2400 ", baud, 2400},
        {5, "2400 baud", baud, 0},
        {5, "38400", baud, 38400},
        {5, "115200", baud, 49664},
        {5, "$FFFFFFFF", baud, 65535},
        {5, "99999999999", baud, 0},
        {6, "258", [] { return long{callerInfo.ComPort}; }, 2},
        {10, "TRUE", ansi, 1},
        {10, " TRUE", ansi, 1},
        {10, "TRUEX", ansi, 1},
        {10, "true", ansi, 0},
        {10, "  TRUE", ansi, 0},
        {10, "FALSE", ansi, 0},
        {11, "-5", level, -5},
        {11, "$1F", level, 31},
        {11, "70000", level, 4464},
        {14, "45", [] { return long{callerInfo.MinutesAllowed}; }, 45},
        {19, "TRUE", callerRate, 1},
        {19, "YES", callerRate, 0},
        {20, "$FFFF", [] { return long{callerInfo.LockedRate}; }, 65535},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = HostLines();
        lines[5] = "7";
        lines[static_cast<std::size_t>(c.line - 1)] = c.text;
        EXPECT_EQ(Read(lines), 0);
        EXPECT_EQ(c.field(), c.value) << "line " << c.line << " \"" << c.text << '"';
    }
}

TEST_F(DropFileTest, TextLinesKeepTheirFirstCharacters) {
    std::vector<std::string> lines = HostLines();
    // The name holds 255 characters: two leading blanks, which are kept, and 253 of the 300
    // letters.
    lines[1] = "  " + std::string(300, 'N');
    // TRUE starts at character 303, far past what is kept of the line, so the flag stays off.
    lines[9] = "AB" + std::string(300, 'X') + "TRUE";
    EXPECT_EQ(Read(lines), 0);
    EXPECT_EQ(callerInfo.UserName.Str(), "  " + std::string(253, 'N'));
    EXPECT_FALSE(doorFlags.AnsiEnabled);
    EXPECT_EQ(callerInfo.SecurityLevel, 50) << "the rest of a long line is skipped";
}

TEST_F(DropFileTest, RateZeroMeansLocalPlayWithTheFilesCaller) {
    EXPECT_EQ(Read(HostLines()), 0);
    EXPECT_TRUE(doorFlags.LocalMode);
    EXPECT_FALSE(doorFlags.RemoteActive);
    EXPECT_EQ(callerInfo.UserName.Str(), "John Smith");
    EXPECT_EQ(callerInfo.SecurityLevel, 50);
    EXPECT_EQ(callerInfo.MinutesAllowed, 30);
    EXPECT_TRUE(doorFlags.AnsiEnabled);
    EXPECT_FALSE(serialDriver.PortOpen);
}

TEST_F(DropFileTest, FileWinsOverTheLocalSwitch) {
    std::vector<std::string> lines = HostLines();
    lines[4] = "2400";
    v.WriteLines("TBDOORS.DAT", lines);
    EXPECT_EQ(v.RunEntry([] {
        // Set before the read, so the read itself must clear it: rate 2400 and port 1 make the
        // caller remote.
        doorFlags.LocalMode = true;
        ReadTheDropFile();
    }),
              0);
    EXPECT_FALSE(doorFlags.LocalMode);
    EXPECT_TRUE(doorFlags.RemoteActive);
    EXPECT_TRUE(serialDriver.PortOpen);
    EXPECT_EQ(serialDriver.CurrentPort, 1);
}

TEST_F(DropFileTest, ShortFileReadsMissingLinesAsEmpty) {
    std::vector<std::string> lines = HostLines();
    lines.resize(10);
    lines[4] = "2400";
    // Rate 2400 with port 1 would open the serial port; port 9 keeps the run local.
    lines[5] = "9";
    EXPECT_EQ(Read(lines), 0);
    EXPECT_EQ(callerInfo.CallerBaud, 2400);
    EXPECT_EQ(callerInfo.SecurityLevel, 0);
    EXPECT_EQ(callerInfo.MinutesAllowed, 0);
    EXPECT_EQ(callerInfo.LockedRate, 0);
    EXPECT_FALSE(doorFlags.UseCallerRate);

    lines.resize(3);
    EXPECT_EQ(Read(lines), 0);
    EXPECT_EQ(callerInfo.UserName.Str(), "John Smith");
    EXPECT_EQ(callerInfo.CallerBaud, 0);
    EXPECT_TRUE(doorFlags.LocalMode) << "a missing line 5 means local play";
}

TEST_F(DropFileTest, PortOutsideOneToFourPlaysLocally) {
    for (const char* port : {"0", "5", "9", "255", "-1", "junk"}) {
        std::vector<std::string> lines = HostLines();
        lines[4] = "2400";
        lines[5] = port;
        EXPECT_EQ(Read(lines), 0);
        EXPECT_TRUE(doorFlags.LocalMode) << port;
        EXPECT_FALSE(doorFlags.RemoteActive) << port;
        EXPECT_FALSE(serialDriver.PortOpen) << port;
        EXPECT_EQ(callerInfo.CallerBaud, 2400);
        // Built from the stored number, since the text may not be one: "junk" reads as 0.
        std::string expected = "COM port " + std::to_string(callerInfo.ComPort) + " is not a serial port";
        EXPECT_TRUE(v.ScreenHas(expected)) << v.Dump();
    }
}

TEST_F(DropFileTest, MissingFileWithoutLocalSwitchHalts) {
    EXPECT_EQ(v.RunEntry([] {
        visit.UsageExample = "TBQUOMBL /L /D15 /P C:\\TB\\DISPLAY\\DORBUL1";
        ReadTheDropFile();
    }),
              1);
    const char* lines[] = {"TBDOORS.DAT not found!", "Halting!!!",
                           "Local Usage:", "TBQUOMBL /L /D15 /P C:\\TB\\DISPLAY\\DORBUL1"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(v.Row(i + 1), lines[i]) << v.Dump();
        // The low four bits are the foreground colour, 7 being light grey; the mask leaves the
        // background out.
        EXPECT_EQ(v.Cell(1, i + 1).attr & 0x0F, 7);
    }
}

TEST_F(DropFileTest, MissingFileWithLocalSwitchPlaysAsLocalUsage) {
    EXPECT_EQ(v.RunEntry([] {
        doorFlags.LocalMode = true;
        ReadTheDropFile();
    }),
              0);
    EXPECT_EQ(callerInfo.UserName.Str(), "Local Usage");
    EXPECT_EQ(callerInfo.SecurityLevel, 10);
    EXPECT_EQ(callerInfo.MinutesAllowed, 20);
    EXPECT_TRUE(doorFlags.LocalMode);
    EXPECT_FALSE(doorFlags.RemoteActive);
    EXPECT_FALSE(serialDriver.PortOpen);
}

TEST_F(DropFileTest, ConnectRateFollowsLine19) {
    std::vector<std::string> lines = HostLines();
    lines[5] = "7";
    lines[4] = "2400";
    lines[18] = "TRUE";
    EXPECT_EQ(Read(lines), 0);
    EXPECT_EQ(ConnectRate(), 2400);
    lines[18] = "NO";
    EXPECT_EQ(Read(lines), 0);
    EXPECT_EQ(ConnectRate(), 19200);
}

TEST_F(DropFileTest, FilesThatAreNotDropFilesPlayOn) {
    std::string binary;
    // 151 is odd, so each run of 256 steps gives each byte value once, NUL, CR, LF and 0x1A among
    // them; 4096 bytes hold 16 such runs.
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 151 + 7) % 256);
    const std::string cases[] = {
        binary,
        std::string(100000, '7') + "\r\n" + std::string(100000, 'x') + "\r\n0\r\n",
        "0 John Smith 2400 1",
        std::string(100000, 'y'),
        "0\r\nJohn\r\nx\r\n",
        "0\r\nJohn\r\nx\r\ny\r\n9999999999999999999999\r\n",
        "0\rJohn\rx\ry\r0\r",
        "\x1A" + std::string(1000, 'z'),
        "",
    };
    for (const std::string& bytes : cases) {
        EXPECT_EQ(ReadBytes(bytes), 0);
        // Whatever the bytes gave, exactly one of the two modes must hold.
        EXPECT_EQ(doorFlags.RemoteActive, !doorFlags.LocalMode);
        // The port may be open only under a number from 1 to 4.
        EXPECT_FALSE(serialDriver.PortOpen && (callerInfo.ComPort < 1 || callerInfo.ComPort > 4));
    }
}

}  // namespace
