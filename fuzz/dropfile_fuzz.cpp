// The host's drop file, TBDOORS.DAT: a whole visit on whatever it holds. A
// caller on every COM port answers the ANSI question and quits, so remote
// play (whichever port the file names) goes through the port's set-up, the
// status line, the review and one question; local play gets the same keys
// from the keyboard.
#include "door/visit.h"
#include "fuzz/fuzzvisit.h"
#include "platform/comwiring.h"

namespace {

void Wire() {
    TypeLocally("nq");
    for (int port = 1; port <= kComPortCount; ++port) CallerOn(port, {"n", "q"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return -1;
    TestVisit& v = FreshVisit();
    v.WriteQuestions({Question("Which is even?", "one", "two", "three", "five", '2')});
    v.WriteFile("TBDOORS.DAT", Bytes(data, size));
    v.wire = Wire;
    Require(OrdinaryEnd(v.Run()));
    // Remote play only on a COM port that exists.
    Require(doorFlags.RemoteActive != doorFlags.LocalMode);
    Require(doorFlags.LocalMode || (callerInfo.ComPort >= 1 && callerInfo.ComPort <= kComPortCount));
    return 0;
}
