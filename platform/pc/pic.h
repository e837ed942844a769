// The PC/AT's two 8259A interrupt controllers: the master at 0x20/0x21 and
// the slave at 0xA0/0xA1, cascaded on the master's line 2. Request lines are
// edge-triggered: a rising edge latches the request, which stays while the
// line stays high, until the processor's acknowledge puts it in service.
// Priorities are fixed, line 0 highest; the non-specific and the specific
// end of interrupt end service. The rotating priorities, the special mask
// mode, polling and automatic end of interrupt are not modelled: neither a
// PC BIOS nor a DOS serial driver uses them.
#pragma once

#include <cstdint>

#include "platform/pc/cpu.h"
#include "platform/pc/iobus.h"

namespace pc {

struct Pic8259 {
    std::uint8_t irr = 0;
    std::uint8_t isr = 0;
    std::uint8_t imr = 0xFF;
    std::uint8_t vectorBase = 0;
    std::uint8_t inputs = 0;  // the request lines' levels
    bool readIsr = false;     // OCW3's choice for reads of the even port
    // During initialisation: the ICW the odd port takes next (2, 3 or 4), else 0.
    int initStep = 0;
    bool single = false;
    bool needIcw4 = false;

    void SetInput(int line, bool level);
    // The highest unmasked request above everything in service, or -1: the
    // INT output is high when there is one.
    int PendingLine() const;
    // The acknowledge cycle: the pending line goes in service (7 when the
    // request went away, as the 8259A answers a spurious interrupt).
    int Acknowledge();
    std::uint8_t Read(int a0) const;
    void Write(int a0, std::uint8_t value);
};

struct PicPair : InterruptController, IoDevice {
    Pic8259 master;
    Pic8259 slave;
    // Counts the program's writes: commands, masks, ends of interrupt.
    std::uint64_t changes = 0;

    // Interrupt request lines 0 to 15 as the devices drive them.
    void SetIrq(int irq, bool level);

    bool InterruptRequested() const override { return master.PendingLine() >= 0; }
    int Acknowledge() override;
    std::uint8_t Read(std::uint16_t port) override;
    void Write(std::uint16_t port, std::uint8_t value) override;

   private:
    Pic8259& At(std::uint16_t port) { return port >= 0xA0 ? slave : master; }
    void UpdateCascade() { master.SetInput(2, slave.PendingLine() >= 0); }
};

// What the BIOS leaves: both initialised, the master's vectors at 0x08, the
// slave's at 0x70. Enabled are the timer, the keyboard, the cascade and the
// floppy on the master (mask 0xB8), the coprocessor and the hard disk on the
// slave (mask 0x9F): the serial lines 3 and 4 start masked, so a driver
// unmasks its line itself. The pair goes on the bus and to the processor.
void ResetPics();

}  // namespace pc
