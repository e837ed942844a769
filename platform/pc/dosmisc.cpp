// The small DOS and run-time services: time, date, random numbers and the
// command line.
#include <cstdint>

#include "platform/console.h"
#include "platform/pc/machine.h"

namespace {

// A 32-bit linear congruential generator: plain, fast, and the same
// sequence for the same seed on every machine, which tests rely on.
std::uint32_t randomSeed = 0;

}  // namespace

DosTime DosGetTime() {
    pc::Pump();
    return pc::TimeOfDay();
}

void IdleUntilSecond(std::int32_t secondOfDay) { pc::WakeForClockAt(secondOfDay); }

DosDate DosGetDate() {
    pc::Pump();
    return pc::Today();
}

void Randomize() {
    const auto& fixed = pc::CurrentSettings().randomSeed;
    if (fixed) {
        randomSeed = *fixed;
        return;
    }
    DosTime t = pc::TimeOfDay();
    randomSeed = static_cast<std::uint32_t>(((t.hour * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths) ^
                 static_cast<std::uint32_t>(pc::NowNs());
}

int Random(int bound) {
    if (bound <= 0) return 0;
    randomSeed = randomSeed * 134775813u + 1u;
    return static_cast<int>((static_cast<std::uint64_t>(randomSeed) * static_cast<std::uint32_t>(bound)) >> 32);
}

int ParamCount() { return static_cast<int>(pc::CurrentSettings().params.size()); }

std::string ParamStr(int n) {
    const auto& params = pc::CurrentSettings().params;
    if (n < 1 || n > static_cast<int>(params.size())) return {};
    return params[n - 1];
}

std::string GetEnv(std::string_view name) {
    const auto& environment = pc::CurrentSettings().environment;
    auto found = environment.find(std::string(name));
    return found == environment.end() ? std::string() : found->second;
}

void SysopLog(std::string_view text) {
    if (pc::CurrentSettings().sysopLog) pc::CurrentSettings().sysopLog(text);
}
