// The question file, TBQUOMBL.DAT: a local visit on whatever it holds. The
// player answers the ANSI question, four questions with 1 to 4 and quits.
#include "door/visit.h"
#include "fuzz/fuzzvisit.h"

namespace {

void Wire() { TypeLocally("n1234q"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16 * 247) return -1;
    TestVisit& v = FreshVisit();
    v.WriteFile("TBQUOMBL.DAT", Bytes(data, size));
    v.wire = Wire;
    Require(v.Run({"/L"}) == 0);
    Require(gameScore.RightCount + gameScore.WrongCount <= 4);
    Require(gameScore.RightCount >= 0 && gameScore.WrongCount >= 0);
    return 0;
}
