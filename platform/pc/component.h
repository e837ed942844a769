// What the machine drives besides the processor, and its units of time.
#pragma once

#include <poll.h>

#include <cstdint>
#include <vector>

namespace pc {

constexpr std::int64_t kNever = INT64_MAX;
constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// Something with timing or host descriptors: a device, a line, a view.
struct Component {
    virtual ~Component() = default;
    // Moves the component's state up to the present.
    virtual void Advance(std::int64_t /*nowNs*/) {}
    // When its state next changes by itself; kNever when it waits for input.
    virtual std::int64_t NextEventNs() const { return kNever; }
    // Its host descriptors, appended, and their results, in the same order.
    virtual void AddPollFds(std::vector<pollfd>& /*fds*/) {}
    virtual void ServicePollFds(const pollfd* /*fds*/) {}
    // The program is about to wait: a moment to flush output or redraw.
    virtual void BeforeWait(std::int64_t /*nowNs*/) {}
};

}  // namespace pc
