/*
 * Overwrites the door's global records with freshly constructed ones.
 */
#include "main/doorrecords.h"

#include "door/dropfile.h"
#include "door/visit.h"
#include "doorio/keys.h"
#include "game/topten.h"
#include "serial/comport.h"
#include "sharedtext/sharedtext.h"

void ResetDoorRecords() {
    doorFlags = DoorFlags{};
    gameScore = GameScore{};
    callerInfo = CallerInfo{};
    // This wipes SavedExitProc too, so DoorProgram saves ExitProc only after the reset.
    visit = VisitValues{};
    dropFile = DropFileState{};
    keyInput = KeyInputState{};
    sharedText = SharedTextState{};
    ComInitState();  // serialDriver
    // Forgets the lock's handle without closing or unlocking it.
    ResetTopTen();   // topTen and the bulletins' lock
}
