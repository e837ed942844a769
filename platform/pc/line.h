// What is on the other end of a COM port's cable, as the UART's pins see it:
// the modem-status inputs that the far side drives, the UART's DTR and RTS
// outputs, and the serial data in both directions. The port's wiring (which
// paces the bytes at the programmed rate and honours RTS) asks the far side
// for a received byte only when the UART can take one and RTS is high, so
// bytes that the door is not ready for stay on the far side (in the socket).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/pc/component.h"

namespace pc {

struct Line : Component {
    virtual bool Dcd() const = 0;
    virtual bool Cts() const = 0;
    virtual bool Dsr() const = 0;
    virtual bool Ri() const = 0;

    virtual void SetDtr(bool on) = 0;
    virtual void SetRts(bool on) = 0;

    // The next byte from the far side, if one is there.
    virtual std::optional<std::uint8_t> TakeByte() = 0;
    // A byte that the UART has sent.
    virtual void PutByte(std::uint8_t byte) = 0;

    // For a line with a bit rate of its own (a real serial device): its
    // starting rate as a divisor of 115200 bit/s, which the UART's divisor
    // latch is given when the line is attached; 0 leaves the latch alone.
    virtual int StartingDivisor() const { return 0; }
    // The rate (115200 / divisor bit/s) and frame format (the LCR's word
    // length, stop bit and parity bits) the door has programmed, passed on
    // whenever they change with DLAB clear. Lines without bit timing ignore it.
    virtual void SetLineFormat(int /*divisor*/, std::uint8_t /*lcr*/) {}
};

}  // namespace pc
