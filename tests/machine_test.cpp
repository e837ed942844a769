// The machine core: program end through the exit-procedure chain, the
// virtual clock, and waiting.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>
#include <time.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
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
        std::int32_t startSeconds;   // the clock at the start, since midnight
        std::int32_t idleUntil;      // IdleUntilSecond's argument
        std::int64_t waitedSeconds;  // the first wait, on the virtual clock
    };
    const Case cases[] = {
        {36000, -1, 1},                                // no hint: the next whole second
        {36000, 36030, 30},                            // straight to the second asked for
        {36000, 36000, 1},                             // that second now: the next one
        {36000, 36001, 1},  {36000, 36000 + 600, 60},  // at the latest every minute
        {86390, 5, 15},                                // across midnight
        {36000, 35990, 60},                            // a second gone by: tomorrow's, so a minute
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

// One reset gives the PC as the BIOS leaves it, whatever the last run left
// in any device: the screen, the keys, the UART's and the 8259's registers,
// the vectors, the open files, the clock.
TEST_F(MachineTest, ResetLeavesNothingOfTheLastRun) {
    std::string dir = (std::filesystem::temp_directory_path() / "tbq-machine-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(dir.data()));
    std::filesystem::path startDir = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    const FarAddress biosVector = GetVector(0x0C);
    auto run = [] {
        ConWrite("left on the screen");
        pc::PushKey('k', 0x25);
        PortOut(0x3F8 + 1, 0x0D);  // IER
        PortOut(0x3F8 + 4, 0x0B);  // MCR: DTR, RTS, OUT2
        PortOut(0x21, 0x00);       // every line unmasked
        SetVector(0x0C, HandlerAddress([] {}));
        DelayMs(1500);
        return DosCreate("LEFT.DAT", 0).value;
    };
    std::uint16_t handle = run();
    pc::Reset(VirtualSettings());
    EXPECT_EQ(pc::ScreenRow(1), "");
    EXPECT_FALSE(KeyPressed());
    EXPECT_EQ(PortIn(0x3F8 + 1), 0);
    EXPECT_EQ(PortIn(0x3F8 + 4), 0);
    EXPECT_EQ(PortIn(0x21), 0xB8);
    EXPECT_EQ(GetVector(0x0C), biosVector);
    EXPECT_EQ(pc::NowNs(), 0);
    EXPECT_EQ(run(), handle) << "the handle the last run left open is free again";
    pc::Reset(VirtualSettings());
    std::filesystem::current_path(startDir);
    std::filesystem::remove_all(dir);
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

// A stop or hang-up signal ends the program's sleep at once, whether it lands
// while the machine sleeps or just before (while the components flush what
// the caller answers): the sleep would otherwise last the minute the clock
// hint allows.
TEST(MachineSignals, AStopSignalEndsTheSleepWhenEverItLands) {
    struct BeforeSleep : pc::Component {
        bool raiseNow = false;
        void BeforeWait(std::int64_t) override {
            if (raiseNow) raise(SIGALRM);
        }
    };
    struct sigaction action {};
    action.sa_handler = [](int) { pc::RequestHangup(); };
    sigaction(SIGALRM, &action, nullptr);
    for (bool beforeTheSleep : {true, false}) {
        SCOPED_TRACE(beforeTheSleep ? "before the sleep" : "during the sleep");
        pc::Reset(pc::Settings{});
        BeforeSleep component;
        component.raiseNow = beforeTheSleep;
        pc::AddComponent(&component);
        DosTime now = DosGetTime();
        IdleUntilSecond((now.hour * 3600 + now.minute * 60 + now.second + 600) % 86400);
        if (!beforeTheSleep) {
            itimerval in{{0, 0}, {0, 50'000}};
            setitimer(ITIMER_REAL, &in, nullptr);
        }
        std::int64_t before = pc::NowNs();
        pc::WaitForEvents(pc::kNever);
        EXPECT_LT(pc::NowNs() - before, 3 * pc::kNsPerSecond);
        EXPECT_TRUE(pc::HangupRequested());
        pc::RemoveComponent(&component);
    }
    signal(SIGALRM, SIG_DFL);
    IdleUntilSecond(-1);
}
