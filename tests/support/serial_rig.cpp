/*
 * Resets the machine, connects a caller and a timeline to it and puts a recorder in front of its
 * I/O ports. Start does this in a fixed order, and a test then opens the port and lets the clock
 * run. Port accesses pass through the spy's log to the devices, while due timeline actions run as
 * the clock advances.
 */
#include "tests/support/serial_rig.h"

#include <algorithm>

#include "door/modemport.h"
#include "door/visit.h"
#include "main/doorrecords.h"
#include "platform/comwiring.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/pic.h"
#include "platform/pc/screen.h"
#include "serial/comport.h"

void BusSpy::WatchAll() {
    // A null entry means no device; refilling the table also drops the routes of an earlier Start.
    inner_.assign(0x10000, nullptr);
    for (const ComWiring& port : kComWiring)
        for (int offset = 0; offset < pc::kUartRegisterCount; ++offset)
            inner_[port.base + offset] = &pc::machine.comPorts;
    for (std::uint16_t port : {0x20, 0x21, 0xA0, 0xA1}) inner_[port] = &pc::machine.pics;
    // This call covers ports 0 to 0xFFFE, and the next one the single port left, 0xFFFF.
    pc::MapPorts(0, 0xFFFF, this);
    pc::MapPorts(0xFFFF, 1, this);
    log.clear();
}

std::uint8_t BusSpy::Read(std::uint16_t port) {
    std::uint8_t value = inner_[port] ? inner_[port]->Read(port) : 0xFF;
    log.push_back({false, port, value});
    return value;
}

void BusSpy::Write(std::uint16_t port, std::uint8_t value) {
    // Logged before the device acts, so any access the device causes in turn would stand after
    // this one.
    log.push_back({true, port, value});
    if (inner_[port]) inner_[port]->Write(port, value);
}

std::vector<BusSpy::Access> BusSpy::Filter(bool write, std::uint16_t first, std::uint16_t count) const {
    std::vector<Access> found;
    // The sum first + count is an int and does not wrap: first 0xFFFF with count 1 ends at 65536.
    for (const Access& a : log)
        if (a.write == write && a.port >= first && a.port < first + count) found.push_back(a);
    return found;
}

std::vector<BusSpy::Access> BusSpy::Writes(std::uint16_t first, std::uint16_t count) const {
    return Filter(true, first, count);
}

std::vector<BusSpy::Access> BusSpy::Reads(std::uint16_t first, std::uint16_t count) const {
    return Filter(false, first, count);
}

void Timeline::Advance(std::int64_t nowNs) {
    // An action may add another; take the due ones out first.
    std::vector<std::function<void()>> due;
    for (auto it = events_.begin(); it != events_.end();) {
        if (it->first <= nowNs) {
            due.push_back(std::move(it->second));
            it = events_.erase(it);
        } else {
            ++it;
        }
    }
    // Due actions run in the order they were added. One that an action adds now waits for a later
    // Advance, even if its moment has passed.
    for (auto& action : due) action();
}

std::int64_t Timeline::NextEventNs() const {
    std::int64_t next = pc::kNever;
    for (const auto& event : events_) next = std::min(next, event.first);
    return next;
}

void SerialRig::Start(const pc::ComPortSettings& ports, std::int32_t clockStartSeconds) {
    pc::Settings settings;
    settings.virtualClock = true;
    settings.virtualStartSeconds = clockStartSeconds;
    settings.virtualLimitNs = 3600 * pc::kNsPerSecond;
    settings.comPorts = ports;
    pc::Reset(settings);
    ResetDoorRecords();
    // The reset comes first because emplace destroys the line of an earlier Start.
    line.emplace();
    timeline.emplace();
    pc::AttachLine(1, &*line);
    pc::AddComponent(&*timeline);
    spy.WatchAll();
    callerInfo.ComPort = 1;
    serialDriver.Settings.PortNumber = 1;
    doorFlags.RemoteActive = true;
}

void SerialRig::TearDown() {
    // Leave no pointer to this bench in the machine.
    pc::Reset(pc::Settings{});
}

void SerialRig::OpenAt(std::uint16_t rate) {
    callerInfo.LockedRate = rate;
    OpenModemPort();
}

void SerialRig::Settle() {
    // Only 20 still milliseconds in a row end the loop; a byte moving after 15 of them starts the
    // count again.
    for (int quiet = 0; quiet < 20;) {
        std::size_t waiting = line->Waiting();
        std::size_t sent = line->doorOutput.size();
        DelayMs(1);
        bool moved = line->Waiting() != waiting || line->doorOutput.size() != sent;
        quiet = moved ? 0 : quiet + 1;
    }
}
