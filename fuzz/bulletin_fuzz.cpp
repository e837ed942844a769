// The plain bulletin, TBQUOMBL.TOP, as the review reads it: the review
// before the quiz, then the top-ten entry of a caller with 20 answers (the
// first byte of the input gives the right ones), which reads the list
// again, ranks it and rewrites both bulletins.
#include <string>

#include "door/visit.h"
#include "fuzz/fuzzvisit.h"
#include "game/review.h"
#include "game/topten.h"
#include "sharedtext/sharedtext.h"

namespace {

std::int16_t rightAnswers = 0;

void ReviewAndEntry() {
    doorFlags.LocalMode = true;
    doorFlags.BulletinMode = false;
    visit.BulletinTitle = ">>>>>> QUOMBLEDASH TRIVIA FOR TALLOWBY BBS <<<<<<";
    visit.BulletinBase = "TBQUOMBL";
    AssignShared(visit.BulletinText, "TBQUOMBL.TOP");
    ShowTopTen(false);
    callerInfo.UserName = "Fuzz Caller";
    gameScore.RightCount = rightAnswers;
    gameScore.WrongCount = static_cast<std::int16_t>(20 - rightAnswers);
    EnterTopTen();
}

void Wire() { TypeLocally("n\r"); }

// Twelve lines, each ended by CR LF, and nothing else.
bool TwelveLines(const std::string& text) {
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    return lines == 12 && text.ends_with("\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 8192) return -1;
    rightAnswers = static_cast<std::int16_t>(data[0] % 21);
    const std::string bulletin(Bytes(data + 1, size - 1));
    TestVisit& v = FreshVisit();
    v.WriteFile("TBQUOMBL.TOP", bulletin);
    v.wire = Wire;
    Require(v.RunEntry(ReviewAndEntry) == 0);
    std::string plain = v.ReadFile("TBQUOMBL.TOP");
    Require(plain == bulletin || (TwelveLines(plain) && TwelveLines(v.ReadFile("TBQUOMBL.CLR"))));
    return 0;
}
