#include "platform/pc/cpu.h"

#include <vector>

#include "platform/pc/iobus.h"
#include "platform/pc/machine.h"

namespace pc {

CpuState cpu;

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
    cpu = CpuState{};
    FarAddress standard = HandlerAddress(DefaultHandler);
    for (auto& v : cpu.vectors) v = standard;
}

void ConnectInterruptController(InterruptController* controller) { cpu.controller = controller; }

void DeliverInterrupts() {
    if (!cpu.interruptFlag || cpu.inHandler || !cpu.controller) return;
    if (!cpu.controller->InterruptRequested()) return;
    int vector = cpu.controller->Acknowledge();
    if (vector < 0) return;
    struct InHandler {
        InHandler() { cpu.inHandler = true; cpu.interruptFlag = false; }
        ~InHandler() { cpu.inHandler = false; cpu.interruptFlag = true; }
    } scope;
    ++cpu.changes;
    HandlerAt(cpu.vectors[vector])();
}

}  // namespace pc

using pc::cpu;

FarAddress HandlerAddress(InterruptHandler handler) {
    for (std::size_t i = 0; i < pc::handlers.size(); ++i)
        if (pc::handlers[i] == handler) return {static_cast<std::uint16_t>(i), pc::kHandlerSegment};
    pc::handlers.push_back(handler);
    return {static_cast<std::uint16_t>(pc::handlers.size() - 1), pc::kHandlerSegment};
}

void DisableInterrupts() {
    pc::Pump();
    cpu.interruptFlag = false;
    ++cpu.changes;
}

void EnableInterrupts() {
    cpu.interruptFlag = true;
    ++cpu.changes;
    pc::Pump();
}

FarAddress GetVector(std::uint8_t vector) {
    pc::Pump();
    return cpu.vectors[vector];
}

void SetVector(std::uint8_t vector, FarAddress address) {
    pc::Pump();
    cpu.vectors[vector] = address;
    ++cpu.changes;
}

void DelayMs(unsigned milliseconds) {
    pc::WaitUntil(pc::NowNs() + std::int64_t(milliseconds) * pc::kNsPerMs);
}
