/*
 * Joins the emulated UARTs to the program's port reads and writes on one side and to pc::Line
 * objects on the other. Read and Write carry register accesses to a UART; Advance moves received
 * bytes, sent bytes and modem inputs between it and its line. Both paths end in SyncPins, which
 * tells the line only what differs from the state remembered in ComPort. ResetComPorts comes
 * before AttachLine, since it replaces the ComPort records and the line pointers in them.
 */
#include "platform/pc/comports.h"

#include <algorithm>

#include "platform/pc/machine.h"

namespace pc {

namespace {

// The LCR bits that shape a frame: word length, stop bits, parity.
constexpr std::uint8_t kLcrFormat = 0x3F;

}  // namespace

// Read and Write use the index unchecked, so they rely on being called only for ports that
// ResetComPorts mapped.
int ComPorts::IndexOf(std::uint16_t port) const {
    for (int i = 0; i < kComPortCount; ++i)
        if (port >= kComWiring[i].base && port < kComWiring[i].base + kUartRegisterCount) return i;
    return -1;
}

std::uint8_t ComPorts::Read(std::uint16_t port) {
    int i = IndexOf(port);
    ComPort& p = ports[i];
    int offset = port - kComWiring[i].base;
    // The count shows a byte was taken even when it equals the one read before, which the value
    // alone would not.
    int held = p.uart.rx.count;
    std::uint8_t value = p.uart.Read(offset);
    if (value != p.lastRead[offset] || p.uart.rx.count != held) ++changes;
    p.lastRead[offset] = value;
    SyncPins(i);
    return value;
}

void ComPorts::Write(std::uint16_t port, std::uint8_t value) {
    int i = IndexOf(port);
    ports[i].uart.Write(port - kComWiring[i].base, value);
    ++changes;
    SyncPins(i);
}

void ComPorts::SyncPins(int index) {
    ComPort& p = ports[index];
    if (p.line && p.uart.Dtr() != p.dtr) p.line->SetDtr(p.dtr = p.uart.Dtr());
    if (p.line && p.uart.Rts() != p.rts) p.line->SetRts(p.rts = p.uart.Rts());
    // Halfway through programming (DLAB set) the format is not yet the door's.
    std::uint8_t format = p.uart.lcr & kLcrFormat;
    if (p.line && !(p.uart.lcr & kLcrDlab) && (p.uart.Divisor() != p.divisor || format != p.format))
        p.line->SetLineFormat(p.divisor = p.uart.Divisor(), p.format = format);
    // The level is worked out afresh from the ports that share this IRQ, so one port going quiet
    // does not drop a request another still holds.
    int irq = kComWiring[index].irq;
    bool level = false;
    for (int i = 0; i < kComPortCount; ++i)
        if (kComWiring[i].irq == irq) level |= ports[i].uart.Intr() && ports[i].uart.Out2();
    machine.pics.SetIrq(irq, level);
}

void ComPorts::Receive(ComPort& p, std::int64_t now) {
    Uart& uart = p.uart;
    // A paced frame arrives whether or not the receiver has room (an overrun
    // if not). One frame per pass, so the door's handler gets its turn
    // between frames even when the machine has fallen behind the clock.
    std::int64_t nextStart = now;
    if (p.receiving && p.arrivalNs <= now) {
        // The UART is brought to the arrival time first, so the frame lands at its own moment and
        // not at the later time of this pass.
        uart.Advance(p.arrivalNs);
        uart.ReceiveFrame(p.incoming);
        ++changes;
        p.receiving = false;
        // The next frame starts where this one ended, so late passes do not slow the line: with 1
        // ms characters, a frame due at 10 ms but handled at 13 ms puts the next at 11 ms, not 14.
        nextStart = p.arrivalNs;
    }
    uart.Advance(now);
    // Low RTS stops new bytes from being taken, but a frame already on its way has been delivered
    // above.
    if (!p.line || !uart.Rts()) return;
    if (settings.pacedLines) {
        if (p.receiving) return;
        if (auto byte = p.line->TakeByte()) {
            p.receiving = true;
            p.incoming = *byte;
            p.arrivalNs = nextStart + uart.CharacterNs();
        }
        return;
    }
    while (uart.CanReceive()) {
        auto byte = p.line->TakeByte();
        if (!byte) break;
        uart.ReceiveFrame(*byte);
        ++changes;
    }
}

void ComPorts::Advance(std::int64_t now) {
    for (int i = 0; i < kComPortCount; ++i) {
        ComPort& p = ports[i];
        Uart& uart = p.uart;
        Receive(p, now);
        if (p.line) {
            for (std::uint8_t byte : uart.sent) p.line->PutByte(byte);
            changes += uart.sent.size();
            std::uint8_t modemLines = uart.modemLines;
            uart.SetModemInputs(p.line->Cts(), p.line->Dsr(), p.line->Ri(), p.line->Dcd());
            if (uart.modemLines != modemLines) ++changes;
        }
        // Cleared with or without a line, so what is sent on an unconnected port is lost and does
        // not pile up.
        uart.sent.clear();
        SyncPins(i);
    }
}

std::int64_t ComPorts::NextEventNs() const {
    std::int64_t next = kNever;
    for (const ComPort& p : ports) {
        next = std::min(next, p.uart.NextEventNs());
        if (p.receiving) next = std::min(next, p.arrivalNs);
    }
    return next;
}

void ResetComPorts(const ComPortSettings& settings) {
    ComPorts& comPorts = machine.comPorts;
    comPorts.settings = settings;
    for (int i = 0; i < kComPortCount; ++i) {
        ComPort& p = comPorts.ports[i];
        p = ComPort{};
        p.uart.kind = settings.kinds[i];
        p.uart.unpaced = !settings.pacedLines;
        p.uart.nowNs = NowNs();
        MapPorts(kComWiring[i].base, kUartRegisterCount, &comPorts);
        comPorts.SyncPins(i);
    }
    AddComponent(&comPorts);
}

// The line is not owned here: it must outlive its attachment, so detach it with nullptr before
// destroying it.
void AttachLine(int port, Line* line) {
    ComPorts& comPorts = machine.comPorts;
    ComPort& p = comPorts.ports[port - 1];
    if (p.line) RemoveComponent(p.line);
    p.line = line;
    // A frame still on its way from the previous line is dropped.
    p.receiving = false;
    if (!line) {
        p.uart.SetModemInputs(false, false, false, false);
        comPorts.SyncPins(port - 1);
        return;
    }
    AddComponent(line);
    // Zero means the line has no rate to offer, and the UART keeps its divisor. A line at 300
    // bit/s gives 384 (0x180), stored as dll 0x80 and dlm 0x01.
    if (int divisor = line->StartingDivisor()) {
        p.uart.dll = divisor & 0xFF;
        p.uart.dlm = (divisor >> 8) & 0xFF;
    }
    // The line starts as it is: only what the door programs from now on changes it.
    p.divisor = p.uart.Divisor();
    p.format = p.uart.lcr & kLcrFormat;
    // Both pins are set without comparing, because the remembered values are what an earlier line
    // was told, not this one.
    line->SetDtr(p.dtr = p.uart.Dtr());
    line->SetRts(p.rts = p.uart.Rts());
    p.uart.SetModemInputs(line->Cts(), line->Dsr(), line->Ri(), line->Dcd());
    comPorts.SyncPins(port - 1);
}

Uart& ComUart(int port) { return machine.comPorts.ports[port - 1].uart; }

}  // namespace pc
