// The interrupt handler, the receive ring and RTS flow control on receive.
//
// The handler runs between any two platform calls of the main flow. Each
// index has one writer (the handler advances WriteIndex, the main flow
// ReadIndex), a byte is stored before the index that shows it moves, and the
// main flow's changes of Count and its read-modify-writes of the IER and MCR
// run with interrupts off.
#include "serial/comport.h"
#include "serial/uartregs.h"

using namespace uartreg;

namespace {

// Takes every byte the UART holds. A full ring drops the byte; the next IIR
// read brings the handler back while bytes remain.
void ReceiveBytes() {
    SerialDriverState& d = serialDriver;
    ReceiveRing& ring = d.Ring;
    do {
        ring.Buffer[ring.WriteIndex] = UartRead(Rbr);
        std::uint16_t next = (ring.WriteIndex + 1) & RingMask;
        if (next == ring.ReadIndex) return;
        ring.WriteIndex = next;
        ++ring.Count;
        if (d.Settings.HardwareFlow && ring.Count >= HighWater) {
            UartWrite(Mcr, UartRead(Mcr) & ~McrRts);
            d.RtsRaised = false;
        }
    } while (UartRead(Lsr) & LsrDataReady);
}

}  // namespace

void ComIsr() {
    for (std::uint8_t iir = UartRead(Iir); !(iir & IirNoInterrupt); iir = UartRead(Iir)) {
        switch (iir & IirSource) {
            case IirModemStatus:
                UartRead(Msr);
                break;
            case IirThre:
                UartWrite(Ier, UartRead(Ier) & ~IerThre);
                break;
            case IirReceived:
                ReceiveBytes();
                break;
            case IirLineStatus:
                UartRead(Lsr);
                break;
        }
    }
    if (serialDriver.IrqLine >= 8) PortOut(SlaveCommand, EndOfInterrupt);
    PortOut(MasterCommand, EndOfInterrupt);
}

bool ComCharReady() { return serialDriver.Ring.ReadIndex != serialDriver.Ring.WriteIndex; }

// An empty ring gives 0 and stays as it is.
std::uint8_t ComReadChar() {
    SerialDriverState& d = serialDriver;
    ReceiveRing& ring = d.Ring;
    if (!ComCharReady()) return 0;
    std::uint8_t byte = ring.Buffer[ring.ReadIndex];
    ring.ReadIndex = (ring.ReadIndex + 1) & RingMask;
    DisableInterrupts();
    --ring.Count;
    if (d.Settings.HardwareFlow && !d.RtsRaised && ring.Count <= LowWater) {
        UartWrite(Mcr, UartRead(Mcr) | McrRts);
        d.RtsRaised = true;
    }
    EnableInterrupts();
    return byte;
}

void ComFlushInput() {
    SerialDriverState& d = serialDriver;
    DisableInterrupts();
    d.Ring.ReadIndex = 0;
    d.Ring.WriteIndex = 0;
    d.Ring.Count = 0;
    UartWrite(Mcr, UartRead(Mcr) | McrRts);
    d.RtsRaised = true;
    EnableInterrupts();
}

void ComFlushOutput() { UartUpdate(Ier, IerThre, 0); }

void ComRaiseRts() {
    if (serialDriver.Settings.HardwareFlow) UartUpdate(Mcr, 0, McrRts);
}
