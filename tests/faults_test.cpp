// Faults a door meets in service: the caller's carrier lost at any byte,
// a caller who sends garbage at full speed, bulletins that cannot be
// written, and the door stopped by a signal at any moment.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "door/visit.h"
#include "platform/host/doorstart.h"
#include "platform/host/telnet.h"
#include "platform/pc/comports.h"
#include "platform/pc/pic.h"
#include "platform/pc/screen.h"
#include "platform/portio.h"
#include "tests/support/door_process.h"
#include "tests/support/scripted_line.h"
#include "tests/support/visit.h"

namespace {

constexpr std::uint16_t kCom1 = 0x3F8;
constexpr std::uint8_t kCom1Vector = 0x0C;

void HandlerTheBbsLeft() {}

// What the BBS leaves on COM1 and in the PC before it starts the door.
struct MachineState {
    std::uint8_t ier, lcr, mcr, dll, dlm, fcr, masterMask;
    FarAddress vector;
    bool operator==(const MachineState&) const = default;
};

MachineState Observe() {
    const pc::Uart& uart = pc::ComUart(1);
    return {uart.ier,
            uart.lcr,
            uart.mcr,
            uart.dll,
            uart.dlm,
            uart.fcr,
            pc::machine.pics.master.imr,
            GetVector(kCom1Vector)};
}

// 19200 bit/s, 8N1, DTR and RTS up, no interrupts, IRQ 4 masked, the
// BBS's own handler in the vector.
void LeaveTheBbsState() {
    const std::pair<std::uint16_t, std::uint8_t> writes[] = {{3, 0x83}, {1, 0}, {0, 6}, {3, 0x03}, {1, 0}, {4, 0x0B}};
    for (auto [offset, value] : writes) PortOut(kCom1 + offset, value);
    SetVector(kCom1Vector, HandlerAddress(HandlerTheBbsLeft));
}

std::string BulletinOf(const std::string& listLine) {
    std::string text = ">>>>>> QUOMBLEDASH TRIVIA FOR TALLOWBY BBS <<<<<<\r\n             - Top Ten Review -\r\n";
    for (int i = 0; i < 10; ++i) text += listLine + "\r\n";
    return text;
}

const std::string kOldPlain = BulletinOf(" 50% .......................EARLIER..12-01-26");
const std::string kOldColour = "\x1B[33;40;1m" + BulletinOf(" 50% .......................EARLIER..12-01-26");

// One remote visit of a caller on COM1 who plays 20 right answers, quits,
// enters the top ten and presses ENTER. Every question's answer is 1.
struct RemoteVisit {
    TestVisit v;
    std::optional<ScriptedLine> line;
    MachineState found{};
    std::string keys = "n" + std::string(20, '1') + "q\r";
    // Called once the line is wired, before the door starts.
    std::function<void()> wired = [] {};

    RemoteVisit() {
        v.WriteQuestions({Question("Red?", "yes", "no", "maybe", "never", '1'),
                          Question("Blue?", "yes", "no", "maybe", "never", '1'),
                          Question("Green?", "yes", "no", "maybe", "never", '1')});
        v.WriteLines("TBDOORS.DAT", DropFile("Carrier Tester", "2400"));
        v.wire = [this] {
            pc::AttachLine(1, &*line);
            line->Script(Keys(keys));
            LeaveTheBbsState();
            found = Observe();
            wired();
        };
    }

    // The caller's keys, each a moment after the door starts waiting (and
    // after the UART's FIFO has handed the key before it to the door).
    static std::vector<ScriptedLine::Item> Keys(const std::string& keys) {
        std::vector<ScriptedLine::Item> items;
        for (char c : keys) items.push_back({50 * pc::kNsPerMs, std::string(1, c)});
        return items;
    }

    int Run(std::optional<std::size_t> dropAfter) {
        v.WriteFile("TBQUOMBL.TOP", kOldPlain);
        v.WriteFile("TBQUOMBL.CLR", kOldColour);
        line.emplace();
        line->dropCarrierAfterBytes = dropAfter;
        return v.Run();
    }
};

// The exit handler's console: the status row gone, the whole screen the
// window, the cursor on row 24, light grey on black.
void ExpectConsoleRestored() {
    EXPECT_EQ(pc::machine.screen.left, 1);
    EXPECT_EQ(pc::machine.screen.top, 1);
    EXPECT_EQ(pc::machine.screen.right, 80);
    EXPECT_EQ(pc::machine.screen.bottom, 25);
    EXPECT_EQ(pc::machine.screen.cursorX, 1);
    EXPECT_EQ(pc::machine.screen.cursorY, 24);
    EXPECT_EQ(pc::machine.screen.attr, 0x07);
    EXPECT_EQ(pc::ScreenRow(25), "");
}

// Every byte of the start (drop file, port, title, review, the first
// questions), of the stretch around the top-ten entry and of the farewell;
// every 41st byte of the questions between.
std::vector<std::size_t> CarrierLossPoints(const std::string& whole) {
    constexpr std::size_t kStart = 1000, kAround = 200;
    std::size_t entry = whole.find("CONGRATULATIONS");
    std::vector<std::size_t> points;
    for (std::size_t k = 1; k <= whole.size(); ++k) {
        bool dense = k <= kStart || (k + kAround >= entry && k <= entry + kAround) || k + kAround >= whole.size();
        if (dense || k % 41 == 0) points.push_back(k);
    }
    return points;
}

// The points are dealt to a few test cases that ctest runs side by side:
// each of them is a whole visit, some two thousand in all.
constexpr std::size_t kCarrierLossShares = 4;
struct CarrierLossAtEveryByte : ::testing::TestWithParam<std::size_t> {};

TEST_P(CarrierLossAtEveryByte, TheDoorLeavesAllAsFound) {
    RemoteVisit visit;
    ASSERT_EQ(visit.Run(std::nullopt), 0);
    const std::string whole = visit.line->doorOutput;
    const std::string newPlain = visit.v.ReadFile("TBQUOMBL.TOP");
    const std::string newColour = visit.v.ReadFile("TBQUOMBL.CLR");
    ASSERT_NE(newPlain, kOldPlain);
    ASSERT_NE(whole.find("CONGRATULATIONS"), std::string::npos);
    EXPECT_EQ(Observe(), visit.found);

    const std::vector<std::size_t> points = CarrierLossPoints(whole);
    for (std::size_t i = GetParam(); i < points.size(); i += kCarrierLossShares) {
        const std::size_t k = points[i];
        SCOPED_TRACE(k);
        ASSERT_EQ(visit.Run(k), 0);
        // The door stops at the first byte it tries after the loss.
        ASSERT_EQ(visit.line->doorOutput, whole.substr(0, k));
        EXPECT_EQ(Observe(), visit.found);
        ExpectConsoleRestored();
        std::string plain = visit.v.ReadFile("TBQUOMBL.TOP");
        std::string colour = visit.v.ReadFile("TBQUOMBL.CLR");
        EXPECT_TRUE(plain == kOldPlain || plain == newPlain);
        EXPECT_TRUE(colour == kOldColour || colour == newColour);
        if (HasFatalFailure() || HasFailure()) break;
    }
}
INSTANTIATE_TEST_SUITE_P(Share, CarrierLossAtEveryByte, ::testing::Range<std::size_t>(0, kCarrierLossShares));

// Drops the caller's carrier a moment after the door's output has shown a
// text for the nth time, and notes when: the door is then waiting there.
struct CarrierDropper : pc::Component {
    ScriptedLine* line = nullptr;
    std::string text;
    int nth = 1;
    std::int64_t afterNs = 0;
    std::function<void()> atText = [] {};
    std::int64_t droppedNs = pc::kNever;

    void Advance(std::int64_t nowNs) override {
        if (droppedNs != pc::kNever) return;
        int seen = 0;
        for (std::size_t at = line->doorOutput.find(text); at != std::string::npos;
             at = line->doorOutput.find(text, at + 1))
            ++seen;
        if (seen < nth) return;
        droppedNs = line->dropCarrierAtNs = nowNs + afterNs;
        atText();
    }
};

// Every wait of the door ends at once when the carrier goes, however long
// it would have waited for a key: the next caller's door must not start
// beside this one. Exit code 0, and the bulletins whole.
TEST(CarrierLoss, EveryWaitEndsAtOnceWhenTheCarrierGoes) {
    const std::string quiz = "Enter Answer: [1,2,3,4,<Q>uit to TALLOWBY]? ";
    struct Case {
        const char* wait;
        std::string keys;
        const char* text;
        int nth;
        double afterSeconds;
        bool ctsDown;
        bool entered;
    };
    const Case cases[] = {
        {"the ANSI question before the quiz", "", "[y/n] ", 1, 5, false, false},
        {"an answer prompt", "n", quiz.c_str(), 1, 3, false, false},
        {"the ENTER prompt after an entry", "n" + std::string(20, '1') + "q", "continue ", 1, 5, false, true},
        {"the ANSI question after a game that did not qualify", "n" + std::string(20, '2') + "q", "[y/n] ", 2, 5, false,
         false},
        {"a CTS wait", "", "TRIVIA <<<", 1, 3, true, false},
        {"the hang-up's guard time", "n", "Timed Out!", 13, 0.5, false, false},
        {"the hang-up's wait for the modem's reply", "n", "\x01\x01\x01", 1, 0.5, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wait);
        RemoteVisit visit;
        visit.keys = c.keys;
        CarrierDropper dropper;
        dropper.text = c.text;
        dropper.nth = c.nth;
        dropper.afterNs = static_cast<std::int64_t>(c.afterSeconds * pc::kNsPerSecond);
        dropper.atText = [&] {
            if (c.ctsDown) visit.line->cts = false;
        };
        visit.wired = [&] {
            dropper.line = &*visit.line;
            pc::AddComponent(&dropper);
        };
        int code = visit.Run(std::nullopt);
        pc::RemoveComponent(&dropper);
        EXPECT_EQ(code, 0);
        ASSERT_NE(dropper.droppedNs, pc::kNever);
        double late = visit.v.Seconds() - double(dropper.droppedNs) / pc::kNsPerSecond;
        EXPECT_LT(late, 1.0);
        EXPECT_EQ(Observe(), visit.found);
        std::string plain = visit.v.ReadFile("TBQUOMBL.TOP");
        EXPECT_EQ(plain == kOldPlain, !c.entered);
        EXPECT_EQ(plain.find("CARRIER TESTER") != std::string::npos, c.entered);
        EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 12);
        std::string colour = visit.v.ReadFile("TBQUOMBL.CLR");
        EXPECT_EQ(colour == kOldColour, !c.entered);
        EXPECT_EQ(std::count(colour.begin(), colour.end(), '\n'), 12);
    }
}

// The door's files for a process test: one question (answer 2), a remote
// caller on COM1 at 38400, and the bulletins of earlier callers.
void WriteDoorFiles(const TestVisit& v) {
    v.WriteQuestions({Question("Which is even?", "one", "two", "three", "five", '2')});
    v.WriteLines("TBDOORS.DAT", DropFile("Process Caller", "38400"));
    v.WriteFile("TBQUOMBL.TOP", kOldPlain);
    v.WriteFile("TBQUOMBL.CLR", kOldColour);
}

// A caller's garbage: telnet negotiations, subnegotiations and commands, a
// doubled 255 (a data byte), NULs, ESC sequences of terminals, bytes above
// 127. Nothing in it answers a prompt or stops the door's output.
std::string Garbage(std::size_t size) {
    const std::string pieces[] = {"\xFF\xFD\x18",
                                  "\xFF\xFB\x01",
                                  "\xFF\xFE\x03",
                                  "\xFF\xFC\x00",
                                  "\xFF\xFB\x22",
                                  std::string("\xFF\xFA\x18\x00xterm\xFF\xF0", 10),
                                  "\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0",
                                  "\xFF\xFF",
                                  "\xFF\xF1",
                                  "\xFF\xF6",
                                  "\xFF\xF9",
                                  std::string(1, '\0'),
                                  std::string(7, '\0'),
                                  "\x1B[0m",
                                  "\x1B[5;7m",
                                  "\x1B[K",
                                  "\x1B[?7h",
                                  "\x1BOP",
                                  "\x1B[A",
                                  "\x1B",
                                  "\x80\xFE\xB0\xDB",
                                  "\n",
                                  "\t",
                                  "\x08",
                                  "\x7F",
                                  "xterm",
                                  "ANSI"};
    std::mt19937 random(9);
    std::string garbage;
    while (garbage.size() < size) garbage += pieces[random() % std::size(pieces)];
    return garbage;
}

// The text without the line that counts the minutes played (its line end
// comes through the telnet decoding as a CR alone).
std::string WithoutTimes(const std::string& text) {
    return std::regex_replace(text, std::regex("You have been playing [^\r]*\r\n?"), "");
}

TEST(LineDrain, ThePacedDoorsLastLineEndReachesItsSocket) {
    for (const char* kind : {"8250", "16450", "16550", "16550A"}) {
        SCOPED_TRACE(kind);
        TestVisit v;
        WriteDoorFiles(v);
        DoorProcess door(v.Dir(), {}, {"TBQ_PACED=1", std::string("TBQ_UART1=") + kind});
        ASSERT_TRUE(door.PlayKeys("nq"));
        ASSERT_EQ(door.Wait(), 0);
        // Both line ends of the farewell, as the telnet decoding gives CR LF: a CR.
        EXPECT_TRUE(door.Text().ends_with("Please stand by...\r\r")) << door.Text().substr(door.Text().size() - 40);
    }
}

TEST(Garbage, AMebibyteAtFullSpeedNeitherStopsNorGarblesTheGame) {
    // The ANSI question, three answers (a right, a wrong, a right) and a quit.
    const std::string keys = "n242q";
    std::string clean;
    {
        TestVisit v;
        WriteDoorFiles(v);
        DoorProcess door(v.Dir(), {"/D120"});
        ASSERT_TRUE(door.PlayKeys(keys));
        ASSERT_EQ(door.Wait(), 0);
        clean = door.Text();
    }
    TestVisit v;
    WriteDoorFiles(v);
    DoorProcess door(v.Dir(), {"/D120"});
    std::thread garbage;
    // At each question the answer follows a mebibyte of garbage. The bound
    // only guards against a hang: with the sanitizers the door takes some
    // 35 s of CPU for the three mebibytes, and more on a loaded machine.
    bool ended = door.Play(
        [&](std::size_t n) {
            if (n >= keys.size()) return;
            if (garbage.joinable()) garbage.join();
            garbage = std::thread([&door, key = keys[n], flood = n >= 1 && n <= 3] {
                if (flood) door.Send(Garbage(1 << 20));
                door.Send(std::string(1, key));
            });
        },
        150);
    if (!ended) door.Signal(SIGKILL);
    if (garbage.joinable()) garbage.join();
    ASSERT_TRUE(ended) << door.Text().substr(door.Text().size() - std::min<std::size_t>(door.Text().size(), 1500));
    EXPECT_EQ(door.Wait(), 0);
    EXPECT_EQ(WithoutTimes(door.Text()), WithoutTimes(clean));
    EXPECT_NE(clean.find("RIGHT: 1                            WRONG: 1"), std::string::npos);
    EXPECT_EQ(v.ReadFile("door.log"), "");
}

// A fresh copy of a directory, removed again at the end.
struct DirectoryCopy {
    std::string path;
    explicit DirectoryCopy(const std::string& from) {
        path = (std::filesystem::temp_directory_path() / "tbq-faults-XXXXXX").string();
        if (!mkdtemp(path.data())) throw std::runtime_error("no temporary directory");
        std::filesystem::copy(from, path, std::filesystem::copy_options::recursive);
    }
    ~DirectoryCopy() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(path + "/" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

// A colour bulletin written whole: the plain one's lines, each in its colour.
bool ColourOf(const std::string& colour, const std::string& plain) {
    return std::regex_replace(colour, std::regex("\x1B\\[3[1-7];40;1m([^\x1B]*)\x1B\\[0;40m"), "$1") == plain;
}

// One door of many stopped at the same time: the signal goes out once the
// caller has read `after` bytes.
struct StoppedVisit {
    DirectoryCopy dir;
    DoorProcess door;
    std::size_t after;
    int signal;
    bool sent = false;
    bool sentAfterLastKey = false;
    bool open = true;
    StoppedVisit(const std::string& files, std::size_t after, int signal)
        : dir(files), door(dir.path, {}), after(after), signal(signal) {}
};

TEST(Signals, TheDoorStoppedAtAnyMomentEndsAsDocumentedAndKeepsItsBulletins) {
    // Twenty right answers, a quit and the ENTER after the entry.
    const std::string keys = "n" + std::string(20, '2') + "q\r";
    TestVisit v;
    WriteDoorFiles(v);
    std::string whole, newPlain;
    {
        DirectoryCopy dir(v.Dir());
        DoorProcess door(dir.path, {});
        ASSERT_TRUE(door.PlayKeys(keys));
        ASSERT_EQ(door.Wait(), 0);
        whole = door.Text();
        newPlain = dir.Read("TBQUOMBL.TOP");
        ASSERT_NE(whole.find("CONGRATULATIONS"), std::string::npos);
        ASSERT_TRUE(ColourOf(dir.Read("TBQUOMBL.CLR"), newPlain));
    }

    // Stopping points: anywhere in the visit, and half of them in the few
    // hundred bytes around the entry, where the bulletins are rewritten.
    std::mt19937 random(2026);
    const std::size_t entry = whole.find("CONGRATULATIONS");
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    constexpr int kRuns = 200, kAtOnce = 20;
    int stopped = 0;
    for (int batch = 0; batch < kRuns / kAtOnce; ++batch) {
        std::vector<std::unique_ptr<StoppedVisit>> visits;
        for (int i = 0; i < kAtOnce; ++i) {
            std::size_t after = i % 2 ? random() % whole.size() : entry - 400 + random() % 500;
            visits.push_back(std::make_unique<StoppedVisit>(v.Dir(), after, signals[random() % 3]));
        }
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (bool any = true; any && std::chrono::steady_clock::now() < end;) {
            any = false;
            for (auto& s : visits) {
                if (!s->open) continue;
                any = true;
                s->open = s->door.Step(s->door.Keys(keys), 1);
                if (!s->sent && s->door.Text().size() >= s->after) {
                    s->door.Signal(s->signal);
                    s->sent = true;
                    s->sentAfterLastKey = s->door.Answered() >= keys.size();
                }
            }
        }
        for (auto& s : visits) {
            SCOPED_TRACE(testing::Message() << "signal " << s->signal << " after " << s->after << " bytes");
            ASSERT_FALSE(s->open) << "the door did not hang up";
            int code = s->door.Wait();
            int expected = s->sent && s->signal != SIGHUP ? 1 : 0;
            if (s->sentAfterLastKey) {
                EXPECT_TRUE(code == 0 || code == expected) << code;
            } else {
                EXPECT_EQ(code, expected);
            }
            stopped += s->sent;
            std::string plain = s->dir.Read("TBQUOMBL.TOP");
            std::string colour = s->dir.Read("TBQUOMBL.CLR");
            EXPECT_TRUE(plain == kOldPlain || plain == newPlain) << plain;
            EXPECT_TRUE(colour == kOldColour || ColourOf(colour, newPlain)) << colour;
            EXPECT_EQ(s->dir.Read("door.log"), "");
        }
    }
    EXPECT_GT(stopped, kRuns * 3 / 4);
}

// The door as the operator sees it: a local visit on a terminal of its own
// (a pseudo-terminal), keys typed on it, stopped at a random moment by
// SIGTERM or SIGINT. The terminal gets its modes back.
TEST(Signals, TheOperatorsTerminalGetsItsModesBack) {
    TestVisit v;
    WriteDoorFiles(v);
    v.WriteLines("TBDOORS.DAT", DropFile("Local Operator", "0"));
    std::mt19937 random(25);
    for (int run = 0; run < 30; ++run) {
        DirectoryCopy dir(v.Dir());
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios before{};
        tcgetattr(slave, &before);
        pid_t pid = fork();
        if (pid == 0) {
            if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0 || chdir(dir.path.c_str()) != 0) _exit(120);
            for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
            char* argv[] = {const_cast<char*>(TBQ_DOOR_BINARY), nullptr};
            char* env[] = {const_cast<char*>("TERM=xterm"), nullptr};
            execve(TBQ_DOOR_BINARY, argv, env);
            _exit(121);
        }
        // Answers typed now and then, the signal after a while, once the
        // door draws its screen (it has its signal handlers then; the echo
        // of keys typed before it took the terminal does not count); all
        // the door writes is read, so it never waits for the terminal.
        auto stopAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(random() % 600);
        const int signal = random() % 2 ? SIGTERM : SIGINT;
        int status = 0;
        bool shown = false, sent = false;
        for (int tick = 0; waitpid(pid, &status, WNOHANG) == 0; ++tick) {
            pollfd fd{master, POLLIN, 0};
            char buffer[4096];
            // Errors need no answer: the loop ends when the door does.
            ssize_t n = poll(&fd, 1, 5) > 0 ? read(master, buffer, sizeof buffer) : 0;
            if (n > 0 && std::memchr(buffer, '\x1B', static_cast<std::size_t>(n))) shown = true;
            if (tick % 8 == 0 && write(master, tick == 0 ? "n" : "2", 1) < 0) {
            }
            if (shown && !sent && std::chrono::steady_clock::now() >= stopAt) sent = kill(pid, signal) == 0;
        }
        termios after{};
        tcgetattr(slave, &after);
        close(master);
        close(slave);
        SCOPED_TRACE(testing::Message() << "run " << run << ", signal " << signal);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
    }
}

// The real door with COM1 on a serial device (a pseudo-terminal) opened at
// rate=2400: the door programs the UART for the drop file's 38400 bit/s and
// the device follows; after the visit the device has its own modes back.
TEST(TtyLine, TheDoorSetsTheSerialDevicesRate) {
    TestVisit v;
    WriteDoorFiles(v);
    int master = -1, device = -1;
    ASSERT_EQ(openpty(&master, &device, nullptr, nullptr, nullptr), 0);
    termios own{};
    tcgetattr(device, &own);
    cfsetspeed(&own, B9600);
    ASSERT_EQ(tcsetattr(device, TCSANOW, &own), 0);
    std::string line = std::string("TBQ_COM1=tty:") + ttyname(device) + ",rate=2400";
    DoorStart start;
    start.program = TBQ_DOOR_BINARY;
    start.dir = v.Dir();
    start.environment = {"TBQ_HEADLESS=1", line};
    start.output = v.Dir() + "/door.log";
    RunningDoor door = StartDoor(start);
    const pid_t pid = door.pid;
    // Reads all the door sends (so that it never waits for the device) and
    // answers the ANSI question and the first question; notes the device's
    // speed when the first prompt comes.
    std::string seen;
    speed_t during = B0;
    int status = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < end) {
        pollfd fd{master, POLLIN, 0};
        char buffer[4096];
        ssize_t n = poll(&fd, 1, 20) > 0 ? read(master, buffer, sizeof buffer) : 0;
        if (n <= 0) continue;
        bool askedAnsi = seen.find("[y/n] ") != std::string::npos;
        bool askedQuestion = seen.find("<Q>uit to TALLOWBY]? ") != std::string::npos;
        seen.append(buffer, static_cast<std::size_t>(n));
        if (!askedAnsi && seen.find("[y/n] ") != std::string::npos) {
            termios mode{};
            tcgetattr(device, &mode);
            during = cfgetospeed(&mode);
            ASSERT_EQ(write(master, "n", 1), 1);
        }
        if (!askedQuestion && seen.find("<Q>uit to TALLOWBY]? ") != std::string::npos) {
            ASSERT_EQ(write(master, "q", 1), 1);
        }
    }
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(door.pidfd);
    termios after{};
    tcgetattr(device, &after);
    close(master);
    close(device);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << v.ReadFile("door.log");
    EXPECT_EQ(during, speed_t(B38400)) << seen;
    EXPECT_EQ(cfgetospeed(&after), speed_t(B9600));
}

// The visit's directory on a small file system of its own (root only):
// full, or read-only, when the door comes to write the bulletins.
class SmallDisk {
   public:
    explicit SmallDisk(TestVisit& v) : v_(v) {
        mounted_ = mount("tmpfs", v.Dir().c_str(), "tmpfs", 0, "size=64k") == 0;
        // The visit's working directory is the one below the mount until it is entered again.
        if (mounted_) std::filesystem::current_path(v.Dir());
    }
    ~SmallDisk() {
        if (!mounted_) return;
        std::filesystem::current_path("/");
        umount(v_.Dir().c_str());
        std::filesystem::current_path(v_.Dir());
    }
    bool Mounted() const { return mounted_; }
    void Fill() const {
        std::ofstream filler(v_.Dir() + "/FILLER", std::ios::binary);
        const std::string block(1024, 'x');
        for (int i = 0; i < 128 && filler.write(block.data(), block.size()); ++i) {
        }
    }
    void MakeReadOnly() const { mount("tmpfs", v_.Dir().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"); }

   private:
    TestVisit& v_;
    bool mounted_ = false;
};

TEST(FullDisk, TheOldBulletinsStayAndTheVisitEndsNormally) {
    for (bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "full");
        TestVisit v;
        SmallDisk disk(v);
        if (!disk.Mounted()) GTEST_SKIP() << "needs root to mount a small file system";
        v.WriteQuestions({Question("Which is even?", "one", "two", "three", "five", '2')});
        v.WriteFile("TBQUOMBL.TOP", kOldPlain);
        v.WriteFile("TBQUOMBL.CLR", kOldColour);
        readOnly ? disk.MakeReadOnly() : disk.Fill();
        v.Type("n" + std::string(20, '2') + "q\r");
        EXPECT_EQ(v.Run({"/L"}), 0);
        EXPECT_EQ(gameScore.RightCount, 20);
        // No entry was made, and the caller is not told of one.
        EXPECT_FALSE(v.Shown("CONGRATULATIONS"));
        EXPECT_FALSE(v.Shown("Press your ENTER key to continue"));
        EXPECT_TRUE(v.ScreenHas("Thank you for playing Quombledash Trivia!"));
        EXPECT_EQ(v.ReadFile("TBQUOMBL.TOP"), kOldPlain);
        EXPECT_EQ(v.ReadFile("TBQUOMBL.CLR"), kOldColour);
        EXPECT_FALSE(v.FileExists("TBQUOMBL.TMP"));
    }
}

}  // namespace
