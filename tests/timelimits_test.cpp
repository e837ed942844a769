// The door's clock, the minutes left, spans across midnight and the
// limit file's rules.
#include "door/timelimits.h"

#include <gtest/gtest.h>

#include <string>

#include "door/visit.h"
#include "platform/console.h"
#include "platform/portio.h"
#include "sharedtext/sharedtext.h"
#include "tests/support/visit.h"

namespace {

// The clock, read inside a run that starts at this time of day.
struct ClockTest : ::testing::Test {
    TestVisit v;
    // RunEntry takes a plain function pointer, so the lambdas in these tests cannot capture
    // anything; results leave the run through these static members.
    static inline std::int32_t seconds = 0;
    static inline std::int32_t elapsed = 0;
    static inline std::int16_t left = 0;

    void RunAt(std::int32_t startSeconds, void (*entry)()) {
        v.settings.virtualStartSeconds = startSeconds;
        ASSERT_EQ(v.RunEntry(entry), 0);
    }
};

TEST_F(ClockTest, CountsSecondsSinceMidnight) {
    for (std::int32_t start : {0, 1, 36000, 45296, 86399}) {
        RunAt(start, [] { seconds = ClockSeconds(); });
        EXPECT_EQ(seconds, start);
    }
}

TEST_F(ClockTest, MinutesLeftCountsWholeMinutesPlayed) {
    struct Case {
        std::int32_t now;
        std::int16_t left;
    };
    // Thirty minutes from 10:00:00.
    const Case cases[] = {{36000, 30}, {36059, 30}, {36060, 29}, {36119, 29}, {36120, 28}, {37800, 0}, {39600, -30}};
    // 36059 is 59 seconds into the visit, not yet a whole minute, so 30 are left; 36060 completes
    // the first. The result does not stop at zero: 39600 is sixty minutes into an allowance of
    // thirty, which gives -30.
    for (const Case& c : cases) {
        RunAt(c.now, [] {
            visit.StartTime = 36000;
            callerInfo.MinutesAllowed = 30;
            left = MinutesLeft();
        });
        EXPECT_EQ(left, c.left) << c.now;
    }
}

TEST_F(ClockTest, SpansAcrossMidnightStayPositive) {
    // 86390 + 25 = 86415, which the clock shows as 15 past midnight. The plain difference, 15 -
    // 86390, is -86375; adding a day's 86400 seconds gives the 25 expected.
    RunAt(86390, [] {
        std::int32_t before = ClockSeconds();
        DelayMs(25000);
        seconds = ClockSeconds();
        elapsed = ElapsedSeconds(before);
    });
    EXPECT_EQ(seconds, 15);
    EXPECT_EQ(elapsed, 25);

    RunAt(400, [] {
        visit.StartTime = 86000;
        callerInfo.MinutesAllowed = 30;
        left = MinutesLeft();
    });
    EXPECT_EQ(left, 17) << "800 seconds played: 13 minutes";
}

struct LimitFileTest : ::testing::Test {
    TestVisit v;
    static inline std::int16_t level = 10;
    static inline std::int16_t minutes = 0;

    // The static `minutes` carries the drop file's value into the run and the result out again.
    // LimitText has to be bound to its file name before ReadTimeLimits reads it.
    std::int16_t MinutesFor(std::int16_t securityLevel, std::int16_t fromDropFile) {
        level = securityLevel;
        minutes = fromDropFile;
        EXPECT_EQ(v.RunEntry([] {
            callerInfo.SecurityLevel = level;
            callerInfo.MinutesAllowed = minutes;
            AssignShared(visit.LimitText, "TBQUOMBL.LMT");
            ReadTimeLimits();
            minutes = callerInfo.MinutesAllowed;
        }),
                  0);
        return minutes;
    }
};

TEST_F(LimitFileTest, FirstMatchingRuleSetsTheMinutes) {
    struct Case {
        std::string file;
        std::int16_t level;
        std::int16_t minutes;
    };
    std::string binary;
    for (int i = 0; i < 3000; ++i) binary += static_cast<char>((i * 37 + 11) % 256);
    // An expected 20 means that no rule applied, since MinutesFor passes 20 in as the drop file's
    // minutes. The level must be equal, not merely reached: 30 gets nothing from the rule for 20.
    // Numbers may be hexadecimal ($A is 10, $2D is 45) and keep their low 16 bits: 65546 - 65536 =
    // 10 and 65581 - 65536 = 45. A number too large for 32 bits spoils only its own line, and a
    // leading 0x1A hides all that follows it.
    const Case cases[] = {
        {"10,45\r\n", 10, 45},
        {"   10,   45   \r\n", 10, 45},
        {"10 ,45\r\n", 10, 20},
        {"10,30\r\n10,60\r\n", 10, 30},
        {"10,soon\r\n10,60\r\n", 10, 60},
        {"5,15\r\n20,90\r\n", 20, 90},
        {"5,15\r\n20,90\r\n", 30, 20},
        {"10,45,5\r\n", 10, 20},
        {"10\r\n\r\n,45\r\n", 10, 20},
        {"$A,$2D\r\n", 10, 45},
        {"-5,-3\r\n", -5, -3},
        {"10,0\r\n", 10, 0},
        {"65546,45\r\n", 10, 45},
        {"10,65581\r\n", 10, 45},
        {"10,99999999999\r\n10,50\r\n", 10, 50},
        {"10,45", 10, 45},
        {"7,7\r10,45\r", 10, 45},
        {"\t10,45\r\n", 10, 20},
        {std::string(10000, '1') + ",5\r\n10,45\r\n", 10, 45},
        {"\x1A"
         "10,45\r\n",
         10, 20},
        {binary, 10, 20},
        {"", 10, 20},
    };
    for (const Case& c : cases) {
        v.WriteFile("TBQUOMBL.LMT", c.file);
        EXPECT_EQ(MinutesFor(c.level, 20), c.minutes) << '"' << c.file << '"';
    }
}

TEST_F(LimitFileTest, NoLimitFileKeepsTheDropFilesMinutes) { EXPECT_EQ(MinutesFor(10, 25), 25); }

}  // namespace
