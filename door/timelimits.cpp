#include "door/timelimits.h"

#include "common/numbertext.h"
#include "door/visit.h"
#include "platform/console.h"
#include "sharedtext/textfile.h"

std::int32_t ClockSeconds() {
    DosTime now = DosGetTime();
    return static_cast<std::int32_t>(now.hour) * 3600 + now.minute * 60 + now.second;
}

std::int32_t ElapsedSeconds(std::int32_t since) {
    // The clock starts again at midnight; a span is never a day or more, so
    // a negative one has crossed midnight.
    std::int32_t span = ClockSeconds() - since;
    return span < 0 ? span + 86400 : span;
}

namespace {

// The second the innermost TimeoutWait waits for; -1 for every second.
std::int32_t clockInterest = -1;

}  // namespace

TimeoutWait::TimeoutWait(std::int32_t since, std::int32_t seconds) : outer_(clockInterest) {
    clockInterest = seconds < 0 ? -1
                                : static_cast<std::int32_t>((since + static_cast<std::int64_t>(seconds) + 1) % 86400);
    IdleUntilSecond(clockInterest);
}

TimeoutWait::~TimeoutWait() {
    clockInterest = outer_;
    IdleUntilSecond(outer_);
}

std::int16_t MinutesLeft() {
    std::int32_t played = ElapsedSeconds(visit.StartTime) / 60;
    return static_cast<std::int16_t>(static_cast<std::int32_t>(callerInfo.MinutesAllowed) - played);
}

namespace {

// A rule line "level,minutes" that names the caller's level gives its minutes.
bool MinutesOfRule(const String255& line, std::int16_t& minutes) {
    std::string_view text = line.View();
    std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) return false;
    std::int32_t level = 0;
    if (!ParseWholeNumber(String255(text.substr(0, comma)), level)) return false;
    if (static_cast<std::int16_t>(level) != callerInfo.SecurityLevel) return false;
    std::int32_t value = 0;
    if (!ParseWholeNumber(String255(text.substr(comma + 1)), value)) return false;
    minutes = static_cast<std::int16_t>(value);
    return true;
}

}  // namespace

void ReadTimeLimits() {
    if (TextReset(visit.LimitText) == kDosOk) {
        while (!TextEof(visit.LimitText)) {
            String255 line;
            TextReadLn(visit.LimitText, line);
            if (MinutesOfRule(TrimSpaces(line), callerInfo.MinutesAllowed)) break;
        }
    }
    TextClose(visit.LimitText);
}
