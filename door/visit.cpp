/*
 * Defines the visit's shared values and resets them to their defaults.
 */
#include "door/visit.h"

DoorFlags doorFlags;
GameScore gameScore;
CallerInfo callerInfo;
VisitValues visit;

void ResetVisit() {
    doorFlags = DoorFlags{};
    gameScore = GameScore{};
    callerInfo = CallerInfo{};
    visit = VisitValues{};
}
