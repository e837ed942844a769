/*
 * Keeps typed keys in a ring that PushKey fills and TakeKeyByte empties, an extended key taking
 * two reads.
 */
#include "platform/pc/keyboard.h"

#include "platform/pc/machine.h"

namespace pc {

bool PushKey(std::uint8_t ascii, std::uint8_t scan) {
    Keyboard& keyboard = machine.keyboard;
    if (keyboard.count == kKeyBufferSize) return false;
    // With head 14 and count 3 the key goes to slot 17 % 16 = 1.
    keyboard.buffer[(keyboard.head + keyboard.count) % kKeyBufferSize] = {ascii, scan};
    ++keyboard.count;
    ++keyboard.changes;
    return true;
}

bool KeyWaiting() { return machine.keyboard.scanPending || machine.keyboard.count > 0; }

std::uint8_t TakeKeyByte() {
    Keyboard& keyboard = machine.keyboard;
    // An empty read is not counted, so a program polling for keys still looks idle to Pump.
    if (keyboard.scanPending || keyboard.count > 0) ++keyboard.changes;
    if (keyboard.scanPending) {
        keyboard.scanPending = false;
        return keyboard.pendingScan;
    }
    if (keyboard.count == 0) return 0;
    Key key = keyboard.buffer[keyboard.head];
    keyboard.head = (keyboard.head + 1) % kKeyBufferSize;
    --keyboard.count;
    if (key.ascii == 0) {
        keyboard.scanPending = true;
        keyboard.pendingScan = key.scan;
    }
    return key.ascii;
}

}  // namespace pc
