// Keys from the local keyboard and from the caller, and the operator's keys.
#pragma once

#include <cstdint>

struct KeyInputState {
    char LastKey = 0;
};
extern KeyInputState keyInput;

char PollKey();
char DoorGetKey();
char RemoteGetChar();
void FlushKeys();
