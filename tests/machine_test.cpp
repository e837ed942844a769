// The machine core: program end through the exit-procedure chain, the
// virtual clock, and waiting.
#include <gtest/gtest.h>

#include <vector>

#include "platform/console.h"
#include "platform/pc/machine.h"
#include "platform/portio.h"

namespace {

std::vector<int> trail;
ExitProcedure savedForSecond = nullptr;

void FirstInstalled() { trail.push_back(1); }
void SecondInstalled() {
    trail.push_back(2);
    ExitProc = savedForSecond;
}

pc::Settings VirtualSettings() {
    pc::Settings s;
    s.virtualClock = true;
    s.virtualLimitNs = 3600 * pc::kNsPerSecond;
    return s;
}

struct MachineTest : ::testing::Test {
    void SetUp() override {
        pc::Reset(VirtualSettings());
        trail.clear();
    }
};

TEST_F(MachineTest, ExitProceduresRunInChainOnEveryEnd) {
    struct Case {
        void (*entry)();
        int code;
    };
    const Case cases[] = {
        {[] {}, 0},
        {[] { Halt(1); }, 1},
        {[] { throw std::runtime_error("boom"); }, pc::kRuntimeErrorExitCode},
        {[] {
             pc::RequestStop(7);
             for (;;) DosGetTime();
         },
         7},
    };
    for (const Case& c : cases) {
        pc::Reset(VirtualSettings());
        trail.clear();
        ExitProc = FirstInstalled;
        savedForSecond = ExitProc;
        ExitProc = SecondInstalled;
        EXPECT_EQ(pc::RunProgram(c.entry), c.code);
        EXPECT_EQ(trail, (std::vector<int>{2, 1}));
    }
}

TEST_F(MachineTest, HaltInsideAnExitProcedureSetsTheCode) {
    ExitProc = [] { Halt(3); };
    EXPECT_EQ(pc::RunProgram([] { Halt(1); }), 3);
}

TEST_F(MachineTest, StopFromOutsideWaitsWhileInterruptsAreOff) {
    static int reached;
    reached = 0;
    EXPECT_EQ(pc::RunProgram([] {
                  DisableInterrupts();
                  pc::RequestStop(1);
                  for (int i = 0; i < 1000; ++i) DosGetTime();  // the work that must not be cut
                  reached = 1;
                  EnableInterrupts();
                  reached = 2;
              }),
              1);
    EXPECT_EQ(reached, 1);
}

TEST_F(MachineTest, RunawayProgramIsStoppedAtTheVirtualLimit) {
    pc::Settings s = VirtualSettings();
    s.virtualLimitNs = 5 * pc::kNsPerSecond;
    pc::Reset(s);
    EXPECT_EQ(pc::RunProgram([] {
                  for (;;) DosGetTime();
              }),
              pc::kRunawayExitCode);
}

TEST_F(MachineTest, VirtualClockJumpsWhileTheProgramPolls) {
    DosTime start = DosGetTime();
    EXPECT_EQ(start.hour, 10);
    EXPECT_EQ(start.minute, 0);
    // A busy poll of the clock for 45 seconds costs no real time.
    int polls = 0;
    for (;;) {
        DosTime t = DosGetTime();
        ++polls;
        if (t.minute * 60 + t.second >= 45) break;
    }
    EXPECT_EQ(DosGetTime().second, 45);
    EXPECT_LT(polls, 45 * 200);
}

TEST_F(MachineTest, DelayWaitsItsTimeOnTheVirtualClock) {
    std::int64_t before = pc::NowNs();
    DelayMs(20);
    EXPECT_EQ(pc::NowNs() - before, 20 * pc::kNsPerMs);
    DelayMs(500);
    EXPECT_EQ(pc::NowNs() - before, 520 * pc::kNsPerMs);
}

TEST_F(MachineTest, TimeOfDayWrapsAtMidnight) {
    pc::Settings s = VirtualSettings();
    s.virtualStartSeconds = 86399;
    pc::Reset(s);
    EXPECT_EQ(DosGetTime().hour, 23);
    DelayMs(1000);
    DosTime t = DosGetTime();
    EXPECT_EQ(t.hour * 3600 + t.minute * 60 + t.second, 0);
}

TEST_F(MachineTest, AnIdleHintLetsTheWaitSleepToTheSecondAskedFor) {
    struct Case {
        std::int32_t startSeconds;  // the clock at the start, since midnight
        std::int32_t idleUntil;     // IdleUntilSecond's argument
        std::int64_t waitedSeconds;  // the first wait, on the virtual clock
    };
    const Case cases[] = {
        {36000, -1, 1},            // no hint: the next whole second
        {36000, 36030, 30},        // straight to the second asked for
        {36000, 36000, 1},         // that second now: the next one
        {36000, 36001, 1},
        {36000, 36000 + 600, 60},  // at the latest every minute
        {86390, 5, 15},            // across midnight
        {36000, 35990, 60},        // a second gone by: tomorrow's, so a minute
    };
    for (const Case& c : cases) {
        pc::Settings s = VirtualSettings();
        s.virtualStartSeconds = c.startSeconds;
        pc::Reset(s);
        IdleUntilSecond(c.idleUntil);
        pc::WaitForEvents(pc::kNever);
        EXPECT_EQ(pc::NowNs(), c.waitedSeconds * pc::kNsPerSecond) << c.startSeconds << " " << c.idleUntil;
    }
    IdleUntilSecond(-1);
    pc::WaitForEvents(pc::kNever);
    EXPECT_EQ(pc::NowNs(), 61 * pc::kNsPerSecond);
}

TEST_F(MachineTest, FixedSeedGivesTheSameNumbers) {
    pc::Settings s = VirtualSettings();
    s.randomSeed = 1234;
    pc::Reset(s);
    Randomize();
    std::vector<int> a;
    for (int i = 0; i < 20; ++i) a.push_back(Random(7));
    Randomize();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Random(7), a[i]);
    for (int v : a) EXPECT_TRUE(v >= 0 && v < 7);
    EXPECT_EQ(Random(0), 0);
}

TEST_F(MachineTest, ParametersAreNumberedFromOne) {
    pc::Settings s = VirtualSettings();
    s.params = {"/L", "/D15"};
    pc::Reset(s);
    EXPECT_EQ(ParamCount(), 2);
    EXPECT_EQ(ParamStr(1), "/L");
    EXPECT_EQ(ParamStr(2), "/D15");
    EXPECT_EQ(ParamStr(3), "");
}

}  // namespace
