// The door's one clock (seconds since local midnight) and the caller's time.
#pragma once

#include <cstdint>

std::int32_t ClockSeconds();
// Now minus an earlier reading; a span that crosses midnight gets 86400 added.
std::int32_t ElapsedSeconds(std::int32_t since);
std::int16_t MinutesLeft();
void ReadTimeLimits();
