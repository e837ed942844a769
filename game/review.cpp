#include "game/review.h"

#include "door/timelimits.h"
#include "door/visit.h"
#include "doorio/carrier.h"
#include "doorio/colorwriter.h"
#include "doorio/keys.h"
#include "game/topten.h"
#include "platform/console.h"
#include "sharedtext/textfile.h"

namespace {

constexpr std::int32_t kPromptSeconds = 45;

// The first review of all creates the plain bulletin, empty, so that the BBS
// finds it. Only a missing file is created, and under the writers' lock: an
// open that failed for another reason, or a file another node has just put
// in place, must not be emptied.
std::uint16_t LoadOrCreateTopTen() {
    std::uint16_t error = LoadTopTen();
    if (error != kDosFileNotFound) return error;
    LockTopTen();
    error = LoadTopTen();
    if (error == kDosFileNotFound) {
        error = TextRewrite(visit.BulletinText);
        TextClose(visit.BulletinText);
    }
    UnlockTopTen();
    return error;
}

// Waits for one of the ending keys, at most 45 seconds; other keys are
// dropped. A caller who hangs up here ends the visit at once: the BBS frees
// the node and may start the next caller's door beside this one.
void WaitForKey(std::string_view endingKeys) {
    keyInput.LastKey = 0;
    std::int32_t start = ClockSeconds();
    FlushKeys();
    ClearAbortOutput();
    TimeoutWait wait(start, kPromptSeconds);
    do {
        keyInput.LastKey = UpCase(PollKey());
        CarrierPresent();
    } while (endingKeys.find(keyInput.LastKey) == std::string_view::npos && ElapsedSeconds(start) <= kPromptSeconds);
}

}  // namespace

void ShowTopTen(bool afterEntry) {
    // After an entry the table is the one just written under the lock; the
    // bulletin is read back so that the list shows what other callers see.
    if (!afterEntry) ResetTopTen();
    if (LoadOrCreateTopTen() != kDosOk) return;

    DoorNewLine();
    WriteColorLn(visit.BulletinTitle, 2, false);
    WriteColorLn(String255(TopTenHeading), 2, false);
    for (const String255& line : topTen.TopTenLines) WriteColorLn(line, 2, false);
    if (!afterEntry) {
        DoorNewLine();
        WriteColorLn("  You must answer at least 20 questions to", 1, false);
        WriteColorLn("   be eligible to be a top ten winner!", 1, false);
    }
    DoorNewLine();
    if (afterEntry) {
        WritePrompt("     Press your ENTER key to continue ", 1);
        WaitForKey("\r");
    } else {
        WritePrompt("     Do you want ANSI/GRAPHICS? [y/n] ", 0);
        WaitForKey("\rYN");
        if (keyInput.LastKey == 'Y') doorFlags.AnsiEnabled = true;
    }
    DoorNewLine();
}
