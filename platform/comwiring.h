// The PC's COM ports as its BIOS and every DOS serial driver know them: the
// standard base addresses, the 8259 line each port's card drives and the
// vector the BIOS gives that line. The virtual PC is wired by this table;
// the serial driver builds its own port table from it, as a DOS driver
// holds these numbers in its own.
#pragma once

#include <cstdint>

constexpr int kComPortCount = 4;

// The BIOS programs the master 8259 to raise lines 0 to 7 as vectors 08h to 0Fh.
constexpr std::uint8_t kMasterIrqVectorBase = 0x08;

struct ComWiring {
    std::uint16_t base;  // of the UART's eight registers
    std::uint8_t irq;    // a line of the master 8259
    std::uint8_t vector;
};

constexpr ComWiring ComOnIrq(std::uint16_t base, std::uint8_t irq) {
    return {base, irq, static_cast<std::uint8_t>(kMasterIrqVectorBase + irq)};
}

// COM1 to COM4: COM1 and COM3 share line 4, COM2 and COM4 line 3.
constexpr ComWiring kComWiring[kComPortCount] = {ComOnIrq(0x3F8, 4), ComOnIrq(0x2F8, 3), ComOnIrq(0x3E8, 4),
                                                 ComOnIrq(0x2E8, 3)};
