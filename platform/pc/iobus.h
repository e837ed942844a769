// The PC's I/O bus: devices answer at their port addresses; an address with
// no device reads 0xFF and ignores writes.
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

struct IoDevice {
    virtual ~IoDevice() = default;
    virtual std::uint8_t Read(std::uint16_t port) = 0;
    virtual void Write(std::uint16_t port, std::uint8_t value) = 0;
};

// Which device answers at which port addresses: a few ranges, the latest
// mapping of a port the one that counts.
struct IoBus {
    struct Range {
        std::uint32_t first, end;  // end: one past the last port
        IoDevice* device;
    };
    std::vector<Range> ranges;

    IoDevice* At(std::uint16_t port) const;
};

// Ports first to first + count - 1 go to the device (nullptr unmaps them).
void MapPorts(std::uint16_t first, std::uint16_t count, IoDevice* device);

std::uint8_t BusRead(std::uint16_t port);
void BusWrite(std::uint16_t port, std::uint8_t value);

}  // namespace pc
