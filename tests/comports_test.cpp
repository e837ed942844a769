// The COM ports as the door's driver meets them: through PortIn/PortOut, the
// 8259s and the processor's vectors, with a scripted caller on the cable and
// the machine on its virtual clock.
#include "platform/pc/comports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/machine.h"
#include "platform/portio.h"
#include "tests/support/scripted_line.h"

namespace {

// The UART's registers are offsets from this base: 0 data, 1 interrupt enable (IER), 2 interrupt
// identification (IIR) when read and FIFO control when written, 3 line control, 4 modem control
// (MCR), 5 line status (LSR), 6 modem status (MSR). While the divisor latch is open, 0 and 1 hold
// the divisor.
constexpr std::uint16_t kCom1 = 0x3F8;

// What the port's handler saw.
struct HandlerLog {
    int runs = 0;
    // Gathered with OR over the runs, so one run with the flag set is enough to show.
    bool flagSeenSet = false;
    bool nested = false;
    bool inside = false;
    // When false, the interrupt line stays in service at the 8259 until the test sends the EOI
    // itself.
    bool sendEoi = true;
    std::uint16_t raiseThreOn = 0;  // a UART whose THRE interrupt COM1's handler enables
    std::string bytes;
    std::vector<std::uint8_t> vectors;
};
// Global because an interrupt handler takes no arguments; Start gives each round a fresh one.
HandlerLog handlerLog;

// Serves the UART at base until its IIR shows nothing pending, as a DOS
// driver's handler does.
void Serve(std::uint16_t base, std::uint8_t vector) {
    // A run that finds inside still set has broken into another one.
    if (handlerLog.inside) handlerLog.nested = true;
    handlerLog.inside = true;
    ++handlerLog.runs;
    handlerLog.flagSeenSet |= pc::machine.cpu.interruptFlag;
    handlerLog.vectors.push_back(vector);
    // Bit 0 of the IIR is 0 while an interrupt is pending. Each cause must be cleared in its case
    // below, or the loop would not end.
    for (std::uint8_t iir; !((iir = PortIn(base + 2)) & 0x01);) {
        // The mask drops bit 3, so a FIFO timeout (0x0C) is served as received data (0x04).
        switch (iir & 0x06) {
            case 0x04:
                while (PortIn(base + 5) & 0x01) handlerLog.bytes += char(PortIn(base));
                break;
            case 0x02:
                // There is nothing to send, so the THRE interrupt is switched off.
                PortOut(base + 1, PortIn(base + 1) & ~0x02);
                break;
            case 0x06:
                PortIn(base + 5);
                break;
            default:
                PortIn(base + 6);
                break;
        }
    }
    if (handlerLog.sendEoi) PortOut(0x20, 0x20);
    handlerLog.inside = false;
}
// With raiseThreOn set, the other UART's interrupt comes up while this handler is running. Its THR
// is empty, so enabling the interrupt is enough to raise it.
void Com1Handler() {
    if (handlerLog.raiseThreOn) PortOut(handlerLog.raiseThreOn + 1, 0x02);
    Serve(0x3F8, 0x0C);
}
void Com2Handler() { Serve(0x2F8, 0x0B); }

struct ComPortWiring : ::testing::Test {
    ScriptedLine line;

    // May be called again within a test: machine, cable and log all start afresh, and the virtual
    // clock makes exact times testable.
    void Start(pc::ComPortSettings settings = {}) {
        pc::Settings machineSettings;
        machineSettings.virtualClock = true;
        machineSettings.comPorts = settings;
        pc::Reset(machineSettings);
        line = ScriptedLine{};
        pc::AttachLine(1, &line);
        handlerLog = HandlerLog{};
    }
    void StartPaced(pc::UartKind kind = pc::UartKind::U16550A) {
        pc::ComPortSettings settings;
        settings.pacedLines = true;
        settings.kinds[0] = kind;
        Start(settings);
    }
    // The machine outlives the fixture, so it must not keep a pointer to the fixture's line.
    void TearDown() override { pc::AttachLine(1, nullptr); }

    // The order matters: 0x83 opens the divisor latch, and 0x03 closes it again with 8 data bits,
    // no parity and one stop bit, so that later writes reach the data and IER registers. The IER
    // comes last, when the rest is set up. Divisor 12 gives 115200 / 12 = 9600 baud, 48 gives
    // 2400.
    static void Program(std::uint16_t base, std::uint16_t divisor, std::uint8_t mcr, std::uint8_t ier,
                        std::uint8_t fcr = 0) {
        PortOut(base + 3, 0x83);
        PortOut(base, divisor & 0xFF);
        PortOut(base + 1, divisor >> 8);
        PortOut(base + 3, 0x03);
        PortOut(base + 2, fcr);
        PortOut(base + 4, mcr);
        PortOut(base + 1, ier);
    }
    // A clear bit in the 8259's mask lets the line through; the other lines keep theirs.
    static void Unmask(int irq) { PortOut(0x21, PortIn(0x21) & ~(1 << irq)); }
    // A few platform calls that only look (at a register that reads without
    // side effects).
    static void Poll(int calls = 3) {
        for (int i = 0; i < calls; ++i) PortIn(kCom1 + 3);
    }
    // Ten bits per character: start, eight data, stop. Divisor 48 gives 10 * 48 / 115200 s, about
    // 4.17 ms.
    static std::int64_t CharNs(int divisor) { return 10 * divisor * pc::kNsPerSecond / 115200; }
};

TEST_F(ComPortWiring, InterruptRunsAtTheNextCallOnlyWhenLineMaskAndFlagAllow) {
    struct Case {
        bool unmasked, out2, flag;
    } cases[] = {
        {true, true, true},
        {false, true, true},
        {true, false, true},
        {true, true, false},
    };
    for (const Case& c : cases) {
        Start();
        SetVector(0x0C, HandlerAddress(Com1Handler));
        // 0x0B is DTR, RTS and OUT2; 0x03 leaves OUT2 out, which cuts the UART off from its
        // interrupt line.
        Program(kCom1, 12, c.out2 ? 0x0B : 0x03, 0x01);
        if (c.unmasked) Unmask(4);
        if (!c.flag) DisableInterrupts();
        line.Send("A");
        Poll();
        bool allowed = c.unmasked && c.out2 && c.flag;
        EXPECT_EQ(handlerLog.runs, allowed ? 1 : 0) << c.unmasked << c.out2 << c.flag;

        // Whatever held it back lets go: the handler runs at the call after.
        if (!c.unmasked) Unmask(4);
        if (!c.out2) PortOut(kCom1 + 4, 0x0B);
        if (!c.flag) EnableInterrupts();
        Poll();
        // Still one run in all: a held interrupt is neither lost nor served twice.
        EXPECT_EQ(handlerLog.runs, 1);
        EXPECT_EQ(handlerLog.bytes, "A");
        EXPECT_FALSE(handlerLog.flagSeenSet) << "the flag is clear inside the handler";
        EXPECT_TRUE(pc::machine.cpu.interruptFlag) << "and set again after it";
    }
}

TEST_F(ComPortWiring, HandlersDoNotNestAndWaitForTheEoi) {
    Start();
    SetVector(0x0C, HandlerAddress(Com1Handler));
    SetVector(0x0B, HandlerAddress(Com2Handler));
    Program(kCom1, 12, 0x0B, 0x01);
    Program(0x2F8, 12, 0x0B, 0x00);
    Unmask(4);
    Unmask(3);
    handlerLog.sendEoi = false;
    // COM2's THRE interrupt, on the higher-priority line 3, comes up inside
    // COM1's handler: it runs once that handler has ended.
    handlerLog.raiseThreOn = 0x2F8;
    line.Send("1");
    Poll();
    EXPECT_EQ(handlerLog.vectors, (std::vector<std::uint8_t>{0x0C, 0x0B}));
    EXPECT_FALSE(handlerLog.nested);
    // COM1's next byte waits for line 4's EOI.
    handlerLog.raiseThreOn = 0;
    line.Send("2");
    Poll();
    EXPECT_EQ(handlerLog.vectors, (std::vector<std::uint8_t>{0x0C, 0x0B}));
    EXPECT_EQ(handlerLog.bytes, "1");
    PortOut(0x20, 0x20);  // line 3's
    PortOut(0x20, 0x20);  // line 4's
    Poll();
    EXPECT_EQ(handlerLog.vectors, (std::vector<std::uint8_t>{0x0C, 0x0B, 0x0C}));
    EXPECT_EQ(handlerLog.bytes, "12");
}

TEST_F(ComPortWiring, Out2GatesEachUartOntoItsSharedLine) {
    Start();
    // COM1 and COM3 share line 4, COM2 and COM4 line 3. INTR comes from the
    // THRE interrupt (IER 0x02 with the THR empty).
    for (int mask = 0; mask < 16; ++mask) {
        // Bits 0 and 1 of mask are OUT2 of COM1 and COM3, bits 2 and 3 their interrupts. Mask 5
        // raises the line through COM1; mask 6 does not, as OUT2 and the interrupt belong to
        // different ports.
        bool out2[2] = {bool(mask & 1), bool(mask & 2)}, intr[2] = {bool(mask & 4), bool(mask & 8)};
        std::uint16_t bases[2] = {0x3F8, 0x3E8};
        for (int k = 0; k < 2; ++k) {
            // Switching the interrupt off first clears what the round before left, so that
            // enabling it raises it anew.
            PortOut(bases[k] + 1, 0x00);
            PortOut(bases[k] + 4, out2[k] ? 0x08 : 0x00);
            PortOut(bases[k] + 1, intr[k] ? 0x02 : 0x00);
        }
        bool level = (out2[0] && intr[0]) || (out2[1] && intr[1]);
        EXPECT_EQ(bool(pc::machine.pics.master.inputs & 0x10), level) << mask;
        EXPECT_FALSE(pc::machine.pics.master.inputs & 0x08) << "line 3 stays quiet";
    }
    // The last round left both ports pulling the line. COM3 is silenced so that only COM1's
    // loopback bit (0x10) beside OUT2 (0x08) decides.
    PortOut(0x3E8 + 1, 0x00);
    PortOut(0x3F8 + 4, 0x18);
    EXPECT_FALSE(pc::machine.pics.master.inputs & 0x10) << "loopback holds OUT2 inactive";
}

TEST_F(ComPortWiring, PacedLineTakesTenBitTimesPerByteEachWay) {
    for (int divisor : {48, 1}) {
        StartPaced();
        Program(kCom1, divisor, 0x0B, 0x00, 0x07);
        std::int64_t start = pc::NowNs();
        for (char c : std::string("0123456789")) {
            while (!(PortIn(kCom1 + 5) & 0x20)) {
            }
            PortOut(kCom1, c);
        }
        // Bit 0x40 waits for the shift register too. Bit 0x20 comes on while the last byte is
        // still on the wire, which would make the time one character short.
        while (!(PortIn(kCom1 + 5) & 0x40)) {
        }
        EXPECT_EQ(pc::NowNs() - start, 10 * CharNs(divisor)) << divisor;
        EXPECT_EQ(line.doorOutput, "0123456789");

        line.Send("abcdef");
        start = pc::NowNs();
        std::string got;
        std::vector<std::int64_t> times;
        while (got.size() < 6) {
            if (PortIn(kCom1 + 5) & 0x01) {
                got += char(PortIn(kCom1));
                times.push_back(pc::NowNs() - start);
            }
        }
        EXPECT_EQ(got, "abcdef");
        // A byte can be read only when its whole frame has arrived, so byte 0 comes after one
        // character time, not at 0.
        for (int k = 0; k < 6; ++k) EXPECT_EQ(times[k], (k + 1) * CharNs(divisor)) << divisor << " byte " << k;
    }
}

TEST_F(ComPortWiring, UnpacedLineMovesBytesAtOnce) {
    Start();
    Program(kCom1, 48, 0x0B, 0x00, 0x01);
    for (char c : std::string("fast")) {
        while (!(PortIn(kCom1 + 5) & 0x20)) {
        }
        PortOut(kCom1, c);
    }
    line.Send(std::string(20, 'x'));
    Poll(1);
    EXPECT_EQ(line.doorOutput, "fast");
    EXPECT_EQ(line.Waiting(), 4u) << "the receive FIFO took 16";
    EXPECT_EQ(PortIn(kCom1 + 5) & 0x03, 0x01) << "and nothing overran";
    // Not even the polling above has moved the clock.
    EXPECT_EQ(pc::NowNs(), 0);
}

TEST_F(ComPortWiring, RtsHoldsTheCallersBytesOnTheFarSide) {
    Start();
    // 0x09 is DTR and OUT2 without RTS.
    Program(kCom1, 12, 0x09, 0x00);
    line.Send("hello");
    DelayMs(100);
    EXPECT_FALSE(line.rts);
    EXPECT_EQ(PortIn(kCom1 + 5) & 0x01, 0x00);
    EXPECT_EQ(line.Waiting(), 5u);
    PortOut(kCom1 + 4, 0x0B);
    std::string got;
    for (int i = 0; i < 100 && got.size() < 5; ++i)
        if (PortIn(kCom1 + 5) & 0x01) got += char(PortIn(kCom1));
    EXPECT_TRUE(line.rts);
    EXPECT_EQ(got, "hello");

    // Paced, the frame already on the wire when RTS drops still arrives.
    StartPaced();
    Program(kCom1, 48, 0x0B, 0x00, 0x01);
    line.Send("0123456789");
    got.clear();
    while (got.size() < 2)
        if (PortIn(kCom1 + 5) & 0x01) got += char(PortIn(kCom1));
    // Two bytes are read and "2" is on the wire, so three of the ten arrive and seven stay. The
    // 100 ms are 24 character times, ample for more to come if RTS did not hold them.
    PortOut(kCom1 + 4, 0x09);
    DelayMs(100);
    while (PortIn(kCom1 + 5) & 0x01) got += char(PortIn(kCom1));
    EXPECT_EQ(got, "012");
    EXPECT_EQ(line.Waiting(), 7u);
}

TEST_F(ComPortWiring, AMachineBehindTheClockCatchesUpOneFramePerPassAtTheLineRate) {
    StartPaced();
    Program(kCom1, 48, 0x0B, 0x00, 0x01);
    line.Send("abcdefgh");
    std::int64_t c = CharNs(48);
    pc::machine.comPorts.Advance(0);  // 'a' goes on the wire
    // Each pass at the same late time ends one frame, and the next is counted from that frame's
    // end: a at 1, b at 2, up to e at 5. Counted from the time of the pass instead, b would be due
    // only at 6.
    for (int pass = 0; pass < 10; ++pass) pc::machine.comPorts.Advance(5 * c);
    EXPECT_EQ(pc::ComUart(1).rx.count, 5) << "a to e are due; f arrives at 6 character times";
    EXPECT_EQ(pc::ComUart(1).LineStatus() & 0x02, 0);
}

TEST_F(ComPortWiring, PacedBytesOverrunAReceiverNobodyReads) {
    // A 16450 has no FIFO: b overwrites the unread a, which sets the overrun bit 0x02 beside data
    // ready 0x01.
    StartPaced(pc::UartKind::U16450);
    Program(kCom1, 48, 0x0B, 0x00);
    line.Send("ab");
    DelayMs(20);  // five character times
    EXPECT_EQ(PortIn(kCom1 + 5) & 0x03, 0x03);
    EXPECT_EQ(PortIn(kCom1), 'b');
}

TEST_F(ComPortWiring, ModemLinesCrossTheCable) {
    Start();
    line.dropCarrierAfterBytes = 3;
    line.ri = true;
    PortOut(kCom1 + 4, 0x01);
    EXPECT_TRUE(line.dtr);
    EXPECT_FALSE(line.rts);
    Poll(1);
    // The high half holds the levels, the low half what changed. RI has no change bit yet, because
    // 0x04 marks the end of a ring.
    EXPECT_EQ(PortIn(kCom1 + 6), 0xF0 | 0x0B) << "carrier, CTS, DSR and RI arrived";
    line.ri = false;
    for (char c : std::string("abcd")) PortOut(kCom1, c);
    Poll(1);
    // The read above cleared the change bits, so only the end of the ring (0x04) and the carrier
    // (0x08) show now; CTS and DSR are still up.
    EXPECT_EQ(PortIn(kCom1 + 6), 0x30 | 0x0C) << "the carrier dropped after the third byte";
    EXPECT_EQ(line.doorOutput, "abcd");

    DelayMs(250);
    PortOut(kCom1 + 4, 0x00);
    DelayMs(500);
    PortOut(kCom1 + 4, 0x01);
    // On, off and on again; the last two enclose the 500 ms with DTR down.
    ASSERT_EQ(line.dtrChanges.size(), 3u);
    EXPECT_EQ(line.dtrChanges[2].first - line.dtrChanges[1].first, 500 * pc::kNsPerMs);
}

TEST_F(ComPortWiring, CtsFollowsTheFakeSocketsRoom) {
    Start();
    line.socketCapacity = 4;
    line.drainNsPerByte = 10 * pc::kNsPerMs;
    PortOut(kCom1 + 4, 0x0B);
    int sent = 0;
    while (sent < 6) {
        if (PortIn(kCom1 + 6) & 0x10)
            PortOut(kCom1, '0' + sent++);
        else
            DelayMs(1);
    }
    // Four go at once; then one per drained byte.
    EXPECT_GE(pc::NowNs(), 20 * pc::kNsPerMs);
    // The fifth and sixth bytes wait for drains at about 10 and 20 ms; the rest is slack for the 1
    // ms steps of the polling.
    EXPECT_LT(pc::NowNs(), 23 * pc::kNsPerMs);
    Poll(1);
    EXPECT_EQ(line.doorOutput, "012345");
}

TEST_F(ComPortWiring, ScriptItemsArriveOneAtATimeWhenTheMachineWaits) {
    Start();
    PortOut(kCom1 + 4, 0x0B);
    // The first number of an item is the wait since the item before it.
    line.Script({{0, "x"}, {500 * pc::kNsPerMs, "y"}});
    Poll(10);
    EXPECT_EQ(PortIn(kCom1 + 5) & 0x01, 0x00) << "nothing before the first wait";
    DelayMs(1);
    EXPECT_EQ(PortIn(kCom1 + 5) & 0x01, 0x01);
    EXPECT_EQ(PortIn(kCom1), 'x');
    // Polling in vain lets the virtual clock run, so no DelayMs is needed here. The 1 ms already
    // spent counts towards the 500.
    while (!(PortIn(kCom1 + 5) & 0x01)) {
    }
    EXPECT_EQ(PortIn(kCom1), 'y');
    EXPECT_EQ(pc::NowNs(), 500 * pc::kNsPerMs) << "y came at the first wait 500 ms after x";
}

}  // namespace
