// The door's one clock (seconds since local midnight) and the caller's time.
#pragma once

#include <cstdint>

std::int32_t ClockSeconds();
// Now minus an earlier reading; a span that crosses midnight gets 86400 added.
std::int32_t ElapsedSeconds(std::int32_t since);
std::int16_t MinutesLeft();

// While it lives, the program polls for a key until ElapsedSeconds(since)
// exceeds `seconds`: the machine's waits need not wake for the clock before
// that second comes. A negative `seconds` wants every second: a wait on the
// clock inside another one (the hang-up that Shift+F9 starts at a prompt).
// The outer wait's second holds again when the inner one ends.
class TimeoutWait {
   public:
    TimeoutWait(std::int32_t since, std::int32_t seconds);
    ~TimeoutWait();
    TimeoutWait(const TimeoutWait&) = delete;
    TimeoutWait& operator=(const TimeoutWait&) = delete;

   private:
    std::int32_t outer_;
};
void ReadTimeLimits();
