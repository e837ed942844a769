// Opening the port: start-up defaults, the port table, the line rate, the
// UART detection and the programming of the UART and the 8259.
#include "serial/comport.h"
#include "serial/uartregs.h"

using namespace uartreg;

SerialDriverState serialDriver;

namespace {

// 115200 divided by the rate of each rate code. Code 0 stands for 110 bit/s.
constexpr std::uint16_t DivisorTable[10] = {1047, 384, 96, 48, 24, 12, 6, 3, 2, 1};

std::uint8_t RateCode(std::int32_t lineRate) {
    constexpr std::int32_t rates[9] = {110, 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600};
    for (std::uint8_t code = 0; code < 9; ++code)
        if (rates[code] == lineRate) return code;
    return 9;
}

// The UART's registers, its divisor and its 8259 bit as found, to be given
// back when the door is done.
void SaveUartState() {
    SavedUartState& saved = serialDriver.Saved;
    saved.Mcr = UartRead(Mcr);
    saved.Ier = UartRead(Ier);
    saved.Lcr = UartRead(Lcr);
    UartWrite(Lcr, saved.Lcr | LcrDlab);
    saved.DivisorHigh = UartRead(Dlm);
    saved.DivisorLow = UartRead(Dll);
    UartWrite(Lcr, saved.Lcr & ~LcrDlab);
    std::uint16_t irq = serialDriver.IrqLine;
    saved.PicMaskBit = PortIn(PicMaskPort(irq)) & PicBit(irq);
    saved.Valid = true;
}

// A mask bit that will not clear is given up on after eleven writes.
void UnmaskIrq(std::uint16_t irq) {
    std::uint16_t maskPort = PicMaskPort(irq);
    std::uint8_t bit = PicBit(irq);
    std::uint8_t mask = PortIn(maskPort);
    for (int writes = 1;; ++writes) {
        PortOut(maskPort, mask & ~bit);
        mask = PortIn(maskPort);
        if (!(mask & bit) || writes == 11) return;
    }
}

// Another UART on the same interrupt line would drive the line against ours:
// its OUT2 is cleared until the close.
void MuteSharingPorts(std::uint8_t port) {
    SerialDriverState& d = serialDriver;
    for (std::uint8_t j = 1; j <= PortTableSize; ++j) {
        if (j == port || d.PortTable[j].Irq != d.IrqLine || d.MutedPorts[j].Muted) continue;
        std::uint16_t mcrPort = d.PortTable[j].Base + Mcr;
        d.MutedPorts[j].SavedMcr = PortIn(mcrPort);
        d.MutedPorts[j].Muted = true;
        PortOut(mcrPort, d.MutedPorts[j].SavedMcr & ~McrOut2);
    }
}

}  // namespace

void ComInitState() { serialDriver = SerialDriverState{}; }

void ComInitTables() {
    PortTableEntry* table = serialDriver.PortTable;
    for (int j = 1; j <= PortTableSize; ++j) {
        ComWiring port = j <= kComPortCount ? kComWiring[j - 1] : ComOnIrq(0, 0);
        table[j] = {port.base, port.irq, port.vector};
    }
}

const char* UartKindName(UartKind kind) {
    switch (kind) {
        case UartKind::Uart8250:
            return "8250";
        case UartKind::Uart16450:
            return "16450";
        case UartKind::Uart16550:
        case UartKind::Uart16550A:
            return "16550";
        case UartKind::None:
            break;
    }
    return "";
}

void ComSetRate(std::uint16_t rate) {
    serialDriver.Settings.LineRate = rate;
    ComReconfigure();
}

void ComReconfigure() {
    std::uint8_t code = RateCode(serialDriver.Settings.LineRate);
    ComClosePort(true, true);
    ComOpenPort(serialDriver.Settings.PortNumber, code);
    ComFlushOutput();
    ComFlushInput();
}

void ComOpenPort(std::uint8_t port, std::uint8_t code) {
    SerialDriverState& d = serialDriver;
    const PortTableEntry& entry = d.PortTable[port];
    d.IrqLine = entry.Irq;
    d.UartBase = entry.Base;
    if (!d.Saved.Valid) SaveUartState();
    UartWrite(Fcr, 0);
    UartRead(Iir);
    d.CurrentPort = port;

    std::uint16_t divisor = DivisorTable[code];
    UartWrite(Lcr, LcrDlab | Lcr8N1);
    UartWrite(Dlm, divisor >> 8);
    UartWrite(Dll, divisor & 0xFF);
    UartWrite(Lcr, Lcr8N1);
    UartWrite(Ier, 0);

    DisableInterrupts();
    ComDetectUart();
    if (!d.PortOpen) {
        d.PreviousHandler = GetVector(entry.Vector);
        SetVector(entry.Vector, HandlerAddress(ComIsr));
        d.PortOpen = true;
    }
    UnmaskIrq(d.IrqLine);
    UartWrite(Mcr, McrOpen);
    UartWrite(Ier, IerOpen);
    // Clear whatever the UART holds pending.
    UartRead(Lsr);
    UartRead(Msr);
    UartRead(Iir);
    UartRead(Rbr);
    MuteSharingPorts(port);
    EnableInterrupts();
}

// Leaves the FCR at 0x81: on either FIFO kind the FIFOs stay on.
void ComDetectUart() {
    SerialDriverState& d = serialDriver;
    d.Kind = UartKind::None;
    UartWrite(Fcr, FcrFifoOn);
    std::uint8_t iir = UartRead(Iir);
    if (iir >= 0xC0) {
        d.Kind = UartKind::Uart16550A;
    } else if (iir >= 0x80) {
        d.Kind = UartKind::Uart16550;
    } else {
        UartWrite(Scratch, 0x7B);
        d.Kind = UartRead(Scratch) == 0x7B ? UartKind::Uart16450 : UartKind::Uart8250;
    }
}
