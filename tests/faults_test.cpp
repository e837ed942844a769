// Faults a door meets in service: the caller's carrier lost at any byte,
// a caller who sends garbage at full speed, bulletins that cannot be
// written, and the door stopped by a signal at any moment.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/pc/comports.h"
#include "platform/pc/pic.h"
#include "platform/pc/screen.h"
#include "platform/portio.h"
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
    return {uart.ier, uart.lcr, uart.mcr, uart.dll, uart.dlm, uart.fcr, pc::pics.master.imr, GetVector(kCom1Vector)};
}

// 19200 bit/s, 8N1, DTR and RTS up, no interrupts, IRQ 4 masked, the
// BBS's own handler in the vector.
void LeaveTheBbsState() {
    const std::pair<std::uint16_t, std::uint8_t> writes[] = {{3, 0x83}, {1, 0}, {0, 6}, {3, 0x03}, {1, 0}, {4, 0x0B}};
    for (auto [offset, value] : writes) PortOut(kCom1 + offset, value);
    SetVector(kCom1Vector, HandlerAddress(HandlerTheBbsLeft));
}

std::vector<std::string> DropFile(const std::string& name, const std::string& rate) {
    std::vector<std::string> lines(20, "0");
    lines[1] = name;
    lines[2] = "SOMEWHERE";
    lines[3] = "555-1212";
    lines[4] = rate;
    lines[5] = "1";
    lines[9] = "FALSE";
    lines[10] = "10";
    lines[13] = "60";
    lines[18] = "FALSE";
    lines[19] = rate;
    return lines;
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

    RemoteVisit() {
        v.WriteQuestions({Question("Red?", "yes", "no", "maybe", "never", '1'),
                          Question("Blue?", "yes", "no", "maybe", "never", '1'),
                          Question("Green?", "yes", "no", "maybe", "never", '1')});
        v.WriteLines("TBDOORS.DAT", DropFile("Carrier Tester", "2400"));
        v.wire = [this] {
            pc::AttachLine(1, &*line);
            line->Script(Keys("n" + std::string(20, '1') + "q\r"));
            LeaveTheBbsState();
            found = Observe();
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
    EXPECT_EQ(pc::screen.left, 1);
    EXPECT_EQ(pc::screen.top, 1);
    EXPECT_EQ(pc::screen.right, 80);
    EXPECT_EQ(pc::screen.bottom, 25);
    EXPECT_EQ(pc::screen.cursorX, 1);
    EXPECT_EQ(pc::screen.cursorY, 24);
    EXPECT_EQ(pc::screen.attr, 0x07);
    EXPECT_EQ(pc::ScreenRow(25), "");
}

// Every byte of the start (drop file, port, title, review, first question),
// of the stretch around the top-ten entry and of the farewell; every 23rd
// byte of the questions between.
std::vector<std::size_t> CarrierLossPoints(const std::string& whole) {
    constexpr std::size_t kDense = 300;
    std::size_t entry = whole.find("CONGRATULATIONS");
    std::vector<std::size_t> points;
    for (std::size_t k = 1; k <= whole.size(); ++k) {
        bool dense = k <= 4 * kDense || (k + kDense >= entry && k <= entry + kDense) || k + kDense >= whole.size();
        if (dense || k % 23 == 0) points.push_back(k);
    }
    return points;
}

TEST(CarrierLoss, AtEveryByteTheDoorLeavesAllAsFound) {
    RemoteVisit visit;
    ASSERT_EQ(visit.Run(std::nullopt), 0);
    const std::string whole = visit.line->doorOutput;
    const std::string newPlain = visit.v.ReadFile("TBQUOMBL.TOP");
    const std::string newColour = visit.v.ReadFile("TBQUOMBL.CLR");
    ASSERT_NE(newPlain, kOldPlain);
    ASSERT_NE(whole.find("CONGRATULATIONS"), std::string::npos);
    EXPECT_EQ(Observe(), visit.found);

    for (std::size_t k : CarrierLossPoints(whole)) {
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

}  // namespace
