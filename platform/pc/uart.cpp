#include "platform/pc/uart.h"

#include <algorithm>

#include "platform/pc/machine.h"

namespace pc {

void UartFifo::Push(std::uint8_t byte, std::uint8_t error) {
    int slot = (head + count) % kSize;
    bytes[slot] = byte;
    errors[slot] = error;
    ++count;
}

std::uint8_t UartFifo::Pop() {
    std::uint8_t byte = bytes[head];
    head = (head + 1) % kSize;
    --count;
    return byte;
}

bool UartFifo::AnyErrors() const {
    for (int i = 0; i < count; ++i)
        if (errors[(head + i) % kSize]) return true;
    return false;
}

std::uint8_t Uart::Read(int offset) {
    switch (offset & 7) {
        case kUartData:
            return (lcr & kLcrDlab) ? dll : ReadRbr();
        case kUartIer:
            return (lcr & kLcrDlab) ? dlm : ier;
        case kUartIir: {
            std::uint8_t value = iir;
            if ((value & 0x0F) == kIirThre) {
                threPending = false;
                UpdateInterrupt();
            }
            return value;
        }
        case kUartLcr:
            return lcr;
        case kUartMcr:
            return mcr;
        case kUartLsr: {
            std::uint8_t value = LineStatus();
            lsrErrors = 0;
            fifoError = rx.AnyErrors();
            UpdateInterrupt();
            return value;
        }
        case kUartMsr: {
            std::uint8_t value = ModemStatus();
            msrDeltas = 0;
            UpdateInterrupt();
            return value;
        }
        default:
            // The 8250 has no scratch register: the bus floats.
            return kind == UartKind::U8250 ? 0xFF : scratch;
    }
}

void Uart::Write(int offset, std::uint8_t value) {
    switch (offset & 7) {
        case kUartData:
            if (lcr & kLcrDlab)
                dll = value;
            else
                WriteThr(value);
            break;
        case kUartIer:
            if (lcr & kLcrDlab)
                dlm = value;
            else
                WriteIer(value);
            break;
        case kUartIir:
            WriteFcr(value);
            break;
        case kUartLcr:
            lcr = value;
            break;
        case kUartMcr:
            mcr = value & 0x1F;
            UpdateModemLines();
            UpdateInterrupt();
            break;
        case kUartLsr:
        case kUartMsr:
            break;  // factory test registers: writes are not for programs
        default:
            if (kind != UartKind::U8250) scratch = value;
            break;
    }
}

std::uint8_t Uart::ReadRbr() {
    if (!rx.Empty()) {
        rbr = rx.Pop();
        // In FIFO mode the LSR shows the errors of the byte at the top.
        if (!rx.Empty()) lsrErrors |= rx.FrontErrors();
    }
    timeoutPending = false;
    receiverQuietSinceNs = nowNs;
    UpdateInterrupt();
    return rbr;
}

void Uart::WriteThr(std::uint8_t value) {
    if (tx.count == Capacity()) {
        // A full FIFO drops the byte; a full THR is overwritten.
        if (FifoEnabled()) return;
        tx.Clear();
    }
    threPending = false;
    tx.Push(value, 0);
    LoadShifter(nowNs);
    Advance(nowNs);  // an unpaced transmitter is done at once
}

void Uart::WriteIer(std::uint8_t value) {
    bool threWasEnabled = ier & kIerThre;
    ier = value & 0x0F;
    if (!threWasEnabled && (ier & kIerThre) && tx.Empty()) threPending = true;
    UpdateInterrupt();
}

void Uart::WriteFcr(std::uint8_t value) {
    if (kind < UartKind::U16550) return;
    bool enable = value & kFcrEnable;
    bool resetReceive = (value & kFcrResetReceive) || enable != FifoEnabled();
    bool resetTransmit = (value & kFcrResetTransmit) || enable != FifoEnabled();
    // The other bits take only when the same write keeps the FIFOs on.
    fcr = enable ? value & 0xC9 : 0;
    if (resetReceive) {
        rx.Clear();
        fifoError = false;
        timeoutPending = false;
    }
    if (resetTransmit && !tx.Empty()) {
        tx.Clear();
        threPending = true;
    }
    UpdateInterrupt();
}

void Uart::LoadShifter(std::int64_t at) {
    if (shifting || tx.Empty()) return;
    shiftByte = tx.Pop();
    shifting = true;
    shiftDoneNs = at + (unpaced ? 0 : CharacterNs());
    if (tx.Empty()) threPending = true;
}

void Uart::CheckTimeout(std::int64_t at) {
    if (FifoEnabled() && !rx.Empty() && !timeoutPending && at >= receiverQuietSinceNs + TimeoutNs())
        timeoutPending = true;
}

void Uart::Advance(std::int64_t now) {
    while (shifting && shiftDoneNs <= now) {
        CheckTimeout(shiftDoneNs);
        nowNs = std::max(nowNs, shiftDoneNs);
        shifting = false;
        // Loopback turns the transmitter's output back into the receiver;
        // the serial output pin stays marking.
        if (Loopback())
            ReceiveFrame(shiftByte);
        else
            sent.push_back(shiftByte);
        LoadShifter(shiftDoneNs);
    }
    CheckTimeout(now);
    nowNs = std::max(nowNs, now);
    UpdateInterrupt();
}

std::int64_t Uart::NextEventNs() const {
    std::int64_t next = shifting ? shiftDoneNs : kNever;
    if (FifoEnabled() && !rx.Empty() && !timeoutPending) next = std::min(next, receiverQuietSinceNs + TimeoutNs());
    return next;
}

std::int64_t Uart::CharacterNs() const {
    // Start bit, five to eight data bits, parity, one or two stop bits (the
    // one and a half of five-bit frames counted as two).
    int bits = 1 + 5 + (lcr & 0x03) + ((lcr & 0x08) ? 1 : 0) + ((lcr & 0x04) ? 2 : 1);
    return std::int64_t(bits) * Divisor() * kNsPerSecond / 115200;
}

std::int64_t Uart::TimeoutNs() const {
    // Four character times; an unpaced line has handed over all it had, so
    // a lone key below the trigger level need not wait for more.
    return unpaced ? 0 : 4 * CharacterNs();
}

void Uart::ReceiveFrame(std::uint8_t byte, std::uint8_t errors) {
    errors &= kLsrParity | kLsrFraming | kLsrBreak;
    if (!CanReceive()) {
        lsrErrors |= kLsrOverrun;
        // Without FIFOs the new byte overwrites the RBR; a full FIFO keeps
        // what it has and the byte in the shift register is lost.
        if (FifoEnabled()) {
            UpdateInterrupt();
            return;
        }
        rx.Clear();
    }
    bool top = rx.Empty();
    rx.Push(byte, errors);
    if (top) lsrErrors |= errors;
    if (errors && FifoEnabled()) fifoError = true;
    timeoutPending = false;
    receiverQuietSinceNs = nowNs;
    UpdateInterrupt();
}

void Uart::SetModemInputs(bool cts, bool dsr, bool ri, bool dcd) {
    ctsIn = cts;
    dsrIn = dsr;
    riIn = ri;
    dcdIn = dcd;
    UpdateModemLines();
    UpdateInterrupt();
}

void Uart::UpdateModemLines() {
    std::uint8_t lines;
    if (Loopback()) {
        // The outputs feed the inputs: RTS to CTS, DTR to DSR, OUT1 to RI, OUT2 to DCD.
        lines = ((mcr & kMcrRts) ? kMsrCts : 0) | ((mcr & kMcrDtr) ? kMsrDsr : 0) | ((mcr & kMcrOut1) ? kMsrRi : 0) |
                ((mcr & kMcrOut2) ? kMsrDcd : 0);
    } else {
        lines = (ctsIn ? kMsrCts : 0) | (dsrIn ? kMsrDsr : 0) | (riIn ? kMsrRi : 0) | (dcdIn ? kMsrDcd : 0);
    }
    std::uint8_t changed = lines ^ modemLines;
    if (changed & kMsrCts) msrDeltas |= kMsrDcts;
    if (changed & kMsrDsr) msrDeltas |= kMsrDdsr;
    if (changed & kMsrDcd) msrDeltas |= kMsrDdcd;
    if ((modemLines & kMsrRi) && !(lines & kMsrRi)) msrDeltas |= kMsrTeri;  // the ring's trailing edge
    modemLines = lines;
}

std::uint8_t Uart::LineStatus() const {
    std::uint8_t value = lsrErrors;
    if (!rx.Empty()) value |= kLsrDataReady;
    if (tx.Empty()) value |= kLsrThre;
    if (tx.Empty() && !shifting) value |= kLsrTemt;
    if (FifoEnabled() && fifoError) value |= kLsrFifoError;
    return value;
}

int Uart::ReceiveTrigger() const {
    static constexpr int kLevels[4] = {1, 4, 8, 14};
    return FifoEnabled() ? kLevels[fcr >> 6] : 1;
}

void Uart::UpdateInterrupt() {
    std::uint8_t id = kIirNone;
    if ((ier & kIerLineStatus) && (lsrErrors & kLsrErrors))
        id = kIirLineStatus;
    else if ((ier & kIerReceived) && rx.count >= ReceiveTrigger())
        id = kIirReceived;
    else if ((ier & kIerReceived) && timeoutPending)
        id = kIirTimeout;
    else if ((ier & kIerThre) && threPending)
        id = kIirThre;
    else if ((ier & kIerModemStatus) && msrDeltas)
        id = kIirModemStatus;
    std::uint8_t fifoBits = 0;
    if (FifoEnabled()) fifoBits = kind == UartKind::U16550A ? 0xC0 : 0x80;
    iir = id | fifoBits;
}

}  // namespace pc
