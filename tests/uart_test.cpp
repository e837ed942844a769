// The UART model against the 8250/16450/16550 datasheets' register tables,
// driven directly at its registers and pins.
#include "platform/pc/uart.h"

#include <gtest/gtest.h>

#include "platform/pc/machine.h"

namespace {

using pc::Uart;
using pc::UartKind;

// Everything but the kind stays at its defaults. The FIFOs start out off even on a 16550A, so a
// test that wants them has to write FCR bit 0 first.
Uart Make(UartKind kind = UartKind::U16550A) {
    Uart uart;
    uart.kind = kind;
    return uart;
}

// 8N1 at the given divisor.
void Program(Uart& uart, std::uint16_t divisor) {
    // Bit 7 of the LCR (DLAB) turns offsets 0 and 1 into the divisor latches, so it must be set
    // before the two halves go in: 384 is 0x80 low and 0x01 high. The last write clears it again;
    // otherwise the next byte meant for sending would change the divisor instead.
    uart.Write(3, 0x83);
    uart.Write(0, divisor & 0xFF);
    uart.Write(1, divisor >> 8);
    uart.Write(3, 0x03);
}

TEST(Uart, DivisorLatchesShareOffsetsZeroAndOneUnderDlab) {
    Uart uart = Make();
    // The IER gets a value unlike the DLM's 0x01, so reading 0x05 back once DLAB is clear proves
    // that the two registers at offset 1 are stored apart.
    uart.Write(1, 0x05);  // IER
    uart.Write(3, 0x83);
    uart.Write(0, 0x30);
    uart.Write(1, 0x01);
    EXPECT_EQ(uart.Read(0), 0x30);
    EXPECT_EQ(uart.Read(1), 0x01);
    uart.Write(3, 0x03);
    EXPECT_EQ(uart.Read(1), 0x05);
    EXPECT_EQ(uart.dll, 0x30);
    EXPECT_EQ(uart.dlm, 0x01);
    EXPECT_TRUE(uart.tx.Empty()) << "a DLL write is no THR write";
    uart.Write(1, 0xFF);
    EXPECT_EQ(uart.Read(1), 0x0F) << "IER has four bits";
    uart.Write(4, 0xFF);
    EXPECT_EQ(uart.Read(4), 0x1F) << "MCR has five bits";
}

TEST(Uart, CharacterTimeFollowsDivisorAndLineFormat) {
    struct Case {
        std::uint16_t divisor;
        std::uint8_t lcr;
        // The whole character is multiplied out before the one division. Ten bits at 115200 bit/s
        // make 86805 ns, where ten bit times each cut to 8680 ns would make only 86800.
        std::int64_t ns;
    } cases[] = {
        {48, 0x03, 10 * 1'000'000'000LL / 2400},           // 2400 bit/s, 8N1: ten bits
        {1, 0x03, 10 * 1'000'000'000LL / 115200},          // 115200 bit/s
        {12, 0x1F, 12 * 1'000'000'000LL / 9600},           // 8 bits, parity, 2 stop bits
        {384, 0x00, 7 * 1'000'000'000LL / 300},            // 5 bits, no parity, 1 stop bit
        {0, 0x03, 10 * 65536 * 1'000'000'000LL / 115200},  // divisor 0 counts as 65536
    };
    for (const Case& c : cases) {
        Uart uart = Make();
        Program(uart, c.divisor);
        // This replaces the 8N1 that Program left. The start bit counts too: LCR 0x1F is 1 start,
        // 8 data, 1 parity and 2 stop bits, twelve in all.
        uart.Write(3, c.lcr);
        EXPECT_EQ(uart.CharacterNs(), c.ns) << "divisor " << c.divisor << " LCR " << int(c.lcr);
    }
}

TEST(Uart, DetectionSequenceTellsEachKind) {
    // Write FCR 0x81 and read the IIR; without FIFO bits, the scratch register
    // tells a 16450 from an 8250.
    struct Case {
        UartKind kind;
        std::uint8_t iir;
        bool scratchEchoes;
    } cases[] = {
        {UartKind::U16550A, 0xC1, true},
        {UartKind::U16550, 0x81, true},
        {UartKind::U16450, 0x01, true},
        {UartKind::U8250, 0x01, false},
    };
    for (const Case& c : cases) {
        Uart uart = Make(c.kind);
        uart.Write(2, 0x81);
        std::uint8_t iir = uart.Read(2);
        uart.Write(7, 0x7B);
        bool echoes = uart.Read(7) == 0x7B;
        EXPECT_EQ(iir, c.iir) << int(c.kind);
        EXPECT_EQ(echoes, c.scratchEchoes) << int(c.kind);
        // The order of the tests matters, since 0xC1 also passes the 0x80 test. Only when neither
        // FIFO bit shows does the scratch register decide.
        UartKind detected = iir >= 0xC0   ? UartKind::U16550A
                            : iir >= 0x80 ? UartKind::U16550
                            : echoes      ? UartKind::U16450
                                          : UartKind::U8250;
        EXPECT_EQ(detected, c.kind);
        uart.Write(2, 0x00);
        EXPECT_EQ(uart.Read(2), 0x01) << "FIFOs off: no FIFO bits";
    }
}

TEST(Uart, InterruptsComeInPriorityOrderAndEachClearsAsTheDatasheetSays) {
    Uart uart = Make(UartKind::U16450);
    // The THRE interrupt is latched here but stays hidden behind the higher sources raised next.
    // It surfaces only after line status and received data have been served.
    uart.Write(1, 0x0F);                             // all four sources; THR empty sets THRE
    uart.SetModemInputs(true, false, false, false);  // DCTS
    uart.ReceiveFrame('a');
    uart.ReceiveFrame('b');  // overruns the RBR
    EXPECT_TRUE(uart.Intr());
    EXPECT_EQ(uart.Read(2), 0x06);  // line status
    EXPECT_EQ(uart.Read(2), 0x06) << "an IIR read does not clear line status";
    EXPECT_EQ(uart.Read(5) & 0x03, 0x03);  // OE and DR; the read clears OE
    EXPECT_EQ(uart.Read(2), 0x04);         // received data
    EXPECT_EQ(uart.Read(0), 'b') << "the overrunning byte replaced the RBR";
    // Each IIR read in this sequence counts. One that reports THRE also clears it, so the next one
    // moves on to modem status, whose code 0x00 differs from the idle 0x01 only in bit 0.
    EXPECT_EQ(uart.Read(2), 0x02);  // THRE, cleared by this very read
    EXPECT_EQ(uart.Read(2), 0x00);  // modem status
    EXPECT_EQ(uart.Read(6), 0x11);  // CTS with DCTS; the read clears DCTS
    EXPECT_EQ(uart.Read(2), 0x01);
    EXPECT_FALSE(uart.Intr());
    EXPECT_EQ(uart.Read(0), 'b') << "an empty RBR reads its last byte again";
}

TEST(Uart, ThreLatchSetByEmptyingOrEnablingClearedByWriteOrReport) {
    Uart uart = Make(UartKind::U16450);
    uart.Write(1, 0x02);
    EXPECT_EQ(uart.Read(2), 0x02) << "enabling with the THR empty";
    EXPECT_EQ(uart.Read(2), 0x01);
    uart.Write(1, 0x02);
    EXPECT_EQ(uart.Read(2), 0x01) << "rewriting the enabled bit is no new enabling";

    // With the divisor latch open, the write to offset 1 goes to the DLM, so the THRE enable set
    // above survives this call.
    Program(uart, 48);
    uart.Write(0, 'x');  // to the shift register at once: the THR is empty again
    EXPECT_EQ(uart.Read(2), 0x02);
    uart.Write(0, 'y');  // waits in the THR behind 'x'
    EXPECT_EQ(uart.Read(2), 0x01);
    EXPECT_EQ(uart.Read(5) & 0x60, 0x00);
    // Advance takes a time on the UART's clock, not a step: this call goes to one character time
    // and the later one to two, by which 'y' is out as well.
    uart.Advance(uart.CharacterNs());  // 'x' is out, 'y' moves to the shifter
    // Bit 5 (THRE) is back because 'y' left the holding register, while bit 6 (TEMT) stays clear
    // until the shifter is empty too.
    EXPECT_EQ(uart.Read(5) & 0x60, 0x20);
    // Bit 1 was already set, so this enables only received data. The THRE reported below comes
    // from 'y' moving to the shifter, not from a new enabling.
    uart.Write(1, 0x03);
    uart.ReceiveFrame('r');
    EXPECT_EQ(uart.Read(2), 0x04) << "received data first";
    uart.Read(0);
    EXPECT_EQ(uart.Read(2), 0x02) << "reading the IIR for another source kept THRE";
    uart.Advance(2 * uart.CharacterNs());
    EXPECT_EQ(uart.Read(5) & 0x60, 0x60);
    EXPECT_EQ(uart.sent, (std::vector<std::uint8_t>{'x', 'y'}));
}

TEST(Uart, ReceiveFifoRaisesReceivedDataAtItsTriggerLevel) {
    struct Case {
        UartKind kind;
        std::uint8_t fcr;
        int level;
    } cases[] = {
        {UartKind::U16550A, 0x01, 1}, {UartKind::U16550A, 0x41, 4},
        {UartKind::U16550A, 0x81, 8}, {UartKind::U16550A, 0xC1, 14},
        {UartKind::U16550, 0xC1, 14}, {UartKind::U16450, 0xC1, 1},  // no FIFO: the FCR is not there
    };
    for (const Case& c : cases) {
        Uart uart = Make(c.kind);
        uart.Write(2, c.fcr);
        uart.Write(1, 0x01);
        for (int i = 1; i < c.level; ++i) uart.ReceiveFrame(i);
        // The mask drops the FIFO bits, which differ between the kinds, so one expected value
        // serves every row.
        EXPECT_EQ(uart.Read(2) & 0x0F, 0x01) << "FCR " << int(c.fcr) << " below the level";
        uart.ReceiveFrame(0);
        EXPECT_EQ(uart.Read(2) & 0x0F, 0x04) << "FCR " << int(c.fcr) << " at the level";
        // One byte is left unread. At level 14 that is 13 reads and a count of 1, below the
        // trigger; at level 1 nothing is read, so the interrupt stands. The clock never moves
        // here, so no character time-out can show up instead.
        for (int i = 1; i < c.level; ++i) uart.Read(0);
        EXPECT_EQ(uart.Read(2) & 0x0F, c.level == 1 ? 0x04 : 0x01) << "below the level again";
    }
}

TEST(Uart, FifoHoldsSixteenBytesAndOverrunKeepsThem) {
    Uart uart = Make();
    uart.Write(2, 0x01);
    // The byte values are their positions, so the reads below show that 0 to 15 survive in order
    // and 16 is the one lost. Without a FIFO it is the older byte that goes.
    for (int i = 0; i < 17; ++i) uart.ReceiveFrame(i);
    EXPECT_EQ(uart.Read(5) & 0x03, 0x03);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(uart.Read(0), i);
    EXPECT_EQ(uart.Read(5) & 0x03, 0x00) << "the 17th byte was lost in the shift register";

    uart.ReceiveFrame(1);
    uart.ReceiveFrame(2);
    // Bit 1 resets the receive FIFO, and bit 0 has to stay set with it or the FIFOs would be
    // switched off as well.
    uart.Write(2, 0x03);  // receive FIFO reset
    EXPECT_EQ(uart.Read(5) & 0x01, 0x00);
    uart.ReceiveFrame(3);
    uart.Write(2, 0x00);  // FIFOs off empties them too
    EXPECT_EQ(uart.Read(5) & 0x01, 0x00);
}

TEST(Uart, CharacterTimeoutAfterFourQuietCharacterTimes) {
    Uart uart = Make();
    Program(uart, 48);
    // The trigger level is 8, which the two bytes below never reach, so an interrupt here can only
    // be the time-out.
    uart.Write(2, 0x81);
    uart.Write(1, 0x01);
    std::int64_t c = uart.CharacterNs();
    // Ten idle character times pass first, to show that the wait is counted from the last arrival:
    // 10 + 4 gives the 14 expected below.
    uart.Advance(10 * c);
    EXPECT_EQ(uart.NextEventNs(), pc::kNever) << "no time-out runs with the FIFO empty";
    uart.ReceiveFrame('a');
    uart.ReceiveFrame('b');
    EXPECT_EQ(uart.NextEventNs(), 14 * c);
    uart.Advance(14 * c - 1);
    EXPECT_EQ(uart.Read(2), 0xC1);
    uart.Advance(14 * c);
    EXPECT_EQ(uart.Read(2), 0xCC);
    EXPECT_EQ(uart.Read(2), 0xCC) << "the IIR read does not clear it";
    EXPECT_EQ(uart.Read(0), 'a');
    EXPECT_EQ(uart.Read(2), 0xC1) << "a read clears it and restarts the timer";
    // The read of 'a' at 14 character times restarted the wait, so it runs out at 18.
    uart.Advance(18 * c);
    EXPECT_EQ(uart.Read(2), 0xCC);
    uart.ReceiveFrame('c');
    EXPECT_EQ(uart.Read(2), 0xC1) << "an arrival clears it too";
    uart.Read(0);
    uart.Read(0);
    uart.Advance(30 * c);
    EXPECT_EQ(uart.Read(2), 0xC1) << "nothing left, no time-out";

    Uart unpaced = Make();
    unpaced.unpaced = true;
    unpaced.Write(2, 0x81);
    unpaced.Write(1, 0x01);
    unpaced.ReceiveFrame('a');
    unpaced.Advance(0);
    EXPECT_EQ(unpaced.Read(2), 0xCC) << "unpaced, the line has given all it had: no wait";

    Uart plain = Make(UartKind::U16450);
    plain.Write(1, 0x01);
    plain.ReceiveFrame('a');
    plain.Read(0);
    plain.Advance(1'000'000'000);
    EXPECT_EQ(plain.Read(2), 0x01) << "no time-out without FIFOs";
}

TEST(Uart, LineStatusErrorsShowWithTheirByteAndClearOnRead) {
    Uart uart = Make();
    uart.Write(2, 0x01);
    // Only line status is enabled, so the waiting bytes raise no received data interrupt and the
    // IIR shows the errors alone.
    uart.Write(1, 0x04);
    uart.ReceiveFrame('a');
    // The second argument carries the error in its LSR bit position, 0x08 for framing.
    uart.ReceiveFrame('b', 0x08);  // framing error, not yet at the top
    uart.ReceiveFrame('c');
    EXPECT_EQ(uart.Read(5), 0xE1) << "FIFO error, THRE, TEMT, DR; FE waits for its byte";
    EXPECT_EQ(uart.Read(2), 0xC1);
    // Taking 'a' brings 'b' to the top, and only now does its framing error enter the LSR and
    // interrupt: 0xE1 + 0x08 gives the 0xE9 below.
    EXPECT_EQ(uart.Read(0), 'a');
    EXPECT_EQ(uart.Read(2), 0xC6) << "the errored byte at the top";
    EXPECT_EQ(uart.Read(5), 0xE9);
    EXPECT_EQ(uart.Read(5), 0xE1) << "FE cleared; the byte is still in the FIFO";
    EXPECT_EQ(uart.Read(0), 'b');
    EXPECT_EQ(uart.Read(5), 0xE1) << "bit 7 holds until an LSR read finds no errored byte";
    EXPECT_EQ(uart.Read(5), 0x61);
    EXPECT_EQ(uart.Read(0), 'c');

    Uart plain = Make(UartKind::U16450);
    plain.ReceiveFrame('p', 0x14);  // parity and break
    // 0x60 for the empty transmitter, 0x01 for data ready and the 0x14 passed in add up to 0x75.
    EXPECT_EQ(plain.Read(5), 0x75) << "no FIFO error bit without FIFOs";
    EXPECT_EQ(plain.Read(5), 0x61);
}

TEST(Uart, ModemStatusDeltasAndTheirInterrupt) {
    struct Case {
        bool cts, dsr, ri, dcd;
        // The high half holds the lines (CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80), the low half what
        // changed since the row before. When CTS, DSR and DCD drop together, that is 1 + 2 + 8 =
        // 0x0B.
        std::uint8_t msr;  // read right after the change; the read clears bits 0-3
    } steps[] = {
        {true, false, false, false, 0x11},  {true, true, false, false, 0x32},
        {true, true, true, false, 0x70},   // RI rising: no delta
        {true, true, false, false, 0x34},  // RI's trailing edge
        {true, true, false, true, 0xB8},    {false, false, false, false, 0x0B},
        {false, false, false, false, 0x00},
    };
    Uart uart = Make();
    uart.Write(1, 0x08);
    for (const Case& s : steps) {
        uart.SetModemInputs(s.cts, s.dsr, s.ri, s.dcd);
        EXPECT_EQ(uart.Read(2), (s.msr & 0x0F) ? 0x00 : 0x01) << int(s.msr);
        EXPECT_EQ(uart.Read(6), s.msr);
        EXPECT_EQ(uart.Read(2), 0x01);
    }
}

TEST(Uart, LoopbackFeedsOutputsToInputsAndTransmitterToReceiver) {
    struct Case {
        std::uint8_t mcr;
        std::uint8_t lines;
    } cases[] = {
        {0x11, 0x20}, {0x12, 0x10}, {0x14, 0x40}, {0x18, 0x80}, {0x1F, 0xF0}, {0x10, 0x00},
    };
    for (const Case& c : cases) {
        Uart uart = Make();
        // All four pins are held active, so a line that reads 0 in loopback can only have come
        // from the MCR. DTR shows as DSR, RTS as CTS, OUT1 as RI and OUT2 as DCD.
        uart.SetModemInputs(true, true, true, true);
        uart.Read(6);
        uart.Write(4, c.mcr);
        EXPECT_EQ(uart.Read(6) & 0xF0, c.lines) << int(c.mcr);
        EXPECT_FALSE(uart.Dtr() || uart.Rts() || uart.Out1() || uart.Out2()) << "outputs held inactive";
    }

    Uart uart = Make(UartKind::U16450);
    Program(uart, 1);
    uart.SetModemInputs(true, true, false, true);
    uart.Read(6);
    uart.Write(4, 0x10);
    // Being cut off counts as a change: CTS, DSR and DCD fall, giving 0x0B. RI was inactive
    // before, so it has no trailing edge to report.
    EXPECT_EQ(uart.Read(6), 0x0B) << "the pins are cut off";
    uart.Write(1, 0x01);
    uart.Write(0, 0x55);
    uart.Advance(uart.CharacterNs() - 1);
    EXPECT_EQ(uart.Read(5) & 0x01, 0x00);
    uart.Advance(uart.CharacterNs());
    EXPECT_EQ(uart.Read(2), 0x04);
    EXPECT_EQ(uart.Read(0), 0x55);
    EXPECT_TRUE(uart.sent.empty()) << "nothing left on the serial output";
    uart.Write(4, 0x0B);
    EXPECT_TRUE(uart.Dtr() && uart.Rts() && uart.Out2());
    EXPECT_EQ(uart.Read(6), 0xBB) << "leaving loopback shows the pins again";
}

TEST(Uart, TransmitFifoSendsSixteenBackToBack) {
    Uart uart = Make();
    Program(uart, 12);
    uart.Write(2, 0x07);
    // The values run from 0 to 17, so a last sent byte of 16 shows that the newest byte was
    // dropped and none already queued was overwritten.
    for (int i = 0; i < 18; ++i) uart.Write(0, i);  // 1 in the shifter, 16 queued, 1 dropped
    EXPECT_EQ(uart.Read(5) & 0x60, 0x00);
    uart.Advance(17 * uart.CharacterNs());
    EXPECT_EQ(uart.sent.size(), 17u);
    EXPECT_EQ(uart.sent.back(), 16);
    EXPECT_EQ(uart.Read(5) & 0x60, 0x60);

    Uart unpaced = Make();
    unpaced.unpaced = true;
    // No divisor is programmed and the clock is never advanced, since unpaced sending depends on
    // neither.
    unpaced.Write(0, 'u');
    EXPECT_EQ(unpaced.Read(5) & 0x60, 0x60) << "an unpaced byte leaves at once";
    EXPECT_EQ(unpaced.sent, (std::vector<std::uint8_t>{'u'}));
}

}  // namespace
