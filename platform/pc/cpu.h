// The processor as the serial driver sees it: the interrupt flag, the table
// of 256 vectors, and the delivery of hardware interrupts.
#pragma once

#include <cstdint>

#include "platform/portio.h"

namespace pc {

// The 8259 pair as the processor sees it: the INTR line and the acknowledge
// cycle, which returns the vector and puts the interrupt in service.
struct InterruptController {
    virtual ~InterruptController() = default;
    virtual bool InterruptRequested() const = 0;
    virtual int Acknowledge() = 0;  // the vector, or -1 when nothing is pending
};

struct CpuState {
    bool interruptFlag = true;
    bool inHandler = false;
    FarAddress vectors[256];
    InterruptController* controller = nullptr;
    // Counts the flag's changes, the vectors set and the interrupts taken:
    // a program that masks interrupts is at work on what it shares with a
    // handler (taking bytes from a receive ring, say), not waiting.
    std::uint64_t changes = 0;
};

// Interrupts on, every vector on the default handler (which only sends the
// end of interrupt), no controller.
void ResetCpu();
void ConnectInterruptController(InterruptController* controller);
// Runs a pending interrupt's handler when the flag is set and no handler runs:
// the flag is cleared for the handler and put back after it, as IRET does.
void DeliverInterrupts();

}  // namespace pc
