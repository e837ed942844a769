/*
 * Plays the far end of a serial cable for a door under test. Sent and scripted bytes queue in
 * waiting until TakeByte, while PutByte records the door's output and may drop the carrier, fill
 * the fake socket or answer a hang-up. As the machine's clock moves, Advance drains the socket and
 * NextEventNs announces the next release, which BeforeWait then carries out.
 */
#include "tests/support/scripted_line.h"

#include <algorithm>

#include "platform/pc/machine.h"

void ScriptedLine::Send(std::string_view bytes) { waiting.insert(waiting.end(), bytes.begin(), bytes.end()); }

void ScriptedLine::Script(std::vector<Item> items) {
    script.assign(items.begin(), items.end());
    lastReleaseNs = pc::NowNs();
    outputAtRelease = doorOutput.size();
}

bool ScriptedLine::FrontItemDue() const {
    const std::string& after = script.front().after;
    // The ending must lie wholly after the last release, so a prompt already answered cannot match
    // again: with outputAtRelease 10 and a three-byte ending, the output needs at least 13 bytes.
    return doorOutput.ends_with(after) && doorOutput.size() - after.size() >= outputAtRelease;
}

bool ScriptedLine::Cts() const { return cts && (!socketCapacity || socketFill < *socketCapacity); }

void ScriptedLine::SetDtr(bool on) {
    if (on == dtr) return;
    dtr = on;
    dtrChanges.emplace_back(pc::NowNs(), on);
    if (!on && dropCarrierOnDtrLow) dcd = false;
}

std::optional<std::uint8_t> ScriptedLine::TakeByte() {
    if (waiting.empty()) return std::nullopt;
    std::uint8_t byte = waiting.front();
    waiting.pop_front();
    return byte;
}

void ScriptedLine::PutByte(std::uint8_t byte) {
    doorOutput += char(byte);
    // Counted at exact equality, so bytes sent past a full buffer do not count again.
    if (socketCapacity && ++socketFill == *socketCapacity) ++ctsDrops;
    if (dropCarrierAfterBytes && doorOutput.size() >= *dropCarrierAfterBytes) dcd = false;
    if (answersHangUp && doorOutput.ends_with("\x01\x01\x01")) Send("0");
    if (answersHangUp && doorOutput.ends_with("ATH\r")) dcd = false;
}

void ScriptedLine::Advance(std::int64_t now) {
    justReleased = false;
    if (now >= dropCarrierAtNs) dcd = false;
    // While nothing drains, the mark follows the clock, so idle time is not credited to bytes that
    // come later.
    if (socketFill == 0 || drainNsPerByte == 0) {
        drainedUntilNs = now;
        return;
    }
    while (socketFill > 0 && now >= drainedUntilNs + drainNsPerByte) {
        --socketFill;
        drainedUntilNs += drainNsPerByte;
    }
}

std::int64_t ScriptedLine::NextEventNs() const {
    if (justReleased) return 0;
    std::int64_t next = dcd ? dropCarrierAtNs : pc::kNever;
    if (socketFill > 0 && drainNsPerByte > 0) next = std::min(next, drainedUntilNs + drainNsPerByte);
    if (!script.empty() && waiting.empty() && FrontItemDue())
        next = std::min(next, lastReleaseNs + script.front().delayNs);
    return next;
}

void ScriptedLine::BeforeWait(std::int64_t now) {
    if (script.empty() || !waiting.empty() || now < lastReleaseNs + script.front().delayNs || !FrontItemDue()) return;
    Send(script.front().bytes);
    script.pop_front();
    lastReleaseNs = now;
    outputAtRelease = doorOutput.size();
    justReleased = true;
}
