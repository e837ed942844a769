#include "platform/pc/cpu.h"

#include <vector>

#include "platform/pc/iobus.h"
#include "platform/pc/machine.h"

namespace pc {

namespace {

// Far addresses handed out for handlers: segment kHandlerSegment, offset the
// handler's place in this table. Address 0:0 is the default handler.
constexpr std::uint16_t kHandlerSegment = 0xF000;
std::vector<InterruptHandler> handlers;

// What stands on every vector until a program sets its own: acknowledge at
// both 8259s and return (a non-specific EOI at the slave, with nothing of its
// own in service, does nothing).
void DefaultHandler() {
    BusWrite(0xA0, 0x20);
    BusWrite(0x20, 0x20);
}

InterruptHandler HandlerAt(FarAddress a) {
    if (a.segment == kHandlerSegment && a.offset < handlers.size()) return handlers[a.offset];
    return DefaultHandler;
}

}  // namespace

void ResetCpu() {
    machine.cpu = CpuState{};
    FarAddress standard = HandlerAddress(DefaultHandler);
    for (auto& v : machine.cpu.vectors) v = standard;
}

void ConnectInterruptController(InterruptController* controller) { machine.cpu.controller = controller; }

void DeliverInterrupts() {
    if (!machine.cpu.interruptFlag || machine.cpu.inHandler || !machine.cpu.controller) return;
    if (!machine.cpu.controller->InterruptRequested()) return;
    int vector = machine.cpu.controller->Acknowledge();
    if (vector < 0) return;
    struct InHandler {
        InHandler() {
            machine.cpu.inHandler = true;
            machine.cpu.interruptFlag = false;
        }
        ~InHandler() {
            machine.cpu.inHandler = false;
            machine.cpu.interruptFlag = true;
        }
    } scope;
    ++machine.cpu.changes;
    HandlerAt(machine.cpu.vectors[vector])();
}

}  // namespace pc

using pc::machine;

FarAddress HandlerAddress(InterruptHandler handler) {
    for (std::size_t i = 0; i < pc::handlers.size(); ++i)
        if (pc::handlers[i] == handler) return {static_cast<std::uint16_t>(i), pc::kHandlerSegment};
    pc::handlers.push_back(handler);
    return {static_cast<std::uint16_t>(pc::handlers.size() - 1), pc::kHandlerSegment};
}

void DisableInterrupts() {
    pc::Pump();
    machine.cpu.interruptFlag = false;
    ++machine.cpu.changes;
}

void EnableInterrupts() {
    machine.cpu.interruptFlag = true;
    ++machine.cpu.changes;
    pc::Pump();
}

FarAddress GetVector(std::uint8_t vector) {
    pc::Pump();
    return machine.cpu.vectors[vector];
}

void SetVector(std::uint8_t vector, FarAddress address) {
    pc::Pump();
    machine.cpu.vectors[vector] = address;
    ++machine.cpu.changes;
}

void DelayMs(unsigned milliseconds) { pc::WaitUntil(pc::NowNs() + std::int64_t(milliseconds) * pc::kNsPerMs); }
