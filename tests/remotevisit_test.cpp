// Whole visits of a remote caller on COM1 at 38400 bit/s, from the drop file
// to the door's return to the BBS: a full game, the carrier lost in the
// middle of a line, the operator's Shift+F1 and Shift+F9, a caller who
// stops answering and one who floods the line. However the visit ends, the
// BBS finds COM1, its 8259 bit and its interrupt vector as it left them.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "common/boardname.h"
#include "door/visit.h"
#include "platform/pc/comports.h"
#include "platform/pc/screen.h"
#include "platform/portio.h"
#include "tests/support/scripted_line.h"
#include "tests/support/visit.h"

namespace {

constexpr std::uint16_t kCom1 = 0x3F8;
constexpr std::uint8_t kCom1Vector = 0x0C;
constexpr std::uint16_t kMasterMask = 0x21;
constexpr std::uint8_t kShiftF1 = 84;
constexpr std::uint8_t kShiftF9 = 92;

const std::string kPrompt = "Enter Answer: [1,2,3,4,<Q>uit to TALLOWBY]? ";
const std::string kAnsiReset = "\x1B[00;40m";
const std::string kHangUpAttempt =
    "\x01\x01\x01"
    "ATH\r";

void BbsSerialHandler() {}

// COM1 as a program on the PC reads it back through the ports.
struct PortState {
    std::uint8_t ier, lcr, mcr, divisorLow, divisorHigh, picMask;
    FarAddress vector;
    bool operator==(const PortState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const PortState& s) {
    return out << std::hex << "IER " << int(s.ier) << " LCR " << int(s.lcr) << " MCR " << int(s.mcr) << " DLL "
               << int(s.divisorLow) << " DLM " << int(s.divisorHigh) << " 8259 " << int(s.picMask) << " vector "
               << s.vector.segment << ":" << s.vector.offset;
}

PortState ReadPortState() {
    PortState s{};
    s.ier = PortIn(kCom1 + 1);
    s.lcr = PortIn(kCom1 + 3);
    s.mcr = PortIn(kCom1 + 4);
    PortOut(kCom1 + 3, s.lcr | 0x80);
    s.divisorLow = PortIn(kCom1);
    s.divisorHigh = PortIn(kCom1 + 1);
    PortOut(kCom1 + 3, s.lcr);
    s.picMask = PortIn(kMasterMask);
    s.vector = GetVector(kCom1Vector);
    return s;
}

// What the BBS leaves before it starts the door: 19200 bit/s 8N1, DTR, RTS
// and OUT2 on, no UART interrupts, IRQ 4 as the BIOS left it (masked), and
// the BBS's own handler on the vector.
void LeaveComPortAsTheBbs() {
    // Register offset and value: the divisor 6 under DLAB, then the line.
    const std::pair<std::uint16_t, std::uint8_t> writes[] = {{3, 0x83}, {0, 6}, {1, 0}, {3, 0x03}, {1, 0}, {4, 0x0B}};
    for (auto [offset, value] : writes) PortOut(kCom1 + offset, value);
    SetVector(kCom1Vector, HandlerAddress(BbsSerialHandler));
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string TrimRight(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// The lines as the caller's terminal shows them: no colour sequences,
// nothing of the modem commands the door sent when it hung up, trailing
// blanks (and a time-out's echoed NUL) dropped.
std::vector<std::string> CallerLines(const std::string& doorOutput) {
    std::string text = doorOutput.substr(0, doorOutput.find('\x01'));
    text = std::regex_replace(text, std::regex("\x1B\\[[0-9;]*m"), "");
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(TrimRight(text.substr(start, end - start)));
    lines.push_back(TrimRight(text.substr(start)));
    return lines;
}

// The local screen above the status row, as it stood at some moment, and
// what the caller had been sent by then.
struct Moment {
    std::vector<std::string> rows;
    std::string doorOutput;
};

Moment Now(const ScriptedLine& line) {
    Moment m{{}, line.doorOutput};
    for (int row = 1; row <= 24; ++row) m.rows.push_back(TrimRight(pc::ScreenRow(row)));
    return m;
}

// The rows down to the last written one are the last lines the caller got.
void ExpectScreenMirrorsTheCaller(const Moment& m) {
    std::vector<std::string> lines = CallerLines(m.doorOutput);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    std::size_t rows = m.rows.size();
    while (rows > 0 && m.rows[rows - 1].empty()) --rows;
    ASSERT_GE(lines.size(), rows);
    std::vector<std::string> tail(lines.end() - rows, lines.end());
    EXPECT_EQ(std::vector<std::string>(m.rows.begin(), m.rows.begin() + rows), tail);
}

// Looks at the visit each time the door waits: the screen the operator
// sees, and the divisor COM1 runs at while the door has the port open.
struct VisitWatch : pc::Component {
    const ScriptedLine* line = nullptr;
    std::vector<Moment> moments;
    std::uint16_t divisor = 0;
    std::uint64_t screenChanges = 0;

    void BeforeWait(std::int64_t) override {
        const pc::Uart& uart = pc::ComUart(1);
        if (uart.ier != 0) divisor = static_cast<std::uint16_t>(uart.dlm << 8 | uart.dll);
        if (pc::machine.screen.changes == screenChanges) return;
        screenChanges = pc::machine.screen.changes;
        moments.push_back(Now(*line));
    }
};

// The sysop's signal, at a moment of the visit.
struct StopAt : pc::Component {
    std::int64_t atNs;
    bool done = false;
    explicit StopAt(std::int64_t at) : atNs(at) {}
    void Advance(std::int64_t nowNs) override {
        if (done || nowNs < atNs) return;
        done = true;
        pc::RequestStop(1);
    }
    std::int64_t NextEventNs() const override { return done ? pc::kNever : atNs; }
};

// One remote visit: the caller's keys come one by one, each a moment after
// the door starts to wait; all three questions have answer 2.
struct RemoteVisit {
    TestVisit v;
    ScriptedLine line;
    VisitWatch watch;
    PortState found{};

    explicit RemoteVisit(const std::string& keys, const std::string& minutesAllowed = "60") {
        v.WriteQuestions({Question("Which is even?", "one", "two", "three", "five", '2'),
                          Question("Which has four sides?", "triangle", "square", "circle", "line", '2'),
                          Question("Which is a colour?", "salt", "blue", "iron", "wood", '2')});
        v.WriteLines("TBDOORS.DAT", DropFile("Remote Caller", "38400", minutesAllowed));
        std::vector<ScriptedLine::Item> items;
        for (char key : keys) items.push_back({100 * pc::kNsPerMs, std::string(1, key)});
        line.Script(items);
        watch.line = &line;
        v.wire = [this] {
            pc::AttachLine(1, &line);
            pc::AddComponent(&watch);
            LeaveComPortAsTheBbs();
            found = ReadPortState();
        };
    }

    // At every wait of the door and at its end.
    void ExpectScreenAlwaysMirrorsTheCaller() const {
        for (std::size_t i = 0; i < watch.moments.size(); ++i) {
            SCOPED_TRACE("wait " + std::to_string(i));
            ExpectScreenMirrorsTheCaller(watch.moments[i]);
        }
        ExpectScreenMirrorsTheCaller(Now(line));
    }

    bool DtrEverDropped() const {
        for (const auto& change : line.dtrChanges)
            if (!change.second) return true;
        return false;
    }
};

// 15 right and 5 wrong: 75%, enough for the empty top-ten list.
const std::string kTwentyAnswers = std::string(15, '2') + std::string(5, '4');

TEST(RemoteVisit, AFullGameReachesTheCallerAndTheLocalScreenAlike) {
    RemoteVisit visit("y" + kTwentyAnswers + "q\r");
    ASSERT_EQ(visit.v.Run(), 0);
    const std::string& out = visit.line.doorOutput;

    // The title and the ANSI question go out plain; colours come after the "y".
    std::size_t ansiQuestion = out.find("     Do you want ANSI/GRAPHICS? [y/n] ");
    ASSERT_NE(ansiQuestion, std::string::npos);
    EXPECT_EQ(out.find('\x1B'), out.find("\r\n", ansiQuestion) + 2);
    EXPECT_EQ(out.substr(0, 49), "\xC9" + std::string(45, '\xCD') + "\xBB\r\n");
    EXPECT_EQ(Count(out, "\x1B[36;40;1mQUESTION:\r\n" + kAnsiReset), 21u);
    EXPECT_EQ(Count(out, "\x1B[33;40;1m" + kPrompt + kAnsiReset), 21u);
    EXPECT_EQ(Count(out, "You are right!"), 15u);
    EXPECT_EQ(Count(out, "Sorry, you are wrong!"), 5u);
    EXPECT_EQ(Count(out, "Timed Out!"), 0u);
    EXPECT_NE(out.find("RIGHT: 15"), std::string::npos);

    std::size_t entry = out.find("CONGRATULATIONS... You have entered the TOP TEN WINNERS!\r\n");
    ASSERT_NE(entry, std::string::npos);
    EXPECT_NE(out.find("     Press your ENTER key to continue ", entry), std::string::npos);
    EXPECT_NE(visit.v.ReadFile("TBQUOMBL.TOP").find(" 75% "), std::string::npos);
    const std::string farewell = "\x1B[34;40;1mThank you for playing Quombledash Trivia!\r\n" + kAnsiReset +
                                 "\x1B[34;40;1mReturning to TALLOWBY.  Please stand by...\r\n" + kAnsiReset + "\r\n";
    EXPECT_TRUE(out.ends_with(farewell));

    // The UART's kind is the operator's news, not the caller's.
    EXPECT_EQ(out.find("UART"), std::string::npos);
    visit.ExpectScreenAlwaysMirrorsTheCaller();
    EXPECT_EQ(visit.watch.divisor, 3);  // 38400 bit/s while the door had the port
}

// The sysop's name for the board, in each text that names the board: the
// same bytes to the caller and on the local screen, and TALLOWBY nowhere.
TEST(RemoteVisit, EveryTextNamesTheSysopsBoard) {
    struct Case {
        const char* name;
        std::string keys;
        std::function<void(RemoteVisit&)> setUp;
        int exitCode;
        std::vector<std::string> sent;   // exactly so on the caller's line
        std::vector<std::string> shown;  // on the local screen at some moment
    };
    const std::string title = ">>>>>> QUOMBLEDASH TRIVIA FOR DEMON'S DEN BBS <<<<<<";
    const std::string boxLine = "\xBA  Quombledash Trivia For Demon's Den BBS Doors   \xBA";
    const std::string farewell = "Returning to Demon's Den.  Please stand by...";
    const std::string prompt = "Enter Answer: [1,2,3,4,<Q>uit to Demon's Den]? ";
    const std::string sentBack = "Your Sysop is returning you to Demon's Den!";
    const Case cases[] = {
        {"a whole game",
         "y" + kTwentyAnswers + "q\r",
         [](RemoteVisit&) {},
         0,
         {"\xC9" + std::string(49, '\xCD') + "\xBB\r\n", boxLine + "\r\n", title + "\r\n",
          "\x1B[33;40;1m" + prompt + kAnsiReset, "\x1B[34;40;1m" + farewell + "\r\n" + kAnsiReset},
         {boxLine, title, prompt.substr(0, prompt.size() - 1), farewell}},
        {"Shift+F1",
         "y22",
         [](RemoteVisit& r) {
             r.v.Pause(5);
             r.v.TypeExtended(kShiftF1);
         },
         1,
         {kAnsiReset + "\r\n\r\n" + sentBack + "\r\n"},
         {sentBack}},
        {"no question file",
         "",
         [](RemoteVisit& r) { std::filesystem::remove(r.v.Dir() + "/TBQUOMBL.DAT"); },
         1,
         {},
         {"Returning to Demon's Den!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteVisit visit(c.keys);
        visit.v.settings.environment[kBoardVariable] = "Demon's Den";
        c.setUp(visit);
        ASSERT_EQ(visit.v.Run(), c.exitCode);
        const std::string& out = visit.line.doorOutput;
        for (const std::string& bytes : c.sent) EXPECT_NE(out.find(bytes), std::string::npos) << bytes << "\n" << out;
        for (const std::string& text : c.shown) EXPECT_TRUE(visit.v.Shown(text)) << text << "\n" << visit.v.Dump();
        EXPECT_EQ(out.find("TALLOWBY"), std::string::npos);
        EXPECT_FALSE(visit.v.Shown("TALLOWBY"));
        // Without a question file the port was never opened: the screen alone has the words.
        if (c.sent.empty())
            EXPECT_EQ(out, "");
        else
            visit.ExpectScreenAlwaysMirrorsTheCaller();
    }
    // The farewell's title box stays on the local screen: the name in the
    // box's yellow, one code page 437 byte a cell, the bar after it.
    RemoteVisit visit("y" + kTwentyAnswers + "q\r");
    visit.v.settings.environment[kBoardVariable] = "Caf\x82 Ol\x82";
    ASSERT_EQ(visit.v.Run(), 0);
    const int row = visit.v.RowOf("\xBA  Quombledash Trivia For Caf\x82 Ol\x82 BBS Doors  \xBA");
    ASSERT_GT(row, 0) << visit.v.Dump();
    const std::string name = "Caf\x82 Ol\x82";
    for (std::size_t i = 0; i < name.size(); ++i) {
        EXPECT_EQ(visit.v.Cell(27 + static_cast<int>(i), row).ch, static_cast<std::uint8_t>(name[i]));
        EXPECT_EQ(visit.v.Cell(27 + static_cast<int>(i), row).attr, 0x0E);
    }
    EXPECT_EQ(visit.v.Cell(47, row).ch, 0xBA);
}

TEST(RemoteVisit, EveryEndingGivesTheBbsItsPortBack) {
    // The full game's bytes, to cut the carrier in the middle of a line.
    std::string whole;
    {
        RemoteVisit full("y" + kTwentyAnswers + "q\r");
        ASSERT_EQ(full.v.Run(), 0);
        whole = full.line.doorOutput;
    }
    std::size_t third = whole.find("QUESTION:");
    for (int n = 0; n < 2; ++n) third = whole.find("QUESTION:", third + 1);
    const std::size_t dropAt = third + 4;

    struct Ending {
        const char* name;
        std::string keys;
        std::function<void(RemoteVisit&)> setUp;
        int exitCode;
        std::function<void(const std::string&)> checkOutput;
        bool carrierStays;  // the caller is still connected when the BBS takes over
        bool dtrPulse;      // the door hung up with a DTR pulse
        VisitEnd ended;     // the reason the door reports
    };
    const std::string questionEnd = "\x1B[33;40;1m" + kPrompt + kAnsiReset;
    StopAt stop{5 * pc::kNsPerSecond};  // at the third question, as Shift+F1 comes
    const Ending endings[] = {
        {"the farewell", "y" + kTwentyAnswers + "q\r", [](RemoteVisit&) {}, 0,
         [&](const std::string& out) { EXPECT_EQ(out, whole); }, true, false, VisitEnd::Quit},
        {"carrier lost in a line", "y" + kTwentyAnswers + "q\r",
         [&](RemoteVisit& r) { r.line.dropCarrierAfterBytes = dropAt; }, 0,
         [&](const std::string& out) { EXPECT_EQ(out, whole.substr(0, dropAt)); }, false, false, VisitEnd::Dropped},
        {"Shift+F1", "y22",
         [](RemoteVisit& r) {
             r.v.Pause(5);
             r.v.TypeExtended(kShiftF1);
         },
         1,
         [&](const std::string& out) {
             EXPECT_TRUE(out.ends_with(questionEnd + "\r\n\r\nYour Sysop is returning you to TALLOWBY!\r\n"));
             EXPECT_EQ(Count(out, "QUESTION:"), 3u);
         },
         true, false, VisitEnd::SentBack},
        {"Shift+F9, a modem that answers nothing", "y22",
         [](RemoteVisit& r) {
             r.line.dropCarrierOnDtrLow = true;
             r.v.Pause(5);
             r.v.TypeExtended(kShiftF9);
         },
         0,
         [&](const std::string& out) {
             EXPECT_TRUE(out.ends_with(questionEnd + "\r\n" + kHangUpAttempt + kHangUpAttempt));
             EXPECT_EQ(Count(out, "QUESTION:"), 3u);
         },
         false, true, VisitEnd::HungUp},
        {"thirteen time-outs, a modem that hangs up", "n", [](RemoteVisit& r) { r.line.answersHangUp = true; }, 0,
         [&](const std::string& out) {
             EXPECT_TRUE(out.ends_with(kPrompt + std::string(1, '\0') + "\r\n\r\nTimed Out!\r\n\r\n" + kHangUpAttempt));
             EXPECT_EQ(Count(out, "Timed Out!"), 13u);
             EXPECT_EQ(Count(out, "QUESTION:"), 13u);
             EXPECT_EQ(Count(out, kHangUpAttempt), 1u);
         },
         false, false, VisitEnd::TimedOut},
        {"the caller's time used up", "y",
         [](RemoteVisit& r) { r.v.WriteLines("TBDOORS.DAT", DropFile("Remote Caller", "38400", "3")); }, 0,
         [&](const std::string& out) {
             EXPECT_NE(out.find("You have used all your allotted time!"), std::string::npos);
             EXPECT_LT(Count(out, "Timed Out!"), 12u);
             EXPECT_EQ(Count(out, kHangUpAttempt), 0u);
         },
         true, false, VisitEnd::TimeUp},
        {"a stop from outside", "y22",
         [&stop](RemoteVisit& r) {
             r.v.wire = [&stop, wire = r.v.wire] {
                 wire();
                 pc::AddComponent(&stop);
             };
         },
         1,
         [&](const std::string& out) {
             EXPECT_EQ(Count(out, "QUESTION:"), 3u);
             EXPECT_EQ(out.find("Thank you for playing"), std::string::npos);
         },
         true, false, VisitEnd::Stopped},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        RemoteVisit visit(ending.keys);
        ending.setUp(visit);
        EXPECT_EQ(visit.v.Run(), ending.exitCode);
        ending.checkOutput(visit.line.doorOutput);
        visit.ExpectScreenAlwaysMirrorsTheCaller();

        EXPECT_EQ(ReadPortState(), visit.found);
        EXPECT_TRUE(visit.line.dtr);
        EXPECT_EQ(visit.line.dcd, ending.carrierStays);
        EXPECT_EQ(visit.DtrEverDropped(), ending.dtrPulse);
        EXPECT_EQ(::visit.EndReason, ending.ended);
    }
}

// When the caller's answer, and the prompt before it, first reached the door's wait.
struct AnswerTimes : pc::Component {
    const ScriptedLine* line = nullptr;
    std::int64_t promptNs = -1, judgedNs = -1;

    void BeforeWait(std::int64_t nowNs) override {
        if (promptNs < 0 && line->doorOutput.ends_with(kPrompt)) promptNs = nowNs;
        if (judgedNs < 0 && line->doorOutput.find("You are right!") != std::string::npos) judgedNs = nowNs;
    }
};

// A caller who floods 64 KiB before the answer is judged as soon as the line
// has carried the bytes: the door drains its ring as they come instead of
// sleeping to the next second with the ring full (4 KB a second). Unpaced
// the bytes take no time; at a paced 38400 bit/s they take 17 s. The flood
// may also come while the door writes the question to a caller who reads
// slowly, so that the door waits for CTS between bytes.
TEST(RemoteVisit, AFloodBeforeTheAnswerDelaysItOnlyByTheLine) {
    const std::size_t kFlood = 64 * 1024;
    struct Case {
        const char* name;
        bool paced;
        // The caller's socket: room for this many of the door's bytes, one
        // taken every drainNs; none: the caller reads at once.
        std::optional<std::size_t> socketCapacity;
        std::int64_t drainNs;
        // The flood follows the ANSI answer at once (during the question
        // screen) rather than the prompt.
        bool duringTheQuestion;
    };
    const Case cases[] = {
        {"unpaced", false, std::nullopt, 0, false},
        {"paced", true, std::nullopt, 0, false},
        {"while the door waits for CTS", false, 16, pc::kNsPerMs, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteVisit visit("");
        AnswerTimes times;
        times.line = &visit.line;
        visit.line.socketCapacity = c.socketCapacity;
        visit.line.drainNsPerByte = c.drainNs;
        std::string flood(kFlood, 'x');
        if (c.duringTheQuestion)
            visit.line.Script({{100 * pc::kNsPerMs, "n"}, {0, flood}, {0, "2", kPrompt}, {0, "q", kPrompt}});
        else
            visit.line.Script({{100 * pc::kNsPerMs, "n"}, {0, flood + "2", kPrompt}, {0, "q", kPrompt}});
        visit.v.settings.comPorts.pacedLines = c.paced;
        std::function<void()> wire = visit.v.wire;
        visit.v.wire = [&] {
            wire();
            pc::AddComponent(&times);
        };
        ASSERT_EQ(visit.v.Run({"/D60"}), 0);  // time for the paced line's 17 s
        ASSERT_GE(times.promptNs, 0);
        ASSERT_GE(times.judgedNs, 0);
        double lineSeconds = c.paced ? kFlood * 10.0 / 38400 : 0;
        EXPECT_LT(static_cast<double>(times.judgedNs - times.promptNs) / pc::kNsPerSecond, lineSeconds + 5);
        EXPECT_EQ(gameScore.RightCount, 1);
        EXPECT_EQ(gameScore.WrongCount, 0);
        if (c.socketCapacity) {
            EXPECT_GT(visit.line.ctsDrops, 0u);
        }
    }
}

// Time that runs out just as the twelfth time-out in a row ends the game
// still hangs up on the caller who stopped answering: with /D4 a time-out
// takes 5 s, so three minutes leave two after twelve of them.
TEST(RemoteVisit, TwelveTimeOutsAsTheTimeRunsOutStillHangUp) {
    RemoteVisit visit("n", "3");
    visit.line.answersHangUp = true;
    EXPECT_EQ(visit.v.Run({"/D4"}), 0);
    const std::string& out = visit.line.doorOutput;
    EXPECT_EQ(Count(out, "Timed Out!"), 12u);
    EXPECT_EQ(Count(out, kHangUpAttempt), 1u);
    EXPECT_FALSE(visit.line.dcd);
}

}  // namespace
