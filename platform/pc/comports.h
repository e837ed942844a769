// The PC's COM ports: a UART at each standard address (platform/comwiring.h),
// its interrupt output wired to the 8259 through OUT2 (as on a PC's serial card, so two
// ports that share a line each drive it only while their OUT2 is set), and
// the cable to whatever pc::Line is on the far side.
//
// Received bytes stay on the far side until the UART can be given them and
// RTS is high, so a door that holds RTS low leaves them waiting in the
// caller's socket. On a paced line each byte takes one character time at
// the programmed rate in both directions; an unpaced line moves bytes as
// fast as the two ends take them.
#pragma once

#include <cstdint>

#include "platform/comwiring.h"
#include "platform/pc/iobus.h"
#include "platform/pc/line.h"
#include "platform/pc/component.h"
#include "platform/pc/uart.h"

namespace pc {

struct ComPortSettings {
    UartKind kinds[kComPortCount] = {UartKind::U16550A, UartKind::U16550A, UartKind::U16550A, UartKind::U16550A};
    // Off by default: a caller on a network gains nothing from a 2400 bit/s
    // pace, and unpaced the door's output waits only for the socket. Tests
    // of timing, and a caller who wants the feel of a modem, turn it on.
    bool pacedLines = false;
};

struct ComPort {
    Uart uart;
    Line* line = nullptr;
    // A paced frame on its way in: the receiver has it at arrivalNs.
    bool receiving = false;
    std::uint8_t incoming = 0;
    std::int64_t arrivalNs = 0;
    // DTR, RTS and the line format as the far side was last told.
    bool dtr = false;
    bool rts = false;
    int divisor = 0;
    std::uint8_t format = 0;
    // What each register last read as: a read that finds another value has
    // seen the port change.
    std::uint8_t lastRead[kUartRegisterCount] = {};
};

struct ComPorts : Component, IoDevice {
    ComPortSettings settings;
    ComPort ports[kComPortCount];
    // Counts the bytes moved between the lines and the UARTs, the lines'
    // modem-status changes, the program's register writes and its reads
    // that took a byte or found a new value.
    std::uint64_t changes = 0;

    void Advance(std::int64_t nowNs) override;
    std::int64_t NextEventNs() const override;
    std::uint8_t Read(std::uint16_t port) override;
    void Write(std::uint16_t port, std::uint8_t value) override;
    // Passes the UART's output pins on: DTR, RTS and (with DLAB clear) the
    // programmed rate and frame format to the line, the gated interrupt to
    // the 8259.
    void SyncPins(int index);

   private:
    int IndexOf(std::uint16_t port) const;
    void Receive(ComPort& port, std::int64_t nowNs);
};

// Fresh UARTs of the settings' kinds on the bus and among the
// machine's components, no lines attached: part of pc::Reset.
void ResetComPorts(const ComPortSettings& settings);
// Puts a line on port 1 to kComPortCount's cable (nullptr: nothing, no carrier). The
// line is one of the machine's components while it is attached; its owner
// does not add it.
void AttachLine(int port, Line* line);
Uart& ComUart(int port);

}  // namespace pc
