// The carrier detect, the polled transmit path with its CTS waits, the DTR
// controls and the close that gives the UART, its 8259 bit and its vector back.
#include "platform/console.h"
#include "serial/comport.h"
#include "serial/uartregs.h"

using namespace uartreg;

// The carrier of the port the driver was set up for (the caller's), read at
// the port's standard address whether or not the port table is filled yet.
// A port number that names no COM port has no carrier, and no address of
// another device is read for it.
bool ComCarrierDetect() {
    std::uint8_t port = serialDriver.Settings.PortNumber;
    if (port < 1 || port > kComPortCount) return false;
    return PortIn(kComWiring[port - 1].base + Msr) & MsrDcd;
}

void ComSendString(const String255& text) {
    if (text.Empty()) return;
    ComSendPolled(reinterpret_cast<const std::uint8_t*>(text.chars), static_cast<std::int16_t>(text.Length()));
}

// The wait for the holding register has no time limit: the UART always
// empties it at the programmed rate.
void ComSendPolled(const std::uint8_t* data, std::int16_t length) {
    for (std::int16_t i = 0; i < length; ++i) {
        if (serialDriver.Settings.HardwareFlow && !(UartRead(Msr) & MsrCts) && !ComWaitCts(250)) ComWaitCtsOrKey();
        while (!(UartRead(Lsr) & LsrThre)) {
        }
        UartWrite(Thr, data[i]);
    }
}

// Each poll ends with its 20 ms wait, the one that sees CTS too. A carrier
// that is gone ends the wait: nobody is left to raise CTS.
bool ComWaitCts(std::int16_t polls) {
    for (std::int16_t i = 0; i < polls; ++i) {
        if (!ComCarrierDetect()) return false;
        bool seen = UartRead(Msr) & MsrCts;
        DelayMs(20);
        if (seen) return true;
    }
    return false;
}

// After a long wait for CTS, a key from the operator or a character from the
// caller switches flow control off for the rest of the visit: a modem that
// holds CTS down for good must not hang the door. A carrier that is gone
// ends the wait too: a serial device whose cable was pulled keeps CTS down
// and nobody types, and the door's carrier watch must get its turn.
void ComWaitCtsOrKey() {
    ComSettings& settings = serialDriver.Settings;
    if (!settings.HardwareFlow) return;
    settings.HardwareFlow = ComWaitCts(50);
    if (settings.HardwareFlow) return;
    do {
        settings.HardwareFlow = ComWaitCts(5);
    } while (!settings.HardwareFlow && !KeyPressed() && !ComCharReady() && ComCarrierDetect());
    while (KeyPressed()) ReadKey();
}

void ComSetDtr(std::uint8_t level) {
    std::uint8_t clear = level == 0 ? McrDtr : 0;
    std::uint8_t set = level == 1 ? McrDtr : 0;
    UartUpdate(Mcr, clear, set);
}

void ComPulseDtr() {
    ComSetDtr(0);
    DelayMs(500);
    ComSetDtr(1);
}

void ComFifoOff() {
    if (serialDriver.Kind == UartKind::Uart16550 || serialDriver.Kind == UartKind::Uart16550A) UartWrite(Fcr, 0);
}

// The last bytes the door wrote are still in the UART (its FIFO, holding and
// shift registers) when the port is closed: turning the FIFO off would drop
// them, and the BBS's divisor would garble them. The close waits until the
// transmitter is empty; in case a UART never says so, no longer than
// seventeen characters take at 110 bit/s.
void ComDrainOutput() {
    constexpr int kDrainLimitMs = 1600;
    for (int ms = 0; ms < kDrainLimitMs && !(UartRead(Lsr) & LsrTemt); ++ms) DelayMs(1);
}

void ComClosePort(bool raiseDtr, bool restoreUart) {
    SerialDriverState& d = serialDriver;
    if (!d.PortOpen) return;
    ComDrainOutput();

    DisableInterrupts();
    std::uint16_t maskPort = PicMaskPort(d.IrqLine);
    PortOut(maskPort, PortIn(maskPort) | d.Saved.PicMaskBit);
    UartWrite(Ier, 0);
    UartWrite(Mcr, UartRead(Mcr) & McrDtr);
    SetVector(d.PortTable[d.CurrentPort].Vector, d.PreviousHandler);
    EnableInterrupts();
    d.PortOpen = false;
    ComFifoOff();

    DisableInterrupts();
    for (std::uint8_t j = 1; j <= PortTableSize; ++j) {
        if (!d.MutedPorts[j].Muted) continue;
        PortOut(d.PortTable[j].Base + Mcr, d.MutedPorts[j].SavedMcr);
        d.MutedPorts[j] = MutedPort{};
    }
    SavedUartState& saved = d.Saved;
    if (saved.Valid && restoreUart) {
        saved.Mcr = raiseDtr ? saved.Mcr | McrDtr : saved.Mcr & ~McrDtr;
        UartWrite(Mcr, saved.Mcr);
        UartWrite(Ier, saved.Ier);
        UartWrite(Lcr, saved.Lcr | LcrDlab);
        UartWrite(Dlm, saved.DivisorHigh);
        UartWrite(Dll, saved.DivisorLow);
        UartWrite(Lcr, saved.Lcr & ~LcrDlab);
        saved.Valid = false;
    }
    EnableInterrupts();
}

void ComShutdown(bool restoreUart) { ComClosePort(true, restoreUart); }
