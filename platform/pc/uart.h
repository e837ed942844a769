// A PC serial port's UART, register by register: the 8250, the 16450 (which
// adds the scratch register), the 16550 and the 16550A (which add the 16-byte
// FIFOs). The UART knows only its own pins: serial data in (whole frames, as
// the wiring delivers them) and out, the modem-status inputs CTS, DSR, RI and
// DCD, the outputs DTR, RTS, OUT1, OUT2 and INTR, and the clock, from which
// the divisor gives the bit rate (1.8432 MHz / 16, i.e. 115200 / divisor bit/s).
// The 16550's FIFOs are modelled as working; what tells it from the 16550A
// is its IIR, which shows only bit 7 with the FIFOs on, and that is all a
// driver's detection looks at.
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

enum class UartKind { U8250, U16450, U16550, U16550A };

// Register offsets from the base address.
constexpr int kUartData = 0;  // RBR / THR; DLL with DLAB
constexpr int kUartIer = 1;   // DLM with DLAB
constexpr int kUartIir = 2;   // read; the FCR when written
constexpr int kUartLcr = 3;
constexpr int kUartMcr = 4;
constexpr int kUartLsr = 5;
constexpr int kUartMsr = 6;
constexpr int kUartScratch = 7;
constexpr int kUartRegisterCount = 8;

constexpr std::uint8_t kIerReceived = 0x01, kIerThre = 0x02, kIerLineStatus = 0x04, kIerModemStatus = 0x08;
constexpr std::uint8_t kIirNone = 0x01, kIirModemStatus = 0x00, kIirThre = 0x02, kIirReceived = 0x04,
                       kIirLineStatus = 0x06, kIirTimeout = 0x0C;
constexpr std::uint8_t kFcrEnable = 0x01, kFcrResetReceive = 0x02, kFcrResetTransmit = 0x04;
constexpr std::uint8_t kLcrDlab = 0x80;
constexpr std::uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut1 = 0x04, kMcrOut2 = 0x08, kMcrLoopback = 0x10;
constexpr std::uint8_t kLsrDataReady = 0x01, kLsrOverrun = 0x02, kLsrParity = 0x04, kLsrFraming = 0x08,
                       kLsrBreak = 0x10, kLsrThre = 0x20, kLsrTemt = 0x40, kLsrFifoError = 0x80;
constexpr std::uint8_t kLsrErrors = kLsrOverrun | kLsrParity | kLsrFraming | kLsrBreak;
constexpr std::uint8_t kMsrDcts = 0x01, kMsrDdsr = 0x02, kMsrTeri = 0x04, kMsrDdcd = 0x08, kMsrCts = 0x10,
                       kMsrDsr = 0x20, kMsrRi = 0x40, kMsrDcd = 0x80;

// The 16550's FIFO; without FIFOs (or with them off) the same queue holds
// one byte and stands for the RBR or THR.
struct UartFifo {
    static constexpr int kSize = 16;
    std::uint8_t bytes[kSize] = {};
    std::uint8_t errors[kSize] = {};  // PE, FE and BI of each received frame
    int head = 0;
    int count = 0;

    bool Empty() const { return count == 0; }
    void Push(std::uint8_t byte, std::uint8_t error);
    std::uint8_t Pop();
    std::uint8_t FrontErrors() const { return errors[head]; }
    bool AnyErrors() const;
    void Clear() { head = count = 0; }
};

struct Uart {
    UartKind kind = UartKind::U16550A;
    // The transmitter sends each byte the moment it is written (for lines
    // that are not paced at the bit rate).
    bool unpaced = false;

    // Registers. The divisor latches survive a reset; they start as a BIOS
    // leaves them, at 9600 bit/s with eight data bits, no parity, one stop bit.
    std::uint8_t ier = 0;
    std::uint8_t iir = kIirNone;  // kept up to date by UpdateInterrupt
    std::uint8_t fcr = 0;         // as last written: enable, DMA mode, trigger level
    std::uint8_t lcr = 0x03;
    std::uint8_t mcr = 0;
    std::uint8_t scratch = 0;
    std::uint8_t dll = 12;
    std::uint8_t dlm = 0;
    std::uint8_t rbr = 0;         // the byte last read (an empty RBR reads it again)
    std::uint8_t lsrErrors = 0;   // OE, PE, FE and BI until the LSR is read
    bool fifoError = false;       // LSR bit 7
    std::uint8_t modemLines = 0;  // MSR bits 4 to 7 as the UART sees them
    std::uint8_t msrDeltas = 0;   // MSR bits 0 to 3 until the MSR is read

    UartFifo rx, tx;
    // The transmit shift register: a byte is on the wire until shiftDoneNs.
    bool shifting = false;
    std::uint8_t shiftByte = 0;
    std::int64_t shiftDoneNs = 0;

    // The THRE interrupt: set when the holding register (or transmit FIFO)
    // empties, or when the interrupt is enabled while it is empty; cleared by
    // a THR write or by an IIR read that reports it.
    bool threPending = false;
    // The character time-out: data in the receive FIFO and nothing read or
    // received for four character times.
    bool timeoutPending = false;
    std::int64_t receiverQuietSinceNs = 0;

    // Input pins.
    bool ctsIn = false, dsrIn = false, riIn = false, dcdIn = false;

    std::int64_t nowNs = 0;
    // Frames that have left on the serial output, for the wiring to take.
    std::vector<std::uint8_t> sent;

    std::uint8_t Read(int offset);
    void Write(int offset, std::uint8_t value);

    // Moves time forward: the transmitter shifts out, the time-out runs out.
    void Advance(std::int64_t now);
    // When the UART next changes by itself (kNever when it waits).
    std::int64_t NextEventNs() const;
    // The divisor latch as the baud generator uses it (0 divides by 65536).
    int Divisor() const { return (dlm << 8 | dll) ? (dlm << 8 | dll) : 0x10000; }
    // Duration of one frame at the programmed divisor and line format.
    std::int64_t CharacterNs() const;
    // Quiet on the receiver after which data in the FIFO raises the time-out.
    std::int64_t TimeoutNs() const;

    // A whole frame arriving on the serial input (errors: PE, FE, BI).
    void ReceiveFrame(std::uint8_t byte, std::uint8_t errors = 0);
    // Whether another frame would be held without an overrun.
    bool CanReceive() const { return rx.count < Capacity(); }
    void SetModemInputs(bool cts, bool dsr, bool ri, bool dcd);

    // Output pins; loopback holds them inactive.
    bool Dtr() const { return OutputOn(kMcrDtr); }
    bool Rts() const { return OutputOn(kMcrRts); }
    bool Out1() const { return OutputOn(kMcrOut1); }
    bool Out2() const { return OutputOn(kMcrOut2); }
    bool Intr() const { return !(iir & kIirNone); }

    // What the LSR and MSR would read, without the read's side effects.
    std::uint8_t LineStatus() const;
    std::uint8_t ModemStatus() const { return modemLines | msrDeltas; }

    bool FifoEnabled() const { return kind >= UartKind::U16550 && (fcr & kFcrEnable); }
    bool Loopback() const { return mcr & kMcrLoopback; }

    // Recomputes the IIR from the register state, in the datasheet's order.
    void UpdateInterrupt();

   private:
    int Capacity() const { return FifoEnabled() ? UartFifo::kSize : 1; }
    int ReceiveTrigger() const;
    bool OutputOn(std::uint8_t bit) const { return (mcr & bit) && !Loopback(); }
    std::uint8_t ReadRbr();
    void WriteThr(std::uint8_t value);
    void WriteIer(std::uint8_t value);
    void WriteFcr(std::uint8_t value);
    void LoadShifter(std::int64_t at);
    void CheckTimeout(std::int64_t at);
    void UpdateModemLines();
};

}  // namespace pc
