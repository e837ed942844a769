// The serial driver on the virtual PC: port set-up, the interrupt handler and
// its ring, the polled send with its CTS waits, and the close.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "door/visit.h"
#include "platform/comwiring.h"
#include "platform/console.h"
#include "platform/pc/comports.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/screen.h"
#include "platform/portio.h"
#include "serial/comport.h"
#include "tests/support/serial_rig.h"

namespace {

using Access = BusSpy::Access;
constexpr std::uint16_t Com1 = 0x3F8;
constexpr std::uint8_t Com1Vector = 0x0C;
// IRQ 4's bit in the master 8259's mask register at port 0x21 (1 << 4). A set bit masks the line,
// a clear one lets its interrupts through.
constexpr std::uint8_t Irq4Bit = 0x10;

// Only the address matters. Tests put it on COM1's vector as the handler found there and compare
// it with what the driver saves and gives back.
void NotTheDriver() {}

// The state a BBS leaves on COM1 before it starts the door: 19200 bit/s,
// eight data bits, no parity, one stop bit, no interrupts.
void ProgramBbsState(std::uint8_t mcr) {
    // Bit 7 (DLAB) makes offsets 0 and 1 the divisor latch until 0x03 clears it again. The divisor
    // is 115200 / 19200 = 6, so the high byte is 0.
    PortOut(Com1 + 3, 0x83);
    PortOut(Com1 + 1, 0);
    PortOut(Com1 + 0, 6);
    PortOut(Com1 + 3, 0x03);
    // The same port as the divisor's high byte above, but with DLAB clear this write reaches the
    // interrupt enable register.
    PortOut(Com1 + 1, 0);
    PortOut(Com1 + 4, mcr);
}

using SerialDriverTest = SerialRig;

// Most divisors are 115200 / rate with the fraction dropped: 110 gives 1047.27, so 1047. The last
// three rates have no such quotient in the table; they are expected to program divisor 1.
TEST_F(SerialDriverTest, LineRateProgramsItsDivisorBetweenDlabWrites) {
    struct Case {
        std::uint16_t rate;
        std::uint16_t divisor;
    };
    const Case cases[] = {{57600, 2},  {38400, 3}, {19200, 6}, {2400, 48}, {300, 384},
                          {110, 1047}, {600, 1},   {14400, 1}, {0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Start();
        OpenAt(c.rate);
        std::vector<Access> writes = spy.Writes(Com1, 8);
        // For 300 bit/s the divisor 384 is 0x180, so the high byte is 1 and the low byte 0x80. The
        // search wants the four writes in a row, so another write to the UART between them fails
        // the test.
        const std::vector<Access> programming = {{true, Com1 + 3, 0x83},
                                                 {true, Com1 + 1, std::uint8_t(c.divisor >> 8)},
                                                 {true, Com1 + 0, std::uint8_t(c.divisor & 0xFF)},
                                                 {true, Com1 + 3, 0x03}};
        EXPECT_NE(std::search(writes.begin(), writes.end(), programming.begin(), programming.end()), writes.end());
        pc::Uart& uart = pc::ComUart(1);
        EXPECT_EQ(uart.dlm << 8 | uart.dll, c.divisor);
        EXPECT_EQ(uart.lcr, 0x03);
        EXPECT_EQ(uart.mcr, 0x0B);
        // Received data, line status and modem status interrupts are on. Bit 1, transmitter empty,
        // stays off because sending is polled.
        EXPECT_EQ(uart.ier, 0x0D);
    }
}

// Both FIFO kinds print the same message, so only Kind tells a 16550 from a 16550A.
TEST_F(SerialDriverTest, DetectsEachKindAndReportsItLocally) {
    struct Case {
        pc::UartKind model;
        UartKind detected;
        const char* message;
    };
    const Case cases[] = {
        {pc::UartKind::U8250, UartKind::Uart8250, "\xFE 8250 UART detected."},
        {pc::UartKind::U16450, UartKind::Uart16450, "\xFE 16450 UART detected."},
        {pc::UartKind::U16550, UartKind::Uart16550, "\xFE 16550 UART detected."},
        {pc::UartKind::U16550A, UartKind::Uart16550A, "\xFE 16550 UART detected."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        pc::ComPortSettings ports;
        ports.kinds[0] = c.model;
        Start(ports);
        OpenAt(2400);
        EXPECT_EQ(serialDriver.Kind, c.detected);
        EXPECT_EQ(pc::ScreenRow(1), c.message);
        // Relies on the order of pc::UartKind: the kinds from U16550 on are the ones with a FIFO.
        EXPECT_EQ(pc::ScreenRow(2), "");
        // The detection leaves the FIFOs of either FIFO kind on.
        EXPECT_EQ(pc::ComUart(1).FifoEnabled(), c.model >= pc::UartKind::U16550);
    }
}

// COM1 and COM3 share IRQ 4, COM2 and COM4 share IRQ 3. Opening one port takes the other off the
// line by clearing OUT2 in its MCR, the bit that gates a PC's UART onto its interrupt line.
TEST_F(SerialDriverTest, OpeningMutesThePortOnTheSameLineUntilTheClose) {
    struct Case {
        std::uint8_t port;
        int sharing;
        int others[2];
    };
    const Case cases[] = {{1, 3, {2, 4}}, {3, 1, {2, 4}}, {2, 4, {1, 3}}, {4, 2, {1, 3}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.port));
        Start();
        // Every port starts with OUT2 on, so that a muted one can be told from the ones left
        // alone.
        for (const ComWiring& port : kComWiring) PortOut(port.base + 4, 0x0B);
        callerInfo.ComPort = c.port;
        OpenAt(2400);
        // 0x0B without OUT2 (0x08) is 0x03: DTR and RTS stay up, so a device on the muted port
        // sees no change in them.
        EXPECT_EQ(pc::ComUart(c.sharing).mcr, 0x03);
        EXPECT_TRUE(serialDriver.MutedPorts[c.sharing].Muted);
        EXPECT_EQ(serialDriver.MutedPorts[c.sharing].SavedMcr, 0x0B);
        for (int other : c.others) {
            EXPECT_EQ(pc::ComUart(other).mcr, 0x0B);
            EXPECT_FALSE(serialDriver.MutedPorts[other].Muted);
        }
        ComShutdown(true);
        EXPECT_EQ(pc::ComUart(c.sharing).mcr, 0x0B);
        EXPECT_FALSE(serialDriver.MutedPorts[c.sharing].Muted);
    }
}

TEST_F(SerialDriverTest, RingHoldsAtMost4095BytesAndAnEmptyReadChangesNothing) {
    OpenAt(38400);
    // With flow control on, RTS would go down at 3995 bytes and the rest would wait in the
    // caller's socket, so the ring would never fill.
    serialDriver.Settings.HardwareFlow = false;
    std::string sent;
    for (int i = 0; i < 5000; ++i) sent += char('a' + i % 26);
    line->Send(sent);
    Settle();
    // The handler takes all 5000 bytes off the line although the ring has room for 4095; the other
    // 905 are dropped.
    EXPECT_EQ(line->Waiting(), 0u);
    EXPECT_EQ(serialDriver.Ring.Count, 4095);
    std::string received;
    while (ComCharReady()) received += char(ComReadChar());
    // A full ring drops the newest bytes and keeps the oldest, in order.
    EXPECT_EQ(received, sent.substr(0, 4095));

    ReceiveRing before = serialDriver.Ring;
    // The 0 of an empty read looks the same as a received NUL, so a reader has to ask ComCharReady
    // first.
    EXPECT_EQ(ComReadChar(), 0);
    EXPECT_EQ(serialDriver.Ring.ReadIndex, before.ReadIndex);
    EXPECT_EQ(serialDriver.Ring.WriteIndex, before.WriteIndex);
    EXPECT_EQ(serialDriver.Ring.Count, 0);
}

// The gap of 400 bytes between the two marks keeps RTS from toggling with every byte read or
// received around a single limit.
TEST_F(SerialDriverTest, RtsGoesDownAt3995AndUpAgainAt3595) {
    OpenAt(38400);
    line->Send(std::string(3994, 'x'));
    Settle();
    EXPECT_EQ(serialDriver.Ring.Count, 3994);
    EXPECT_TRUE(line->rts);
    line->Send("y");
    Settle();
    EXPECT_EQ(serialDriver.Ring.Count, 3995);
    EXPECT_FALSE(line->rts);
    EXPECT_FALSE(serialDriver.RtsRaised);
    line->Send("z");
    Settle();
    EXPECT_EQ(line->Waiting(), 1u);  // held back in the caller's socket

    spy.log.clear();
    // 3995 - 399 = 3596, one above the low mark, so no MCR write is due yet. The next read reaches
    // 3595 and raises RTS.
    for (int i = 0; i < 399; ++i) ComReadChar();
    EXPECT_EQ(serialDriver.Ring.Count, 3596);
    EXPECT_TRUE(spy.Writes(Com1 + 4).empty());
    ComReadChar();
    EXPECT_EQ(spy.Writes(Com1 + 4), (std::vector<Access>{{true, Com1 + 4, 0x0B}}));
    EXPECT_TRUE(serialDriver.RtsRaised);
    Settle();
    EXPECT_EQ(line->Waiting(), 0u);
    // The "z" held back until now has come in: 3595 + 1.
    EXPECT_EQ(serialDriver.Ring.Count, 3596);
    // At the low mark again, with RTS already up: no MCR write.
    ComReadChar();
    EXPECT_EQ(spy.Writes(Com1 + 4).size(), 1u);
}

TEST_F(SerialDriverTest, WithoutHardwareFlowOnlyTheFlushTouchesRts) {
    OpenAt(38400);
    serialDriver.Settings.HardwareFlow = false;
    spy.log.clear();
    // 4000 bytes pass the high mark and the 1000 reads then pass the low one, yet neither crossing
    // may write the MCR.
    line->Send(std::string(4000, 'x'));
    Settle();
    for (int i = 0; i < 1000; ++i) ComReadChar();
    EXPECT_TRUE(spy.Writes(Com1 + 4).empty());
    EXPECT_TRUE(line->rts);

    PortOut(Com1 + 4, 0x09);  // RTS down
    // With hardware flow off this call does nothing, so the MCR keeps 0x09. ComFlushInput below
    // raises RTS all the same and empties the ring of its remaining 3000 bytes.
    ComRaiseRts();
    EXPECT_EQ(pc::ComUart(1).mcr, 0x09);
    ComFlushInput();
    EXPECT_EQ(pc::ComUart(1).mcr, 0x0B);
    EXPECT_FALSE(ComCharReady());
    EXPECT_EQ(serialDriver.Ring.Count, 0);
}

TEST_F(SerialDriverTest, CharacterTimeoutIsServedAsReceivedData) {
    OpenAt(38400);
    spy.log.clear();
    line->Send("abc");  // below the FIFO's trigger level of 8
    Settle();
    EXPECT_EQ(serialDriver.Ring.Count, 3);
    std::vector<Access> iirReads = spy.Reads(Com1 + 2);
    // The low four bits of the IIR hold the cause, and 0x0C is the character time-out: bytes lie
    // in the FIFO but too few to reach the trigger level. The upper bits report the FIFO state and
    // are masked off.
    EXPECT_TRUE(
        std::any_of(iirReads.begin(), iirReads.end(), [](const Access& a) { return (a.value & 0x0F) == 0x0C; }));
    // Line 4 is on the master 8259 alone.
    EXPECT_TRUE(spy.Writes(0xA0).empty());
    // Without an end of interrupt the 8259 would hold back further interrupts on this line.
    EXPECT_FALSE(spy.Writes(0x20).empty());
}

TEST_F(SerialDriverTest, EndOfInterruptGoesToTheSlaveOnlyForLinesFrom8) {
    struct Case {
        std::uint16_t irq;
        std::vector<Access> writes;
    };
    const Case cases[] = {
        {3, {{true, 0x20, 0x20}}},
        {4, {{true, 0x20, 0x20}}},
        {10, {{true, 0xA0, 0x20}, {true, 0x20, 0x20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.irq);
        serialDriver.UartBase = Com1;  // idle: the IIR reads "no interrupt"
        serialDriver.IrqLine = c.irq;
        spy.log.clear();
        // Called directly instead of through an interrupt. With no cause pending in the UART, the
        // end of interrupt is the only thing the handler has to write.
        ComIsr();
        EXPECT_EQ(spy.Writes(0, 0xFFFF), c.writes);
    }
}

TEST_F(SerialDriverTest, ByteWaitsForCtsOnlyAsLongAsItIsAbsent) {
    OpenAt(38400);
    line->cts = false;
    std::int64_t start = pc::NowNs();
    timeline->At(start + 3 * pc::kNsPerSecond, [this] { line->cts = true; });
    ComSendString("A");
    std::int64_t waited = pc::NowNs() - start;
    // The poll that sees CTS ends the wait after its own 20 ms.
    EXPECT_GE(waited, 3 * pc::kNsPerSecond + Ms(20));
    // CTS can come just after a poll, so the next one sees it up to 20 ms later and then adds its
    // own 20 ms; 1 ms is left as slack.
    EXPECT_LT(waited, 3 * pc::kNsPerSecond + Ms(41));
    EXPECT_TRUE(serialDriver.Settings.HardwareFlow);
    Settle();
    EXPECT_EQ(line->doorOutput, "A");

    ComSendString("");
    start = pc::NowNs();
    ComSendString("B");
    EXPECT_LT(pc::NowNs() - start, Ms(20));
}

// A key typed while CTS is down only for a while (the five seconds of the
// first wait, or the second of the next) leaves flow control on and the key
// for the door: only after those waits does a key turn flow control off.
TEST_F(SerialDriverTest, AKeyDuringAShortCtsWaitLeavesFlowControlOn) {
    struct Case {
        int keyMs, ctsMs;
    };
    // In turn: key and CTS both within the first five seconds, the key in the first wait and CTS
    // in the second, and both in the second wait, which ends at 6 s.
    const Case cases[] = {{1000, 3000}, {4900, 5500}, {5100, 5800}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.keyMs) + " ms, CTS at " + std::to_string(c.ctsMs) + " ms");
        Start();
        OpenAt(38400);
        line->cts = false;
        std::int64_t start = pc::NowNs();
        timeline->At(start + Ms(c.keyMs), [] { pc::PushKey('q', 0x10); });
        timeline->At(start + Ms(c.ctsMs), [this] { line->cts = true; });
        ComSendString("A");
        EXPECT_TRUE(serialDriver.Settings.HardwareFlow);
        // The key is still in the keyboard buffer: the waits did not read it.
        EXPECT_TRUE(KeyPressed());
        Settle();
        EXPECT_EQ(line->doorOutput, "A");
    }
}

TEST_F(SerialDriverTest, CtsAbsentForGoodGivesWayToALocalKeyACallerCharacterOrALostCarrier) {
    enum class Event { LocalKey, CallerCharacter, CarrierLost };
    struct Case {
        Event event;
        std::string leftInRing;
    };
    const Case cases[] = {{Event::LocalKey, ""}, {Event::CallerCharacter, "z"}, {Event::CarrierLost, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.event));
        Start();
        OpenAt(38400);
        line->cts = false;
        std::int64_t start = pc::NowNs();
        // Eight seconds is past the waits of five seconds and one second, so the event meets the
        // last stage, where it may end the wait.
        std::int64_t at = start + 8 * pc::kNsPerSecond;
        // A value the callback cannot leave behind here, so the 0 expected below proves both that
        // the event ran and that nothing was sent before it.
        std::size_t sentBefore = 99;
        timeline->At(at, [&] {
            sentBefore = line->doorOutput.size();
            if (c.event == Event::LocalKey) {
                pc::PushKey('q', 0x10);
                pc::PushKey(0, 0x3B);  // F1: 0 and a scan code
            } else if (c.event == Event::CallerCharacter) {
                line->Send("z");
            } else {
                line->dcd = false;  // a pulled cable: CTS stays down, nobody types
            }
        });
        ComSendString("A");
        std::int64_t done = pc::NowNs();
        EXPECT_EQ(sentBefore, 0u);
        EXPECT_GE(done, at);
        EXPECT_LT(done, at + Ms(101));  // a pass of the last stage is 100 ms
        EXPECT_FALSE(serialDriver.Settings.HardwareFlow);
        // The local keys that ended the wait are used up, the scan code after F1's 0 included. A
        // caller's character is not: it stays in the ring for the door to read.
        EXPECT_FALSE(KeyPressed());
        ComSendString("B");
        // CTS is still down, but with flow control now off the next byte no longer waits for it.
        EXPECT_LT(pc::NowNs() - done, Ms(20));
        Settle();
        EXPECT_EQ(line->doorOutput, "AB");
        std::string ring;
        while (ComCharReady()) ring += char(ComReadChar());
        EXPECT_EQ(ring, c.leftInRing);
    }
}

TEST_F(SerialDriverTest, PulseDropsDtrForHalfASecond) {
    OpenAt(2400);
    // Opening the port may move DTR as well, so only changes after this count belong to the pulse.
    std::size_t before = line->dtrChanges.size();
    ComPulseDtr();
    ASSERT_EQ(line->dtrChanges.size(), before + 2);
    auto [lowAt, low] = line->dtrChanges[before];
    auto [highAt, high] = line->dtrChanges[before + 1];
    EXPECT_FALSE(low);
    EXPECT_TRUE(high);
    EXPECT_GE(highAt - lowAt, Ms(500));
    EXPECT_LT(highAt - lowAt, Ms(502));
    EXPECT_EQ(pc::ComUart(1).mcr, 0x0B);
}

// The MCR is the one register not given back exactly: DTR is raised even if it was found down, so
// 0x08 comes back as 0x09 and the caller's modem does not see the line drop.
TEST_F(SerialDriverTest, ShutdownGivesBackTheUartThe8259BitAndTheVectorAsFound) {
    struct Case {
        std::uint8_t mcrFound;
        bool lineMasked;
        std::uint8_t mcrRestored;  // with DTR raised
    };
    const Case cases[] = {{0x0B, true, 0x0B}, {0x0B, false, 0x0B}, {0x08, true, 0x09}};
    for (const Case& c : cases) {
        // Gives each case its own number: 111, 110 and 81.
        SCOPED_TRACE(int(c.mcrFound) * 10 + c.lineMasked);
        Start();
        ProgramBbsState(c.mcrFound);
        if (!c.lineMasked) PortOut(0x21, PortIn(0x21) & ~Irq4Bit);
        std::uint8_t maskFound = PortIn(0x21);
        FarAddress found = HandlerAddress(NotTheDriver);
        SetVector(Com1Vector, found);

        OpenAt(2400);
        EXPECT_EQ(GetVector(Com1Vector), HandlerAddress(ComIsr));
        // Opening unmasks IRQ 4 even when it was found masked; the close must then put the mask
        // back as maskFound has it.
        EXPECT_EQ(PortIn(0x21) & Irq4Bit, 0);
        ComFlushOutput();
        ComFlushInput();
        ComShutdown(true);

        pc::Uart& uart = pc::ComUart(1);
        EXPECT_EQ(uart.ier, 0);
        EXPECT_EQ(uart.mcr, c.mcrRestored);
        EXPECT_EQ(uart.lcr, 0x03);
        EXPECT_EQ(uart.dlm << 8 | uart.dll, 6);
        EXPECT_FALSE(uart.FifoEnabled());
        EXPECT_EQ(PortIn(0x21), maskFound);
        EXPECT_EQ(GetVector(Com1Vector), found);
        EXPECT_FALSE(serialDriver.PortOpen);

        spy.log.clear();
        ComShutdown(true);
        // The log holds reads as well as writes, so a second close must not touch the ports at
        // all.
        EXPECT_TRUE(spy.log.empty());
    }
}

// What was found is saved once, at the first open. Saving again on a rate change would record the
// driver's own ComIsr and the divisor 48 of 2400 bit/s, and the close would then leave those to
// the BBS.
TEST_F(SerialDriverTest, RateChangesKeepTheFirstFoundStateForTheFinalRestore) {
    ProgramBbsState(0x0B);
    FarAddress found = HandlerAddress(NotTheDriver);
    SetVector(Com1Vector, found);
    OpenAt(2400);
    ComSetRate(9600);
    EXPECT_EQ(serialDriver.PreviousHandler, found);
    EXPECT_EQ(GetVector(Com1Vector), HandlerAddress(ComIsr));
    EXPECT_EQ(pc::ComUart(1).dll, 12);
    EXPECT_TRUE(serialDriver.Saved.Valid);
    EXPECT_EQ(serialDriver.Saved.DivisorLow, 6);
    EXPECT_EQ(serialDriver.Saved.DivisorHigh, 0);
    EXPECT_EQ(serialDriver.Saved.Mcr, 0x0B);

    // An open of the port that is already open keeps the handler it
    // replaced and the state found first.
    ComOpenPort(1, 5);
    EXPECT_EQ(serialDriver.PreviousHandler, found);
    // A fresh save at this open would have found 12, the divisor of 9600 bit/s.
    EXPECT_EQ(serialDriver.Saved.DivisorLow, 6);

    ComShutdown(true);
    EXPECT_EQ(pc::ComUart(1).dll, 6);
    EXPECT_EQ(GetVector(Com1Vector), found);
}

TEST_F(SerialDriverTest, EachComPortOpensAtItsAddressAndInterruptsOnItsLine) {
    // The PC's standard ports: a byte the UART receives reaches the ring
    // through the line and vector the driver set up for it.
    struct Case {
        std::uint8_t port;
        std::uint16_t base;
        std::uint8_t vector, maskBit;
    };
    const Case cases[] = {
        {1, 0x3F8, 0x0C, 0x10}, {2, 0x2F8, 0x0B, 0x08}, {3, 0x3E8, 0x0C, 0x10}, {4, 0x2E8, 0x0B, 0x08}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.port));
        Start();
        callerInfo.ComPort = c.port;
        OpenAt(2400);
        EXPECT_EQ(serialDriver.UartBase, c.base);
        EXPECT_FALSE(spy.Writes(c.base, 8).empty());
        EXPECT_EQ(GetVector(c.vector), HandlerAddress(ComIsr));
        EXPECT_EQ(PortIn(0x21) & c.maskBit, 0);
        // The byte goes straight into the port's UART; the short delay then lets virtual time pass
        // so that the interrupt can bring it to the ring.
        pc::ComUart(c.port).ReceiveFrame('x');
        DelayMs(1);
        ASSERT_TRUE(ComCharReady());
        EXPECT_EQ(ComReadChar(), 'x');
        ComShutdown(true);
    }
}

// 0 and 5 lie just outside the valid range of 1 to 4, and 255 is the largest value the field can
// hold.
TEST_F(SerialDriverTest, PortNumberOfNoComPortTouchesNothing) {
    for (std::uint8_t port : {0, 5, 8, 9, 255}) {
        SCOPED_TRACE(int(port));
        Start();
        callerInfo.ComPort = port;
        OpenAt(2400);
        // No port is even read, so the number has to be checked before the UART is detected or any
        // state is saved.
        EXPECT_TRUE(spy.log.empty());
        EXPECT_FALSE(serialDriver.PortOpen);
        EXPECT_EQ(pc::ScreenRow(1), "");
    }
}

}  // namespace
