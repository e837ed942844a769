// The serial driver's test bench: a fresh machine on the virtual clock with
// the four COM ports, a scripted caller on COM1, a spy in front of every I/O
// port, and a timeline of things that happen at set moments.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/pc/comports.h"
#include "platform/pc/iobus.h"
#include "platform/pc/machine.h"
#include "tests/support/scripted_line.h"

// Notes every port access and passes it on to the device that answered
// there before (an address with no device reads 0xFF, as on the bus).
struct BusSpy : pc::IoDevice {
    struct Access {
        bool write;
        std::uint16_t port;
        std::uint8_t value;
        bool operator==(const Access&) const = default;
    };
    std::vector<Access> log;

    // In front of all 65536 ports: the UARTs, the 8259s and the empty rest.
    void WatchAll();
    // The writes (or reads) to ports first to first + count - 1, in order.
    std::vector<Access> Writes(std::uint16_t first, std::uint16_t count = 1) const;
    std::vector<Access> Reads(std::uint16_t first, std::uint16_t count = 1) const;

    std::uint8_t Read(std::uint16_t port) override;
    void Write(std::uint16_t port, std::uint8_t value) override;

   private:
    std::vector<Access> Filter(bool write, std::uint16_t first, std::uint16_t count) const;
    std::vector<pc::IoDevice*> inner_;
};

// Actions run when the machine's clock reaches their moment.
struct Timeline : pc::Component {
    void At(std::int64_t ns, std::function<void()> action) { events_.emplace_back(ns, std::move(action)); }
    void Advance(std::int64_t nowNs) override;
    std::int64_t NextEventNs() const override;

   private:
    std::vector<std::pair<std::int64_t, std::function<void()>>> events_;
};

struct SerialRig : ::testing::Test {
    std::optional<ScriptedLine> line;
    std::optional<Timeline> timeline;
    BusSpy spy;

    void SetUp() override { Start(); }
    void TearDown() override;

    // A fresh machine and driver; the caller is remote on COM1.
    void Start(const pc::ComPortSettings& ports = {}, std::int32_t clockStartSeconds = 10 * 3600);
    // OpenModemPort for a caller connected at this rate.
    void OpenAt(std::uint16_t rate);
    // Runs the machine until the line has stopped handing bytes to the UART
    // and the UART has sent what it holds.
    void Settle();
};

constexpr std::int64_t Ms(std::int64_t ms) { return ms * pc::kNsPerMs; }
