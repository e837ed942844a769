// The door's records, all of them, back to their values at the program's start.
#pragma once

// The program runs it first, before the serial driver's defaults would be
// taken; every test visit runs it too, so that nothing of one visit reaches
// the next. A new record of the door is reset here (tests/doorrecords.py
// checks that each one is).
void ResetDoorRecords();
