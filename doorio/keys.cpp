#include "doorio/keys.h"

#include "door/visit.h"
#include "doorio/carrier.h"
#include "doorio/colorwriter.h"
#include "platform/console.h"
#include "serial/comport.h"

KeyInputState keyInput;

namespace {

constexpr std::uint8_t kShiftF1 = 84;  // send the caller back to the BBS
constexpr std::uint8_t kShiftF9 = 92;  // hang the line up

void OperatorKey(std::uint8_t scanCode) {
    if (scanCode == kShiftF1) {
        if (doorFlags.RemoteActive) {
            DoorNewLine();
            DoorNewLine();
            DoorWriteLn(String255("Your Sysop is returning you to ") + visit.BoardName + "!");
        }
        visit.EndReason = VisitEnd::SentBack;
        Halt(1);
    }
    if (scanCode == kShiftF9 && doorFlags.RemoteActive) {
        visit.EndReason = VisitEnd::HungUp;
        DoorNewLine();
        HangUp();
    }
}

}  // namespace

char PollKey() {
    keyInput.LastKey = 0;
    if (KeyPressed()) keyInput.LastKey = DoorGetKey();
    // The caller's key wins over a local one taken in the same poll.
    if (doorFlags.RemoteActive && ComCharReady()) keyInput.LastKey = DoorGetKey();
    return keyInput.LastKey;
}

char DoorGetKey() {
    if (KeyPressed()) {
        std::uint8_t key = ReadKey();
        if (key != 0) return static_cast<char>(key);
        // An extended key: only the operator's keys act; all read as nothing.
        OperatorKey(ReadKey());
        return 0;
    }
    if (doorFlags.RemoteActive && ComCharReady()) return RemoteGetChar();
    return 0;
}

char RemoteGetChar() { return ComCharReady() ? static_cast<char>(ComReadChar()) : 0; }

void FlushKeys() {
    // Byte by byte, so both halves of an extended key go and an operator key
    // typed ahead does not act.
    while (KeyPressed()) ReadKey();
    if (doorFlags.RemoteActive) ComFlushInput();
}
