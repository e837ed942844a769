// The BIOS keyboard buffer: keys as (character, scan code) pairs, in the
// order typed. An extended key (a function, cursor or editing key) has
// character 0; a program reads it as 0 and then its scan code.
#pragma once

#include <cstdint>

namespace pc {

// The BIOS buffer holds 16 keys; further keys are dropped until it has room.
constexpr int kKeyBufferSize = 16;

struct Key {
    std::uint8_t ascii = 0;
    std::uint8_t scan = 0;
};

struct Keyboard {
    Key buffer[kKeyBufferSize];
    int head = 0;
    int count = 0;
    // The scan code of an extended key whose 0 has been read.
    bool scanPending = false;
    std::uint8_t pendingScan = 0;
    // Counts the keys typed and the bytes taken.
    std::uint64_t changes = 0;
};

// A key typed (by a host backend or a test); false when the buffer is full
// and the key is lost.
bool PushKey(std::uint8_t ascii, std::uint8_t scan);
// A byte is waiting: a key in the buffer, or the scan code of an extended key.
bool KeyWaiting();
// The next byte, 0 when none is waiting.
std::uint8_t TakeKeyByte();

}  // namespace pc
