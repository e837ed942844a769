// The carrier watch and the modem hang-up.
#include "doorio/carrier.h"

#include <cstdlib>

#include "door/timelimits.h"
#include "door/visit.h"
#include "doorio/keys.h"
#include "platform/console.h"
#include "serial/comport.h"

namespace {

// The Hayes escape as the host sets the modem up: Ctrl-A, three times.
constexpr char EscapeChar = '\x01';

void SendEscape() {
    const String255 escape(std::string_view(&EscapeChar, 1));
    ModemSend(escape);
    DelayMs(10);
    ModemSend(escape);
    DelayMs(10);
    ModemSend(escape);
}

// WaitSeconds for as long as the carrier stays: once it is gone the
// hang-up has nothing left to wait for. False when it went.
bool WaitWithCarrier(double seconds) {
    std::int32_t start = ClockSeconds();
    // A hang-up inside a key wait (Shift+F9 at a prompt) watches every second,
    // not the second the key wait ends.
    TimeoutWait everySecond(start, -1);
    while (std::abs(ClockSeconds() - start) < seconds)
        if (!ComCarrierDetect()) return false;
    return true;
}

// Waits up to two seconds for the modem's "0" (OK), one byte per pass.
void AwaitModemOk() {
    std::int32_t start = ClockSeconds();
    while (RemoteGetChar() != '0' && std::abs(ClockSeconds() - start) < 2 && WaitWithCarrier(0.8)) {
    }
}

}  // namespace

bool CarrierPresent() {
    if (!doorFlags.RemoteActive) return true;
    if (ComCarrierDetect()) return true;
    if (!doorFlags.DoorHungUp) visit.EndReason = VisitEnd::Dropped;
    Halt(0);
}

void ModemSend(const String255& text) {
    for (char c : text.View()) {
        ComSendString(String255(std::string_view(&c, 1)));
        DelayMs(10);
    }
}

void ModemSendLine(const String255& text) { ModemSend(text + '\r'); }

// The clock counts whole seconds; the absolute difference ends a wait that
// spans midnight at once instead of a day later.
void WaitSeconds(double seconds) {
    std::int32_t start = ClockSeconds();
    while (std::abs(ClockSeconds() - start) < seconds) {
    }
}

void HangUp() {
    doorFlags.DoorHungUp = true;
    while (ComCharReady()) {
        ComFlushInput();
        ComFlushOutput();
        DelayMs(50);
    }
    DelayMs(100);
    for (int attempts = 0; attempts < 2 && ComCarrierDetect(); ++attempts) {
        if (!WaitWithCarrier(2.0)) break;  // the guard time before the escape
        ComFlushInput();
        SendEscape();
        AwaitModemOk();
        ModemSendLine("ATH");
        WaitWithCarrier(0.3);
    }
    if (ComCarrierDetect()) ComPulseDtr();
}
