/*
 * Holds the one shared instance of each visit record.
 */
#include "door/visit.h"

DoorFlags doorFlags;
GameScore gameScore;
CallerInfo callerInfo;
VisitValues visit;
