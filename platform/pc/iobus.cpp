#include "platform/pc/iobus.h"

#include "platform/pc/machine.h"
#include "platform/portio.h"

namespace pc {

void MapPorts(std::uint16_t first, std::uint16_t count, IoDevice* device) {
    for (unsigned p = first; p < unsigned(first) + count && p < 0x10000; ++p) machine.bus.devices[p] = device;
}

std::uint8_t BusRead(std::uint16_t port) {
    IoDevice* d = machine.bus.devices[port];
    return d ? d->Read(port) : 0xFF;
}

void BusWrite(std::uint16_t port, std::uint8_t value) {
    if (IoDevice* d = machine.bus.devices[port]) d->Write(port, value);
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
