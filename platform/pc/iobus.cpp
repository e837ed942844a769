/*
 * Routes port reads and writes to the device mapped there, with PortIn and PortOut pumping the
 * machine first so that devices are up to date.
 */
#include "platform/pc/iobus.h"

#include "platform/pc/machine.h"
#include "platform/portio.h"

namespace pc {

IoDevice* IoBus::At(std::uint16_t port) const {
    for (auto r = ranges.rbegin(); r != ranges.rend(); ++r)
        if (port >= r->first && port < r->end) return r->device;
    return nullptr;
}

void MapPorts(std::uint16_t first, std::uint16_t count, IoDevice* device) {
    // The end is 32 bits wide: mapping port 0xFFFF alone gives 0x10000, which 16 bits would wrap
    // to 0.
    machine.bus.ranges.push_back({first, std::uint32_t(first) + count, device});
}

std::uint8_t BusRead(std::uint16_t port) {
    IoDevice* d = machine.bus.At(port);
    return d ? d->Read(port) : 0xFF;
}

void BusWrite(std::uint16_t port, std::uint8_t value) {
    if (IoDevice* d = machine.bus.At(port)) d->Write(port, value);
}

}  // namespace pc

std::uint8_t PortIn(std::uint16_t port) {
    pc::Pump();
    return pc::BusRead(port);
}

void PortOut(std::uint16_t port, std::uint8_t value) {
    pc::Pump();
    pc::BusWrite(port, value);
}
