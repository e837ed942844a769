// What the serial driver takes from the PC: byte access to I/O ports, the
// processor's interrupt flag, the interrupt vector table and a delay.
//
// Behind these calls stands a virtual PC: a bus with the UARTs at the COM
// addresses and the two 8259s at 0x20/0x21 and 0xA0/0xA1. An interrupt that
// the 8259s pass while the flag is set runs the vector's handler at the next
// call into the platform, with the flag cleared for the handler; handlers
// do not nest.
#pragma once

#include <cstdint>

std::uint8_t PortIn(std::uint16_t port);
void PortOut(std::uint16_t port, std::uint8_t value);

// CLI and STI: no hardware interrupt is taken between the two.
void DisableInterrupts();
void EnableInterrupts();

// A far address as the vector table holds it. The platform gives one to each
// handler it is told about; the driver treats them as opaque values to save
// and put back.
struct FarAddress {
    std::uint16_t offset = 0;
    std::uint16_t segment = 0;
    friend bool operator==(const FarAddress&, const FarAddress&) = default;
};

using InterruptHandler = void (*)();
// The far address at which the handler can be reached (the same address for
// the same handler every time).
FarAddress HandlerAddress(InterruptHandler handler);

// DOS functions 35h and 25h.
FarAddress GetVector(std::uint8_t vector);
void SetVector(std::uint8_t vector, FarAddress address);

// Returns after about that many milliseconds, pumping the machine meanwhile
// (interrupts keep being served).
void DelayMs(unsigned milliseconds);
