// The time-limit file, TBQUOMBL.LMT: the first two bytes of the input are
// the caller's security level, the rest is the file.
#include <cstring>

#include "door/timelimits.h"
#include "door/visit.h"
#include "fuzz/fuzzvisit.h"
#include "sharedtext/sharedtext.h"

namespace {

void ReadLimits() {
    AssignShared(visit.LimitText, "TBQUOMBL.LMT");
    ReadTimeLimits();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 8192) return -1;
    TestVisit& v = FreshVisit();
    v.WriteFile("TBQUOMBL.LMT", Bytes(data + 2, size - 2));
    v.wire = [level = static_cast<std::int16_t>(data[0] | data[1] << 8)] {
        callerInfo.SecurityLevel = level;
        callerInfo.MinutesAllowed = 20;
    };
    Require(v.RunEntry(ReadLimits) == 0);
    // The file is closed again, whatever it held.
    Require(visit.LimitText.Mode == TextMode::Closed);
    return 0;
}
